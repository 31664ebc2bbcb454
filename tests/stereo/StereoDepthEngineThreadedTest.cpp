// The depth engine's slots across threads: the intake waits for the oldest
// slot; through a real pipeline a slot is freed only after the job's last
// access to its sources, every claimed slot comes back through mode
// switches, resets and teardown with jobs in flight, frames the host keeps
// are left alone, and the analysis and output sizes follow the frame sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "pipeline/OutputDispatcher.h"
#include "stereo/DepthSlot.h"
#include "stereo/StereoDepthEngineFrames.h"
#include "support/ThreadFixtures.h"
#include "tests/pipeline/PipelineTestHost.h"

namespace qz {
namespace {

using testsupport::WaitUntil;
using testsupport::Watchdog;

constexpr int64_t kFrameTime = 400000;

TEST(StereoDepthEngineThreaded, FifthPushWaitsForTheFirstJobsSlotThenReusesIt) {
    Watchdog dog("fifth push", 30);
    StereoDepthEngine e(2); // n + 2 = 4 slots
    depthtest::SetUpAtSourceSize(e, 64, 48);
    auto a = depthtest::MakeSource(64, 48, [](int x, int y) { return depthtest::Texture(x, y); });
    VideoFrame jobs[5];
    for (VideoFrame& j : jobs) j.prevSource = j.nextSource = a.get();
    for (int i = 0; i < 4; ++i) {
        e.PushFrame(&jobs[i]);
        ASSERT_NE(jobs[i].depthSlot, nullptr) << i;
    }
    std::atomic<bool> done{false};
    std::thread intake([&] {
        e.PushFrame(&jobs[4]);
        done.store(true);
    });
    // Still waiting after a while: no slot is free yet.
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 1));
    jobs[1].depthSlot->event.Set(); // a later job's slot does not let it on
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 1));
    jobs[0].depthSlot->event.Set();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    intake.join();
    EXPECT_EQ(jobs[4].depthSlot, jobs[0].depthSlot);
}

// ---- through a pipeline ----

using test::Delivery;
using test::MakeChainFrame;
using test::PipelineHost;

void StartDepth(PipelineHost& host, int w, int h, int ow, int oh) {
    host.vp->EnableStereo(1);
    host.vp->SetStereoMode(StereoModeDepth);
    host.Size(w, h, ow, oh);
}

void Feed(PipelineHost& host, int w, int h, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        auto f = MakeChainFrame(w, h, static_cast<uint8_t>(20 + 10 * (i % 20)), int64_t(i) * kFrameTime);
        host.Feed(f.get());
    }
}

TEST(StereoDepthEngineThreaded, AnalysisAndOutputSizesFollowTheFrameSizes) {
    Watchdog dog("sizes", 120);
    struct Case {
        int w, h, ow, oh;
        bool scaled;
        int aw, ah, pw, ph;
    } cases[] = {
        {1920, 1080, 1920, 1080, true, 480, 360, 512, 400}, // equal sizes
        {720, 480, 1920, 1080, false, 720, 480, 752, 512},  // at most half the output: the input itself
        {1280, 720, 960, 540, true, 480, 360, 512, 400},    // a smaller output
        {1280, 720, 1920, 1081, true, 480, 360, 512, 400},  // an odd output height
        {960, 540, 1920, 1080, false, 960, 540, 992, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh);
        PipelineHost host(2);
        host.recorder.capture = true;
        StartDepth(host, c.w, c.h, c.ow, c.oh);
        Feed(host, c.w, c.h, 0, 2);
        host.vp->Drain();

        const StereoDepthEngine& e = host.vp->DepthEngine();
        ASSERT_TRUE(e.IsSetUp());
        EXPECT_EQ(e.scalersOn, c.scaled ? 1 : 0);
        EXPECT_EQ(e.analysisWidth, c.aw);
        EXPECT_EQ(e.analysisHeight, c.ah);
        EXPECT_EQ(e.paddedWidth, c.pw);
        EXPECT_EQ(e.paddedHeight, c.ph);
        EXPECT_EQ(e.outputWidth, c.ow);
        EXPECT_EQ(e.outputPitch, c.ow);
        EXPECT_EQ(e.outputHeight, c.oh); // the renderer draws the even part itself
        const FrameInfo& a = host.vp->AnalysisInfo();
        EXPECT_EQ(a.width, c.aw);
        EXPECT_EQ(a.height, c.ah);
        EXPECT_EQ(a.pitch, c.scaled ? 512 : c.pw);
        for (VideoFrame* f : host.vp->InputQueue().frames) {
            if (!c.scaled) {
                EXPECT_EQ(f->analysisFrame, nullptr);
                continue;
            }
            ASSERT_NE(f->analysisFrame, nullptr);
            const VideoFrame* child = f->analysisFrame;
            EXPECT_EQ(child->info.width, 480);
            EXPECT_EQ(child->info.height, 360);
            EXPECT_EQ(child->info.pitch, 512);
            EXPECT_EQ(child->info.bufferStride, 480);
            EXPECT_EQ(child->info.bufferHeight, 368);
            EXPECT_EQ(child->paddedWidth, 512);
            EXPECT_EQ(child->paddedHeight, 400);
        }

        // Both frames arrive at the output size; an odd height's last row is
        // black, the row above it carries the picture (the middle of the
        // right view, the source scaled: its flat luma).
        const auto d = host.recorder.Take();
        ASSERT_EQ(d.size(), 2u);
        const int view = c.ow / 2;
        for (size_t k = 0; k < d.size(); ++k) {
            const Delivery& o = d[k];
            ASSERT_EQ(o.width, c.ow);
            ASSERT_EQ(o.height, c.oh);
            ASSERT_EQ(o.luma.size(), static_cast<size_t>(c.ow) * c.oh);
            const uint8_t* last = &o.luma[static_cast<size_t>(c.oh - 1) * c.ow];
            const uint8_t* above = last - c.ow;
            for (int x = 0; x < c.ow; ++x) {
                if (c.oh & 1) {
                    ASSERT_EQ(last[x], 0) << x;
                }
            }
            // (the views' outer columns are the renderer's black bars)
            for (int x = view + view / 4; x < view + 3 * view / 4; ++x) ASSERT_EQ(above[x], 20 + 10 * k) << x;
        }
    }
}

