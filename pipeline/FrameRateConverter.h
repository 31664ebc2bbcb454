#pragma once
// Frame-rate conversion of the queued path: the conversion type of the two
// newest input frames, block motion between them (both directions at once,
// the forward one on the motion thread) and the output jobs of the newest.
// The owner dispatches the jobs; the type and the motion predictors carry
// over from one input frame to the next until a reset.
//
// With more than one worker the motion of a pair runs ahead of the chain,
// on the conversion thread (with the motion thread), while the chain thread
// takes in the next frame. The owner's hook dispatches the pair's jobs: on
// the conversion thread, or on the chain thread when it is waiting for the
// pair or has taken it to dispatch after handing in the next. One pair is
// estimated at a time: the search contexts and their predictors are one
// chain.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/FrameQueue.h"
#include "common/MotionSearch.h"
#include "common/WorkerThread.h"
#include "pipeline/FrameRateConversion.h"
#include "pipeline/PipelineSettings.h"

namespace qz {

class FrameRateConverter {
public:
    // Time spent on conversion since construction, in QueryCounter ticks:
    // motion estimation of a pair (both directions, on whichever thread runs
    // it), the forward search alone on the motion thread, the chain thread's
    // waits for the conversion thread (the previous pair's motion and
    // dispatch), and the pictures of output jobs summed over the workers.
    struct Counters {
        int64_t motionTicks = 0, motionPairs = 0;
        int64_t forwardSearchTicks = 0;
        int64_t aheadWaitTicks = 0;
        int64_t renderTicks = 0, interpolatedJobs = 0, sourceJobs = 0;
    };

    // With one worker both directions run on the chain thread and nothing
    // runs ahead. `estimated` is the owner's dispatch of a pair estimated
    // ahead, given the pair's tag.
    FrameRateConverter(int workerCount, std::function<void(int tag)> estimated);
    FrameRateConverter(const FrameRateConverter&) = delete;
    FrameRateConverter& operator=(const FrameRateConverter&) = delete;
    ~FrameRateConverter();

    bool Started() const { return motionThread_.IsRunning() && (!parallel_ || aheadThread_.IsRunning()); }
    // Finishes the pair running ahead (its hook included), then stops.
    void Stop();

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
    // count; 0 when the frame passes as one source frame. Jobs need the
    // pair's motion (EstimateMotion or EstimateAhead) before they run. Reads
    // nothing a pair running ahead writes.
    int Schedule(const FrameQueue& inputs, int32_t inputCount, const PipelineSettings::Snapshot& settings,
                 ConversionJob jobs[kMaxConversionJobs]);

    // Block motion between the previous (older) and the newest (newer) input
    // frame that Schedule paired, on the calling thread.
    void EstimateMotion(VideoFrame* older, VideoFrame* newer);
    // Whether pairs run ahead on the conversion thread.
    bool RunsAhead() const { return parallel_ && aheadThread_.IsRunning(); }
    // The pair's motion on the conversion thread, then the hook: there when
    // nobody waits (once the hold ends), else on the thread that waits. The
    // two frames and their block records are the conversion thread's until
    // the hook has been called. Only while the conversion thread is idle.
    void EstimateAhead(VideoFrame* older, VideoFrame* newer, int tag);
    // Returns once no pair runs ahead and its hook has returned; a pair
    // estimated while this waits has its hook called here. Any thread but the
    // conversion thread, one at a time.
    void WaitAhead();
    // The chain thread's turn between pairs: waits until the conversion
    // thread is idle and returns the tag of a pair estimated but not yet
    // dispatched (-1 when there is none), which the caller then dispatches
    // itself. Until ReleaseAhead, a pair estimated meanwhile waits for it, so
    // that the caller may hand in the next pair before that dispatch.
    int TakeAhead();
    // Ends TakeAhead's hold. A pair estimated during it is dispatched on the
    // conversion thread, not here: the caller has just dispatched one pair's
    // jobs, and the host may keep every frame of this call until it returns.
    void ReleaseAhead();

    // A worker's picture of an output job took `ticks`.
    void NoteRender(int64_t ticks, bool interpolated);
    Counters CountersForBench() const;

private:
    // Two cache lines: a line's neighbour may come with it.
    static constexpr size_t kApart = 128;
    // The motion thread's share of a pair: the lower block rows' costs, then
    // (once the seed is chosen) the forward search and the newer frame's
    // forward records.
    struct MotionArgs {
        FrameRateConverter* owner = nullptr;
        VideoFrame* newer = nullptr;
        int32_t firstRow = 0;
        int64_t records = 0;
    };

    static void MotionRoutine(void* args);
    // Costs and activities of block rows [firstRow, endRow) for the forward
    // search, with their zero-motion costs for the backward one.
    void PrepareRows(int32_t firstRow, int32_t endRow);
    // One direction's vectors and costs into the frame's records.
    static void WriteRecords(const MotionSearch& search, VideoFrame* frame, int64_t count,
                             BlockVector MotionBlockRecord::*vector, int32_t MotionBlockRecord::*cost);
    void WriteForwardRecords(VideoFrame* newer, int64_t count) const;
    void WriteBackwardRecords(VideoFrame* older, int64_t count) const;
    static void AheadRoutine(void* self);
    void DispatchAhead(std::unique_lock<std::mutex>& g);
    int32_t ChooseConversionType(const FrameQueue& inputs, const PipelineSettings::Snapshot& settings);
    bool SearchesReady() const;
    bool CanEstimate(const VideoFrame* older, const VideoFrame* newer) const;

    // Motion between the two newest input frames, one context per direction:
    // forward (older frame's blocks found in the newer) on the motion thread,
    // backward (newer frame's blocks found in the older) on the chain thread.
    // Each writes its state at every block, at the same time as the other:
    // kept apart from each other and from their neighbours (a line the two
    // threads share cost both searches half their speed). Padding, so that
    // the owner needs no over-aligned allocation.
    char apartBefore_[kApart] = {};
    MotionSearch backwardSearch_;
    char apartBetween_[kApart] = {};
    MotionSearch forwardSearch_;
    char apartAfter_[kApart] = {};
    WorkerThread motionThread_;
    MotionArgs motionArgs_;
    // The two threads' meeting points within a pair: the motion thread's rows
    // are prepared; the seed is chosen and both searches may start.
    Event rowsPrepared_{false, false};
    Event searchesGo_{false, false};
    const bool parallel_;
    // The pair running ahead, set while the conversion thread is idle. The
    // state and the waiter count are under aheadLock_: a pair estimated
    // while someone waits is handed to the waiter to dispatch, one estimated
    // while nobody does is dispatched on the conversion thread.
    enum class AheadState : uint8_t { Idle, Estimating, Estimated, Dispatching };
    WorkerThread aheadThread_;
    VideoFrame* aheadOlder_ = nullptr;
    VideoFrame* aheadNewer_ = nullptr;
    int aheadTag_ = -1;
    bool aheadHeld_ = false;
    std::mutex aheadLock_;
    std::condition_variable aheadChanged_;
    AheadState aheadState_ = AheadState::Idle;
    int aheadWaiters_ = 0;
    const std::function<void(int tag)> estimated_;
    int32_t paddedWidth_ = 0, paddedHeight_ = 0;
    int32_t frcvtType_ = -1;
    std::atomic<int64_t> motionTicks_{0}, motionPairs_{0}, forwardSearchTicks_{0}, aheadWaitTicks_{0};
    std::atomic<int64_t> renderTicks_{0}, interpolatedJobs_{0}, sourceJobs_{0};
};

} // namespace qz
