#include "common/SpinWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qz {
namespace {

TEST(SpinWaitThreaded, PeekLooksWithoutTakingTheSignal) {
    Event e;
    EXPECT_FALSE(e.Peek());
    e.Set();
    EXPECT_TRUE(e.Peek());
    EXPECT_TRUE(e.Peek());
    EXPECT_EQ(e.Wait(0), kWaitSignaled);
    EXPECT_FALSE(e.Peek()); // auto-reset: the wait took it
    Event manual(true, true);
    EXPECT_EQ(manual.Wait(0), kWaitSignaled);
    EXPECT_TRUE(manual.Peek());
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
    EXPECT_TRUE(SpinFor(std::chrono::seconds(20), [&] { return e.Peek(); }));
    EXPECT_EQ(payload, 42);
    EXPECT_EQ(WaitAfterSpin(e), kWaitSignaled);
    setter.join();
    EXPECT_FALSE(e.Peek());

    int looks = 0;
    EXPECT_FALSE(SpinFor(std::chrono::microseconds(500), [&] {
        ++looks;
        return false;
    }));
    EXPECT_GT(looks, 0);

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