// Checks, on the output thread at the end of each depth job, that the job's
// current source still holds its own frame; for the first job it keeps
// looking for a while, during which an intake that was let on would push
// enough frames to overwrite that source.
class SourceWatch : public VornProcess::Probe {
public:
    void OnDepthOutput(VideoFrame* o) override {
        const int i = static_cast<int>(o->startTime / kFrameTime);
        const uint8_t want = static_cast<uint8_t>(20 + 10 * (i % 20));
        const VideoFrame* s = o->nextSource;
        if (!s || s->planes.innerY[0] != want) overwritten.store(true);
        if (i == 0 && s)
            WaitUntil(
                [&] {
                    if (s->planes.innerY[0] != want) overwritten.store(true);
                    return overwritten.load();
                },
                1);
        checked.fetch_add(1);
    }
    std::atomic<bool> overwritten{false};
    std::atomic<int> checked{0};
};

TEST(StereoDepthEngineThreaded, NoSourceIsOverwrittenBeforeItsDepthJobIsDone) {
    Watchdog dog("source watch", 60);
    SourceWatch watch;
    PipelineHost host(2);
    // More output frames than slots: only the slots hold the intake back.
    host.vp->ReserveHostFrames(4);
    host.vp->SetProbe(&watch);
    host.recorder.capture = true;
    StartDepth(host, 64, 32, 128, 32);
    Feed(host, 64, 32, 0, 12);
    host.vp->Drain();
    host.vp->SetProbe(nullptr);
    EXPECT_FALSE(watch.overwritten.load());
    EXPECT_EQ(watch.checked.load(), 12);
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 12u);
    for (const Delivery& o : d) {
        const int i = static_cast<int>(o.start / kFrameTime);
        ASSERT_EQ(o.luma[96], 20 + 10 * i) << i; // the right view's centre
    }
}

// A warp frame claims no slot: switching to the warp mode while a depth job
// is still on the output thread must not let warp frames overwrite its
// sources (the depth job's own check keeps looking for a while).
TEST(StereoDepthEngineThreaded, WarpFramesWaitForDepthJobsStillReadingTheirSources) {
    Watchdog dog("switch to warp", 60);
    SourceWatch watch;
    PipelineHost host(2);
    host.vp->ReserveHostFrames(4);
    host.vp->SetProbe(&watch);
    StartDepth(host, 64, 32, 128, 32);
    Feed(host, 64, 32, 0, 1);
    host.vp->SetStereoMode(StereoModeWarp);
    Feed(host, 64, 32, 1, 8); // more than the input queue holds
    host.vp->Drain();
    host.vp->SetProbe(nullptr);
    EXPECT_FALSE(watch.overwritten.load());
    EXPECT_EQ(watch.checked.load(), 1);
    EXPECT_EQ(host.recorder.count.load(), 9);
}

