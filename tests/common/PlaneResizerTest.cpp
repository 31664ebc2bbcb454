/*
 * Checks the plane resizer from its tap and weight tables up to whole scaled pictures. Most tests
 * build a random or patterned source, call Init with the geometry and then Scale, and compare the
 * bytes with a copy, a hand-worked value or a second computation. Destinations start out filled
 * with one marker byte, so a write to padding or to a column outside the chosen region shows up.
 * ScaleRegionBilinear fills from a second source what Scale leaves, and is tested on the same
 * output after it. SIMD levels are forced for a scope and must give the same bytes as the plain
 * passes.
 */
#include "common/PlaneResizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/CpuCount.h"
#include "common/PlaneResizerKernels.h"

namespace qz {
namespace {

constexpr int kLanczos = PlaneResizer::KernelLanczos2;
constexpr int kBilinear = PlaneResizer::KernelBilinear;
constexpr uint8_t kUntouched = 0xa5;

// Picture with padded rows. The padding gets the fill byte too, so comparing px as a whole also
// finds writes past the end of a row. The stride is declared before px because the initialiser of
// px uses it.
struct Plane {
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> px;
    Plane(int w_, int h_, int pad = 0, uint8_t fill = kUntouched)
        : w(w_), h(h_), stride(w_ + pad), px(static_cast<size_t>(stride) * h_, fill) {}
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * stride + x]; }
    uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * stride + x]; }
    void Randomize(uint32_t seed) {
        std::mt19937 rng(seed);
        // Runs over the padding as well, so source samples wrongly read from beyond the row end
        // would be random values, not a constant.
        for (auto& v : px) v = static_cast<uint8_t>(rng());
    }
};

// Scales `src` into a fresh destination of the given size with region 0.
Plane ScaleWhole(const Plane& src, int dw, int dh, int kernel) {
    PlaneResizer rs;
    // The fourth argument is the stride of the second source, which ScaleRegionBilinear reads; it
    // does not matter here. The destination stride has to agree with the 3 bytes of padding given
    // to dst on the next line.
    rs.Init(src.w, src.h, src.stride, src.stride, dw, dh, dw + 3);
    Plane dst(dw, dh, 3);
    rs.Scale(src.px.data(), dst.px.data(), kernel, 0);
    return dst;
}

// Has to be created before Init and Scale so that both run at the forced level. The destructor
// restores the level even when a failed ASSERT leaves the test early.
struct IsaGuard {
    explicit IsaGuard(Isa isa) { GlobalCpu().ForceIsa(isa); }
    ~IsaGuard() { GlobalCpu().RestoreIsa(); }
};

TEST(PlaneResizer, EqualSizesCopyExactly) {
    for (int kernel : {kLanczos, kBilinear}) {
        // At equal sizes each position is a whole number and its sample takes the full weight of
        // 16384. 4 x 4 is the smallest source the four-tap kernel accepts, and 1921 leaves a
        // remainder after whole SIMD groups.
        for (auto [w, h] : {std::pair{64, 36}, {37, 23}, {4, 4}, {1921, 5}}) {
            Plane src(w, h, 5);
            src.Randomize(static_cast<uint32_t>(w * 31 + h));
            const Plane dst = ScaleWhole(src, w, h, kernel);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(dst.at(x, y), src.at(x, y)) << "kernel " << kernel << " " << w << "x" << h
                                                          << " at " << x << "," << y;
        }
    }
}

TEST(PlaneResizer, ExactHalvingTakesEverySecondSample) {
    struct Case {
        int kernel, sw, sh;
    };
    for (const Case c : {Case{kLanczos, 74, 40}, Case{kBilinear, 1920, 1080}, Case{kLanczos, 1920, 1080}}) {
        Plane src(c.sw, c.sh, 8);
        src.Randomize(99);
        const Plane dst = ScaleWhole(src, c.sw / 2, c.sh / 2, c.kernel);
        // Output x sits at exactly 2 * x, with no half-sample offset for pixel centres. Both
        // kernels then put all their weight on one sample, so nothing is averaged, not even when
        // shrinking.
        for (int y = 0; y < dst.h; ++y)
            for (int x = 0; x < dst.w; ++x)
                ASSERT_EQ(dst.at(x, y), src.at(2 * x, 2 * y)) << "kernel " << c.kernel << " at " << x << "," << y;
    }
}

