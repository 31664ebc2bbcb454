#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "common/CpuCount.h"
#include "pipeline/FrameResizer.h"
#include "support/ThreadFixtures.h"
#include "tests/pipeline/PipelineTestHost.h"

namespace qz::test {
namespace {

using testsupport::GateProbe;
using testsupport::Watchdog;

// The pipeline pads this size to 96x64, so code that mixes up the picture width and the padded
// width gives a visibly shifted picture.
constexpr int kW = 64, kH = 32;

// Records the enhancement parameters of every frame.
class EnhanceProbe : public VornProcess::Probe {
public:
    // An entry holds sharpening, artifact level and a third value that the interlaced test expects
    // to be 0. The lock is for calls from worker threads; the test reads the list without it,
    // after Drain.
    void OnEnhance(const VideoFrame*, int32_t s, int32_t a, int32_t k) override {
        std::lock_guard<std::mutex> g(m);
        calls.push_back({s, a, k});
    }
    std::mutex m;
    std::vector<std::array<int32_t, 3>> calls;
};

// Holds every job whose frame starts at `holdStart` until the job of the
// frame starting at `releaseStart` has ended; records the order jobs end.
class OrderProbe : public VornProcess::Probe {
public:
    // Blocks the worker itself, so a second worker must be free to run the releasing job, or
    // neither would end.
    void OnJobStart(int, VideoFrame* o) override {
        if (o->startTime != holdStart) return;
        std::unique_lock<std::mutex> g(m);
        // The flag stays set once released, so a release that comes before this wait is not lost.
        cv.wait(g, [this] { return released; });
    }
    void OnJobEnd(int, VideoFrame* o) override {
        std::lock_guard<std::mutex> g(m);
        ended.push_back(o->startTime);
        // Set after the push and under the same lock, so the releasing job is in the list before a
        // held job can wake and add itself.
        if (o->startTime == releaseStart) released = true;
        cv.notify_all();
    }
    // Both must be set before the probe is installed. With -1 nothing is held, since the tests use
    // no negative start times.
    int64_t holdStart = -1, releaseStart = -1;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::vector<int64_t> ended;
};

// Slows some jobs down so that frames are in flight when the test acts.
class SlowProbe : public VornProcess::Probe {
public:
    // Job 0 is slowed, then each everyNth job after it: with 5 these are jobs 0, 5, 10 and so on.
    // A sleepMs of 0 yields the thread instead of sleeping.
    explicit SlowProbe(int everyNth, int sleepMs) : every_(everyNth), ms_(sleepMs) {}
    void OnJobStart(int, VideoFrame*) override {
        // The atomic step gives each job its own index even when several workers start at once.
        const int i = n_.fetch_add(1);
        // The test for a positive count also keeps the remainder from dividing by zero.
        if (every_ > 0 && i % every_ == 0) {
            if (ms_ > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
            else
                std::this_thread::yield();
        }
    }

    // A late idle signal of the output thread must not end a later Drain.
    void OnOutputPassEnd() override {
        // Passes 0, 2, 4 and so on are delayed by 200 microseconds and the others are not, so one
        // run sees both late and prompt idle signals.
        if (passes_.fetch_add(1) % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

private:
    int every_, ms_;
    std::atomic<int> n_{0};
    std::atomic<int> passes_{0};
};

// Keeps the delivery order, so comparing the result with a list checks order, missing frames and
// duplicates at once.
std::vector<int64_t> Starts(const std::vector<Delivery>& d) {
    std::vector<int64_t> s;
    for (const auto& x : d) s.push_back(x.start);
    return s;
}

TEST(VornProcessThreadedTest, SizesQueuesAndPaddingFollowTheWorkerCountAndFrameInfo) {
    PipelineHost host(4);
    EXPECT_TRUE(host.vp->Started());
    EXPECT_EQ(host.vp->WorkerCount(), 4);
    // Four workers give 7 input and 6 output slots. Later tests build on the 6: a host that keeps
    // its frames can receive that many before a dispatch has to wait.
    EXPECT_EQ(host.vp->InputQueueLength(), 7);
    EXPECT_EQ(host.vp->OutputQueueLength(), 6);

    struct Case { int w, h, pw, ph; };
    // The expected sizes fit rounding up to a multiple of 16 and adding 32: 1080 becomes 1088 and
    // then 1120, while 720 is already a multiple and becomes 752.
    for (const Case c : {Case{720, 480, 752, 512}, Case{1920, 1080, 1952, 1120}, Case{64, 32, 96, 64}}) {
        // The same pipeline is resized each time, so padding has to be worked out anew. The last
        // case leaves 64x32 in force for the frame fed below.
        host.Size(c.w, c.h, c.w, c.h);
        EXPECT_EQ(host.vp->PaddedWidth(), c.pw) << c.w;
        EXPECT_EQ(host.vp->PaddedHeight(), c.ph) << c.h;
    }
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(64, 32, 10, 0);
    host.Feed(f.get());
    // Count is the number of frames the queue owns, not of those waiting: a single feed already
    // shows all 7.
    EXPECT_EQ(host.vp->InputQueue().Count(), 7);
    EXPECT_EQ(host.vp->OutputQueue().Count(), 6);

    // Without a worker count the pipeline takes the one worked out for the machine.
    VornProcess byCpu;
    EXPECT_EQ(byCpu.WorkerCount(), GlobalCpu().WorkerCount());
}

TEST(VornProcessThreadedTest, DirectPathDeliversBeforeProcessReturnsWithoutQueues) {
    PipelineHost host(4);
    host.Size(kW, kH, kW, kH);
    auto f = MakeChainFrame(kW, kH, 50, 1000);
    host.Feed(f.get());
    // There is no Drain before this, because delivery has to be complete when Feed returns.
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 1u);
    // The same pointer comes back: the direct path hands on the host's own frame and makes no
    // copy.
    EXPECT_EQ(d[0].frame, f.get());
    EXPECT_EQ(d[0].thread, CurrentThreadId());
    EXPECT_FALSE(host.vp->QueuesReady());
    EXPECT_EQ(host.vp->InputQueue().Count(), 0);
    EXPECT_EQ(host.vp->OutputQueue().Count(), 0);
    EXPECT_TRUE(host.vp->DirectPath());
}

TEST(VornProcessThreadedTest, SwitchingFrameRateConversionOnResetsAndAllocates) {
    PipelineHost host(4);
    host.Size(kW, kH, kW, kH);
    auto f = MakeChainFrame(kW, kH, 50, 0);
    host.Feed(f.get());
    host.vp->SetFrameRate(50);
    for (int i = 1; i <= 3; ++i) {
        // Starts 400000 apart are 40 ms in units of 100 ns, which is 25 frames per second.
        f->startTime = i * 400000;
        host.Feed(f.get());
    }
    host.vp->Drain();
    EXPECT_TRUE(host.vp->QueuesReady());
    EXPECT_FALSE(host.vp->DirectPath());
    // The frame fed on the direct path is not among these, as counting began again when conversion
    // was switched on.
    EXPECT_EQ(host.vp->InputCount(), 3);
    // 25 to 50 fps: the first queued frame alone, then two outputs per frame.
    EXPECT_EQ(host.vp->JobCount(), 5);
    EXPECT_EQ(host.vp->DeliveredCount(), 5);
    // Off and on again: the pipeline starts over from a reset.
    host.vp->SetFrameRate(0);
    // This feed is what makes the pipeline act on the rate of 0; without it the queued stream
    // would not be interrupted.
    host.Feed(f.get());
    host.vp->SetFrameRate(50);
    host.Feed(f.get());
    EXPECT_EQ(host.vp->InputCount(), 1);
    EXPECT_EQ(host.vp->JobCount(), 1);
    EXPECT_EQ(host.vp->FrcvtType(), -1); // one input frame: no pair to classify
    host.vp->Drain();
    EXPECT_EQ(host.vp->DeliveredCount(), 1);
    // The recorder counts across resets: 1 direct, 5 queued, 1 direct and 1 queued frame make 8.
    EXPECT_EQ(host.recorder.count.load(), 8);
}

TEST(VornProcessThreadedTest, SwitchingToTheDirectPathDeliversQueuedFramesFirst) {
    // Declared before the host: the pipeline calls it until destroyed.
    SlowProbe slow(1, 5);
    PipelineHost host(4);
    host.vp->SetProbe(&slow);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    std::vector<std::unique_ptr<VideoFrame>> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(MakeChainFrame(kW, kH, static_cast<uint8_t>(i), i));
        host.Feed(frames.back().get());
    }
    // There is no Drain here. The slowed jobs may still be running, and the next feed must deliver
    // them before its own frame.
    host.vp->SetFrameRate(0);
    auto direct = MakeChainFrame(kW, kH, 9, 99);
    host.Feed(direct.get());
    const auto d = host.recorder.Take();
    EXPECT_EQ(Starts(d), (std::vector<int64_t>{0, 1, 2, 3, 99}));
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[4].frame, direct.get());
    EXPECT_EQ(d[4].thread, CurrentThreadId());
    // Queued frames are delivered on a pipeline thread, direct ones on the thread that calls Feed.
    EXPECT_NE(d[0].thread, CurrentThreadId());
    EXPECT_FALSE(host.vp->QueuesReady());
}

TEST(VornProcessThreadedTest, SeventhDispatchAfterResetWaitsForTheOldestRelease) {
    PipelineHost host(4);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    // The recorder now keeps the delivered frames, so their slots stay taken until the test sets
    // freeEvent or the pipeline is reset.
    host.recorder.release = false;
    auto f = MakeChainFrame(kW, kH, 10, 0);
    // These three held frames would leave room for just three more. The six feeds below go through
    // only if Reset has taken them back.
    for (int i = 0; i < 3; ++i) host.Feed(f.get());
    host.vp->Drain();
    host.vp->Reset(); // takes every delivered frame back
    host.recorder.Clear();

    for (int i = 0; i < 6; ++i) {
        // Starts one unit apart give no interpolated frames, so six feeds make exactly six
        // outputs.
        f->startTime = i;
        host.Feed(f.get());
    }
    host.vp->Drain();
    const auto six = host.recorder.Take();
    ASSERT_EQ(six.size(), 6u);

    f->startTime = 6;
    // Runs on a thread of its own because Feed is expected to block until a slot is free.
    auto seventh = std::async(std::launch::async, [&] { host.Feed(f.get()); });
    EXPECT_EQ(seventh.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(host.recorder.count.load(), 6);
    // Setting this event is how the host gives a frame back. Slot 0 is next in turn, so releasing
    // another frame would not let the waiting dispatch go on.
    six[0].frame->freeEvent.Set();
    // Joins the feeding thread before the test touches the host again.
    seventh.get();
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 7u);
    EXPECT_EQ(d[6].frame, six[0].frame); // the oldest frame is the one reused
    EXPECT_EQ(d[6].start, 6);
}

// Holds the job of the frame starting at `heldStart` (on its worker, unless
// told otherwise) until the intake says it waits for a job's source, or the
// test opens it (as it must where that wait is missing).
struct SourceGate : GateProbe {
    void OnJobStart(int, VideoFrame* o) override {
        if (onWorker && o->startTime == heldStart) Hold();
    }
    void OnSourceWait(const VideoFrame*) override { Open(); }
    int64_t heldStart = -1;
    bool onWorker = true;
};

// Streams until the host holds every output frame, then releases the `free`
// oldest, which the next dispatches reuse.
void HoldEveryOutputFrame(PipelineHost& host, int free) {
    host.recorder.release = false;
    host.recorder.capture = true;
    const int outputs = host.vp->OutputQueueLength();
    for (int i = 0; i < outputs; ++i) {
        auto f = MakeChainFrame(kW, kH, 40, i * 400000);
        host.Feed(f.get());
    }
    host.vp->Drain();
    ASSERT_EQ(host.recorder.count.load(), outputs);
    const auto d = host.recorder.Take();
    for (int i = 0; i < free; ++i) d[size_t(i)].frame->freeEvent.Set();
}

// With the dispatch cancelled, a queue's worth of frames after `start`: each
// finds the output frame it would reuse held and queues no job, so the queue
// comes round to the held job's source. Then opens the gate and drains.
void FeedRoundTheQueue(PipelineHost& host, SourceGate& gate, int64_t start) {
    host.vp->CancelDispatch();
    for (int i = 0; i < host.vp->InputQueueLength(); ++i) {
        auto f = MakeChainFrame(kW, kH, 90, start + 1 + i);
        host.Feed(f.get());
    }
    gate.Open();
    host.vp->Drain();
    host.vp->ResumeDispatch();
}

// A job still reading its source when the intake comes round to that input
// frame: with the host holding the output frame a dispatch would reuse and
// the dispatch cancelled (as a host-thread control call cancels it), frames
// go into the queue without jobs, so the queue's turn can outrun the
// workers'. The intake must wait for the job rather than overwrite its source.
TEST(VornProcessThreadedTest, IntakeWaitsForAJobStillReadingTheFrameItWouldOverwrite) {
    constexpr int64_t kHeld = 1000;
    SourceGate gate;
    gate.heldStart = kHeld;
    Watchdog dog("intake source wait");
    PipelineHost host(2);
    host.vp->SetProbe(&gate);
    host.Size(kW, kH, 2 * kW, 2 * kH); // upscaled: a source job reads its frame directly
    HoldEveryOutputFrame(host, 1);
    const int outputs = host.vp->OutputQueueLength();

    auto held = MakeChainFrame(kW, kH, 200, kHeld);
    host.Feed(held.get());
    gate.WaitStarted();
    FeedRoundTheQueue(host, gate, kHeld);

    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), static_cast<size_t>(outputs) + 1);
    EXPECT_EQ(d.back().start, kHeld);
    ASSERT_EQ(d.back().luma.size(), static_cast<size_t>(4 * kW * kH));
    // A flat picture scales to itself.
    EXPECT_EQ(std::count(d.back().luma.begin(), d.back().luma.end(), 200), 4 * kW * kH);
    host.vp->Reset();
}

