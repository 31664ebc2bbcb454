// The stabiliser filter and its engine thread: settings, time jumps, the
// ring's back-pressure, drain, discard, close and reset with frames queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugLog.h"
#include "filters/DPF_Stabilizer2.h"
#include "platform/DebugOutput.h"
#include "platform/Thread.h"
#include "filters/DPF_FileDenoiser.h"
#include "shell/DPShell.h"
#include "shell/IDPShell.h"
#include "support/HostFrames.h"
#include "support/ThreadFixtures.h"

namespace qz {
namespace {

using testsupport::WaitUntil;
using testsupport::Watchdog;

constexpr int kW = 64, kH = 40; // 40 lines: the padded layout is taller
constexpr int64_t kBase = 10000000;
constexpr int64_t kStep = 400000; // 25 frames a second

int64_t StartOf(int k) { return kBase + k * kStep; }

uint8_t LumaOf(int k, int x, int y) { return static_cast<uint8_t>(k * 7 + x + 3 * y); }
uint8_t ChromaOf(int k, int x, int y, int plane) { return static_cast<uint8_t>(k * 5 + x + y + 60 * plane); }

// A chain frame as the shell hands it on: the padded layout of its size.
struct SourceFrame {
    VideoFrame f;
    SourceFrame() {
        f.info = MakeFrameInfo(kW, kH);
        EXPECT_TRUE(f.AllocateMode(2, false, 16, f.info.bufferStride, f.info.bufferHeight));
        f.SetSize(kW, kH);
    }
    VideoFrame* Make(int k, int64_t start) {
        const int P = f.info.pitch;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) f.planes.innerY[y * P + x] = LumaOf(k, x, y);
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                f.planes.innerU[y * (P / 2) + x] = ChromaOf(k, x, y, 0);
                f.planes.innerV[y * (P / 2) + x] = ChromaOf(k, x, y, 1);
            }
        f.startTime = start;
        f.stopTime = start + kStep;
        f.hostValueA = static_cast<uint32_t>(k);
        f.params.dehaze.values[5] = static_cast<uint32_t>(1000 + k);
        f.reservedProp = static_cast<uint8_t>(k);
        return &f;
    }
};

// The stabiliser's crop of these pictures. No block of a 64x40 picture lies
// two blocks inside every edge, so no motion is measured and the correction
// stays 0: output column i of n with margin m samples the source at
// m + i (n - 2m) / n, held at the window's last sample (crop 50: luma
// margins 3 and 1, chroma 1 and 0).
double CropPosition(int i, int n, int m) {
    return std::min(m + static_cast<double>(i) * (n - 2 * m) / n, static_cast<double>(n - m - 1));
}
template <class Fn> double Bilinear(Fn at, double x, double y) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const double fx = x - ix, fy = y - iy;
    const auto p = [&](int dx, int dy) { return static_cast<double>(at(ix + dx, iy + dy)); };
    const double top = p(0, 0) * (1 - fx) + (fx > 0 ? p(1, 0) * fx : 0.0);
    const double bottom = fy > 0 ? p(0, 1) * (1 - fx) + (fx > 0 ? p(1, 1) * fx : 0.0) : 0.0;
    return top * (1 - fy) + bottom * fy;
}
bool CroppedLumaOk(int k, int x, int y, uint8_t v) {
    const double want = Bilinear([k](int a, int b) { return LumaOf(k, a, b); }, CropPosition(x, kW, 3),
                                 CropPosition(y, kH, 1));
    return std::fabs(v - want) <= 1.01;
}
bool CroppedChromaOk(int k, int x, int y, int plane, uint8_t v) {
    const double want = Bilinear([k, plane](int a, int b) { return ChromaOf(k, a, b, plane); },
                                 CropPosition(x, kW / 2, 1), CropPosition(y, kH / 2, 0));
    return std::fabs(v - want) <= 1.01;
}

struct Seen {
    int64_t start, stop;
    uint32_t hostValueA, lastParam;
    uint8_t lastReserved;
    bool pictureOk;   // the picture as it came in
    bool correctedOk; // the stabiliser's crop of it
    uint32_t thread;
};

