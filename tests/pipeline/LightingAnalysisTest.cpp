// Lighting analysis: letterbox bars and their smoothing, the sampled
// histogram, the tone curve's limits, flatness and convergence, the order of
// the bin heap on equal weights, the luma table by level and the radial
// saturation maps against hand-worked values and a double-precision model.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipeline/LightingAnalysis.h"

namespace qz {
namespace {

using namespace lighting;

struct Picture {
    int w, h, stride;
    std::vector<uint8_t> y;
    Picture(int w_, int h_, uint8_t value) : w(w_), h(h_), stride(w_), y(size_t(w_) * h_, value) {}
    void Rows(int from, int to, uint8_t value) {
        for (int r = from; r < to; ++r)
            for (int x = 0; x < w; ++x) y[size_t(r) * stride + x] = value;
    }
};

TEST(LightingBars, BrightRowNeedsMoreThanAQuarterAbove17) {
    std::vector<uint8_t> row(100, 17); // 17 is not above 17
    EXPECT_FALSE(IsBrightRow(row.data(), 100));
    for (int i = 0; i < 25; ++i) row[i * 4] = 18; // exactly a quarter
    EXPECT_FALSE(IsBrightRow(row.data(), 100));
    row[1] = 200;
    EXPECT_TRUE(IsBrightRow(row.data(), 100));
}

TEST(LightingBars, TwentyDarkRowsTopAndBottomAreReachedInThreeFrames) {
    Picture p(1920, 1080, 120);
    p.Rows(0, 20, 16);
    p.Rows(1060, 1080, 16);
    EXPECT_EQ(DetectTopBars(p.y.data(), p.w, p.h, p.stride), 20);
    EXPECT_EQ(DetectBottomBars(p.y.data(), p.w, p.h, p.stride), 20);
    int32_t top = 0, bottom = 0;
    // Steps 1080/120 = 9, then 1062/120 = 8, then 1046/120 = 8.
    const int want[] = {9, 17, 20, 20};
    for (int expected : want) {
        SmoothBars(20, 20, 1080, &top, &bottom);
        EXPECT_EQ(top, expected);
        EXPECT_EQ(bottom, expected);
    }
    // A full-height picture shrinks them the same way: 1040/120 = 8, 1056/120 = 8.
    const int back[] = {12, 4, 0, 0};
    for (int expected : back) {
        SmoothBars(0, 0, 1080, &top, &bottom);
        EXPECT_EQ(top, expected);
        EXPECT_EQ(bottom, expected);
    }
}

TEST(LightingBars, AllBlackFrameHeadsForAQuarterAtTopAndOneLessAtBottom) {
    Picture p(640, 1080, 0);
    EXPECT_EQ(DetectTopBars(p.y.data(), p.w, p.h, p.stride), 270);
    EXPECT_EQ(DetectBottomBars(p.y.data(), p.w, p.h, p.stride), 269); // 1080 - 810 - 1
    int32_t top = 0, bottom = 0;
    int frames = 0, lastTop = 0;
    while ((top != 270 || bottom != 269) && frames < 200) {
        SmoothBars(270, 269, 1080, &top, &bottom);
        EXPECT_LE(top - lastTop, std::max(1, 1080 / 120));
        EXPECT_GE(top, lastTop);
        lastTop = top;
        ++frames;
    }
    EXPECT_EQ(top, 270);
    EXPECT_EQ(bottom, 269);
    EXPECT_GT(frames, 20); // gradually, a 120th of the active height per frame
}

TEST(LightingBars, TinyAndEmptyHeights) {
    Picture p(8, 3, 0);
    EXPECT_EQ(DetectTopBars(p.y.data(), 8, 3, 8), 0);    // 3/4 = 0: no scan
    EXPECT_EQ(DetectBottomBars(p.y.data(), 8, 3, 8), 0); // 2 > 9/4 = 2 fails: no scan
    EXPECT_EQ(DetectTopBars(p.y.data(), 8, 0, 8), 0);
    EXPECT_EQ(DetectBottomBars(p.y.data(), 8, 0, 8), 0);
}

TEST(LightingHistogram, SamplesEveryFourthOfEveryFourthRowAndCountsWhatItTakes) {
    // 10 x 7 active area starting at row 1: rows 1 and 5, columns 0, 4, 8.
    Picture p(10, 9, 0);
    for (int r = 0; r < 9; ++r)
        for (int x = 0; x < 10; ++x) p.y[size_t(r) * 10 + x] = uint8_t(10 * r + x);
    LumaStats s;
    MeasureHistogram(p.y.data(), p.stride, ActiveRect{0, 1, 10, 8}, s);
    EXPECT_EQ(s.samples, 6); // ceil(7/4) x ceil(10/4), not (7/4) x (10/4) = 2
    const int taken[] = {10, 14, 18, 50, 54, 58};
    uint32_t total = 0;
    for (int v : taken) EXPECT_EQ(s.histogram[v], 1u) << v;
    for (int i = 0; i < 256; ++i) total += s.histogram[i];
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(s.mean, (10 + 14 + 18 + 50 + 54 + 58) / 6);
    EXPECT_EQ(s.peak, 10); // equal counts: the lowest bin
    EXPECT_EQ(s.cumulative[13], 1u);
    EXPECT_EQ(s.cumulative[255], 6u);

    MeasureHistogram(p.y.data(), p.stride, ActiveRect{0, 3, 0, 8}, s);
    EXPECT_EQ(s.samples, 0);
    EXPECT_EQ(s.cumulative[255], 0u);
}

LumaStats FromHistogram(const uint32_t* hist, int mean) {
    LumaStats s;
    uint32_t c = 0, best = 0;
    for (int i = 0; i < 256; ++i) {
        s.histogram[i] = hist[i];
        s.cumulative[i] = c += hist[i];
        if (hist[i] > best) best = hist[i], s.peak = i;
    }
    s.samples = static_cast<int32_t>(c);
    s.mean = mean;
    return s;
}

TEST(LightingToneCurve, FlatHistogramGivesFullCurvesAndLimitsFromTheThresholds) {
    uint32_t hist[256];
    for (auto& h : hist) h = 16;
    LumaStats s = FromHistogram(hist, 127);
    float smoothed[256], blended[256];
    for (int i = 0; i < 256; ++i) smoothed[i] = float(i);
    ToneCurveWork w;
    BuildToneCurve(s, 255, smoothed, blended, w);
    // N = 4096: t5 = 204, t8 = 327, tz = 2. cum[12] = 208 > t5 with both
    // look-ahead bins populated; cum[242] = 3888 < N - t5 = 3892.
    EXPECT_EQ(w.darkLimit, 12);
    EXPECT_EQ(w.brightLimit, 242);
    // Six bins hold 2 %: k = 1 (a hair above, from truncating 0.3 N);
    // g = -1/128, a = 255 (1 - 0.05 k), e1 = 1 + k (1 - 0.6 g), e2 = 1 + k (1 + 0.6 g).
    const double lo = 0.3 * 4096, k = 1 - (std::floor(lo) - lo) / lo;
    const double g = -1.0 / 128, a = 255 * (1 - 0.05 * k), e1 = 1 + k * (1 - 0.6 * g), e2 = 1 + k * (1 + 0.6 * g);
    for (int i = 0; i < 256; i += 15) {
        EXPECT_NEAR(w.shoulderCurve[i], a - a * std::pow((255 - i) / 255.0, e1), 2e-3) << i;
        EXPECT_NEAR(w.toeCurve[i], 255 - a + a * std::pow(i / 255.0, e2), 2e-3) << i;
    }
    // The curve stays monotone and within the picture's range.
    for (int i = 1; i < 256; ++i) EXPECT_GE(smoothed[i], smoothed[i - 1]) << i;
    for (int i = w.darkLimit; i <= w.brightLimit; ++i) EXPECT_LE(w.slopes[i], 1.6f + 1e-6f) << i;
}

TEST(LightingToneCurve, SingleValuedPictureGivesStraightCurvesAndConvergesByFourFifths) {
    uint32_t hist[256] = {};
    hist[128] = 1000;
    LumaStats s = FromHistogram(hist, 128);
    float smoothed[256], blended[256];
    for (int i = 0; i < 256; ++i) smoothed[i] = float(i);
    ToneCurveWork w;
    for (int frame = 1; frame <= 6; ++frame) {
        BuildToneCurve(s, 0, smoothed, blended, w);
        EXPECT_EQ(w.darkLimit, 128);
        EXPECT_EQ(w.brightLimit, 128);
        // k = 0: toe and shoulder are the identity, slope 1 outside the
        // middle bin, 0.4 on it, no budget. The curve's target is i + 1
        // below 128 and i + 0.4 from 128 on; it is reached by 1 - 0.8^n.
        const double reached = 1 - std::pow(0.8, frame);
        for (int i = 0; i < 256; ++i) {
            const double target = i < 128 ? 1.0 : 0.4;
            ASSERT_NEAR(smoothed[i], i + target * reached, 2e-3) << "frame " << frame << " bin " << i;
            ASSERT_EQ(blended[i], float(i)) << i; // level 0 blends nothing in
        }
    }
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(w.toeCurve[i], i, 1e-3);
        EXPECT_NEAR(w.shoulderCurve[i], i, 1e-3);
    }
}

TEST(LightingToneCurve, CrowdedMiddleBinTakesSlopeOneAndOthersShareTheBudget) {
    // Most samples in one middle bin, a few spread: the big bin is served
    // first and gets slope 1; the curve still ends at 255 or below.
    uint32_t hist[256] = {};
    for (int i = 40; i < 220; ++i) hist[i] = 4;
    hist[100] = 400;
    LumaStats s = FromHistogram(hist, 105);
    float smoothed[256], blended[256];
    for (int i = 0; i < 256; ++i) smoothed[i] = float(i);
    ToneCurveWork w;
    BuildToneCurve(s, 255, smoothed, blended, w);
    ASSERT_LE(w.darkLimit, 100);
    ASSERT_GE(w.brightLimit, 100);
    EXPECT_FLOAT_EQ(w.slopes[100], 1.0f);
    for (int i = w.darkLimit; i <= w.brightLimit; ++i) {
        EXPECT_GE(w.slopes[i], 0.4f) << i;
        EXPECT_LE(w.slopes[i], 1.6f) << i;
    }
}

TEST(LightingHeap, EqualWeightsLeaveInTheOrderOfTheseSiftRules) {
    BinHeap h;
    for (int i = 0; i < 5; ++i) h.Push({i, 1.0f});
    std::vector<int> order;
    while (!h.Empty()) {
        order.push_back(h.Top().bin);
        h.Pop();
    }
    // Worked by hand: the hole takes the right child on ties, the last entry
    // refills it and does not rise past an equal parent.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 1, 3}));

    h.Clear();
    const float weights[] = {3, 9, 1, 9, 4, 7};
    for (int i = 0; i < 6; ++i) h.Push({i, weights[i]});
    order.clear();
    while (!h.Empty()) {
        order.push_back(h.Top().bin);
        h.Pop();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 4, 0, 2}));
}

