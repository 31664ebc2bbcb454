// Overlays through the pipeline: the direct path, the queued path with its
// per-job pick in frame order, the compare view's unprocessed half, and
// overlays added while frames flow on several workers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/OverlayTestImages.h"
#include "support/ThreadFixtures.h"
#include "tests/pipeline/PipelineTestHost.h"

namespace qz::test {
namespace {

using testsupport::GateProbe;

constexpr int kW = 64, kH = 32;
constexpr int64_t kInterval = 400000; // MakeChainFrame's frames: 25 per second

int Mix(int d, int s, int a) { return (d * (256 - a) + s * a) >> 8; }

int LumaAt(const Delivery& d, int x, int y) { return d.luma[static_cast<size_t>(y) * d.width + x]; }

void AddOverlay(VornProcess& vp, const OverlayImage& img, int64_t start, int64_t end, bool sticky,
                bool replaceAll = false) {
    const OverlayImageRecord r = img.Record(start, end, sticky);
    vp.AddOverlay(&r, replaceAll);
}

void SetRect(VornProcess& vp, int w, int h, int dw, int dh) {
    const OverlayGeometry g = Geometry(w, h, dw, dh);
    vp.SetOverlayRect(&g);
}

// Entries cost memory only once used: a geometry makes no buffers, an entry
// admitted with enhancement off only its picture copy, one admitted with it
// on the packed and display planes too; a new frame description of the same
// sizes keeps them, one of other sizes frees them.
TEST(OverlayPipelineThreaded, EntriesMakeTheirBuffersWhenFirstLoaded) {
    PipelineHost host(2);
    host.Size(kW, kH, kW, kH);
    SetRect(*host.vp, kW, kH, kW, kH);
    auto buffers = [&] {
        std::lock_guard<std::mutex> lock(host.vp->Overlays().lock);
        int images = 0, planes = 0;
        for (int i = 0; i < OverlayQueue::kEntries; ++i) {
            const OverlayBitmap* e = host.vp->Overlays().At(i);
            images += e->image != nullptr;
            planes += e->sourceBlock != nullptr && e->displayBlock != nullptr;
        }
        return std::pair<int, int>(images, planes);
    };
    EXPECT_EQ(buffers(), std::make_pair(0, 0));
    OverlayImage a(kW, kH), b(kW, kH);
    a.Fill(2, 2, 20, 10, 200, 255);
    b.Fill(4, 4, 30, 12, 90, 255);
    AddOverlay(*host.vp, a, 0, 0, true);
    EXPECT_EQ(buffers(), std::make_pair(1, 0));
    host.vp->SetEnhanceEnabled(1);
    AddOverlay(*host.vp, b, 0, 0, true);
    EXPECT_EQ(buffers(), std::make_pair(2, 1));
    {
        std::lock_guard<std::mutex> lock(host.vp->Overlays().lock);
        const OverlayBitmap* e = host.vp->Overlays().At(0);
        EXPECT_EQ(e->prepared, 1);
        EXPECT_EQ(e->bandCount, 1);
    }
    host.Size(kW, kH, kW, kH);
    EXPECT_EQ(buffers(), std::make_pair(2, 1));
    EXPECT_EQ(host.vp->Overlays().usedCount, 0);
    host.Size(kW, kH, 2 * kW, 2 * kH); // display size follows the output: the display planes go
    EXPECT_EQ(buffers(), std::make_pair(2, 0));
    SetRect(*host.vp, kW / 2, kH / 2, kW, kH);
    EXPECT_EQ(buffers(), std::make_pair(0, 0));
}

// An overlay larger than the frame: only the frame's own columns and rows
// change (image row y on picture row H - 1 - y, H the image height), and
// nothing spills into the next row.
TEST(OverlayPipelineThreaded, DirectPathClipsALargerOverlayToTheFrame) {
    PipelineHost host(2);
    host.recorder.capture = true;
    host.Size(32, 16, 32, 16);
    SetRect(*host.vp, 64, 32, 64, 32);
    OverlayImage img(64, 32);
    img.Fill(0, 20, 63, 31, 235, 255);
    AddOverlay(*host.vp, img, 0, 0, true);
    auto f = MakeChainFrame(32, 16, 16, 0);
    host.Feed(f.get());
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 1u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(LumaAt(d[0], x, y), y < 12 ? 234 : 16) << x << "," << y;
}

// With enhancement on, the direct path shows only entries prepared for it,
// and draws the entry's own picture when the display planes do not match
// the picture.
TEST(OverlayPipelineThreaded, EnhancedDirectPathNeedsAPreparedEntry) {
    PipelineHost host(2);
    host.recorder.capture = true;
    host.Size(32, 16, 32, 16);
    SetRect(*host.vp, 16, 8, 20, 10);
    OverlayImage img(16, 8);
    img.Fill(2, 1, 9, 3, 235, 255);
    AddOverlay(*host.vp, img, 0, 0, true); // enhancement off: not prepared
    host.vp->SetEnhanceEnabled(1);
    auto f = MakeChainFrame(32, 16, 16, 0);
    host.Feed(f.get());
    img.Fill(2, 4, 9, 4, 235, 255);
    AddOverlay(*host.vp, img, 0, 0, true); // prepared
    auto g = MakeChainFrame(32, 16, 16, kInterval);
    host.Feed(g.get());
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 2u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(LumaAt(d[0], x, y), 16) << "unprepared entry shown at " << x << "," << y;
            const bool drawn = x >= 2 && x <= 9 && y >= 3 && y <= 6; // image rows 1..4 on rows 6..3
            ASSERT_EQ(LumaAt(d[1], x, y), drawn ? 234 : 16) << x << "," << y;
        }
}

// Frames interpolated from one source share its unprocessed copy: the
// compare view's unprocessed half carries the overlay blended once (alpha
// 128 over 16 gives 125; a second blend would give 180).
TEST(OverlayPipelineThreaded, UnprocessedCopyIsBlendedOncePerSource) {
    testsupport::Watchdog dog("unprocessed copy overlay");
    PipelineHost host(4);
    host.recorder.capture = true;
    host.Size(kW, kH, kW, kH);
    host.SetCompareMode(1);
    host.vp->SetFrameRate(60);
    OverlayImage img(kW, kH);
    img.Set(10, 5, 235, 128); // processed half
    img.Set(50, 5, 235, 128); // unprocessed half
    SetRect(*host.vp, kW, kH, kW, kH);
    AddOverlay(*host.vp, img, 0, 0, true);
    std::vector<std::unique_ptr<VideoFrame>> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(MakeChainFrame(kW, kH, 16, i * kInterval));
        // As the shell does: the unprocessed picture is the working one.
        frames.back()->unprocessedPlanes = frames.back()->planes;
        host.Feed(frames.back().get());
    }
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_GT(d.size(), 10u); // 25 to 60: more than one output frame per source
    const int once = Mix(16, 235, 128);
    ASSERT_EQ(once, 125);
    for (const Delivery& x : d) {
        EXPECT_EQ(LumaAt(x, 10, kH - 1 - 5), once) << "processed half at " << x.start;
        EXPECT_EQ(LumaAt(x, 50, kH - 1 - 5), once) << "unprocessed half at " << x.start;
        EXPECT_EQ(LumaAt(x, 51, kH - 1 - 5), 16);
    }
}

