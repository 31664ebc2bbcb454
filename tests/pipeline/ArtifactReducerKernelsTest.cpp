// Hand-worked values of the artifact reducer's kernels, for the plain and
// the SSE2 set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "pipeline/ArtifactReducerKernels.h"

namespace qz {
namespace {

class ArtifactKernels : public ::testing::TestWithParam<Isa> {
protected:
    const ArtifactReducerKernels& k() const { return ArtifactReducerKernelsFor(GetParam()); }
    void SetUp() override {
        if (static_cast<int>(GetParam()) > static_cast<int>(GlobalCpu().Level())) GTEST_SKIP() << "no such processor level";
    }
};

INSTANTIATE_TEST_SUITE_P(Levels, ArtifactKernels, ::testing::Values(Isa::Scalar, Isa::SSE2),
                         [](const auto& info) { return info.param == Isa::Scalar ? "Ref" : "Sse2"; });

// A 16 x 16 plane whose rows (horizontal edge at row 8) or columns (vertical
// edge at column 8) read p3..p0 | q0..q3 across the edge.
struct EdgeCase {
    int p[4]; // p3, p2, p1, p0
    int q[4]; // q0, q1, q2, q3
    int qp;
    int wantP0, wantQ0;
};

std::vector<uint8_t> EdgePlane(const EdgeCase& c, bool horizontal) {
    std::vector<uint8_t> plane(16 * 16, 0);
    const int line[8] = {c.p[0], c.p[1], c.p[2], c.p[3], c.q[0], c.q[1], c.q[2], c.q[3]};
    for (int a = 0; a < 16; ++a)
        for (int i = 0; i < 8; ++i) {
            const int across = 4 + i; // rows or columns 4..11, the edge between 7 and 8
            plane[horizontal ? across * 16 + a : a * 16 + across] = static_cast<uint8_t>(line[i]);
        }
    // Outside the eight lines: the nearest line's value, so no other edge fires.
    for (int a = 0; a < 16; ++a)
        for (int o = 0; o < 16; ++o) {
            const int across = std::clamp(o, 4, 11);
            plane[horizontal ? o * 16 + a : a * 16 + o] = plane[horizontal ? across * 16 + a : a * 16 + across];
        }
    return plane;
}

TEST_P(ArtifactKernels, DeblockingHandWorkedSteps) {
    const EdgeCase cases[] = {
        // a0 = 34 >> 3 = 4 < 8, m = 0: t = 5 * (0 - 4) / 8 = -2 -> p0 62, q0 68.
        {{60, 60, 60, 60}, {70, 70, 70, 70}, 8, 62, 68},
        // The mirror: the step down moves the other way.
        {{70, 70, 70, 70}, {60, 60, 60, 60}, 8, 68, 62},
        // A step of 1 is never filtered.
        {{60, 60, 60, 60}, {61, 61, 61, 61}, 31, 60, 61},
        // A real edge: a0 = 38 >= 31 leaves it whole.
        {{60, 60, 60, 60}, {160, 160, 160, 160}, 31, 60, 160},
        // QP 0: nothing.
        {{60, 60, 60, 60}, {70, 70, 70, 70}, 0, 60, 70},
        // m >= |a0|: texture on both sides stronger than the step.
        {{90, 60, 90, 60}, {70, 100, 70, 100}, 31, 60, 70},
    };
    for (bool horizontal : {true, false})
        for (const EdgeCase& c : cases) {
            std::vector<uint8_t> plane = EdgePlane(c, horizontal), before = plane;
            if (horizontal)
                k().DeblockHorizontalEdge(plane.data() + 8 * 16, 16, 16, c.qp);
            else
                for (int y = 0; y < 16; y += 4) k().DeblockVerticalEdges(plane.data() + y * 16, 16, 16, c.qp);
            for (int a = 0; a < 16; ++a)
                for (int o = 0; o < 16; ++o) {
                    const int got = plane[horizontal ? o * 16 + a : a * 16 + o];
                    int want = before[horizontal ? o * 16 + a : a * 16 + o];
                    if (o == 7) want = c.wantP0;
                    if (o == 8) want = c.wantQ0;
                    ASSERT_EQ(got, want) << (horizontal ? "horizontal" : "vertical") << " edge, p0 " << c.p[3]
                                         << " q0 " << c.q[0] << " qp " << c.qp << " at line " << a << ", " << o;
                }
        }
}

TEST_P(ArtifactKernels, DeblockingSegmentFollowsItsThirdLine) {
    // Lines 0, 1 and 3 of the first segment would pass; its third line has a
    // step of 1, so the whole segment stays. The second segment filters.
    for (bool horizontal : {true, false}) {
        std::vector<uint8_t> plane = EdgePlane({{60, 60, 60, 60}, {70, 70, 70, 70}, 8, 62, 68}, horizontal);
        for (int o = 8; o < 16; ++o) plane[horizontal ? o * 16 + 2 : 2 * 16 + o] = 61;
        if (horizontal)
            k().DeblockHorizontalEdge(plane.data() + 8 * 16, 16, 16, 8);
        else
            for (int y = 0; y < 16; y += 4) k().DeblockVerticalEdges(plane.data() + y * 16, 16, 16, 8);
        for (int a = 0; a < 8; ++a) {
            const int p0 = plane[horizontal ? 7 * 16 + a : a * 16 + 7];
            const int q0 = plane[horizontal ? 8 * 16 + a : a * 16 + 8];
            if (a < 4) {
                EXPECT_EQ(p0, 60) << "line " << a;
                EXPECT_EQ(q0, a == 2 ? 61 : 70) << "line " << a;
            } else {
                EXPECT_EQ(p0, 62) << "line " << a;
                EXPECT_EQ(q0, 68) << "line " << a;
            }
        }
    }
}

TEST_P(ArtifactKernels, BlendsHandWorked) {
    struct Case {
        int c, r, s, avg16, avg8, weak;
    };
    const Case cases[] = {
        {100, 109, 5, 104, 105, 101}, // 8 < d <= 32: luma rounds down, chroma up; weak (700 + 109 + 4) >> 3
        {20, 26, 5, 23, 25, 22},      // d <= 8, dark: 1:1 for luma; chroma 1:3; weak (60 + 26 + 2) >> 2
        {100, 104, 5, 103, 103, 101}, // d <= 8: (100 + 312 + 2) >> 2 = 103
        {100, 140, 5, 100, 100, 100}, // d > 32: unchanged
        {100, 130, 2, 102, 102, 102}, // 115 limited to c + s
        {100, 130, 0, 100, 100, 100}, // s = 0 moves nothing
        {255, 240, 3, 252, 252, 253}, // d 15: (495) >> 1 = 247 limited to 252; weak (1785 + 240 + 4) >> 3 = 253
    };
    for (const Case& t : cases) {
        std::vector<uint8_t> cur(16 * 16, static_cast<uint8_t>(t.c)), ref(16 * 16, static_cast<uint8_t>(t.r));
        auto run = [&](void (*fn)(uint8_t*, const uint8_t*, int, int), int size) {
            std::vector<uint8_t> c = cur;
            fn(c.data(), ref.data(), 16, t.s);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    if (x >= size || y >= size) {
                        EXPECT_EQ(c[y * 16 + x], t.c) << "outside the block";
                    }
            return static_cast<int>(c[0]);
        };
        EXPECT_EQ(run(k().BlendBlock16Avg, 16), t.avg16) << t.c << " " << t.r;
        EXPECT_EQ(run(k().BlendBlock8Avg, 8), t.avg8) << t.c << " " << t.r;
        EXPECT_EQ(run(k().BlendBlock16Weak, 16), t.weak) << t.c << " " << t.r;
        EXPECT_EQ(run(k().BlendBlock8Weak, 8), t.weak) << t.c << " " << t.r;
    }
}

TEST_P(ArtifactKernels, BlendsStayWithinStrength) {
    std::mt19937 rng(11);
    for (int s = 0; s <= 6; ++s) {
        std::vector<uint8_t> cur(16 * 16), ref(16 * 16);
        for (size_t i = 0; i < cur.size(); ++i) {
            cur[i] = static_cast<uint8_t>(rng());
            ref[i] = static_cast<uint8_t>(std::clamp(cur[i] + static_cast<int>(rng() % 81) - 40, 0, 255));
        }
        for (auto fn : {k().BlendBlock16Avg, k().BlendBlock8Avg, k().BlendBlock16Weak, k().BlendBlock8Weak}) {
            std::vector<uint8_t> c = cur;
            fn(c.data(), ref.data(), 16, s);
            for (size_t i = 0; i < c.size(); ++i) ASSERT_LE(std::abs(c[i] - cur[i]), s) << "s " << s;
        }
    }
}

TEST_P(ArtifactKernels, RangesAndActivityWithReplicatedEdges) {
    // 16 x 9 samples: a horizontal ramp of 2 per column, a vertical one of 3
    // per row.
    std::vector<uint8_t> p(17 * 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) p[y * 17 + x] = static_cast<uint8_t>(2 * x + 3 * y);
    int range[2], mid[2];
    k().BlockRange16(p.data(), 17, range, mid);
    EXPECT_EQ(range[0], 14 + 21);
    EXPECT_EQ(mid[0], (35 + 0 + 1) >> 1);
    EXPECT_EQ(range[1], 35);
    EXPECT_EQ(mid[1], (16 + 51 + 1) >> 1);
    int one, m;
    k().BlockRange8(p.data() + 8, 17, &one, &m);
    EXPECT_EQ(one, 35);
    EXPECT_EQ(m, 34);

    int act[2];
    // Inside: 8 x 8 differences of 2 across and 3 down per block.
    k().BlockActivity16(p.data(), 17, 0, 0, act);
    EXPECT_EQ(act[0], 64 * 5);
    EXPECT_EQ(act[1], 64 * 5);
    // Right edge: column 15 stands for column 16 (one column of differences 0).
    k().BlockActivity16(p.data(), 17, 1, 0, act);
    EXPECT_EQ(act[0], 64 * 5);
    EXPECT_EQ(act[1], 64 * 5 - 8 * 2);
    // Bottom edge: row 7 stands for row 8.
    k().BlockActivity16(p.data(), 17, 1, 1, act);
    EXPECT_EQ(act[0], 64 * 5 - 8 * 3);
    EXPECT_EQ(act[1], 64 * 5 - 8 * 2 - 8 * 3);
}

TEST_P(ArtifactKernels, DeringSmoothsOnlyWhereTheNeighbourhoodIsOnOneSide) {
    // An 8 x 8 plane of 50 with 82 at (3, 3); every edge replicated.
    auto plane = [] {
        std::vector<uint8_t> p(64, 50);
        p[3 * 8 + 3] = 82;
        return p;
    };
    const int all = kDeringLeft | kDeringRight | kDeringTop | kDeringBottom;
    {
        // Mid 0: every sample is above it, so the 3x3 filter runs everywhere.
        std::vector<uint8_t> p = plane();
        k().DeringBlock8(p.data(), 8, 0, 4, all);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int want = 50;
                if (x == 3 && y == 3) want = 78;                                 // (936 >> 4) = 58, limited to 82 - 4
                else if (std::abs(x - 3) + std::abs(y - 3) == 1) want = 54;      // (872 >> 4) = 54
                else if (std::abs(x - 3) == 1 && std::abs(y - 3) == 1) want = 52; // (840 >> 4) = 52
                EXPECT_EQ(p[y * 8 + x], want) << x << "," << y;
            }
    }
    {
        // Mid 60: the neighbourhoods of the bright sample straddle the mid and
        // stay; everything else is flat below it and the filter keeps it.
        std::vector<uint8_t> p = plane(), before = p;
        k().DeringBlock8(p.data(), 8, 60, 4, all);
        EXPECT_EQ(p, before);
    }
    {
        // Left and top not replicated: the block reads its neighbours. A
        // 16 x 16 plane of 50 with the block at (8, 8) and 82 in column 7
        // beside it; the right and bottom sides are the plane's edge.
        std::vector<uint8_t> p(256, 50);
        p[10 * 16 + 7] = 82;
        k().DeringBlock8(p.data() + 8 * 16 + 8, 16, 0, 4, kDeringRight | kDeringBottom);
        EXPECT_EQ(p[10 * 16 + 8], 54); // its left neighbour is 82: (872 >> 4)
        EXPECT_EQ(p[9 * 16 + 8], 52);
        EXPECT_EQ(p[10 * 16 + 7], 82); // outside the block: unchanged
    }
}

} // namespace
} // namespace qz
