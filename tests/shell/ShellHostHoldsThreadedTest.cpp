// The shell driven the way players drive it: frames kept by the host, control
// calls from another thread while intake is blocked, callbacks swapped or
// missing mid-stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/VornProcess.h"
#include "platform/Thread.h"
#include "shell/DPShell.h"
#include "support/HostFrames.h"
#include "support/ThreadFixtures.h"

namespace qz {
namespace {

using hosttest::DeliverPicture;
using hosttest::HostPicture;
using hosttest::MakeShell;
using hosttest::Recorder;
using hosttest::ShellPtr;
using testsupport::Watchdog;

DPShell* Impl(const ShellPtr& s) { return static_cast<DPShell*>(s.get()); }

// Polls until `ready` holds; a watchdog bounds the wait.
template <typename F> void WaitUntil(F ready) {
    while (!ready()) SleepMs(1);
}

// A host that keeps the frames it is given until it decides to let them go.
struct Holder {
    struct Seen {
        int64_t start;
        int32_t outputWidth, outputHeight;
    };
    std::mutex m;
    std::vector<VideoFrame*> held; // oldest first
    std::vector<Seen> seen;
    std::atomic<int> count{0};
    std::atomic<bool> releaseAtOnce{false};

    static int Callback(void* c, VideoFrame* f) {
        auto* h = static_cast<Holder*>(c);
        {
            std::lock_guard<std::mutex> g(h->m);
            h->seen.push_back({f->startTime, f->info.outputWidth, f->info.outputHeight});
            if (!h->releaseAtOnce.load()) h->held.push_back(f);
        }
        h->count++;
        if (h->releaseAtOnce.load()) f->freeEvent.Set();
        return 1;
    }
    void ReleaseAllBut(size_t keep) {
        std::lock_guard<std::mutex> g(m);
        while (held.size() > keep) {
            held.front()->freeEvent.Set();
            held.erase(held.begin());
        }
    }
    // After Reset the frames are the library's again.
    void Forget() {
        std::lock_guard<std::mutex> g(m);
        held.clear();
    }
    std::vector<Seen> Snapshot() {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }
};

enum class ControlCall { Reset, SetFrameInfo, SetOutputSize };

// A paused player: output above the input size (the queued path), every
// delivered frame kept, intake blocked on a second thread. Seeking, changing
// the stream or resizing the window must return, unblock the intake and let
// frames flow again.
TEST(ShellHostHoldsThreaded, ControlCallsReturnWhileTheHostHoldsEveryQueuedFrame) {
    struct Case {
        ControlCall call;
        const char* name;
        int newWidth, newHeight, newOutputWidth, newOutputHeight;
    };
    const Case cases[] = {{ControlCall::Reset, "Reset", 32, 16, 64, 32},
                          {ControlCall::SetFrameInfo, "SetFrameInfo", 48, 32, 96, 64},
                          {ControlCall::SetOutputSize, "SetOutputSize", 32, 16, 96, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog dog(c.name);
        Holder host;
        ShellPtr s = MakeShell();
        s->SetOutputCallback(&host, &Holder::Callback);
        FrameInfo fi = MakeFrameInfo(32, 16, 64, 32);
        ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
        s->SetInputLayout(32, 16, 32);
        s->Reset();
        HostPicture p(32, 16, 1);

        // One output frame per input frame: after `frames` deliveries the next
        // frame's dispatch waits for a release, and the intake after it blocks.
        const int frames = Impl(s)->Pipeline()->OutputQueueLength();
        std::atomic<int> handed{0};
        std::thread feeder([&] {
            for (int i = 0; i < frames + 2; ++i) {
                handed = i + 1;
                DeliverPicture(s.get(), p, i * 1000, 1000);
            }
        });
        WaitUntil([&] { return host.count.load() == frames && handed.load() == frames + 2; });

        switch (c.call) {
        case ControlCall::Reset:
            s->Reset();
            host.Forget();
            break;
        case ControlCall::SetFrameInfo: {
            FrameInfo next = MakeFrameInfo(c.newWidth, c.newHeight, c.newOutputWidth, c.newOutputHeight);
            EXPECT_EQ(s->SetFrameInfo(&next), 1u);
            break;
        }
        case ControlCall::SetOutputSize:
            s->SetOutputSize(c.newOutputWidth, c.newOutputHeight, false);
            break;
        }
        feeder.join(); // the blocked intake returned

        if (c.call != ControlCall::Reset) {
            // The frames the host kept are still its own and intact.
            std::lock_guard<std::mutex> g(host.m);
            ASSERT_EQ(static_cast<int>(host.held.size()), frames);
            for (int i = 0; i < frames; ++i) {
                EXPECT_EQ(host.held[static_cast<size_t>(i)]->startTime, i * 1000);
                EXPECT_EQ(host.held[static_cast<size_t>(i)]->info.outputWidth, 64);
            }
        }
        host.ReleaseAllBut(0);
        host.releaseAtOnce = true;
        const int before = host.count.load();

        HostPicture q(c.newWidth, c.newHeight, 5);
        s->SetInputLayout(c.newWidth, c.newHeight, c.newWidth);
        for (int i = 0; i < 5; ++i) DeliverPicture(s.get(), q, 100000 + i * 1000, 1000);
        s->Drain();
        const auto seen = host.Snapshot();
        ASSERT_EQ(static_cast<int>(seen.size()), before + 5);
        for (int i = 0; i < 5; ++i) {
            const auto& d = seen[static_cast<size_t>(before + i)];
            EXPECT_EQ(d.start, 100000 + i * 1000);
            EXPECT_EQ(d.outputWidth, c.newOutputWidth);
            EXPECT_EQ(d.outputHeight, c.newOutputHeight);
        }
        EXPECT_EQ(Impl(s)->Pipeline()->RetiredFrameCount(), 0);
    }
}

// Holds the worker at the end of the pass that delivered a chosen frame until
// Drain is waiting: a frame queued in that window must still be delivered
// before Drain returns.
struct PassGate : DPShell::Probe {
    const std::atomic<int>* delivered = nullptr;
    std::atomic<int> holdAfter{-1};
    std::atomic<bool> holding{false};
    Event passEnded{false, false};
    Event drainWaiting{false, false};

    void OnWorkerPassEnd() override {
        const int target = holdAfter.load();
        if (target < 0 || delivered->load() != target) return;
        holdAfter = -1;
        holding = true;
        passEnded.Set();
        drainWaiting.Wait(10000);
        holding = false;
    }
    void OnWorkerWait() override {
        if (holding.load()) drainWaiting.Set();
    }
};

TEST(ShellHostHoldsThreaded, DrainWaitsForAFrameQueuedAsTheWorkerEndsItsPass) {
    // The second frame of each round takes a while to deliver: a Drain that
    // returns early sees it missing.
    struct SlowSecond {
        std::atomic<int> count{0};
        static int Callback(void* c, VideoFrame* f) {
            if (f->startTime % 2000 == 1000) SleepMs(20);
            static_cast<SlowSecond*>(c)->count++;
            return 1;
        }
    } rec;
    Watchdog dog("drain handshake");
    ShellPtr s = MakeShell();
    s->SetOutputCallback(&rec, &SlowSecond::Callback);
    FrameInfo fi = MakeFrameInfo(64, 48);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(64, 48, 64);
    s->Reset();
    PassGate gate;
    gate.delivered = &rec.count;
    Impl(s)->SetProbe(&gate);
    HostPicture a(64, 48, 1), b(64, 48, 2);
    for (int round = 0; round < 20; ++round) {
        gate.holdAfter = 2 * round + 1;
        DeliverPicture(s.get(), a, round * 2000, 1000);
        ASSERT_EQ(gate.passEnded.Wait(10000), kWaitSignaled);
        // Queued while the pass that delivered `a` has not yet said it is done.
        DeliverPicture(s.get(), b, round * 2000 + 1000, 1000);
        s->Drain();
        ASSERT_EQ(rec.count.load(), 2 * round + 2) << "round " << round;
    }
    Impl(s)->SetProbe(nullptr);
}

// Setting the output size while frames stream (a window resize) and running
// the chain on the host's thread while the worker runs it.
TEST(ShellHostHoldsThreaded, HostThreadChainEntriesWhileTheWorkerStreams) {
    enum class Entry { OutputSize, ProcessFields, Process };
    struct Case {
        Entry entry;
        const char* name;
    };
    const Case cases[] = {{Entry::OutputSize, "SetOutputSize"},
                          {Entry::ProcessFields, "ProcessFields"},
                          {Entry::Process, "Process"}};
    constexpr int kW = 64, kH = 32;
    const int sizes[][2] = {{128, 64}, {96, 48}, {kW, kH}, {80, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog dog(c.name, 60);
        Holder host;
        host.releaseAtOnce = true;
        ShellPtr s = MakeShell();
        s->SetOutputCallback(&host, &Holder::Callback);
        FrameInfo fi = MakeFrameInfo(kW, kH);
        ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
        s->SetInputLayout(kW, kH, kW);
        s->SetFrameRate(60); // 25 -> 60: queued path, several jobs a frame
        s->Reset();
        HostPicture p(kW, kH, 3), r(kW, kH, 9);

        std::atomic<bool> feeding{true};
        std::thread feeder([&] {
            for (int i = 0; i < 120; ++i) DeliverPicture(s.get(), p, static_cast<int64_t>(i) * 400000, 400000);
            feeding = false;
        });
        VideoFrame chainFrame;
        chainFrame.info = MakeFrameInfo(kW, kH);
        ASSERT_TRUE(chainFrame.AllocateMode(2, false, 16, Pad16(kW), Pad16(kH)));
        chainFrame.SetSize(kW, kH);
        for (int i = 0; feeding.load(); ++i) {
            switch (c.entry) {
            case Entry::OutputSize:
                s->SetOutputSize(sizes[i % 4][0], sizes[i % 4][1], false);
                break;
            case Entry::ProcessFields: {
                VideoFrame f;
                f.planes.buffer = r.bytes.data();
                f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
                f.info = MakeFrameInfo(kW, kH);
                f.startTime = static_cast<int64_t>(i) * 400000 + 200000;
                f.stopTime = f.startTime + 400000;
                s->ProcessFields(&f);
                f.planes.buffer = nullptr;
                break;
            }
            case Entry::Process:
                chainFrame.startTime = static_cast<int64_t>(i) * 400000 + 200000;
                chainFrame.stopTime = chainFrame.startTime + 400000;
                s->Process(&chainFrame);
                break;
            }
        }
        feeder.join();
        s->Drain();
        // Each frame of either thread gives at least one output; a resize
        // may drop output that would have waited for a release.
        if (c.entry != Entry::OutputSize) {
            EXPECT_GT(host.count.load(), 120);
        }
        // Every output frame carries one of the sizes asked for.
        for (const auto& d : host.Snapshot()) {
            bool known = false;
            for (const auto& z : sizes) known = known || (d.outputWidth == z[0] && d.outputHeight == z[1]);
            EXPECT_TRUE(known) << d.outputWidth << "x" << d.outputHeight;
        }
        // And the stream goes on.
        const int before = host.count.load();
        DeliverPicture(s.get(), p, 1000 * 400000LL, 400000);
        s->Drain();
        EXPECT_GE(host.count.load(), before + 1);
    }
}

// A renderer showing one frame and queueing the next keeps the two newest
// frames it was given and releases the rest between intake calls.
TEST(ShellHostHoldsThreaded, HostKeepingItsTwoNewestFramesNeverStallsIntake1080p24To60) {
    constexpr int kW = 1920, kH = 1080, kFrames = 24;
    constexpr int64_t kDuration = 417083; // 23.976 frames per second
    Holder host;
    ShellPtr s = MakeShell();
    s->SetOutputCallback(&host, &Holder::Callback);
    FrameInfo fi = MakeFrameInfo(kW, kH);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(kW, kH, kW);
    s->SetFrameRate(60);
    s->Reset();
    const HostPicture pics[2] = {HostPicture(kW, kH, 0), HostPicture(kW, kH, 6)};
    {
        Watchdog dog("1080p intake with two frames held");
        for (int i = 0; i < kFrames; ++i) {
            DeliverPicture(s.get(), pics[i % 2], i * kDuration, kDuration);
            host.ReleaseAllBut(2);
            dog.Kick();
        }
        s->Drain();
    }
    host.ReleaseAllBut(0);
    // 24 -> 60: five frames for every two after the first.
    const auto seen = host.Snapshot();
    EXPECT_GE(static_cast<int>(seen.size()), 1 + 2 * (kFrames - 1));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].start, seen[i - 1].start) << i;
}

// With frame-rate conversion on and no output callback, nothing is there to
// release the frames: they count as released.
TEST(ShellHostHoldsThreaded, NoOutputCallbackStillLetsIntakeRun) {
    Watchdog dog("intake without a callback");
    ShellPtr s = MakeShell();
    FrameInfo fi = MakeFrameInfo(64, 32);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(64, 32, 64);
    s->SetFrameRate(60);
    s->Reset();
    HostPicture p(64, 32, 4);
    for (int i = 0; i < 40; ++i) DeliverPicture(s.get(), p, i * 417083LL, 417083);
    s->Drain();
    EXPECT_GT(Impl(s)->Pipeline()->DeliveredCount(), 40);

    // A callback set later gets the frames from then on.
    Recorder rec;
    s->SetOutputCallback(&rec, &Recorder::Callback);
    for (int i = 40; i < 45; ++i) DeliverPicture(s.get(), p, i * 417083LL, 417083);
    s->Drain();
    EXPECT_GE(rec.count.load(), 5 * 2);
}

// Swapping the output callback while frames are delivered: every frame
// reaches a function together with its own context.
TEST(ShellHostHoldsThreaded, OutputCallbackPairIsSwappedAsOne) {
    struct Side {
        std::atomic<int> calls{0};
        std::atomic<int> foreign{0};
    };
    static Side sides[2];
    struct Fn {
        static int A(void* c, VideoFrame* f) { return Take(0, c, f); }
        static int B(void* c, VideoFrame* f) { return Take(1, c, f); }
        static int Take(int k, void* c, VideoFrame* f) {
            sides[k].calls++;
            if (c != &sides[k]) sides[k].foreign++;
            f->freeEvent.Set();
            return 1;
        }
    };
    for (auto& side : sides) side.calls = side.foreign = 0;
    Watchdog dog("callback swap", 60);
    ShellPtr s = MakeShell();
    s->SetOutputCallback(&sides[0], &Fn::A);
    FrameInfo fi = MakeFrameInfo(32, 16, 64, 32); // queued: delivered on the output thread
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(32, 16, 32);
    s->Reset();
    HostPicture p(32, 16, 1);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; i < 300; ++i) DeliverPicture(s.get(), p, i * 1000, 1000);
        feeding = false;
    });
    for (int i = 0; feeding.load(); ++i) {
        if (i % 2)
            s->SetOutputCallback(&sides[1], &Fn::B);
        else
            s->SetOutputCallback(&sides[0], &Fn::A);
    }
    feeder.join();
    s->Drain();
    EXPECT_EQ(sides[0].calls.load() + sides[1].calls.load(), 300);
    EXPECT_EQ(sides[0].foreign.load(), 0);
    EXPECT_EQ(sides[1].foreign.load(), 0);
}

} // namespace
} // namespace qz