// The next filter: records what arrives, optionally held at a gate.
class Sink : public IDPFilter {
public:
    Sink() : IDPFilter(L"Sink") {}
    void Process(VideoFrame* f) override {
        if (holdFirst.load() && count.load() == 0) gate.Wait();
        const int k = static_cast<int>(f->hostValueA);
        bool ok = f->info.width == kW && f->info.height == kH;
        const int P = f->info.pitch;
        for (int y = 0; ok && y < kH; ++y)
            for (int x = 0; ok && x < kW; ++x) ok = f->planes.innerY[y * P + x] == LumaOf(k, x, y);
        for (int y = 0; ok && y < kH / 2; ++y)
            for (int x = 0; ok && x < kW / 2; ++x)
                ok = f->planes.innerU[y * (P / 2) + x] == ChromaOf(k, x, y, 0) &&
                     f->planes.innerV[y * (P / 2) + x] == ChromaOf(k, x, y, 1);
        bool corrected = f->info.width == kW && f->info.height == kH;
        for (int y = 0; corrected && y < kH; ++y)
            for (int x = 0; corrected && x < kW; ++x) corrected = CroppedLumaOk(k, x, y, f->planes.innerY[y * P + x]);
        for (int y = 0; corrected && y < kH / 2; ++y)
            for (int x = 0; corrected && x < kW / 2; ++x)
                corrected = CroppedChromaOk(k, x, y, 0, f->planes.innerU[y * (P / 2) + x]) &&
                            CroppedChromaOk(k, x, y, 1, f->planes.innerV[y * (P / 2) + x]);
        {
            std::lock_guard<std::mutex> g(m);
            seen.push_back({f->startTime, f->stopTime, f->hostValueA, f->params.dehaze.values[5], f->reservedProp, ok,
                            corrected, CurrentThreadId()});
        }
        count++;
    }
    std::vector<Seen> Snapshot() {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }
    std::atomic<bool> holdFirst{false};
    Event gate{true, false};
    std::atomic<int> count{0};
    std::mutex m;
    std::vector<Seen> seen;
};

class StabilizerThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        stab = std::make_unique<DPF_Stabilizer2>();
        stab->Connect(&sink);
        FrameInfo fi = MakeFrameInfo(kW, kH);
        stab->SetFrameInfo(&fi);
        stab->SetEnabled(1);
    }
    void TearDown() override {
        sink.gate.Set();
        Watchdog dog("filter destruction");
        stab.reset();
    }
    void Feed(int from, int to) {
        for (int k = from; k < to; ++k) stab->Process(src.Make(k, StartOf(k)));
    }
    // Frames from..to-1 arrived in order, each once, whole: corrected by the
    // engine, or as they came in when they passed it by.
    void ExpectDelivered(int from, int to, size_t at = 0, bool corrected = true) {
        const std::vector<Seen> s = sink.Snapshot();
        ASSERT_GE(s.size(), at + static_cast<size_t>(to - from));
        for (int k = from; k < to; ++k) {
            const Seen& e = s[at + static_cast<size_t>(k - from)];
            EXPECT_EQ(e.hostValueA, static_cast<uint32_t>(k));
            EXPECT_EQ(e.start, StartOf(k));
            EXPECT_EQ(e.stop, StartOf(k) + kStep);
            EXPECT_EQ(e.lastParam, static_cast<uint32_t>(1000 + k));
            EXPECT_EQ(e.lastReserved, static_cast<uint8_t>(k));
            if (corrected)
                EXPECT_TRUE(e.correctedOk) << "frame " << k;
            else
                EXPECT_TRUE(e.pictureOk) << "frame " << k;
        }
    }
    Sink sink;
    SourceFrame src;
    std::unique_ptr<DPF_Stabilizer2> stab;
};

TEST_F(StabilizerThreaded, SetLevelStoresTheRequestAndTheNextFrameDerivesTheActiveValues) {
    struct Case {
        int32_t crop;
        float strength;
        int32_t wantRequestedCrop;
        float wantRequestedStrength;
        int32_t wantCrop;
        float wantStrength;
    } cases[] = {
        {50, -1.0f, 50, -1.0f, 38, 0.025f}, // 37.5 rounds to the even 38
        {10, -1.0f, 10, -1.0f, 8, 0.005f},  // 7.5 to 8
        {30, -1.0f, 30, -1.0f, 22, 0.015f}, // 22.5 to 22, not 23
        {150, 0.2f, 100, 0.05f, 100, 0.05f},
        {-5, 0.01f, 0, 0.01f, 0, 0.01f}, // no crop: off, the strength kept
        {40, 0.0f, 40, 0.0f, 40, 0.0f},
        // A non-finite strength from a host: NaN names none (the automatic
        // one), +inf is capped, -inf is negative (automatic).
        {50, std::numeric_limits<float>::quiet_NaN(), 50, -1.0f, 38, 0.025f},
        {50, std::numeric_limits<float>::infinity(), 50, 0.05f, 50, 0.05f},
        {10, -std::numeric_limits<float>::infinity(), 10, -std::numeric_limits<float>::infinity(), 8, 0.005f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop);
        Watchdog dog("SetLevel case");
        Sink out;
        DPF_Stabilizer2 f;
        f.Connect(&out);
        FrameInfo fi = MakeFrameInfo(kW, kH);
        f.SetFrameInfo(&fi);
        f.SetEnabled(1);
        f.SetLevel(c.crop, c.strength);
        EXPECT_EQ(f.RequestedCrop(), c.wantRequestedCrop);
        EXPECT_FLOAT_EQ(f.RequestedStrength(), c.wantRequestedStrength);
        EXPECT_EQ(f.ActiveCrop(), 0); // nothing applied before a frame
        f.Process(src.Make(0, StartOf(0)));
        EXPECT_EQ(f.ActiveCrop(), c.wantCrop);
        EXPECT_FLOAT_EQ(f.ActiveStrength(), c.wantStrength);
        EXPECT_EQ(f.EngineRunning(), c.wantCrop > 0);
        // Either way the first frame comes out: at once on this thread when
        // off, from the engine thread (the first of a sequence) when on.
        ASSERT_TRUE(WaitUntil([&] { return out.count.load() == 1; }));
        EXPECT_EQ(out.Snapshot()[0].thread == CurrentThreadId(), c.wantCrop == 0);
        if (c.wantCrop > 0) {
            EXPECT_EQ(f.Engine().Mode(), c.wantStrength > 0.0f ? 2 : 1);
        }
    }
}

