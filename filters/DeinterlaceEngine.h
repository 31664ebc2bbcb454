#pragma once
// Turns an interlaced host frame into progressive pictures: loads its two
// fields (YV12, IYUV or YUY2), then builds one output per frame (single
// rate) or one per field (double rate). Mode 1 blends the weave of two fields
// 1-2-1 vertically; mode 0 interpolates along edges where the fields move
// and weaves where they stand still. Also extracts single fields for field processing and
// re-interleaves two processed fields into one frame.
//
// Every picture the engine writes is planar 4:2:0 in one buffer: luma with
// pitch (width + 15) & ~15, V at pitch x paddedHeight, U at 5/4 of that,
// chroma rows pitch / 2 apart. One thread calls it at a time; only the row
// blend runs on the pool.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/MotionSearch.h"
#include "common/ThreadPool.h"
#include "common/VideoFrame.h"
#include "filters/DeinterlaceKernels.h"
#include "pipeline/ArtifactReducer.h"

namespace qz {

class DeinterlaceEngine;

// One worker's share of a row stage.
struct DeinterlaceJob {
    int index = 0;
    DeinterlaceEngine* owner = nullptr;
    const uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    const uint8_t* other = nullptr;
    const uint8_t* map = nullptr;
    uint8_t outputParity = 0;
    int width = 0;
    int rows = 0;
    int srcStride = 0;
    int dstStride = 0;
};

class DeinterlaceEngine {
public:
    // workerCount 0: the processor's worker count.
    explicit DeinterlaceEngine(int workerCount = 0);
    ~DeinterlaceEngine();
    DeinterlaceEngine(const DeinterlaceEngine&) = delete;
    DeinterlaceEngine& operator=(const DeinterlaceEngine&) = delete;

    void SetThreadPool(ThreadPool* pool);
    // Forgets history, allocation and a pending field. With field-pair input
    // the source and output heights are twice h and oh; nothing is
    // allocated here.
    void SetFormat(int w, int h, int ow, int oh, uint8_t fieldPairInput);
    // Switching double rate on in mode 1 starts without history.
    void SetDoubleRate(uint8_t on);
    void SetMode(int m) { mode_ = m; }
    void SetHistoryValid(uint8_t v) { historyValid_ = v; }
    void SetInputDenoise(uint8_t on) { inputDenoise_ = on; }
    void SetThreshold(int32_t t) { denoiseParams_[1] = t; }

    // Whether frames of the current format can be deinterlaced: fields need
    // at least 2 rows, the height must be even and the input not field pairs.
    bool CanDeinterlace() const;
    // One output of `in` (the host picture in its set-1 buffer, stride in
    // pixels for YUY2, bytes otherwise) into `out`'s set-1 buffer.
    // outputParity == inputParity starts a new input frame; otherwise the
    // second output of the same frame is made from the fields already loaded.
    // False, with buffers and history as they were, when the frame cannot be
    // read (FourCC, stride, format) or `out` cannot hold the picture, and
    // when the engine's buffers cannot be had (a later frame tries again).
    // inputHeight is the host buffer's row count, which must cover the frame.
    [[nodiscard]] bool Process(VideoFrame* in, uint32_t stride, int inputHeight, VideoFrame* out, uint8_t outputParity,
                 uint8_t inputParity);
    // One field of a host frame as a half-height picture (parity non-zero:
    // rows 0, 2, ...; 0: rows 1, 3, ...); null when it cannot be read.
    uint8_t* ExtractField(const uint8_t* src, uint32_t fourCC, uint32_t stride, int inputHeight, uint8_t parity);
    // With field-pair input: null for the first of two half-height pictures,
    // the interleaved frame for the second. Without it, or when `frame` does
    // not hold a field of the output size, `frame` itself.
    VideoFrame* OutputField(VideoFrame* frame, uint8_t parity);

    // When one kind of block outnumbers the other at least 60 to 1 the whole
    // raw still map follows it: 255 all still, 0 all moving, -1 the map stays
    // as built block by block.
    static int StillMapVerdict(int64_t still, int64_t moving);

