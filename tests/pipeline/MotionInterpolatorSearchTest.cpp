// The refinement search: the 4x4 stage and its check, a quadrant left with
// no vector, and the order in which blocks see each other's choices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pipeline/MotionInterpolatorFrames.h"

namespace qz::mitest {
namespace {

// Every record holds `value` in its newer pair and points every vector at
// it; nothing is flagged.
void OwnVectors(VideoFrame* job, const MotionVector16& value) {
    for (int64_t i = 0; i < job->blockRecordCount; ++i) {
        MotionBlockRecord& r = job->blockRecords[i];
        r.newerPair = value;
        r.refineFlags = 0;
        r.baseVector = &r.newerPair;
        for (auto& s : r.subVectors) s = &r.newerPair;
        for (auto& c : r.subCosts) c = -7;
    }
}

constexpr int32_t kPx = 1 << 16;

// Luma 100 with a few marks, chroma flat and a little different between
// the frames. Picture block (4, 4) (grid block (5, 5), at 64..79) is the
// one searched. The older frame has 110 at x 64..67 and 140 at x 60..63 in
// rows 68..71; the newer one 140 at x 68..71 in those rows; both have 160
// at x 64..67, rows 64..67. The pan vector (4 left into the older frame, 4
// right into the newer) then matches sub-block 2 (x 64..67, y 68..71)
// exactly, no vector matches sub-block 3 well, and the still vector is the
// cheapest for the whole quadrant.
Content Marked(bool newer, int u, int v) {
    auto luma = [newer](int x, int y) {
        if (y >= 64 && y < 68 && x >= 64 && x < 68) return 160;
        if (y >= 68 && y < 72) {
            if (!newer && x >= 64 && x < 68) return 110;
            if (!newer && x >= 60 && x < 64) return 140;
            if (newer && x >= 68 && x < 72) return 140;
        }
        return 100;
    };
    return {luma, [=](int, int) { return u; }, [=](int, int) { return v; }};
}

// Block (5, 5) has no vector of its own (class 2, as a block that nothing
// landed on): every quadrant keeps the zero sentinel at 8x8 and is
// searched at 4x4, where sub-block 2 takes the pan vector of its left
// neighbour and sub-block 3 takes it from sub-block 2.
TEST(MotionInterpolatorSearch, QuadrantsWithoutAVectorAreSearchedAtFourByFour) {
    const struct {
        int olderV, newerV;
        // Chroma adds 4 * |dU| + 4 * |dV| to every 4x4 cost.
        int chroma4;
        uint32_t failed; // sub-blocks that fail their check
        std::string why;
    } cases[] = {
        // Sub-block 2 costs 12 and 12 + 4 * 16 = 76 with its roughness (the
        // still sub-blocks above and below differ by 8 pixels each): it
        // passes. Sub-block 3 costs 80 + 12 = 92 but three still neighbours
        // give 92 + 4 * 24 = 188: it fails on roughness. The still ones fail
        // as they have no vector.
        {60, 62, 12, 0xFFFFu & ~(1u << 2), "roughness"},
        // V differs by 32: every 4x4 cost gains 128, and sub-block 2 fails
        // on its cost of 132 alone.
        {60, 92, 132, 0xFFFFu, "cost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto older = MakeSource(Marked(false, 50, c.olderV)), newer = MakeSource(Marked(true, 51, c.newerV));
        auto job = MakeJob(older.get(), newer.get(), 1, 1);
        MotionInterpolator m;
        m.SetSize(kW + 32, kH + 32);
        const int bA = m.BlocksAcross();
        OwnVectors(job.get(), MakeVector16(-4 * kPx, 0, 4 * kPx, 0));
        MotionBlockRecord& b = job->blockRecords[5 * bA + 5];
        b.refineFlags = 1;
        b.blockClass = 2;
        for (auto& s : b.subVectors) s = ZeroVector16();
        older->seedColumn = 5;
        older->seedRow = 5;
        m.SearchCandidates(job.get());

        EXPECT_EQ(b.refineFlags, 1u | 30u | (c.failed << 5));
        const MotionVector16* left = &job->blockRecords[5 * bA + 4].newerPair;
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(b.subVectors[k], k == 2 || k == 3 ? left : ZeroVector16()) << k;
            // Sub-block 3 differs where the older frame has 110 and the
            // newer 100: 16 * 10 / 2 luma.
            EXPECT_EQ(b.subCosts[k], (k == 3 ? 80 : 0) + c.chroma4) << k;
        }
        // The neighbours were not searched.
        for (int i : {5 * bA + 4, 5 * bA + 6, 4 * bA + 5, 6 * bA + 5}) {
            EXPECT_EQ(job->blockRecords[i].refineFlags, 0u);
            EXPECT_EQ(job->blockRecords[i].subCosts[0], -7);
        }
    }
}

// The 8x8 costs behind the case above, by hand: the still vector costs
// (16 * 10 + 16 * 40) / 2 = 400 plus 16 * 1 + 16 * 2 of chroma, the pan
// (16 * 60 + 16 * 10) / 2 = 560 plus the same. So the quadrant keeps the
// sentinel, though its cost alone would pass; a still block of another
// frame with a vector of its own passes at 8x8 with the same cost.
TEST(MotionInterpolatorSearch, AQuadrantWithAVectorAndTheSameCostPasses) {
    auto older = MakeSource(Marked(false, 50, 60)), newer = MakeSource(Marked(true, 51, 62));
    auto job = MakeJob(older.get(), newer.get(), 1, 1);
    MotionInterpolator m;
    m.SetSize(kW + 32, kH + 32);
    const int bA = m.BlocksAcross();
    OwnVectors(job.get(), MakeVector16(0, 0, 0, 0)); // still, but real vectors
    MotionBlockRecord& b = job->blockRecords[5 * bA + 5];
    b.refineFlags = 1;
    b.blockClass = 1;
    older->seedColumn = 1;
    older->seedRow = 1;
    m.SearchCandidates(job.get());
    EXPECT_EQ(b.refineFlags, 1u);
    EXPECT_EQ(b.subVectors[0], &b.newerPair);
    EXPECT_EQ(b.subCosts[0], 400 + 48);
    EXPECT_EQ(b.subCosts[4], 48); // the other quadrants differ in chroma only
    EXPECT_EQ(b.subCosts[1], -7); // no 4x4 search
}

// Three flagged blocks in a row with a wrong vector; the block to their
// left has the right one. A quadrant takes a vector only from a neighbour
// already searched in this pass, so how far the right vector travels at
// 8x8 shows the order: forward from the seed, then backward from the block
// before it. Quadrants still wrong after 8x8 are searched at 4x4, in the
// same order.
TEST(MotionInterpolatorSearch, ScanOrderStartsAtTheSeed) {
    const MotionVector16 pan = MakeVector16(-4 * kPx, 0, 4 * kPx, 0);   // the true motion
    const MotionVector16 wrong = MakeVector16(4 * kPx, 0, -4 * kPx, 0); // the opposite
    // The newer frame is the older one moved 8 pixels right, chroma 4.
    const Content o = Noise(3);
    const Content n{[=](int x, int y) { return o.y(x - 8, y); }, [=](int x, int y) { return o.u(x - 4, y); },
                    [=](int x, int y) { return o.v(x - 4, y); }};
    auto older = MakeSource(o), newer = MakeSource(n);
    const uint32_t kAll = 0xFFFFu << 5;
    const struct {
        int seedRow, seedColumn;
        uint32_t flags[3]; // blocks (5, 4), (5, 5), (5, 6)
        bool lastRight;    // (5, 6) ends with the pan vector
    } cases[] = {
        {1, 1, {1, 1, 1}, true},           // one forward pass carries it along the row
        {5, 4, {1, 1, 1}, true},           // the seed row starts at the seed column
        {5, 5, {1, 31, 31}, true},         // (5, 4) comes last at 8x8; at 4x4 (5, 5) and (5, 6) follow it
        {5, 6, {1, 31, 31 | kAll}, false}, // (5, 6) is searched before (5, 5) at 4x4 too
        {5, 7, {1, 31, 31 | kAll}, false}, // all three in the backward pass, right to left
        {6, 1, {1, 31, 31 | kAll}, false}, // backward from the end of the row above the seed
        {9, 11, {1, 31, 31 | kAll}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seedRow << "," << c.seedColumn);
        auto job = MakeJob(older.get(), newer.get(), 1, 1);
        MotionInterpolator m;
        m.SetSize(kW + 32, kH + 32);
        const int bA = m.BlocksAcross();
        OwnVectors(job.get(), wrong);
        job->blockRecords[5 * bA + 3].newerPair = pan;
        for (int col = 4; col <= 6; ++col) {
            job->blockRecords[5 * bA + col].refineFlags = 1;
            job->blockRecords[5 * bA + col].blockClass = 1;
        }
        older->seedRow = c.seedRow;
        older->seedColumn = c.seedColumn;
        m.SearchCandidates(job.get());
        for (int col = 4; col <= 6; ++col) {
            const MotionBlockRecord& b = job->blockRecords[5 * bA + col];
            EXPECT_EQ(b.refineFlags, c.flags[col - 4]) << "block 5," << col;
            const bool right = col < 6 || c.lastRight;
            for (int k = 0; k < 16; ++k) {
                EXPECT_EQ(b.subVectors[k]->prevDx, right ? -4 * kPx : 4 * kPx) << "block 5," << col << " " << k;
                if (right) {
                    EXPECT_EQ(b.subCosts[k & ~3], 0) << "block 5," << col << " " << k;
                }
            }
        }
    }
}

} // namespace
} // namespace qz::mitest
