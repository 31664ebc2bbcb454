// Motion interpolator: tables, projection and selection, confidence level,
// fallbacks, exact rendering of known motion, patches, smoothing and fades.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "common/CpuCount.h"
#include "pipeline/MotionInterpolator.h"
#include "tests/pipeline/MotionInterpolatorFrames.h"

namespace qz {
namespace {

using namespace mitest;

Content Texture(int shiftX, uint32_t salt = 1) {
    return {[=](int x, int y) { return static_cast<int>(Hash(x - shiftX, y, salt) & 255); },
            [=](int x, int y) { return static_cast<int>(Hash(x - shiftX / 2, y, salt + 1) & 255); },
            [=](int x, int y) { return static_cast<int>(Hash(x - shiftX / 2, y, salt + 2) & 255); }};
}

// Motion estimation's output: the same vector and cost everywhere, the
// forward pair in the newer frame, the backward pair in the older one.
void SetMotion(VideoFrame* older, VideoFrame* newer, int vx, int vy, int cost) {
    for (int64_t i = 0; i < newer->blockRecordCount; ++i) {
        newer->blockRecords[i].forwardVector = {vx, vy};
        newer->blockRecords[i].forwardCost = cost;
        older->blockRecords[i].backwardVector = {-vx, -vy};
        older->blockRecords[i].backwardCost = cost;
    }
}

MotionInterpolator& Engine(MotionInterpolator& m, int w = kW, int h = kH) {
    m.SetSize(w + 32, h + 32, 0);
    return m;
}

TEST(MotionInterpolator, ZOrderAndNeighbourTables) {
    MotionInterpolator m;
    const auto& z = m.ZOrder();
    const int first[][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {4, 2, 0}, {255, 15, 15}};
    for (const auto& e : first) {
        EXPECT_EQ(z[e[0]][0], e[1]) << e[0];
        EXPECT_EQ(z[e[0]][1], e[2]) << e[0];
    }
    const int subStarts[16][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {8, 0},  {12, 0}, {8, 4},  {12, 4},
                                  {0, 8}, {4, 8}, {0, 12}, {4, 12}, {8, 8}, {12, 8}, {8, 12}, {12, 12}};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(z[16 * k][0], subStarts[k][0]) << k;
        EXPECT_EQ(z[16 * k][1], subStarts[k][1]) << k;
    }
    EXPECT_EQ(m.FindPosition(12, 8), 16 * 13);
    EXPECT_EQ(m.FindPosition(16, 0), -1);
    // Sub-block 0 at distance 4: left and up lie in the adjacent blocks.
    const auto& n = m.Neighbours();
    EXPECT_EQ(n[0][0], m.FindPosition(12, 0) - 10000);
    EXPECT_EQ(n[0][1], m.FindPosition(0, 12) - 10000);
    EXPECT_EQ(n[0][2], m.FindPosition(4, 0));
    EXPECT_EQ(n[0][3], m.FindPosition(0, 4));
    // Quadrant 3 at distance 8: right and down leave the block.
    EXPECT_EQ(n[192][4], m.FindPosition(0, 8));
    EXPECT_EQ(n[192][5], m.FindPosition(8, 0));
    EXPECT_EQ(n[192][6], m.FindPosition(0, 8) - 10000);
    EXPECT_EQ(n[192][7], m.FindPosition(8, 0) - 10000);
    // Every entry: the position 4 or 8 samples away, wrapped into the block
    // and marked when it leaves it.
    for (int i = 0; i < 256; ++i) {
        const int x = z[i][0], y = z[i][1];
        for (int k = 0; k < 2; ++k) {
            const int d = 4 * (k + 1);
            const int want[4] = {m.FindPosition((x + 16 - d) % 16, y) - (x < d ? 10000 : 0),
                                 m.FindPosition(x, (y + 16 - d) % 16) - (y < d ? 10000 : 0),
                                 m.FindPosition((x + d) % 16, y) - (x + d > 15 ? 10000 : 0),
                                 m.FindPosition(x, (y + d) % 16) - (y + d > 15 ? 10000 : 0)};
            for (int j = 0; j < 4; ++j) EXPECT_EQ(n[i][4 * k + j], want[j]) << i << " " << d << " " << j;
        }
    }
}

// A landing whose cost cannot be stored (65280 equals the empty mark) must
// not count: the record's pair is then left over from an earlier frame.
TEST(MotionInterpolator, OnlyStoredLandingsCountAsHits) {
    auto older = MakeSource(Texture(0)), newer = MakeSource(Texture(0));
    for (int64_t i = 0; i < newer->blockRecordCount; ++i) {
        newer->blockRecords[i].forwardVector = {0, 0};
        newer->blockRecords[i].forwardCost = 65280;
        older->blockRecords[i].backwardVector = {0, 0};
        older->blockRecords[i].backwardCost = 100;
    }
    auto job = MakeJob(older.get(), newer.get(), 1, 1);
    for (int64_t i = 0; i < job->blockRecordCount; ++i) job->blockRecords[i].newerPair = MakeVector16(1, 2, 3, 4);
    MotionInterpolator m;
    Engine(m).ProjectVectors(job.get());
    const int bA = m.BlocksAcross();
    for (int r = 1; r < m.BlocksDown() - 1; ++r)
        for (int c = 1; c < bA - 1; ++c) {
            const MotionBlockRecord& rec = job->blockRecords[r * bA + c];
            EXPECT_EQ(rec.newerHits, 0);
            EXPECT_EQ(rec.olderHits, 1);
            EXPECT_EQ(rec.subVectors[0], &rec.olderPair);
            EXPECT_EQ(rec.selectedCost, 100);
        }
    EXPECT_EQ(job->badBlockPercent, 0);
}

TEST(MotionInterpolator, EqualCostsKeepTheFirstLandingInRasterOrder) {
    auto older = MakeSource(Texture(0)), newer = MakeSource(Texture(0));
    SetMotion(older.get(), newer.get(), 0, 0, 500);
    MotionInterpolator m;
    Engine(m);
    const int bA = m.BlocksAcross();
    // Block (3, 3) moves 32 pixels right: at midway it lands on (3, 4),
    // before (3, 4)'s own still vector in raster order.
    newer->blockRecords[3 * bA + 3].forwardVector = {32, 0};
    auto job = MakeJob(older.get(), newer.get(), 1, 1);
    m.ProjectVectors(job.get());
    const MotionBlockRecord& t = job->blockRecords[3 * bA + 4];
    EXPECT_EQ(t.newerHits, 1);
    EXPECT_EQ(t.newerPairCost, 500);
    EXPECT_EQ(t.newerPair.prevDx, -16 << 16);
    EXPECT_EQ(t.newerPair.nextDx, 16 << 16);
    const MotionBlockRecord& left = job->blockRecords[3 * bA + 3];
    EXPECT_EQ(left.newerHits, 0); // nothing of the newer field lands there
    EXPECT_EQ(left.subVectors[0], &left.olderPair);
}

TEST(MotionInterpolator, NothingLandedMeansEveryBlockIsDropped) {
    auto older = MakeSource(Texture(0)), newer = MakeSource(Texture(0));
    SetMotion(older.get(), newer.get(), 4000, 0, 0); // every target off the grid
    auto job = MakeJob(older.get(), newer.get(), 1, 1);
    MotionInterpolator m;
    Engine(m).ProjectVectors(job.get());
    EXPECT_EQ(job->badBlockPercent, 100);
    const int bA = m.BlocksAcross();
    for (int r = 1; r < m.BlocksDown() - 1; ++r)
        for (int c = 1; c < bA - 1; ++c) {
            const MotionBlockRecord& rec = job->blockRecords[r * bA + c];
            EXPECT_EQ(rec.blockClass, 2);
            EXPECT_EQ(rec.subVectors[0], ZeroVector16());
            EXPECT_EQ(rec.selectedCost, 65280);
        }
}

// The level moves by at most 2 per frame toward 5 - badBlockPercent
// (clamped to 0..4); more than 25 % bad blocks drops it to 0 at once.
TEST(MotionInterpolator, ConfidenceLevelSteps) {
    auto older = MakeSource(Texture(0)), newer = MakeSource(Texture(0));
    MotionInterpolator m;
    Engine(m);
    const int bA = m.BlocksAcross();
    const int interior = (m.BlocksAcross() - 2) * (m.BlocksDown() - 2);
    ASSERT_EQ(interior, 99);
    const struct {
        int badBlocks, percent;
        uint32_t level;
    } steps[] = {{5, 5, 2}, {5, 5, 0}, {0, 0, 2}, {0, 0, 4}, {2, 2, 3}, {25, 25, 1},
                 {26, 26, 0}, {1, 1, 2}, {1, 1, 4}, {4, 4, 2}, {3, 3, 2}, {0, 0, 4}};
    EXPECT_EQ(m.Level(), 4u);
    int index = 0;
    for (const auto& s : steps) {
        SetMotion(older.get(), newer.get(), 0, 0, 0);
        for (int k = 0; k < s.badBlocks; ++k) {
            const int r = 1 + k / (bA - 2), c = 1 + k % (bA - 2);
            newer->blockRecords[r * bA + c].forwardCost = 3000;
        }
        auto job = MakeJob(older.get(), newer.get(), 1, 1);
        m.InterpolateFrame(job.get());
        EXPECT_EQ(job->badBlockPercent, s.badBlocks * 100 / interior) << "step " << index;
        EXPECT_EQ(m.Level(), s.level) << "step " << index;
        ++index;
    }
    m.Reset();
    EXPECT_EQ(m.Level(), 4u);
}

// Two flat pictures of different brightness: every block costs far more
// than 8192, and the histograms share nothing, so the nearer source is
// repeated and the level starts again at 4.
TEST(MotionInterpolator, SceneCutCopiesTheNearerSource) {
    auto older = MakeSource(Flat(40, 100, 110)), newer = MakeSource(Flat(200, 150, 160));
    SetMotion(older.get(), newer.get(), 0, 0, 40960);
    const struct {
        uint32_t pd, nd;
        int y, u, v;
    } cases[] = {{1, 3, 40, 100, 110}, {1, 1, 200, 150, 160}, {3, 1, 200, 150, 160}};
    for (const auto& c : cases) {
        MotionInterpolator m;
        Engine(m);
        auto job = MakeJob(older.get(), newer.get(), c.pd, c.nd);
        EXPECT_GT(m.SceneChangeScore(job.get()), 70);
        m.InterpolateFrame(job.get());
        EXPECT_EQ(job->badBlockPercent, 100);
        EXPECT_EQ(m.Level(), 4u);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) ASSERT_EQ(At(*job, 0, x, y), c.y) << x << "," << y;
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                ASSERT_EQ(At(*job, 1, x, y), c.u);
                ASSERT_EQ(At(*job, 2, x, y), c.v);
            }
    }
}