TEST(LightingLumaTable, LevelZeroOrFlagClearIsTheIdentity) {
    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = float(i) * 1.3f; // any curve
    uint8_t t[256];
    BuildLumaTable(curve, 200, false, t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
    // Level 0 blends none of the smoothed curve in.
    for (int i = 0; i < 256; ++i) curve[i] = float(i);
    BuildLumaTable(curve, 0, true, t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
}

TEST(LightingLumaTable, LevelsFromHalfUpExpandTheContrastBy128Over120) {
    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = float(i);
    uint8_t t[256];
    struct Case {
        int level;
        double div;
    } cases[] = {{128, 120}, {200, 120}, {255, 120}, {64, 124}, {16, 127}};
    for (const Case& c : cases) {
        BuildLumaTable(curve, c.level, true, t);
        for (int i = 0; i < 256; ++i) {
            const double v = std::nearbyint((i - 128) * 128.0 / c.div + 128);
            ASSERT_EQ(t[i], int(std::clamp(v, 0.0, 255.0))) << "level " << c.level << " i " << i;
        }
    }
    BuildLumaTable(curve, 64, true, t);
    EXPECT_EQ(t[200], 202); // 72 x 128 / 124 = 74.3
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
}

TEST(LightingSaturation, GainFollowsTheLevel) {
    EXPECT_EQ(SaturationGain(200, false), 1.0f);
    EXPECT_EQ(SaturationGain(0, true), 1.0f);
    EXPECT_NEAR(SaturationGain(128, true), 1.45f, 1e-6);
    EXPECT_NEAR(SaturationGain(255, true), 1.75f, 1e-6);
    EXPECT_NEAR(SaturationGain(64, true), 1.225f, 1e-6);
}

struct Maps {
    std::vector<uint8_t> u = std::vector<uint8_t>(65536), v = std::vector<uint8_t>(65536);
    explicit Maps(int level) { BuildSaturationMaps(level, SaturationGain(level, true), u.data(), v.data()); }
    std::pair<int, int> At(int uu, int vv) const { return {u[uu * 256 + vv], v[uu * 256 + vv]}; }
};

TEST(LightingSaturation, HandWorkedPairs) {
    const Maps full(255), half(128);
    EXPECT_EQ(full.At(192, 128), std::make_pair(218, 128)); // p 0.5, e 1.75
    EXPECT_EQ(full.At(128, 64), std::make_pair(128, 26));   // e 1.75 x 1.3 below V 112
    EXPECT_EQ(half.At(192, 128), std::make_pair(209, 128)); // e 1.45
    EXPECT_EQ(full.At(128, 128), std::make_pair(128, 128));
    const Maps none(0);
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(none.u[i], i >> 8);
        ASSERT_EQ(none.v[i], i & 255);
    }
}

// The radial mapping in double precision: p becomes 1 - (1 - p)^e.
std::pair<double, double> Model(int level, int u, int v) {
    const double gain = level > 128 ? 1.45 + (level - 128) * 0.3 / 127 : 1 + level * 0.45 / 128;
    const double boost = 1 + 0.01875 * std::clamp(128 - v, 0, 16);
    const double e = level >= 128 ? gain * boost : gain * (level * boost + 128 - level) / 128;
    const double cu = u - 128, cv = v - 128, r = std::hypot(cu, cv);
    if (r == 0) return {u, v};
    const double rMax = 128 * r / std::max(std::abs(cu), std::abs(cv)); // the square's edge
    const double p = std::min(r / rMax, 1.0);
    if (p < 0.02) return {u, v};
    const double q = rMax * (1 - std::pow(1 - p, e)) / r;
    const double f = p > 0.12 ? q : ((0.12 - p) + (p - 0.02) * q) / 0.1;
    return {std::clamp(cu * f, -128.0, 127.0) + 128, std::clamp(cv * f, -128.0, 127.0) + 128};
}

TEST(LightingSaturation, EveryPairFollowsTheRadialModel) {
    for (int level : {40, 128, 200, 255}) {
        const Maps m(level);
        int offRounding = 0;
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) {
                const auto [mu, mv] = Model(level, u, v);
                const auto [gu, gv] = m.At(u, v);
                const double du = std::abs(gu - mu), dv = std::abs(gv - mv);
                ASSERT_LE(du, 0.5 + 1e-3) << "level " << level << " (" << u << "," << v << ")";
                ASSERT_LE(dv, 0.5 + 1e-3) << "level " << level << " (" << u << "," << v << ")";
                offRounding += gu != std::nearbyint(mu) || gv != std::nearbyint(mv);
            }
        EXPECT_LT(offRounding, 300) << level;
    }
}

TEST(LightingSaturation, PalePairsStay) {
    const Maps m(255);
    for (int u = 120; u <= 136; ++u)
        for (int v = 120; v <= 136; ++v) {
            const double cu = u - 128, cv = v - 128, r = std::hypot(cu, cv);
            const double rMax = r == 0 ? 128 : 128 * r / std::max(std::abs(cu), std::abs(cv));
            if (r / rMax >= 0.0195) continue;
            EXPECT_EQ(m.At(u, v), std::make_pair(u, v)) << u << "," << v;
        }
}

} // namespace
} // namespace qz
