#pragma once
// Frame-rate conversion of the queued path: the conversion type of the two
// newest input frames, block motion between them (both directions at once,
// the forward one on the motion thread) and the output jobs of the newest.
// The owner dispatches the jobs; the type and the motion predictors carry
// over from one input frame to the next until a reset.
#include <atomic>
#include <cstdint>

#include "common/FrameQueue.h"
#include "common/MotionSearch.h"
#include "common/WorkerThread.h"
#include "pipeline/FrameRateConversion.h"
#include "pipeline/PipelineSettings.h"

namespace qz {

class FrameRateConverter {
public:
    // Time spent on conversion since construction, in QueryCounter ticks:
    // motion estimation as the chain thread waits for it (both directions),
    // the forward search alone on the motion thread, and the pictures of
    // output jobs summed over the workers.
    struct Counters {
        int64_t motionTicks = 0, motionPairs = 0;
        int64_t forwardSearchTicks = 0;
        int64_t renderTicks = 0, interpolatedJobs = 0, sourceJobs = 0;
    };

    // With one worker both directions run on the chain thread.
    explicit FrameRateConverter(int workerCount);
    FrameRateConverter(const FrameRateConverter&) = delete;
    FrameRateConverter& operator=(const FrameRateConverter&) = delete;
    ~FrameRateConverter();

    bool Started() const { return motionThread_.IsRunning(); }
    void Stop() { motionThread_.Stop(); }

    // Search contexts for bordered frames of paddedWidth x paddedHeight; a
    // context that cannot be made leaves conversion off. Release frees them.
    void Configure(int32_t paddedWidth, int32_t paddedHeight);
    void Release();
    // The next pair's searches start without a temporal predictor.
    void ResetPrediction();
    // No type yet: the next one chosen is logged.
    void ResetType() { frcvtType_ = -1; }
    int32_t FrcvtType() const { return frcvtType_; }

    // The jobs of the newest input frame (index 0 of `inputs`, the previous
    // one at index 1), inputCount its number since the reset. Returns their
    // count; 0 when the frame passes as one source frame.
    int Schedule(const FrameQueue& inputs, int32_t inputCount, const PipelineSettings::Snapshot& settings,
                 ConversionJob jobs[kMaxConversionJobs]);

    // A worker's picture of an output job took `ticks`.
    void NoteRender(int64_t ticks, bool interpolated);
    Counters CountersForBench() const;

private:
    struct MotionArgs {
        FrameRateConverter* owner = nullptr;
        MotionSearch* search = nullptr;
        const uint8_t* reference = nullptr;
        const uint8_t* current = nullptr;
    };

    static void MotionRoutine(void* args);
    int32_t ChooseConversionType(const FrameQueue& inputs, const PipelineSettings::Snapshot& settings);
    bool SearchesReady() const;
    bool EstimateMotion(VideoFrame* older, VideoFrame* newer);

    // Motion between the two newest input frames, one context per direction:
    // forward (older frame's blocks found in the newer) on the motion thread,
    // backward (newer frame's blocks found in the older) on the chain thread.
    MotionSearch backwardSearch_;
    MotionSearch forwardSearch_;
    WorkerThread motionThread_;
    MotionArgs motionArgs_;
    const bool parallel_;
    int32_t paddedWidth_ = 0, paddedHeight_ = 0;
    int32_t frcvtType_ = -1;
    std::atomic<int64_t> motionTicks_{0}, motionPairs_{0}, forwardSearchTicks_{0};
    std::atomic<int64_t> renderTicks_{0}, interpolatedJobs_{0}, sourceJobs_{0};
};

} // namespace qz
