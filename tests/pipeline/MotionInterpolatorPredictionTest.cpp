// Rendering at sub-sample positions: every region size (whole block,
// quadrant, sub-block, patch) with vectors that fall between samples, in
// luma and chroma, against a bilinear model of the sources.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "tests/pipeline/MotionInterpolatorFrames.h"

namespace qz::mitest {
namespace {

// A source sample at a picture position given in samples, the position
// first brought down to the quarter sample at or below it, then bilinear
// between the four samples around it, the result truncated.
int QuarterSample(const PixelFn& p, double px, double py) {
    const double qx = std::floor(px * 4) / 4, qy = std::floor(py * 4) / 4;
    const double ix = std::floor(qx), iy = std::floor(qy);
    const double fx = qx - ix, fy = qy - iy;
    const int x = static_cast<int>(ix), y = static_cast<int>(iy);
    const double v = (1 - fx) * (1 - fy) * p(x, y) + fx * (1 - fy) * p(x + 1, y) + (1 - fx) * fy * p(x, y + 1) +
                     fx * fy * p(x + 1, y + 1);
    return static_cast<int>(std::floor(v));
}

// The output sample of plane p at (x, y) (plane coordinates) with vector v:
// the two predictions blended with Q15 weights, no rounding.
int Rendered(const Content& older, const Content& newer, int plane, int x, int y, const MotionVector16& v, int pd,
             int nd) {
    const double unit = plane == 0 ? 65536.0 : 131072.0; // chroma moves half as far
    const int a = QuarterSample(older.Plane(plane), x + v.prevDx / unit, y + v.prevDy / unit);
    const int b = QuarterSample(newer.Plane(plane), x + v.nextDx / unit, y + v.nextDy / unit);
    const int64_t wNext = (static_cast<int64_t>(pd) << 15) / (pd + nd), wPrev = 32768 - wNext;
    return static_cast<int>((a * wPrev + b * wNext) >> 15);
}

constexpr int kSub[16][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {8, 0},  {12, 0}, {8, 4},  {12, 4},
                             {0, 8}, {4, 8}, {0, 12}, {4, 12}, {8, 8}, {12, 8}, {8, 12}, {12, 12}};
constexpr int kQuad[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};

// How a block is rendered, and where its patches of the unrefined vector
// fall (block-relative luma positions of their 2x2 top-left).
struct Layout {
    uint32_t flags;
    std::vector<std::pair<int, int>> patches;
};

const Layout kLayouts[] = {
    {0u, {}},                                          // whole block
    {1u, {{14, 14}}},                                  // four quadrants
    {1u | 30u | (32u << 5), {{6, 6}, {14, 2}}},        // sixteen sub-blocks
    {1u | (2u << 1) | (2u << 2), {{14, 6}}},           // quadrants 0 and 3, sub-blocks of 1 and 2
};

// Vector of each luma sample (16 x 16) and chroma sample (8 x 8) of a block.
struct BlockMap {
    const MotionVector16* luma[16][16];
    const MotionVector16* chroma[8][8];
};

BlockMap MapOf(const Layout& l, const MotionBlockRecord& m) {
    BlockMap b{};
    auto fill = [&](int x0, int y0, int n, const MotionVector16* v) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) b.luma[y0 + y][x0 + x] = v;
        for (int y = 0; y < n / 2; ++y)
            for (int x = 0; x < n / 2; ++x) b.chroma[y0 / 2 + y][x0 / 2 + x] = v;
    };
    if (l.flags == 0) {
        fill(0, 0, 16, m.baseVector);
        return b;
    }
    for (int q = 0; q < 4; ++q) {
        if (!(l.flags & (2u << q))) {
            fill(kQuad[q][0], kQuad[q][1], 8, m.subVectors[4 * q]);
            continue;
        }
        for (int k = 4 * q; k < 4 * q + 4; ++k) fill(kSub[k][0], kSub[k][1], 4, m.subVectors[k]);
    }
    for (auto [px, py] : l.patches) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) b.luma[py + y][px + x] = m.baseVector;
        b.chroma[py / 2][px / 2] = m.baseVector;
    }
    return b;
}

// Quarter-sample fraction pair of a vector component set, for the record
// of which kernel kinds the test reached.
int Kind(int32_t dx, int32_t dy, int shift) {
    const int fx = static_cast<int>((static_cast<int64_t>(dx) >> shift) & 3);
    const int fy = static_cast<int>((static_cast<int64_t>(dy) >> shift) & 3);
    return fx == 0 && fy == 0 ? 0 : fy == 0 ? 1 : fx == 0 ? 2 : 3;
}