// The same for a depth job, whose sources are read by its worker and, after
// it, by the output thread that renders the views: with the dispatch
// cancelled no slot paces the intake, which must wait for the job until its
// rendering is done. Held on the worker, or on the output thread in the
// delivery of the frame before it (its worker done, its views not rendered).
TEST(VornProcessThreadedTest, IntakeWaitsForADepthJobStillReadingTheFrameItWouldOverwrite) {
    constexpr int64_t kBefore = 999, kHeld = 1000;
    struct Output {
        static int Deliver(void* c, VideoFrame* f) {
            auto* self = static_cast<Output*>(c);
            if (!self->gate->onWorker && f->startTime == kBefore) self->gate->Hold();
            return Recorder::Deliver(self->recorder, f);
        }
        SourceGate* gate;
        Recorder* recorder;
    };
    for (const bool onWorker : {true, false}) {
        SCOPED_TRACE(onWorker ? "held on the worker" : "held on the output thread");
        SourceGate gate;
        gate.heldStart = kHeld;
        gate.onWorker = onWorker;
        Watchdog dog("intake depth source wait");
        PipelineHost host(2);
        Output out{&gate, &host.recorder};
        host.output.SetOutputCallback(&out, &Output::Deliver);
        host.vp->SetProbe(&gate);
        host.vp->EnableStereo(1);
        host.vp->SetStereoMode(StereoModeDepth);
        host.Size(kW, kH, kW, kH);
        HoldEveryOutputFrame(host, onWorker ? 1 : 2);
        const int outputs = host.vp->OutputQueueLength();

        std::unique_ptr<VideoFrame> before;
        if (!onWorker) {
            before = MakeChainFrame(kW, kH, 40, kBefore);
            host.Feed(before.get());
        }
        auto held = MakeChainFrame(kW, kH, 200, kHeld);
        host.Feed(held.get());
        if (onWorker) gate.WaitStarted();
        FeedRoundTheQueue(host, gate, kHeld);

        const auto d = host.recorder.Take();
        ASSERT_EQ(d.size(), static_cast<size_t>(outputs) + (onWorker ? 1 : 2));
        EXPECT_EQ(d.back().start, kHeld);
        ASSERT_EQ(d.back().luma.size(), static_cast<size_t>(kW * kH));
        // A flat picture has flat views.
        EXPECT_EQ(std::count(d.back().luma.begin(), d.back().luma.end(), 200), kW * kH);
        host.vp->Reset();
    }
}