// A poor field without a scene change (equal histograms) is blended with
// the Q15 weights: distances 1 and 3 give 24576 for the older source.
TEST(MotionInterpolator, PoorFieldWithoutSceneChangeIsBlended) {
    auto half = [](int a, int b) { return [=](int x, int) { return x < kW / 2 ? a : b; }; };
    Content left{half(40, 200), half(90, 10), half(30, 50)};
    Content right{half(200, 40), half(10, 90), half(50, 30)};
    auto older = MakeSource(left), newer = MakeSource(right);
    SetMotion(older.get(), newer.get(), 0, 0, 40960);
    MotionInterpolator m;
    Engine(m);
    auto job = MakeJob(older.get(), newer.get(), 1, 3);
    EXPECT_EQ(m.SceneChangeScore(job.get()), 0);
    m.InterpolateFrame(job.get());
    EXPECT_EQ(m.Level(), 0u);
    EXPECT_EQ(At(*job, 0, 0, 0), 80); // (40 * 24576 + 200 * 8192) >> 15
    EXPECT_EQ(At(*job, 0, kW - 1, kH - 1), 160);
    EXPECT_EQ(At(*job, 1, 0, 5), (90 * 24576 + 10 * 8192) >> 15);
    EXPECT_EQ(At(*job, 2, kW / 2 - 1, 0), (30 * 24576 + 50 * 8192) >> 15);
}