TEST(PlaneResizer, DoublingUsesTheHalfSampleWeights) {
    PlaneResizer rs;
    rs.Init(64, 8, 64, 64, 128, 16, 128);
    const int32_t* taps = rs.LanczosX();
    const int16_t* q = rs.LanczosXWeights();
    ASSERT_NE(taps, nullptr);
    for (int x = 0; x < 128; ++x) {
        const int16_t* w = q + 4 * x;
        // Weights are in units of 1/16384 and have to add up exactly, otherwise a flat picture
        // would change in brightness.
        EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 16384) << x;
        const int i = x / 2;
        if (x == 0) {
            // Position -1 folded into tap 0.
            EXPECT_EQ(taps[x], 0);
            EXPECT_EQ(w[0], 16384);
        } else if (x == 1) {
            // Position 0.5 wants samples -1 to 2. The window is moved to start at 0 and the weight
            // of -1 is added to that of 0: -1024 + 9216 = 8192. The last tap is left with nothing.
            EXPECT_EQ(taps[x], 0);
            EXPECT_EQ(w[3], 0);
        } else if (x >= 124) {
            // From position 62 on, the window would reach sample 64, one past the end, so it is
            // held at 60 to 63. Column 124 wanted to start at 61.
            EXPECT_EQ(taps[x], 60) << x;
        } else if (x % 2 == 1) {
            EXPECT_EQ(taps[x], i - 1) << x;
            EXPECT_EQ(w[0], -1024) << x;
            EXPECT_EQ(w[1], 9216) << x;
            EXPECT_EQ(w[2], 9216) << x;
            EXPECT_EQ(w[3], -1024) << x;
        } else {
            EXPECT_EQ(taps[x], i - 1) << x;
            EXPECT_EQ(w[1], 16384) << x;
        }
    }
    // Beyond the last sample everything folds into it.
    const int16_t* last = q + 4 * 127;
    // Position 63.5 wants samples 62 to 65. Sample 62 keeps -1024, and sample 63 collects 9216 +
    // 9216 - 1024 = 17408.
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[1], 0);
}

// 0 -> 255 step at source sample 32, doubled along one axis: the midpoint is
// 128 and the ringing on both sides is clamped.
TEST(PlaneResizer, DoubledStepGivesMidpointAndClampsOvershoot) {
    for (bool vertical : {false, true}) {
        const int sw = vertical ? 8 : 64, sh = vertical ? 64 : 8;
        Plane src(sw, sh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) src.at(x, y) = (vertical ? y : x) >= 32 ? 255 : 0;
        const Plane dst = ScaleWhole(src, vertical ? sw : 2 * sw, vertical ? 2 * sh : sh, kLanczos);
        for (int y = 0; y < dst.h; ++y) {
            for (int x = 0; x < dst.w; ++x) {
                const int p = vertical ? y : x;
                // Output 63 sits at 31.5, between samples of 0 and 255: 255 * (9216 - 1024) /
                // 16384 = 127.5, rounded up to 128. Output 61 would come to about -16 and output
                // 65 to about 271, so they have to be clamped.
                const int expect = p < 63 ? 0 : p == 63 ? 128 : 255;
                ASSERT_EQ(dst.at(x, y), expect) << (vertical ? "vertical" : "horizontal") << " at " << p;
            }
        }
    }
    // The undershoot before the step really is negative before clamping.
    PlaneResizer rs;
    rs.Init(64, 8, 64, 64, 128, 8, 128);
    std::vector<uint8_t> row(64);
    for (int x = 32; x < 64; ++x) row[x] = 255;
    std::vector<int16_t> t(rs.TempStride());
    const ResizeTaps taps{rs.LanczosX(), rs.LanczosXWeights()};
    // Calls the plain horizontal pass alone, on one row and columns 0 to 128, because its 16-bit
    // output still has the sign and the overshoot that the final bytes have lost.
    PlaneResizerKernelsFor(Isa::Scalar).horizontal4(row.data(), 64, 1, t.data(), rs.TempStride(), taps, 0, 128);
    // The pass drops 8 of the weights' 14 fraction bits: 255 * -1024 >> 8 = -1020. The largest
    // value checked here, 255 * 68 = 17340, fits into 16 bits.
    EXPECT_EQ(t[61], (255 * -1024) >> 8);
    EXPECT_EQ(t[63], 255 * 8192 >> 8);
    EXPECT_EQ(t[65], (255 * (9216 + 9216 - 1024)) >> 8);
}

