// The denoiser engine on whole frames; every stage runs on pool threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// The blends of a picture moved by a known vector, from a model of the
// kernels' weights rather than the library's code. Frame 1 meets the black
// history, so every block keeps its smoothed pixels; frame 2 is frame 1 moved
// so that each block matches the history at (-5, +3), its chroma moved by
// (-2, +1) (half the vector, rounded toward zero: a floor would read one
// column off), plus an offset per block column and a spike per block. A block that matches within
// 384 takes the normal luma and the motion chroma blend at the vector, one
// within 3072 the weak ones; the limits follow the block's activity.
namespace movedblend {

constexpr int kW = 160, kH = 112, kMvx = -5, kMvy = 3;
// By block column, mod 5: small enough that the true vector stays the best
// match (costs below 1024 end the search), large enough for the weak row.
constexpr int kOffsets[] = {1, 3, -1, -2, 2};

int Offset(int lumaX) { return kOffsets[(lumaX / 16) % 5]; }
int Texture(int x, int y) {
    const double a = 40.0 * std::sin(x * 0.15) * std::cos(y * 0.11) + 25.0 * std::sin((x + y) * 0.29) +
                     12.0 * std::sin(x * 0.61 - y * 0.37);
    return 120 + static_cast<int>(std::lround(a));
}
int ChromaTexture(int x, int y, int plane) {
    return plane == 0 ? 110 + static_cast<int>(std::lround(30.0 * std::sin(x * 0.4 + y * 0.23)))
                      : 150 + static_cast<int>(std::lround(25.0 * std::cos(x * 0.31 - y * 0.5)));
}

void Fill(TestFrame& f, int t) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // One sample per block of frame 2 further off, kept by the
            // smoothing as an edge: the blends' middle weights.
            const int spike = x % 16 == 5 && y % 16 == 9 ? 18 : 0;
            const int v = t == 0 ? Texture(x, y) : Texture(x + kMvx, y + kMvy) + Offset(x) + spike;
            f.Y(x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            const int dx = t == 0 ? 0 : kMvx / 2, dy = t == 0 ? 0 : kMvy / 2, o = t == 0 ? 0 : Offset(2 * x);
            f.U(x, y) = static_cast<uint8_t>(std::clamp(ChromaTexture(x + dx, y + dy, 0) + o, 0, 255));
            f.V(x, y) = static_cast<uint8_t>(std::clamp(ChromaTexture(x + dx, y + dy, 1) + o, 0, 255));
        }
}

// Weights (p, r) over their sum, rounded to nearest, or floored where the
// kernel adds no rounding term.
int Mix(int p, int r, int wp, int wr, bool round) {
    const double v = (wp * p + wr * r) / static_cast<double>(wp + wr);
    return static_cast<int>(std::floor(round ? v + 0.5 : v));
}
enum class Kernel { NormalLuma, WeakLuma, McChroma, WeakChroma };
int Blend(Kernel k, int p, int r, int limit) {
    const int d = std::abs(p - r);
    if (d > 32) return p;
    int v = 0;
    switch (k) {
    case Kernel::NormalLuma: v = (d > 8 || p < 24) ? Mix(p, r, 1, 1, false) : Mix(p, r, 1, 3, true); break;
    case Kernel::WeakLuma:
    case Kernel::WeakChroma: v = d > 8 ? Mix(p, r, 3, 1, true) : Mix(p, r, 1, 1, true); break;
    case Kernel::McChroma: v = d > 8 ? Mix(p, r, 1, 1, true) : Mix(p, r, 1, 3, true); break;
    }
    return std::clamp(v, std::max(p - limit, 0), std::min(p + limit, 255));
}

} // namespace movedblend