TEST(StabilizerTimeJump, MoreThanATenthOfASecondOnOrAnyStepBackIsAJump) {
    struct Case {
        int64_t step;
        bool jump;
    } cases[] = {{1000001, true}, {-1, true}, {1000000, false}, {0, false}, {400000, false}, {-400000, true}};
    for (const Case& c : cases) {
        DPF_Stabilizer2 f;
        EXPECT_FALSE(f.IsTimeJump(5000000)); // the first start is never a jump
        EXPECT_EQ(f.IsTimeJump(5000000 + c.step), c.jump) << c.step;
        // Measured from the stored start, which the jump replaced.
        EXPECT_FALSE(f.IsTimeJump(5000000 + c.step + 1));
        f.Reset();
        EXPECT_FALSE(f.IsTimeJump(1)); // Reset forgets the last start
    }
}

TEST_F(StabilizerThreaded, ATimeJumpDeliversEveryQueuedFrameFirst) {
    for (int64_t jump : {int64_t{20000000}, int64_t{-1}}) {
        SCOPED_TRACE(jump);
        Watchdog dog("time jump");
        TearDown();
        sink.seen.clear();
        sink.count = 0;
        SetUp();
        Feed(0, 10);
        ASSERT_TRUE(WaitUntil([&] { return sink.count.load() == 1; })); // the first at once, 9 queued
        // Frame 10 starts late (or early): the nine are drained before it is
        // queued, and it opens a new sequence.
        VideoFrame* f = src.Make(10, StartOf(9) + (jump > 0 ? jump : -1));
        stab->Process(f);
        EXPECT_EQ(sink.count.load(), 10);
        ExpectDelivered(0, 10);
        stab->Drain();
        ASSERT_EQ(sink.count.load(), 11);
        EXPECT_EQ(sink.Snapshot()[10].hostValueA, 10u);
        EXPECT_EQ(sink.Snapshot()[10].start, f->startTime);
    }
}

// A NaN strength is one request like any other: the frames queue in one
// sequence instead of each draining and restarting the engine.
TEST_F(StabilizerThreaded, ANaNStrengthKeepsOneSequence) {
    Watchdog dog("NaN strength");
    stab->SetLevel(50, std::numeric_limits<float>::quiet_NaN());
    Feed(0, 10);
    ASSERT_TRUE(WaitUntil([&] { return sink.count.load() >= 1; }));
    EXPECT_EQ(sink.count.load(), 1); // the first at once, 9 queued
    EXPECT_TRUE(stab->EngineRunning());
    stab->Drain();
    ASSERT_EQ(sink.count.load(), 10);
    const std::vector<Seen> s = sink.Snapshot();
    for (int k = 0; k < 10; ++k) EXPECT_EQ(s[static_cast<size_t>(k)].hostValueA, static_cast<uint32_t>(k));
}

TEST_F(StabilizerThreaded, ABlockedOutputLetsExactlyThirtyOneProcessCallsReturn) {
    Watchdog dog("blocked output");
    sink.holdFirst = true;
    std::atomic<int> returned{0};
    std::thread producer([&] {
        for (int k = 0; k < 40; ++k) {
            stab->Process(src.Make(k, StartOf(k)));
            returned++;
        }
    });
    // The first frame is held in the output; 31 fit the ring, and the 32nd
    // waits for space.
    ASSERT_TRUE(WaitUntil([&] { return returned.load() == 31 && stab->Engine().Ring().writeWait.load() == 1; }));
    EXPECT_EQ(stab->Engine().Ring().GetDataCount(), 31);
    EXPECT_EQ(returned.load(), 31);
    EXPECT_EQ(sink.count.load(), 0);
    sink.gate.Set();
    producer.join();
    stab->Drain();
    EXPECT_EQ(sink.count.load(), 40);
    ExpectDelivered(0, 40);
}

