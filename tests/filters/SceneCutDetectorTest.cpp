// The shot-change test on 64x64 planes with hand-worked measures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/SceneCutDetector.h"

namespace qz {
namespace {

std::vector<uint8_t> Flat(uint8_t v) { return std::vector<uint8_t>(64 * 64, v); }

TEST(SceneCutDetector, FlatPlanesFromTheNumbers) {
    SceneCutDetector d;
    ASSERT_TRUE(d.SetSize(64, 64));
    const auto zero = Flat(0), forty = Flat(40), thirtyFive = Flat(35);
    // 256 samples of difference 40: m = 40 * 256 * 16 / 4096 = 40; all 256
    // samples change bins: H = 512 * 1600 / 4096 = 200; 40 * 200 >= 2801.
    EXPECT_EQ(d.MeanAbsDiff(zero.data(), forty.data()), 40);
    EXPECT_EQ(d.HistogramDiff(zero.data(), forty.data()), 200);
    EXPECT_TRUE(d.IsCut(zero.data(), forty.data()));
    // m = 35 is below 36: no cut, whatever the histograms say.
    EXPECT_EQ(d.MeanAbsDiff(zero.data(), thirtyFive.data()), 35);
    EXPECT_FALSE(d.IsCut(zero.data(), thirtyFive.data()));
    // Only every fourth sample of every fourth row counts.
    auto sparse = Flat(0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (x % 4 || y % 4) sparse[y * 64 + x] = 255;
    EXPECT_EQ(d.MeanAbsDiff(zero.data(), sparse.data()), 0);
    EXPECT_EQ(d.HistogramDiff(zero.data(), sparse.data()), 0);
}

// A random texture moved by 4 columns (cyclically): the difference is large
// but the histogram hardly changes, so the product stays below the bar.
TEST(SceneCutDetector, AShiftedTextureIsNoCut) {
    SceneCutDetector d;
    ASSERT_TRUE(d.SetSize(64, 64));
    std::mt19937 rng(9);
    std::vector<uint8_t> a(64 * 64), b(64 * 64);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) b[y * 64 + x] = a[y * 64 + (x + 4) % 64];
    const int m = d.MeanAbsDiff(a.data(), b.data()), h = d.HistogramDiff(a.data(), b.data());
    EXPECT_GE(m, 36) << "a texture shift changes the samples";
    EXPECT_LT(m * h, 2801);
    EXPECT_FALSE(d.IsCut(a.data(), b.data()));
}

TEST(SceneCutDetector, SizesBelowOneAreRefused) {
    SceneCutDetector d;
    EXPECT_FALSE(d.SetSize(0, 64));
    EXPECT_FALSE(d.SetSize(64, 0));
    EXPECT_EQ(d.width, 0);
    EXPECT_TRUE(d.SetSize(64, 64));
}

} // namespace
} // namespace qz