TEST(FileDenoiserThreaded, MovedPictureBlendsWithTheHistoryAtItsVector) {
    using namespace movedblend;
    ThreadPool pool;
    ASSERT_TRUE(pool.Create(3, 6));
    FileDenoiser d(3);
    d.SetThreadPool(&pool);
    d.SetStrength(100); // one smoothing pass; the frame's own luma is kept
    TestFrame f1(kW, kH), f2(kW, kH);
    Fill(f1, 0);
    Fill(f2, 1);
    const LumaPlane in1 = f1.Luma(), in2 = f2.Luma();
    const std::vector<uint8_t> u1 = f1.u, v1 = f1.v, u2 = f2.u, v2 = f2.v;
    ASSERT_TRUE(Denoise(d, f1));
    // Against black every block is kept: the history is the smoothed frame.
    LumaPlane r = in1, p = in2;
    SmoothPass(in1, r, 48);
    SmoothPass(in2, p, 48);
    ExpectSameLuma(HistoryLuma(d), r, "first history");
    ASSERT_EQ(std::vector<uint8_t>(d.HistoryU(), d.HistoryU() + u1.size()), u1);
    ASSERT_EQ(std::vector<uint8_t>(d.HistoryV(), d.HistoryV() + v1.size()), v1);
    ASSERT_TRUE(Denoise(d, f2));

    const MotionSearch& s = d.Search();
    ASSERT_EQ(s.blocksAcross, kW / 16);
    ASSERT_EQ(s.blocksDown, kH / 16);
    int normal = 0, weak = 0, found = 0;
    for (int by = 0; by + 1 < s.blocksDown; ++by)
        for (int bx = 1; bx < s.blocksAcross; ++bx) {
            const BlockRecord& b = s.current[by * s.blocksAcross + bx];
            // Blocks searched from a wrong start (the left column has no
            // match at all and hands its vector on) may settle elsewhere.
            if (b.mvx != kMvx || b.mvy != kMvy) continue;
            ++found;
            // Cost, zero cost and activity of the smoothed block, by hand.
            const int x0 = 16 * bx, y0 = 16 * by;
            int cost = 0, zero = 0, activity = 0;
            for (int y = y0; y < y0 + 16; ++y)
                for (int x = x0; x < x0 + 16; ++x) {
                    cost += std::abs(p.At(x, y) - r.At(x + kMvx, y + kMvy));
                    zero += std::abs(p.At(x, y) - r.At(x, y));
                    if (y + 1 < y0 + 16)
                        activity += std::abs(p.At(x, y) - p.At(x + 1, y)) + std::abs(p.At(x, y) - p.At(x, y + 1));
                }
            ASSERT_EQ(b.cost, cost) << bx << "," << by;
            ASSERT_GE(zero, 768) << bx << "," << by;
            if (cost >= 3072) continue;
            const bool good = cost < 384;
            (good ? normal : weak)++;
            const int lumaLimit = std::clamp(activity / 64, 2, 8), chromaLimit = std::clamp(activity / 64, 2, 12);
            for (int y = y0; y < y0 + 16; ++y)
                for (int x = x0; x < x0 + 16; ++x) {
                    const int want = Blend(good ? Kernel::NormalLuma : Kernel::WeakLuma, p.At(x, y),
                                           r.At(x + kMvx, y + kMvy), lumaLimit);
                    ASSERT_EQ(d.HistoryY()[y * kW + x], want) << "luma " << x << "," << y << " cost " << cost;
                    // Strength 100 mixes the unsmoothed frame with the denoised picture.
                    ASSERT_EQ(f2.CY(x, y), (in2.At(x, y) * 156 + want * 100) >> 8) << x << "," << y;
                }
            const int C = kW / 2;
            for (int y = y0 / 2; y < y0 / 2 + 8; ++y)
                for (int x = x0 / 2; x < x0 / 2 + 8; ++x) {
                    // Chroma is not smoothed: p is the frame's, r frame 1's.
                    const int at = y * C + x, ref = (y + kMvy / 2) * C + x + kMvx / 2;
                    const Kernel k = good ? Kernel::McChroma : Kernel::WeakChroma;
                    const int wantU = Blend(k, u2[at], u1[ref], chromaLimit);
                    const int wantV = Blend(k, v2[at], v1[ref], chromaLimit);
                    ASSERT_EQ(d.HistoryU()[at], wantU) << "U " << x << "," << y;
                    ASSERT_EQ(d.HistoryV()[at], wantV) << "V " << x << "," << y;
                }
        }
    // Most blocks that can match do (50 of 54 here), and both rows of the
    // table are met on more than a few blocks each.
    EXPECT_GE(found, 40);
    EXPECT_GE(normal, 8);
    EXPECT_GE(weak, 8);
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
    ASSERT_TRUE(pool.Create(8, 16));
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

// The bands of a frame wait for one another across tasks: however few pool
// threads there are for the workers (one, or three for eight), the output is
// the one worker's, byte for byte. 16 wide: one block column, so the search
// starts at the first column and goes back from the row above.
TEST(FileDenoiserThreaded, WorkersOnFewerPoolThreadsGiveTheOneWorkerOutput) {
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{200, 120}, Size{16, 64}, Size{1000, 72}})
        for (int threads : {1, 3}) {
            ThreadPool pool;
            ASSERT_TRUE(pool.Create(threads, 2 * threads));
            FileDenoiser one(1), many(8);
            many.SetThreadPool(&pool);
            const int strengths[] = {100, 200, 255, 128, 0, 254};
            for (int t = 0; t < 6; ++t) {
                const int strength = strengths[t];
                one.SetStrength(strength);
                many.SetStrength(strength);
                TestFrame a(sz.w, sz.h), b(sz.w, sz.h);
                FillScene(a, t, 4);
                FillScene(b, t, 4);
                ASSERT_TRUE(Denoise(one, a));
                ASSERT_TRUE(Denoise(many, b));
                ASSERT_EQ(a.y, b.y) << sz.w << "x" << sz.h << " on " << threads << " threads, frame " << t;
                ASSERT_EQ(a.u, b.u) << sz.w << "x" << sz.h << " on " << threads << " threads, frame " << t;
                ASSERT_EQ(a.v, b.v) << sz.w << "x" << sz.h << " on " << threads << " threads, frame " << t;
            }
        }
}