// An 8-pixel pan with the true vectors in the records: the in-between
// picture is the content moved by 8 * prevDistance / (prevDistance +
// nextDistance) pixels, exactly, edges included.
TEST(MotionInterpolator, PanInterpolatesExactly) {
    const struct {
        uint32_t pd, nd;
        int shift;
    } cases[] = {{1, 1, 4}, {1, 3, 2}, {3, 1, 6}};
    auto older = MakeSource(Texture(0)), newer = MakeSource(Texture(8));
    SetMotion(older.get(), newer.get(), 8, 0, 0);
    const Content want0 = Texture(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        MotionInterpolator m;
        Engine(m);
        auto job = MakeJob(older.get(), newer.get(), c.pd, c.nd);
        m.InterpolateFrame(job.get());
        EXPECT_EQ(job->badBlockPercent, 0);
        EXPECT_EQ(m.Level(), 4u);
        const Content want = Texture(c.shift);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) ASSERT_EQ(At(*job, 0, x, y), want.y(x, y)) << x << "," << y;
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                ASSERT_EQ(At(*job, 1, x, y), want.u(x, y)) << x << "," << y;
                ASSERT_EQ(At(*job, 2, x, y), want.v(x, y)) << x << "," << y;
            }
    }
}

// One block's forward record is wrong (still, cost 5000): the 8x8 search
// takes its neighbours' pan vector, and only the block's bottom-right 2x2
// (and one chroma sample) keeps the unrefined vector.
TEST(MotionInterpolator, WrongBlockIsRefinedFromItsNeighbours) {
    auto older = MakeSource(Texture(0)), newer = MakeSource(Texture(8));
    SetMotion(older.get(), newer.get(), 8, 0, 0);
    MotionInterpolator m;
    Engine(m);
    const int bA = m.BlocksAcross();
    newer->blockRecords[5 * bA + 5].forwardVector = {0, 0};
    newer->blockRecords[5 * bA + 5].forwardCost = 5000;
    auto job = MakeJob(older.get(), newer.get(), 1, 1);
    m.InterpolateFrame(job.get());
    EXPECT_EQ(job->badBlockPercent, 1);
    EXPECT_EQ(m.Level(), 4u);
    const MotionBlockRecord& rec = job->blockRecords[5 * bA + 5];
    EXPECT_EQ(rec.blockClass, 1);
    EXPECT_EQ(rec.refineFlags, 1u); // every quadrant passed at 8x8
    const Content o = Texture(0), n = Texture(8), want = Texture(4);
    const int X = 64, Y = 64; // picture block (4, 4)
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool patch = x >= X + 14 && x < X + 16 && y >= Y + 14 && y < Y + 16;
            const int expect = patch ? (o.y(x, y) + n.y(x, y)) >> 1 : want.y(x, y);
            ASSERT_EQ(At(*job, 0, x, y), expect) << x << "," << y;
        }
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            const bool patch = x == (X + 14) / 2 && y == (Y + 14) / 2;
            ASSERT_EQ(At(*job, 1, x, y), patch ? (o.u(x, y) + n.u(x, y)) >> 1 : want.u(x, y)) << x << "," << y;
            ASSERT_EQ(At(*job, 2, x, y), patch ? (o.v(x, y) + n.v(x, y)) >> 1 : want.v(x, y)) << x << "," << y;
        }
}

