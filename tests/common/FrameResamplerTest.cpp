/*
 * Checks the resampler's weight tables and the pixels it makes from them, for two, four and eight
 * taps. Init builds the tables for one pair of sizes, and RunKernel then picks the pass that uses
 * them. ModelWeight recomputes the four- and eight-tap weights from the window formula, while
 * ModelResample takes the resampler's own tables and repeats only the integer arithmetic, so a
 * wrong table has to show in the weight tests, not in the pixel comparison. The last tests compare
 * the processor-specific kernels byte for byte with the scalar ones and cover sizes for which no
 * table exists.
 */
#include "common/FrameResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/CpuCount.h"

namespace qz {
namespace {

// Fills new planes, so that bytes a pass should leave alone, such as row padding, can be
// recognised afterwards.
constexpr uint8_t kUntouched = 0xa5;
enum Kernel { Bilinear, Tap4, Tap8 };

struct Plane {
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> px;
    // The 32 extra bytes give wide loads at the end of the last row memory to read. stride has to
    // stay declared before px, since members are initialised in that order and the size of px
    // depends on it.
    Plane(int w_, int h_, int pad = 0, uint8_t fill = kUntouched)
        : w(w_), h(h_), stride(w_ + pad), px(static_cast<size_t>(stride) * h_ + 32, fill) {}
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * stride + x]; }
    uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * stride + x]; }
    // Padding and tail get noise too, so a pass that used pixels beyond the row end would give
    // visibly wrong results. The generator's sequence is fixed by the standard, so a seed names
    // one picture.
    void Randomize(uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto& v : px) v = static_cast<uint8_t>(rng());
    }
};

void RunKernel(FrameResampler& rs, Kernel k, const Plane& src, Plane& dst) {
    if (k == Bilinear) rs.ResampleBilinear(src.px.data(), dst.px.data());
    if (k == Tap4) rs.Resample4Tap(src.px.data(), dst.px.data());
    if (k == Tap8) rs.Resample8Tap(src.px.data(), dst.px.data());
}

Plane Resample(const Plane& src, int dw, int dh, Kernel k) {
    FrameResampler rs;
    // Five bytes of padding make the stride differ from the width, so mixing up the two shows.
    Plane dst(dw, dh, 5);
    rs.Init(src.w, src.h, src.stride, dw, dh, dst.stride);
    RunKernel(rs, k, src, dst);
    return dst;
}

// The Q14 weight of a tap the way the window rule defines it, in double
// precision: within a unit or two of the single-precision table.
double ModelWeight(int srcSize, int dstSize, int taps, int x, int k, int* firstOut) {
    const int half = taps / 2;
    const double ratio = static_cast<double>(dstSize) / srcSize;
    // When reducing, s is below 1 and shrinks the kernel's argument, which widens the kernel over
    // more source samples. When enlarging it stays 1.
    const double s = std::min(ratio, 1.0);
    // The centre of output x in source coordinates, where sample j has its centre at j + 0.5. For
    // 300 to 100 and x = 50 it is 50.5 * 3 = 151.5.
    const double c = (x + 0.5) / ratio;
    const int start = static_cast<int>(c - half + 0.5), end = static_cast<int>(c + half + 0.5);
    // Moves the window inside the picture. The inner max keeps the upper bound from going below 0
    // when the picture has fewer samples than taps.
    const int first = std::clamp(start, 0, std::max(srcSize - taps, 0));
    *firstOut = first;
    auto raw = [&](int j) {
        // Taps that only the move brought in weigh nothing. For 1920 to 960 with 8 taps, x = 0 has
        // c = 1, start = -2 and end = 5, so the window moves to 0..7 and samples 5, 6 and 7 drop
        // out.
        if ((start <= 0 && j >= end) || (end > srcSize && j < start)) return 0.0;
        const double a = s * (j + 0.5 - c);
        // The formula below would divide by zero here; 1 is its limit.
        if (a == 0) return 1.0;
        if (std::fabs(a) >= 3) return 0.0;
        const double pi = 3.14159265358979323846;
        return 3 * std::sin(pi * a) * std::sin(pi * a / 3) / (pi * pi * a * a);
    };
    // Dividing by the sum makes the weights of a window add up to 16384 even after taps were
    // dropped, so flat areas keep their value.
    double sum = 0;
    for (int i = 0; i < taps; ++i) sum += raw(first + i);
    return raw(first + k) * 16384.0 / sum;
}

