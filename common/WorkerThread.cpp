/*
 * Starts, wakes and joins one thread through a stop flag and two events.
 */
#include "common/WorkerThread.h"

namespace qz {

bool WorkerThread::Start(Routine routine, void* context) {
    if (running_) return true;
    stop.store(0, std::memory_order_release);
    if (!thread_.Start(routine, context)) return false;
    threadId = thread_.Id();
    running_ = true;
    return true;
}

void WorkerThread::Stop() {
    if (!running_) return;
    // Set before the wake, so the woken routine finds the request.
    stop.store(1, std::memory_order_release);
    doneEvent.Reset();
    wakeEvent.Set();
    thread_.Join();
    running_ = false;
    stop.store(0, std::memory_order_release);
}

void WorkerThread::RunOnce() {
    // Clears an earlier completion, which would otherwise end the wait at once.
    doneEvent.Reset();
    wakeEvent.Set();
    doneEvent.Wait();
}

} // namespace qz
