// The queued path's workers and output thread on their own, with hooks that
// record what they are given.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "pipeline/OutputDispatcher.h"

namespace qz {
namespace {

// Holds the job of the frame starting at 0 until the job starting at 1 has
// ended (bounded, so that a dispatcher that serialises the workers fails
// instead of hanging); records job ends and deliveries.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    bool laterEnded = false, heldTooLong = false;
    std::vector<int64_t> ended, delivered;

    OutputDispatcher::Hooks Hooks() {
        return {
            [this](int, OutputFrame* o) {
                std::unique_lock<std::mutex> g(m);
                if (o->startTime == 0 &&
                    !cv.wait_for(g, std::chrono::seconds(20), [this] { return laterEnded; }))
                    heldTooLong = true;
                ended.push_back(o->startTime);
                if (o->startTime == 1) laterEnded = true;
                cv.notify_all();
            },
            {},
            [this](OutputFrame* o) {
                std::lock_guard<std::mutex> g(m);
                delivered.push_back(o->startTime);
            },
            {},
        };
    }
};

std::vector<OutputFrame*> FreshFrames(int n) {
    std::vector<OutputFrame*> v;
    for (int i = 0; i < n; ++i) v.push_back(new OutputFrame);
    return v;
}

void Dispatch(OutputDispatcher& d, int64_t start) {
    OutputFrame* o = d.BeginDispatch();
    ASSERT_NE(o, nullptr);
    o->startTime = start;
    d.FinishDispatch(o);
}

TEST(OutputDispatcherThreaded, DeliversInDispatchOrderWhenALaterJobEndsFirst) {
    Recorder r;
    OutputDispatcher d(2, r.Hooks());
    ASSERT_TRUE(d.Started());
    d.InstallFrames(FreshFrames(4));
    d.RecycleFrames(true);
    for (int64_t s = 0; s < 3; ++s) Dispatch(d, s);
    d.Drain();
    EXPECT_FALSE(r.heldTooLong);
    EXPECT_EQ(r.ended, (std::vector<int64_t>{1, 0, 2}));
    EXPECT_EQ(r.delivered, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(d.JobCount(), 3);
    EXPECT_EQ(d.DeliveredCount(), 3);
    d.ResetCounts();
    EXPECT_EQ(d.JobCount(), 0);
    EXPECT_EQ(d.DeliveredCount(), 0);
}

TEST(OutputDispatcherThreaded, RetiredFramesLiveUntilTheHostReleasesThem) {
    Recorder r;
    OutputDispatcher d(1, r.Hooks());
    d.InstallFrames(FreshFrames(3));
    d.RecycleFrames(true);
    // Starts 5 and 6: no job is held.
    Dispatch(d, 5);
    Dispatch(d, 6);
    d.Drain();
    ASSERT_EQ(r.delivered, (std::vector<int64_t>{5, 6}));
    VideoFrame* held = d.Queue().At(0); // the newest dispatched, still the host's
    d.RetireFrames();
    EXPECT_EQ(d.Queue().Count(), 0);
    // The frame never dispatched was free and goes at once; the two delivered
    // ones stay until released.
    EXPECT_EQ(d.RetiredFrameCount(), 2);
    held->freeEvent.Set();
    EXPECT_EQ(d.RetiredFrameCount(), 1);
}

} // namespace
} // namespace qz
