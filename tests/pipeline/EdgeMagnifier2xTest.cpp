// The 2x edge magnifier against the rows of its rule table that show the
// table's structure (no edge neighbour differs; all differ; an asymmetric
// row), the differ threshold, the border repetition, and the table's
// symmetry under the eight rotations and mirrors of the square.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <random>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "pipeline/EdgeMagnifier2x.h"

namespace qz {
namespace {

// Neighbourhood values w1..w9 (w[0] unused) of a given pattern: every
// neighbour whose bit is set lies 49..70 away from the centre, every other
// one within 48 of it.
std::array<int, 10> WithPattern(int pattern, std::mt19937& rng) {
    static const int kBitOf[10] = {-1, 0, 1, 2, 3, -1, 4, 5, 6, 7};
    std::array<int, 10> w{};
    w[5] = 80 + static_cast<int>(rng() % 96);
    for (int k = 1; k <= 9; ++k) {
        if (k == 5) continue;
        const bool differs = pattern >> kBitOf[k] & 1;
        const int sign = (rng() & 1) ? 1 : -1;
        const int d = differs ? 49 + static_cast<int>(rng() % 22) : static_cast<int>(rng() % 49);
        w[k] = w[5] + sign * d;
    }
    return w;
}

std::array<uint8_t, 4> Block(const std::array<int, 10>& w) {
    uint8_t n[9], out[4];
    for (int k = 1; k <= 9; ++k) n[k - 1] = static_cast<uint8_t>(w[k]);
    EdgeMagnifier2x::Block(n, out);
    return {out[0], out[1], out[2], out[3]};
}

int PatternOf(const std::array<int, 10>& w) {
    uint8_t n[9];
    for (int k = 1; k <= 9; ++k) n[k - 1] = static_cast<uint8_t>(w[k]);
    return EdgeMagnifier2x::Pattern(n);
}

bool Differ(int a, int b) { return std::abs(a - b) > 48; }

// Magnifies a 3-row plane with the neighbourhood at column `at` and returns
// the block of its centre, so that the neighbour layout of the plane path is
// the one of the rows (at 1 of 3 columns the plain row, at 20 of 40 the SIMD
// one).
std::array<uint8_t, 4> CentreBlock(const std::array<int, 10>& w, int at = 20, int width = 40) {
    std::vector<uint8_t> src(3 * width);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = std::clamp(x - at, -1, 1); // the columns beyond repeat the neighbourhood's edge
            src[y * width + x] = static_cast<uint8_t>(w[y * 3 + dx + 2]);
        }
    std::vector<uint8_t> dst(4 * 3 * width, 0xA5);
    EdgeMagnifier2x m;
    m.SetParams(width, 3, width);
    m.Magnify(src.data(), dst.data());
    const int row = 2 * width;
    return {dst[2 * row + 2 * at], dst[2 * row + 2 * at + 1], dst[3 * row + 2 * at], dst[3 * row + 2 * at + 1]};
}

class EdgeMagnifier2xTest : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        if (static_cast<int>(GetParam()) > static_cast<int>(GlobalCpu().Level())) GTEST_SKIP() << "not on this processor";
        GlobalCpu().ForceIsa(GetParam());
    }
    void TearDown() override { GlobalCpu().RestoreIsa(); }
};

TEST_P(EdgeMagnifier2xTest, NoEdgeNeighbourDifferingGivesTheFourTwoToOneBlends) {
    std::mt19937 rng(21);
    for (int pattern : {0, 1, 4, 5, 32, 33, 36, 37, 128, 129, 132, 133, 160, 161, 164, 165})
        for (int trial = 0; trial < 200; ++trial) {
            const auto w = WithPattern(pattern, rng);
            ASSERT_EQ(PatternOf(w), pattern);
            const std::array<uint8_t, 4> want = {
                static_cast<uint8_t>((2 * w[5] + w[4] + w[2] + 2) >> 2), static_cast<uint8_t>((2 * w[5] + w[2] + w[6] + 2) >> 2),
                static_cast<uint8_t>((2 * w[5] + w[8] + w[4] + 2) >> 2), static_cast<uint8_t>((2 * w[5] + w[6] + w[8] + 2) >> 2)};
            ASSERT_EQ(Block(w), want) << "pattern " << pattern;
            if (trial < 5) {
                ASSERT_EQ(CentreBlock(w), want) << "pattern " << pattern;
                ASSERT_EQ(CentreBlock(w, 1, 3), want) << "pattern " << pattern;
            }
        }
}

