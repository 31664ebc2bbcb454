// The overlay upscaler: its smoothing, tables, highlight and sharpening
// against hand-worked numbers and a model written from their rules, the
// exact-2x and flat cases through every step, and the limits Init enforces
// (exactly sized buffers, so the sanitizers see any access outside them),
// for the plain and the SSE2 kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "kernels/KernelSupport.h"
#include "pipeline/BlurBuffer.h"
#include "pipeline/EdgeMagnifier2x.h"
#include "pipeline/Upscaler2x.h"

namespace qz {
namespace {

using kernels::Bytes;
using kernels::kGuard;

class Upscaler2xTest : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        if (static_cast<int>(GetParam()) > static_cast<int>(GlobalCpu().Level())) GTEST_SKIP() << "not on this processor";
        GlobalCpu().ForceIsa(GetParam());
    }
    void TearDown() override { GlobalCpu().RestoreIsa(); }
};

// A plane of w x h samples at stride `stride`, exactly sized.
struct Plane {
    int w, h, stride;
    Bytes bytes;
    Plane(int w_, int h_, int stride_, uint8_t fill = kGuard)
        : w(w_), h(h_), stride(stride_), bytes(static_cast<size_t>(stride_) * (h_ - 1) + w_, 0, fill) {}
    uint8_t& at(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
    uint8_t* data() { return bytes.data(); }
};

// ---- smoothing ----

TEST_P(Upscaler2xTest, SmoothingSpreadsOneSampleOverItsNeighboursWithTheBorderRepeated) {
    // 16 x 3 with 160 at the corner (0, 0) and at (5, 1); hand-worked:
    // corner: H = 160 + 2 160 + 0 = 480 at x 0, 160 at x 1, rows above
    // repeat row 0: (480 + 2 480 + 0 + 8) >> 4 = 90, ...
    Plane p(16, 3, 16, 0);
    p.at(0, 0) = 160;
    p.at(5, 1) = 160;
    BlurBuffer blur;
    blur.Allocate(16, 3);
    ASSERT_TRUE(blur.Smooth121(p.data(), p.data(), 16, 3, 16, 16)); // in place
    const int want[3][16] = {{90, 30, 0, 0, 10, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                             {30, 10, 0, 0, 20, 40, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                             {0, 0, 0, 0, 10, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(p.at(x, y), want[y][x]) << x << "," << y;
    // Larger than the allocation: refused, nothing written.
    Plane big(17, 3, 17, 9);
    EXPECT_FALSE(blur.Smooth121(big.data(), big.data(), 17, 3, 17, 17));
    EXPECT_FALSE(blur.Smooth121(big.data(), big.data(), 16, 4, 17, 17));
    EXPECT_EQ(big.at(16, 2), 9);
}

// ---- tables ----

TEST_P(Upscaler2xTest, TablesFollowTheBufferFactorsWithTheLastPairTakingTheRest) {
    // 4 x 4 band, 2x image 8 x 8. Columns at 1.25 per display column:
    // p = 0, 1.25, 2.5, 3.75, 5, 6.25, 7.5, 8.75; from 7 on the last pair
    // (6, 7) with all the weight on 7. Rows at 2^-15: w1 = rint(y / 2)
    // with ties to even: 0, 0, 1, 2, 2, 2, 3.
    Upscaler2x u;
    u.InitBuffers(8, 8, 8, 8, 1.25f, 1.0f / 32768.0f);
    u.Init(4, 4, 8, 7, 4, 8);
    ASSERT_TRUE(u.Accepted());
    ASSERT_FALSE(u.ExactDouble());
    const int xi[8] = {0, 1, 2, 3, 5, 6, 6, 6};
    const int xw[8] = {0, 4096, 8192, 12288, 0, 4096, 16384, 16384};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(u.XIndex()[x], xi[x]) << x;
        EXPECT_EQ(u.XWeights()[2 * x], 16384 - xw[x]) << x;
        EXPECT_EQ(u.XWeights()[2 * x + 1], xw[x]) << x;
    }
    const int yw[7] = {0, 0, 1, 2, 2, 2, 3};
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(u.YIndex()[y], 0) << y;
        EXPECT_EQ(u.YWeights()[2 * y + 1], yw[y]) << y;
        EXPECT_EQ(u.YWeights()[2 * y], 16384 - yw[y]) << y;
    }
}

TEST_P(Upscaler2xTest, TablesStayInsideThe2xImageForAnyFactor) {
    Upscaler2x u;
    for (const float f : {-3.0f, 0.0f, 1e30f, std::nanf(""), 0.999999f, 2.0f}) {
        u.InitBuffers(16, 16, 64, 64, f, f);
        u.Init(5, 3, 64, 60, 16, 64);
        ASSERT_TRUE(u.Accepted());
        for (int x = 0; x < u.OutWidth(); ++x) {
            ASSERT_GE(u.XIndex()[x], 0) << f;
            ASSERT_LE(u.XIndex()[x], 8) << f;
            ASSERT_GE(u.XWeights()[2 * x + 1], 0) << f;
            ASSERT_EQ(u.XWeights()[2 * x] + u.XWeights()[2 * x + 1], 16384) << f;
        }
        for (int y = 0; y < u.OutHeight(); ++y) {
            ASSERT_GE(u.YIndex()[y], 0) << f;
            ASSERT_LE(u.YIndex()[y], 4) << f;
        }
        Plane src(5, 3, 16, 50), dst(64, 60, 64);
        u.Process(src.data(), dst.data());
        for (int i = 0; i < 64 * 60; ++i) ASSERT_EQ(dst.bytes[i], 50) << f;
    }
}

// ---- whole band ----

TEST_P(Upscaler2xTest, ExactlyTwiceSkipsTheBilinearPass) {
    // The factors of the buffers (1.5) would resample; a band scaled by
    // exactly 2 is the smoothed 2x image as it stands.
    const int w = 8, h = 5;
    Plane src(w, h, 12);
    std::mt19937 rng(2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.at(x, y) = static_cast<uint8_t>((rng() % 3) * 100 + rng() % 30);
    std::vector<uint8_t> want(4 * w * h);
    EdgeMagnifier2x m;
    m.SetParams(w, h, 12);
    m.Magnify(src.data(), want.data());
    BlurBuffer blur;
    blur.Allocate(2 * w, 2 * h);
    ASSERT_TRUE(blur.Smooth121(want.data(), want.data(), 2 * w, 2 * h, 2 * w, 2 * w));

    Upscaler2x u;
    u.InitBuffers(16, 8, 40, 12, 1.5f, 1.5f);
    u.Init(w, h, 2 * w, 2 * h, 12, 40);
    ASSERT_TRUE(u.Accepted());
    EXPECT_TRUE(u.ExactDouble());
    Plane dst(2 * w, 2 * h, 40);
    u.Process(src.data(), dst.data());
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x) ASSERT_EQ(dst.at(x, y), want[y * 2 * w + x]) << x << "," << y;
    // The bytes between the rows are not touched.
    EXPECT_EQ(dst.at(2 * w, 0), kGuard);
    EXPECT_EQ(dst.at(39, 2 * h - 2), kGuard);
}

TEST_P(Upscaler2xTest, AFlatBandStaysFlatThroughEveryStep) {
    struct Case {
        const char* name;
        int w, h, outW, outH;
        float sx, sy;
    };
    // Display sizes of a 64 x 36 picture: twice, up by 1366 -> 1920 (1.4055),
    // the same size, and half.
    const Case cases[] = {
        {"exact 2x", 24, 9, 48, 18, 1.0f, 1.0f},
        {"up 1.4055", 24, 9, 34, 13, 2.0f * 1366 / 1920, 2.0f * 768 / 1080},
        {"same size", 24, 9, 24, 9, 2.0f, 2.0f},
        {"half", 24, 9, 12, 5, 4.0f, 4.0f},
    };
    for (const Case& c : cases)
        for (const int v : {0, 16, 128, 235, 255}) {
            Upscaler2x u;
            u.InitBuffers(32, 16, 64, 36, c.sx, c.sy);
            u.Init(c.w, c.h, c.outW, c.outH, 32, 64);
            ASSERT_TRUE(u.Accepted()) << c.name;
            Plane src(c.w, c.h, 32, static_cast<uint8_t>(v));
            u.Process(src.data(), u.OutputBuffer());
            for (const int level : {128, 255}) {
                u.Sharpen(u.OutputBuffer(), level);
                for (int y = 0; y < c.outH; ++y)
                    for (int x = 0; x < c.outW; ++x)
                        ASSERT_EQ(u.OutputBuffer()[y * 64 + x], v) << c.name << " at " << x << "," << y << " level " << level;
            }
        }
}

TEST_P(Upscaler2xTest, ResamplingWeighsTheSmoothed2xImageByTheBufferFactors) {
    // The smoothed 2x image S from the magnifier and the blur themselves,
    // then the two passes worked in doubles: t = floor((S[i] w0 + S[i+1] w1)
    // / 256) across, floor((t w0 + t' w1) / 2^20 + 1/2) down, with positions
    // x * factor, the last pair taking the rest.
    const int w = 13, h = 7, stride = 16;
    Plane src(w, h, stride);
    std::mt19937 rng(9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.at(x, y) = static_cast<uint8_t>((rng() % 3) * 90 + rng() % 40);
    std::vector<uint8_t> s2(4 * w * h);
    EdgeMagnifier2x m;
    m.SetParams(w, h, stride);
    m.Magnify(src.data(), s2.data());
    BlurBuffer blur;
    blur.Allocate(2 * w, 2 * h);
    ASSERT_TRUE(blur.Smooth121(s2.data(), s2.data(), 2 * w, 2 * h, 2 * w, 2 * w));
    const auto tap = [](int n, float factor, int count, int* i, double* w1) {
        const float p = static_cast<float>(n) * factor;
        const int k = static_cast<int>(p);
        *i = std::min(k, count - 2);
        *w1 = std::nearbyint(k < count - 1 ? (p - static_cast<float>(k)) * 16384.0 : 16384.0);
    };
    struct Case {
        float sx, sy;
        int outW, outH;
    };
    for (const Case c : {Case{2.0f * 1366 / 1920, 2.0f * 768 / 1080, 37, 14}, Case{2.0f, 2.0f, 13, 7}, Case{0.75f, 1.25f, 35, 21},
                         Case{3.0f, 2.5f, 9, 6}}) {
        Upscaler2x u;
        u.InitBuffers(16, 8, 40, 24, c.sx, c.sy);
        u.Init(w, h, c.outW, c.outH, stride, 40);
        ASSERT_TRUE(u.Accepted());
        ASSERT_FALSE(u.ExactDouble());
        Plane dst(c.outW, c.outH, 40);
        u.Process(src.data(), dst.data());
        for (int y = 0; y < c.outH; ++y) {
            int yi;
            double yw;
            tap(y, c.sy, 2 * h, &yi, &yw);
            for (int x = 0; x < c.outW; ++x) {
                int xi;
                double xw;
                tap(x, c.sx, 2 * w, &xi, &xw);
                const auto across = [&](int row) {
                    const uint8_t* r = &s2[row * 2 * w];
                    return std::floor((r[xi] * (16384 - xw) + r[xi + 1] * xw) / 256.0);
                };
                const double v = std::floor((across(yi) * (16384 - yw) + across(yi + 1) * yw) / 1048576.0 + 0.5);
                ASSERT_EQ(dst.at(x, y), static_cast<int>(std::clamp(v, 0.0, 255.0))) << x << "," << y << " factor " << c.sx;
            }
        }
    }
}

// ---- highlight ----

TEST_P(Upscaler2xTest, HighlightLiftsTheKeyAndLowersTheRestWithinStudioRange) {
    Upscaler2x u;
    u.InitBuffers(32, 8, 64, 16, 1.0f, 1.0f);
    u.Init(24, 3, 48, 6, 32, 64);
    ASSERT_TRUE(u.Accepted());
    Plane p(32, 4, 32, 99); // columns 24..31 and row 3 lie outside the band
    const uint8_t row0[6] = {180, 60, 40, 48, 49, 0};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 24; ++x) p.at(x, y) = row0[x % 6];
    u.HighlightKeyValue(p.data(), 180, 60);
    const uint8_t want0[6] = {212, 28, 16, 16, 17, 16};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(p.at(x, y), x < 24 ? want0[x % 6] : 99) << x << "," << y;
    for (int x = 0; x < 32; ++x) ASSERT_EQ(p.at(x, 3), 99) << x;

    // A key of 220 reaches 235, not 252; any other value loses 32 (255: 223).
    for (int x = 0; x < 24; ++x) p.at(x, 0) = x & 1 ? 220 : 255;
    u.HighlightKeyValue(p.data(), 220, 100);
    for (int x = 0; x < 24; ++x) ASSERT_EQ(p.at(x, 0), x & 1 ? 235 : 223) << x;

    // One opaque level only (key == other): nothing changes.
    std::vector<uint8_t> before(p.data(), p.data() + p.bytes.size());
    u.HighlightKeyValue(p.data(), 140, 140);
    EXPECT_EQ(std::vector<uint8_t>(p.data(), p.data() + p.bytes.size()), before);
}

// ---- sharpening ----

// The rule: S = [1 2 1] x [1 2 1] sum with the edges repeated, d = (16 Y - S)
// * 32 * level / 65536 rounded to nearest, Y + d limited to 0..255; the first
// and last rows kept.
std::vector<uint8_t> SharpenModel(const std::vector<uint8_t>& in, int w, int h, int level) {
    auto px = [&](int x, int y) { return static_cast<int>(in[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]); };
    std::vector<uint8_t> out = in;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int wt[3] = {1, 2, 1};
            int s = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) s += wt[i + 1] * wt[j + 1] * px(x + i, y + j);
            const double d = std::floor((16.0 * px(x, y) - s) * 32.0 * level / 65536.0 + 0.5);
            out[y * w + x] = static_cast<uint8_t>(std::clamp(px(x, y) + static_cast<int>(d), 0, 255));
        }
    return out;
}

TEST_P(Upscaler2xTest, SharpenAt128AddsTheDetailOnceAndKeepsTheEdgeRows) {
    // 100 with one 116: the blur there is 104, the detail 12, so 128; the
    // four edge neighbours (blur 102, detail -2) become 98, the diagonal
    // ones (blur 101) 99.
    Upscaler2x u;
    u.InitBuffers(16, 8, 16, 8, 1.0f, 1.0f);
    u.Init(8, 3, 16, 5, 16, 16);
    ASSERT_TRUE(u.Accepted());
    uint8_t* p = u.OutputBuffer();
    std::memset(p, 100, 16 * 8);
    p[2 * 16 + 5] = 116;
    p[0 * 16 + 9] = 180; // in an edge row: kept, though it changes its neighbour
    u.Sharpen(p, 128);
    EXPECT_EQ(p[2 * 16 + 5], 128);
    EXPECT_EQ(p[1 * 16 + 5], 98);
    EXPECT_EQ(p[2 * 16 + 4], 98);
    EXPECT_EQ(p[1 * 16 + 4], 99);
    EXPECT_EQ(p[0 * 16 + 9], 180);
    EXPECT_EQ(p[0 * 16 + 8], 100);
    // Below it: blur 110, detail -10.
    EXPECT_EQ(p[1 * 16 + 9], 90);
}

TEST_P(Upscaler2xTest, SharpenFollowsItsRuleAtEveryLevel) {
    const int w = 37, h = 9; // odd width: the scalar tail too
    std::mt19937 rng(5);
    std::vector<uint8_t> in(w * h);
    for (auto& s : in) s = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 90 + rng() % 40);
    for (const int level : {0, 1, 64, 128, 200, 255, 300, -5}) {
        Upscaler2x u;
        u.InitBuffers(32, 8, w, h, 1.0f, 1.0f);
        u.Init(20, 5, w, h, 32, w);
        ASSERT_TRUE(u.Accepted());
        uint8_t* p = u.OutputBuffer();
        std::copy(in.begin(), in.end(), p);
        u.Sharpen(p, level);
        const auto want = SharpenModel(in, w, h, std::clamp(level, 0, 255));
        ASSERT_EQ(std::vector<uint8_t>(p, p + w * h), want) << "level " << level;
    }
}

