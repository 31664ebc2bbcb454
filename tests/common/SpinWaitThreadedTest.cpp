#include "common/SpinWait.h"

#include "common/CpuCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qz {
namespace {

TEST(SpinWaitThreaded, IsSetLooksWithoutTakingTheSignal) {
    Event e;
    EXPECT_FALSE(e.IsSet());
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.IsSet());
    EXPECT_EQ(e.Wait(0), kWaitSignaled);
    EXPECT_FALSE(e.IsSet()); // auto-reset: the wait took it
    Event manual(true, true);
    EXPECT_EQ(manual.Wait(0), kWaitSignaled);
    EXPECT_TRUE(manual.IsSet());
}

// With one processor a look is all there is: a spin would only keep the
// thread it waits for from running.
TEST(SpinWaitThreaded, OneProcessorLooksOnce) {
    CpuCount& cpu = GlobalCpu();
    const int32_t logical = cpu.logical;
    cpu.logical = 1; // no other thread of the test reads it meanwhile
    int looks = 0;
    const bool held = SpinFor(std::chrono::seconds(20), [&] {
        ++looks;
        return false;
    });
    cpu.logical = logical;
    EXPECT_FALSE(held);
    EXPECT_EQ(looks, 1);
}

// A signal set while the waiter looks ends the look; one that never comes
// leaves it to sleep once its time is up.
TEST(SpinWaitThreaded, SpinSeesASignalFromAnotherThreadAndGivesUpWithoutOne) {
    Event e;
    int payload = 0;
    std::thread setter([&] {
        payload = 42;
        e.Set();
    });
    // With one processor the look is a single one, and the setter may not
    // have run yet: only the wait after it is sure to see the signal.
    if (GlobalCpu().logical >= 2) {
        EXPECT_TRUE(SpinFor(std::chrono::seconds(20), [&] { return e.IsSet(); }));
        EXPECT_EQ(payload, 42); // what the setter wrote before Set
    }
    EXPECT_EQ(WaitAfterSpin(e), kWaitSignaled);
    EXPECT_EQ(payload, 42);
    setter.join();
    EXPECT_FALSE(e.IsSet());

    int looks = 0;
    EXPECT_FALSE(SpinFor(std::chrono::microseconds(500), [&] {
        ++looks;
        return false;
    }));
    EXPECT_GT(looks, GlobalCpu().logical >= 2 ? 1 : 0);

    // A signal that comes after the look is given up still wakes the sleeper.
    std::atomic<bool> waiting{false};
    std::thread late([&] {
        while (!waiting.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Set();
    });
    waiting.store(true);
    EXPECT_EQ(WaitAfterSpin(e), kWaitSignaled);
    late.join();
}

} // namespace
} // namespace qz
