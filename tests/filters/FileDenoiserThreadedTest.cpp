// The denoiser engine on whole frames; every stage runs on pool threads.
#include <gtest/gtest.h>

#include <memory>

#include "common/ThreadPool.h"
#include "filters/DenoiseFrames.h"
#include "filters/DenoiseModel.h"
#include "filters/FileDenoiser.h"

namespace qz {
namespace {

using denoisetest::FillScene;
using denoisetest::LumaPlane;
using denoisetest::SmoothPass;
using denoisetest::TestFrame;

bool Denoise(FileDenoiser& d, TestFrame& f) { return d.Process(f.y.data(), f.u.data(), f.v.data(), f.w, f.h, f.pitch); }

// The history's luma as a plane of the frame's size at the padded width.
LumaPlane HistoryLuma(const FileDenoiser& d) {
    LumaPlane p(d.Width(), d.Height(), d.PaddedWidth());
    std::memcpy(p.s.data(), d.HistoryY(), p.s.size());
    return p;
}

void ExpectSameLuma(const LumaPlane& got, const LumaPlane& want, const char* what) {
    for (int y = 0; y < want.h; ++y)
        for (int x = 0; x < want.w; ++x) ASSERT_EQ(got.At(x, y), want.At(x, y)) << what << " at (" << x << "," << y << ")";
}

TEST(FileDenoiserThreaded, StrengthZeroLeavesTheFrameWhileTheHistoryAdvances) {
    FileDenoiser d(3);
    d.SetStrength(0);
    // Width and height not multiples of 16; the padding is the frame's.
    std::vector<uint8_t> lastHistory;
    for (int t = 0; t < 3; ++t) {
        TestFrame f(72, 40);
        FillScene(f, t, 6);
        const std::vector<uint8_t> before = f.y, beforeU = f.u, beforeV = f.v;
        const LumaPlane input = f.Luma();
        ASSERT_TRUE(Denoise(d, f));
        EXPECT_EQ(f.y, before);
        EXPECT_EQ(f.u, beforeU);
        EXPECT_EQ(f.v, beforeV);
        const LumaPlane h = HistoryLuma(d);
        if (t == 0) {
            // Against a black history every block matches badly and keeps
            // its smoothed pixels: the history is one smoothing pass.
            LumaPlane want = input;
            SmoothPass(input, want, 48);
            ExpectSameLuma(h, want, "first history");
            // The copied rows and columns are the input's.
            for (int y : {0, 1, 37, 38, 39})
                for (int x = 0; x < 72; ++x) ASSERT_EQ(h.At(x, y), input.At(x, y)) << x << "," << y;
            for (int y = 0; y < 40; ++y)
                for (int x : {0, 1, 70, 71}) ASSERT_EQ(h.At(x, y), input.At(x, y)) << x << "," << y;
        }
        std::vector<uint8_t> now(d.HistoryY(), d.HistoryY() + h.s.size());
        EXPECT_NE(now, lastHistory) << "frame " << t;
        lastHistory = now;
    }
}

TEST(FileDenoiserThreaded, StrengthSetsThePassesOfTheSmoothing) {
    // Width a multiple of 16 at pitch 64: frame and work planes share one
    // layout, so chained passes of the model read what the engine reads.
    struct Case {
        int strength, passes;
    };
    for (const Case c : {Case{0, 1}, Case{127, 1}, Case{128, 2}, Case{254, 2}, Case{255, 3}}) {
        FileDenoiser d(2);
        d.SetStrength(c.strength);
        TestFrame f(64, 48);
        FillScene(f, 0, 8);
        const LumaPlane in = f.Luma();
        LumaPlane p1 = in, p2 = in, p3 = in;
        SmoothPass(in, p1, c.passes == 3 ? 72 : 48);
        SmoothPass(p1, p2, 48);
        SmoothPass(p2, p3, 48);
        ASSERT_TRUE(Denoise(d, f));
        const LumaPlane& want = c.passes == 1 ? p1 : c.passes == 2 ? p2 : p3;
        ExpectSameLuma(HistoryLuma(d), want, "history");
        // The output: the frame's luma (twice smoothed from 128 on) mixed
        // with the history by the strength.
        const LumaPlane& frameLuma = c.passes == 1 ? in : p2;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const int fv = frameLuma.At(x, y), wv = want.At(x, y);
                ASSERT_EQ(f.CY(x, y), (fv * (256 - c.strength) + wv * c.strength) >> 8)
                    << "strength " << c.strength << " at (" << x << "," << y << ")";
            }
    }
}

// A dark flat frame: against black luma every block is still and takes the
// still kernels, which pull the chroma towards 128 by the least limit.
void ExpectFirstFrameAgainstBlackAndNeutral(FileDenoiser& d) {
    TestFrame f(64, 48);
    std::fill(f.y.begin(), f.y.end(), 2);
    std::fill(f.u.begin(), f.u.end(), 120);
    std::fill(f.v.begin(), f.v.end(), 136);
    ASSERT_TRUE(Denoise(d, f));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(d.HistoryY()[y * 64 + x], 1) << x << "," << y;
    for (int i = 0; i < 32 * 24; ++i) {
        ASSERT_EQ(d.HistoryU()[i], 122) << i;
        ASSERT_EQ(d.HistoryV()[i], 134) << i;
    }
}

TEST(FileDenoiserThreaded, FirstFrameAfterResetMeetsBlackLumaAndNeutralChroma) {
    FileDenoiser d(2);
    // One smoothing pass (below 128) leaves the flat 2; against black the
    // still kernel's dark rule halves it to 1 everywhere.
    d.SetStrength(100);
    ExpectFirstFrameAgainstBlackAndNeutral(d);
    // A few other frames, then a reset: the same as a fresh start.
    for (int t = 0; t < 3; ++t) {
        TestFrame f(64, 48);
        FillScene(f, t, 5);
        ASSERT_TRUE(Denoise(d, f));
    }
    d.ResetHistory();
    ExpectFirstFrameAgainstBlackAndNeutral(d);
}

TEST(FileDenoiserThreaded, FramesAreAddressedByTheirOwnPitch) {
    // The same pictures at the padded pitch and at a wide one with guarded
    // columns beyond the padded width: the same output, the guard kept.
    FileDenoiser a(2), b(2);
    a.SetStrength(180);
    b.SetStrength(180);
    for (int t = 0; t < 4; ++t) {
        TestFrame narrow(72, 40), wide(72, 40, 128, 64);
        FillScene(narrow, t, 7);
        FillScene(wide, t, 7);
        ASSERT_TRUE(Denoise(a, narrow));
        ASSERT_TRUE(Denoise(b, wide));
        ASSERT_EQ(narrow.Picture(), wide.Picture()) << "frame " << t;
        for (int y = 0; y < 64; ++y)
            for (int x = 80; x < 128; ++x) ASSERT_EQ(wide.CY(x, y), denoisetest::kGuard) << x << "," << y;
        for (int y = 48; y < 64; ++y)
            for (int x = 0; x < 128; ++x) ASSERT_EQ(wide.CY(x, y), denoisetest::kGuard) << x << "," << y;
    }
}

TEST(FileDenoiserThreaded, SizeComesFromTheFrameAndAChangeRestartsTheHistory) {
    FileDenoiser d(2), fresh(2);
    d.SetStrength(255);
    fresh.SetStrength(255);
    for (int t = 0; t < 3; ++t) {
        TestFrame f(64, 48);
        FillScene(f, t, 5);
        ASSERT_TRUE(Denoise(d, f));
    }
    // Half-height frames, as fields come, in buffers of exactly their size.
    TestFrame field(64, 24), same(64, 24);
    FillScene(field, 5, 5);
    FillScene(same, 5, 5);
    ASSERT_TRUE(Denoise(d, field));
    ASSERT_TRUE(Denoise(fresh, same));
    EXPECT_EQ(d.Width(), 64);
    EXPECT_EQ(d.Height(), 24);
    EXPECT_EQ(field.y, same.y);
    EXPECT_EQ(field.u, same.u);
    EXPECT_EQ(field.v, same.v);
}

TEST(FileDenoiserThreaded, FramesBelowEightByEightPassUntouched) {
    FileDenoiser d(2);
    d.SetStrength(255);
    for (auto [w, h] : {std::pair{7, 7}, {8, 7}, {7, 8}, {2, 64}, {64, 3}, {0, 16}, {-8, -8}}) {
        TestFrame f(16, 16);
        FillScene(f, 0, 9);
        const std::vector<uint8_t> before = f.y;
        EXPECT_FALSE(d.Process(f.y.data(), f.u.data(), f.v.data(), w, h, 16)) << w << "x" << h;
        EXPECT_EQ(f.y, before) << w << "x" << h;
    }
    // Over-long sizes are refused before anything is read.
    uint8_t px[16] = {};
    EXPECT_FALSE(d.Process(px, px, px, 8193, 8, 8200));
    EXPECT_FALSE(d.Process(px, px, px, 64, 64, 32)); // pitch below the width
    TestFrame f(8, 8);
    FillScene(f, 0, 9);
    EXPECT_TRUE(Denoise(d, f));
}

TEST(FileDenoiserThreaded, OneAndEightWorkersGiveTheSameOutput) {
    ThreadPool pool;
    ASSERT_EQ(pool.Create(8, 16), 0);
    FileDenoiser one(1), eight(8);
    eight.SetThreadPool(&pool);
    ASSERT_EQ(eight.WorkerCount(), 8);
    int kinds[5] = {};
    const int strengths[] = {0, 100, 200, 255, 160, 128, 60, 255};
    for (int t = 0; t < 8; ++t) {
        TestFrame a(200, 120), b(200, 120);
        // Light noise, so that blocks match well enough for every blend.
        // The scene pans, then holds still for a while.
        const int at[] = {0, 1, 2, 3, 3, 3, 3, 4};
        const int noise[] = {0, 0, 2, 6, 2, 6, 2, 0};
        FillScene(a, at[t], noise[t]);
        FillScene(b, at[t], noise[t]);
        one.SetStrength(strengths[t]);
        eight.SetStrength(strengths[t]);
        ASSERT_TRUE(Denoise(one, a));
        ASSERT_TRUE(Denoise(eight, b));
        ASSERT_EQ(a.y, b.y) << "frame " << t;
        ASSERT_EQ(a.u, b.u) << "frame " << t;
        ASSERT_EQ(a.v, b.v) << "frame " << t;
        const MotionSearch& s = one.Search();
        for (int i = 0; i < s.blockCount; ++i) kinds[static_cast<int>(FileDenoiser::ChooseBlend(s.current[i]).chroma)]++;
    }
    // The scene exercises every blend, not only the kept blocks.
    for (int k = 0; k < 5; ++k) EXPECT_GT(kinds[k], 0) << "chroma blend " << k;
}

} // namespace
} // namespace qz