// ---- limits ----

TEST_P(Upscaler2xTest, BandsThatDoNotFitTheBuffersAreRefusedAndWriteNothing) {
    Upscaler2x u;
    Plane src(40, 20, 40, 120);
    Plane dst(64, 36, 64);
    struct Case {
        const char* name;
        int w, h, srcStride, dstStride;
    };
    const Case refused[] = {
        {"wider than the buffer stride", 33, 8, 40, 64}, {"taller than the buffer height", 32, 17, 40, 64},
        {"source stride below the width", 24, 8, 16, 64}, {"destination stride above the display", 24, 8, 40, 65},
        {"no destination stride", 24, 8, 40, 0},          {"empty", 0, 8, 40, 64},
        {"negative", -8, 8, 40, 64},
    };
    // Before any buffers: nothing fits.
    u.Init(8, 8, 16, 16, 40, 64);
    EXPECT_FALSE(u.Accepted());
    u.InitBuffers(32, 16, 64, 36, 1.0f, 1.0f);
    for (const Case& c : refused) {
        EXPECT_FALSE(u.Fits(c.w, c.h, c.srcStride, c.dstStride)) << c.name;
        u.Init(c.w, c.h, 2 * c.w, 2 * c.h, c.srcStride, c.dstStride);
        EXPECT_FALSE(u.Accepted()) << c.name;
        EXPECT_EQ(u.OutWidth(), 0) << c.name;
        u.Process(src.data(), dst.data());
        u.Sharpen(dst.data(), 128);
        u.HighlightKeyValue(src.data(), 120, 0);
    }
    for (size_t i = 0; i < dst.bytes.size(); ++i) ASSERT_EQ(dst.bytes[i], kGuard) << i;
    for (size_t i = 0; i < src.bytes.size(); ++i) ASSERT_EQ(src.bytes[i], 120) << i;
    // The largest band that fits is accepted; no display size is refused.
    EXPECT_TRUE(u.Fits(32, 16, 32, 64));
    u.Init(32, 16, 0, 5, 32, 64);
    EXPECT_FALSE(u.Accepted());
    u.Init(32, 16, 64, 32, 32, 64);
    EXPECT_TRUE(u.Accepted());
    // Buffers remade for a smaller geometry drop the band.
    u.InitBuffers(16, 8, 64, 36, 1.0f, 1.0f);
    EXPECT_FALSE(u.Accepted());
    u.Process(src.data(), dst.data());
    for (size_t i = 0; i < dst.bytes.size(); ++i) ASSERT_EQ(dst.bytes[i], kGuard) << i;
    // No buffers at all.
    u.InitBuffers(0, 8, 64, 36, 1.0f, 1.0f);
    EXPECT_FALSE(u.Fits(1, 1, 1, 1));
    u.InitBuffers(-1, -1, -1, -1, 1.0f, 1.0f);
    EXPECT_FALSE(u.Fits(1, 1, 1, 1));
    EXPECT_EQ(u.OutputBuffer(), nullptr);
}

