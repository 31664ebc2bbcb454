// The overlay queue: which entry a frame shows, expiry, and what the
// pipeline's AddOverlay admits, re-times or ignores.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/OverlayQueue.h"
#include "pipeline/OverlayTestImages.h"
#include "pipeline/VornProcess.h"

namespace qz::test {
namespace {

constexpr int64_t kFrame = 10; // frame duration in these tests

// A queue whose entries have buffers for 8 x 8 pictures.
struct Queue {
    OverlayQueue q;
    Queue() {
        for (int i = 0; i < q.Count(); ++i) EXPECT_TRUE(q.At(i)->SetGeometry(Geometry(8, 8, 8, 8)));
    }
    // A visible picture (one opaque pixel whose luma tells them apart).
    OverlayBitmap* Add(uint8_t tag, int64_t start, int64_t end, bool sticky = false) {
        OverlayImage img(8, 8);
        img.Set(3, 3, tag, 255);
        const OverlayImageRecord r = img.Record(start, end, sticky);
        ++q.usedCount;
        return q.Push(&r, 0);
    }
    int Pick(int64_t start) {
        const OverlayBitmap* e = q.PickCurrent(start, start + kFrame);
        return e ? e->image[(3 * 8 + 3) * 4 + 2] : -1;
    }
};

TEST(OverlayQueue, FifteenEntriesExistFromTheStart) {
    OverlayQueue q;
    EXPECT_EQ(q.Count(), 15);
    EXPECT_EQ(q.usedCount, 0);
    // Push before any geometry recycles an entry without buffers: it stays
    // transparent and is never picked.
    OverlayImage img(8, 8);
    img.Set(1, 1, 50, 255);
    const OverlayImageRecord r = img.Record(0, 100);
    ASSERT_NE(q.Push(&r, 1), nullptr);
    q.usedCount = 1;
    EXPECT_EQ(q.PickCurrent(0, 10), nullptr);
    EXPECT_EQ(q.Count(), 15);
}

// Starts 10 and 20: a frame at 15 shows the older, a frame at 20 the newer,
// and the older one leaves use.
TEST(OverlayQueue, NewerEntryTakesOverAtItsStart) {
    Queue t;
    t.Add(1, 10, 1000);
    t.Add(2, 20, 1000);
    EXPECT_EQ(t.Pick(15), 1);
    EXPECT_EQ(t.q.usedCount, 2);
    EXPECT_EQ(t.Pick(20), 2);
    EXPECT_EQ(t.q.usedCount, 1);
    // The older one is gone for good, even for an earlier frame.
    EXPECT_EQ(t.Pick(12), 2);
    // Before the oldest in use started it is still the one picked.
    Queue u;
    u.Add(3, 100, 1000);
    EXPECT_EQ(u.Pick(0), 3);
}

TEST(OverlayQueue, StickyNewerEntryCountsAsStarted) {
    Queue t;
    t.Add(1, 0, 1000);
    t.Add(2, 500, 1000, true);
    EXPECT_EQ(t.Pick(10), 2);
    EXPECT_EQ(t.q.usedCount, 1);
}

// An entry that ended five frame durations ago is expired: it is still shown
// on five such frames and the list empties on the sixth.
TEST(OverlayQueue, ExpiredEntryShowsFiveFramesThenTheListEmpties) {
    Queue t;
    t.Add(7, 0, 100);
    EXPECT_EQ(t.Pick(149), 7); // 49 after the end: not yet expired
    EXPECT_EQ(t.q.missCount, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.Pick(150 + i * kFrame), 7) << "expired frame " << i + 1;
        EXPECT_EQ(t.q.missCount, i + 1);
    }
    EXPECT_EQ(t.Pick(200), -1);
    EXPECT_EQ(t.q.usedCount, 0);
    EXPECT_EQ(t.Pick(210), -1);
}

TEST(OverlayQueue, StickyEntryNeverExpires) {
    Queue t;
    t.Add(9, 0, 10, true);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(t.Pick(1000 + i * kFrame), 9);
    EXPECT_EQ(t.q.missCount, 0);
}

// Host sentinel times do not overflow the expiry test.
TEST(OverlayQueue, ExtremeTimesPickWithoutOverflow) {
    Queue t;
    t.Add(4, INT64_MIN, INT64_MIN);
    EXPECT_EQ(t.q.PickCurrent(INT64_MAX - 5, INT64_MAX)->startTime, INT64_MIN); // expired: shown
    Queue u;
    u.Add(5, 0, INT64_MAX);
    EXPECT_NE(u.q.PickCurrent(INT64_MIN, INT64_MAX), nullptr);
    EXPECT_EQ(u.q.missCount, 0);
}

TEST(OverlayQueue, PushRecyclesTheOldestAndKeepsTheCount) {
    Queue t;
    OverlayBitmap* oldest = t.q.At(14);
    OverlayBitmap* e = t.Add(1, 0, 10);
    EXPECT_EQ(e, oldest);
    EXPECT_EQ(t.q.At(0), e);
    EXPECT_EQ(t.q.Count(), 15);
}

// ---- admission through the pipeline ----

struct Pipeline {
    std::unique_ptr<VornProcess> vp = std::make_unique<VornProcess>(1);
    explicit Pipeline(int w = 16, int h = 16) {
        const OverlayGeometry g = Geometry(w, h, w, h);
        vp->SetOverlayRect(&g);
    }
    int Used() {
        std::lock_guard<std::mutex> g(vp->Overlays().lock);
        return vp->Overlays().usedCount;
    }
    int64_t NewestEnd() {
        std::lock_guard<std::mutex> g(vp->Overlays().lock);
        return vp->Overlays().At(0)->endTime;
    }
};

OverlayImage Tagged(int tag, int w = 16, int h = 16) {
    OverlayImage img(w, h);
    img.Set(tag % w, 2, static_cast<uint8_t>(tag), 255);
    return img;
}

// With 15 entries in use a new picture is ignored, unless replace-all is set.
TEST(OverlayAdmission, FifteenInUseIgnoreANewPictureUnlessReplaceAll) {
    Pipeline p;
    for (int i = 0; i < 15; ++i) {
        const OverlayImage img = Tagged(i + 1);
        const OverlayImageRecord r = img.Record(i * 10, i * 10 + 5);
        p.vp->AddOverlay(&r, false);
    }
    EXPECT_EQ(p.Used(), 15);
    const OverlayImage extra = Tagged(99);
    const OverlayImageRecord r = extra.Record(500, 600);
    p.vp->AddOverlay(&r, false);
    EXPECT_EQ(p.Used(), 15);
    EXPECT_EQ(p.NewestEnd(), 145); // still the fifteenth
    p.vp->AddOverlay(&r, true);
    EXPECT_EQ(p.Used(), 1);
    EXPECT_EQ(p.NewestEnd(), 600);
}

// The same picture again only moves the end time of the newest entry.
TEST(OverlayAdmission, SamePictureIsRetimed) {
    Pipeline p;
    const OverlayImage img = Tagged(3);
    OverlayImageRecord r = img.Record(0, 100);
    p.vp->AddOverlay(&r, false);
    r.startTime = 50;
    r.endTime = 300;
    r.sticky = 1;
    p.vp->AddOverlay(&r, false);
    EXPECT_EQ(p.Used(), 1);
    std::lock_guard<std::mutex> g(p.vp->Overlays().lock);
    const OverlayBitmap* e = p.vp->Overlays().At(0);
    EXPECT_EQ(e->endTime, 300);
    EXPECT_EQ(e->startTime, 0);
    EXPECT_EQ(e->sticky, 0);
}

// Overlays before any geometry, after a negative one, or without a picture:
// nothing is admitted (and nothing is read from the record's picture).
TEST(OverlayAdmission, NothingIsAdmittedWithoutGeometryOrPicture) {
    const OverlayImage img = Tagged(5);
    OverlayImageRecord r = img.Record(0, 10);
    {
        VornProcess vp(1);
        vp.AddOverlay(&r, false);
        vp.AddOverlay(nullptr, false);
        std::lock_guard<std::mutex> g(vp.Overlays().lock);
        EXPECT_EQ(vp.Overlays().usedCount, 0);
        EXPECT_EQ(vp.Overlays().Count(), 15);
    }
    for (const OverlayGeometry& geo : {Geometry(-1, -1, -1, -1), Geometry(16, -1, 16, 16), Geometry(0, 0, 0, 0)}) {
        Pipeline p;
        p.vp->SetOverlayRect(&geo);
        const OverlayGeometry kept = p.vp->OverlayRect();
        EXPECT_GE(kept.imageWidth, 0);
        EXPECT_GE(kept.imageHeight, 0);
        EXPECT_GE(kept.displayWidth, 0);
        p.vp->AddOverlay(&r, false);
        EXPECT_EQ(p.Used(), 0);
    }
    Pipeline p;
    r.image = nullptr;
    p.vp->AddOverlay(&r, false);
    EXPECT_EQ(p.Used(), 0);
}

// A new frame description remakes the entries empty and keeps the image
// size the host set, with the display size of the output.
TEST(OverlayAdmission, FrameInfoEmptiesTheListAndSetsTheDisplaySize) {
    Pipeline p;
    const OverlayImage img = Tagged(8);
    const OverlayImageRecord r = img.Record(0, 10);
    p.vp->AddOverlay(&r, false);
    ASSERT_EQ(p.Used(), 1);
    const FrameInfo fi = MakeFrameInfo(32, 32, 64, 48);
    p.vp->SetFrameInfo(&fi);
    EXPECT_EQ(p.Used(), 0);
    const OverlayGeometry g = p.vp->OverlayRect();
    EXPECT_EQ(g.imageWidth, 16);
    EXPECT_EQ(g.imageHeight, 16);
    EXPECT_EQ(g.displayWidth, 64);
    EXPECT_EQ(g.displayHeight, 48);
}

} // namespace
} // namespace qz::test
