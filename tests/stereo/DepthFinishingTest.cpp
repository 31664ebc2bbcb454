// Depth finishing steps on hand-made maps: values worked out by hand and by
// plain 2D models in this file (no row sums, no work buffers), at the plain
// and the SSE2 kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/CpuCount.h"
#include "stereo/DepthFilterKernels.h"
#include "stereo/DepthFinishing.h"

namespace qz {
namespace {

// A width x height map with `pitch` bytes a row; bytes past the width carry
// a guard value the steps must leave alone.
struct Map {
    // The pitch is declared ahead of the bytes because members are initialised in declaration
    // order and the byte count is worked out from the pitch.
    int width, height, pitch;
    std::vector<uint8_t> bytes;
    // A negative pitch means rows without spare bytes. The buffer starts out as 0xA5 throughout
    // and the fill then covers the first width bytes of a row, so with a larger pitch the spare
    // bytes keep the guard.
    Map(int w, int h, int p = -1, uint8_t fill = 0)
        : width(w), height(h), pitch(p < 0 ? w : p), bytes(static_cast<size_t>(pitch) * h, 0xA5) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) At(x, y) = fill;
    }
    // There is no range check: x may run from the width up to the pitch, which is how the tests
    // look at the guard bytes.
    uint8_t& At(int x, int y) { return bytes[static_cast<size_t>(y) * pitch + x]; }
    uint8_t At(int x, int y) const { return bytes[static_cast<size_t>(y) * pitch + x]; }
    uint8_t* Data() { return bytes.data(); }
    void Randomise(std::mt19937& rng) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) At(x, y) = static_cast<uint8_t>(rng());
    }
};

// A (2 reach + 1)^2 box over edge-replicated samples, scaled by mul >> 16.
Map ModelBox(const Map& m, int reach, int mul) {
    Map out(m.width, m.height, m.pitch);
    // Taking over the source bytes brings the guard bytes along. Samples are read from m and
    // written to out, so pixels already filtered don't feed into later sums.
    out.bytes = m.bytes;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            int sum = 0;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx)
                    sum += m.At(std::clamp(x + dx, 0, m.width - 1), std::clamp(y + dy, 0, m.height - 1));
            out.At(x, y) = static_cast<uint8_t>((sum * mul) >> 16);
        }
    return out;
}
// 2622 is 65536 / 25 rounded up. A flat area of 255 sums to 6375, and 6375 x 2622 >> 16 is 255
// again; with 2621 the truncation would darken it to 254. 7282 stands to 65536 / 9 in the same
// way.
Map ModelBox5(const Map& m) { return ModelBox(m, 2, 2622); }
Map ModelBox3(const Map& m) { return ModelBox(m, 1, 7282); }

// The integer division drops the last column of an odd width, so 33 columns give 16.
Map ModelHalve(const Map& m) {
    Map out(m.width / 2, m.height / 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int top = (m.At(2 * x, 2 * y) + m.At(2 * x + 1, 2 * y) + 1) / 2;
            const int bottom = (m.At(2 * x, 2 * y + 1) + m.At(2 * x + 1, 2 * y + 1) + 1) / 2;
            out.At(x, y) = static_cast<uint8_t>((top + bottom + 1) / 2);
        }
    return out;
}