TEST_F(StabilizerThreaded, DrainDeliversEveryFrameInOrderAndTheNextFrameIsStillProcessed) {
    for (bool andStop : {false, true}) {
        SCOPED_TRACE(andStop);
        Watchdog dog("drain");
        const int before = sink.count.load();
        const int base = before; // frame numbers continue across rounds
        Feed(base, base + 50);
        if (andStop) stab->DrainAndStop(); else stab->Drain();
        ASSERT_EQ(sink.count.load(), before + 50);
        ExpectDelivered(base, base + 50, static_cast<size_t>(before));
        // A drain stops the engine; the next frame starts it again rather
        // than being dropped.
        EXPECT_FALSE(stab->EngineRunning());
        Feed(base + 50, base + 51);
        EXPECT_TRUE(stab->EngineRunning());
        stab->Drain();
        ASSERT_EQ(sink.count.load(), before + 51);
        ExpectDelivered(base + 50, base + 51, static_cast<size_t>(before + 50));
    }
    // The engine thread delivered them all.
    for (const Seen& s : sink.Snapshot()) EXPECT_NE(s.thread, CurrentThreadId());
}

TEST_F(StabilizerThreaded, DiscardQueuedGivesNoOutputAndTheNextFramesFlow) {
    Watchdog dog("discard");
    Feed(0, 20);
    ASSERT_TRUE(WaitUntil([&] { return sink.count.load() == 1; }));
    stab->DiscardQueued();
    EXPECT_EQ(sink.count.load(), 1);
    EXPECT_FALSE(stab->EngineRunning());
    // More than a ring's worth: each would block for good if the engine
    // were left running without a reader.
    Feed(20, 120);
    stab->Drain();
    ASSERT_EQ(sink.count.load(), 101);
    ExpectDelivered(20, 120, 1);
}

TEST_F(StabilizerThreaded, ResetWithFramesQueuedDropsThemAndStartsAgain) {
    Watchdog dog("reset");
    Feed(0, 10);
    ASSERT_TRUE(WaitUntil([&] { return sink.count.load() == 1; }));
    stab->Reset();
    EXPECT_TRUE(stab->EngineRunning());
    EXPECT_EQ(stab->Engine().Ring().GetDataCount(), 0);
    Feed(10, 50);
    stab->Drain();
    ASSERT_EQ(sink.count.load(), 41);
    ExpectDelivered(10, 50, 1);
}

TEST_F(StabilizerThreaded, CloseDuringTheFullWindowWaitReturns) {
    Watchdog dog("close");
    Feed(0, 5);
    // The second frame waits for a full look-ahead window.
    ASSERT_TRUE(WaitUntil([&] { return stab->Engine().Ring().readWait.load() == 31; }));
    EXPECT_EQ(sink.count.load(), 1);
    stab->Engine().Close();
    EXPECT_FALSE(stab->EngineRunning());
    EXPECT_EQ(sink.count.load(), 1); // the queued frames were dropped
}

TEST(StabilizerEngineThreaded, ControlOperationsOnAStoppedEngineReturnAtOnce) {
    Watchdog dog("stopped engine");
    Stabilizer s;
    s.Drain();
    s.Reset();
    s.EndStream();
    s.Close();
    s.ReleaseLastFrame();
    int32_t count = 5, index = 0;
    EXPECT_EQ(s.GetWriteBuffer(&count, &index), nullptr);
    EXPECT_EQ(count, 0);
    // And after a run.
    ASSERT_TRUE(s.Init(50, 0.0f, kW, kH, -1, -1));
    ASSERT_TRUE(s.StartThread());
    s.Close();
    s.Drain();
    s.EndStream();
    s.Close();
    EXPECT_FALSE(s.IsRunning());
    // The filter's slots with nothing set up.
    Sink out;
    DPF_Stabilizer2 f;
    f.Connect(&out);
    f.Drain();
    f.DrainAndStop();
    f.DiscardQueued();
    f.ReleaseHistory();
    f.Reset();
}

