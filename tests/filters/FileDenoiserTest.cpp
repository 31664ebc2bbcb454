// The per-block choice of the temporal blend.
#include <gtest/gtest.h>

#include "filters/FileDenoiser.h"

namespace qz {
namespace {

using LB = FileDenoiser::LumaBlend;
using CB = FileDenoiser::ChromaBlend;

// Marks the block as searched, which the choice requires before it looks at vector or costs.
BlockRecord Block(int mvx, int mvy, int cost, int zeroCost, int activity = 0) {
    return BlockRecord{MotionSearch::kDone, mvx, mvy, cost, zeroCost, activity};
}

TEST(FileDenoiserChoice, TableRowsAndTheirBoundaries) {
    struct Case {
        BlockRecord b;
        LB luma;
        CB chroma;
        // Whether the blend reads at the motion vector rather than at the block's own place.
        bool atVector;
        const char* why;
    };
    // Rows sit on both sides of each threshold, and some show which rule wins. Block(2, 0, 500,
    // 768) is too far for the near row, too costly for the 384 limit and just misses the zero-cost
    // limit of 768, so it ends at weak. Block(16, 0, 100, 100) has low costs, yet its length alone
    // keeps it unblended.
    const Case cases[] = {
        {Block(0, 0, 671, 5000), LB::Still, CB::Still, false, "still, good match"},
        {Block(0, 0, 672, 5000), LB::Normal, CB::Near, true, "cost 672 falls to the near row"},
        {Block(1, 0, 671, 5000), LB::Normal, CB::Near, true, "one pixel away"},
        {Block(0, -1, 671, 5000), LB::Normal, CB::Near, true, "one pixel up"},
        {Block(1, 1, 383, 5000), LB::Normal, CB::Mc, true, "moving, cost below 384"},
        {Block(-5, 3, 383, 5000), LB::Normal, CB::Mc, true, "moving further"},
        {Block(1, 1, 384, 5000), LB::Weak, CB::Weak, true, "moving at 384: nothing better than weak"},
        {Block(1, 0, 1151, 5000), LB::Normal, CB::Near, true, "near row up to 1151"},
        {Block(1, 0, 1152, 5000), LB::Weak, CB::Weak, true, "1152 leaves the near row"},
        {Block(0, 0, 1151, 5000), LB::Normal, CB::Near, true, "still at 1151"},
        {Block(2, 0, 500, 767), LB::Normal, CB::Mc, false, "zero cost below 768: blend at the block"},
        {Block(2, 0, 500, 768), LB::Weak, CB::Weak, true, "zero cost 768"},
        {Block(0, 0, 5000, 767), LB::Normal, CB::Mc, false, "poor match, zero cost 767"},
        {Block(3, 0, 3071, 768), LB::Weak, CB::Weak, true, "cost 3071 still weak"},
        {Block(3, 0, 3072, 768), LB::None, CB::None, false, "cost 3072: kept"},
        {Block(15, 5, 100, 5000), LB::Normal, CB::Mc, true, "|v|^2 = 250"},
        {Block(11, 11, 100, 5000), LB::Normal, CB::Mc, true, "|v|^2 = 242"},
        {Block(16, 0, 100, 100), LB::None, CB::None, false, "|v|^2 = 256: kept"},
        {Block(-12, 11, 100, 100), LB::None, CB::None, false, "|v|^2 = 265: kept"},
        {Block(0, -16, 0, 0), LB::None, CB::None, false, "straight up 16: kept"},
    };
    for (const Case& c : cases) {
        const FileDenoiser::BlendChoice got = FileDenoiser::ChooseBlend(c.b);
        EXPECT_EQ(got.luma, c.luma) << c.why;
        EXPECT_EQ(got.chroma, c.chroma) << c.why;
        // A kept block blends with nothing, so the position has no meaning there and the table's
        // false is not checked.
        if (c.luma != LB::None) {
            EXPECT_EQ(got.atVector, c.atVector) << c.why;
        }
    }
    // A block the search never reached is left alone.
    BlockRecord unsearched = Block(0, 0, 0, 0);
    // With zero motion and zero cost this block would otherwise count as a good still match, so
    // the cleared flag alone must decide.
    unsearched.flags = 0;
    EXPECT_EQ(FileDenoiser::ChooseBlend(unsearched).luma, LB::None);
}

// The division drops the remainder: 191 gives 2 and 192 gives 3. The two limits part above 8: 640
// / 64 = 10 is held to 8 for luma but stays 10 for chroma, which reaches its own ceiling of 12 at
// 768.
TEST(FileDenoiserChoice, LimitsFollowTheActivity) {
    struct Case {
        int activity, luma, chroma;
    };
    // activity / 64, held to 2..8 for luma and 2..12 for chroma.
    const Case cases[] = {{0, 2, 2},     {127, 2, 2},   {191, 2, 2},   {192, 3, 3},  {320, 5, 5},
                          {511, 7, 7},   {512, 8, 8},   {640, 8, 10},  {767, 8, 11}, {768, 8, 12},
                          {1280, 8, 12}, {122400, 8, 12}};
    for (const Case& c : cases) {
        // Vector and costs stay fixed at a good still match, so only the activity can move the
        // limits between cases.
        const FileDenoiser::BlendChoice got = FileDenoiser::ChooseBlend(Block(0, 0, 100, 100, c.activity));
        EXPECT_EQ(got.lumaLimit, c.luma) << c.activity;
        EXPECT_EQ(got.chromaLimit, c.chroma) << c.activity;
    }
}

} // namespace
} // namespace qz
