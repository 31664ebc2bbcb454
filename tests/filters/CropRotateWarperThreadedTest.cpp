// The crop-and-rotate warper against a float model of the turned window, on
// the shared pool; the zero-angle shift path; the margin fit and the aspect.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <vector>

#include "common/ThreadPool.h"
#include "filters/CropRotateWarper.h"
#include "filters/StabilizerWarpKernels.h"

namespace qz {
namespace {

class CropRotateWarperThreaded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pool.Create(3, 0)); }
    ThreadPool pool;
};

// A 4:2:0 picture laid out as the stabiliser's frames: Y (stride x rows),
// V at stride * rows, U at 5/4 of it, chroma at half stride; exactly sized.
struct Picture {
    int stride, rows;
    std::vector<uint8_t> bytes;
    Picture(int stride_, int rows_, size_t bytes_ = 0)
        : stride(stride_), rows(rows_),
          bytes(bytes_ ? bytes_ : static_cast<size_t>(stride_) * rows_ * 3 / 2, 0xA5) {}
    uint8_t& Y(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
    uint8_t& V(int x, int y) { return bytes[static_cast<size_t>(stride) * rows + static_cast<size_t>(y) * (stride / 2) + x]; }
    uint8_t& U(int x, int y) {
        return bytes[static_cast<size_t>(stride) * rows * 5 / 4 + static_cast<size_t>(y) * (stride / 2) + x];
    }
};

// Where output (x, y) of a plane samples the source: the window's point
// relative to its centre, scaled into the window, turned in coordinates
// where the vertical is stretched by the aspect factor a.
void ModelSource(double W, double H, double mx, double my, double ox, double oy, double angle, double a, double x,
                 double y, double* sx, double* sy) {
    const double u = (mx - W / 2) + x * (W - 2 * mx) / W;
    const double v = a * ((my - H / 2) + y * (H - 2 * my) / H);
    const double c = std::cos(angle), s = std::sin(angle);
    *sx = W / 2 + ox + c * u - s * v;
    *sy = H / 2 + oy + (s * u + c * v) / a;
}

// Luma x + 2y, V 3x + y + 10 and U 200 - x - y are ramps: bilinear sampling
// reproduces the model's position up to the fixed-point steps.
TEST_F(CropRotateWarperThreaded, RotatedWindowFollowsTheModelInEveryPlane) {
    struct Case {
        int w, h, mx, my;
        float ox, oy, angle;
        int word3, word4;
    };
    const Case cases[] = {
        {64, 48, 8, 6, 0, 0, 0.02f, -1, -1},     {64, 48, 8, 6, 2.5f, -3.25f, -0.03f, -1, -1},
        {67, 41, 9, 5, -4, 3, 0.025f, 1, 1},     {96, 54, 10, 5, 5, 2.5f, 0.01f, 16, 9},
        {80, 44, 12, 6, -6, -3, -0.02f, 4, 3},
    };
    for (const Case& c : cases) {
        CropRotateWarper warp(4);
        warp.SetThreadPool(&pool);
        ASSERT_TRUE(warp.Configure(c.w, c.h, c.w + 4, c.h + 2, c.w, c.h, c.mx, c.my, c.word3, c.word4, 0.03));
        Picture src(c.w + 4, c.h + 2), dst(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) src.Y(x, y) = static_cast<uint8_t>(x + 2 * y);
        for (int y = 0; y < c.h / 2; ++y)
            for (int x = 0; x < c.w / 2; ++x) {
                src.V(x, y) = static_cast<uint8_t>(3 * x + y + 10);
                src.U(x, y) = static_cast<uint8_t>(200 - x - y);
            }
        warp.Warp(src.bytes.data(), dst.bytes.data(), c.ox, c.oy, c.angle);
        EXPECT_EQ(warp.ClampedRows(), 0) << "fitted margins keep the window inside";
        const double a = warp.AspectFactor();
        const double mx = warp.MarginX(), my = warp.MarginY();
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                double sx, sy;
                ModelSource(c.w, c.h, mx, my, c.ox, c.oy, c.angle, a, x, y, &sx, &sy);
                ASSERT_NEAR(dst.Y(x, y), sx + 2 * sy, 2.0) << c.w << "x" << c.h << " luma at " << x << "," << y;
            }
        const int cmx = warp.MarginX() / 2, cmy = warp.MarginY() / 2;
        for (int y = 0; y < c.h / 2; ++y)
            for (int x = 0; x < c.w / 2; ++x) {
                double sx, sy;
                ModelSource(c.w / 2, c.h / 2, cmx, cmy, c.ox * 0.5, c.oy * 0.5, c.angle, a, x, y, &sx, &sy);
                ASSERT_NEAR(dst.V(x, y), 3 * sx + sy + 10, 2.5) << c.w << "x" << c.h << " V at " << x << "," << y;
                ASSERT_NEAR(dst.U(x, y), 200 - sx - sy, 2.0) << c.w << "x" << c.h << " U at " << x << "," << y;
            }
    }
}

