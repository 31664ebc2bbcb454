#pragma once
// The queued path's machinery: n worker threads that carry out output jobs
// and one output thread that delivers the finished frames in dispatch order.
// It owns the output frames, including those retired by a size or path
// change that the host still holds. What a job does and how a frame is
// delivered is the owner's, given as hooks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/FrameQueue.h"
#include "common/WorkerThread.h"
#include "pipeline/OverlayQueue.h"
#include "pipeline/PipelineSettings.h"

namespace qz {

enum class JobKind : uint8_t { Source, Interpolated, StereoWarp, StereoDepth };

// An output frame with what its dispatcher decided: the worker and the output
// thread act on this, never on settings the host may change in flight.
class OutputFrame : public VideoFrame {
public:
    JobKind kind = JobKind::Source;
    PipelineSettings::Snapshot settings;
    // The overlay entry picked for this frame at dispatch, in frame order.
    OverlayPick overlay;
    // The job counts itself among its sources' readers until its worker is done
    // (a depth job: until the output thread has rendered it).
    bool holdsSources = false;
};

class OutputDispatcher {
public:
    struct Hooks {
        // Worker thread: the job's work on an output frame.
        std::function<void(int worker, OutputFrame*)> runJob;
        // Output thread, once the frame's job is done: what comes before the
        // frame is counted and handed on (may be empty).
        std::function<void(OutputFrame*)> finish;
        std::function<void(OutputFrame*)> deliver;
        // Output thread, after a delivery pass and before it signals idle.
        std::function<void()> passEnd;
    };

    OutputDispatcher(int workerCount, Hooks hooks);
    OutputDispatcher(const OutputDispatcher&) = delete;
    OutputDispatcher& operator=(const OutputDispatcher&) = delete;
    ~OutputDispatcher();

    // False when a thread could not start.
    bool Started() const { return started_; }
    // Stops the output thread, then the workers, without delivering what is
    // pending, and frees every retired frame. The hooks are not called after.
    void Stop();

    // The fresh output frames of a new size replace the (retired) old ones.
    void InstallFrames(const std::vector<OutputFrame*>& fresh);
    // Output frames leave the queue; the ones the host still holds are freed
    // once it releases them.
    void RetireFrames();
    void ReapRetired(bool all);
    int RetiredFrameCount();

    // The oldest output frame, once fewer frames than workers wait for
    // delivery and the host has released it, moved to the front and counted
    // pending; null when dispatch is cancelled while the host still holds it.
    OutputFrame* BeginDispatch();
    // Hands the filled frame to the next worker in turn, once it is idle.
    void FinishDispatch(OutputFrame* o);
    // Calls nest; each CancelDispatch is undone by one ResumeDispatch.
    void CancelDispatch();
    void ResumeDispatch();
    bool OnOutputThread() const;

    // Drops what the output thread has not taken yet and waits for the frame
    // it is delivering and for every worker's job.
    void CancelInFlight();
    // Returns once every dispatched output frame has been delivered.
    void Drain();
    // No job dispatched, none pending, none delivered.
    void ResetCounts();
    // Every output frame not done; with releaseHostFrames also free again.
    void RecycleFrames(bool releaseHostFrames);

    int WorkerCount() const { return workerCount_; }
    int JobCount() const { return jobCount_; }
    int DeliveredCount() const { return deliveredCount_.load(); }
    FrameQueue& Queue() { return outputQueue_; }

private:
    struct FrameJob {
        int index = 0;
        OutputDispatcher* owner = nullptr;
        OutputFrame* frame = nullptr; // set by the dispatcher while the worker is idle
    };

    static void WorkerRoutine(void* job);
    static void OutputRoutine(void* self);
    void DeliverPending();

    const Hooks hooks_;
    int32_t workerCount_ = 1;
    int32_t jobCount_ = 0;
    std::atomic<int32_t> deliveredCount_{0};
    std::vector<std::unique_ptr<WorkerThread>> workers_;
    std::vector<FrameJob> jobs_;
    FrameQueue outputQueue_;
    WorkerThread outputThread_;
    // Delivery state, under outputQueue_.lock: the output thread is between
    // taking a frame and returning from its delivery. Drain and Reset wait on
    // `delivered_` for pending 0 and not busy.
    bool outputBusy_ = false;
    std::condition_variable_any delivered_;
    // Output frames of an earlier size or path that the host still holds.
    std::vector<VideoFrame*> retired_;
    std::atomic<int> dispatchCancels_{0};
    bool started_ = false;
};

} // namespace qz