TEST(PlaneResizer, BilinearWeightsAndLastSample) {
    PlaneResizer rs;
    rs.Init(1280, 4, 1280, 1280, 1920, 6, 1920);
    const int32_t* taps = rs.BilinearX();
    const int16_t* w = rs.BilinearXWeights();
    EXPECT_EQ(taps[1], 0);
    // Column 1 sits at 1280 / 1920 = 0.667: 16384 * 2 / 3 rounds to 10923 and the first weight of
    // the pair is the remainder. Column 2 sits at 1.333 and gives 5461.
    EXPECT_EQ(w[2], 16384 - 10923);
    EXPECT_EQ(w[3], 10923);
    EXPECT_EQ(taps[2], 1);
    EXPECT_EQ(w[5], 5461);
    // 1919 maps to 1279.33: clamped to the last pair, all weight on 1279.
    EXPECT_EQ(taps[1919], 1278);
    EXPECT_EQ(w[2 * 1919], 0);
    EXPECT_EQ(w[2 * 1919 + 1], 16384);
    // Rows: 4 -> 6, row 5 maps to 3.33.
    EXPECT_EQ(rs.BilinearY()[5], 2);
    // Weights come in pairs, so index 11 is the second weight of row 5.
    EXPECT_EQ(rs.BilinearYWeights()[11], 16384);

    // 9x7 -> 20x15: column 19 maps to 8.55 and row 14 to 6.53, past the last
    // sample, so they depend on source column 8 and row 6 alone.
    Plane src(9, 7, 2);
    src.Randomize(5);
    const Plane dst = ScaleWhole(src, 20, 15, kBilinear);
    EXPECT_EQ(dst.at(19, 14), src.at(8, 6));
    Plane other = src;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            if (x < 8 && y < 6) other.at(x, y) ^= 0x5f;
    const Plane dst2 = ScaleWhole(other, 20, 15, kBilinear);
    for (int y = 0; y < 15; ++y) EXPECT_EQ(dst2.at(19, y), dst.at(19, y)) << y;
    for (int x = 0; x < 20; ++x) EXPECT_EQ(dst2.at(x, 14), dst.at(x, 14)) << x;
}

TEST(PlaneResizer, WeightsRoundHalfToEven) {
    // 16384 * 5 / 32768 = 2.5 exactly at column 1.
    PlaneResizer rs;
    rs.Init(5, 4, 5, 5, 32768, 4, 32768);
    // Rounding half up would give 3 here. The other weight is 16384 - 2, so the pair still has the
    // exact sum.
    EXPECT_EQ(rs.BilinearXWeights()[3], 2);
    EXPECT_EQ(rs.BilinearXWeights()[2], 16382);
}

TEST(PlaneResizer, BilinearRampFollowsTheMapping) {
    Plane src(64, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x) src.at(x, y) = static_cast<uint8_t>(3 * x);
    const Plane dst = ScaleWhole(src, 160, 4, kBilinear);
    for (int x = 0; x < 160; ++x) {
        // Columns from 158 on map past sample 63 and repeat it, hence the minimum. The tolerance
        // is half a unit for the final rounding plus a little for the rounded weights and the
        // shift between the passes.
        const double f = std::min(63.0, x * 64.0 / 160.0);
        EXPECT_NEAR(dst.at(x, 2), 3 * f, 0.55) << x;
    }
}

