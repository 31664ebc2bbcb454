#pragma once
// The shared pool of worker threads with a bounded ring of tasks, and the
// unit of pool work an engine owns one of per worker.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace qz {

class ThreadPool;

class PoolTask {
public:
    using Function = void (*)(void* argument);
    PoolTask() = default;
    PoolTask(const PoolTask&) = delete;
    PoolTask& operator=(const PoolTask&) = delete;
    ~PoolTask();

    void Init(Function function, void* argument);
    void SetPool(ThreadPool* pool) { pool_ = pool; }
    // Queues the task, waiting without bound for a slot. Without a pool the
    // task makes a one-thread pool of its own (and warns once).
    // False when the task could not be queued (no pool could start).
    [[nodiscard]] bool Run();
    uint32_t Wait(uint32_t timeoutMs = kInfinite);
    // Whether the last Run reached a pool (its Wait then ends).
    bool Queued() const { return queued_; }
    // Queues `count` tasks of one pool at once, with one wake-up for them
    // all (each Run wakes a thread of its own, which costs the caller a
    // system call per task). Tasks of no pool, or of different pools, are
    // run one by one. False when any could not be queued.
    static bool RunAll(PoolTask* tasks, int count);

    void* argument = nullptr;
    Function function = nullptr;
    std::unique_ptr<Event> doneEvent;

private:
    ThreadPool* pool_ = nullptr;
    ThreadPool* ownedPool_ = nullptr;
    bool queued_ = false;
};

// Hands every task but the last to its pool at once (one wake-up for them
// all), runs the last on the calling thread, which is awake already, then
// waits for the others, the last first: one that no pool thread has taken by
// then runs on the calling thread too. A task that no pool takes (one never
// started, or none could start) runs on the calling thread instead, so the
// bands are done and the call returns either way.
void RunBands(PoolTask* tasks, int count);

class ThreadPool {
public:
    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool() { Destroy(); }

    // threads < 1: the worker count; capacity < 1: twice the threads.
    // False when a thread could not be started (nothing runs then).
    [[nodiscard]] bool Create(int threads, int capacity);
    // False when no slot freed up within the timeout (or nothing runs).
    [[nodiscard]] bool Enqueue(PoolTask* task, uint32_t timeoutMs);
    // Queues tasks[0..count) in order, waiting without bound for slots, and
    // wakes threads once for all that find slots free together. Returns how
    // many were queued (a prefix).
    int EnqueueAll(PoolTask* tasks, int count);
    void Destroy();

    int ThreadCount() const { return threadCount_; }
    int Capacity() const { return capacity_; }
    bool IsRunning() const { return !threads_.empty(); }

    // Takes `task` back out of the ring if no pool thread has taken it yet.
    bool Reclaim(PoolTask* task);

private:
    static void Loop(void* self);
    bool RingPush(PoolTask* t);
    PoolTask* RingPop();

    int threadCount_ = 0;
    int capacity_ = 0;
    std::unique_ptr<Semaphore> items_;
    std::unique_ptr<Semaphore> slots_;
    struct TaskRing {
        int read = 0, write = 0, count = 0, capacity = 0;
        std::vector<PoolTask*> slots;
    } ring_;
    std::atomic<uint8_t> stop_{0};
    std::atomic<int> spinners_{0}; // threads looking for a task before they sleep
    std::vector<uint32_t> threadIds_;
    std::vector<std::unique_ptr<Thread>> threads_;
    CriticalSection lock_;
};

} // namespace qz
