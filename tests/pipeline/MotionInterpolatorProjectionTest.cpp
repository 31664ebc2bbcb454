// Projection of the two motion fields to output times away from the
// midpoint: where each field's vectors land, the pairs they leave, and
// which field a block takes.
#include <gtest/gtest.h>

#include "tests/pipeline/MotionInterpolatorFrames.h"

namespace qz::mitest {
namespace {

// Everything still at cost 500, except block (5, 2), which moves 48 pixels
// right (newer field, cost 100), and the newer frame's block (5, 8), found
// 80 pixels to the left in the older frame (older field, cost 100).
TEST(MotionInterpolatorProjection, EachFieldLandsByItsOwnSpanAndTheShorterSpanWins) {
    const struct {
        uint32_t pd, nd;
        int32_t t16, u16;   // 65536 * pd / (pd + nd) and 65536 * nd / (pd + nd), truncated
        int newerCol;       // 2 + floor(48 * t16 / 2^20 + 1/2)
        int olderCol;       // 8 + floor(-80 * u16 / 2^20 + 1/2)
    } cases[] = {
        {1, 1, 32768, 32768, 4, 6}, // 1.5 -> 2, -2.5 -> -2
        {1, 4, 13107, 52428, 3, 4}, // 0.6 -> 1, -3.99998 -> -4
        {2, 3, 26214, 39321, 3, 5}, // 1.2 -> 1, -2.99998 -> -3
        {3, 2, 39321, 26214, 4, 6}, // 1.8 -> 2, -1.99997 -> -2
        {4, 1, 52428, 13107, 4, 7}, // 2.4 -> 2, -0.99998 -> -1
    };
    auto older = MakeSource(Flat(0, 0, 0)), newer = MakeSource(Flat(0, 0, 0));
    MotionInterpolator m;
    m.SetSize(kW + 32, kH + 32);
    const int bA = m.BlocksAcross();
    for (int64_t i = 0; i < newer->blockRecordCount; ++i) {
        newer->blockRecords[i].forwardVector = {0, 0};
        newer->blockRecords[i].forwardCost = 500;
        older->blockRecords[i].backwardVector = {0, 0};
        older->blockRecords[i].backwardCost = 500;
    }
    newer->blockRecords[5 * bA + 2].forwardVector = {48, 0};
    newer->blockRecords[5 * bA + 2].forwardCost = 100;
    older->blockRecords[5 * bA + 8].backwardVector = {-80, 0};
    older->blockRecords[5 * bA + 8].backwardCost = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pd << "/" << c.nd);
        auto job = MakeJob(older.get(), newer.get(), c.pd, c.nd);
        m.ProjectVectors(job.get());
        const MotionBlockRecord* R = job->blockRecords;
        const MotionBlockRecord& n = R[5 * bA + c.newerCol];
        const MotionBlockRecord& o = R[5 * bA + c.olderCol];
        // The newer field's pair samples the older frame at the block itself
        // and the newer frame the whole vector on; the older field's the
        // other way round.
        EXPECT_GT(n.newerHits, 0);
        EXPECT_GT(n.olderHits, 0);
        EXPECT_EQ(n.newerPairCost, 100);
        EXPECT_EQ(n.newerPair.prevDx, -48 * c.t16);
        EXPECT_EQ(n.newerPair.nextDx, 48 * c.u16);
        EXPECT_EQ(n.newerPair.prevDy, 0);
        EXPECT_EQ(n.newerPair.nextDy, 0);
        EXPECT_GT(o.olderHits, 0);
        EXPECT_GT(o.newerHits, 0);
        EXPECT_EQ(o.olderPairCost, 100);
        EXPECT_EQ(o.olderPair.prevDx, -80 * c.t16);
        EXPECT_EQ(o.olderPair.nextDx, 80 * c.u16);
        // The moved blocks' own places get nothing from their field.
        EXPECT_EQ(R[5 * bA + 2].newerHits, 0);
        EXPECT_EQ(R[5 * bA + 8].olderHits, 0);
        // Both fields landed on the two targets: an output time in the older
        // half (or the middle) takes the newer field, one in the newer half
        // the older field, even where the other field is cheaper.
        const bool newerWins = c.pd <= c.nd;
        EXPECT_EQ(n.subVectors[0], newerWins ? &n.newerPair : &n.olderPair);
        EXPECT_EQ(n.selectedCost, newerWins ? 100 : 500);
        EXPECT_EQ(o.subVectors[0], newerWins ? &o.newerPair : &o.olderPair);
        EXPECT_EQ(o.selectedCost, newerWins ? 500 : 100);
        // Where only one field landed, that one.
        EXPECT_EQ(R[5 * bA + 2].subVectors[0], &R[5 * bA + 2].olderPair);
        EXPECT_EQ(R[5 * bA + 8].subVectors[0], &R[5 * bA + 8].newerPair);
        EXPECT_EQ(job->badBlockPercent, 0);
    }
}

} // namespace
} // namespace qz::mitest