// Every region: Scale fills the processed columns, ScaleRegionBilinear the
// rest, each equal to the same columns of a whole-width scale; at widths not
// a multiple of 4 too, every column is written by exactly one of them.
TEST(PlaneResizer, RegionsSplitTheWidth) {
    for (int dw : {128, 130, 131, 133}) {
        // Integer divisions that the regions depend on: at width 133 half is 66 and q is 33, so
        // the right half is one column wider than the left.
        const int sw = 77, sh = 41, dh = 30, half = dw / 2, q = dw / 4;
        Plane a(sw, sh, 3), b(sw, sh, 11);
        a.Randomize(1);
        b.Randomize(2);
        for (int kernel : {kLanczos, kBilinear}) {
            // The second source is always scaled bilinearly, whichever kernel Scale was given, so
            // its reference does not depend on the kernel.
            const Plane fullA = ScaleWhole(a, dw, dh, kernel);
            const Plane fullB = ScaleWhole(b, dw, dh, kBilinear);
            PlaneResizer rs;
            rs.Init(sw, sh, a.stride, b.stride, dw, dh, dw + 5);
            for (int region = 0; region <= 7; ++region) {
                // For each output column: source picture (0 none, 1 a, 2 b) and column.
                std::vector<std::pair<int, int>> afterScale(dw, {0, 0}), afterBoth;
                for (int x = 0; x < dw; ++x) {
                    // Regions 1 and 5 keep the left half in place, 2 and 6 the right half. Regions
                    // 3 and 4 take the middle of the scaled picture, from column q on, and put it
                    // into the left or the right half. For region 7 Scale writes nothing, so the
                    // entries stay 0.
                    switch (region) {
                    case 0: afterScale[x] = {1, x}; break;
                    case 1: case 5: if (x < half) afterScale[x] = {1, x}; break;
                    case 2: case 6: if (x >= half) afterScale[x] = {1, x}; break;
                    case 3: if (x < half) afterScale[x] = {1, x + q}; break;
                    case 4: if (x >= half) afterScale[x] = {1, x - half + q}; break;
                    }
                }
                afterBoth = afterScale;
                for (int x = 0; x < dw; ++x) {
                    // Fills in what the first switch left open. Region 0 has no case because Scale
                    // has already written the full width, and ScaleRegionBilinear must leave that
                    // alone.
                    switch (region) {
                    case 1: case 5: if (x >= half) afterBoth[x] = {2, x}; break;
                    case 2: case 6: if (x < half) afterBoth[x] = {2, x}; break;
                    case 3: if (x >= half) afterBoth[x] = {2, x - half + q}; break;
                    case 4: if (x < half) afterBoth[x] = {2, x + q}; break;
                    case 7: afterBoth[x] = {2, x}; break;
                    }
                }
                Plane out(dw, dh, 5);
                auto check = [&](const std::vector<std::pair<int, int>>& expect, const char* step) {
                    // Goes on to the stride, not just the width, so that the padding is checked as
                    // well. Both steps use the same output, so the second check also proves that
                    // the columns written by Scale survive.
                    for (int y = 0; y < dh; ++y)
                        for (int x = 0; x < out.stride; ++x) {
                            uint8_t want = kUntouched;
                            if (x < dw && expect[x].first == 1) want = fullA.at(expect[x].second, y);
                            if (x < dw && expect[x].first == 2) want = fullB.at(expect[x].second, y);
                            ASSERT_EQ(out.at(x, y), want) << step << " width " << dw << " kernel " << kernel
                                                          << " region " << region << " at " << x << "," << y;
                        }
                };
                rs.Scale(a.px.data(), out.px.data(), kernel, region);
                check(afterScale, "Scale");
                rs.ScaleRegionBilinear(b.px.data(), out.px.data(), region);
                check(afterBoth, "ScaleRegionBilinear");
                for (int x = 0; x < dw; ++x) {
                    EXPECT_NE(afterBoth[x].first, 0) << "gap at " << x;
                }
            }
        }
    }
}