TEST_P(EdgeMagnifier2xTest, AllNeighboursDifferingBlendsEachCornerOnlyAlongASimilarEdgePair) {
    std::mt19937 rng(255);
    int blended = 0, kept = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const auto w = WithPattern(255, rng);
        ASSERT_EQ(PatternOf(w), 255);
        const auto corner = [&](int a, int b) {
            return static_cast<uint8_t>(Differ(w[a], w[b]) ? w[5] : (14 * w[5] + w[a] + w[b] + 8) >> 4);
        };
        const std::array<uint8_t, 4> want = {corner(4, 2), corner(2, 6), corner(8, 4), corner(6, 8)};
        ASSERT_EQ(Block(w), want);
        if (trial < 5) {
            ASSERT_EQ(CentreBlock(w), want);
            ASSERT_EQ(CentreBlock(w, 1, 3), want);
        }
        (Differ(w[4], w[2]) ? kept : blended) += 1;
    }
    EXPECT_GT(blended, 100);
    EXPECT_GT(kept, 100);
}

TEST_P(EdgeMagnifier2xTest, UpLeftRightAndDownLeftDifferingFollowsItsOwnRow) {
    std::mt19937 rng(58);
    for (int trial = 0; trial < 2000; ++trial) {
        const auto w = WithPattern(58, rng); // w2, w4, w6, w7
        ASSERT_EQ(PatternOf(w), 58);
        const std::array<uint8_t, 4> want = {
            static_cast<uint8_t>(Differ(w[4], w[2]) ? (3 * w[5] + w[1] + 2) >> 2 : (6 * w[5] + w[4] + w[2] + 4) >> 3),
            static_cast<uint8_t>(Differ(w[2], w[6]) ? (3 * w[5] + w[3] + 2) >> 2 : (6 * w[5] + w[2] + w[6] + 4) >> 3),
            static_cast<uint8_t>((3 * w[5] + w[8] + 2) >> 2), static_cast<uint8_t>((2 * w[5] + w[9] + w[8] + 2) >> 2)};
        ASSERT_EQ(Block(w), want);
        if (trial < 5) {
            ASSERT_EQ(CentreBlock(w), want);
            ASSERT_EQ(CentreBlock(w, 1, 3), want);
        }
    }
}

TEST_P(EdgeMagnifier2xTest, ADifferenceOf48IsSimilarAnd49Differs) {
    // Only the upper neighbour moves: pattern 0 blends it into the top
    // corners, pattern 2 (it differs) leaves it out.
    struct Case {
        int up, pattern;
        uint8_t topLeft;
    };
    for (const Case c : {Case{148, 0, (200 + 100 + 148 + 2) >> 2}, Case{149, 2, 100}, Case{52, 0, (200 + 100 + 52 + 2) >> 2},
                         Case{51, 2, 100}}) {
        std::array<int, 10> w;
        w.fill(100);
        w[2] = c.up;
        EXPECT_EQ(PatternOf(w), c.pattern) << "up " << c.up;
        EXPECT_EQ(CentreBlock(w)[0], c.topLeft) << "up " << c.up;
    }
}

TEST_P(EdgeMagnifier2xTest, DifferTestInsideACaseUsesTheSameThreshold) {
    // Pattern 255 needs w4 and w2 both 49+ away from the centre: centre 0,
    // w2 = 100, w4 = 148 (48 apart, similar) or 149 (49 apart, differs).
    for (const int w4 : {148, 149}) {
        std::array<int, 10> w;
        w.fill(100);
        w[5] = 0;
        w[4] = w4;
        ASSERT_EQ(PatternOf(w), 255);
        const int want = w4 == 148 ? (14 * 0 + 148 + 100 + 8) >> 4 : 0;
        EXPECT_EQ(CentreBlock(w)[0], want) << "w4 " << w4;
    }
}