Map ModelDouble(const Map& m) {
    Map out(2 * m.width, 2 * m.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.At(x, y) = m.At(x / 2, y / 2);
    return out;
}

// Guard bytes are outside the comparison, and the two maps may differ in pitch. It stops at the
// first difference so that one wrong step doesn't print thousands of lines; the failure is not
// fatal, so the calling test goes on.
void ExpectSame(const Map& want, const Map& got, const char* what) {
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (want.At(x, y) != got.At(x, y)) {
                ADD_FAILURE() << what << ": first difference at (" << x << ", " << y << "): want "
                              << int(want.At(x, y)) << ", got " << int(got.At(x, y));
                return;
            }
}

// Row sums for a map of this size.
struct Work {
    // The stride is the width rounded up to a multiple of 8, so 35 gives 40. It has to be declared
    // before the sums, whose size is worked out from it, with four rows more than the map has.
    int stride;
    std::vector<int16_t> sums;
    Work(int width, int height) : stride((width + 7) & ~7), sums(static_cast<size_t>(stride) * (height + 4)) {}
    // The result points into the sums held here, so this object must outlive the filter call that
    // uses it.
    BoxWork Get() { return {sums.data(), stride}; }
};

TEST(DepthFinishing, BlurRadiiFollowTheEnlargement) {
    struct Case {
        float s;
        DepthBlurRadii want;
    };
    // The first radius shrinks as the enlargement grows, while the second stops at 1. The entry at
    // 6 fixes a first radius of 0, where a plain 6 / 6 would give 1.
    for (const Case& c : {Case{1, {6, 2}}, Case{2, {3, 1}}, Case{3, {2, 1}}, Case{4, {1, 1}}, Case{5, {1, 1}},
                          Case{6, {0, 1}}, Case{12, {0, 1}}, Case{1.5f, {4, 1}}})
        EXPECT_EQ(DepthBlurRadiiFor(c.s), c.want) << "s " << c.s;

    // The enlargement from the output: half its width per view, at least 1.
    struct Size {
        int ow, oh, aw, ah;
        float want;
    };
    // The smaller of the two ratios wins. For 11520 x 2160 the width gives 5760 / 480 = 12 and the
    // height 2160 / 360 = 6, so 6 is wanted; for 640 x 360 the width gives less than 1 and is
    // raised to 1.
    for (const Size& c : {Size{1920, 1080, 480, 360, 2.0f}, Size{960, 540, 480, 360, 1.0f},
                          Size{3840, 2160, 480, 360, 4.0f}, Size{640, 360, 480, 360, 1.0f},
                          Size{11520, 2160, 480, 360, 6.0f}, Size{1920, 720, 720, 480, 1.3333334f}})
        EXPECT_FLOAT_EQ(DepthEnlargement(c.ow, c.oh, c.aw, c.ah), c.want) << c.ow << "x" << c.oh;
    // 1080p side by side from the 480 x 360 analysis picture.
    EXPECT_EQ(DepthBlurRadiiFor(DepthEnlargement(1920, 1080, 480, 360)), (DepthBlurRadii{3, 1}));
}

TEST(DepthFinishing, FocusStepTruncatesTowardZeroAndPriorWeighsTheSize) {
    struct Case {
        int last, estimate, want;
    };
    // The step is (estimate + 9 x last + 5) / 10. From 256 towards 250 that is 2559 / 10 = 255.
    // From -10 towards 0 it is -85 / 10, which integer division cuts to -8, where a rounding down
    // would give -9.
    for (const Case& c : {Case{0, 0, 0}, Case{100, 200, 110}, Case{100, 0, 90}, Case{256, 250, 255},
                          Case{256, 266, 257}, Case{-10, 0, -8}})
        EXPECT_EQ(SmoothFocus(c.last, c.estimate), c.want) << c.last << " -> " << c.estimate;
    EXPECT_EQ(PriorWeight(512), 32);
    // 16384 / 400 is 40.96, so the weight is rounded and not cut to 40.
    EXPECT_EQ(PriorWeight(400), 41);
    EXPECT_EQ(PriorWeight(32), 512);
}

class DepthFinishingAtLevel : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running kernels the processor lacks. The
        // comparison relies on the levels being numbered in rising order.
        if (static_cast<int>(GetParam()) > static_cast<int>(GlobalCpu().Level())) GTEST_SKIP() << "no such level";
    }
    const DepthFilterKernels& K() const { return DepthFilterKernelsFor(GetParam()); }
};

// The name function calls any level but the plain one Sse2. A third level needs a name of its own,
// since test names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Levels, DepthFinishingAtLevel, ::testing::Values(Isa::Scalar, Isa::SSE2),
                         [](const auto& info) { return info.param == Isa::Scalar ? "Ref" : "Sse2"; });

TEST_P(DepthFinishingAtLevel, BoxesKeepEveryConstant) {
    for (int v = 0; v < 256; ++v) {
        Map m(40, 24, 48, static_cast<uint8_t>(v));
        Work w(40, 24);
        // Both filters run in place, one after the other, on the same map, so a value lost by the
        // 5x5 box also shows up after the 3x3 one. The pitch of 48 leaves eight guard columns.
        BoxFilterPlane5x5(K(), m.Data(), m.Data(), 40, 24, 48, w.Get());
        BoxFilterPlane3x3(K(), m.Data(), m.Data(), 40, 24, 48, w.Get());
        ExpectSame(Map(40, 24, 48, static_cast<uint8_t>(v)), m, "constant");
        ASSERT_EQ(m.At(40, 3), 0xA5) << "wrote past the width";
    }
}

