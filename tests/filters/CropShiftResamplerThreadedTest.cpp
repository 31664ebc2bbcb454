// The crop-and-shift resampler against a float model of the window it cuts,
// on the shared pool (several workers, so the row bands interleave).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "common/ThreadPool.h"
#include "filters/CropShiftResampler.h"

namespace qz {
namespace {

class CropShiftResamplerThreaded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pool.Create(3, 0)); }
    ThreadPool pool;
};

// A plane of exactly stride * height bytes (the sanitizers see any access past it).
struct ExactPlane {
    int w, h, stride;
    std::vector<uint8_t> bytes;
    ExactPlane(int w_, int h_, int stride_, uint8_t fill = 0)
        : w(w_), h(h_), stride(stride_), bytes(static_cast<size_t>(stride_) * h_, fill) {}
    uint8_t& At(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
};

TEST_F(CropShiftResamplerThreaded, MarginsAndOffsetsZeroCopyBitForBit) {
    struct Size {
        int w, h, stride;
    };
    for (const Size s : {Size{37, 23, 48}, Size{64, 48, 64}, Size{1921, 9, 1936}, Size{2, 2, 2}}) {
        std::mt19937 rng(s.w * 131 + s.h);
        ExactPlane src(s.w, s.h, s.stride), dst(s.w, s.h, s.stride + 3, 0xA5);
        for (auto& v : src.bytes) v = static_cast<uint8_t>(rng());
        CropShiftResampler r(4);
        r.SetThreadPool(&pool);
        ASSERT_TRUE(r.Configure(s.w, s.h, s.stride, s.stride + 3, 0, 0));
        r.Run(src.bytes.data(), dst.bytes.data(), 0.0f, 0.0f);
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.w; ++x) ASSERT_EQ(dst.At(x, y), src.At(x, y)) << s.w << "x" << s.h << " at " << x << "," << y;
            for (int x = s.w; x < s.stride + 3; ++x) ASSERT_EQ(dst.At(x, y), 0xA5) << "written past the width";
        }
    }
}

// On a ramp (value x + 2y) bilinear sampling is exact: output (i, j) reads
// the source at (mx + ox + i * cw / W, my + oy + j * ch / H), the position
// held at the window's last sample.
TEST_F(CropShiftResamplerThreaded, WindowFollowsTheOffsetsOnARamp) {
    struct Case {
        int mx, my;
        float ox, oy;
    };
    const int W = 64, H = 40;
    ExactPlane src(W, H, W);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.At(x, y) = static_cast<uint8_t>(x + 2 * y);
    CropShiftResampler r(3);
    r.SetThreadPool(&pool);
    for (const Case c : {Case{4, 3, 0, 0}, Case{4, 3, 2.5f, -1.25f}, Case{4, 3, -4, -3}, Case{4, 3, 4, 3},
                         Case{6, 4, -0.3f, 3.9f}, Case{0, 0, 0, 0}}) {
        ASSERT_TRUE(r.Configure(W, H, W, W, c.mx, c.my));
        ExactPlane dst(W, H, W);
        r.Run(src.bytes.data(), dst.bytes.data(), c.ox, c.oy);
        const double cw = W - 2 * c.mx, ch = H - 2 * c.my;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                const double sx = std::min(c.mx + c.ox + i * cw / W, std::floor(c.mx + c.ox) + cw - 1);
                const double sy = std::min(c.my + c.oy + j * ch / H, std::floor(c.my + c.oy) + ch - 1);
                ASSERT_NEAR(dst.At(i, j), sx + 2 * sy, 1.01)
                    << "margins " << c.mx << "," << c.my << " offsets " << c.ox << "," << c.oy << " at " << i << "," << j;
            }
    }
}

// Offsets anywhere within the margins, and past them or NaN (held at the
// margins), on exactly sized planes with odd sizes: nothing read or written
// outside (the sanitizers check the reads, the guard bytes the writes).
TEST_F(CropShiftResamplerThreaded, OffsetFuzzStaysInsideThePlanes) {
    std::mt19937 rng(5);
    CropShiftResampler r;
    r.SetThreadPool(&pool);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int round = 0; round < 60; ++round) {
        const int w = 2 + static_cast<int>(rng() % 90), h = 2 + static_cast<int>(rng() % 50);
        const int ss = w + static_cast<int>(rng() % 5), ds = w + static_cast<int>(rng() % 5);
        const int mx = static_cast<int>(rng() % (w / 2 + 2)), my = static_cast<int>(rng() % (h / 2 + 2));
        ASSERT_TRUE(r.Configure(w, h, ss, ds, mx, my));
        ExactPlane src(w, h, ss), dst(w, h, ds, 0xA5);
        for (auto& v : src.bytes) v = static_cast<uint8_t>(rng());
        for (int k = 0; k < 8; ++k) {
            const float u = static_cast<float>(rng() % 2001) / 1000.0f - 1.0f, v = static_cast<float>(rng() % 2001) / 1000.0f - 1.0f;
            float ox = u * static_cast<float>(r.MarginX()), oy = v * static_cast<float>(r.MarginY());
            if (k == 6) ox = oy = 1e30f;
            if (k == 7) ox = oy = nan;
            r.Run(src.bytes.data(), dst.bytes.data(), ox, oy);
            for (int y = 0; y < h; ++y)
                for (int x = w; x < ds; ++x) ASSERT_EQ(dst.At(x, y), 0xA5);
        }
    }
}

TEST_F(CropShiftResamplerThreaded, RefusesPlanesTooSmallToCrop) {
    CropShiftResampler r(2);
    EXPECT_FALSE(r.Configure(1, 10, 16, 16, 0, 0));
    EXPECT_FALSE(r.Configure(10, 1, 16, 16, 0, 0));
    EXPECT_FALSE(r.Configure(10, 10, 8, 16, 0, 0));
    // Margins that would leave no window are cut to leave two samples.
    ASSERT_TRUE(r.Configure(10, 8, 16, 16, 9, 9));
    EXPECT_EQ(r.MarginX(), 4);
    EXPECT_EQ(r.MarginY(), 3);
}

} // namespace
} // namespace qz