TEST_F(StabilizerThreaded, ReleaseHistoryDropsTheSavedFrameOnTheEngineThread) {
    Watchdog dog("release history");
    // A drain saves the sequence's last frame; the next sequence joins it and
    // so waits for its look-ahead, while without it its first frame goes out
    // at once.
    Feed(0, 5);
    stab->Drain();
    ASSERT_EQ(sink.count.load(), 5);
    EXPECT_TRUE(stab->Engine().HasLastFrame());
    stab->Reset(); // the engine runs again, the saved frame kept
    ASSERT_TRUE(stab->EngineRunning());
    Feed(5, 6);
    EXPECT_FALSE(WaitUntil([&] { return sink.count.load() == 6; }, 1)); // joined: held back
    stab->Drain();
    ASSERT_EQ(sink.count.load(), 6);

    stab->Reset();
    ASSERT_TRUE(stab->EngineRunning());
    stab->ReleaseHistory(); // posted to the running engine
    Feed(6, 7);
    ASSERT_TRUE(WaitUntil([&] { return sink.count.load() == 7; })); // a fresh sequence: out at once
    stab->Drain();
    stab->ReleaseHistory(); // stopped: freed directly
    EXPECT_FALSE(stab->Engine().HasLastFrame());
    ExpectDelivered(0, 7);
}

TEST_F(StabilizerThreaded, DestructionDeliversNothingMore) {
    Watchdog dog("destruction");
    Feed(0, 12);
    ASSERT_TRUE(WaitUntil([&] { return sink.count.load() == 1; }));
    stab.reset();
    EXPECT_EQ(sink.count.load(), 1);
}

// Producer, engine and two host threads posting at once: each post gets its
// own acknowledge, none is lost.
TEST(StabilizerEngineThreaded, ConcurrentPostsAreEachCarriedOut) {
    Watchdog dog("concurrent posts", 60);
    Stabilizer s;
    ASSERT_TRUE(s.Init(50, 0.0f, kW, kH, -1, -1));
    std::atomic<int> out{0};
    s.SetOutputCallback([](void* c, uint8_t*, uint8_t*, int32_t, int64_t, int64_t, const StabilizerFrameValues*) {
        ++*static_cast<std::atomic<int>*>(c);
    }, &out);
    ASSERT_TRUE(s.StartThread());
    std::atomic<bool> stop{false};
    // A drain completes once the ring is empty: a producer that never stops
    // can keep it full for as long as the engine is the slower (a loaded
    // machine under a sanitizer), so the stream is long but bounded.
    constexpr int kFrames = 2000;
    std::thread producer([&] {
        int32_t frameBytes = 0;
        s.GetLayout(nullptr, nullptr, &frameBytes);
        for (int k = 0; !stop.load() && k < kFrames; ++k) {
            int32_t count = 1, index = 0;
            uint8_t* b = s.GetWriteBuffer(&count, &index);
            if (!b) continue;
            auto* rec = reinterpret_cast<FrameSlotRecord*>(b + frameBytes);
            std::memset(rec, 0, sizeof(*rec));
            rec->startTime = k;
            s.CommitWrite(1);
        }
    });
    std::thread drainer([&] {
        for (int i = 0; i < 200; ++i) s.Drain();
    });
    std::thread releaser([&] {
        for (int i = 0; i < 200; ++i) s.ReleaseLastFrame();
    });
    drainer.join();
    releaser.join();
    stop = true;
    s.Close(); // a producer waiting for space gives up
    producer.join();
    EXPECT_GT(out.load(), 0);
}

std::mutex g_logMutex;
std::string g_log;
void CaptureLog(const std::string& line) {
    std::lock_guard<std::mutex> g(g_logMutex);
    g_log += line;
}

TEST_F(StabilizerThreaded, AnEngineThatCannotStartPassesFramesOnAndSaysSo) {
    Watchdog dog("engine start failure");
    SetDumpInfoForTest(1);
    SetDebugSink(&CaptureLog);
    FailNextThreadStarts(1);
    Feed(0, 3);
    SetDebugSink(nullptr);
    SetDumpInfoForTest(0);
    EXPECT_TRUE(stab->PassingThrough());
    EXPECT_FALSE(stab->EngineRunning());
    ASSERT_EQ(sink.count.load(), 3); // on this thread, unstabilised
    ExpectDelivered(0, 3, 0, false);
    {
        std::lock_guard<std::mutex> g(g_logMutex);
        EXPECT_NE(g_log.find("DPF_Stabilizer2: engine not started for 64x40"), std::string::npos) << g_log;
    }
    // A reset tries again.
    stab->Reset();
    EXPECT_FALSE(stab->PassingThrough());
    Feed(3, 4);
    stab->Drain();
    ASSERT_EQ(sink.count.load(), 4);
    ExpectDelivered(3, 4, 3);
}

