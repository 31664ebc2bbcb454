#include "pipeline/OutputDispatcher.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace qz {

OutputDispatcher::OutputDispatcher(int workerCount, Hooks hooks) : hooks_(std::move(hooks)) {
    const int n = std::max(1, workerCount);
    workerCount_ = n;
    jobs_.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        jobs_[static_cast<size_t>(k)] = FrameJob{k, this, nullptr};
        workers_.push_back(std::make_unique<WorkerThread>());
    }
    bool ok = true;
    for (int k = 0; k < n; ++k) {
        WorkerThread& w = *workers_[static_cast<size_t>(k)];
        if (!w.Start(&OutputDispatcher::WorkerRoutine, &jobs_[static_cast<size_t>(k)])) {
            ok = false;
            continue;
        }
        // One empty pass: a signalled done event means the worker is idle.
        w.doneEvent.Reset();
        w.wakeEvent.Set();
    }
    ok = outputThread_.Start(&OutputDispatcher::OutputRoutine, this) && ok;
    started_ = ok;
}

OutputDispatcher::~OutputDispatcher() { Stop(); }

void OutputDispatcher::Stop() {
    // The output thread stops first: a worker that sees its stop flag before
    // its job never finishes it, so nothing may be left waiting for that job.
    outputThread_.stop.store(1, std::memory_order_release);
    {
        std::lock_guard<CriticalSection> g(outputQueue_.lock);
        for (VideoFrame* f : outputQueue_.frames) f->doneEvent.Set();
    }
    delivered_.notify_all();
    outputThread_.Stop();
    for (auto& w : workers_) w->Stop();
    ReapRetired(true);
}

// ---- threads ----

void OutputDispatcher::WorkerRoutine(void* arg) {
    auto* job = static_cast<FrameJob*>(arg);
    OutputDispatcher* self = job->owner;
    WorkerThread& t = *self->workers_[static_cast<size_t>(job->index)];
    for (;;) {
        t.wakeEvent.Wait();
        if (t.StopRequested()) return;
        if (OutputFrame* o = job->frame) {
            self->hooks_.runJob(job->index, o);
            o->doneEvent.Set();
            // Cleared before the worker reports idle: FinishDispatch stores the next frame here
            // once doneEvent is signalled, and a later clear would wipe out that job.
            job->frame = nullptr;
        }
        t.doneEvent.Set();
    }
}

void OutputDispatcher::OutputRoutine(void* arg) {
    auto* self = static_cast<OutputDispatcher*>(arg);
    WorkerThread& t = self->outputThread_;
    for (;;) {
        t.wakeEvent.Wait();
        if (t.StopRequested()) return;
        self->DeliverPending();
        if (self->hooks_.passEnd) self->hooks_.passEnd();
        t.doneEvent.Set();
    }
}

void OutputDispatcher::DeliverPending() {
    for (;;) {
        if (outputThread_.StopRequested()) return;
        OutputFrame* o = nullptr;
        {
            std::lock_guard<CriticalSection> g(outputQueue_.lock);
            int p = outputQueue_.pending;
            if (p < 1) return;
            // A backlog beyond the queue is cut to its length.
            p = std::min(p, outputQueue_.Count());
            if (p < 1) {
                outputQueue_.pending = 0;
                return;
            }
            outputQueue_.pending = p - 1;
            // New frames enter at the front, so the oldest pending one is at pending - 1: with 3
            // pending, index 2. A dispatch in between shifts the frames and raises the count
            // together, which keeps this true.
            o = static_cast<OutputFrame*>(outputQueue_.At(p - 1));
            // Set in the same locked step that lowers pending, so Drain cannot see 0 pending and
            // not busy while a frame is in hand.
            outputBusy_ = true;
        }
        o->doneEvent.Wait();
        if (!outputThread_.StopRequested()) {
            if (hooks_.finish) hooks_.finish(o);
            deliveredCount_.fetch_add(1);
            hooks_.deliver(o);
        }
        {
            std::lock_guard<CriticalSection> g(outputQueue_.lock);
            outputBusy_ = false;
        }
        delivered_.notify_all();
    }
}

// ---- output frames ----

void OutputDispatcher::InstallFrames(const std::vector<OutputFrame*>& fresh) {
    std::lock_guard<CriticalSection> g(outputQueue_.lock);
    outputQueue_.Clear();
    for (OutputFrame* o : fresh) outputQueue_.frames.push_back(o);
}

void OutputDispatcher::RetireFrames() {
    std::lock_guard<CriticalSection> g(outputQueue_.lock);
    for (VideoFrame* f : outputQueue_.frames) retired_.push_back(f);
    outputQueue_.frames.clear();
    outputQueue_.pending = 0;
}