// The compare view's unprocessed half when a newer overlay starts inside a
// source frame's span. 25 to 50 frames a second: each new source S(k) at
// 400,000 k brings an output frame at its midpoint with S(k - 1), 400,000 k
// - 200,000 (equal distances: its compare source is S(k)), then S(k) itself,
// both made from S(k). The processed half (column 10) shows the entry
// current at the output frame's own start. S(k)'s unprocessed copy, which the
// unprocessed half (column 50) shows, takes the overlay once, the one
// current when the first output frame read from it was made (the midpoint;
// S(0): its own frame), so an overlay starting after that midpoint reaches
// the unprocessed half only from S(k + 1) on. The newer overlay starts
// inside S(2)'s span before S(3)'s midpoint, at that midpoint, inside S(2)'s
// span after it, at S(3)'s start, and inside S(3)'s span.
TEST(OverlayPipelineThreaded, UnprocessedHalfWithAnOverlayStartingInsideASourceFrame) {
    const int older = Mix(16, 100, 255), newer = Mix(16, 200, 255);
    ASSERT_EQ(older, 99);
    ASSERT_EQ(newer, 199);
    for (int64_t switchAt : {int64_t{900000}, int64_t{1000000}, int64_t{1100000}, int64_t{1200000}, int64_t{1300000}}) {
        SCOPED_TRACE("newer overlay from " + std::to_string(switchAt));
        testsupport::Watchdog dog("unprocessed half, overlay inside a source frame");
        PipelineHost host(4);
        host.recorder.capture = true;
        host.Size(kW, kH, kW, kH);
        host.SetCompareMode(1);
        host.vp->SetFrameRate(50);
        SetRect(*host.vp, kW, kH, kW, kH);
        OverlayImage a(kW, kH), b(kW, kH);
        for (int x : {10, 50}) {
            a.Set(x, 5, 100, 255);
            b.Set(x, 5, 200, 255);
        }
        AddOverlay(*host.vp, a, 0, INT64_MAX / 2, false);
        AddOverlay(*host.vp, b, switchAt, INT64_MAX / 2, false);
        std::vector<std::unique_ptr<VideoFrame>> frames;
        for (int i = 0; i < 8; ++i) {
            frames.push_back(MakeChainFrame(kW, kH, 16, i * kInterval));
            frames.back()->unprocessedPlanes = frames.back()->planes;
            host.Feed(frames.back().get());
        }
        host.vp->Drain();
        const auto d = host.recorder.Take();
        ASSERT_EQ(d.size(), 15u); // S(0), then a midpoint and a source frame per source
        for (size_t i = 0; i < d.size(); ++i) {
            const int64_t start = static_cast<int64_t>(i) * (kInterval / 2);
            ASSERT_EQ(d[i].start, start);
            // The source the frame is made from, and when its first frame was made.
            const int64_t k = (start + kInterval - 1) / kInterval;
            const int64_t firstRead = k == 0 ? 0 : k * kInterval - kInterval / 2;
            EXPECT_EQ(LumaAt(d[i], 10, kH - 1 - 5), start >= switchAt ? newer : older) << "processed half at " << start;
            EXPECT_EQ(LumaAt(d[i], 50, kH - 1 - 5), firstRead >= switchAt ? newer : older)
                << "unprocessed half at " << start;
            EXPECT_EQ(LumaAt(d[i], 51, kH - 1 - 5), 16);
        }
    }
}