struct ClampCase {
    const char* name;
    int bufferStride, bufferHeight, displayW, displayH;
    int w, h, outW, outH, dstStride;
    int wantW, wantH;
};

TEST_P(Upscaler2xTest, DisplaySizesBeyondTheBuffersAreClampedToThem) {
    const float kSx1366 = 2.0f * 1366 / 1920, kSy768 = 2.0f * 768 / 1080;
    const ClampCase cases[] = {
        // A full-width band of a 1366-wide overlay (round8 1368) at equal
        // display size: rint(1368 x 1) = 1368 into a 1366 row.
        {"1366 at equal size", 1376, 16, 1366, 12, 1368, 12, 1368, 12, 1366, 1366, 12},
        // 1366 -> 1920: rint(1368 x 1.4055) = 1923, above round8(1920).
        {"1366 onto 1920", 1376, 16, 1920, 22, 1368, 16, 1923, 22, 1920, 1920, 22},
        // Exactly 2x past the display: 968 -> 1936 into 1920.
        {"2x past the display", 976, 8, 1920, 16, 968, 8, 1936, 16, 1920, 1920, 16},
        // Taller than the display; a destination stride below the display.
        {"taller than the display", 64, 40, 64, 30, 32, 20, 64, 40, 64, 64, 30},
        {"narrow destination rows", 64, 8, 64, 30, 32, 8, 64, 16, 40, 40, 16},
    };
    for (const ClampCase& c : cases) {
        Upscaler2x u;
        const bool exact = c.outW == 2 * c.w && c.outH == 2 * c.h;
        u.InitBuffers(c.bufferStride, c.bufferHeight, c.displayW, c.displayH, exact ? 1.0f : kSx1366,
                      exact ? 1.0f : kSy768);
        u.Init(c.w, c.h, c.outW, c.outH, c.bufferStride, c.dstStride);
        ASSERT_TRUE(u.Accepted()) << c.name;
        EXPECT_EQ(u.ExactDouble(), exact) << c.name;
        EXPECT_EQ(u.OutWidth(), c.wantW) << c.name;
        EXPECT_EQ(u.OutHeight(), c.wantH) << c.name;
        // Source and destination exactly sized: the sanitizers see any byte
        // read or written past them.
        Plane src(c.w, c.h, c.bufferStride, 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) src.at(x, y) = static_cast<uint8_t>(x * 7 + y * 3);
        Plane dst(c.wantW, c.wantH, c.dstStride);
        u.Process(src.data(), dst.data());
        u.Sharpen(dst.data(), 255);
        u.HighlightKeyValue(src.data(), 7, 3);
        u.Process(src.data(), u.OutputBuffer());
        u.Sharpen(u.OutputBuffer(), 128);
        if (c.dstStride > c.wantW) {
            EXPECT_EQ(dst.at(c.wantW, 0), kGuard) << c.name;
        }
    }
}