TEST_P(DepthFinishingAtLevel, BoxImpulseSpreadsOverItsSupport) {
    struct Case {
        bool five;
        int reach, value;
    };
    // A lone 255 gives 255 x 2622 >> 16 = 10 in the 5x5 box and 255 x 7282 >> 16 = 28 in the 3x3
    // box.
    for (const Case& c : {Case{true, 2, 10}, Case{false, 1, 28}}) {
        // The target starts at 77, a value neither box can produce here, so a pixel that was not
        // written is noticed.
        Map src(48, 32, 48), dst(48, 32, 48, 77);
        src.At(20, 12) = 255;
        Work w(48, 32);
        if (c.five) BoxFilterPlane5x5(K(), src.Data(), dst.Data(), 48, 32, 48, w.Get());
        else BoxFilterPlane3x3(K(), src.Data(), dst.Data(), 48, 32, 48, w.Get());
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool inside = std::abs(x - 20) <= c.reach && std::abs(y - 12) <= c.reach;
                ASSERT_EQ(dst.At(x, y), inside ? c.value : 0) << (c.five ? "5x5" : "3x3") << " at " << x << "," << y;
            }
        EXPECT_EQ(src.At(20, 12), 255) << "separate source untouched";
    }
}

TEST_P(DepthFinishingAtLevel, BoxEdgesReplicateTheOuterSamples) {
    // 255 in the corner: counted three times along each edge of the 5x5 box
    // (sums 765 and 510 along the row), twice and once a sample further in.
    Map m(32, 20);
    m.At(0, 0) = 255;
    Work w(32, 20);
    BoxFilterPlane5x5(K(), m.Data(), m.Data(), 32, 20, 32, w.Get());
    // The corner sample falls on 3 x 3 of the 25 places: 2295 x 2622 / 65536 is 91.8, cut to 91.
    // The values below are cut in the same way.
    EXPECT_EQ(m.At(0, 0), 91);  // 9 x 255
    EXPECT_EQ(m.At(1, 0), 61);  // 6 x 255
    EXPECT_EQ(m.At(2, 0), 30);  // 3 x 255
    EXPECT_EQ(m.At(3, 0), 0);
    EXPECT_EQ(m.At(0, 1), 61);
    EXPECT_EQ(m.At(1, 1), 40);  // 4 x 255
    EXPECT_EQ(m.At(0, 2), 30);

    // The same on the far edges, against the model on random maps of
    // widths that leave tails for the vector code; in place and not.
    std::mt19937 rng(11);
    // Widths 1 and 3 and heights 1 and 2 are smaller than the 5x5 box, so both edges are
    // replicated within one sum.
    for (int width : {1, 3, 17, 35, 64, 100})
        for (int height : {1, 2, 5, 9}) {
            Map src(width, height, width + 5);
            src.Randomise(rng);
            Work wk(width, height);
            // The copy of the source is filtered in place while the 5x5 box writes to a separate
            // map, so both ways of calling are covered.
            Map five(width, height, width + 5), three = src;
            BoxFilterPlane5x5(K(), src.Data(), five.Data(), width, height, width + 5, wk.Get());
            BoxFilterPlane3x3(K(), three.Data(), three.Data(), width, height, width + 5, wk.Get());
            ExpectSame(ModelBox5(src), five, "5x5");
            ExpectSame(ModelBox3(src), three, "3x3 in place");
            EXPECT_EQ(three.At(width, height - 1), 0xA5);
        }
}

TEST_P(DepthFinishingAtLevel, HalveRoundsEachPairThenTheirMean) {
    // (10 + 20 + 1) / 2 = 15, (50 + 61 + 1) / 2 = 56, (15 + 56 + 1) / 2 = 36,
    // where a plain mean of four gives 35.
    Map src(4, 2);
    const uint8_t v[2][4] = {{10, 20, 30, 41}, {50, 61, 70, 80}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) src.At(x, y) = v[y][x];
    Map dst(2, 1, 8);
    // The sizes are those of the source, with the height before the width, then the source pitch
    // and the target pitch. The box filters take the width first, so the order is easily swapped.
    HalvePlane(K(), src.Data(), dst.Data(), 2, 4, 4, 8);
    EXPECT_EQ(dst.At(0, 0), 36);
    // (30 + 41 + 1) / 2 = 36, (70 + 80 + 1) / 2 = 75, (36 + 75 + 1) / 2 = 56; a plain mean cut to
    // an integer gives 55.
    EXPECT_EQ(dst.At(1, 0), 56);
    EXPECT_EQ(dst.At(2, 0), 0xA5);

    // 1 0 / 0 0 rounds up to 1 (a mean of four gives 0).
    Map one(2, 2);
    one.At(0, 0) = 1;
    Map small(1, 1);
    HalvePlane(K(), one.Data(), small.Data(), 2, 2, 2, 1);
    EXPECT_EQ(small.At(0, 0), 1);

    std::mt19937 rng(12);
    // At 33 the last source column has no partner and is left out, so column 16 of the half map
    // must still hold the guard.
    for (int width : {2, 30, 33, 64, 98}) {
        Map m(width, 10, width + 3);
        m.Randomise(rng);
        Map half(width / 2, 5, width);
        HalvePlane(K(), m.Data(), half.Data(), 10, width, width + 3, width);
        ExpectSame(ModelHalve(m), half, "halve");
        EXPECT_EQ(half.At(width / 2, 4), 0xA5);
    }
}