// Compare mode 3 with the output twice the input and the entry prepared:
// the scaler shows the processed centre half on the left, and the overlay's
// centre half follows it, moved left by a quarter of the output width. The
// unprocessed half shows the overlay drawn at its own size into the
// unprocessed copy, scaled with it.
TEST(OverlayPipelineThreaded, CompareModeThreeShiftsThePreparedOverlay) {
    testsupport::Watchdog dog("compare mode 3 overlay");
    PipelineHost host(2);
    host.recorder.capture = true;
    host.Size(kW, kH, 2 * kW, 2 * kH);
    host.SetCompareMode(3);
    host.vp->SetEnhanceEnabled(1);
    OverlayImage img(kW, kH);
    img.Fill(20, 4, 27, 27, 200, 255); // display columns 40..55, rows 8..55
    const OverlayGeometry g = Geometry(kW, kH, 2 * kW, 2 * kH);
    host.vp->SetOverlayRect(&g);
    AddOverlay(*host.vp, img, 0, 0, true);
    std::vector<std::unique_ptr<VideoFrame>> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(MakeChainFrame(kW, kH, 16, i * kInterval));
        frames.back()->unprocessedPlanes = frames.back()->planes;
        host.Feed(frames.back().get());
    }
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_FALSE(d.empty());
    const int q = 2 * kW / 4, drawn = Mix(16, 200, 255);
    for (const Delivery& x : d) {
        ASSERT_EQ(x.width, 2 * kW);
        for (int row : {16, 32, 48}) {
            EXPECT_EQ(LumaAt(x, 47 - q, row), drawn) << "shifted overlay, row " << row;
            EXPECT_EQ(LumaAt(x, 47, row), 16) << "unshifted place, row " << row;
            // Unprocessed centre half [16, 48) scaled into [64, 128): image
            // column 23 lands on 64 + 2 * (23 - 16).
            EXPECT_EQ(LumaAt(x, 64 + 2 * (23 - 16), row), drawn) << "unprocessed half, row " << row;
        }
        EXPECT_EQ(LumaAt(x, 47 - q, 2), 16);
    }
}