TEST(PlaneResizer, RejectedArgumentsWriteNothing) {
    Plane src(40, 30);
    src.Randomize(3);
    PlaneResizer rs;
    rs.Init(40, 30, 40, 40, 50, 20, 50);
    Plane out(50, 20);
    for (int kernel : {-1, 2, 7}) rs.Scale(src.px.data(), out.px.data(), kernel, 0);
    // Region 7 is refused by Scale but valid for ScaleRegionBilinear, and region 0 the other way
    // round; the loops differ for that reason.
    for (int region : {-1, 7, 8}) rs.Scale(src.px.data(), out.px.data(), kLanczos, region);
    for (int region : {-1, 0, 8}) rs.ScaleRegionBilinear(src.px.data(), out.px.data(), region);
    for (uint8_t v : out.px) ASSERT_EQ(v, kUntouched);

    // No destination size, or freed: no tables and nothing written.
    PlaneResizer empty;
    empty.Init(40, 30, 40, 40, 0, 20, 0);
    EXPECT_EQ(empty.LanczosX(), nullptr);
    EXPECT_EQ(empty.BilinearY(), nullptr);
    empty.Scale(src.px.data(), out.px.data(), kBilinear, 0);
    rs.FreeBuffers();
    EXPECT_EQ(rs.DstWidth(), 0);
    EXPECT_EQ(rs.LanczosXWeightsSimd(), nullptr);
    rs.Scale(src.px.data(), out.px.data(), kLanczos, 0);
    // Region 7 would fill the whole width if anything of the old geometry were still in use after
    // FreeBuffers.
    rs.ScaleRegionBilinear(src.px.data(), out.px.data(), 7);
    for (uint8_t v : out.px) ASSERT_EQ(v, kUntouched);
}

TEST(PlaneResizer, SourcesTooSmallForTheKernelWriteNothing) {
    Plane src(3, 3);
    src.Randomize(4);
    Plane out(8, 8);
    PlaneResizer rs;
    rs.Init(3, 3, 3, 3, 8, 8, 8);
    rs.Scale(src.px.data(), out.px.data(), kLanczos, 0);
    for (uint8_t v : out.px) ASSERT_EQ(v, kUntouched);
    // Two samples are enough for bilinear.
    rs.Scale(src.px.data(), out.px.data(), kBilinear, 0);
    EXPECT_EQ(out.at(0, 0), src.at(0, 0));
    // Column 7 maps to 7 * 3 / 8 = 2.625, past the last sample, so all the weight goes to sample
    // 2, in both directions.
    EXPECT_EQ(out.at(7, 7), src.at(2, 2));
    rs.Init(1, 5, 1, 1, 8, 8, 8);
    Plane untouched(8, 8);
    rs.Scale(src.px.data(), untouched.px.data(), kBilinear, 0);
    for (uint8_t v : untouched.px) ASSERT_EQ(v, kUntouched);
}

TEST(PlaneResizer, ReinitReplacesTheGeometry) {
    Plane src(90, 50, 6);
    src.Randomize(8);
    PlaneResizer rs;
    rs.Init(300, 200, 300, 300, 700, 400, 700);
    // The second geometry is smaller in each dimension, so tables or row counts kept from the
    // first would show. The stride of 64 is 61 + 3, the padding ScaleWhole uses, which lets the
    // whole buffers be compared.
    rs.Init(src.w, src.h, src.stride, src.stride, 61, 33, 64);
    Plane out(61, 33, 3);
    rs.Scale(src.px.data(), out.px.data(), kLanczos, 0);
    EXPECT_EQ(out.px, ScaleWhole(src, 61, 33, kLanczos).px);
}