TEST_P(EdgeMagnifier2xTest, MissingBorderRowsAndColumnsRepeatTheSampleItself) {
    // A one-row plane: for every sample the rows above and below are the
    // row itself, and the first and last samples stand for their missing
    // neighbours.
    const uint8_t row[4] = {10, 200, 60, 130};
    std::vector<uint8_t> dst(8 * 2, 0xA5);
    EdgeMagnifier2x m;
    m.SetParams(4, 1, 4);
    m.Magnify(row, dst.data());
    for (int x = 0; x < 4; ++x) {
        const int l = row[std::max(x - 1, 0)], c = row[x], r = row[std::min(x + 1, 3)];
        const std::array<int, 10> w = {0, l, c, r, l, c, r, l, c, r};
        const auto want = Block(w);
        EXPECT_EQ(dst[2 * x], want[0]) << x;
        EXPECT_EQ(dst[2 * x + 1], want[1]) << x;
        EXPECT_EQ(dst[8 + 2 * x], want[2]) << x;
        EXPECT_EQ(dst[8 + 2 * x + 1], want[3]) << x;
    }
    // A single sample has no differing neighbour: its block is itself.
    const uint8_t one = 77;
    uint8_t out[4] = {0, 0, 0, 0};
    m.SetParams(1, 1, 1);
    m.Magnify(&one, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 77));
}

// The eight maps of an n x n square onto itself.
int MapX(int t, int x, int y, int n) {
    int u = (t & 4) ? y : x;
    return (t & 1) ? n - 1 - u : u;
}
int MapY(int t, int x, int y, int n) {
    int v = (t & 4) ? x : y;
    return (t & 2) ? n - 1 - v : v;
}

std::vector<uint8_t> Transformed(const std::vector<uint8_t>& p, int n, int t) {
    std::vector<uint8_t> q(p.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) q[MapY(t, x, y, n) * n + MapX(t, x, y, n)] = p[y * n + x];
    return q;
}

std::vector<uint8_t> Magnified(const std::vector<uint8_t>& p, int n) {
    std::vector<uint8_t> out(4 * p.size(), 0xA5);
    EdgeMagnifier2x m;
    m.SetParams(n, n, n);
    m.Magnify(p.data(), out.data());
    return out;
}

TEST_P(EdgeMagnifier2xTest, RotatingOrMirroringThePlaneRotatesOrMirrorsTheResult) {
    // Every one of the 256 rows is exercised; a row that breaks the table's
    // symmetry (a swapped weight, a corner or a test on the wrong side)
    // shows as a difference.
    const int n = 24;
    std::mt19937 rng(8);
    std::bitset<256> seen;
    for (int round = 0; round < 40 && !seen.all(); ++round) {
        std::vector<uint8_t> p(n * n);
        // Few levels far apart, plus noise, so that all mixes of similar and
        // differing neighbours occur.
        for (auto& s : p) s = static_cast<uint8_t>((rng() % 4) * 60 + rng() % 40);
        for (int y = 1; y + 1 < n; ++y)
            for (int x = 1; x + 1 < n; ++x) {
                uint8_t nb[9];
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) nb[j * 3 + i] = p[(y + j - 1) * n + x + i - 1];
                seen.set(EdgeMagnifier2x::Pattern(nb));
            }
        const auto base = Magnified(p, n);
        for (int t = 1; t < 8; ++t)
            ASSERT_EQ(Magnified(Transformed(p, n, t), n), Transformed(base, 2 * n, t)) << "map " << t << " round " << round;
    }
    EXPECT_TRUE(seen.all()) << seen.count() << " patterns seen";
}

INSTANTIATE_TEST_SUITE_P(Kernels, EdgeMagnifier2xTest, ::testing::Values(Isa::Scalar, Isa::SSE2),
                         [](const auto& info) { return std::string(info.param == Isa::Scalar ? "Ref" : "Sse2"); });

} // namespace
} // namespace qz
