#pragma once
// A dedicated long-lived thread driven by a wake event.
//
// Routine protocol: wait on wakeEvent; when `stop` is set, return; otherwise
// do one unit of work, set doneEvent, repeat.
#include <atomic>
#include <cstdint>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace qz {

class WorkerThread {
public:
    using Routine = void (*)(void* context);
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { Stop(); }

    // False when no thread could be created.
    [[nodiscard]] bool Start(Routine routine, void* context);
    void Stop();
    bool IsRunning() const { return running_; }
    bool StopRequested() const { return stop.load(std::memory_order_acquire) != 0; }
    // Resets doneEvent, wakes the routine and waits for one unit of work.
    // Only for a routine nothing else wakes: a pass already under way may set
    // doneEvent before it sees the work this call is waiting for.
    void RunOnce();

    Event wakeEvent{false, false};
    Event doneEvent{false, false};
    std::atomic<uint8_t> stop{0};
    uint32_t threadId = 0;

private:
    Thread thread_;
    bool running_ = false;
};

} // namespace qz