TEST(StabilizerFilterThreaded, FramesOfAnotherSizePassThrough) {
    Watchdog dog("no frame size");
    SourceFrame src;
    Sink out;
    {
        DPF_Stabilizer2 f; // never told the size
        f.Connect(&out);
        f.SetEnabled(1);
        f.Process(src.Make(0, StartOf(0)));
        EXPECT_EQ(out.count.load(), 1);
        EXPECT_FALSE(f.EngineRunning());
    }
    DPF_Stabilizer2 f;
    f.Connect(&out);
    FrameInfo fi = MakeFrameInfo(kW, 2 * kH);
    f.SetFrameInfo(&fi);
    f.SetEnabled(1);
    f.Process(src.Make(1, StartOf(1))); // half the described height
    EXPECT_EQ(out.count.load(), 2);
    EXPECT_EQ(out.Snapshot()[1].thread, CurrentThreadId());
    EXPECT_TRUE(out.Snapshot()[1].pictureOk);
}

TEST_F(StabilizerThreaded, DisablingDrainsOrWithSkipDrainDrops) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        Watchdog dog("disable");
        stab->SetSkipDrain(skip);
        stab->SetEnabled(1);
        const int before = sink.count.load();
        Feed(before, before + 10);
        ASSERT_TRUE(WaitUntil([&] { return sink.count.load() == before + 1; }));
        stab->SetEnabled(0);
        Feed(before + 10, before + 11); // passes through after the change
        EXPECT_FALSE(stab->EngineRunning());
        EXPECT_EQ(stab->ActiveCrop(), 0);
        const std::vector<Seen> s = sink.Snapshot();
        if (!skip) {
            ASSERT_EQ(static_cast<int>(s.size()), before + 11);
            // The first left corrected; switching off sets copy mode before
            // the drain, so the queued ones leave as they came in.
            ExpectDelivered(before, before + 1, static_cast<size_t>(before));
            ExpectDelivered(before + 1, before + 11, static_cast<size_t>(before + 1), false);
        } else {
            ASSERT_EQ(static_cast<int>(s.size()), before + 2);
            EXPECT_EQ(s.back().hostValueA, static_cast<uint32_t>(before + 10));
            sink.seen.clear();
            sink.count = 0;
        }
    }
}

// A host that calls control operations from its callback, which runs on the
// stabiliser's thread: they return at once instead of waiting for that
// thread (which would wait for the chain thread, which waits for space).
TEST(StabilizerShellThreaded, ControlCallsFromTheCallbackOnTheEngineThreadReturn) {
    Watchdog dog("control from callback");
    struct Host {
        IDPShell* shell = nullptr;
        std::atomic<int> count{0};
        static int Callback(void* c, VideoFrame* f) {
            auto* h = static_cast<Host*>(c);
            if (h->count++ == 0) {
                h->shell->Drain();
                h->shell->DrainAndStop();
                h->shell->Reset();
                FrameInfo fi = MakeFrameInfo(kW, kH);
                EXPECT_EQ(h->shell->SetFrameInfo(&fi), 0u);
            }
            f->freeEvent.Set();
            return 1;
        }
    } host;
    hosttest::HostPicture pic(kW, kH, 1);
    IDPShell* s = CreateVornShell(nullptr, 2);
    host.shell = s;
    s->SetOutputCallback(&host, &Host::Callback);
    FrameInfo fi = MakeFrameInfo(kW, kH);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(kW, kH, kW);
    s->SetStabilizerEnabled(1);
    s->Reset();
    for (int k = 0; k < 60; ++k) hosttest::DeliverPicture(s, pic, (k + 1) * kStep, kStep);
    s->Drain();
    EXPECT_EQ(host.count.load(), 60);
    delete s;
}