// Whole scales with the SIMD passes against the plain passes, odd sizes,
// every band.
TEST(PlaneResizer, SimdMatchesReferenceOnOddSizes) {
    struct Geo {
        int sw, sh, dw, dh;
    };
    for (const Geo g : {Geo{37, 23, 75, 41}, Geo{333, 77, 1001, 201}, Geo{1919, 33, 1277, 21}, Geo{99, 99, 17, 19}}) {
        Plane src(g.sw, g.sh, 7), cmp(g.sw, g.sh, 1);
        src.Randomize(static_cast<uint32_t>(g.sw));
        cmp.Randomize(static_cast<uint32_t>(g.dw));
        for (int kernel : {kLanczos, kBilinear}) {
            for (int region = 0; region <= 7; ++region) {
                auto run = [&](Isa isa) {
                    IsaGuard guard(isa);
                    PlaneResizer rs;
                    // Tables and passes are set up anew inside the guard, so neither run can reuse
                    // anything from the other level.
                    rs.Init(g.sw, g.sh, src.stride, cmp.stride, g.dw, g.dh, g.dw + 1);
                    Plane out(g.dw, g.dh, 1);
                    // Start one byte in, so the streaming stores see both alignments.
                    std::vector<uint8_t> buf(out.px.size() + 1, kUntouched);
                    // Both calls write into one buffer, so together they cover the full width for
                    // each region from 0 to 7. The returned buffer includes the leading byte and
                    // the padding, and the comparison covers these too.
                    rs.Scale(src.px.data(), buf.data() + 1, kernel, region);
                    rs.ScaleRegionBilinear(cmp.px.data(), buf.data() + 1, region);
                    return buf;
                };
                const auto ref = run(Isa::Scalar);
                const auto simd = run(Isa::SSE2);
                ASSERT_EQ(ref, simd) << g.sw << "x" << g.sh << "->" << g.dw << "x" << g.dh << " kernel " << kernel
                                     << " region " << region;
            }
        }
    }
}

} // namespace
} // namespace qz