// The search's rows run on several tasks at once, the rows below the seed
// forward and those above it backward together; whatever the pool, every
// block's record is the one field procedure's, run plainly on one thread
// over the same planes: the history before the frame and the frame's
// smoothed luma (one pass below strength 128; width and height multiples of
// 16 at pitch = width, so the model's planes are the engine's work planes).
TEST(FileDenoiserThreaded, SearchRecordsAreTheFieldProcedureOnAnyPool) {
    constexpr int kW = 960, kH = 544;
    struct Case {
        int workers, threads;
    };
    for (const Case c : {Case{1, 1}, Case{8, 1}, Case{8, 3}, Case{8, 8}}) {
        ThreadPool pool;
        ASSERT_TRUE(pool.Create(c.threads, 2 * c.threads));
        FileDenoiser d(c.workers);
        d.SetThreadPool(&pool);
        d.SetStrength(100);
        int moved = 0;
        for (int t = 0; t < 4; ++t) {
            TestFrame f(kW, kH);
            // A pan of (8, 4) a frame, further than the descent from no
            // motion reaches through the texture's fine ripples.
            FillScene(f, 4 * t, 3);
            LumaPlane smoothed(kW, kH, kW);
            SmoothPass(f.Luma(), smoothed, 48);
            MotionSearch plain(7);
            ASSERT_TRUE(plain.Configure(FileDenoiser::kSearchRange, 0, kW, kH));
            std::vector<uint8_t> history;
            if (t > 0) {
                history.assign(d.HistoryY(), d.HistoryY() + kW * kH);
                std::copy(d.Search().projected, d.Search().projected + plain.blockCount, plain.projected);
            } else {
                history.assign(static_cast<size_t>(kW) * kH, 0); // the reset's black
            }
            ASSERT_TRUE(Denoise(d, f));
            plain.SetPlanes(history.data(), smoothed.s.data());
            plain.PrepareField();
            plain.SearchField();
            // The seed lies inside: its row is searched on both sides of it,
            // with rows above and below.
            const MotionSearch::FieldOrder o = plain.SearchOrder();
            ASSERT_GT(o.startX, o.first);
            ASSERT_GT(o.startY, o.first + 1);
            ASSERT_LT(o.startY, o.lastY - 1);
            const BlockRecord* got = d.Search().current;
            for (int i = 0; i < plain.blockCount; ++i) {
                const BlockRecord& want = plain.current[i];
                const std::string at = std::to_string(c.workers) + " workers on " + std::to_string(c.threads) +
                                       " threads, frame " + std::to_string(t) + ", block " + std::to_string(i);
                ASSERT_EQ(got[i].flags, want.flags) << at;
                ASSERT_EQ(got[i].mvx, want.mvx) << at;
                ASSERT_EQ(got[i].mvy, want.mvy) << at;
                ASSERT_EQ(got[i].cost, want.cost) << at;
                ASSERT_EQ(got[i].zeroCost, want.zeroCost) << at;
                ASSERT_EQ(got[i].activity, want.activity) << at;
                if (want.mvx != 0 || want.mvy != 0) ++moved;
            }
        }
        // The pan moves most blocks: the candidates the rows pass on decide.
        EXPECT_GT(moved, 3 * (kW / 16) * (kH / 16) / 2) << c.workers << " workers on " << c.threads << " threads";
    }
}

} // namespace
} // namespace qz