// A display size other than the output size: the prepared planes' rows flip
// by the output height (63 - y on 128 x 64 output). Opaque image rows 2..9
// (a flat 200) make the band rows 1..10; the flat part of it comes out of
// preparation flat, 199 once blended over 16. Display 64 x 32 (band at
// display rows 1..10): display rows 3..9 land on output rows 60..54, not on
// 28..22. Display 192 x 96 (band at display rows 3..32): rows 8..27 land on
// 55..36; flipped by the display height they would have gone to rows 87..68,
// off the frame. Nothing outside the band's rows changes.
TEST(OverlayPipelineThreaded, DisplaySizeOtherThanTheOutputFlipsByTheOutputHeight) {
    struct Case {
        int dw, dh, bandTop, bandBottom, flatTop, flatBottom, column;
    };
    for (const Case& c : {Case{kW, kH, 1, 10, 3, 9, 20}, Case{3 * kW, 3 * kH, 3, 32, 8, 27, 60}}) {
        SCOPED_TRACE("display " + std::to_string(c.dw) + "x" + std::to_string(c.dh));
        testsupport::Watchdog dog("overlay display size");
        PipelineHost host(2);
        host.recorder.capture = true;
        host.Size(kW, kH, 2 * kW, 2 * kH);
        host.vp->SetEnhanceEnabled(1);
        OverlayImage img(kW, kH);
        img.Fill(8, 2, 39, 9, 200, 255);
        SetRect(*host.vp, kW, kH, c.dw, c.dh);
        AddOverlay(*host.vp, img, 0, 0, true);
        std::vector<std::unique_ptr<VideoFrame>> frames;
        for (int i = 0; i < 2; ++i) {
            frames.push_back(MakeChainFrame(kW, kH, 16, i * kInterval));
            host.Feed(frames.back().get());
        }
        host.vp->Drain();
        const auto d = host.recorder.Take();
        ASSERT_FALSE(d.empty());
        const int last = 2 * kH - 1;
        for (const Delivery& x : d) {
            ASSERT_EQ(x.height, 2 * kH);
            for (int y = 0; y < 2 * kH; ++y) {
                const int v = LumaAt(x, c.column, y);
                if (y >= last - c.flatBottom && y <= last - c.flatTop) {
                    EXPECT_EQ(v, Mix(16, 200, 255)) << "row " << y;
                } else if (y < last - c.bandBottom || y > last - c.bandTop) {
                    EXPECT_EQ(v, 16) << "row " << y;
                }
            }
        }
    }
}

// Holds the job of one frame just before `switchAt` until a job of a frame
// at or after it has ended, so that a later frame is finished first.
class LaterFirstProbe : public VornProcess::Probe {
public:
    explicit LaterFirstProbe(int64_t at) : switchAt(at) {}
    void OnJobStart(int, VideoFrame* o) override {
        if (o->startTime < switchAt - kInterval || o->startTime >= switchAt) return;
        std::unique_lock<std::mutex> g(m);
        if (held) return;
        held = true;
        cv.wait(g, [this] { return released; });
    }
    void OnJobEnd(int, VideoFrame* o) override {
        if (o->startTime < switchAt) return;
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    }
    const int64_t switchAt;
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
};

// A frame shows the entry current at its own time, whichever worker
// finishes first: the later frame, done first, must not retire the earlier
// frame's entry.
TEST(OverlayPipelineThreaded, FramesFinishedOutOfOrderShowTheirOwnEntry) {
    testsupport::Watchdog dog("out-of-order overlay pick");
    PipelineHost host(4);
    host.recorder.capture = true;
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    const int64_t switchAt = 5 * kInterval;
    LaterFirstProbe probe(switchAt);
    host.vp->SetProbe(&probe);
    SetRect(*host.vp, kW, kH, kW, kH);
    OverlayImage a(kW, kH), b(kW, kH);
    a.Set(3, 3, 100, 255);
    b.Set(3, 3, 200, 255);
    AddOverlay(*host.vp, a, 0, INT64_MAX / 2, false);
    AddOverlay(*host.vp, b, switchAt, INT64_MAX / 2, false);
    std::vector<std::unique_ptr<VideoFrame>> frames;
    for (int i = 0; i < 9; ++i) {
        frames.push_back(MakeChainFrame(kW, kH, 16, i * kInterval));
        host.Feed(frames.back().get());
    }
    host.vp->Drain();
    host.vp->SetProbe(nullptr);
    EXPECT_TRUE(probe.held);
    const auto d = host.recorder.Take();
    ASSERT_FALSE(d.empty());
    for (const Delivery& x : d)
        EXPECT_EQ(LumaAt(x, 3, kH - 1 - 3), Mix(16, x.start < switchAt ? 100 : 200, 255)) << "frame at " << x.start;
}

