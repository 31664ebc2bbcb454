#pragma once
// Turns one analysis picture and its motion field into a coarse depth map:
// segmentation of the half-resolution picture into at most 24 segments,
// scoring of each segment for nearness, painting, and flattening of the depth
// along strong vertical edges. One estimator serves one worker thread.
//
// Coordinates: the padded analysis plane is pw x ph (the picture at 16, 16);
// its half-resolution grid of hw x hh samples coincides with the padded
// chroma planes (pitch hw). Block (bx, by) covers the 8 x 8 samples at
// (8 bx, 8 by).
#include <cstdint>

#include "common/FrameInfo.h"
#include "stereo/DepthClusterKernels.h"

namespace qz {

class DepthSlot;
class VideoFrame;

class DepthEstimator {
public:
    static constexpr int kClusters = kDepthClusterCount;
    static constexpr uint8_t kNoLabel = 255;
    // Order of the per-cluster sums.
    enum Sum { kSumColumn, kSumRow, kSumU, kSumV, kSumY, kSumMvx, kSumMvy, kSumReference, kSumActivity, kSumCount };

    DepthEstimator();
    ~DepthEstimator();
    DepthEstimator(const DepthEstimator&) = delete;
    DepthEstimator& operator=(const DepthEstimator&) = delete;

    [[nodiscard]] bool AllocBuffers(const FrameInfo* analysis, int pw, int ph);
    void FreeBuffers();
    // Reads the job's analysisCur and depthSlot (records, sceneChange);
    // writes the slot's active rows, depth map and focus.
    void Estimate(VideoFrame* job);

    // The steps of Estimate, in order.
    void FindActiveRows(const uint8_t* paddedLuma);
    void FindDominantMotion(VideoFrame* job);
    void MakeHalfResPlanes(VideoFrame* job);
    // The clustering, with the table taken at construction.
    void Cluster() { Cluster(*kernels_); }
    // Tests and benches: the table of another processor level from now on.
    void UseKernels(Isa isa);
    void MergeSegments();
    void ScoreSegments(DepthSlot* slot);
    void DetectEdges(VideoFrame* analysis);
    void SmoothDepthAtEdges(DepthSlot* slot);

    // The 24 seeds of the clustering (3 rows of 8 across the seed band),
    // identities reset; the first step of either clustering variant.
    void SeedClusters();
    // 1 inside either box of skin tones, falling from 0.7 to 0.4 over the
    // 1 to 4 levels of chroma outside the nearer box, else 0.
    static float SkinTerm(int u, int v, int y);
    // Saturated to a signed byte: a search vector of +128 stays rightward.
    static int8_t VectorByte(int32_t v) { return static_cast<int8_t>(v > 127 ? 127 : v < -128 ? -128 : v); }

    // Geometry (AllocBuffers).
    FrameInfo info;
    int32_t aw = 0, ah = 0;                         // analysis picture
    int32_t bufferStride = 0, bufferHeight = 0;     // its allocation
    int32_t halfBufferStride = 0, halfBufferHeight = 0;
    int32_t pw = 0, ph = 0, pitch = 0;              // padded plane
    int32_t blocksAcross = 0, blocksDown = 0, blockCount = 0;
    int32_t hw = 0, hh = 0, halfCount = 0;          // half-resolution grid
    // Weights that follow from the width (k = aw / 720).
    uint16_t columnWeight = 0;  // round(32768 x 0.14 / k)
    float stopThreshold = 0;    // 1536 k^2: centroid movement that ends the rounds
    int32_t mergeThreshold = 0; // trunc(12800 k^2): first squared merge distance

    // Per frame.
    int32_t bandTop = 0, bandBottom = 0;       // active band, full-resolution padded rows
    int32_t activeTop = 0, activeBottom = 0;   // the same in half-resolution rows
    float dominantX = 0, dominantY = 0;        // background motion, pixels
    int32_t clusterCount = kClusters;
    uint8_t sceneChange = 0;
    int32_t seedRowMin = 0, seedRowMax = 0, seedColumnStep = 0, seedRowStep = 0;
    int32_t rounds = 0;        // clustering rounds run
    int32_t mergePasses = 0;   // passes of the last MergeSegments that merged

    // Per block.
    uint8_t* usable = nullptr;
    int32_t* vectors = nullptr; // mvx, mvy pairs
    float* pointsX = nullptr;   // gathered vectors of usable blocks
    float* pointsY = nullptr;

    // Half-resolution planes, pitch hw.
    uint8_t* halfLuma = nullptr;
    int8_t* halfMvx = nullptr;
    int8_t* halfMvy = nullptr;
    uint16_t* halfActivity = nullptr;
    const uint8_t* halfU = nullptr; // the analysis frame's padded chroma
    const uint8_t* halfV = nullptr;

    // Cluster tables. Column, U, V, Y, mvx and mvy are the lanes the
    // distance kernel reads.
    DepthClusterLanes lanes;
    int16_t row[kClusters] = {};
    uint16_t activity[kClusters] = {};
    uint8_t merged[kClusters] = {};
    int32_t members[kClusters] = {};
    int32_t identity[kClusters] = {};
    int32_t samples[kClusters] = {};
    int32_t border[kClusters] = {};
    int32_t reference[kClusters] = {}; // squared reference distance
    int64_t sums[kSumCount][kClusters] = {};
    float score[kClusters] = {};
    uint8_t depth[kClusters] = {};

    uint8_t* labels = nullptr;      // hw x hh, kNoLabel = none
    uint16_t* filterWork = nullptr; // pw x (ph + 4)
    uint8_t* smoothed = nullptr;    // pw x ph; strip counts of the edge smoothing (pitch aw)
    uint8_t* edgeMap = nullptr;     // aw x ah, 0/1

private:
    void Cluster(const DepthClusterKernels& kernels);
    void AssignGridRound(const DepthClusterKernels& kernels, uint16_t motionWeight);
    void LabelFromNeighbours(uint16_t motionWeight);
    uint32_t Similarity(int a, int b, uint16_t motionWeight) const;

    const DepthClusterKernels* kernels_; // taken once, at construction
};

} // namespace qz
