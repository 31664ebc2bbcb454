// The depth engine's intake on one thread: edge padding, the motion field of
// a known shift, the scene test after a reset, the analysis copies of a
// scaled source and the engine's own copy of the strength.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "stereo/DepthSlot.h"
#include "stereo/StereoDepthEngineFrames.h"

namespace qz {
namespace {

using depthtest::MakeSource;
using depthtest::PaddedOf;
using depthtest::SetUpAtSourceSize;
using depthtest::Texture;

// A job over two source frames; the test plays the output thread and frees
// the slot once it has looked at it.
struct Job {
    VideoFrame frame;
    Job(VideoFrame* prev, VideoFrame* cur) {
        frame.prevSource = prev;
        frame.nextSource = cur;
    }
    DepthSlot* Push(StereoDepthEngine& e) {
        e.PushFrame(&frame);
        return frame.depthSlot;
    }
};

TEST(PadPlaneEdges, BorderRepeatsTheNearestInnerSample) {
    // 8 x 7 plane, border 2: inner samples 10 * y + x for x in 2..5, y in 2..4.
    const int w = 8, h = 7, b = 2;
    std::vector<uint8_t> p(w * h, 0xEE);
    for (int y = b; y < h - b; ++y)
        for (int x = b; x < w - b; ++x) p[y * w + x] = static_cast<uint8_t>(10 * y + x);
    PadPlaneEdges(p.data(), w, h, b);
    const uint8_t want[7][8] = {
        {22, 22, 22, 23, 24, 25, 25, 25}, {22, 22, 22, 23, 24, 25, 25, 25}, {22, 22, 22, 23, 24, 25, 25, 25},
        {32, 32, 32, 33, 34, 35, 35, 35}, {42, 42, 42, 43, 44, 45, 45, 45}, {42, 42, 42, 43, 44, 45, 45, 45},
        {42, 42, 42, 43, 44, 45, 45, 45},
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(p[y * w + x], want[y][x]) << x << "," << y;
}

// The picture moves by (dx, dy) between two frames: every block of the newer
// frame whose match lies inside the older picture points back by (-dx, -dy).
struct ShiftCase {
    int dx, dy;
};
std::ostream& operator<<(std::ostream& o, const ShiftCase& c) { return o << "(" << c.dx << ", " << c.dy << ")"; }

class StereoDepthEngineShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(StereoDepthEngineShift, InteriorVectorsPointBackAlongTheShift) {
    const int w = 320, h = 240, dx = GetParam().dx, dy = GetParam().dy;
    const int BX = PaddedOf(w) / 16, BY = PaddedOf(h) / 16;
    StereoDepthEngine e(2);
    SetUpAtSourceSize(e, w, h);
    auto a = MakeSource(w, h, [](int x, int y) { return Texture(x, y); });
    auto b = MakeSource(w, h, [dx, dy](int x, int y) { return Texture(x - dx, y - dy); });
    Job first(a.get(), a.get());
    ASSERT_NE(first.Push(e), nullptr);
    first.frame.depthSlot->event.Set();
    Job second(a.get(), b.get());
    DepthSlot* s = second.Push(e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sceneChange, 0);

    // Blocks whose match needs no border sample: |shift| <= 16 keeps them
    // two blocks inside.
    const int margin = 2 + (std::max(std::abs(dx), std::abs(dy)) - 1) / 16;
    for (int by = 0; by < BY; ++by)
        for (int bx = 0; bx < BX; ++bx) {
            const BlockRecord& r = s->records[by * BX + bx];
            const bool ring = bx == 0 || by == 0 || bx == BX - 1 || by == BY - 1;
            if (ring) {
                EXPECT_EQ(r.flags, 0) << "border block " << bx << "," << by;
                continue;
            }
            EXPECT_EQ(r.flags & 1, 1) << bx << "," << by;
            if (bx < margin || by < margin || bx >= BX - margin || by >= BY - margin) continue;
            EXPECT_EQ(r.mvx, -dx) << bx << "," << by;
            EXPECT_EQ(r.mvy, -dy) << bx << "," << by;
            EXPECT_EQ(r.cost, 0) << bx << "," << by;
            EXPECT_EQ(r.flags & 2, 0) << bx << "," << by;
        }

    // Each vector is carried to the block on the side it came from: sign -1,
    // target ((16 bx - mvx + 8) / 16, (16 by - mvy + 8) / 16).
    const int ox = (dx + 8) / 16, oy = (dy + 8 + 16 * BY) / 16 - BY; // floor for dy < 0 from row >= 1
    for (int by = margin + 1; by < BY - margin - 1; ++by)
        for (int bx = margin + 1; bx < BX - margin - 1; ++bx) {
            const BlockRecord& p = e.motion.projected[(by + oy) * BX + bx + ox];
            EXPECT_EQ(p.flags, 0) << bx << "," << by;
            EXPECT_EQ(p.mvx, -dx) << bx << "," << by;
            EXPECT_EQ(p.mvy, -dy) << bx << "," << by;
        }
    // A picture moving up pushes row 1's vectors into the unsearched top row
    // (a projection along the vectors would leave that row empty).
    if (oy < 0)
        for (int bx = margin; bx < BX - margin - 1; ++bx) {
            const BlockRecord& p = e.motion.projected[bx + ox];
            EXPECT_EQ(p.flags, 0) << bx;
            EXPECT_EQ(p.mvy, -dy) << bx;
        }
}

// (+5, -3) stays on its block; (+8, -9) lands one block right and one up,
// where a projection with sign +1 would stay in the column and go one down.
INSTANTIATE_TEST_SUITE_P(Shifts, StereoDepthEngineShift, testing::Values(ShiftCase{5, -3}, ShiftCase{8, -9}));

TEST(StereoDepthEngine, FirstPushAfterResetIsASceneChangeAndAnIdenticalSecondIsNot) {
    const int w = 320, h = 240;
    StereoDepthEngine e(1);
    SetUpAtSourceSize(e, w, h);
    auto a = MakeSource(w, h, [](int x, int y) { return Texture(x, y); });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Job first(a.get(), a.get());
        ASSERT_NE(first.Push(e), nullptr);
        EXPECT_EQ(first.frame.depthSlot->sceneChange, 1);
        first.frame.depthSlot->event.Set();
        Job second(a.get(), a.get());
        ASSERT_NE(second.Push(e), nullptr);
        EXPECT_EQ(second.frame.depthSlot->sceneChange, 0);
        // A still picture: every searched block at (0, 0) for its own cost.
        const int BX = PaddedOf(w) / 16;
        for (int by = 1; by < PaddedOf(h) / 16 - 1; ++by)
            for (int bx = 1; bx < BX - 1; ++bx) {
                const BlockRecord& r = second.frame.depthSlot->records[by * BX + bx];
                ASSERT_EQ(r.mvx, 0);
                ASSERT_EQ(r.mvy, 0);
                ASSERT_EQ(r.cost, 0);
            }
        second.frame.depthSlot->event.Set();
        e.Reset();
    }
}

TEST(StereoDepthEngine, PushReusesTheOldestSlotOnlyOnceItIsFree) {
    StereoDepthEngine e(2);
    SetUpAtSourceSize(e, 64, 48);
    auto a = MakeSource(64, 48, [](int x, int y) { return Texture(x, y); });
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<DepthSlot*> claimed;
    for (int i = 0; i < 4; ++i) {
        jobs.push_back(std::make_unique<Job>(a.get(), a.get()));
        claimed.push_back(jobs.back()->Push(e));
        ASSERT_NE(claimed.back(), nullptr);
        for (int j = 0; j < i; ++j) EXPECT_NE(claimed[j], claimed[i]);
    }
    // The oldest slot is at the back again; once freed, the fifth push takes it.
    EXPECT_EQ(e.slots.Back(), claimed[0]);
    claimed[0]->event.Set();
    Job fifth(a.get(), a.get());
    EXPECT_EQ(fifth.Push(e), claimed[0]);
    EXPECT_EQ(e.slots.At(0), claimed[0]);
    EXPECT_EQ(e.slots.Back(), claimed[1]);
}

TEST(StereoDepthEngine, ScaledAnalysisRowsBelowThePictureRepeatItsLastRow) {
    // A 960 x 540 source analysed at 480 x 360 in a 368-row buffer.
    const int w = 960, h = 540;
    FrameInfo analysis;
    analysis.width = 480;
    analysis.height = 360;
    analysis.pitch = 512;
    analysis.bufferStride = 480;
    analysis.bufferHeight = 368;
    const FrameInfo source = depthtest::SourceInfo(w, h);
    StereoDepthEngine e(1);
    e.SetFrameInfo(&analysis, 512, 400, 1920, 1080, 1920, w, h, source.pitch);
    e.EnableAnalysisScalers(true, &source, &analysis);
    e.Reset();
    ASSERT_TRUE(e.IsSetUp());
    ASSERT_EQ(e.scalersOn, 1);

    // Rows darken toward the bottom, so the last row differs from the rest.
    auto cur = MakeSource(w, h, [](int x, int y) { return static_cast<uint8_t>(40 + y / 3 + (x & 7)); }, 90);
    cur->CreateChild(&analysis, 512, 400);
    ASSERT_NE(cur->analysisFrame, nullptr);
    VideoFrame* child = cur->analysisFrame;
    std::memset(child->planes.buffer, 0xEE, child->PlaneBufferBytes());

    Job job(cur.get(), cur.get());
    ASSERT_NE(job.Push(e), nullptr);
    EXPECT_EQ(job.frame.analysisCur, child);
    EXPECT_EQ(cur->analysisReady, 1);
    const uint8_t* y = child->planes.innerY;
    for (int r = 360; r < 368; ++r)
        ASSERT_EQ(std::memcmp(y + r * 512, y + 359 * 512, 480), 0) << "luma row " << r;
    for (const uint8_t* c : {child->planes.innerU, child->planes.innerV})
        for (int r = 180; r < 184; ++r) ASSERT_EQ(std::memcmp(c + r * 256, c + 179 * 256, 240), 0) << "chroma row " << r;
    // The padding carries the same row on into the bottom border, and the
    // flat chroma stays flat through the scaler.
    for (int r = 368; r < 384; ++r) ASSERT_EQ(std::memcmp(y + r * 512, y + 359 * 512, 480), 0) << "border row " << r;
    for (int i = 0; i < 256 * 200; ++i) ASSERT_EQ(child->planes.u[i], 90) << i;
    EXPECT_NE(y[359 * 512], y[0]);
}

// The 4-tap scalers have no tables for a source axis under 4 samples (luma
// under 4, chroma of a frame under 8): such a flat source must still give a
// flat analysis picture, not leave the child's earlier content.
TEST(StereoDepthEngine, ShortSourcesStillFillTheScaledAnalysisPicture) {
    struct Size {
        int w, h;
    };
    FrameInfo analysis;
    analysis.width = 480;
    analysis.height = 360;
    analysis.pitch = 512;
    analysis.bufferStride = 480;
    analysis.bufferHeight = 368;
    for (const Size s : {Size{2, 2}, Size{3, 3}, Size{6, 6}, Size{2, 40}, Size{40, 2}, Size{40, 6}, Size{6, 40}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const FrameInfo source = depthtest::SourceInfo(s.w, s.h);
        StereoDepthEngine e(1);
        e.SetFrameInfo(&analysis, 512, 400, 2 * s.w, s.h & ~1, 2 * s.w, s.w, s.h, source.pitch);
        e.EnableAnalysisScalers(true, &source, &analysis);
        e.Reset();
        ASSERT_TRUE(e.IsSetUp());
        auto cur = MakeSource(s.w, s.h, [](int, int) { return uint8_t{100}; }, 90);
        cur->CreateChild(&analysis, 512, 400);
        VideoFrame* child = cur->analysisFrame;
        ASSERT_NE(child, nullptr);
        std::memset(child->planes.buffer, 0xEE, child->PlaneBufferBytes());
        Job job(cur.get(), cur.get());
        ASSERT_NE(job.Push(e), nullptr);
        int wrong = 0;
        for (int i = 0; i < 512 * 400; ++i) wrong += child->planes.y[i] != 100;
        for (int i = 0; i < 256 * 200; ++i) wrong += (child->planes.u[i] != 90) + (child->planes.v[i] != 90);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(StereoDepthEngine, KeepsTheStrengthWithinWhatTheRendererTakes) {
    struct Case {
        uint32_t set;
        int32_t kept;
    } cases[] = {{0, 0}, {128, 128}, {255, 255}, {256, 256}, {257, 256}, {300000000u, 256}, {4000000000u, 0},
                 {0xFFFFFFFFu, 0}};
    StereoDepthEngine e(1);
    EXPECT_EQ(e.strength, 128);
    for (const Case& c : cases) {
        e.SetStrength(c.set);
        EXPECT_EQ(e.strength, c.kept) << c.set;
    }
}

TEST(StereoDepthEngine, SlotMapsAndRecordsStartZeroedAtEverySetUp) {
    StereoDepthEngine e(2);
    for (int round = 0; round < 3; ++round) {
        SetUpAtSourceSize(e, 96, 64);
        ASSERT_EQ(e.slots.Size(), 4);
        for (int i = 0; i < e.slots.Size(); ++i) {
            DepthSlot* s = e.slots.At(i);
            const size_t bytes = static_cast<size_t>(PaddedOf(96)) * PaddedOf(64);
            for (size_t k = 0; k < bytes; ++k) ASSERT_EQ(s->depthMap[k], 0) << "slot " << i;
            EXPECT_EQ(s->depthInterior, s->depthMap + 16 * PaddedOf(96) + 16);
            std::memset(s->depthMap, 0xAB, bytes);
        }
        e.FreeBuffers();
        EXPECT_FALSE(e.IsSetUp());
        EXPECT_EQ(e.slots.Size(), 0);
    }
}

TEST(StereoDepthEngine, NothingIsClaimedBeforeTheSetUp) {
    StereoDepthEngine e(1);
    auto a = MakeSource(64, 48, [](int x, int y) { return Texture(x, y); });
    Job job(a.get(), a.get());
    job.frame.depthSlot = reinterpret_cast<DepthSlot*>(&job); // stale from an earlier use
    EXPECT_EQ(job.Push(e), nullptr);
    e.EstimateDepth(0, &job.frame); // no slot: nothing to do
    e.Reset();
}

} // namespace
} // namespace qz