// Patches follow the rule: a failed sub-block gets one at its own (2, 2); a
// block without one gets it at the end of its first 4x4-searched quadrant,
// else at (6, 6) of quadrant 3 — not always in the block's bottom-right.
TEST(MotionInterpolator, PatchPlacement) {
    const struct {
        uint32_t flags;
        std::vector<std::pair<int, int>> patches; // block-relative luma positions
    } cases[] = {
        {1u, {{14, 14}}},
        {1u | (2u << 0), {{6, 6}}},
        {1u | (2u << 3), {{14, 14}}},
        {1u | (2u << 1) | (32u << 5), {{14, 2}}},
        {1u | (2u << 0) | (32u << 0) | (32u << 2), {{2, 2}, {2, 6}}},
        {1u | (2u << 2) | (2u << 3) | (32u << 15), {{6, 14}, {14, 14}}},
    };
    auto older = MakeSource(Texture(0)), newer = MakeSource(Texture(8));
    const Content o = Texture(0), n = Texture(8), want = Texture(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        MotionInterpolator m;
        Engine(m);
        auto job = MakeJob(older.get(), newer.get(), 1, 1);
        const int bA = m.BlocksAcross();
        for (int i = 0; i < bA * m.BlocksDown(); ++i) {
            MotionBlockRecord& r = job->blockRecords[i];
            r.newerPair = MakeVector16(-4 << 16, 0, 4 << 16, 0);
            r.refineFlags = 0;
            r.baseVector = &r.newerPair;
            for (auto& s : r.subVectors) s = &r.newerPair;
        }
        MotionBlockRecord& t = job->blockRecords[3 * bA + 3]; // picture block (2, 2)
        t.refineFlags = c.flags;
        t.baseVector = ZeroVector16();
        m.MatchBlocks(job.get());
        const int X = 32, Y = 32;
        for (int y = Y; y < Y + 16; ++y)
            for (int x = X; x < X + 16; ++x) {
                bool patch = false;
                for (auto [px, py] : c.patches) patch |= x - X >= px && x - X < px + 2 && y - Y >= py && y - Y < py + 2;
                const int expect = patch ? (o.y(x, y) + n.y(x, y)) >> 1 : want.y(x, y);
                ASSERT_EQ(At(*job, 0, x, y), expect) << x - X << "," << y - Y;
            }
        for (int y = Y / 2; y < Y / 2 + 8; ++y)
            for (int x = X / 2; x < X / 2 + 8; ++x) {
                bool patch = false;
                for (auto [px, py] : c.patches) patch |= x == (X + px) / 2 && y == (Y + py) / 2;
                ASSERT_EQ(At(*job, 1, x, y), patch ? (o.u(x, y) + n.u(x, y)) >> 1 : want.u(x, y));
            }
    }
}

