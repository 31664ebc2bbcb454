#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "common/DebugLog.h"
#include "common/ThreadPool.h"
#include "common/WorkerThread.h"
#include "platform/DebugOutput.h"
#include "support/ThreadFixtures.h"

namespace qz {
namespace {

TEST(ThreadPoolThreaded, CreateSizes) {
    struct Row { int threads, capacity, expectThreads, expectCapacity; };
    const int n = GlobalCpu().WorkerCount();
    const Row rows[] = {{0, 0, n, 2 * n}, {3, 0, 3, 6}, {2, 5, 2, 5}, {1, 1, 1, 1}};
    for (const Row& r : rows) {
        ThreadPool p;
        ASSERT_TRUE(p.Create(r.threads, r.capacity));
        EXPECT_EQ(p.ThreadCount(), r.expectThreads);
        EXPECT_EQ(p.Capacity(), r.expectCapacity);
    }
}

// The event starts unset and stays set once opened, so a single Set releases the tasks already
// waiting and those that come later.
struct Gate {
    Event open{true, false};
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
};

// The difference between entered and left is the number of threads still inside a task.
void BlockOnGate(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    g->entered++;
    g->open.Wait();
    g->left++;
}

// After Destroy no pool thread is inside a task any more, and every task
// that ran has its done event set: Destroy ended the threads, not only
// flagged them. The pool then starts again and runs tasks.
void ExpectDestroyedCleanly(ThreadPool& p, Gate& gate, std::vector<PoolTask*> tasks) {
    EXPECT_FALSE(p.IsRunning());
    EXPECT_EQ(gate.left.load(), gate.entered.load());
    int done = 0;
    for (PoolTask* t : tasks) done += t->Wait(0) == kWaitSignaled;
    EXPECT_EQ(done, gate.entered.load());
    const int entered = gate.entered.load();
    ASSERT_TRUE(p.Create(1, 1));
    PoolTask again;
    again.Init(&BlockOnGate, &gate);
    again.SetPool(&p);
    ASSERT_TRUE(p.Enqueue(&again, kInfinite));
    EXPECT_EQ(again.Wait(), kWaitSignaled);
    EXPECT_EQ(gate.entered.load(), entered + 1);
    p.Destroy();
}

TEST(ThreadPoolThreaded, BoundedRingRefusesWhenFull) {
    ThreadPool p;
    ASSERT_TRUE(p.Create(1, 2));
    Gate gate;
    PoolTask running, queued1, queued2, extra;
    for (PoolTask* t : {&running, &queued1, &queued2, &extra}) {
        t->Init(&BlockOnGate, &gate);
        t->SetPool(&p);
    }
    ASSERT_TRUE(p.Enqueue(&running, kInfinite));
    while (gate.entered.load() < 1) SleepMs(1);
    // The one thread is blocked; two slots fill, the third times out.
    EXPECT_TRUE(p.Enqueue(&queued1, 0));
    EXPECT_TRUE(p.Enqueue(&queued2, 0));
    EXPECT_FALSE(p.Enqueue(&extra, 0));
    gate.open.Set();
    for (PoolTask* t : {&running, &queued1, &queued2}) EXPECT_EQ(t->Wait(), kWaitSignaled);
    EXPECT_EQ(gate.entered.load(), 3);
}

struct OrderLog {
    std::mutex m;
    std::vector<int> order;
};
struct OrderArg {
    OrderLog* log;
    int index;
};
void RecordOrder(void* a) {
    auto* o = static_cast<OrderArg*>(a);
    std::lock_guard<std::mutex> g(o->log->m);
    o->log->order.push_back(o->index);
}

// Twenty tasks on a one-thread pool with a ring of three, each logging its
// number as it runs.
struct OrderedTasks {
    ThreadPool pool;
    OrderLog log;
    std::vector<OrderArg> args = std::vector<OrderArg>(20);
    std::vector<PoolTask> tasks = std::vector<PoolTask>(20);
    OrderedTasks() {
        EXPECT_TRUE(pool.Create(1, 3));
        for (int i = 0; i < 20; ++i) {
            args[i] = {&log, i};
            tasks[i].Init(&RecordOrder, &args[i]);
            tasks[i].SetPool(&pool);
        }
    }
    void ExpectRanInOrder() {
        std::lock_guard<std::mutex> g(log.m);
        ASSERT_EQ(log.order.size(), 20u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(log.order[i], i);
    }
};

TEST(ThreadPoolThreaded, OneThreadRunsTasksInEnqueueOrder) {
    OrderedTasks o;
    for (auto& t : o.tasks) ASSERT_TRUE(t.Run()); // waits for a slot when the ring is full
    for (auto& t : o.tasks) t.Wait();
    o.ExpectRanInOrder();
}

std::atomic<int> g_warnings{0};
void CountWarning(const std::string& line) {
    if (line.find("Warning: Threadpool create by self") != std::string::npos) g_warnings++;
}

void Nothing(void*) {}


TEST(ThreadPoolThreaded, TaskWithoutPoolRunsOnItsOwnPool) {
    g_warnings = 0;
    SetDumpInfoForTest(1);
    SetDebugSink(&CountWarning);
    // No SetPool here: the first Run has to create a pool, with a warning, and the second uses it
    // again.
    PoolTask t;
    t.Init(&Nothing, nullptr);
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.Wait(), kWaitSignaled);
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.Wait(), kWaitSignaled);
    SetDebugSink(nullptr);
    SetDumpInfoForTest(GlobalDebugSettings().dumpInfo);
    EXPECT_EQ(g_warnings.load(), 1); // once, not on the second run
}

TEST(ThreadPoolThreaded, DestroyWithQueuedTasksEnds) {
    for (int round = 0; round < 50; ++round) {
        ThreadPool p;
        ASSERT_TRUE(p.Create(2, 2));
        Gate gate;
        gate.open.Set();
        PoolTask a, b;
        a.Init(&BlockOnGate, &gate);
        b.Init(&BlockOnGate, &gate);
        a.SetPool(&p);
        b.SetPool(&p);
        (void)p.Enqueue(&a, 0);
        (void)p.Enqueue(&b, 0);
        p.Destroy(); // must not hang whatever the threads were doing
        ExpectDestroyedCleanly(p, gate, {&a, &b});
    }
}

TEST(ThreadPoolThreaded, DestroyWhileThreadsAreBusyAndTasksQueued) {
    for (int round = 0; round < 20; ++round) {
        ThreadPool p;
        ASSERT_TRUE(p.Create(2, 4));
        Gate gate;
        std::vector<PoolTask> tasks(6);
        for (auto& t : tasks) {
            t.Init(&BlockOnGate, &gate);
            t.SetPool(&p);
            ASSERT_TRUE(p.Enqueue(&t, 1000)); // two run and block, four wait in the ring
            if (&t == &tasks[1])
                while (gate.entered.load() < 2) SleepMs(0);
        }
        std::thread opener([&gate] {
            SleepMs(5);
            gate.open.Set();
        });
        p.Destroy(); // returns once the blocked tasks end; queued ones may be dropped
        opener.join();
        std::vector<PoolTask*> all;
        for (auto& t : tasks) all.push_back(&t);
        ExpectDestroyedCleanly(p, gate, all);
    }
}

// A task waited for without bound while every pool thread is busy runs on
// the waiting thread; the tasks behind it keep their order; a poll (a zero
// timeout) never runs a task.
struct Recorder {
    std::mutex m;
    std::vector<std::pair<int, std::thread::id>> runs;
};
struct RecordArg {
    Recorder* r;
    int id;
};
void Record(void* a) {
    auto* arg = static_cast<RecordArg*>(a);
    std::lock_guard<std::mutex> g(arg->r->m);
    arg->r->runs.emplace_back(arg->id, std::this_thread::get_id());
}

TEST(ThreadPoolThreaded, WaitRunsATaskNoPoolThreadHasTaken) {
    ThreadPool p;
    ASSERT_TRUE(p.Create(1, 4));
    Gate gate;
    Recorder rec;
    PoolTask blocker, b, c, d;
    RecordArg ab{&rec, 1}, ac{&rec, 2}, ad{&rec, 3};
    blocker.Init(&BlockOnGate, &gate);
    b.Init(&Record, &ab);
    c.Init(&Record, &ac);
    d.Init(&Record, &ad);
    for (PoolTask* t : {&blocker, &b, &c, &d}) t->SetPool(&p);
    ASSERT_TRUE(blocker.Run());
    while (gate.entered.load() < 1) std::this_thread::yield(); // the one thread is held
    for (PoolTask* t : {&b, &c, &d}) ASSERT_TRUE(t->Run());

    EXPECT_EQ(c.Wait(0), kWaitTimeout); // a poll leaves it queued
    auto waited = std::async(std::launch::async, [&c] {
        const uint32_t r = c.Wait();
        return std::make_pair(r, std::this_thread::get_id());
    });
    const bool returned = waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate.open.Set(); // lets a stuck wait end too
    ASSERT_TRUE(returned) << "the wait held out for the busy pool thread";
    const auto [result, waiter] = waited.get();
    EXPECT_EQ(result, kWaitSignaled);
    // Bounded waits: an unbounded one here would itself take b or d back
    // whenever it came before the freed pool thread got to them.
    EXPECT_EQ(blocker.Wait(20000), kWaitSignaled);
    EXPECT_EQ(b.Wait(20000), kWaitSignaled);
    EXPECT_EQ(d.Wait(20000), kWaitSignaled);

    std::lock_guard<std::mutex> g(rec.m);
    ASSERT_EQ(rec.runs.size(), 3u);
    EXPECT_EQ(rec.runs[0].first, 2); // c, on the waiting thread, while the pool thread was held
    EXPECT_EQ(rec.runs[0].second, waiter);
    EXPECT_EQ(rec.runs[1].first, 1); // then b and d on the pool thread, in their order
    EXPECT_EQ(rec.runs[2].first, 3);
    EXPECT_NE(rec.runs[1].second, waiter);
    EXPECT_EQ(rec.runs[1].second, rec.runs[2].second);
}

// A batch larger than the ring goes in as slots free up, in its order,
// each task once; on one thread the order is the batch's.
TEST(ThreadPoolThreaded, BatchLargerThanTheRingRunsEveryTaskOnceInOrder) {
    OrderedTasks o;
    ASSERT_TRUE(PoolTask::RunAll(o.tasks.data(), 20));
    for (auto& t : o.tasks) {
        EXPECT_TRUE(t.Queued());
        EXPECT_EQ(t.Wait(20000), kWaitSignaled);
    }
    o.ExpectRanInOrder();
}

// Batches from several threads into one small ring: a batch never holds
// slots it has not filled while it waits for more, so none waits for the
// others for good.
TEST(ThreadPoolThreaded, BatchesFromSeveralThreadsShareASmallRing) {
    ThreadPool p;
    ASSERT_TRUE(p.Create(2, 2));
    constexpr int kCallers = 4, kTasks = 7, kRounds = 200;
    std::atomic<int> runs{0};
    auto count = [](void* a) { static_cast<std::atomic<int>*>(a)->fetch_add(1); };
    testsupport::Watchdog dog("batches from several threads", 60);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            PoolTask tasks[kTasks];
            for (auto& t : tasks) {
                t.Init(count, &runs);
                t.SetPool(&p);
            }
            for (int r = 0; r < kRounds; ++r) RunBands(tasks, kTasks);
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(runs.load(), kCallers * kTasks * kRounds);
}

// Tasks of no pool, or of pools that are not running, are not queued: the
// caller runs them (as RunBands does).
TEST(ThreadPoolThreaded, BatchOnAnUnstartedPoolQueuesNothing) {
    ThreadPool never;
    PoolTask tasks[3];
    for (auto& t : tasks) {
        t.Init(&Nothing, nullptr);
        t.SetPool(&never);
    }
    EXPECT_FALSE(PoolTask::RunAll(tasks, 3));
    for (auto& t : tasks) EXPECT_FALSE(t.Queued());
    EXPECT_TRUE(PoolTask::RunAll(tasks, 0));
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Threads handed batch after batch look for the next one before they
// sleep; once the batches stop they sleep, and a batch after the pause
// still runs.
TEST(ThreadPoolThreaded, AnIdlePoolSleepsAfterBatchesBackToBack) {
    ThreadPool p;
    ASSERT_TRUE(p.Create(4, 0));
    std::atomic<int> runs{0};
    auto count = [](void* a) { static_cast<std::atomic<int>*>(a)->fetch_add(1); };
    PoolTask tasks[5];
    for (auto& t : tasks) {
        t.Init(count, &runs);
        t.SetPool(&p);
    }
    for (int r = 0; r < 200; ++r) RunBands(tasks, 5);
    EXPECT_EQ(runs.load(), 1000);
    // Four threads spinning through the pause would take about a second of
    // processor time.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_LT(ProcessCpuSeconds() - before, 0.1);
    RunBands(tasks, 5);
    EXPECT_EQ(runs.load(), 1005);
}

TEST(ThreadPoolThreaded, FailedThreadStartIsReported) {
    ThreadPool p;
    FailNextThreadStarts(1);
    EXPECT_FALSE(p.Create(2, 0));
    EXPECT_FALSE(p.IsRunning());
    FailNextThreadStarts(0);
}

struct Counter {
    WorkerThread* w;
    std::atomic<int> units{0};
};
void CountingRoutine(void* a) {
    auto* c = static_cast<Counter*>(a);
    for (;;) {
        c->w->wakeEvent.Wait();
        // Tested after the wake and before the count, so the wake that ends the thread is not
        // counted as a unit.
        if (c->w->StopRequested()) return;
        c->units++;
        c->w->doneEvent.Set();
    }
}

TEST(WorkerThreadThreaded, StartRunStop) {
    WorkerThread never;
    never.Stop(); // never started: returns at once
    EXPECT_FALSE(never.IsRunning());

    WorkerThread w;
    Counter c{&w};
    ASSERT_TRUE(w.Start(&CountingRoutine, &c));
    EXPECT_TRUE(w.IsRunning());
    for (int i = 0; i < 100; ++i) w.RunOnce();
    EXPECT_EQ(c.units.load(), 100);
    w.Stop();
    EXPECT_FALSE(w.IsRunning());

    FailNextThreadStarts(1);
    EXPECT_FALSE(w.Start(&CountingRoutine, &c));
    EXPECT_FALSE(w.IsRunning());
}

} // namespace
} // namespace qz