TEST(FrameResampler, EqualSizesReproduceTheSourceWithFourAndEightTaps) {
    for (Kernel k : {Tap4, Tap8, Bilinear}) {
        // 8 x 8 leaves the eight-tap window no room to move, and 37 x 23 is no multiple of a
        // vector width.
        for (auto [w, h] : {std::pair{64, 36}, {37, 23}, {8, 8}, {1920, 9}}) {
            Plane src(w, h, 7);
            src.Randomize(static_cast<uint32_t>(w * 31 + h));
            const Plane dst = Resample(src, w, h, k);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(dst.at(x, y), src.at(x, y)) << "kernel " << k << " " << w << "x" << h << " at " << x
                                                          << "," << y;
        }
    }
    // The tap at distance 0 carries 16384 and the others round to 0, at both
    // edges too, where the window is moved inside the picture.
    FrameResampler rs;
    rs.Init(40, 20, 40, 40, 20, 40);
    for (int x : {0, 1, 3, 20, 36, 38, 39}) {
        const int f8 = rs.Tap8X()[x];
        // At x = 39 the window is moved back to start at 32, so the full weight sits on the last
        // tap; at x = 0 it sits on the first.
        for (int k = 0; k < 8; ++k) EXPECT_EQ(rs.Tap8XWeights()[8 * x + k], f8 + k == x ? 16384 : 0) << x << " " << k;
        const int f4 = rs.Tap4X()[x];
        for (int k = 0; k < 4; ++k) EXPECT_EQ(rs.Tap4XWeights()[4 * x + k], f4 + k == x ? 16384 : 0) << x << " " << k;
    }
}

TEST(FrameResampler, BilinearHalvingAveragesEachPair) {
    Plane src(1920, 6, 0);
    src.Randomize(3);
    const Plane dst = Resample(src, 960, 6, Bilinear);
    // Each output centre falls midway between two samples, so both weigh 8192. Samples 10 and 13
    // give (23 + 1) >> 1 = 12, with the half rounded up.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 960; ++x)
            ASSERT_EQ(dst.at(x, y), (src.at(2 * x, y) + src.at(2 * x + 1, y) + 1) >> 1) << x << "," << y;
    EXPECT_EQ(dst.at(960, 0), kUntouched); // padding left alone
}

TEST(FrameResampler, EightTapHalvingUsesFixedSumsInsideAndTheTableAtTheEdges) {
    // The eight weights add up to 16384, so a flat area passes unchanged.
    const int kFixed[8] = {-579, -1134, 2307, 7598, 7598, 2307, -1134, -579};
    Plane src(1920, 4, 0);
    src.Randomize(11);
    // Extremes too, so that the negative lobes clamp.
    for (int x = 0; x < 1920; x += 7) src.at(x, 1) = (x / 7) & 1 ? 255 : 0;
    FrameResampler rs;
    Plane dst(960, 4, 0);
    rs.Init(1920, 4, 1920, 960, 4, 960);
    rs.Resample8Tap(src.px.data(), dst.px.data());
    const int M = (960 & ~7) - 8; // 952
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 960; ++x) {
            // Half of 16384, so that the shift by 14 rounds to nearest.
            int sum = 8192;
            if (x >= 8 && x < M) {
                for (int k = 0; k < 8; ++k) sum += src.at(2 * x - 3 + k, y) * kFixed[k];
            } else {
                const int f = rs.Tap8X()[x];
                for (int k = 0; k < 8; ++k) sum += src.at(f + k, y) * rs.Tap8XWeights()[8 * x + k];
            }
            ASSERT_EQ(dst.at(x, y), std::clamp(sum >> 14, 0, 255)) << x << "," << y;
        }
    }
    // The fixed weights are the table's own inside, so the two paths agree.
    for (int x = 8; x < M; ++x) {
        ASSERT_EQ(rs.Tap8X()[x], 2 * x - 3);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(rs.Tap8XWeights()[8 * x + k], kFixed[k]) << x;
    }
    // At the first columns the window is clamped to the picture: column 0
    // starts at sample 0 and drops the taps past the moved window's end.
    EXPECT_EQ(rs.Tap8X()[0], 0);
    EXPECT_EQ(rs.Tap8X()[959], 1912);
}