struct SmallPlanes {
    uint8_t y[16 * 16], u[8 * 8], v[8 * 8];
    uint8_t* planes[3] = {y, u, v};
};

TEST(MotionInterpolator, SmoothSubBlockStrengths) {
    // Checkerboard: every target of the cascade is 128.
    const struct {
        int strength, dark, bright;
    } cases[] = {{0, 0, 255}, {-3, 0, 255}, {8, 64, 191}, {16, 128, 128}, {40, 128, 128}};
    for (const auto& c : cases) {
        SmallPlanes p;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) p.y[y * 16 + x] = ((x + y) & 1) ? 255 : 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) p.u[y * 8 + x] = p.v[y * 8 + x] = ((x + y) & 1) ? 255 : 0;
        MotionInterpolator::SmoothSubBlock(p.planes, 4, 4, 16, c.strength);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
                const int orig = ((x + y) & 1) ? 255 : 0;
                ASSERT_EQ(p.y[y * 16 + x], inside ? (orig ? c.bright : c.dark) : orig) << c.strength;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= 2 && x < 4 && y >= 2 && y < 4;
                const int orig = ((x + y) & 1) ? 255 : 0;
                ASSERT_EQ(p.u[y * 8 + x], inside ? (orig ? c.bright : c.dark) : orig) << c.strength;
                ASSERT_EQ(p.v[y * 8 + x], p.u[y * 8 + x]);
            }
    }
    // Rows 0 and 2 lean on the row above, rows 1 and 3 on the row below:
    // with rows 3..8 of 0, 0, 5, 0, 0, 5 the targets are 3, 2, 2, 2.
    SmallPlanes p;
    const int rowValue[16] = {0, 0, 0, 0, 0, 5, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) p.y[y * 16 + x] = static_cast<uint8_t>(rowValue[y]);
    std::memset(p.u, 0, sizeof(p.u));
    std::memset(p.v, 0, sizeof(p.v));
    MotionInterpolator::SmoothSubBlock(p.planes, 4, 4, 16, 16);
    const int want[4] = {3, 2, 2, 2};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.y[(4 + j) * 16 + 4 + i], want[j]) << j;
}