// A reset drops the depth jobs the output thread has not taken yet: they are
// never rendered, and their sources must not stay counted, or the intake
// would wait for them for good once the queue comes round.
TEST(VornProcessThreadedTest, ResetDropsTheSourceCountsOfUndeliveredDepthJobs) {
    GateProbe gate;
    Watchdog dog("intake after a reset with depth jobs dropped");
    PipelineHost host(2);
    host.vp->SetProbe(&gate);
    host.vp->EnableStereo(1);
    host.vp->SetStereoMode(StereoModeDepth);
    host.Size(kW, kH, kW, kH);
    auto a = MakeChainFrame(kW, kH, 40, 0);
    host.Feed(a.get());
    gate.WaitStarted(); // the output thread waits for this job
    auto b = MakeChainFrame(kW, kH, 50, 400000);
    host.Feed(b.get()); // done by the other worker, not yet taken for output
    FrameQueue& out = host.vp->OutputQueue();
    auto pending = [&out] {
        std::lock_guard<CriticalSection> g(out.lock);
        return out.pending;
    };
    while (pending() != 1) std::this_thread::yield(); // the first job taken for output
    std::thread reset([&] { host.vp->Reset(); });
    while (pending() != 0) std::this_thread::yield(); // the reset has dropped the second job
    gate.Open();
    reset.join();
    for (VideoFrame* f : host.vp->InputQueue().frames) EXPECT_EQ(f->jobReaders.load(), 0);

    host.recorder.Clear();
    const int n = host.vp->InputQueueLength() + 1;
    for (int i = 0; i < n; ++i) {
        auto f = MakeChainFrame(kW, kH, 60, int64_t(i) * 400000);
        host.Feed(f.get());
    }
    host.vp->Drain();
    EXPECT_EQ(host.recorder.count.load(), n);
}