// Tracks the slots: a depth job holds one from its work to the end of its
// output and no other job holds it meanwhile; any other job holds none.
class SlotWatch : public VornProcess::Probe {
public:
    void OnJobStart(int, VideoFrame* f) override {
        auto* o = static_cast<OutputFrame*>(f);
        {
            std::lock_guard<std::mutex> g(m);
            if (o->kind == JobKind::StereoDepth) {
                if (!o->depthSlot || !held.insert(o->depthSlot).second) ++faults;
                ++depthJobs;
            } else {
                if (o->depthSlot) ++faults;
                ++otherJobs;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // keep jobs in flight
    }
    void OnDepthOutput(VideoFrame* f) override {
        auto* o = static_cast<OutputFrame*>(f);
        std::lock_guard<std::mutex> g(m);
        if (o->kind != JobKind::StereoDepth || held.erase(o->depthSlot) != 1) ++faults;
        ++depthOutputs;
    }
    std::mutex m;
    std::set<const DepthSlot*> held;
    int faults = 0, depthJobs = 0, otherJobs = 0, depthOutputs = 0;
};

TEST(StereoDepthEngineThreaded, ModeSwitchesWithJobsInFlightGiveEverySlotBack) {
    Watchdog dog("mode switches", 60);
    SlotWatch watch;
    PipelineHost host(2);
    host.vp->SetProbe(&watch);
    StartDepth(host, 64, 32, 128, 32);
    // Depth, warp while depth jobs are in flight, and back to depth for more
    // jobs than there are slots; then the other way round.
    Feed(host, 64, 32, 0, 6);
    host.vp->SetStereoMode(StereoModeWarp);
    Feed(host, 64, 32, 6, 4);
    host.vp->SetStereoMode(StereoModeDepth);
    Feed(host, 64, 32, 10, 9);
    host.vp->SetStereoMode(StereoModeWarp);
    Feed(host, 64, 32, 19, 3);
    host.vp->Drain();
    host.vp->SetProbe(nullptr);
    EXPECT_EQ(host.recorder.count.load(), 22);
    std::lock_guard<std::mutex> g(watch.m);
    EXPECT_EQ(watch.faults, 0);
    EXPECT_EQ(watch.depthJobs, 15);
    EXPECT_EQ(watch.depthOutputs, 15);
    EXPECT_EQ(watch.otherJobs, 7);
    EXPECT_TRUE(watch.held.empty());
}

TEST(StereoDepthEngineThreaded, FramesTheHostKeepsAreLeftAloneWhileDepthJobsGoOn) {
    Watchdog dog("held frames", 60);
    PipelineHost host(2);
    host.vp->ReserveHostFrames(3); // 2 + 3 + 6 + 1 = 12 output frames, 4 slots
    const int queue = host.vp->OutputQueueLength();
    ASSERT_EQ(queue, 12);
    host.recorder.capture = true;
    host.recorder.release = false;
    StartDepth(host, 64, 32, 128, 32);
    Feed(host, 64, 32, 0, 3);
    host.vp->Drain();
    ASSERT_EQ(host.recorder.count.load(), 3);
    // The host keeps the first three. Slots come free before delivery, so
    // depth jobs go on through the other output frames until the dispatcher
    // comes round to the first frame held, and waits for it.
    host.recorder.release = true;
    std::thread intake([&] { Feed(host, 64, 32, 3, 12); });
    ASSERT_TRUE(WaitUntil([&] { return host.recorder.count.load() == queue; }));
    const auto d = host.recorder.Take();
    for (int i = 0; i < 3; ++i) {
        const VideoFrame* f = d[static_cast<size_t>(i)].frame;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 128; ++x)
                ASSERT_EQ(f->planes.innerY[y * f->info.pitch + x], d[static_cast<size_t>(i)].luma[y * 128 + x])
                    << "held frame " << i << " at " << x << "," << y;
    }
    EXPECT_EQ(host.recorder.count.load(), queue);
    for (int i = 0; i < 3; ++i) d[static_cast<size_t>(i)].frame->freeEvent.Set();
    intake.join();
    host.vp->Drain();
    EXPECT_EQ(host.recorder.count.load(), 15);
}

// Sleeps at the start of every job so that a reset or a teardown finds jobs
// in flight.
class SlowJobs : public VornProcess::Probe {
public:
    void OnJobStart(int, VideoFrame*) override { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
};

TEST(StereoDepthEngineThreaded, ResetWithDepthJobsInFlightFreesTheirSlots) {
    Watchdog dog("reset in flight", 60);
    SlowJobs slow;
    PipelineHost host(2);
    host.vp->SetProbe(&slow);
    StartDepth(host, 64, 32, 128, 32);
    for (int round = 0; round < 3; ++round) {
        Feed(host, 64, 32, 8 * round, 8);
        host.vp->Reset(); // jobs dropped before the output thread took them still held slots
    }
    host.recorder.Clear();
    Feed(host, 64, 32, 100, 8);
    host.vp->Drain();
    host.vp->SetProbe(nullptr);
    EXPECT_EQ(host.recorder.count.load(), 8);
}

TEST(StereoDepthEngineThreaded, DeletingThePipelineWithDepthJobsInFlight) {
    Watchdog dog("delete in flight", 60);
    SlowJobs slow;
    for (int frames : {1, 5, 9}) {
        PipelineHost host(3);
        host.vp->SetProbe(&slow);
        StartDepth(host, 96, 64, 96, 64); // scaled analysis
        Feed(host, 96, 64, 0, frames);
        host.vp.reset();
        // Deleting drops the jobs in flight: what came out before is the
        // first frames in order, each a whole side-by-side frame.
        const auto d = host.recorder.Take();
        ASSERT_LE(d.size(), static_cast<size_t>(frames));
        for (size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].start, static_cast<int64_t>(i) * kFrameTime) << frames << " frames, output " << i;
            EXPECT_EQ(d[i].width, 96);
            EXPECT_EQ(d[i].height, 64);
        }
    }
}

} // namespace
} // namespace qz
