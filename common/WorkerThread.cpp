/*
 * Starts, wakes and joins one thread through a stop flag and two events; Stop stores the flag
 * before setting wakeEvent, so a routine woken by it finds the flag and returns before the join.
 */
#include "common/WorkerThread.h"

namespace qz {

int WorkerThread::Start(Routine routine, void* context) {
    if (running_) return 0;
    stop.store(0, std::memory_order_release);
    if (!thread_.Start(routine, context)) return -1;
    threadId = thread_.Id();
    running_ = true;
    return 0;
}

void WorkerThread::Stop() {
    if (!running_) return;
    stop.store(1, std::memory_order_release);
    doneEvent.Reset();
    wakeEvent.Set();
    thread_.Join();
    running_ = false;
    stop.store(0, std::memory_order_release);
}

void WorkerThread::RunOnce() {
    doneEvent.Reset();
    wakeEvent.Set();
    doneEvent.Wait();
}

} // namespace qz