TEST_P(DepthFinishingAtLevel, DoubleMakesEveryPixelATwoByTwoBlock) {
    Map src(2, 2);
    src.At(0, 0) = 1, src.At(1, 0) = 2, src.At(0, 1) = 3, src.At(1, 1) = 4;
    Map dst(4, 4, 6);
    // As with halving, the height comes before the width and both describe the source; the target
    // needs twice as much each way.
    DoublePlane(K(), src.Data(), dst.Data(), 2, 2, 2, 6);
    const uint8_t want[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At(x, y), want[y][x]) << x << "," << y;
        EXPECT_EQ(dst.At(4, y), 0xA5);
    }
    std::mt19937 rng(13);
    // The widths lie on both sides of the 16 bytes an SSE2 register holds, so whole registers and
    // leftovers are both exercised.
    for (int width : {1, 15, 16, 17, 40}) {
        Map m(width, 3, width + 1);
        m.Randomise(rng);
        Map big(2 * width, 6);
        DoublePlane(K(), m.Data(), big.Data(), 3, width, width + 1, 2 * width);
        ExpectSame(ModelDouble(m), big, "double");
    }
}

// The 480 x 360 picture in its 512 x 400 padded map: kx 32, ky 41.
struct PriorCase {
    // The position counts from the corner of the analysis picture, not of the padded map; depth is
    // the value before the step and want the one after.
    int x, y, depth, want;
};

TEST_P(DepthFinishingAtLevel, PriorFallsSidewaysAndUpwardFromTheFocus) {
    const int cx = 240, cy = 180;
    // With t = (32 x columns + 41 x rows above the focus) x 1836 >> 16, the prior is 255 - t held
    // to 0..255. Depth and prior are halved separately before adding, so 255 and 255 give 127 +
    // 127 = 254.
    const PriorCase cases[] = {
        {240, 180, 0, 127},   // t = 0
        {440, 180, 0, 38},    // 200 x 32 x 1836 >> 16 = 179, (255 - 179) / 2
        {40, 180, 0, 38},     // the same to the left
        {240, 80, 0, 70},     // 100 rows up: 4100 x 1836 >> 16 = 114
        {240, 300, 0, 127},   // below the focus the prior is capped at 255
        {241, 180, 255, 254}, // t = 32 x 1836 >> 16 = 0: 127 + 127
        {479, 0, 200, 100},   // far corner: the prior is 0
    };
    Map m(512, 400);
    for (const PriorCase& c : cases) m.At(16 + c.x, 16 + c.y) = static_cast<uint8_t>(c.depth);
    // The pointer starts at the analysis picture, 16 columns and 16 rows in, but the pitch and
    // both weights come from the padded size of 512 x 400.
    ApplyCentrePriorPlane(K(), &m.At(16, 16), 512, 480, 360, cx, cy, PriorWeight(512), PriorWeight(400));
    for (const PriorCase& c : cases) EXPECT_EQ(m.At(16 + c.x, 16 + c.y), c.want) << c.x << "," << c.y;
    // Only the analysis area changes.
    EXPECT_EQ(m.At(15, 196), 0);
    // Column 496 is 16 + 480, the first one past the picture. A step one column too wide would
    // leave (255 - 215) / 2 = 20 here.
    EXPECT_EQ(m.At(496, 196), 0);
    EXPECT_EQ(m.At(256, 376), 0);
}