TEST(MotionInterpolator, CompensateFadesTowardTheNearerSource) {
    auto older = MakeSource(Flat(200, 20, 60)), newer = MakeSource(Flat(40, 220, 100));
    const struct {
        uint32_t pd, nd;
        int level, y, u;
    } cases[] = {
        {1, 3, 3, (3 * 100 + 200 + 2) >> 2, (3 * 100 + 20 + 2) >> 2},
        {1, 3, 1, (100 + 3 * 200 + 2) >> 2, (100 + 3 * 20 + 2) >> 2},
        {2, 2, 2, (2 * 100 + 2 * 40 + 2) >> 2, (2 * 100 + 2 * 220 + 2) >> 2},
        {1, 3, 4, 100, 100},
        {1, 3, 0, 100, 100},
    };
    for (const auto& c : cases) {
        MotionInterpolator m;
        Engine(m);
        auto job = MakeJob(older.get(), newer.get(), c.pd, c.nd);
        std::memset(job->planes.buffer, 100, job->PlaneBufferBytes());
        m.Compensate(job.get(), c.level);
        EXPECT_EQ(At(*job, 0, 0, 0), c.y) << c.level;
        EXPECT_EQ(At(*job, 0, kW - 1, kH - 1), c.y) << c.level;
        EXPECT_EQ(At(*job, 1, kW / 2 - 1, kH / 2 - 1), c.u) << c.level;
    }
}

TEST(MotionInterpolator, CopyFrameRepeatsTheSourcePicture) {
    auto src = MakeSource(Texture(3));
    auto job = MakeJob(src.get(), src.get(), 0, 0);
    job->interpolated = 0;
    MotionInterpolator m;
    Engine(m).CopyFrame(job.get(), src.get());
    const Content c = Texture(3);
    for (int y = 0; y < kH; y += 7)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(At(*job, 0, x, y), c.y(x, y));
    for (int y = 0; y < kH / 2; ++y) {
        ASSERT_EQ(At(*job, 1, kW / 2 - 1, y), c.u(kW / 2 - 1, y));
        ASSERT_EQ(At(*job, 2, 0, y), c.v(0, y));
    }
}

// Frames that do not fit the engine's grid are never projected from; the
// job gets the blend of its sources, and nothing outside the records is read.
TEST(MotionInterpolator, JobsOutsideTheGridAreBlended) {
    auto older = MakeSource(Flat(40, 40, 40)), newer = MakeSource(Flat(80, 80, 80));
    SetMotion(older.get(), newer.get(), 0, 0, 0);
    MotionInterpolator m;
    m.SetSize(kW + 64, kH + 32); // another size than the frames'
    auto job = MakeJob(older.get(), newer.get(), 1, 1);
    EXPECT_FALSE(m.FitsGrid(job.get()));
    m.InterpolateFrame(job.get());
    EXPECT_EQ(At(*job, 0, 10, 10), 60);
    EXPECT_EQ(m.Level(), 4u);
}

// Gradients with a little noise, the older source of the pairs below.
Content SmoothContent() {
    return {[](int x, int y) { return (x * 7 + y * 3 + static_cast<int>(Hash(x / 3, y / 3, 5) & 63)) & 255; },
            [](int x, int y) { return (x * 5 + static_cast<int>(Hash(x, y, 6) & 31)) & 255; },
            [](int x, int y) { return (y * 5 + static_cast<int>(Hash(x, y, 7) & 31)) & 255; }};
}