// An output thread held in a delivery (as a busy machine or a slow callback
// holds it) stops the dispatch once a worker's count of frames waits to be
// delivered. Frames dispatched beyond that would reach a host keeping its
// newest frames all at once, during one intake call, until it held every
// output frame while the chain waited for one.
TEST(VornProcessThreadedTest, DispatchWaitsForDeliveryOnceOneFramePerWorkerIsInFlight) {
    struct JobCounter : VornProcess::Probe {
        void OnJobStart(int, VideoFrame*) override { started.fetch_add(1); }
        std::atomic<int> started{0};
    } jobs;
    struct HeldOutput {
        static int Deliver(void* context, VideoFrame* f) {
            auto* h = static_cast<HeldOutput*>(context);
            {
                std::unique_lock<std::mutex> g(h->m);
                h->entered = true;
                h->cv.notify_all();
                h->cv.wait(g, [h] { return h->open; });
            }
            return Recorder::Deliver(&h->recorder, f);
        }
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, open = false;
        Recorder recorder;
    } out;
    PipelineHost host(4);
    host.vp->SetProbe(&jobs);
    host.output.SetOutputCallback(&out, &HeldOutput::Deliver);
    host.vp->ReserveHostFrames(2);
    ASSERT_EQ(host.vp->OutputQueueLength(), 13); // room for far more than four in flight
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 10, 0);
    // 25 -> 50: fifteen jobs.
    constexpr int kFrames = 8;
    auto feeder = std::async(std::launch::async, [&] {
        for (int i = 0; i < kFrames; ++i) {
            f->startTime = static_cast<int64_t>(i) * 400000;
            host.Feed(f.get());
        }
    });
    {
        std::unique_lock<std::mutex> g(out.m);
        out.cv.wait(g, [&] { return out.entered; });
    }
    // The first frame is being delivered; three more may wait behind it.
    EXPECT_EQ(feeder.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_LE(jobs.started.load(), host.vp->WorkerCount());
    {
        std::lock_guard<std::mutex> g(out.m);
        out.open = true;
    }
    out.cv.notify_all();
    feeder.get();
    host.vp->Drain();
    const auto d = out.recorder.Take();
    ASSERT_EQ(d.size(), static_cast<size_t>(2 * kFrames - 1));
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].start, static_cast<int64_t>(i) * 200000) << i;
}

TEST(VornProcessThreadedTest, InterlacedInputRaisesArtifactAndScalesSharpening) {
    struct Case {
        uint8_t interlaced;
        uint32_t deinterlaceMode;
        int32_t sharpenSet, artifactSet; // < 0: the construction defaults
        int32_t sharpen, artifact;
    };
    // Interlaced input adds 64 to the artifact level with no cap at 255, so 250 gives 314.
    // Together with mode 1 it also cuts sharpening to seven eighths, rounded to the nearest: 128
    // gives 112, 255 gives 223 (from 223.125) and 1 stays 1 (from 0.875). Mode 1 alone changes
    // nothing.
    const Case cases[] = {
        {0, 0, -1, -1, 128, 96}, {1, 0, -1, -1, 128, 160}, {1, 1, -1, -1, 112, 160},
        {0, 1, -1, -1, 128, 96}, {1, 1, 255, 250, 223, 314}, {1, 1, 1, 0, 1, 64},
    };
    // Both paths must pass the same values to the enhancement step.
    for (bool queued : {false, true}) {
        for (const Case& c : cases) {
            EnhanceProbe probe;
            PipelineHost host(2);
            host.vp->SetProbe(&probe);
            host.Size(kW, kH, kW, kH);
            host.vp->SetEnhanceEnabled(1);
            host.vp->SetFrameRate(queued ? 50 : 0);
            if (c.sharpenSet >= 0) host.vp->SetSharpenLevel(c.sharpenSet);
            if (c.artifactSet >= 0) host.vp->SetArtifactLevel(c.artifactSet);
            host.vp->SetDeinterlaceMode(c.deinterlaceMode);
            auto f = MakeChainFrame(kW, kH, 10, 0);
            f->isInterlacedInput = c.interlaced;
            host.Feed(f.get());
            host.vp->Drain();
            // One frame means one call. The assertion also guards the indexing below.
            ASSERT_EQ(probe.calls.size(), 1u);
            EXPECT_EQ(probe.calls[0][0], c.sharpen) << int(c.interlaced) << " mode " << c.deinterlaceMode;
            EXPECT_EQ(probe.calls[0][1], c.artifact) << int(c.interlaced) << " mode " << c.deinterlaceMode;
            EXPECT_EQ(probe.calls[0][2], 0);
            EXPECT_EQ(host.vp->QueuesReady(), queued);
        }
    }
}