TEST(FrameResampler, BilinearDoublingExtrapolatesLeftAndRepeatsRight) {
    FrameResampler rs;
    // Output x maps to f = (x + 0.5) / 2 - 0.5, so 8 outputs cover f = -0.25 to 3.25 over samples
    // 0 to 3.
    rs.Init(4, 2, 4, 8, 2, 8);
    // f = -0.25 at the first output.
    EXPECT_EQ(rs.BilinearX()[0], 0);
    // The first sample index is held at 0 but the fraction is not: 1.25 * 16384 = 20480 and -0.25
    // * 16384 = -4096. The right end differs, as there the fraction stops at 1.
    EXPECT_EQ(rs.BilinearXWeights()[0], 20480);
    EXPECT_EQ(rs.BilinearXWeights()[1], -4096);
    // f = 3.25 at the last: the last sample repeated.
    EXPECT_EQ(rs.BilinearX()[7], 2);
    EXPECT_EQ(rs.BilinearXWeights()[14], 0);
    EXPECT_EQ(rs.BilinearXWeights()[15], 16384);
    // f = 0.75 at output 2: weights 4096 / 12288.
    EXPECT_EQ(rs.BilinearX()[2], 0);
    EXPECT_EQ(rs.BilinearXWeights()[4], 4096);

    // Hand-worked rows: 100 + 0.25 * 40 = 110; 250 + 0.25 * 240 clamps to
    // 255; 5 - 0.25 * 240 clamps to 0.
    struct Row {
        uint8_t in[4];
        // sixth is the pixel at index 6, counted from 0, so it is the one before last.
        uint8_t first, last, sixth;
    } rows[] = {{{100, 60, 20, 40}, 110, 40, 35}, {{250, 10, 10, 10}, 255, 10, 10}, {{5, 245, 0, 200}, 0, 200, 150}};
    for (const Row& r : rows) {
        Plane src(4, 2, 0), dst(8, 2, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) src.at(x, y) = r.in[x];
        rs.ResampleBilinear(src.px.data(), dst.px.data());
        EXPECT_EQ(dst.at(0, 1), r.first);
        EXPECT_EQ(dst.at(7, 1), r.last);
        EXPECT_EQ(dst.at(6, 1), r.sixth); // f = 2.75: (0.25, 0.75) of samples 2, 3
    }
}

TEST(FrameResampler, TablesFollowTheWindowedKernelWidenedWhenReducing) {
    struct Geometry {
        int src, dst;
    } cases[] = {{300, 100}, {1920, 960}, {960, 1920}, {1920, 3840}, {100, 37}, {64, 64}, {17, 90}};
    for (const Geometry& g : cases) {
        FrameResampler rs;
        // The same sizes go in for both directions, so the vertical tables must equal the
        // horizontal ones.
        rs.Init(g.src, g.src, g.src, g.dst, g.dst, g.dst);
        for (int taps : {4, 8}) {
            const int32_t* first = taps == 4 ? rs.Tap4X() : rs.Tap8X();
            const int16_t* w = taps == 4 ? rs.Tap4XWeights() : rs.Tap8XWeights();
            const int32_t* firstY = taps == 4 ? rs.Tap4Y() : rs.Tap8Y();
            const int16_t* wy = taps == 4 ? rs.Tap4YWeights() : rs.Tap8YWeights();
            for (int x = 0; x < g.dst; ++x) {
                int f = 0;
                for (int k = 0; k < taps; ++k) {
                    const double want = ModelWeight(g.src, g.dst, taps, x, k, &f);
                    ASSERT_NEAR(w[taps * x + k], want, 2.0) << g.src << "->" << g.dst << " taps " << taps << " x " << x;
                    ASSERT_EQ(wy[taps * x + k], w[taps * x + k]);
                }
                ASSERT_EQ(first[x], f);
                ASSERT_EQ(firstY[x], f);
            }
        }
    }
    // A reduction to a third stretches the kernel three times but keeps 8
    // taps: the window is c - 3.5 .. c + 4.5, and the kernel's first zeros
    // fall 3 samples from the centre (taps 0 and 6), not at every sample.
    FrameResampler rs;
    rs.Init(300, 8, 300, 100, 8, 100);
    const int x = 50; // c = 151.5
    const int16_t* w = rs.Tap8XWeights() + 8 * x;
    EXPECT_EQ(rs.Tap8X()[x], 148);
    // Tap 0 has its centre at 148.5 and tap 6 at 154.5, both 3 from c, where the widened kernel
    // has a = -1 and 1 and the sine is zero.
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[6], 0);
    EXPECT_LT(w[7], 0); // the second lobe at a = 4/3
    for (int k = 1; k < 6; ++k) EXPECT_GT(w[k], 0) << k;
    // Sample 151 has its centre exactly at 151.5, so tap 3 sits on the kernel's peak.
    EXPECT_EQ(*std::max_element(w, w + 8), w[3]);
}