// With the compare view on, the next filter gets the frame as it entered in
// plane set 3, in a buffer of its own; modes 5 and 6 switch side-by-side
// analysis on, and leaving them restarts the engine after a drain.
TEST(StabilizerShellThreaded, CompareModeKeepsTheUnprocessedPictureAndSwitchesSideBySide) {
    Watchdog dog("compare mode");
    struct Spy : IDPFilter {
        Spy() : IDPFilter(L"Spy") {}
        void Process(VideoFrame* f) override {
            // The unprocessed copy is the picture as it came in (frame k of
            // the host's), the frame itself the stabiliser's crop of it.
            const int P = f->info.pitch;
            const hosttest::HostPicture in(kW, kH, seen.load());
            bool same = f->unprocessedPlanes.innerY && f->unprocessedPlanes.innerY != f->planes.innerY;
            for (int y = 0; same && y < kH; ++y)
                same = std::memcmp(f->unprocessedPlanes.innerY + y * P, in.Y() + y * kW, kW) == 0;
            for (int y = 0; same && y < kH / 2; ++y)
                same = std::memcmp(f->unprocessedPlanes.innerU + y * (P / 2), in.U() + y * (kW / 2), kW / 2) == 0 &&
                       std::memcmp(f->unprocessedPlanes.innerV + y * (P / 2), in.V() + y * (kW / 2), kW / 2) == 0;
            if (same && std::memcmp(f->unprocessedPlanes.innerY, f->planes.innerY, kW) != 0) changed++;
            if (f->keepUnprocessed && same) kept++;
            seen++;
            if (next) next->Process(f);
        }
        std::atomic<int> kept{0}, seen{0}, changed{0};
    } spy;
    hosttest::Recorder rec;
    IDPShell* s = CreateVornShell(nullptr, 2);
    auto* impl = static_cast<DPShell*>(s);
    impl->Stabilizer()->Connect(&spy);
    spy.Connect(impl->FileDenoiser());
    s->SetOutputCallback(&rec, &hosttest::Recorder::Callback);
    FrameInfo fi = MakeFrameInfo(kW, kH);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(kW, kH, kW);
    s->SetStabilizerEnabled(1);
    s->SetCompareMode(1);
    s->Reset();
    for (int k = 0; k < 10; ++k) hosttest::DeliverPicture(s, hosttest::HostPicture(kW, kH, k), (k + 1) * kStep, kStep);
    s->Drain();
    EXPECT_EQ(spy.seen.load(), 10);
    EXPECT_EQ(spy.kept.load(), 10);
    EXPECT_EQ(spy.changed.load(), 10);
    EXPECT_EQ(impl->Stabilizer()->ActiveSideBySide(), 0);

    s->SetCompareMode(5);
    hosttest::DeliverPicture(s, hosttest::HostPicture(kW, kH, 10), 11 * kStep, kStep);
    EXPECT_TRUE(WaitUntil([&] { return impl->Stabilizer()->ActiveSideBySide() == 1; }));
    s->SetCompareMode(0);
    // Leaving mode 5 is a change: the queued frame is drained first.
    hosttest::DeliverPicture(s, hosttest::HostPicture(kW, kH, 11), 12 * kStep, kStep);
    EXPECT_TRUE(WaitUntil([&] { return impl->Stabilizer()->ActiveSideBySide() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return spy.seen.load() >= 11; }));
    s->Drain();
    EXPECT_EQ(spy.seen.load(), 12);
    EXPECT_EQ(rec.count.load(), 12);
    impl->Stabilizer()->Connect(impl->FileDenoiser());
    delete s;
}

// While stabilisation is active the engine thread runs the later filters;
// a host size change must not remake the pipeline under a frame it is
// passing on. The spy holds the first such frame until SetOutputSize
// returns on another thread, or for a second when that call waits for it.
TEST(StabilizerShellThreaded, SetOutputSizeWaitsForTheFrameTheEngineThreadPassesOn) {
    Watchdog dog("output size during the engine's pass-down");
    struct Spy : IDPFilter {
        Spy() : IDPFilter(L"Spy") {}
        void Process(VideoFrame* f) override {
            if (stabilizer->OnEngineThread() && !holding.exchange(true)) {
                passing.Set();
                sizeSetMeanwhile = sizeSet.Wait(1000) == kWaitSignaled;
            }
            if (next) next->Process(f);
        }
        DPF_Stabilizer2* stabilizer = nullptr;
        std::atomic<bool> holding{false}, sizeSetMeanwhile{false};
        Event passing{true, false}, sizeSet{true, false};
    } spy;
    hosttest::Recorder rec;
    IDPShell* s = CreateVornShell(nullptr, 2);
    auto* impl = static_cast<DPShell*>(s);
    spy.stabilizer = impl->Stabilizer();
    impl->Stabilizer()->Connect(&spy);
    spy.Connect(impl->FileDenoiser());
    s->SetOutputCallback(&rec, &hosttest::Recorder::Callback);
    FrameInfo fi = MakeFrameInfo(kW, kH);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(kW, kH, kW);
    s->SetStabilizerEnabled(1);
    // The first frame of a sequence leaves the engine at once.
    hosttest::DeliverPicture(s, hosttest::HostPicture(kW, kH, 0), kStep, kStep);
    ASSERT_EQ(spy.passing.Wait(15000), kWaitSignaled);
    std::thread host([&] {
        s->SetOutputSize(kW / 2, kH / 2, false);
        spy.sizeSet.Set();
    });
    host.join();
    EXPECT_FALSE(spy.sizeSetMeanwhile.load()) << "the pipeline was resized under the engine thread's frame";
    s->Drain();
    EXPECT_EQ(rec.count.load(), 1);
    uint32_t w = 0, h = 0;
    s->GetOutputSize(&w, &h);
    EXPECT_EQ(w, static_cast<uint32_t>(kW / 2));
    EXPECT_EQ(h, static_cast<uint32_t>(kH / 2));
    impl->Stabilizer()->Connect(impl->FileDenoiser());
    delete s;
}