TEST(MotionInterpolatorPrediction, SubSamplePositionsRenderAsBilinearQuarterSamples) {
    const Content older = Noise(21), newer = Noise(40);
    auto o = MakeSource(older), n = MakeSource(newer);
    // Vectors anywhere within 3.5 samples, most between quarter samples,
    // some on quarter samples and some on whole samples, negative included.
    std::mt19937 rng(7);
    auto component = [&](int i) -> int32_t {
        const int32_t v = static_cast<int32_t>(rng() % (7 << 16)) - (7 << 15);
        if (i % 5 == 1) return v & ~0x3FFF; // a quarter sample
        if (i % 5 == 3) return v & ~0xFFFF; // a whole sample
        return v;
    };
    std::vector<MotionVector16> vectors;
    vectors.reserve(13 * 11 * 17);
    for (int i = 0; i < 13 * 11 * 17; ++i) {
        const int32_t a = component(i), b = component(i), c = component(i + 2), d = component(i + 4);
        vectors.push_back(MakeVector16(a, b, c, d));
    }
    for (const auto& dist : {std::pair<uint32_t, uint32_t>{1, 3}, {2, 3}, {4, 1}}) {
        SCOPED_TRACE(testing::Message() << dist.first << "/" << dist.second);
        auto job = MakeJob(o.get(), n.get(), dist.first, dist.second);
        MotionInterpolator m;
        m.SetSize(kW + 32, kH + 32);
        const int bA = m.BlocksAcross();
        FillRecords(job.get(), ZeroVector16());
        size_t next = 0;
        std::set<std::pair<int, int>> kinds; // (region size, kind) of luma and chroma predictions
        for (int r = 0; r < kH / 16; ++r)
            for (int c = 0; c < kW / 16; ++c) {
                MotionBlockRecord& rec = job->blockRecords[(r + 1) * bA + c + 1];
                const Layout& l = kLayouts[(r * 5 + c) % 4];
                rec.refineFlags = l.flags;
                rec.baseVector = &vectors[next++];
                for (auto& s : rec.subVectors) s = &vectors[next++];
                auto note = [&](int size, const MotionVector16* v) {
                    kinds.insert({size, Kind(v->prevDx, v->prevDy, 14)});
                    kinds.insert({size / 2, Kind(v->prevDx, v->prevDy, 15)});
                };
                if (l.flags == 0) note(16, rec.baseVector);
                for (int q = 0; q < 4 && l.flags; ++q) {
                    if (!(l.flags & (2u << q))) note(8, rec.subVectors[4 * q]);
                    else
                        for (int k = 4 * q; k < 4 * q + 4; ++k) note(4, rec.subVectors[k]);
                }
                if (!l.patches.empty()) note(2, rec.baseVector);
            }
        // Every kernel kind at every size, luma and chroma, was reached.
        for (int size : {16, 8, 4, 2, 1})
            for (int kind = 0; kind < 4; ++kind) EXPECT_TRUE(kinds.count({size, kind})) << size << " " << kind;

        m.MatchBlocks(job.get());

        const int pd = static_cast<int>(dist.first), nd = static_cast<int>(dist.second);
        int wrong = 0;
        for (int r = 0; r < kH / 16; ++r)
            for (int c = 0; c < kW / 16; ++c) {
                const MotionBlockRecord& rec = job->blockRecords[(r + 1) * bA + c + 1];
                const BlockMap map = MapOf(kLayouts[(r * 5 + c) % 4], rec);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const int X = 16 * c + x, Y = 16 * r + y;
                        const int want = Rendered(older, newer, 0, X, Y, *map.luma[y][x], pd, nd);
                        if (At(*job, 0, X, Y) != want && ++wrong <= 5)
                            ADD_FAILURE() << "luma " << X << "," << Y << ": " << At(*job, 0, X, Y) << " != " << want;
                    }
                for (int p = 1; p < 3; ++p)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            const int X = 8 * c + x, Y = 8 * r + y;
                            const int want = Rendered(older, newer, p, X, Y, *map.chroma[y][x], pd, nd);
                            if (At(*job, p, X, Y) != want && ++wrong <= 5)
                                ADD_FAILURE() << "plane " << p << " " << X << "," << Y << ": " << At(*job, p, X, Y)
                                              << " != " << want;
                        }
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Hand-worked samples: a quarter step right in luma is an eighth in chroma,
// which falls to the chroma sample itself; three quarters down in luma is
// three eighths in chroma, which falls to the quarter below it.
TEST(MotionInterpolatorPrediction, HandWorkedQuarterSamples) {
    // Samples repeat every 4 columns and 2 rows.
    static constexpr int kY[2][4] = {{100, 109, 121, 130}, {171, 175, 190, 201}};
    static constexpr int kU[2][4] = {{60, 77, 90, 101}, {93, 120, 130, 150}};
    static constexpr int kV[2][4] = {{200, 180, 150, 140}, {170, 161, 133, 120}};
    const Content src{[](int x, int y) { return kY[y & 1][x & 3]; }, [](int x, int y) { return kU[y & 1][x & 3]; },
                      [](int x, int y) { return kV[y & 1][x & 3]; }};
    const int w = 16, h = 16;
    auto o = MakeSource(src, w, h), n = MakeSource(src, w, h);
    auto job = MakeJob(o.get(), n.get(), 1, 3);
    MotionInterpolator m;
    m.SetSize(w + 32, h + 32);
    // The same quarter right and three quarters down into both sources: the
    // blend of two equal predictions is the prediction.
    const MotionVector16 v = MakeVector16(1 << 14, 3 << 14, 1 << 14, 3 << 14);
    FillRecords(job.get(), &v);
    m.MatchBlocks(job.get());
    // Luma (0, 0): weights 3, 1, 9, 3 (/16) on 100, 109, 171, 175:
    // 2473 / 16 = 154.56 -> 154.
    EXPECT_EQ(At(*job, 0, 0, 0), 154);
    // Luma (3, 0): columns 3 and 4 (which repeats column 0): 130, 100, 201,
    // 171: 2812 / 16 = 175.75 -> 175.
    EXPECT_EQ(At(*job, 0, 3, 0), 175);
    // Chroma (0, 0): the sample's own column, a quarter down: (3 * 60 + 93) / 4
    // = 68.25 -> 68 in U, (3 * 200 + 170) / 4 = 192.5 -> 192 in V.
    EXPECT_EQ(At(*job, 1, 0, 0), 68);
    EXPECT_EQ(At(*job, 2, 0, 0), 192);
    // Chroma (1, 1): rows 1 and 2 (= row 0): (3 * 120 + 77) / 4 = 109.25 -> 109.
    EXPECT_EQ(At(*job, 1, 1, 1), 109);
}

} // namespace
} // namespace qz::mitest