TEST_P(DepthFinishingAtLevel, PriorWrapsIn16Bits) {
    // kx 512 (a 32-wide map): 60 columns give 30720 and a prior of 0; 70
    // columns give 35840, which wraps to -29696: t = -832, prior 255.
    Map row(80, 1);
    ApplyCentrePriorPlane(K(), row.Data(), 80, 80, 1, 0, 0, 512, 0);
    EXPECT_EQ(row.At(60, 0), 0);
    // The wrap is part of the expected result at both levels: a kernel that summed in 32 bits
    // would give 0 here. With a weight of 512 it sets in at column 64, where the product reaches
    // 32768.
    EXPECT_EQ(row.At(70, 0), 127);
    // The sum wraps too: 500 x 32 + 420 x 41 = 33220 -> -32316, t = -906.
    Map two(600, 1);
    ApplyCentrePriorPlane(K(), two.Data(), 600, 600, 1, 0, 420, 32, 41);
    EXPECT_EQ(two.At(500, 0), 127);
    EXPECT_EQ(two.At(400, 0), 0); // 12800 + 17220 = 30020: t = 841
}

// A 64 x 96 map: 4 x 6 blocks, blended columns 1 and 2.
constexpr int kW = 64, kH = 96;

std::vector<BlockRecord> ZeroRecords() {
    return std::vector<BlockRecord>(static_cast<size_t>(kW / 16) * (kH / 16), BlockRecord{});
}
BlockRecord& RecordAt(std::vector<BlockRecord>& r, int bx, int by) {
    // Records lie row by row, four to a row, so block (2, 1) is at index 6.
    return r[static_cast<size_t>(by) * (kW / 16) + bx];
}

TEST_P(DepthFinishingAtLevel, BlendWeighsThePreviousDepthByReliability) {
    auto records = ZeroRecords();
    RecordAt(records, 1, 1) = {MotionSearch::kUnreliable, 1, 0, 3000, 0, 0}; // moving, unreliable: 238
    RecordAt(records, 2, 1) = {MotionSearch::kUnreliable, 0, 0, 3000, 0, 0}; // zero vector: 250
    RecordAt(records, 1, 2) = {MotionSearch::kDone, -2, 1, 100, 0, 0};       // moving, reliable: 250
    EXPECT_EQ(BlendWeight(RecordAt(records, 1, 1)), 238);
    EXPECT_EQ(BlendWeight(RecordAt(records, 2, 1)), 250);
    EXPECT_EQ(BlendWeight(RecordAt(records, 1, 2)), 250);
    Map cur(kW, kH), last(kW, kH, -1, 200);
    cur.At(20, 40) = 200; // prev 200, cur 200: unchanged
    BlendAlongMotion(K(), cur.Data(), last.Data(), kW, kH, records.data(), 0, kH / 2);
    // The three pixels lie at corners of their blocks, so the weight has to reach the block's
    // edge. From 0 towards 200, weight 238 gives 47600 >> 8 = 185 and weight 250 gives 50000 >> 8
    // = 195.
    EXPECT_EQ(cur.At(16, 16), 185);
    EXPECT_EQ(cur.At(47, 31), 195);
    EXPECT_EQ(cur.At(31, 32), 195);
    EXPECT_EQ(cur.At(20, 40), 200);
    // prev 0, cur 200: (51200 - 50000) >> 8.
    Map high(kW, kH, -1, 200), none(kW, kH);
    BlendAlongMotion(K(), high.Data(), none.Data(), kW, kH, records.data(), 0, kH / 2);
    // This block has a default record, hence a zero vector and weight 250; weight 238 would leave
    // 14.
    EXPECT_EQ(high.At(32, 32), 4);
}

TEST_P(DepthFinishingAtLevel, BlendFetchesAlongTheVectorInTheActiveBand) {
    auto records = ZeroRecords();
    RecordAt(records, 1, 2) = {MotionSearch::kDone, 3, -2, 100, 0, 0};
    Map cur(kW, kH), last(kW, kH);
    // The previous map differs from pixel to pixel, so a fetch from the wrong place changes the
    // result. Pixel (16, 32) must read (19, 30), which holds 109 and gives 106; unmoved it would
    // read 112 and give 109.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) last.At(x, y) = static_cast<uint8_t>(x + 3 * y);
    // Band rows 8 to 40 (half resolution): block rows (16 + 16) / 16 = 2 to
    // (80 - 15) / 16 = 4.
    BlendAlongMotion(K(), cur.Data(), last.Data(), kW, kH, records.data(), 8, 40);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int by = y / 16, bx = x / 16;
            // The current map is zero, so blocks outside the band and in the outer columns must
            // stay zero.
            int want = 0;
            if (by >= 2 && by <= 4 && bx >= 1 && bx <= 2) {
                const bool moved = bx == 1 && by == 2;
                want = last.At(x + (moved ? 3 : 0), y + (moved ? -2 : 0)) * 250 / 256;
            }
            ASSERT_EQ(cur.At(x, y), want) << x << "," << y;
        }
}