TEST(VornProcessThreadedTest, OutputArrivesInDispatchOrderWhenALaterJobFinishesFirst) {
    OrderProbe probe;
    PipelineHost host(4);
    // Job 0 waits in its worker until job 1 has ended, so the finishing order is forced and not
    // left to timing.
    probe.holdStart = 0;
    probe.releaseStart = 1;
    host.vp->SetProbe(&probe);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 10, 0);
    for (int64_t s : {0, 1, 2}) {
        // The same frame is rewritten while job 0 is still held, so the expected starts come out
        // only if the pipeline keeps its own copy of the time.
        f->startTime = s;
        host.Feed(f.get());
    }
    host.vp->Drain();
    // The later job ended first.
    const auto pos = [&](int64_t s) { return std::find(probe.ended.begin(), probe.ended.end(), s) - probe.ended.begin(); };
    EXPECT_LT(pos(1), pos(0));
    EXPECT_EQ(Starts(host.recorder.Take()), (std::vector<int64_t>{0, 1, 2}));
}

TEST(VornProcessThreadedTest, DrainReturnsOnlyWhenEverythingDispatchedIsDelivered) {
    // Every fifth job yields its thread, which varies the timing without making 10000 rounds slow.
    SlowProbe slow(5, 0);
    PipelineHost host(4);
    host.vp->SetProbe(&slow);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 10, 0);
    // 25 -> 50: after the first frame every input makes an interpolated
    // job and a source job, with the motion thread at work.
    int expected = 0;
    for (int i = 0; i < 10000; ++i) {
        f->startTime = static_cast<int64_t>(i) * 400000;
        host.Feed(f.get());
        // The total is 1 + 2 * 9999 = 19999, as checked at the end.
        expected += i == 0 ? 1 : 2;
        // Mostly after every frame, sometimes after a short burst.
        if (i % 13 == 5) continue;
        host.vp->Drain();
        // Checked right after Drain: the host's callback must have run for every output, and the
        // pipeline's own counter must agree.
        ASSERT_EQ(host.recorder.count.load(), expected) << "iteration " << i;
        ASSERT_EQ(host.vp->DeliveredCount(), expected) << "iteration " << i;
    }
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 19999u);
    // Outputs are half an input interval apart. The input at 400000 gives the interpolated frame
    // at 200000 as output 1 and itself as output 2.
    for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i].start, static_cast<int64_t>(i) * 200000);
}

TEST(VornProcessThreadedTest, CreateStreamAndDeleteWithJobsInFlight) {
    PipelineHost host(4);
    auto f = MakeChainFrame(kW, kH, 10, 0);
    for (int round = 0; round < 200; ++round) {
        host.Make(4);
        SlowProbe slow(round % 3 + 1, round % 4 == 0 ? 1 : 0);
        host.vp->SetProbe(&slow);
        host.Size(kW, kH, kW, kH);
        host.vp->SetFrameRate(50);
        // Every other round the host keeps its frames: at most n + 2 dispatches.
        host.recorder.release = round % 2 == 0;
        // 25 -> 50 keeps interpolated jobs and motion searches in flight;
        // a host that keeps its frames gets at most n + 2 = 6 outputs.
        const int frames = round % 2 == 0 ? 9 : 3;
        host.recorder.Clear();
        for (int i = 0; i < frames; ++i) {
            f->startTime = static_cast<int64_t>(i) * 400000;
            host.Feed(f.get());
        }
        host.vp.reset();
        // What came out before the teardown is the start of the 50 Hz
        // stream, in order; whatever was still in flight is dropped.
        const auto d = host.recorder.Take();
        ASSERT_LE(d.size(), static_cast<size_t>(host.recorder.release ? 2 * frames - 1 : 6)) << "round " << round;
        for (size_t i = 0; i < d.size(); ++i)
            ASSERT_EQ(d[i].start, static_cast<int64_t>(i) * 200000) << "round " << round << " output " << i;
    }
}

TEST(VornProcessThreadedTest, ResetWithJobsInFlightDropsThemAndKeepsStreaming) {
    SlowProbe slow(1, 2);
    PipelineHost host(4);
    host.vp->SetProbe(&slow);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 10, 0);
    for (int i = 0; i < 5; ++i) {
        f->startTime = static_cast<int64_t>(i) * 400000;
        host.Feed(f.get());
    }
    host.vp->Reset();
    // Read after Reset has returned. A dropped frame that still arrived later would break the
    // exact count below.
    const int before = host.recorder.count.load();
    // Five inputs make at most 1 + 4 * 2 = 9 outputs, and how many got out before the reset
    // depends on timing.
    EXPECT_LE(before, 9);
    for (int i = 100; i < 110; ++i) {
        f->startTime = static_cast<int64_t>(i) * 400000;
        host.Feed(f.get());
    }
    host.vp->Drain();
    // The first frame after the reset is not converted; the other nine give
    // two frames each, in order.
    const auto d = host.recorder.Take();
    ASSERT_EQ(static_cast<int>(d.size()), before + 19);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(d[static_cast<size_t>(before + i)].start, 100 * 400000 + static_cast<int64_t>(i) * 200000);
    // Unlike the recorder's total, this counter starts again at the reset.
    EXPECT_EQ(host.vp->DeliveredCount(), 19);
}

