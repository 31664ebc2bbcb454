/*
 * Drives the shell through its public calls and checks what reaches the output callback and what
 * passes between the stretcher and the pipeline. A typical test starts a shell, hands it host
 * pictures with start times 1000 apart, drains it, and then reads the recorder, which counts
 * deliveries and compares them with the expected pictures. Drain is what makes those reads
 * meaningful, because frames are processed on a worker thread. The spy filter is spliced in where
 * a test needs timestamps, field parity, flags or the thread of a passing frame. The last test
 * leaves threading aside and checks how filters link and how interfaces are looked up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "filters/DPF_Deinterlace.h"
#include "filters/DPF_Quenteline.h"
#include "pipeline/VornProcess.h"
#include "platform/Thread.h"
#include "shell/DPShell.h"
#include "support/HostFrames.h"

namespace qz {
namespace {

using hosttest::DeliverPicture;
using hosttest::HostPicture;
using hosttest::MakeShell;
using hosttest::Recorder;
using hosttest::ShellPtr;

// Borrows the pointer: the ShellPtr keeps ownership, so the result must not outlive it. The cast
// is unchecked and relies on the shell being a DPShell.
DPShell* Impl(const ShellPtr& s) { return static_cast<DPShell*>(s.get()); }

// Spliced into the chain before the pipeline to watch what passes.
class SpyFilter : public IDPFilter {
public:
    SpyFilter() : IDPFilter(L"Spy") {}
    void Process(VideoFrame* f) override {
        {
            // The lock covers the record alone and is released before the frame moves on, so
            // downstream filters and the output callback run without it held.
            std::lock_guard<std::mutex> g(m);
            seen.push_back({f->startTime, f->stopTime, f->info.fieldParity, f->isInterlacedInput,
                            f->skipArtifactReduction, CurrentThreadId()});
        }
        // The frame goes on in the same call, so the thread noted above is also the one that
        // enters the next filter.
        if (next) next->Process(f);
    }
    // Notes how many frames had reached the recorder when the drain arrived here, which lets a
    // test prove that the worker finished first. The call is not passed on to the next filter.
    void Drain() override {
        drains++;
        deliveredAtDrain = recorder ? recorder->count.load() : -1;
    }
    std::mutex m;
    std::vector<hosttest::Delivery> seen;
    std::atomic<int> drains{0};
    // Stays -1 until a drain arrives with a recorder set, so it can't be mistaken for a drain that
    // saw zero deliveries.
    std::atomic<int> deliveredAtDrain{-1};
    Recorder* recorder = nullptr;
};

// The shell is declared last and reset in TearDown, so the recorder and the spy, which it may
// still call into, outlive it.
class ShellThreaded : public ::testing::Test {
protected:
    // Leaves the shell ready for pictures of w by h with a luma stride of w. The layout is set
    // after the frame info because it is checked against the frame size. A failed ASSERT returns
    // from this helper only, not from the calling test.
    void Start(int w, int h) {
        shell = MakeShell();
        shell->SetOutputCallback(&rec, &Recorder::Callback);
        FrameInfo fi = MakeFrameInfo(w, h);
        ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
        shell->SetInputLayout(w, h, w);
        shell->Reset();
    }
    // Needs a shell to exist already. Links stretcher to spy and spy to pipeline; the second link
    // also sets spy.next, which TearDown reads as the sign that the spy is in the chain.
    void Splice() {
        Impl(shell)->Stretcher()->Connect(&spy);
        spy.Connect(Impl(shell)->Pipeline());
        spy.recorder = &rec;
    }
    void TearDown() override {
        // Takes the spy out before the shell goes, since the fixture owns the spy and the shell
        // should be left with its own filters linked.
        if (shell && spy.next) Impl(shell)->Stretcher()->Connect(Impl(shell)->Pipeline());
        shell.reset();
    }
    Recorder rec;
    SpyFilter spy;
    ShellPtr shell;
};

TEST_F(ShellThreaded, EveryFrameDeliveredOnceInOrderWithItsPicture) {
    Start(64, 48);
    std::vector<HostPicture> pics;
    // A different seed for each picture makes a swapped or repeated frame show up as a mismatch,
    // even if its start time is right.
    for (int i = 0; i < 30; ++i) pics.emplace_back(64, 48, i * 11);
    rec.expected = &pics;
    for (int i = 0; i < 30; ++i) DeliverPicture(shell.get(), pics[i], i * 1000, 1000);
    shell->Drain();
    ASSERT_EQ(rec.count.load(), 30);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(rec.frames[i].start, i * 1000);
    EXPECT_EQ(rec.mismatches.load(), 0);
}

TEST_F(ShellThreaded, OddHeightsPassUnchanged) {
    // Heights that are not multiples of 24 keep their chroma.
    for (int h : {1088, 540, 50, 2}) {
        // The recorder is shared by the four heights, so its count and frames start afresh for
        // each one.
        rec.count = 0;
        rec.frames.clear();
        Start(32, h);
        std::vector<HostPicture> pics;
        pics.emplace_back(32, h, 3);
        rec.expected = &pics;
        DeliverPicture(shell.get(), pics[0], 0, 1000);
        shell->Drain();
        EXPECT_EQ(rec.count.load(), 1) << h;
        EXPECT_EQ(rec.mismatches.load(), 0) << h;
        // The pictures die at the end of this pass, so the recorder lets go of them first.
        rec.expected = nullptr;
        shell.reset();
    }
}

TEST_F(ShellThreaded, IntakeWaitsForThePreviousFrame) {
    Start(32, 16);
    struct Slow {
        std::atomic<int> finished{0};
        static int Callback(void* c, VideoFrame*) {
            // The delay makes it very likely that the second delivery arrives while frame 0 is
            // still in the callback. An intake that didn't wait would then return with the counter
            // at 0.
            SleepMs(30);
            static_cast<Slow*>(c)->finished++;
            return 1;
        }
    } slow;
    shell->SetOutputCallback(&slow, &Slow::Callback);
    HostPicture p(32, 16, 1);
    DeliverPicture(shell.get(), p, 0, 1000);
    DeliverPicture(shell.get(), p, 1000, 1000); // returns only once frame 0 was processed
    // At least one, not exactly one: the second frame may also have finished by the time this is
    // read.
    EXPECT_GE(slow.finished.load(), 1);
    shell->Drain();
    EXPECT_EQ(slow.finished.load(), 2);
}

// Each round delivers one frame and drains, so the spy's drain must see round + 1 deliveries: 1 in
// round 0, 200 in round 199. A smaller number would mean the filters were drained before the
// worker had finished. Many rounds give a rare ordering the chance to appear.
TEST_F(ShellThreaded, DrainRunsAWorkerPassThenEveryFilterDrain) {
    Start(32, 16);
    Splice();
    HostPicture p(32, 16, 1);
    for (int round = 0; round < 200; ++round) {
        DeliverPicture(shell.get(), p, round * 1000, 1000);
        shell->Drain();
        ASSERT_EQ(spy.deliveredAtDrain.load(), round + 1);
    }
    EXPECT_EQ(spy.drains.load(), 200);
}

TEST_F(ShellThreaded, NoCallbackDropsFramesQuietly) {
    // Start isn't used here because it would install a callback. The frame must still travel the
    // chain as far as the spy, and delivering with no callback returns 0.
    shell = MakeShell();
    FrameInfo fi = MakeFrameInfo(32, 16);
    ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
    shell->SetInputLayout(32, 16, 32);
    Splice();
    HostPicture p(32, 16, 1);
    DeliverPicture(shell.get(), p, 0, 1000);
    shell->Drain();
    EXPECT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(shell->DeliverOutput(nullptr), 0);
}

TEST_F(ShellThreaded, RefusesBadFrameInfoAndKeepsTheOldFrame) {
    Start(64, 48);
    // The address of the first queue slot serves as the evidence: a refused call must not replace
    // the queued frames.
    VideoFrame* before = Impl(shell)->IntakeQueue().At(0);
    struct Row { int w, h, stride, bufH; };
    // Zero and negative sizes come first. The 8193 rows have large enough buffers, so the
    // dimension itself is refused. Then a stride of 48 is too short for width 60, a buffer height
    // of 32 too small for height 40, and an odd width of 65 is refused although its stride covers
    // it.
    const Row rows[] = {{0, 48, 64, 48},   {64, 0, 64, 48},     {-5, 48, 64, 48}, {8193, 48, 8208, 48},
                        {64, 8193, 64, 8208}, {60, 48, 48, 48},  {64, 40, 64, 32}, {65, 48, 65, 48}};
    for (const Row& r : rows) {
        FrameInfo fi = MakeFrameInfo(r.w, r.h);
        fi.bufferStride = r.stride;
        fi.bufferHeight = r.bufH;
        EXPECT_EQ(shell->SetFrameInfo(&fi), 0u) << r.w << "x" << r.h;
        EXPECT_EQ(Impl(shell)->IntakeQueue().At(0), before);
    }
    EXPECT_EQ(shell->SetFrameInfo(nullptr), 0u);
    // The old description still works.
    HostPicture p(64, 48, 9);
    std::vector<HostPicture> pics{p};
    rec.expected = &pics;
    DeliverPicture(shell.get(), p, 0, 1000);
    shell->Drain();
    EXPECT_EQ(rec.count.load(), 1);
    EXPECT_EQ(rec.mismatches.load(), 0);
}

TEST_F(ShellThreaded, InputLayoutLargerThanTheFrameIsRefused) {
    Start(64, 48);
    HostPicture big(80, 48, 1);
    struct Row { int w, h, stride; };
    // Against a 64x48 frame these are too wide, too high, empty, and a stride of 32 that is
    // shorter than the width of 64. The refusal shows only in the missing output, so the count is
    // checked after a drain.
    const Row rows[] = {{80, 48, 80}, {64, 64, 64}, {0, 0, 0}, {64, 48, 32}};
    for (const Row& r : rows) {
        shell->SetInputLayout(r.w, r.h, r.stride);
        DeliverPicture(shell.get(), big, 0, 1000);
    }
    shell->Drain();
    EXPECT_EQ(rec.count.load(), 0);
    // A smaller layout fits.
    shell->SetInputLayout(48, 32, 80);
    DeliverPicture(shell.get(), big, 0, 1000);
    shell->Drain();
    EXPECT_EQ(rec.count.load(), 1);
}

TEST_F(ShellThreaded, ProgressiveIntakeClearsStaleInterlaceFlags) {
    Start(32, 16);
    HostPicture p(32, 16, 1);
    VideoFrame f;
    f.planes.buffer = p.bytes.data();
    f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
    // Both flags are set as if left over from an interlaced use. The progressive path must clear
    // them, or later filters would treat the frame as interlaced.
    f.isInterlacedInput = 1;
    f.skipArtifactReduction = 1;
    shell->DeliverProgressiveFrame(&f, 0);
    // The bytes belong to the host picture, so the frame gives up the pointer before it goes out
    // of scope.
    f.planes.buffer = nullptr;
    shell->Drain();
    ASSERT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(rec.frames[0].interlaced, 0);
    EXPECT_EQ(rec.frames[0].skipArtifacts, 0);
}

TEST_F(ShellThreaded, DoubleRateSplitsTheFrameInterval) {
    Start(32, 16);
    Splice();
    shell->SetFrameRate(60); // frame-rate conversion on: double-rate deinterlacing
    HostPicture p(32, 16, 1);
    VideoFrame f;
    f.planes.buffer = p.bytes.data();
    f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
    f.startTime = 0;
    // An odd interval shows the rounding: 333667 / 2 is 166833, so the first output covers 0 to
    // 166833 and the second 166833 to 333666. The spare unit is dropped, not added to the second
    // half.
    f.stopTime = 333667;
    shell->DeliverFrame(&f);
    f.planes.buffer = nullptr;
    shell->Drain();
    ASSERT_EQ(spy.seen.size(), 2u);
    EXPECT_EQ(spy.seen[0].start, 0);
    EXPECT_EQ(spy.seen[0].stop, 166833);
    EXPECT_EQ(spy.seen[1].start, 166833);
    EXPECT_EQ(spy.seen[1].stop, 333666);
    for (auto& d : spy.seen) {
        EXPECT_EQ(d.interlaced, 1);
        EXPECT_EQ(d.skipArtifacts, 1);
    }
    EXPECT_EQ(Impl(shell)->Deinterlacer()->DoubleRate(), 1);
}

// Two ways to stay at one output per input: no conversion rate with still mode off, then a rate of
// 60 with still mode on. Each pass must yield one frame with its full interval, so the stop stays
// 400000 and the spy sees two frames in total. The still value also becomes the deinterlacer's
// mode.
TEST_F(ShellThreaded, SingleRateWhenStillModeOrNoConversion) {
    Start(32, 16);
    Splice();
    HostPicture p(32, 16, 1);
    for (int still : {0, 1}) {
        shell->SetFrameRate(still ? 60 : 0);
        shell->SetStillMode(static_cast<uint32_t>(still));
        VideoFrame f;
        f.planes.buffer = p.bytes.data();
        f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
        f.skipArtifactReduction = 1; // stale from an earlier use
        f.startTime = 0;
        f.stopTime = 400000;
        shell->DeliverFrame(&f);
        f.planes.buffer = nullptr;
        shell->Drain();
        EXPECT_EQ(Impl(shell)->Deinterlacer()->Mode(), static_cast<uint32_t>(still));
    }
    ASSERT_EQ(spy.seen.size(), 2u);
    for (auto& d : spy.seen) {
        EXPECT_EQ(d.stop, 400000);
        EXPECT_EQ(d.interlaced, 1);
        EXPECT_EQ(d.skipArtifacts, 0);
    }
}

// The first field has the parity given by fieldOrder and the second the opposite one. The interval
// 1000 to 3000 is split at its middle, so the second field starts at 2000. The spy is read without
// a drain because the fields run on the calling thread.
TEST_F(ShellThreaded, ProcessFieldsRunsBothFieldsInOrderAndRestoresTheHostFrame) {
    for (uint8_t order : {uint8_t{1}, uint8_t{0}}) {
        Start(32, 16);
        Splice();
        HostPicture p(32, 16, 1);
        VideoFrame f;
        f.planes.buffer = p.bytes.data();
        f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
        f.info = MakeFrameInfo(32, 16);
        f.info.fieldOrder = order;
        f.startTime = 1000;
        f.stopTime = 3000;
        const FrameInfo before = f.info;
        shell->ProcessFields(&f);
        ASSERT_EQ(spy.seen.size(), 2u);
        EXPECT_EQ(spy.seen[0].fieldParity, order);
        EXPECT_EQ(spy.seen[1].fieldParity, order ? 0 : 1);
        EXPECT_EQ(spy.seen[0].start, 1000);
        EXPECT_EQ(spy.seen[1].start, 2000);
        EXPECT_EQ(spy.seen[0].thread, CurrentThreadId()); // on the caller's thread
        EXPECT_EQ(f.planes.buffer, p.bytes.data());
        // A byte comparison catches a change to any part of the description, such as a parity left
        // over from the second field.
        EXPECT_EQ(0, std::memcmp(&f.info, &before, sizeof(FrameInfo)));
        f.planes.buffer = nullptr;
        // Called by hand so that the second order gets a new shell. Clearing spy.next afterwards
        // marks the spy as unspliced, and the framework's own TearDown later finds the shell
        // already null.
        TearDown();
        spy.seen.clear();
        spy.next = nullptr;
    }
}

TEST_F(ShellThreaded, NewFrameInfoWhileAFrameIsProcessed) {
    Start(64, 48);
    struct Slow {
        Recorder* rec;
        static int Callback(void* c, VideoFrame* f) {
            // Holds the worker in the callback long enough for the host to replace the frame info,
            // then records as usual.
            SleepMs(20);
            return Recorder::Callback(static_cast<Slow*>(c)->rec, f);
        }
    } slow{&rec};
    shell->SetOutputCallback(&slow, &Slow::Callback);
    // Frame i is 64 wide, then 32, 48, 32, 48: the size set after frame i - 1.
    std::vector<HostPicture> pics;
    for (int i = 0; i < 5; ++i) pics.emplace_back(i == 0 ? 64 : 32 + 16 * ((i - 1) % 2), 48, 13 * i);
    rec.expected = &pics;
    for (int i = 0; i < 5; ++i) {
        DeliverPicture(shell.get(), pics[static_cast<size_t>(i)], i * 1000, 1000);
        // Gives 32 after frame 0, 48 after frame 1, 32 after frame 2, which is the width of the
        // picture delivered next.
        FrameInfo fi = MakeFrameInfo(32 + 16 * (i % 2), 48); // replaced while the worker is in the callback
        ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
        shell->SetInputLayout(fi.width, 48, fi.width);
    }
    shell->Drain();
    // Each frame came out once, in order, at the size it went in with and
    // with its own picture.
    ASSERT_EQ(rec.count.load(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rec.frames[static_cast<size_t>(i)].start, i * 1000);
    EXPECT_EQ(rec.mismatches.load(), 0);
}

// Resets right after each delivery, at whatever point the worker has reached. A reset may overtake
// a frame, so the number delivered isn't fixed; the last delivery, with no reset before its drain,
// accounts for the one that is required.
TEST_F(ShellThreaded, ResetWithoutDrainDoesNotStrandTheWorker) {
    Start(32, 16);
    HostPicture p(32, 16, 1);
    for (int i = 0; i < 300; ++i) {
        DeliverPicture(shell.get(), p, i * 1000, 1000);
        shell->Reset();
    }
    shell->Drain(); // must return
    DeliverPicture(shell.get(), p, 0, 1000);
    shell->Drain();
    EXPECT_GE(rec.count.load(), 1);
}

TEST_F(ShellThreaded, DeleteWhileTheHostHoldsEveryQueuedFrame) {
    struct Keeper {
        std::atomic<int> count{0};
        static int Callback(void* c, VideoFrame*) { // never releases
            static_cast<Keeper*>(c)->count++;
            return 1;
        }
    };
    for (int round = 0; round < 2; ++round) {
        // Declared before the shell so that it is still there for callbacks made while the shell
        // is being deleted.
        Keeper keeper;
        ShellPtr s = MakeShell();
        s->SetOutputCallback(&keeper, &Keeper::Callback);
        FrameInfo fi = MakeFrameInfo(32, 16);
        fi.outputWidth = 64; // upscaling: the queued path
        fi.outputHeight = 32;
        ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
        s->SetInputLayout(32, 16, 32);
        HostPicture p(32, 16, 1);
        // Feed until the worker is stuck waiting for a release.
        bool stuck = false;
        for (int i = 0; i < 100 && !stuck; ++i) {
            VideoFrame* q = Impl(s)->IntakeQueue().At(0);
            // The intake frame's event tells whether the worker has finished with it. No signal
            // within 500 ms is taken to mean that the worker is blocked. A successful wait uses up
            // the signal, and the delivery below would wait for it in vain if it weren't set
            // again.
            if (q->processedEvent.Wait(500) != kWaitSignaled) {
                stuck = true;
                break;
            }
            q->processedEvent.Set(); // give it back to the intake
            DeliverPicture(s.get(), p, i * 1000, 1000);
        }
        ASSERT_TRUE(stuck);
        // The worker is blocked on a release that won't come, so deletion has to wake it by itself
        // before it can finish.
        s.reset(); // must not hang
        EXPECT_GE(keeper.count.load(), 1);
    }
}

TEST_F(ShellThreaded, BacklogIsProcessedAtOnce) {
    Start(32, 16);
    DPShell* s = Impl(shell);
    VideoFrame* q = s->IntakeQueue().At(0);
    // Takes the slot as an intake would, so that the worker isn't using the frame while the test
    // fills it in by hand.
    q->processedEvent.Wait();
    {
        std::lock_guard<CriticalSection> g(s->IntakeQueue().lock);
        s->IntakeQueue().pending = 1; // a frame already counted
    }
    q->startTime = 5;
    s->QueueFrame(q); // two pending: the worker processes the newest now
    // Waits for the delivery itself instead of calling Drain, which would force the frame through
    // and hide whether the backlog alone started the work. One delivery for two pending shows that
    // the extra count adds no second output.
    EXPECT_EQ(rec.delivered.Wait(10000), kWaitSignaled);
    EXPECT_EQ(rec.count.load(), 1);
}

TEST_F(ShellThreaded, CreateFailsCleanlyWhenAThreadCannotStart) {
    for (int failures = 1; failures <= 3; ++failures) {
        // Tries one, two and three failing thread starts. Creation must then return null and a
        // nonzero status. The count goes back to 0 straight after, so that leftover failures don't
        // reach a later creation.
        FailNextThreadStarts(failures);
        uint32_t status = 0;
        IDPShell* s = CreateVornShell(&status, 0);
        FailNextThreadStarts(0);
        EXPECT_EQ(s, nullptr) << failures;
        EXPECT_NE(status, 0u);
        // Does nothing for the expected null, and frees the shell if the expectation above failed.
        delete s;
    }
    // The status pointer is optional: creation works without one.
    IDPShell* s = CreateVornShell(nullptr, 0);
    ASSERT_NE(s, nullptr);
    delete s;
}

// Deletes the shell with the last frame possibly still queued or in work, a hundred times over to
// vary the moment. That frame may come out or be dropped, so two or three deliveries are both
// right.
TEST_F(ShellThreaded, CreateAndDeleteWithFramesInFlight) {
    HostPicture p(64, 32, 2);
    for (int i = 0; i < 100; ++i) {
        Recorder r;
        ShellPtr s = MakeShell();
        s->SetOutputCallback(&r, &Recorder::Callback);
        FrameInfo fi = MakeFrameInfo(64, 32);
        ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
        s->SetInputLayout(64, 32, 64);
        std::vector<HostPicture> pics{p, p, p};
        r.expected = &pics;
        for (int k = 0; k < 3; ++k) DeliverPicture(s.get(), p, k * 1000, 1000);
        // The third intake waited for the second frame to be processed, and
        // the direct path delivers while it processes: two are out already.
        const int seen = r.count.load();
        s.reset(); // no drain: must not hang or leak
        EXPECT_GE(seen, 2);
        // Read again once the shell is gone, when the number can no longer grow. It may be one
        // more than was seen before the deletion.
        const int count = r.count.load();
        EXPECT_LE(count, 3);
        // What came out is the sequence's beginning, in order, each once,
        // with its picture.
        ASSERT_EQ(static_cast<int>(r.frames.size()), count);
        for (int k = 0; k < count; ++k) EXPECT_EQ(r.frames[static_cast<size_t>(k)].start, k * 1000);
        EXPECT_EQ(r.mismatches.load(), 0);
    }
}

TEST(ShellChain, ConnectAndLookup) {
    struct F : IDPFilter {
        using IDPFilter::IDPFilter;
    };
    F a(L"A"), b(L"B"), c(L"C");
    // Connect returns 0 on success and 1 for a null successor, in which case the link stays as it
    // was. This is the reverse of GetInterface below, where 1 means found.
    EXPECT_EQ(a.Connect(nullptr), 1);
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(b.Connect(&c), 0);
    // The pointer is only compared, so a distinct address is enough. It is set after b and c are
    // linked, which shows that connecting a to b hands the shell on to c as well.
    a.shell = reinterpret_cast<IDPShell*>(&a);
    EXPECT_EQ(a.Connect(&b), 0);
    EXPECT_EQ(b.shell, a.shell);
    EXPECT_EQ(c.shell, a.shell); // the successor too
    EXPECT_EQ(b.prev, &a);
    EXPECT_EQ(a.next, &b);

    // Names are cut, not refused: 70 characters come back as the first 63.
    std::wstring longName(70, L'n');
    F named(longName.c_str());
    EXPECT_EQ(std::wstring(named.name), std::wstring(63, L'n'));

    void* untouched = &a;
    // A filter without the interface returns false and leaves the caller's pointer alone, whereas
    // a failed GetInterface on the shell sets it to null.
    EXPECT_FALSE(a.QueryInterface(L"IVornProcessDVD", &untouched));
    EXPECT_EQ(untouched, &a);

    ShellPtr s = MakeShell();
    DPShell* d = Impl(s);
    EXPECT_EQ(d->shell, s.get());
    // The shell is itself the head of the chain, so the walk starts at its successor.
    for (IDPFilter* f = d->next; f; f = f->next) EXPECT_EQ(f->shell, s.get());
    const wchar_t* names[] = {L"IVornProcessDVD", L"IVornProcessDVDEx", L"IStereoProcess",
                              L"IStabilizer2", L"IFileDenoiser", L"IQZSK", L"IQZRA2", L"IQZRA6"};
    for (const wchar_t* n : names) {
        void* out = nullptr;
        EXPECT_EQ(d->GetInterface(n, &out), 1);
        EXPECT_NE(out, nullptr);
    }
    void* out = &a;
    // Lookup is case-sensitive, so the lower-case form of a known name finds nothing.
    EXPECT_EQ(d->GetInterface(L"ivornprocessdvd", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(d->GetInterface(L"IQZSK", nullptr), 0);
    // Pins the order of the first four filters after the shell, since a frame passes through them
    // in this order.
    EXPECT_EQ(std::wstring(d->next->name), L"DPF_Stabilizer2");
    EXPECT_EQ(std::wstring(d->next->next->name), L"DPF_FileDenoiser");
    EXPECT_EQ(std::wstring(d->next->next->next->name), L"DPF_QZSK");
    EXPECT_EQ(std::wstring(d->next->next->next->next->name), L"DPF_Vorn");
    EXPECT_EQ(std::wstring(d->Deinterlacer()->name), L"DPF_Deinterlace");
}

} // namespace
} // namespace qz