TEST(DepthFinishing, BorderFillCopiesColumnsThenBandRows) {
    struct Case {
        int activeTop, activeBottom;
    };
    // Band inside the plane; band source rows outside rows 16..79, where the
    // columns keep their own values.
    for (const Case& c : {Case{10, 35}, Case{0, 50}, Case{-3, 47}}) {
        Map m(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) m.At(x, y) = static_cast<uint8_t>(x * 7 + y * 13);
        const Map original = m;
        FillDepthBorders(m.Data(), kW, kH, c.activeTop, c.activeBottom);
        // The source rows lie 20 rows inside the band at full resolution. Band 10 to 35 gives rows
        // 40 and 51: rows 0 to 39 copy row 40, and rows 52 to 95 copy row 51.
        const int top = 2 * c.activeTop + 20, bottom = 2 * c.activeBottom - 19;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int ry = std::clamp(y, std::max(top, 0), bottom);
                // The row is settled first because the columns are filled before the rows are
                // copied. With band 10 to 35 pixel (0, 0) ends up with the original (20, 40). With
                // band 0 to 50 the lower source row is 81, past the column fill, so (0, 95) gets
                // the original (0, 81).
                const int rx = ry >= 16 && ry < kH - 16 ? std::clamp(x, 20, kW - 21) : x;
                ASSERT_EQ(m.At(x, y), original.At(rx, ry))
                    << "band " << c.activeTop << ".." << c.activeBottom << " at " << x << "," << y;
            }
    }
}

TEST_P(DepthFinishingAtLevel, LumaCueAddsASixteenthUpToTheRoundedWidth) {
    Map depth(48, 3), luma(48, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 48; ++x) {
            depth.At(x, y) = static_cast<uint8_t>(y == 0 ? 250 : 10);
            luma.At(x, y) = static_cast<uint8_t>(y == 0 ? 255 : y == 1 ? 37 : 15);
        }
    // 20 columns round up to 32.
    AddLumaCuePlane(K(), depth.Data(), 48, luma.Data(), 48, 20, 2);
    for (int x = 0; x < 48; ++x) {
        const bool in = x < 32;
        EXPECT_EQ(depth.At(x, 0), in ? 255 : 250) << x; // 250 + 15, saturated
        EXPECT_EQ(depth.At(x, 1), in ? 12 : 10) << x;   // 10 + 37 / 16
        EXPECT_EQ(depth.At(x, 2), 10) << x;             // past the height
    }
}

TEST_P(DepthFinishingAtLevel, BlurRunsHalfSizeAboveTwo) {
    std::mt19937 rng(14);
    Map src(64, 48);
    src.Randomise(rng);
    Work work(64, 48);
    // The half-size map needs a quarter of the pixels.
    std::vector<uint8_t> half(64 * 48 / 4);
    const Map h = ModelHalve(src);
    for (int radius : {-1, 0, 1, 2, 3, 6}) {
        Map want = src;
        // Above 2 the map is halved, gets radius - 2 passes of the 3x3 box, is doubled and then
        // gets two 5x5 passes. Radius 3 means one small pass and radius 6 four; radii of 0 and
        // below leave the map as it is.
        if (radius > 2) {
            Map small = h;
            for (int i = 0; i < radius - 2; ++i) small = ModelBox3(small);
            want = ModelBox5(ModelBox5(ModelDouble(small)));
        } else {
            for (int i = 0; i < radius; ++i) want = ModelBox5(want);
        }
        Map got = src;
        // The row sums and the half-size buffer are reused from radius to radius without clearing,
        // so the result must not depend on what an earlier blur left in them.
        BlurDepthPlane(K(), got.Data(), 64, 48, radius, work.Get(), half.data());
        SCOPED_TRACE(radius);
        ExpectSame(want, got, "blur");
    }
    // A constant stays what it is at every radius.
    for (int radius : {1, 2, 3, 6}) {
        Map flat(64, 48, -1, 201);
        BlurDepthPlane(K(), flat.Data(), 64, 48, radius, work.Get(), half.data());
        ExpectSame(Map(64, 48, -1, 201), flat, "flat");
    }
}

} // namespace
} // namespace qz