TEST_P(Upscaler2xTest, AnyGeometryStaysInsideItsBuffers) {
    // Random buffers, bands, strides and factors, many of them not fitting:
    // an accepted band reads only its source rows and writes only its
    // clamped display rows (both exactly sized); a refused one touches
    // nothing.
    std::mt19937 rng(116);
    const auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    int accepted = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Upscaler2x u;
        const int bs = pick(-2, 80), bh = pick(-2, 40), dw = pick(-2, 160), dh = pick(-2, 80);
        const float factors[] = {0.5f, 1.0f, 2.0f, 1.4055f, 3.7f, -1.0f, 1e9f};
        u.InitBuffers(bs, bh, dw, dh, factors[rng() % 7], factors[rng() % 7]);
        const int w = pick(-1, 90), h = pick(-1, 45);
        const bool twice = rng() % 3 == 0;
        const int outW = twice ? 2 * w : pick(-1, 200), outH = twice ? 2 * h : pick(-1, 100);
        const int srcStride = std::max(1, w + pick(-2, 10)), dstStride = pick(-1, std::max(dw, 0) + 5);
        u.Init(w, h, outW, outH, srcStride, dstStride);
        ASSERT_EQ(u.Accepted(), u.Fits(w, h, srcStride, dstStride) && outW >= 1 && outH >= 1) << trial;
        if (!u.Accepted()) continue;
        ++accepted;
        ASSERT_LE(u.OutWidth(), std::min(dw, dstStride)) << trial;
        ASSERT_LE(u.OutHeight(), dh) << trial;
        ASSERT_EQ(u.OutWidth(), std::min(outW, dstStride)) << trial;
        ASSERT_EQ(u.OutHeight(), std::min(outH, dh)) << trial;
        Plane src(w, h, srcStride, 0);
        for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = static_cast<uint8_t>(rng());
        Plane dst(u.OutWidth(), u.OutHeight(), dstStride);
        u.HighlightKeyValue(src.data(), src.bytes[0], 1000);
        u.Process(src.data(), dst.data());
        u.Sharpen(dst.data(), pick(0, 255));
        u.Process(src.data(), u.OutputBuffer());
        u.Sharpen(u.OutputBuffer(), 128);
    }
    EXPECT_GT(accepted, 40);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Upscaler2xTest, ::testing::Values(Isa::Scalar, Isa::SSE2),
                         [](const auto& info) { return std::string(info.param == Isa::Scalar ? "Ref" : "Sse2"); });

} // namespace
} // namespace qz