// Angle 0: luma interpolated from the shift maps, chroma picked from the
// source sample the even luma column and row start at.
TEST_F(CropRotateWarperThreaded, ZeroAngleInterpolatesLumaOnly) {
    const int W = 64, H = 48, mx = 6, my = 4;
    const float ox = 2.75f, oy = -1.5f;
    CropRotateWarper warp(2);
    warp.SetThreadPool(&pool);
    ASSERT_TRUE(warp.Configure(W, H, W, H, W, H, mx, my, -1, -1, 0.0));
    Picture src(W, H), dst(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.Y(x, y) = static_cast<uint8_t>(x + 2 * y);
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
            src.V(x, y) = static_cast<uint8_t>(x + 32 * (y & 7));
            src.U(x, y) = static_cast<uint8_t>(255 - x - 32 * (y & 7));
        }
    warp.Warp(src.bytes.data(), dst.bytes.data(), ox, oy, 0.0f);
    const double kx = (W - 2.0 * mx) / W, ky = (H - 2.0 * my) / H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double sx = mx + ox + x * kx, sy = my + oy + y * ky;
            ASSERT_NEAR(dst.Y(x, y), sx + 2 * sy, 1.01) << x << "," << y;
        }
    for (int r = 0; r < H / 2; ++r)
        for (int c = 0; c < W / 2; ++c) {
            const int sc = static_cast<int>(mx + ox + 2 * c * kx) >> 1, sr = static_cast<int>(my + oy + 2 * r * ky) >> 1;
            ASSERT_EQ(dst.V(c, r), src.V(sc, sr)) << c << "," << r;
            ASSERT_EQ(dst.U(c, r), src.U(sc, sr)) << c << "," << r;
        }
}

// A half-width view of odd height written into a picture of exactly
// w * 3 * h / 2 bytes: the zero-angle chroma writes only the rows it has.
TEST_F(CropRotateWarperThreaded, OddHeightOutputPictureIsNotOverrun) {
    const int W = 64, H = 27;
    CropRotateWarper warp(2);
    warp.SetThreadPool(&pool);
    ASSERT_TRUE(warp.Configure(W, H, W, 32, W, H, 4, 2, -1, -1, 0.02));
    Picture src(W, 32);
    std::mt19937 rng(3);
    for (auto& v : src.bytes) v = static_cast<uint8_t>(rng());
    Picture dst(W, H, static_cast<size_t>(W) * 3 * H / 2);
    for (const float angle : {0.0f, 0.015f, -0.02f}) warp.Warp(src.bytes.data(), dst.bytes.data(), 1.0f, -1.0f, angle);
    // The last chroma row of U ends inside the picture; nothing past it exists.
    SUCCEED();
}

TEST_F(CropRotateWarperThreaded, StrengthZeroKeepsTheMarginsAnyOtherGrowsThem) {
    CropRotateWarper warp(2);
    ASSERT_TRUE(warp.Configure(1280, 720, 1280, 720, 1280, 720, 48, 27, -1, -1, 0.0));
    EXPECT_EQ(warp.MarginX(), 48);
    EXPECT_EQ(warp.MarginY(), 27);
    for (const double r : {0.0001, 0.025, 0.05}) {
        ASSERT_TRUE(warp.Configure(1280, 720, 1280, 720, 1280, 720, 48, 27, -1, -1, r));
        EXPECT_GE(warp.MarginX(), 50) << r;
        EXPECT_EQ(warp.MarginY(), warp.MarginX() * 720 / 1280) << r;
        // Grown just enough: the window at the largest offsets and angle
        // fits in luma and in chroma, one pixel less does not.
        const float ox = 48, oy = 27, a = static_cast<float>(r);
        EXPECT_FALSE(warp.CornersOutside(1280, 720, ox, oy, warp.MarginX(), warp.MarginY(), a));
        EXPECT_FALSE(warp.CornersOutside(640, 360, ox / 2, oy / 2, warp.MarginX() / 2, warp.MarginY() / 2, a));
        const int less = warp.MarginX() - 1;
        EXPECT_TRUE(warp.CornersOutside(1280, 720, ox, oy, less, less * 720 / 1280, a) ||
                    warp.CornersOutside(640, 360, ox / 2, oy / 2, less / 2, less * 720 / 1280 / 2, a))
            << r;
    }
}