// With more than one worker a pair's motion and jobs run ahead of the chain
// on the conversion thread. A host that waits for a frame's outputs before it
// hands in the next one still gets them, and in order.
TEST(VornProcessThreadedTest, EachFramesOutputsArriveBeforeTheNextFrameIsHandedIn) {
    Watchdog dog("outputs without the next frame");
    PipelineHost host(3);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 10, 0);
    int expected = 0;
    for (int i = 0; i < 200; ++i) {
        f->startTime = static_cast<int64_t>(i) * 400000;
        host.Feed(f.get());
        expected += i == 0 ? 1 : 2;
        while (host.recorder.count.load() < expected) std::this_thread::yield();
        ASSERT_EQ(host.recorder.count.load(), expected) << "frame " << i;
    }
    const auto d = host.recorder.Take();
    for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i].start, static_cast<int64_t>(i) * 200000);
}

// Control calls right after a frame whose pair is still running ahead: a
// drain delivers its jobs, a size change delivers them at the old size
// first, a reset lets them go the way of any job in flight; each time the
// stream goes on in order.
TEST(VornProcessThreadedTest, DrainResizeAndResetRightAfterAFrameFinishThePairRunningAhead) {
    enum class Call { Drain, SameSize, Resize, Reset };
    Watchdog dog("control calls after a frame");
    for (Call call : {Call::Drain, Call::SameSize, Call::Resize, Call::Reset}) {
        SlowProbe slow(3, 0);
        PipelineHost host(4);
        host.vp->SetProbe(&slow);
        host.recorder.capture = true;
        host.Size(kW, kH, kW, kH);
        host.vp->SetFrameRate(50);
        auto f = MakeChainFrame(kW, kH, 10, 0);
        for (int round = 0; round < 100; ++round) {
            const int before = host.recorder.count.load();
            for (int i = 0; i < 3; ++i) {
                f->startTime = (3 * round + i) * 400000;
                host.Feed(f.get());
            }
            const int sent = round == 0 || call == Call::Reset || call == Call::SameSize || call == Call::Resize
                                 ? 5 // the first frame after a start, reset or size change is not converted
                                 : 6;
            switch (call) {
            case Call::Drain: host.vp->Drain(); break;
            case Call::SameSize: host.Size(kW, kH, kW, kH); break;
            case Call::Resize: host.Size(kW, kH, round % 2 ? kW : 2 * kW, round % 2 ? kH : 2 * kH); break;
            case Call::Reset: host.vp->Reset(); break;
            }
            const auto d = host.recorder.Take();
            const int got = static_cast<int>(d.size()) - before;
            if (call == Call::Reset) {
                ASSERT_LE(got, sent) << "round " << round;
            } else {
                ASSERT_EQ(got, sent) << "round " << round;
            }
            // Whatever arrived is this round's stream, in order: from its first
            // frame after a start, or from the pair with the last round's last.
            const int64_t first = 3 * round * 400000;
            for (int k = 0; k < got; ++k) {
                const Delivery& x = d[static_cast<size_t>(before + k)];
                ASSERT_EQ(x.start, first + (sent == 5 ? k : k - 1) * 200000) << "round " << round << " output " << k;
                // A size change lets the frames of the old size out first.
                if (call == Call::Resize) {
                    const int w = round == 0 || round % 2 == 0 ? kW : 2 * kW;
                    ASSERT_EQ(x.width, w) << "round " << round << " output " << k;
                }
            }
        }
        host.vp->Drain();
    }
}

// A pair running ahead whose dispatch waits for an output frame the host
// keeps: the chain thread has gone on, and a control call from the host's
// thread cancels the wait (as the shell's calls do) so that the reset
// returns; the stream then starts over.
TEST(VornProcessThreadedTest, ResetCancelsAPairWaitingAheadForAFrameTheHostKeeps) {
    Watchdog dog("reset of a waiting pair");
    PipelineHost host(2);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    host.recorder.release = false;
    const int outputs = host.vp->OutputQueueLength();
    auto f = MakeChainFrame(kW, kH, 10, 0);
    // One source job, then two jobs a frame: the frame whose jobs pass the
    // queue's length leaves its pair waiting on the conversion thread.
    std::atomic<bool> fed{false};
    std::thread intake([&] {
        for (int i = 0; i < outputs / 2 + 2; ++i) {
            f->startTime = static_cast<int64_t>(i) * 400000;
            host.Feed(f.get());
        }
        fed.store(true);
    });
    while (host.recorder.count.load() < outputs) std::this_thread::yield();
    host.vp->CancelDispatch();
    intake.join();
    EXPECT_TRUE(fed.load());
    host.vp->Reset(); // takes every delivered frame back
    host.vp->ResumeDispatch();
    EXPECT_EQ(host.recorder.count.load(), outputs);

    host.recorder.release = true;
    host.recorder.Clear();
    for (int i = 0; i < 4; ++i) {
        f->startTime = static_cast<int64_t>(100 + i) * 400000;
        host.Feed(f.get());
    }
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 7u);
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].start, 100 * 400000 + static_cast<int64_t>(i) * 200000);
}