namespace qz {
namespace {

// Four-tap tables at irregular fractions and at the folded edges, checked
// against an independent computation of the table rule.
TEST(PlaneResizer, FourTapTablesAtIrregularFractions) {
    struct Row {
        // The first sample and the four weights expected for one output column. For 1366 to 1920,
        // column 169 sits at 120.24, so its window starts at 119. At the right edge the start is
        // held at sw - 4: column 1919 gets 1362. The weights of each row add up to 16384.
        int sw, dw, column, tap;
        int16_t w[4];
    };
    const Row rows[] = {
        {1366, 1920, 169, 119, {-1356, 14444, 3556, -260}}, {1366, 1920, 1, 0, {4201, 13582, -1398, -1}},
        {1366, 1920, 1919, 1362, {0, 0, -1398, 17782}},     {1280, 1920, 1, 0, {5012, 12753, -1381, 0}},
        {1280, 1920, 2, 0, {-1381, 12753, 5522, -510}},     {1280, 1920, 1918, 1276, {0, -510, 5523, 11371}},
        {720, 1280, 5, 1, {-162, 2657, 15133, -1244}},      {720, 1280, 6, 2, {-1327, 11923, 6424, -636}},
        {720, 1280, 7, 2, {-17, 733, 16239, -571}},         {720, 1280, 1279, 716, {0, 0, -1196, 17580}},
        {64, 128, 125, 60, {0, -1024, 9216, 8192}},         {64, 128, 127, 60, {0, 0, -1024, 17408}},
    };
    for (const Row& r : rows) {
        PlaneResizer rs;
        rs.Init(r.sw, 8, r.sw, r.sw, r.dw, 8, r.dw);
        ASSERT_NE(rs.LanczosX(), nullptr);
        EXPECT_EQ(rs.LanczosX()[r.column], r.tap) << r.sw << "->" << r.dw << " column " << r.column;
        const int16_t* w = rs.LanczosXWeights() + 4 * r.column;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(w[k], r.w[k]) << r.sw << "->" << r.dw << " column " << r.column << " tap " << k;
    }
}

// The scaler goes down the picture in strips of output rows; every output
// sample must still be what one whole-picture horizontal pass followed by one
// whole-picture vertical pass gives, worked out here from the tables alone.
// Geometries of many strips, upscales whose strips share source rows and
// downscales whose strips skip some. The intermediate holds only a window of
// rows, so the geometries also move rows within it, with and without rows
// skipped between strips.
Plane TwoPassModel(const PlaneResizer& rs, const Plane& src, int kernel, int region, int dstStride) {
    const bool four = kernel == kLanczos;
    const int taps = four ? 4 : 2, dw = rs.DstWidth(), dh = rs.DstHeight();
    const int32_t* xt = four ? rs.LanczosX() : rs.BilinearX();
    const int16_t* xw = four ? rs.LanczosXWeights() : rs.BilinearXWeights();
    const int32_t* yt = four ? rs.LanczosY() : rs.BilinearY();
    const int16_t* yw = four ? rs.LanczosYWeights() : rs.BilinearYWeights();
    // Holds the scaled form of all source rows at once, with no window and no strips, so errors
    // from moving rows about cannot occur in the model. The tables are taken from the resizer
    // itself: the model checks the passes, not the tables.
    std::vector<int> temp(static_cast<size_t>(dw) * src.h);
    for (int r = 0; r < src.h; ++r)
        for (int x = 0; x < dw; ++x) {
            int v = 0;
            for (int k = 0; k < taps; ++k) v += src.at(xt[x] + k, r) * xw[taps * x + k];
            // The same loss of 8 bits and the same 16-bit width as in the real intermediate. A
            // more exact model would differ from it by rounding.
            temp[static_cast<size_t>(r) * dw + x] = static_cast<int16_t>(v >> 8);
        }
    // Same stride and marker fill as the tested output, so columns outside the band compare equal
    // only if Scale left them alone.
    Plane out(dw, dh, dstStride - dw);
    const CompareBand b = ProcessedBand(dw, region);
    for (int y = 0; y < dh; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            int v = 0;
            for (int k = 0; k < taps; ++k) v += temp[static_cast<size_t>(yt[y] + k) * dw + x] * yw[taps * y + k];
            // Two passes of 14 fraction bits less the 8 already dropped leave 20, and 0x80000 is
            // one half at that scale. The band's columns are counted in the scaled picture; the
            // offset moves them to where the region shows them.
            out.at(x + b.offset, y) = static_cast<uint8_t>(std::clamp((v + 0x80000) >> 20, 0, 255));
        }
    return out;
}

TEST(PlaneResizer, StripsMatchWholePicturePasses) {
    struct Geo {
        int sw, sh, dw, dh;
    };
    // From 1800 to 90 rows the step is 20 while the four-tap kernel reads 4 rows, so source rows
    // are skipped. From 40 to 129 neighbouring strips need some of the same rows again.
    for (const Geo g : {Geo{333, 211, 1001, 433}, Geo{640, 360, 213, 97}, Geo{97, 300, 50, 37}, Geo{64, 40, 64, 129},
                        Geo{64, 1800, 40, 90}, Geo{200, 2160, 96, 1080}}) {
        Plane src(g.sw, g.sh, 5);
        src.Randomize(static_cast<uint32_t>(g.sh));
        for (Isa isa : {Isa::Scalar, Isa::SSE2, Isa::SSSE3}) {
            IsaGuard guard(isa);
            PlaneResizer rs;
            rs.Init(g.sw, g.sh, src.stride, src.stride, g.dw, g.dh, g.dw + 3);
            for (int kernel : {kLanczos, kBilinear})
                for (int region : {0, 4}) {
                    Plane out(g.dw, g.dh, 3);
                    rs.Scale(src.px.data(), out.px.data(), kernel, region);
                    const Plane model = TwoPassModel(rs, src, kernel, region, g.dw + 3);
                    ASSERT_EQ(out.px, model.px) << g.sw << "x" << g.sh << "->" << g.dw << "x" << g.dh << " kernel "
                                                << kernel << " region " << region << " isa " << static_cast<int>(isa);
                }
        }
    }
}

// A frame scaled from 2160 to 1080 rows keeps a window of a few strips'
// rows, not a whole intermediate picture (8 MB a plane at 3840 wide).
TEST(PlaneResizer, IntermediateHoldsAWindowOfRows) {
    PlaneResizer rs;
    rs.Init(3840, 2160, 3840, 3840, 1920, 1080, 1920);
    // 32 output rows at half height: taps from 2y - 1 to 2y + 2, 66 rows.
    EXPECT_EQ(rs.TempRows(), 2 * 66);
    PlaneResizer up;
    up.Init(64, 40, 64, 64, 64, 129, 64);
    EXPECT_LE(up.TempRows(), 40); // never more than the source's rows
}

} // namespace
} // namespace qz