// Frames flow through the active stabiliser from one host thread while
// another changes the output size, sets the frame again and resets: the
// pipeline is never remade or reset under a frame the engine thread passes
// on. Frames may be dropped by a reset but never come twice or out of order,
// and the shell still delivers afterwards.
TEST(StabilizerShellThreaded, SizeChangesAndResetsFromAnotherThreadWhileTheEngineFeedsThePipeline) {
    Watchdog dog("control calls while the engine passes frames on", 120);
    hosttest::Recorder rec;
    IDPShell* s = CreateVornShell(nullptr, 2);
    s->SetOutputCallback(&rec, &hosttest::Recorder::Callback);
    FrameInfo fi = MakeFrameInfo(kW, kH);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(kW, kH, kW);
    s->SetStabilizerEnabled(1);
    const hosttest::HostPicture pic(kW, kH, 5);
    std::atomic<bool> streaming{true};
    std::thread control([&] {
        for (int i = 0; streaming.load(); ++i) {
            switch (i % 5) {
            case 0: s->SetOutputSize(kW / 2, kH / 2, false); break; // scaled: the queued path
            case 1: s->SetOutputSize(kW, kH, false); break;         // the frame's own: direct
            case 2: s->SetOutputSize(kW / 2, kH, true); break;      // field output, half height
            case 3: {
                FrameInfo again = MakeFrameInfo(kW, kH);
                again.outputWidth = kW / 2;
                again.outputHeight = kH / 2;
                s->SetFrameInfo(&again);
                break;
            }
            default: s->Reset(); break;
            }
            std::this_thread::yield();
        }
    });
    constexpr int kFrames = 300;
    for (int k = 0; k < kFrames; ++k) hosttest::DeliverPicture(s, pic, (k + 1) * kStep, kStep);
    streaming.store(false);
    control.join();
    s->Drain();
    const int before = rec.count.load();
    hosttest::DeliverPicture(s, pic, (kFrames + 1) * kStep, kStep);
    s->Drain();
    EXPECT_EQ(rec.count.load(), before + 1);
    {
        std::lock_guard<std::mutex> g(rec.m);
        EXPECT_LE(static_cast<int>(rec.frames.size()), kFrames + 1);
        for (size_t i = 1; i < rec.frames.size(); ++i) ASSERT_LT(rec.frames[i - 1].start, rec.frames[i].start);
    }
    delete s;
}

// The whole library: shells created, fed with the stabiliser switched on and
// off, and deleted with frames queued in the ring. QZ_STRESS_CYCLES runs
// more cycles than the suite's 50 (e.g. 1000 by hand).
TEST(StabilizerShellThreaded, CreateStreamToggleDeleteWithFramesInFlight) {
    const char* env = std::getenv("QZ_STRESS_CYCLES");
    const int cycles = env && std::atoi(env) > 0 ? std::atoi(env) : 50;
    Watchdog dog("shell stress", 120 + cycles / 2);
    hosttest::HostPicture pic(kW, kH, 3);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        hosttest::Recorder rec;
        IDPShell* s = CreateVornShell(nullptr, 2);
        ASSERT_NE(s, nullptr);
        s->SetOutputCallback(&rec, &hosttest::Recorder::Callback);
        FrameInfo fi = MakeFrameInfo(kW, kH);
        ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
        s->SetInputLayout(kW, kH, kW);
        s->SetStabilizerLevel(30 + cycle % 3 * 20, cycle % 2 ? -1.0f : 0.0f);
        s->SetStabilizerEnabled(1);
        s->Reset();
        const int frames = 20 + cycle % 25;
        for (int k = 0; k < frames; ++k) {
            if (k == frames / 2 && cycle % 3 == 0) s->SetStabilizerEnabled(0);
            if (k == frames * 3 / 4 && cycle % 3 == 0) s->SetStabilizerEnabled(1);
            hosttest::DeliverPicture(s, pic, static_cast<int64_t>(k) * 400000 + 400000, 400000);
        }
        if (cycle % 4 == 1) s->Drain();
        if (cycle % 4 == 2) s->DiscardQueued();
        delete s; // frames may still be queued: no hang, no leak
        std::vector<int64_t> starts;
        {
            std::lock_guard<std::mutex> g(rec.m);
            for (const auto& d : rec.frames) starts.push_back(d.start);
        }
        EXPECT_LE(static_cast<int>(starts.size()), frames);
        for (size_t i = 1; i < starts.size(); ++i) ASSERT_LT(starts[i - 1], starts[i]) << "cycle " << cycle;
        if (cycle % 4 == 1 && cycle % 3 != 0) {
            EXPECT_EQ(static_cast<int>(starts.size()), frames) << "cycle " << cycle;
        }
    }
}

} // namespace
} // namespace qz