// A host that keeps its two newest frames across its intake calls and lets
// the older ones go between them, at six outputs per input frame: a frame's
// jobs dispatched ahead (or with the next frame) and the next frame's within
// the same span must both find free output frames, else an intake waits for a
// release only its return would bring.
TEST(VornProcessThreadedTest, AHostKeepingItsTwoNewestFramesNeverStallsAPairRunningAhead) {
    constexpr int kFrames = 400;
    // Every `plain`th frame asks for no conversion: its own job follows the
    // previous pair's in the same intake call.
    struct Case {
        int workers, plain;
    };
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{1, 3}, Case{2, 3}, Case{3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, plain " << c.plain);
        PipelineHost host(c.workers);
        host.vp->ReserveHostFrames(2);
        host.recorder.release = false;
        host.Size(kW, kH, kW, kH);
        host.vp->SetFrameRate(60);
        auto f = MakeChainFrame(kW, kH, 10, 0);
        size_t released = 0;
        bool stalled = false;
        std::vector<int64_t> expected{0};
        // The spans that overrun depend on the threads' timing: many frames.
        for (int i = 0; i < kFrames && !stalled; ++i) {
            f->startTime = static_cast<int64_t>(i) * 1000000; // 10 frames a second
            f->stopTime = f->startTime + 1000000;
            f->noConversion = c.plain > 0 && i % c.plain == c.plain - 1 ? 1 : 0;
            // The first frame as it is; then six outputs an interval, the last
            // the newer frame itself, or that frame alone when it asks for none.
            if (i > 0) {
                for (int64_t j = 1; j < 6 && !f->noConversion; ++j) expected.push_back((i - 1) * 1000000 + j * 166666);
                expected.push_back(f->startTime);
            }
            auto fed = std::async(std::launch::async, [&] { host.Feed(f.get()); });
            if (fed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                stalled = true;
                ADD_FAILURE() << "frame " << i << " waits for a frame the host keeps";
                // Let everything go so that the intake returns.
                const auto d = host.recorder.Take();
                for (size_t k = released; k < d.size(); ++k) d[k].frame->freeEvent.Set();
                host.recorder.release = true;
                fed.wait();
                break;
            }
            const auto d = host.recorder.Take();
            for (; released + 2 < d.size(); ++released) d[released].frame->freeEvent.Set();
        }
        host.recorder.release = true;
        {
            const auto d = host.recorder.Take();
            for (size_t k = released; k < d.size(); ++k) d[k].frame->freeEvent.Set();
        }
        host.vp->Drain();
        if (stalled) continue;
        EXPECT_EQ(Starts(host.recorder.Take()), expected);
    }
}

TEST(VornProcessThreadedTest, FramesTheHostHoldsOutliveAPathChangeUntilReleased) {
    PipelineHost host(2);
    host.recorder.release = false;
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 33, 0);
    // Equal start times give one output per feed, so the host holds three of the four slots that
    // two workers have.
    for (int i = 0; i < 3; ++i) host.Feed(f.get());
    host.vp->SetFrameRate(0);
    host.Feed(f.get()); // direct: the queues go, the held frames stay
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_FALSE(host.vp->QueuesReady());
    // Frames the host still holds are set aside when the queues go, because freeing them would
    // pull the picture from under the host.
    EXPECT_EQ(host.vp->RetiredFrameCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // Still the host's picture.
        EXPECT_EQ(d[static_cast<size_t>(i)].frame->planes.innerY[0], 33);
        // The picture is read before this call, since a released frame no longer belongs to the
        // host.
        d[static_cast<size_t>(i)].frame->freeEvent.Set();
    }
    EXPECT_EQ(host.vp->RetiredFrameCount(), 0);

    // A size change does the same.
    host.vp->SetFrameRate(50);
    host.Feed(f.get());
    host.vp->Drain();
    // Setting the same size again is enough to rebuild the queues and set the held frame aside.
    host.Size(kW, kH, kW, kH);
    EXPECT_EQ(host.vp->RetiredFrameCount(), 1);
    host.vp->Reset(); // takes everything back
    EXPECT_EQ(host.vp->RetiredFrameCount(), 0);
}

TEST(VornProcessThreadedTest, CompareViewReadsTheBorderedSourceAtItsPaddedWidth) {
    PipelineHost host(2);
    host.recorder.capture = true;
    host.SetCompareMode(7);
    host.Size(kW, kH, kW, kH);
    auto f = MakeChainFrame(kW, kH, 10, 0);
    auto unprocessed = MakeChainFrame(kW, kH, 0, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) unprocessed->planes.innerY[y * unprocessed->info.pitch + x] = uint8_t(x + 3 * y);
    f->unprocessedPlanes.buffer = unprocessed->planes.buffer;
    f->unprocessedPlanes.innerY = unprocessed->planes.innerY;
    f->unprocessedPlanes.innerU = unprocessed->planes.innerU;
    f->unprocessedPlanes.innerV = unprocessed->planes.innerV;
    host.Feed(f.get());
    host.vp->Drain();
    EXPECT_EQ(host.vp->Resizer(0).ComparePitch(), host.vp->PaddedWidth());
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].width, kW);
    ASSERT_EQ(d[0].height, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(d[0].luma[static_cast<size_t>(y * kW + x)], uint8_t(x + 3 * y)) << x << "," << y;
    f->unprocessedPlanes = PlaneSet{};
}

// The row-warp tables exist only while warp stereo runs, one set per plane
// kind whatever the worker count, and a strength change leaves no stale set
// behind once the next size set-up frees the unused ones.
TEST(VornProcessThreadedTest, WarpTablesAreMadeOnlyForStereoAndSharedByTheWorkers) {
    PipelineHost host(4);
    host.Size(kW, kH, 2 * kW, 2 * kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 77, 0);
    host.Feed(f.get());
    host.Feed(f.get());
    host.vp->Drain();
    EXPECT_FALSE(host.vp->DirectPath());
    EXPECT_EQ(host.vp->WarpTableSets(0) + host.vp->WarpTableSets(1), 0u);

    host.vp->EnableStereo(1);
    host.Size(kW, kH, 2 * kW, kH);
    for (int i = 0; i < 12; ++i) host.Feed(f.get());
    host.vp->Drain();
    EXPECT_EQ(host.vp->WarpTableSets(0), 1u);
    EXPECT_EQ(host.vp->WarpTableSets(1), 1u);
    host.vp->SetStereoStrength(40);
    for (int i = 0; i < 12; ++i) host.Feed(f.get());
    host.vp->Drain();
    EXPECT_GE(host.vp->WarpTableSets(0), 1u);
    EXPECT_LE(host.vp->WarpTableSets(0), 2u);

    host.vp->EnableStereo(0);
    host.Size(kW, kH, 2 * kW, kH);
    host.Feed(f.get());
    host.vp->Drain();
    EXPECT_EQ(host.vp->WarpTableSets(0) + host.vp->WarpTableSets(1), 0u);
}