// The aspect words: -1 / -1 is width / height; equal quotients are square;
// a zero or negative word means square too (a zero once made the factor
// infinite and the margin fit endless). Run under a watchdog.
TEST_F(CropRotateWarperThreaded, AspectWordsAndTheMarginFitEnds) {
    struct Case {
        int w3, w4;
        float a;
    };
    const Case cases[] = {{-1, -1, 1920.0f / 1080.0f}, {16, 9, 1.0f}, {4, 3, (1920.0f / 4) / (1080.0f / 3)},
                          {0, 9, 1.0f},   {16, 0, 1.0f},  {0, 0, 1.0f}, {-1, 9, 1.0f}, {-5, -7, 1.0f}};
    for (const Case& c : cases) {
        auto done = std::async(std::launch::async, [&] {
            CropRotateWarper warp(1);
            const bool ok = warp.Configure(1920, 1080, 1920, 1088, 1920, 1088, 96, 54, c.w3, c.w4, 0.025);
            return std::make_pair(ok, warp.AspectFactor());
        });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "margin fit did not end for words %d / %d\n", c.w3, c.w4);
            std::abort();
        }
        const auto [ok, a] = done.get();
        EXPECT_TRUE(ok);
        EXPECT_FLOAT_EQ(a, c.a) << c.w3 << " / " << c.w4;
    }
}

// Offsets within the original margins and angles within the strength, on
// exactly sized pictures of odd sizes: nothing is read or written outside
// (the sanitizers watch the reads, the guard bytes past the output's width
// the writes), and the fitted margins keep every row inside the plane.
// Values past any bound (huge, NaN) are survived.
TEST_F(CropRotateWarperThreaded, OffsetAndAngleFuzzStaysInsideThePictures) {
    std::mt19937 rng(11);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CropRotateWarper warp;
    warp.SetThreadPool(&pool);
    int64_t clampedWithin = 0;
    for (int round = 0; round < 40; ++round) {
        const int w = 2 * (20 + static_cast<int>(rng() % 60)) + static_cast<int>(rng() % 2);
        const int h = 20 + static_cast<int>(rng() % 50);
        const int ss = ((w + 15) & ~15), sh = (h + 15) & ~15, ds = ss + 16;
        const int m = 1 + static_cast<int>(rng() % (w / 12 + 1)), mY = h * m / w;
        const double r = (rng() % 4) * 0.01;
        ASSERT_TRUE(warp.Configure(w, h, ss, sh, ds, sh, m, mY, -1, -1, r));
        Picture src(ss, sh), dst(ds, sh);
        for (auto& v : src.bytes) v = static_cast<uint8_t>(rng());
        for (int k = 0; k < 10; ++k) {
            const auto unit = [&] { return static_cast<float>(rng() % 2001) / 1000.0f - 1.0f; };
            float ox = unit() * m, oy = unit() * mY, angle = unit() * static_cast<float>(r);
            if (k == 0) ox = static_cast<float>(m), oy = static_cast<float>(mY), angle = static_cast<float>(r);
            if (k == 1) ox = -static_cast<float>(m), oy = -static_cast<float>(mY), angle = -static_cast<float>(r);
            const int64_t before = warp.ClampedRows();
            if (k == 8) ox = 1e30f, oy = -1e30f, angle = 1e30f;
            if (k == 9) ox = oy = angle = nan;
            warp.Warp(src.bytes.data(), dst.bytes.data(), ox, oy, angle);
            if (k < 8) clampedWithin += warp.ClampedRows() - before;
            for (int y = 0; y < h; ++y)
                for (int x = w; x < ds; ++x) ASSERT_EQ(dst.Y(x, y), 0xA5) << "luma written past the width";
        }
    }
    // Rows left the plane only where the margin fit does not look (mixed
    // signs of offset and angle); report, the clamp keeps them safe.
    RecordProperty("clampedRows", static_cast<int>(clampedWithin));
}

// The last (width % 4) columns of a rotated row interpolate with 10-bit
// fractions, the others with 7-bit ones. Columns alternate 0 / 255; column
// x samples at 2x + (4 + 4x) / 1024: 7-bit fractions (4 + 4x) >> 3 give
// 255 * f / 128 truncated, the 10-bit one 255 * (4 + 4x) / 1024.
TEST(StabilizerWarpKernels, RotateRowTakesTenBitFractionsInTheLastColumns) {
    std::vector<uint8_t> src(2 * 40);
    for (int x = 0; x < 40; ++x) src[x] = src[40 + x] = (x & 1) ? 255 : 0;
    for (const Isa level : {Isa::Scalar, Isa::SSE2}) {
        uint8_t out5[5], out8[8];
        StabilizerWarpKernelsFor(level).rotateRow(src.data(), 40, out5, 5, 4, 0, 2052, 0);
        StabilizerWarpKernelsFor(level).rotateRow(src.data(), 40, out8, 8, 4, 0, 2052, 0);
        const uint8_t want5[5] = {0, 1, 1, 3, 4};
        const uint8_t want8[8] = {0, 1, 1, 3, 3, 5, 5, 7};
        for (int x = 0; x < 5; ++x) EXPECT_EQ(out5[x], want5[x]) << "width 5 column " << x;
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out8[x], want8[x]) << "width 8 column " << x;
    }
}

} // namespace
} // namespace qz