// The host remakes the entries and reloads every one of them while a job
// that picked one is in flight: the job blends nothing rather than the
// picture that took the entry's place.
TEST(OverlayPipelineThreaded, EntryReloadedAfterThePickIsNotBlended) {
    testsupport::Watchdog dog("reloaded overlay entry");
    PipelineHost host(2);
    host.recorder.capture = true;
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    GateProbe gate;
    host.vp->SetProbe(&gate);
    SetRect(*host.vp, kW, kH, kW, kH);
    OverlayImage first(kW, kH);
    first.Set(3, 3, 100, 255);
    AddOverlay(*host.vp, first, 0, 0, true);
    auto f = MakeChainFrame(kW, kH, 16, 0);
    host.Feed(f.get());
    gate.WaitStarted();
    SetRect(*host.vp, kW, kH, kW, kH);
    for (int i = 0; i < 15; ++i) {
        OverlayImage other(kW, kH);
        other.Set(3, 3, static_cast<uint8_t>(150 + i), 255);
        AddOverlay(*host.vp, other, 0, 0, true);
    }
    gate.Open();
    host.vp->Drain();
    host.vp->SetProbe(nullptr);
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(LumaAt(d[0], 3, kH - 1 - 3), 16);
}

// The host's thread adds, re-times, replaces and remakes overlays (with
// enhancement switching, so some are prepared) while frames flow through
// four workers; afterwards a sticky overlay shows on every frame.
TEST(OverlayPipelineThreaded, OverlaysAddedWhileFramesFlow) {
    testsupport::Watchdog dog("overlays while frames flow", 60);
    PipelineHost host(4);
    host.recorder.capture = true;
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    SetRect(*host.vp, kW, kH, kW, kH);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> clock{0};
    std::thread hostThread([&] {
        std::mt19937 rng(11);
        for (int i = 0; !stop.load(); ++i) {
            OverlayImage img(kW, kH);
            const int x0 = static_cast<int>(rng() % kW), y0 = static_cast<int>(rng() % kH);
            img.Fill(x0, y0, std::min(kW - 1, x0 + 20), std::min(kH - 1, y0 + 5), static_cast<uint8_t>(rng()), 200);
            const int64_t t = clock.load();
            AddOverlay(*host.vp, img, t, t + static_cast<int64_t>(rng() % 4) * kInterval, rng() % 4 == 0,
                       rng() % 5 == 0);
            if (i % 7 == 3) SetRect(*host.vp, kW, kH, kW, kH);
            if (i % 5 == 1) host.vp->SetEnhanceEnabled(static_cast<uint8_t>(rng() & 1));
            std::this_thread::yield();
        }
    });
    std::vector<std::unique_ptr<VideoFrame>> frames;
    for (int i = 0; i < 60; ++i) {
        frames.push_back(MakeChainFrame(kW, kH, 16, i * kInterval));
        clock.store(i * kInterval);
        host.Feed(frames.back().get());
    }
    stop.store(true);
    hostThread.join();
    host.vp->Drain();
    host.vp->SetEnhanceEnabled(0);
    OverlayImage last(kW, kH);
    last.Set(7, 9, 235, 255);
    AddOverlay(*host.vp, last, 0, 0, true, true);
    host.recorder.Clear();
    for (int i = 60; i < 66; ++i) {
        frames.push_back(MakeChainFrame(kW, kH, 16, i * kInterval));
        host.Feed(frames.back().get());
    }
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_FALSE(d.empty());
    for (const Delivery& x : d) EXPECT_EQ(LumaAt(x, 7, kH - 1 - 9), 234) << "frame at " << x.start;
}

} // namespace
} // namespace qz::test
