#include "common/ThreadPool.h"

#include <algorithm>
#include <chrono>

#include "common/CpuCount.h"
#include "common/DebugLog.h"
#include "common/SpinWait.h"

namespace qz {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

// Deleting the pool joins its worker. doneEvent is a member and outlives this body, so a task
// still running can signal it.
PoolTask::~PoolTask() { delete ownedPool_; }

void PoolTask::Init(Function f, void* arg) {
    function = f;
    argument = arg;
    doneEvent = std::make_unique<Event>(false, false);
}

bool PoolTask::Run() {
    queued_ = false;
    if (!pool_) {
        if (DumpInfo()) DebugLog(L"Warning: Threadpool create by self");
        ownedPool_ = new ThreadPool;
        if (!ownedPool_->Create(1, 1)) {
            delete ownedPool_;
            ownedPool_ = nullptr;
            return false;
        }
        pool_ = ownedPool_;
    }
    queued_ = pool_->Enqueue(this, kInfinite);
    return queued_;
}

bool PoolTask::RunAll(PoolTask* tasks, int count) {
    bool same = count > 1;
    for (int k = 1; k < count && same; ++k) same = tasks[k].pool_ == tasks[0].pool_;
    if (!same || !tasks[0].pool_) {
        bool all = true;
        for (int k = 0; k < count; ++k) all = tasks[k].Run() && all;
        return all;
    }
    for (int k = 0; k < count; ++k) tasks[k].queued_ = false;
    const int queued = tasks[0].pool_->EnqueueAll(tasks, count);
    for (int k = 0; k < queued; ++k) tasks[k].queued_ = true;
    return queued == count;
}

void RunBands(PoolTask* tasks, int count) {
    if (count < 1) return;
    auto run = [](PoolTask& t) {
        if (t.function) t.function(t.argument);
    };
    (void)PoolTask::RunAll(tasks, count - 1);
    for (int k = 0; k < count - 1; ++k)
        if (!tasks[k].Queued()) run(tasks[k]);
    run(tasks[count - 1]);
    // The last queued first: those no pool thread has taken yet run here.
    for (int k = count - 2; k >= 0; --k)
        if (tasks[k].Queued()) tasks[k].Wait();
}

uint32_t PoolTask::Wait(uint32_t timeoutMs) {
    if (!doneEvent) return kWaitSignaled;
    // An unbounded wait for a task still queued (no pool thread has got a
    // processor for it yet): the waiting thread, which has one, runs it.
    if (timeoutMs == kInfinite && pool_ && pool_->Reclaim(this)) {
        if (function) function(argument);
        doneEvent->Set();
    }
    // A task a pool thread runs is most often about to end (a band beside
    // the caller's own): a brief look first saves the caller a wake-up.
    if (timeoutMs == kInfinite) return WaitAfterSpin(*doneEvent);
    return doneEvent->Wait(timeoutMs);
}

bool ThreadPool::Create(int threads, int capacity) {
    Destroy();
    threadCount_ = threads >= 1 ? threads : GlobalCpu().WorkerCount();
    capacity_ = capacity >= 1 ? capacity : 2 * threadCount_;
    stop_.store(0);
    // Room above the capacity for the stop wake-ups of Destroy.
    items_ = std::make_unique<Semaphore>(0, capacity_ + threadCount_);
    slots_ = std::make_unique<Semaphore>(capacity_, capacity_);
    {
        std::lock_guard<CriticalSection> g(lock_);
        ring_ = TaskRing{};
        ring_.capacity = capacity_;
        ring_.slots.assign(static_cast<size_t>(capacity_), nullptr);
    }
    for (int i = 0; i < threadCount_; ++i) {
        auto t = std::make_unique<Thread>();
        if (!t->Start(&ThreadPool::Loop, this)) {
            Destroy();
            return false;
        }
        threads_.push_back(std::move(t));
    }
    threadIds_.clear();
    for (auto& t : threads_) threadIds_.push_back(t->Id());
    return true;
}

bool ThreadPool::RingPush(PoolTask* t) {
    if (ring_.count >= ring_.capacity) return false;
    ring_.slots[static_cast<size_t>(ring_.write)] = t;
    if (++ring_.write == ring_.capacity) ring_.write = 0;
    ++ring_.count;
    return true;
}

PoolTask* ThreadPool::RingPop() {
    if (ring_.count < 1) return nullptr;
    PoolTask* t = ring_.slots[static_cast<size_t>(ring_.read)];
    if (++ring_.read == ring_.capacity) ring_.read = 0;
    --ring_.count;
    return t;
}

bool ThreadPool::Enqueue(PoolTask* task, uint32_t timeoutMs) {
    if (!task || !slots_ || threads_.empty()) return false;
    if (slots_->Wait(timeoutMs) != kWaitSignaled) return false;
    {
        std::lock_guard<CriticalSection> g(lock_);
        if (!RingPush(task)) return false;
    }
    items_->Release(1);
    return true;
}

int ThreadPool::EnqueueAll(PoolTask* tasks, int count) {
    if (!tasks || count < 1 || !slots_ || threads_.empty()) return 0;
    int queued = 0;
    while (queued < count) {
        // One slot waited for, as Enqueue waits, then those free at once;
        // nothing is held unqueued while waiting, so that two callers
        // sharing the ring cannot hold each other's slots.
        if (slots_->Wait(kInfinite) != kWaitSignaled) break;
        int got = 1;
        while (queued + got < count && slots_->TryWait()) ++got;
        int pushed = 0;
        {
            std::lock_guard<CriticalSection> g(lock_);
            while (pushed < got && RingPush(&tasks[queued + pushed])) ++pushed;
        }
        if (pushed < got) slots_->Release(got - pushed);
        if (pushed > 0) items_->Release(pushed);
        queued += pushed;
        if (pushed < got) break;
    }
    return queued;
}

bool ThreadPool::Reclaim(PoolTask* task) {
    // A destroyed pool keeps what it dropped; those tasks stay not run.
    if (threads_.empty() || stop_.load(std::memory_order_acquire)) return false;
    {
        std::lock_guard<CriticalSection> g(lock_);
        int at = -1;
        for (int i = 0; i < ring_.count && at < 0; ++i)
            if (ring_.slots[static_cast<size_t>((ring_.read + i) % ring_.capacity)] == task) at = i;
        if (at < 0) return false;
        // The ones behind it move up a place, in their order.
        for (int i = at; i + 1 < ring_.count; ++i)
            ring_.slots[static_cast<size_t>((ring_.read + i) % ring_.capacity)] =
                ring_.slots[static_cast<size_t>((ring_.read + i + 1) % ring_.capacity)];
        if (--ring_.write < 0) ring_.write = ring_.capacity - 1;
        --ring_.count;
    }
    // Its wake-up: when a pool thread has already taken it, that thread
    // finds one task fewer and goes back to waiting.
    items_->TryWait();
    slots_->Release(1);
    return true;
}

void ThreadPool::Loop(void* self) {
    auto* pool = static_cast<ThreadPool*>(self);
    // A thread looks for its next task briefly before it sleeps, but only
    // while tasks come that soon after one another: a pool whose work comes
    // seldom sleeps at once. One thread fewer than the pool has (or than
    // there are processors) looks at a time: a batch leaves the caller a
    // band of its own, and a thread that looks for work that is not coming
    // would take a processor from it.
    bool spin = false;
    while (!pool->stop_.load(std::memory_order_acquire)) {
        bool taken = false;
        if (spin && pool->spinners_.fetch_add(1, std::memory_order_relaxed) <
                        std::min(pool->threadCount_, GlobalCpu().logical) - 1)
            taken = SpinFor(kBriefSpin, [pool] { return pool->items_->TryWait(); });
        if (spin) pool->spinners_.fetch_sub(1, std::memory_order_relaxed);
        if (!taken) {
            const Clock::time_point slept = Clock::now();
            pool->items_->Wait();
            spin = Clock::now() - slept < kBriefSpin;
        }
        PoolTask* t = nullptr;
        {
            std::lock_guard<CriticalSection> g(pool->lock_);
            t = pool->RingPop();
        }
        if (!t) continue;
        pool->slots_->Release(1);
        if (t->function) t->function(t->argument);
        if (t->doneEvent) t->doneEvent->Set();
    }
}

void ThreadPool::Destroy() {
    if (!threads_.empty()) {
        // The flag is set before the wake-ups, so a woken worker sees it at its next loop test.
        // One release per thread is enough, as a worker leaves after at most one more task.
        stop_.store(1, std::memory_order_release);
        items_->Release(static_cast<int32_t>(threads_.size()));
        for (auto& t : threads_) t->Join();
        threads_.clear();
        threadIds_.clear();
        stop_.store(0);
    }
    items_.reset();
    slots_.reset();
    threadCount_ = 0;
    capacity_ = 0;
}

} // namespace qz