// The passes written out from their formulas, for any kernel and geometry.
Plane ModelResample(const FrameResampler& rs, const Plane& src, int dw, int dh, Kernel k) {
    Plane dst(dw, dh, 5);
    const int taps = k == Bilinear ? 2 : k == Tap4 ? 4 : 8;
    const int32_t* cx = k == Bilinear ? rs.BilinearX() : k == Tap4 ? rs.Tap4X() : rs.Tap8X();
    const int16_t* wx = k == Bilinear ? rs.BilinearXWeights() : k == Tap4 ? rs.Tap4XWeights() : rs.Tap8XWeights();
    const int32_t* cy = k == Bilinear ? rs.BilinearY() : k == Tap4 ? rs.Tap4Y() : rs.Tap8Y();
    const int16_t* wy = k == Bilinear ? rs.BilinearYWeights() : k == Tap4 ? rs.Tap4YWeights() : rs.Tap8YWeights();
    // Two and eight taps skip the vertical pass when the heights are equal, but four taps run it
    // regardless. The model must make the same choice, because two passes round differently from
    // one.
    const bool vertical = k == Tap4 || src.h != dh;
    if (!vertical) {
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                int sum = 8192;
                for (int t = 0; t < taps; ++t) sum += src.at(cx[x] + t, y) * wx[taps * x + t];
                dst.at(x, y) = static_cast<uint8_t>(std::clamp(sum >> 14, 0, 255));
            }
        return dst;
    }
    // The two shifts add up to 28, the 14 fraction bits of each weight. With two taps a flat 100
    // becomes 100 * 16384 >> 8 = 6400 in between, and 6400 * 16384 >> 20 is 100 again.
    const int vshift = taps == 2 ? 8 : taps == 4 ? 10 : 12;
    const int hshift = taps == 2 ? 20 : taps == 4 ? 18 : 16;
    // The vertical pass comes first, so this holds the full source width but already the output
    // height.
    std::vector<int> temp(static_cast<size_t>(src.w) * dh);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < src.w; ++x) {
            // The first pass cuts off without rounding; only the second adds a half. Rounding here
            // as well would change results by one in places.
            int sum = 0;
            for (int t = 0; t < taps; ++t) sum += src.at(x, cy[y] + t) * wy[taps * y + t];
            temp[static_cast<size_t>(y) * src.w + x] = sum >> vshift;
        }
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            int sum = 1 << (hshift - 1);
            for (int t = 0; t < taps; ++t) sum += temp[static_cast<size_t>(y) * src.w + cx[x] + t] * wx[taps * x + t];
            dst.at(x, y) = static_cast<uint8_t>(std::clamp(sum >> hshift, 0, 255));
        }
    return dst;
}

struct Geometry {
    int sw, sh, dw, dh;
};
// The list mixes enlarging and reducing, exact halvings such as 250 to 125, and odd widths.
// Heights under 8 appear only with equal heights, since an eight-tap vertical window would not fit
// in them.
const Geometry kGeometries[] = {
    {64, 36, 40, 30}, {37, 23, 75, 41}, {1920, 12, 960, 7}, {192, 6, 384, 6}, {100, 9, 33, 9}, {17, 8, 8, 8},
    {96, 16, 48, 16}, {250, 10, 125, 10}, {40, 40, 123, 17},
};