    int Mode() const { return mode_; }
    uint8_t DoubleRate() const { return doubleRate_; }
    uint8_t HistoryValid() const { return historyValid_; }
    int Pitch() const { return pitch_; }
    int WorkerCount() const { return workerCount_; }

private:
    // A field luma plane with its chroma area, guard bytes on both sides so
    // that neighbouring reads beyond the first and last rows stay inside.
    struct Plane {
        uint8_t* storage = nullptr;
        uint8_t* data = nullptr;
    };
    static constexpr size_t kGuard = 64;

    // False when memory runs out (nothing is kept then).
    [[nodiscard]] bool Allocate();
    void FreeBuffers();
    [[nodiscard]] bool AllocateExtraction();
    bool Load(const uint8_t* src, uint32_t fourCC, int stride);
    void Denoise();
    void ProcessBlend(uint8_t* out, uint8_t o, uint8_t p);
    void ProcessYuy2Direct(const uint8_t* src, int stride, uint8_t* out);
    void ProcessMotionAdaptive(uint8_t* out, uint8_t o, uint8_t p);
    void AnalyseFields();
    void InterpolateField(uint8_t* out, uint8_t o, uint8_t p);
    // The still map of the output's base field against the opposite field
    // just before it; returns the other-field plane woven in.
    const uint8_t* BuildStillMap(uint8_t o, uint8_t p, bool doubleRate);
    void FilterStillMap();
    void RunInterpolateStage(int stage, const uint8_t* base, uint8_t o, const uint8_t* other, uint8_t* out);
    void InterpolateRows(const DeinterlaceJob& job, int masked);
    void Smooth(uint8_t* out);
    void BlendFieldsFrame(uint8_t* out);
    void RunBlendStage(const uint8_t* src, uint8_t* dst);
    void RunStage(int stage);
    void BlendEdgeRows(const uint8_t* src, uint8_t* dst, int width, int height, int stride);
    static void WorkerJob(void* job);
    void BlendRows121(const DeinterlaceJob& job);

    uint8_t* Luma(int which) const { return fields_[which].data; }

    const DeinterlaceKernels* k_;
    int mode_ = 0;
    int previousMode_ = 1;
    uint8_t doubleRate_ = 0;
    uint8_t previousDoubleRate_ = 0;
    int32_t denoiseParams_[3] = {128, 96, 0};
    ArtifactReducer reducers_[2];
    uint8_t fieldPairInput_ = 0;
    uint8_t secondFieldPending_ = 0;
    bool firstFieldEven_ = true;
    uint8_t historyValid_ = 0;
    uint8_t inputDenoise_ = 0;
    uint8_t allocated_ = 0;
    uint8_t extractionAllocated_ = 0;

    // fields_: 0 field A, 1 field B, 2 previous A, 3 previous B.
    Plane fields_[4];
    uint8_t* fieldU_[2] = {nullptr, nullptr};
    uint8_t* fieldV_[2] = {nullptr, nullptr};
    uint8_t* weaveY_ = nullptr;
    uint8_t* weaveU_ = nullptr;
    uint8_t* weaveV_ = nullptr;
    uint8_t* rowScratch_ = nullptr; // four rows of 2 x pitch bytes
    uint8_t* extractBuffer_ = nullptr;
    uint8_t* pairBuffer_ = nullptr;

    // Mode 0: block vectors (0 A, 1 B, 2 previous A, 3 previous B), the
    // still maps and their history, the pixel motion and the last output.
    MotionSearch search_;
    std::unique_ptr<MotionSearch::Vec[]> vectors_[4];
    uint8_t* stillMap_ = nullptr;
    uint8_t* filteredStillMap_ = nullptr;
    uint8_t* stillHistory_[2] = {nullptr, nullptr};
    uint8_t* motionMap_ = nullptr;
    uint8_t* previousOutput_ = nullptr;
    int maxMotion_ = 0;
    int blocksAcross_ = 1, blocksDown_ = 0, mapPitch_ = 16;
    int stage_ = 0;

    int width_ = 0, height_ = 0, outputWidth_ = 0, outputHeight_ = 0;
    int pitch_ = 16, paddedHeight_ = 0, paddedFieldHeight_ = 0;
    // The height the buffers are sized from (the frame's, not doubled).
    int frameHeight_ = 0;

    VideoFrame pairFrame_;
    int workerCount_ = 1;
    std::unique_ptr<DeinterlaceJob[]> jobs_;
    std::unique_ptr<PoolTask[]> tasks_;
};

} // namespace qz
