#pragma once
// Synthesis of the in-between pictures of frame-rate conversion.
//
// The pipeline owns one engine per worker thread and calls, on that worker,
// InterpolateFrame for every interpolated output frame and CopyFrame for every
// other output frame. The engine projects the block motion that estimation
// left in the two source frames to the output time, judges the projected
// field, refines doubtful blocks with a bidirectional candidate search at 8x8
// and 4x4, renders with quarter-sample bilinear predictions, and falls back to
// a weighted blend of the sources (poor field) or a copy of the nearer source
// (scene cut). A confidence level (0..4) with memory chooses among these and
// sets how strongly the rendering is faded toward the nearer source.
//
// What a job needs (all set before the job is dispatched):
// - job: interpolated = 1, prevSource (older), nextSource (newer),
//   prevDistance and nextDistance (both >= 1), info.bufferStride and
//   info.bufferHeight (picture size W x H), plane set 1 (planes.y/u/v, plain,
//   luma stride W, chroma W/2). Its block records (the engine's grid) are
//   the job's own when it carries them, or else the engine's: they hold only
//   what one job works out, every value the job reads it first writes, so
//   one array per engine serves all of a worker's jobs. The engine makes
//   its array at its first such job after SetSize.
// - both sources: bordered frames of the engine's padded size (paddedWidth x
//   paddedHeight == SetSize's, info.pitch == paddedWidth) with extended
//   borders in plane sets 1 and 2, their block records of the grid;
//   nextSource's records carry forwardVector/forwardCost, prevSource's
//   backwardVector/backwardCost, and prevSource's seedColumn/seedRow the seed
//   block of the pair's searches.
#include <cstdint>

#include "common/MotionBlockRecord.h"
#include "common/VideoFrame.h"
#include "pipeline/MotionRenderKernels.h"

namespace qz {

// The no-vector sentinel: vectors are compared by identity, and a vector is
// absent when it is this object.
const MotionVector16* ZeroVector16();

class MotionInterpolator {
public:
    MotionInterpolator(); // throws std::bad_alloc when the scratch buffer cannot be made
    ~MotionInterpolator();
    MotionInterpolator(const MotionInterpolator&) = delete;
    MotionInterpolator& operator=(const MotionInterpolator&) = delete;

    // Confidence level back to 4 (full strength).
    void Reset();
    // Grid of the padded, bordered input size; before any frame. The third
    // argument is accepted for the pipeline's call and changes nothing.
    void SetSize(int paddedWidth, int paddedHeight, int option = 0);

    // The job's picture at its time between prevSource and nextSource.
    void InterpolateFrame(VideoFrame* job);
    // The source picture into the job's picture.
    void CopyFrame(VideoFrame* job, const VideoFrame* source);

    uint32_t Level() const { return level_; }
    int BlocksAcross() const { return blocksAcross_; }
    int BlocksDown() const { return blocksDown_; }

    // The steps of InterpolateFrame, in the order it runs them; public so
    // that each can be checked on its own. All expect a job that FitsGrid.
    bool FitsGrid(const VideoFrame* job) const;
    void ProjectVectors(VideoFrame* job);
    void SearchCandidates(VideoFrame* job);
    void MatchBlocks(VideoFrame* job);
    void SmoothFailedSubBlocks(VideoFrame* job);
    void Compensate(VideoFrame* job, int level);
    void BlendFrames(VideoFrame* job);
    int SceneChangeScore(const VideoFrame* job);
    // One smoothing step of the 4x4 luma block at (x, y) (stride W) and its
    // 2x2 chroma blocks; strength 0..16.
    static void SmoothSubBlock(uint8_t* const planes[3], int x, int y, int stride, int strength);
    // Whole pixels of vector difference between region z of block (r, c) of
    // the job's records and its four neighbours at distance d (4 or 8).
    uint32_t VectorRoughness(const MotionBlockRecord* records, int r, int c, int z, int d) const;

    // Z-order positions of a 16x16 block and the neighbour table.
    const int32_t (&ZOrder() const)[256][2] { return zOrder_; }
    const int32_t (&Neighbours() const)[256][8] { return neighbours_; }
    int FindPosition(int x, int y) const;

private:
    void BuildTables();
    void AddCandidate(const MotionVector16* p);
    void GatherCandidates(const MotionBlockRecord* records, int r, int c, int z, int d);
    const MotionVector16* Neighbour(const MotionBlockRecord* records, int r, int c, int z, int d, int which) const;
    int RegionCost(const VideoFrame* older, const VideoFrame* newer, int X, int Y, int size,
                   const MotionVector16& v) const;
    template <typename Visit> void ForEachInScanOrder(const VideoFrame* older, Visit&& visit) const;
    void Predict(const VideoFrame* src, int x, int y, int n, int32_t dx, int32_t dy, uint8_t* out[3]) const;
    void PredictBoth(const VideoFrame* job, int x, int y, int n, const MotionVector16& v);
    void Patch(const VideoFrame* job, int x, int y, int n, int ox, int oy, const MotionVector16& base);
    // The records a job works in: its own when they cover the grid, else the
    // engine's (null when neither is there).
    MotionBlockRecord* RecordsOf(const VideoFrame* job) const;
    void FreeRecords();

    uint32_t level_ = 4;
    uint32_t histograms_[2][256] = {};
    int32_t thresholds_[4] = {48, 2048, 8192, 5};
    int32_t candidateCount_ = 0;
    const MotionVector16* candidates_[5] = {};
    uint8_t* scratch_ = nullptr;
    uint8_t* predA_[3] = {};
    uint8_t* predB_[3] = {};
    int32_t blocksAcross_ = 0;
    int32_t blocksDown_ = 0;
    MotionBlockRecord* records_ = nullptr; // the grid's, made at the first job without its own
    int64_t recordCount_ = 0;
    int32_t zOrder_[256][2] = {};
    int32_t neighbours_[256][8] = {};
    const MotionRenderKernels* kernels_; // taken once, at construction
};

} // namespace qz