// Random vectors and costs for both directions of the pair, `badBlocks` of
// the newer frame's blocks over the bad-block cost, and a fixed seed block.
void RandomPairRecords(VideoFrame& older, VideoFrame& newer, std::mt19937& vr, int badBlocks) {
    for (int64_t i = 0; i < newer.blockRecordCount; ++i) {
        newer.blockRecords[i].forwardVector = {static_cast<int>(vr() % 41) - 20, static_cast<int>(vr() % 21) - 10};
        newer.blockRecords[i].forwardCost = static_cast<int>(vr() % 2049);
        older.blockRecords[i].backwardVector = {static_cast<int>(vr() % 41) - 20, static_cast<int>(vr() % 21) - 10};
        older.blockRecords[i].backwardCost = static_cast<int>(vr() % 2049);
    }
    for (int k = 0; k < badBlocks; ++k) newer.blockRecords[20 + 13 * k].forwardCost = 3000;
    older.seedColumn = 4;
    older.seedRow = 3;
}

// The whole engine gives the same pictures with the plain kernels as with
// the SSE2 ones, on content and vectors that take every path: refinement at
// 8x8 and 4x4, failed sub-blocks, smoothing, patches and a fade.
TEST(MotionInterpolator, PlainAndSimdKernelsRenderAlike) {
    auto older = MakeSource(SmoothContent()), newer = MakeSource(Texture(5, 9));
    const struct {
        uint32_t pd, nd;
        int badBlocks;
    } frames[] = {{1, 3, 0}, {2, 3, 3}, {1, 1, 0}, {3, 2, 2}};
    std::vector<std::vector<uint8_t>> pictures[2];
    bool failedSeen = false;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) GlobalCpu().ForceIsa(Isa::Scalar);
        MotionInterpolator m;
        Engine(m);
        std::mt19937 vr(11);
        for (const auto& f : frames) {
            RandomPairRecords(*older, *newer, vr, f.badBlocks);
            auto job = MakeJob(older.get(), newer.get(), f.pd, f.nd);
            m.InterpolateFrame(job.get());
            for (int64_t i = 0; i < job->blockRecordCount; ++i) failedSeen |= (job->blockRecords[i].refineFlags >> 5) != 0;
            pictures[pass].emplace_back(job->planes.buffer, job->planes.buffer + job->PlaneBufferBytes());
        }
        if (pass == 0) GlobalCpu().RestoreIsa();
    }
    EXPECT_TRUE(failedSeen);
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    for (size_t i = 0; i < pictures[0].size(); ++i) EXPECT_TRUE(pictures[0][i] == pictures[1][i]) << "frame " << i;
}

// A job without records of its own works in the engine's array, which the
// engine's earlier jobs have left full of their values: every picture and
// bad-block share must be what fresh zeroed records of the job's own give,
// on a run of jobs that take every path.
TEST(MotionInterpolator, EngineRecordsRenderAsTheJobsOwn) {
    auto older = MakeSource(SmoothContent()), newer = MakeSource(Texture(5, 9));
    const struct {
        uint32_t pd, nd;
        int badBlocks;
    } frames[] = {{1, 3, 0}, {2, 3, 3}, {1, 1, 0}, {3, 2, 2}, {4, 1, 0}, {1, 4, 5}};
    std::vector<std::vector<uint8_t>> pictures[2];
    std::vector<int32_t> bad[2];
    for (int pass = 0; pass < 2; ++pass) {
        MotionInterpolator m;
        Engine(m);
        std::mt19937 vr(23);
        for (const auto& f : frames) {
            RandomPairRecords(*older, *newer, vr, f.badBlocks);
            auto job = MakeJob(older.get(), newer.get(), f.pd, f.nd);
            if (pass == 1) {
                job->AllocateBlockRecords(0); // none of its own
                ASSERT_EQ(job->blockRecords, nullptr);
            }
            m.InterpolateFrame(job.get());
            pictures[pass].emplace_back(job->planes.buffer, job->planes.buffer + job->PlaneBufferBytes());
            bad[pass].push_back(job->badBlockPercent);
        }
    }
    EXPECT_EQ(bad[0], bad[1]);
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    for (size_t i = 0; i < pictures[0].size(); ++i) EXPECT_TRUE(pictures[0][i] == pictures[1][i]) << "frame " << i;
}

} // namespace
} // namespace qz