TEST(VornProcessThreadedTest, OutputSizeSetExistsWheneverSizesDifferOrStereoIsOn) {
    struct Case { int ow, oh; bool stereo; bool outputSet; int dw, dh; };
    // An output size of 0x0 stands for the input size and needs no extra planes.
    const Case cases[] = {
        {kW, kH, false, false, kW, kH},     {2 * kW, 2 * kH, false, true, 2 * kW, 2 * kH},
        {kW / 2, kH / 2, false, true, kW / 2, kH / 2}, {kW, kH, true, true, kW, kH},
        {0, 0, false, false, kW, kH},       {kW + 1, kH + 1, true, true, kW + 1, kH + 1}, // odd output
        {kW + 2, kH + 1, false, true, kW + 2, kH + 1},
    };
    for (const Case& c : cases) {
        PipelineHost host(2);
        host.recorder.capture = true;
        // Must come before the sizes are set, as stereo takes effect with the next SetFrameInfo.
        host.vp->EnableStereo(c.stereo);
        host.Size(kW, kH, c.ow, c.oh);
        host.vp->SetFrameRate(50);
        auto f = MakeChainFrame(kW, kH, 77, 0);
        host.Feed(f.get());
        host.Feed(f.get());
        host.vp->Drain();
        // Looks at every slot of the queue, not just the two that were used.
        for (VideoFrame* o : host.vp->OutputQueue().frames)
            EXPECT_EQ(o->outputPlanes.buffer != nullptr, c.outputSet) << c.ow << "x" << c.oh << " stereo " << c.stereo;
        const auto d = host.recorder.Take();
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[1].width, c.dw);
        EXPECT_EQ(d[1].height, c.dh);
        if (!c.stereo) {
            for (uint8_t v : d[1].luma) ASSERT_EQ(v, 77);
            continue;
        }
        // Side by side: both views show the picture, the right one unscaled
        // and clipped to its half; what it leaves uncovered is black.
        ASSERT_EQ(d[1].luma.size(), static_cast<size_t>(c.dw) * c.dh);
        const int view = c.dw / 2;
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                // For 65x33 a view is 32 wide. The left one fills columns 0 to 31 in all 33 rows,
                // the right one columns 32 to 63 in rows 0 to 31. Column 64 and the right half of
                // row 32 stay black.
                const bool left = x < 2 * (view / 2);
                const bool right = x >= view && x < view + std::min(kW, view) && y < kH;
                ASSERT_EQ(d[1].luma[static_cast<size_t>(y) * c.dw + x], left || right ? 77 : 16) << x << "," << y;
            }
    }
}

TEST(VornProcessThreadedTest, StereoJobKeepsTheModeItWasDispatchedWith) {
    GateProbe gate;
    PipelineHost host(2);
    host.vp->SetProbe(&gate);
    host.recorder.capture = true;
    host.vp->EnableStereo(1);
    EXPECT_FALSE(host.vp->IsStereoOn()); // until the next SetFrameInfo
    host.vp->SetStereoMode(StereoModeDepth);
    host.Size(kW, kH, kW, kH);
    EXPECT_TRUE(host.vp->IsStereoOn());
    auto f = MakeChainFrame(kW, kH, 77, 0);
    // Returns while the job is held, which shows that stereo alone uses the workers: on this
    // thread the gate would block the test itself.
    host.Feed(f.get());
    gate.WaitStarted();
    // The host switches the mode while the depth job is in flight: the
    // output thread must still render it as a depth job.
    host.vp->SetStereoMode(StereoModeWarp);
    gate.Open();
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].luma.size(), static_cast<size_t>(kW * kH));
    for (uint8_t v : d[0].luma) ASSERT_EQ(v, 77);
}

// The row warp uses none of the depth engine: a warp stream leaves it unsized,
// and the first depth frame sizes it from scratch. Its pictures depend only
// on the frames since then and their predecessor, however many warp frames
// came first.
TEST(VornProcessThreadedTest, DepthEngineIsSizedByTheFirstDepthFrame) {
    constexpr int w = 192, h = 108;
    auto frameAt = [](int i) {
        auto f = MakeChainFrame(w, h, 0, int64_t(i) * 400000);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->planes.innerY[y * f->info.pitch + x] =
                    static_cast<uint8_t>(((x + 3 * i) / 8 + y / 6) % 2 ? 200 - x / 2 : 30 + y);
        return f;
    };
    std::vector<std::vector<uint8_t>> depthPictures[2];
    for (int run = 0; run < 2; ++run) {
        PipelineHost host(2);
        host.recorder.capture = true;
        host.vp->EnableStereo(1);
        host.vp->SetStereoMode(StereoModeWarp);
        host.Size(w, h, w, h);
        // Run 0: four warp frames first; run 1: only the last of them.
        for (int i = run == 0 ? 0 : 3; i < 4; ++i) {
            auto f = frameAt(i);
            host.Feed(f.get());
            host.vp->Drain();
        }
        EXPECT_FALSE(host.vp->DepthEngineReady());
        host.recorder.Clear();
        host.vp->SetStereoMode(StereoModeDepth);
        for (int i = 4; i < 7; ++i) {
            auto f = frameAt(i);
            host.Feed(f.get());
            host.vp->Drain();
        }
        EXPECT_TRUE(host.vp->DepthEngineReady());
        for (const Delivery& d : host.recorder.Take()) depthPictures[run].push_back(d.luma);
    }
    ASSERT_EQ(depthPictures[0].size(), 3u);
    EXPECT_TRUE(depthPictures[0] == depthPictures[1]);
}

} // namespace
} // namespace qz::test
