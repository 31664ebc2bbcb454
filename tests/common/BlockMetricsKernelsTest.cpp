// The block metrics table at every instruction-set level.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/BlockMetricsKernels.h"
#include "common/CpuCount.h"
#include "platform/System.h"

namespace qz {
namespace {

// Each test runs once per listed level, with the shared GlobalCpu() forced to that level. The
// helpers look the table up on every call, so they must be called between SetUp and TearDown.
class BlockMetricsAtLevel : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        // The comparison relies on Isa values rising with capability. Skipping returns before the
        // level is forced, and gtest then leaves out the test body.
        if (static_cast<int>(GetParam()) > static_cast<int>(GlobalCpu().Level())) GTEST_SKIP() << "not on this processor";
        GlobalCpu().ForceIsa(GetParam());
        ASSERT_EQ(GlobalCpu().Level(), GetParam());
    }
    // gtest calls this after a skip too. Without it a forced level would carry over into later
    // tests of the process.
    void TearDown() override { GlobalCpu().RestoreIsa(); }
    // What an engine built now takes.
    static const BlockMetricsKernels& K() { return BlockMetricsKernelsFor(GlobalCpu().Level()); }
    static int CalcBlockActivity(const uint8_t* block, int stride, int size) { return K().CalcBlockActivity(block, stride, size); }
    static int CalcBlockSAD16(const uint8_t* a, const uint8_t* b, int stride) { return K().CalcBlockSAD16(a, b, stride); }
};

// A 16-byte aligned plane of stride 64 with a fill function of (x, y).
struct TestPlane {
    static constexpr int kStride = 64, kHeight = 48;
    // Rows are 64 bytes apart, so At(x, y) is 16-byte aligned exactly when x is a multiple of 16;
    // the tests pick x to get aligned or unaligned blocks.
    uint8_t* data = static_cast<uint8_t*>(AlignedAlloc(kStride * kHeight, 16));
    ~TestPlane() { AlignedFree(data); }
    // Calls f row by row, left to right, and keeps the low byte of its result.
    template <class F>
    void Fill(F f) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kStride; ++x) data[y * kStride + x] = static_cast<uint8_t>(f(x, y));
    }
    uint8_t* At(int x, int y) { return data + y * kStride + x; }
};

TEST_P(BlockMetricsAtLevel, ActivityOfKnownBlocks) {
    struct Case {
        const char* name;
        int (*value)(int x, int y); // block at (16, 16) of the plane
        int expected;
    };
    // Activity sums the absolute differences to the right and lower neighbours over 15 rows of 16
    // columns. Column 16 is therefore read as a right neighbour and row 15 only as a lower one.
    // The checkerboard gives 15 * 16 * 2 * 255 = 122400.
    static const Case cases[] = {
        {"flat", [](int, int) { return 77; }, 0},
        {"left half 0, right half and column 16 255", [](int x, int) { return (x - 16) < 8 ? 0 : 255; }, 15 * 255},
        {"column 16 up by 40", [](int x, int) { return x == 32 ? 140 : 100; }, 15 * 40},
        {"column 16 down by 90", [](int x, int) { return x == 32 ? 10 : 100; }, 15 * 90},
        {"row 15 alone differs", [](int, int y) { return y == 31 ? 160 : 100; }, 16 * 60},
        {"row 16 does not count", [](int, int y) { return y == 32 ? 255 : 100; }, 0},
        {"checkerboard is the maximum", [](int x, int y) { return ((x + y) & 1) * 255; }, 122400},
    };
    TestPlane p;
    for (const Case& c : cases) {
        p.Fill(c.value);
        EXPECT_EQ(CalcBlockActivity(p.At(16, 16), TestPlane::kStride, 16), c.expected) << c.name;
    }
}

TEST_P(BlockMetricsAtLevel, ActivityOfOtherSizesFollowsTheFormula) {
    TestPlane p;
    for (int size : {-3, 0, 1, 2, 3, 5, 8, 12, 15, 17, 20, 31}) {
        // The guard matters for negative sizes: -3 would otherwise give (-4) * (-3) = 12 instead
        // of 0.
        const int n = size > 1 ? (size - 1) * size : 0;
        // Ramps of step 3 across and step 2 down, starting at an odd column.
        p.Fill([](int x, int y) { return 3 * x + 2 * y; });
        // Each counted pixel adds 3 + 2 = 5. The largest value read is 3 * 34 + 2 * 31 = 164, so
        // the ramps never wrap at 255.
        EXPECT_EQ(CalcBlockActivity(p.At(3, 1), TestPlane::kStride, size), n * 5) << "ramps, size " << size;
        // Flat but for the column right of the block.
        p.Fill([size](int x, int) { return x == 3 + size ? 200 : 50; });
        EXPECT_EQ(CalcBlockActivity(p.At(3, 1), TestPlane::kStride, size), size > 1 ? (size - 1) * 150 : 0)
            << "right column, size " << size;
    }
}

TEST_P(BlockMetricsAtLevel, SadOfKnownBlocks) {
    TestPlane a, b;
    a.Fill([](int, int) { return 0; });
    b.Fill([](int, int) { return 255; });
    // The first block takes every alignment while the second stays aligned; 16 * 16 * 255 = 65280
    // is the largest possible sum.
    for (int offset = 0; offset < 16; ++offset) {
        EXPECT_EQ(CalcBlockSAD16(a.At(offset, 3), b.At(16, 16), TestPlane::kStride), 65280) << "offset " << offset;
        EXPECT_EQ(CalcBlockSAD16(b.At(offset, 3), b.At(16, 16), TestPlane::kStride), 0) << "offset " << offset;
    }
}

TEST_P(BlockMetricsAtLevel, AgreesWithTheReferenceOnRandomBlocks) {
    std::mt19937 rng(99);
    TestPlane a, b;
    a.Fill([&](int, int) { return rng(); });
    b.Fill([&](int, int) { return rng(); });
    for (int i = 0; i < 200; ++i) {
        // The ranges keep all reads inside the plane: column 39 + 23 = 62 is below 64 and row 23 +
        // 22 = 45 is below 48.
        const int x = static_cast<int>(rng() % 40), y = static_cast<int>(rng() % 24), size = static_cast<int>(rng() % 24);
        // Odd rounds use an aligned second block, even rounds one at a random column.
        const int bx = (i & 1) ? 16 : static_cast<int>(rng() % 48);
        EXPECT_EQ(CalcBlockSAD16(a.At(x, y), b.At(bx, 8), TestPlane::kStride),
                  BlockMetricsKernelsFor(Isa::Scalar).CalcBlockSAD16(a.At(x, y), b.At(bx, 8), TestPlane::kStride));
        EXPECT_EQ(CalcBlockActivity(a.At(x, y), TestPlane::kStride, size),
                  BlockMetricsKernelsFor(Isa::Scalar).CalcBlockActivity(a.At(x, y), TestPlane::kStride, size));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, BlockMetricsAtLevel, ::testing::Values(Isa::Scalar, Isa::SSE2, Isa::SSSE3),
                         [](const auto& info) {
                             switch (info.param) {
                             case Isa::Scalar: return "Scalar";
                             case Isa::SSE2: return "SSE2";
                             // A further level needs its own case, since gtest requires unique
                             // parameter names.
                             default: return "SSSE3";
                             }
                         });

} // namespace
} // namespace qz