void OutputDispatcher::ReapRetired(bool all) {
    auto held = retired_.begin();
    // Compacts in place: held never passes the read position, so kept pointers move down in order
    // and erase drops the tail. The zero wait only polls.
    for (VideoFrame* f : retired_) {
        if (all || f->freeEvent.Wait(0) == kWaitSignaled)
            delete f;
        else
            *held++ = f;
    }
    retired_.erase(held, retired_.end());
}

int OutputDispatcher::RetiredFrameCount() {
    ReapRetired(false);
    return static_cast<int>(retired_.size());
}

void OutputDispatcher::RecycleFrames(bool releaseHostFrames) {
    std::lock_guard<CriticalSection> g(outputQueue_.lock);
    for (VideoFrame* o : outputQueue_.frames) {
        o->doneEvent.Reset();
        if (releaseHostFrames) o->freeEvent.Set();
    }
}

// ---- dispatch ----

void OutputDispatcher::CancelDispatch() {
    dispatchCancels_.fetch_add(1);
    // The release is never forged: a frame the host holds stays its own.
    std::lock_guard<CriticalSection> g(outputQueue_.lock);
    for (VideoFrame* f : outputQueue_.frames) f->freeEvent.Wake();
    delivered_.notify_all();
}

void OutputDispatcher::ResumeDispatch() { dispatchCancels_.fetch_sub(1); }

bool OutputDispatcher::OnOutputThread() const {
    return outputThread_.IsRunning() && CurrentThreadId() == outputThread_.threadId;
}

OutputFrame* OutputDispatcher::BeginDispatch() {
    // At most one frame per worker is dispatched and not yet delivered. A
    // host that keeps its two newest frames is then handed, during one intake
    // call, no more than those in flight and one input frame's jobs, which the
    // queue is sized for; an output thread that lags would otherwise let the
    // backlog grow until, delivered during the next intake call, the host
    // held every frame while the intake waited for this dispatch.
    if (outputThread_.IsRunning()) {
        std::unique_lock<CriticalSection> g(outputQueue_.lock);
        delivered_.wait(g, [this] {
            return outputQueue_.pending + (outputBusy_ ? 1 : 0) < workerCount_ || dispatchCancels_.load() > 0 ||
                   outputThread_.StopRequested();
        });
    }
    auto* o = static_cast<OutputFrame*>(outputQueue_.frames.back());
    if (!o->freeEvent.WaitUnless([this] { return dispatchCancels_.load() > 0; })) return nullptr;
    std::lock_guard<CriticalSection> g(outputQueue_.lock);
    outputQueue_.RotateBackToFront();
    ++outputQueue_.pending;
    outputThread_.doneEvent.Reset();
    outputThread_.wakeEvent.Set();
    return o;
}

void OutputDispatcher::FinishDispatch(OutputFrame* o) {
    // Strict rotation: with 3 workers, jobs 0 to 3 go to workers 0, 1, 2, 0. The call waits for
    // that worker even if another is idle.
    const int k = jobCount_ % workerCount_;
    ++jobCount_;
    WorkerThread& w = *workers_[static_cast<size_t>(k)];
    w.doneEvent.Wait();
    jobs_[static_cast<size_t>(k)].frame = o;
    w.doneEvent.Reset();
    w.wakeEvent.Set();
}

// ---- reset and drain ----

void OutputDispatcher::CancelInFlight() {
    {
        std::unique_lock<CriticalSection> g(outputQueue_.lock);
        outputQueue_.pending = 0;
        delivered_.wait(g, [this] { return !outputBusy_; });
    }
    for (auto& w : workers_) {
        if (!w->IsRunning()) continue;
        w->doneEvent.Wait();
        w->doneEvent.Set();
    }
}

void OutputDispatcher::Drain() {
    if (!outputThread_.IsRunning()) return;
    std::unique_lock<CriticalSection> g(outputQueue_.lock);
    outputThread_.doneEvent.Reset();
    outputThread_.wakeEvent.Set();
    delivered_.wait(g, [this] { return outputQueue_.pending == 0 && !outputBusy_; });
}

void OutputDispatcher::ResetCounts() {
    deliveredCount_.store(0);
    // The next job starts at worker 0 again. Nothing here waits, so a delivery still under way
    // could raise the count after the reset.
    jobCount_ = 0;
    std::lock_guard<CriticalSection> g(outputQueue_.lock);
    outputQueue_.pending = 0;
}

} // namespace qz