TEST(FrameResampler, EveryKernelAndGeometryMatchesTheWrittenOutPasses) {
    for (const Geometry& g : kGeometries) {
        for (Kernel k : {Bilinear, Tap4, Tap8}) {
            Plane src(g.sw, g.sh, 3);
            src.Randomize(static_cast<uint32_t>(g.sw * 7 + g.dw + k));
            FrameResampler rs;
            Plane dst(g.dw, g.dh, 5);
            rs.Init(g.sw, g.sh, src.stride, g.dw, g.dh, dst.stride);
            RunKernel(rs, k, src, dst);
            const Plane want = ModelResample(rs, src, g.dw, g.dh, k);
            for (int y = 0; y < g.dh; ++y)
                for (int x = 0; x < g.dw; ++x)
                    ASSERT_EQ(dst.at(x, y), want.at(x, y)) << g.sw << "x" << g.sh << "->" << g.dw << "x" << g.dh
                                                           << " kernel " << k << " at " << x << "," << y;
            // The first padding byte of row 0 shows whether a pass wrote past the output width.
            EXPECT_EQ(dst.at(g.dw, 0), kUntouched);
        }
    }
}

TEST(FrameResampler, EveryProcessorPathEqualsItsReference) {
    const Isa have = GlobalCpu().Level();
    for (Isa level : {Isa::SSE2, Isa::SSSE3}) {
        // Kernels above this processor's level would run instructions it does not have.
        if (static_cast<int>(level) > static_cast<int>(have)) continue;
        for (const Geometry& g : kGeometries) {
            for (Kernel k : {Bilinear, Tap4, Tap8}) {
                for (uint32_t seed : {1u, 2u}) {
                    Plane src(g.sw, g.sh, static_cast<int>(seed) * 5);
                    src.Randomize(seed * 977 + static_cast<uint32_t>(g.sw));
                    // The second picture is a checkerboard of 0 and 255, which drives sums to
                    // their extremes, where saturation in vector code could differ from the scalar
                    // clamp.
                    if (seed == 2)
                        for (int y = 0; y < g.sh; ++y)
                            for (int x = 0; x < g.sw; ++x) src.at(x, y) = ((x + y) & 1) ? 255 : 0;
                    FrameResampler rs;
                    Plane want(g.dw, g.dh, 3), got(g.dw, g.dh, 3);
                    rs.Init(g.sw, g.sh, src.stride, g.dw, g.dh, want.stride);
                    rs.UseKernels(&FrameResamplerKernelsFor(Isa::Scalar));
                    RunKernel(rs, k, src, want);
                    // Only the kernels change; the tables from the one Init serve both runs, so
                    // any difference comes from the arithmetic.
                    rs.UseKernels(&FrameResamplerKernelsFor(level));
                    RunKernel(rs, k, src, got);
                    // Compares the full buffers, padding and tail included, so a vector store that
                    // runs over the row end fails too.
                    ASSERT_EQ(want.px, got.px) << "level " << static_cast<int>(level) << " " << g.sw << "x" << g.sh
                                               << "->" << g.dw << "x" << g.dh << " kernel " << k;
                }
            }
        }
    }
}

TEST(FrameResampler, AbsentTablesDoNothing) {
    Plane src(16, 16, 0), dst(8, 8, 0);
    src.Randomize(1);
    FrameResampler rs;
    rs.ResampleBilinear(src.px.data(), dst.px.data()); // never initialised
    rs.Init(16, 16, 16, 0, 8, 8);
    rs.Resample8Tap(src.px.data(), dst.px.data());
    rs.Init(6, 6, 6, 3, 3, 8); // narrower than 8 taps: that kernel only is absent
    rs.Resample8Tap(src.px.data(), dst.px.data());
    EXPECT_EQ(rs.Tap8X(), nullptr);
    // All three calls so far had no table to work with, so not a single byte may have changed.
    for (uint8_t v : dst.px) ASSERT_EQ(v, kUntouched);
    // Six samples are enough for four taps, so this pass runs with the same Init that left the
    // eight-tap table out.
    rs.Resample4Tap(src.px.data(), dst.px.data());
    EXPECT_NE(dst.at(0, 0), kUntouched);
}

} // namespace
} // namespace qz
