// The block motion search: field procedure, candidates, descent, stamps and
// projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/BlockMetricsKernels.h"
#include "common/MotionSearch.h"
#include "platform/System.h"

namespace qz {
namespace {

using Vec = MotionSearch::Vec;

// A picture of width * height bytes with no row padding, so the stride equals the width. It owns
// its 16-byte aligned buffer; copying is deleted because a copy would free the same memory twice.
// The samples are uninitialised until Fill has run.
struct Plane {
    int width, height;
    uint8_t* data;
    Plane(int w, int h) : width(w), height(h), data(static_cast<uint8_t*>(AlignedAlloc(size_t(w) * h, 16))) {}
    ~Plane() { AlignedFree(data); }
    Plane(const Plane&) = delete;
    template <class F>
    void Fill(F f) {
        // Goes row by row from the top with one call of f per sample, so a lambda drawing from a
        // seeded generator gives the same picture on each run. The cast keeps the low 8 bits: 255
        // + 63 = 318 is stored as 62.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) data[y * width + x] = static_cast<uint8_t>(f(x, y));
    }
    uint8_t& At(int x, int y) { return data[y * width + x]; }
};

// Smooth and steep: a one-pixel move costs far more than the early-accept
// limit everywhere, and within half a period (12 across, 10 down) the cost
// falls along both axes towards the true match.
int Texture(int x, int y) {
    // The sum stays between 128 - 120 = 8 and 128 + 120 = 248, so the clamp flattens nothing. The
    // function is defined for coordinates off the plane too, which lets a test shift it without
    // wrapping at the edges.
    constexpr double kTwoPi = 6.283185307179586;
    const double v = 128 + 60 * std::sin(kTwoPi * x / 24 + 0.3) + 60 * std::sin(kTwoPi * y / 20 + 0.7);
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Records every costed position; a new block starts a new set.
struct CostLog {
    // Absolute top-left positions costed for the present block. The counters below run on over
    // blocks and fields; NewBlock resets just this set and the start.
    std::set<std::pair<int, int>> seen;
    int costed = 0;
    int repeats = 0;
    Vec start{0, 0};
    int range = 0;
    int outside = 0; // positions off the plane or beyond the range
    int planeWidth = 0, planeHeight = 0;

    // Static, with the log passed back as a void pointer, because the search takes a plain
    // function and a context.
    static void Observe(void* self, int x, int y, int) {
        auto* log = static_cast<CostLog*>(self);
        ++log->costed;
        if (!log->seen.insert({x, y}).second) ++log->repeats;
        // A 16 x 16 block fits while its corner is at most size - 16: on a 64-pixel side 48 is
        // inside and 49 is not. A displacement equal to the range is still allowed.
        if (x < 0 || y < 0 || x > log->planeWidth - 16 || y > log->planeHeight - 16 ||
            std::abs(x - log->start.x) > log->range || std::abs(y - log->start.y) > log->range)
            ++log->outside;
    }
    // Copies the limits out of the search, so Configure has to come first. The search is handed a
    // pointer to this log, which therefore has to stay alive while blocks are searched.
    void Attach(MotionSearch& ms) {
        range = ms.range;
        planeWidth = ms.planeWidth;
        planeHeight = ms.planeHeight;
        ms.SetCostObserver(Observe, this);
    }
    // Has to run before each block. Otherwise the range would be measured from the previous
    // block's start, and a position that two neighbouring blocks both try would count as a repeat.
    void NewBlock(Vec s) {
        seen.clear();
        start = s;
    }
};

// The field procedure block by block, so that the log knows each block.
void SearchFieldLogged(MotionSearch& ms, CostLog& log) {
    // Same order as SearchField: the search itself is checked against it below.
    const int b = ms.borderBlocks;
    // Candidates come from neighbours whose flags say they are done. Flags left from the previous
    // field would let blocks not yet searched in this one serve as neighbours.
    for (int i = 0; i < ms.blockCount; ++i) ms.current[i].flags = 0;
    const int lastX = ms.blocksAcross - b - 1, lastY = ms.blocksDown - b - 1;
    // Forward pass: from the seed to the end of its row, then whole rows below it. lastX and lastY
    // are inclusive, and rows after the seed's start at the border column.
    for (int by = ms.seedY; by <= lastY; ++by)
        for (int bx = by == ms.seedY ? ms.seedX : b; bx <= lastX; ++bx) {
            log.NewBlock({16 * bx, 16 * by});
            ms.SearchGridBlock(bx, by, true);
        }
    // The backward pass starts at the block just before the seed in raster order. With border 1
    // and the seed at (1, 3) on a grid 10 wide, backX is 0, below the border, so it starts at (8,
    // 2) instead. A seed in the first searchable position gives backY = b - 1 and the pass does
    // not run.
    int backX = ms.seedX - 1, backY = ms.seedY;
    if (backX < b) {
        backX = lastX;
        backY = ms.seedY - 1;
    }
    // Runs in exact reverse raster order, so the neighbours to the right and below are already
    // done when a block is reached. Starting before the seed keeps the seed block from being
    // searched twice.
    for (int by = backY; by >= b; --by)
        for (int bx = by == backY ? backX : lastX; bx >= b; --bx) {
            log.NewBlock({16 * bx, 16 * by});
            ms.SearchGridBlock(bx, by, false);
        }
}

// Compares raw bytes, so border records and the zeroCost and activity fields count too, not just
// vectors. The block counts are compared first because the length of both memcmp calls is taken
// from a.
bool SameRecords(const MotionSearch& a, const MotionSearch& b) {
    return a.blockCount == b.blockCount &&
           std::memcmp(a.current, b.current, sizeof(BlockRecord) * a.blockCount) == 0 &&
           std::memcmp(a.projected, b.projected, sizeof(BlockRecord) * a.blockCount) == 0;
}

bool Searchable(const MotionSearch& ms, int bx, int by) {
    const int b = ms.borderBlocks;
    return bx >= b && bx < ms.blocksAcross - b && by >= b && by < ms.blocksDown - b;
}

TEST(MotionSearch, ConfigureSizesAndClears) {
    MotionSearch ms(1);
    ASSERT_TRUE(ms.Configure(31, 1, 96, 64));
    EXPECT_EQ(ms.blocksAcross, 6);
    EXPECT_EQ(ms.blocksDown, 4);
    EXPECT_EQ(ms.blockCount, 24);
    for (int i = 0; i < ms.blockCount; ++i) {
        EXPECT_EQ(ms.projected[i].flags, MotionSearch::kEmpty);
        // The OR is zero only if each field in it is zero, so one check covers four.
        EXPECT_EQ(ms.current[i].flags | ms.current[i].mvx | ms.current[i].cost | ms.current[i].zeroCost, 0);
    }
    // One block's search window of 2 range + 1 a side, whatever the plane.
    ASSERT_EQ(ms.StampCount(), size_t(63 * 63));
    for (size_t i = 0; i < ms.StampCount(); ++i) ASSERT_EQ(ms.stampMap[i], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ms.stampMap) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ms.current) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ms.projected) % 16, 0u);

    // Zero, negative and non-multiple-of-16 sizes are refused: 100 leaves 4 over and 40 leaves 8.
    // The first refusal follows a good Configure, so it also shows that a failed call drops the
    // old field instead of leaving it usable.
    for (auto [w, h] : {std::pair{0, 64}, {96, 0}, {100, 64}, {96, 40}, {-16, 64}}) {
        EXPECT_FALSE(ms.Configure(31, 0, w, h)) << w << "x" << h;
        EXPECT_EQ(ms.blockCount, 0);
        EXPECT_EQ(ms.current, nullptr);
        ms.PrepareField(); // harmless when unconfigured
        ms.SearchField();
        ms.ProjectField(1);
    }
    EXPECT_FALSE(ms.Configure(-1, 0, 96, 64));
    EXPECT_FALSE(ms.Configure(31, -1, 96, 64));
}

// Reference and current picture are the same plane, so zero motion costs 0 in each searched block
// and no other position needs costing. The log is attached before PrepareField, so the expected
// count of 0 also covers that call: its zero-motion costs do not go through the observer.
TEST(MotionSearch, StillPictureCostsNothing) {
    Plane pic(160, 128);
    pic.Fill(Texture);
    MotionSearch ms(7);
    ASSERT_TRUE(ms.Configure(128, 1, pic.width, pic.height));
    // Border records keep whatever they held.
    ms.current[0] = {5, 3, 4, 9, 9, 9};
    ms.SetPlanes(pic.data, pic.data);
    CostLog log;
    log.Attach(ms);
    ms.PrepareField();
    ms.SearchField();
    EXPECT_EQ(log.costed, 0);
    for (int by = 0; by < ms.blocksDown; ++by) {
        for (int bx = 0; bx < ms.blocksAcross; ++bx) {
            const BlockRecord& r = ms.current[by * ms.blocksAcross + bx];
            if (Searchable(ms, bx, by)) {
                EXPECT_EQ(r.flags, MotionSearch::kDone);
                EXPECT_EQ(r.mvx, 0);
                EXPECT_EQ(r.mvy, 0);
                EXPECT_EQ(r.cost, r.zeroCost);
                EXPECT_EQ(r.zeroCost, 0);
                EXPECT_GT(r.activity, 0);
            } else {
                // The flags planted as 5 in record 0 are cleared, while its vector and cost
                // survive. Code that reads a border record therefore has to look at the flags
                // first.
                EXPECT_EQ(r.flags, 0) << bx << "," << by;
                if (bx == 0 && by == 0) {
                    EXPECT_EQ(r.mvx, 3);
                    EXPECT_EQ(r.cost, 9);
                } else {
                    EXPECT_EQ(r.mvx | r.mvy | r.cost | r.zeroCost | r.activity, 0);
                }
            }
        }
    }
}

// cur(x, y) = ref(x + dx, y + dy): every block's match lies at (dx, dy).
struct ShiftCase {
    int dx, dy, range, border;
};

class KnownShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(KnownShift, InteriorBlocksFindTheShiftExactly) {
    const ShiftCase c = GetParam();
    Plane ref(320, 224), cur(320, 224);
    ref.Fill(Texture);
    // The shifted picture is computed from the texture itself, not read from ref, so no wrapped or
    // repeated samples appear at the edges.
    cur.Fill([&](int x, int y) { return Texture(x + c.dx, y + c.dy); });

    // Two instances with unrelated stamps, one of them about to wrap, give
    // the same fields.
    MotionSearch a(11), b(0xBEEF);
    for (MotionSearch* ms : {&a, &b}) {
        ASSERT_TRUE(ms->Configure(c.range, c.border, ref.width, ref.height));
        ms->SetPlanes(ref.data, cur.data);
    }
    // Set after Configure and counted down once per block: 3, 2, 1, then over to 65535. The wrap
    // and the clearing of the map thus happen within the first few blocks of the first field.
    b.visitStamp = 3;
    CostLog log;
    log.Attach(a);
    for (int field = 0; field < 3; ++field) {
        for (MotionSearch* ms : {&a, &b}) ms->PrepareField();
        // One instance goes through the logged loop and the other through SearchField itself. The
        // record comparison below therefore also proves that the loop follows the same order,
        // without which the log would say nothing about the real search.
        SearchFieldLogged(a, log);
        b.SearchField();
        EXPECT_EQ(log.repeats, 0) << "field " << field;
        EXPECT_EQ(log.outside, 0) << "field " << field;
        // Fills the projected records that the next field takes as candidates. That is why three
        // fields are run: the first has no projections to start from, the later ones do.
        for (MotionSearch* ms : {&a, &b}) ms->ProjectField(1);
        ASSERT_TRUE(SameRecords(a, b)) << "field " << field;

        // The outermost searched blocks are left out because their match can lie off the plane.
        // With border 0 and dx = -7 the block in column 0 would need samples from x = -7.
        const int margin = c.border + 1;
        for (int by = margin; by < a.blocksDown - margin; ++by) {
            for (int bx = margin; bx < a.blocksAcross - margin; ++bx) {
                const BlockRecord& r = a.current[by * a.blocksAcross + bx];
                EXPECT_EQ(r.mvx, c.dx) << "block " << bx << "," << by << " field " << field;
                EXPECT_EQ(r.mvy, c.dy) << "block " << bx << "," << by << " field " << field;
                EXPECT_EQ(r.cost, 0);
                EXPECT_EQ(r.flags, MotionSearch::kDone);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, KnownShift,
                         ::testing::Values(ShiftCase{5, -3, 128, 1}, ShiftCase{5, -3, 31, 0}, ShiftCase{-7, 4, 128, 0},
                                           ShiftCase{0, 6, 31, 1}));

// Noise: long descents, overlapping candidates, windows clipped at every edge.
TEST(MotionSearch, NoPositionIsCostedTwiceForOneBlock) {
    std::mt19937 rng(5);
    Plane ref(192, 128), cur(192, 128);
    ref.Fill([&](int, int) { return rng(); });
    // The match lies 2 to the left and 3 down, written as + 190 so that the modulo never sees a
    // negative number. The added noise of 0 to 63 spoils exact matches. At range 2 the vertical
    // shift of 3 is already out of reach, so the window edge is exercised as well.
    cur.Fill([&](int x, int y) { return (ref.At((x + 190) % 192, (y + 3) % 128) + (rng() & 63)); });
    for (int range : {128, 31, 2}) {
        MotionSearch ms(3);
        ASSERT_TRUE(ms.Configure(range, 0, ref.width, ref.height));
        ms.SetPlanes(ref.data, cur.data);
        CostLog log;
        log.Attach(ms);
        for (int field = 0; field < 3; ++field) {
            ms.PrepareField();
            SearchFieldLogged(ms, log);
            ms.ProjectField(-1);
        }
        // Guards the two checks below, which an empty log would pass. Over three fields it asks
        // for more than one costed position per block and field on average.
        EXPECT_GT(log.costed, 3 * ms.blockCount) << "range " << range;
        EXPECT_EQ(log.repeats, 0) << "range " << range;
        EXPECT_EQ(log.outside, 0) << "range " << range;
        for (int i = 0; i < ms.blockCount; ++i) EXPECT_LE(ms.current[i].cost, ms.current[i].zeroCost);
    }
}

TEST(MotionSearch, SearchFieldVisitsEverySearchableBlockOnce) {
    // The stamp steps down once per searched block.
    struct Case {
        int border, seedX, seedY;
    };
    for (Case c : {Case{1, 1, 3}, Case{1, 4, 2}, Case{0, 0, 0}, Case{0, 9, 6}, Case{2, 7, 5}, Case{2, 2, 2}}) {
        Plane ref(160, 112), cur(160, 112);
        ref.Fill(Texture);
        cur.Fill([](int x, int y) { return Texture(x + 2, y + 3); });
        MotionSearch ms(1);
        ASSERT_TRUE(ms.Configure(31, c.border, ref.width, ref.height));
        ms.SetPlanes(ref.data, cur.data);
        ms.PrepareField();
        // The seed is overwritten after PrepareField, because that call chooses one itself.
        ms.seedX = c.seedX;
        ms.seedY = c.seedY;
        // Far enough from the wrap that the drop in the stamp is the plain number of blocks begun:
        // with border 1 on this 10 x 7 grid, 8 * 5 = 40.
        ms.visitStamp = 40000;
        ms.SearchField();
        const int searchable = (ms.blocksAcross - 2 * c.border) * (ms.blocksDown - 2 * c.border);
        EXPECT_EQ(40000 - ms.visitStamp, searchable) << c.border << " " << c.seedX << "," << c.seedY;
        for (int by = 0; by < ms.blocksDown; ++by)
            for (int bx = 0; bx < ms.blocksAcross; ++bx)
                EXPECT_EQ(ms.current[by * ms.blocksAcross + bx].flags & MotionSearch::kDone,
                          Searchable(ms, bx, by) ? 1 : 0);
    }
}

TEST(MotionSearch, SeedIsTheLastMostActiveStillBlockWellInside) {
    // 10 x 8 blocks, border 1: seeds may sit in columns 3..6 and rows 3..4.
    struct Planted {
        int bx, by;
        // A checkerboard of 0 and 255 against a flat 128 differs by 128 or 127 a sample, 128 * 128
        // + 128 * 127 = 32640 in all, far above the limit.
        bool moved; // reference differs there: zero-motion cost above 4096
        int amplitude;
    };
    struct Case {
        const char* name;
        std::vector<Planted> planted;
        int seedX, seedY;
    };
    const Case cases[] = {
        {"nothing active: centre", {}, 5, 4},
        {"one block", {{4, 3, false, 255}}, 4, 3},
        {"most active wins", {{4, 3, false, 255}, {6, 4, false, 100}}, 4, 3},
        {"later of equals wins", {{4, 3, false, 200}, {3, 4, false, 200}}, 3, 4},
        {"moved block is no seed", {{4, 3, true, 255}, {6, 4, false, 100}}, 6, 4},
        {"too near the edge", {{2, 3, false, 255}, {7, 4, false, 255}, {5, 5, false, 255}}, 5, 4},
        {"too little activity", {{4, 3, false, 4}}, 5, 4},
    };
    for (const Case& c : cases) {
        Plane ref(160, 128), cur(160, 128);
        cur.Fill([](int, int) { return 0; });
        ref.Fill([](int, int) { return 0; });
        for (const Planted& p : c.planted) {
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    cur.At(16 * p.bx + x, 16 * p.by + y) = ((x + y) & 1) ? p.amplitude : 0;
                    // Reads the current sample written on the line before, so the two assignments
                    // have to stay in this order.
                    ref.At(16 * p.bx + x, 16 * p.by + y) = p.moved ? 128 : cur.At(16 * p.bx + x, 16 * p.by + y);
                }
        }
        MotionSearch ms(2);
        ASSERT_TRUE(ms.Configure(128, 1, ref.width, ref.height));
        ms.SetPlanes(ref.data, cur.data);
        ms.PrepareField();
        EXPECT_EQ(ms.seedX, c.seedX) << c.name;
        EXPECT_EQ(ms.seedY, c.seedY) << c.name;
        // In parts: picks of one row, or of three rows, at a time.
        for (int rows : {1, 3}) {
            std::vector<MotionSearch::SeedPick> picks;
            // The last range may end past the grid: with 3 rows at a time over 8 rows it is 6 to
            // 9. The picks are kept in row order, since among equals the later one has to win
            // across parts as well; rows 3 and 4 fall into separate picks when taken one at a
            // time.
            for (int r = 0; r < ms.blocksDown; r += rows) picks.push_back(ms.PickSeedInRows(r, r + rows));
            // Wiped so that the seed PrepareField chose cannot pass for the result of the picks.
            ms.seedX = ms.seedY = -1;
            ms.ChooseSeedFrom(picks.data(), static_cast<int>(picks.size()));
            EXPECT_EQ(ms.seedX, c.seedX) << c.name << ", rows " << rows;
            EXPECT_EQ(ms.seedY, c.seedY) << c.name << ", rows " << rows;
        }
        const BlockRecord& centre = ms.current[4 * ms.blocksAcross + 5];
        // The centre block (5, 4) starts at row 64 and column 80 of a plane with stride 160. Its
        // stored activity has to equal what the kernel for the present level returns for those
        // samples.
        EXPECT_EQ(centre.activity, BlockMetricsKernelsFor(GlobalCpu().Level()).CalcBlockActivity(cur.data + 64 * 160 + 80, 160, 16)) << c.name;
    }
}

TEST(MotionSearch, CostAboveTwoThousandFortyEightIsUnreliable) {
    // Flat planes 8 apart cost 2048 everywhere; one more unit per block 2049.
    for (int extra : {0, 1}) {
        Plane ref(96, 96), cur(96, 96);
        ref.Fill([](int, int) { return 100; });
        // 256 samples differing by 8 give 2048. The extra unit sits at one sample of each block,
        // (5, 9), and makes 2049. As the reference is flat, no displacement is cheaper than
        // another and the vector stays zero.
        cur.Fill([extra](int x, int y) { return 108 + ((x % 16 == 5 && y % 16 == 9) ? extra : 0); });
        MotionSearch ms(9);
        ASSERT_TRUE(ms.Configure(31, 0, 96, 96));
        ms.SetPlanes(ref.data, cur.data);
        ms.PrepareField();
        ms.SearchField();
        ms.ProjectField(1);
        for (int i = 0; i < ms.blockCount; ++i) {
            EXPECT_EQ(ms.current[i].cost, 2048 + extra);
            EXPECT_EQ(ms.current[i].mvx | ms.current[i].mvy, 0);
            // 3 is the done bit plus the unreliable bit. The limit is inclusive: 2048 still counts
            // as reliable.
            EXPECT_EQ(ms.current[i].flags, extra ? 3 : 1);
            // Unreliable blocks carry nothing forward.
            EXPECT_EQ(ms.projected[i].flags, extra ? MotionSearch::kEmpty : 0);
        }
    }
}

// The block's centre, 16 * b + 8, is moved by the vector times the sign and divided by 16 toward
// zero. From column 2 with mvx -24, 40 - 24 = 16 gives column 1. A centre at -1 to -15 still gives
// 0, while -16 gives -1 and is dropped. The vector itself is carried over unchanged, also with the
// minus sign.
TEST(MotionSearch, ProjectionRoundsTowardZeroAndKeepsTheCheapest) {
    struct Source {
        int bx, by, mvx, mvy, cost, flags;
    };
    struct Target {
        int tx, ty, mvx, mvy, cost;
    };
    struct Case {
        const char* name;
        int sign;
        std::vector<Source> sources;
        std::vector<Target> targets; // every other record stays empty
    };
    const Case cases[] = {
        {"to the block the centre falls on", 1, {{2, 1, -24, 0, 5, 1}}, {{1, 1, -24, 0, 5}}},
        {"half a block rounds up", 1, {{1, 1, 7, 8, 5, 1}}, {{1, 2, 7, 8, 5}}},
        {"-15..-1 lands in block 0", 1, {{0, 0, -9, -23, 5, 1}}, {{0, 0, -9, -23, 5}}},
        {"off the grid is dropped", 1, {{0, 2, -24, 0, 5, 1}, {3, 3, 8, 0, 5, 1}}, {}},
        {"minus sign goes the other way", -1, {{1, 1, 16, -8, 5, 1}}, {{0, 2, 16, -8, 5}}},
        {"unreliable is not carried", 1, {{1, 1, 0, 0, 5, 3}}, {}},
        {"the cheaper one wins", 1, {{1, 1, 16, 0, 9, 1}, {2, 1, 0, 0, 4, 1}, {3, 1, -16, 0, 6, 1}}, {{2, 1, 0, 0, 4}}},
        {"the first of equals wins", 1, {{1, 1, 16, 0, 4, 1}, {2, 1, 0, 0, 4, 1}}, {{2, 1, 16, 0, 4}}},
    };
    for (const Case& c : cases) {
        MotionSearch ms(4);
        ASSERT_TRUE(ms.Configure(128, 0, 64, 64)); // 4 x 4 blocks
        // Blocks not named in the case are unreliable so that they carry
        // nothing; stale projected records keep their zeroCost and activity.
        for (int i = 0; i < ms.blockCount; ++i) {
            ms.current[i] = {3, 0, 0, 0, 0, 0};
            // Flags of 0 mark these stale records as filled, so the test fails unless ProjectField
            // empties each record before it writes the new ones.
            ms.projected[i] = {0, 1, 1, 1, 77, 88};
        }
        for (const Source& s : c.sources) ms.current[s.by * 4 + s.bx] = {s.flags, s.mvx, s.mvy, s.cost, 0, 0};
        ms.ProjectField(c.sign);
        std::vector<bool> hit(ms.blockCount, false);
        for (const Target& t : c.targets) {
            const BlockRecord& r = ms.projected[t.ty * 4 + t.tx];
            hit[t.ty * 4 + t.tx] = true;
            EXPECT_EQ(r.flags, 0) << c.name;
            EXPECT_EQ(r.mvx, t.mvx) << c.name;
            EXPECT_EQ(r.mvy, t.mvy) << c.name;
            EXPECT_EQ(r.cost, t.cost) << c.name;
        }
        for (int i = 0; i < ms.blockCount; ++i) {
            if (!hit[i]) {
                EXPECT_EQ(ms.projected[i].flags, MotionSearch::kEmpty) << c.name << " record " << i;
            }
            EXPECT_EQ(ms.projected[i].zeroCost, 77) << c.name;
            EXPECT_EQ(ms.projected[i].activity, 88) << c.name;
        }
    }
}

TEST(MotionSearch, GathersDoneNeighboursInOrder) {
    // 6 x 5 blocks, border 1; every record done with vector (index, -index).
    struct Case {
        int bx, by;
        bool forward;
        std::vector<int> from; // record indices, in candidate order
    };
    // Forward the order is left, above, above right; backward it is right, below, below left. For
    // (3, 2), index 15, forward gives 14, 9 and 10. Neighbours in the border are dropped by
    // position: their records are marked done here as well.
    const Case cases[] = {
        {3, 2, true, {14, 9, 10}}, {1, 2, true, {7, 8}},     {4, 2, true, {15, 10}}, {3, 1, true, {8}},
        {1, 1, true, {}},          {2, 2, false, {15, 20, 19}}, {4, 2, false, {22, 21}},
        {1, 2, false, {14, 19}},   {2, 3, false, {21}},       {4, 3, false, {}},
    };
    MotionSearch ms(6);
    ASSERT_TRUE(ms.Configure(128, 1, 96, 80));
    for (int i = 0; i < ms.blockCount; ++i) ms.current[i] = {1, i, -i, 0, 0, 0};
    for (const Case& c : cases) {
        // Empties the candidate list of the previous case; without it the counts would add up.
        ms.BeginBlock();
        ms.GatherCandidates(c.bx, c.by, c.forward);
        ASSERT_EQ(ms.candidateCount, static_cast<int>(c.from.size())) << c.bx << "," << c.by << " " << c.forward;
        int magnitude = 0;
        for (size_t k = 0; k < c.from.size(); ++k) {
            EXPECT_EQ(ms.candidates[k], (Vec{c.from[k], -c.from[k]})) << c.bx << "," << c.by;
            // The magnitude of a vector is |x| + |y|, here twice the index, and the largest one is
            // kept. With no candidates it has to be 0.
            magnitude = std::max(magnitude, 2 * c.from[k]);
        }
        EXPECT_EQ(ms.maxCandidateMagnitude, magnitude);
    }
    // Neighbours not yet searched are not used.
    ms.current[14].flags = 0;
    ms.BeginBlock();
    ms.GatherCandidates(3, 2, true);
    EXPECT_EQ(ms.candidateCount, 2);
}

// One block searched by hand, with a log of what it costs.
struct SingleBlock {
    // The planes are 8 x 8 blocks and the block searched is (3, 3), at pixel (48, 48), whose match
    // lies at (53, 45). A test calls BeginBlock itself before Search, so that it can add
    // candidates in between.
    Plane ref{128, 128}, cur{128, 128};
    MotionSearch ms{8};
    CostLog log;
    int index = 0;
    Vec start{48, 48};

    SingleBlock() {
        ref.Fill(Texture);
        cur.Fill([](int x, int y) { return Texture(x + 5, y - 3); });
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(ms.Configure(31, 0, 128, 128));
        ms.SetPlanes(ref.data, cur.data);
        ms.PrepareField();
        log.Attach(ms);
        log.NewBlock(start);
        index = 3 * 8 + 3;
    }
    Vec Search() {
        // (99, 99) lies beyond the range of 31, so a search that left the output unset could not
        // pass.
        Vec out{99, 99};
        ms.SearchBlock(out, start, index);
        return out;
    }
};

TEST(MotionSearch, ProjectedCandidateIsTriedUnlessEmpty) {
    SingleBlock s;
    s.ms.projected[s.index] = {0, 5, -3, 0, 0, 0};
    s.ms.BeginBlock();
    EXPECT_EQ(s.Search(), (Vec{5, -3}));
    // The projected vector is exact and costs 0, so the search stops after this one position.
    EXPECT_EQ(s.log.costed, 1);
    EXPECT_EQ(s.ms.current[s.index].cost, 0);

    SingleBlock e;
    e.ms.projected[e.index] = {MotionSearch::kEmpty, 5, -3, 0, 0, 0};
    e.ms.BeginBlock();
    EXPECT_EQ(e.Search(), (Vec{5, -3})); // found by descent instead
    EXPECT_EQ(e.ms.candidateCount, 0);
    EXPECT_GT(e.log.costed, 4);
}

TEST(MotionSearch, SmallPredictorsAreSkippedAndDescentStartsBelow) {
    std::vector<std::pair<int, int>> order;
    SingleBlock s;
    // Replaces the log's observer, so that the order of the positions is kept rather than just
    // their set.
    s.ms.SetCostObserver(
        [](void* o, int x, int y, int) { static_cast<std::vector<std::pair<int, int>>*>(o)->push_back({x, y}); },
        &order);
    s.ms.BeginBlock();
    s.ms.AddCandidate(1, 1);
    s.ms.AddCandidate(-2, 0);
    EXPECT_EQ(s.Search(), (Vec{5, -3}));
    ASSERT_GE(order.size(), 4u);
    // Below, left, right, above, as steps from the start. Had the predictors of magnitude 2 been
    // costed, (49, 49) or (46, 48) would come first.
    const std::vector<std::pair<int, int>> first = {{48, 49}, {47, 48}, {49, 48}, {48, 47}};
    EXPECT_EQ(std::vector(order.begin(), order.begin() + 4), first);
}

TEST(MotionSearch, FirstOfEqualCandidatesWins) {
    // Texture of period 8 across: candidates 4 left and 4 right both match.
    for (bool rightFirst : {true, false}) {
        Plane ref(128, 128), cur(128, 128);
        // The largest value is 7 * 30 + 4 * 9 = 246, so no sample wraps and the period of 8 stays
        // exact. Four left and four right are 8 apart and both cost 0; trying both orders shows
        // that the order decides, not the direction.
        ref.Fill([](int x, int y) { return (x % 8) * 30 + (y % 5) * 9; });
        cur.Fill([](int x, int y) { return ((x + 4) % 8) * 30 + (y % 5) * 9; });
        MotionSearch ms(5);
        ASSERT_TRUE(ms.Configure(31, 0, 128, 128));
        ms.SetPlanes(ref.data, cur.data);
        ms.PrepareField();
        ms.BeginBlock();
        ms.AddCandidate(rightFirst ? 4 : -4, 0);
        ms.AddCandidate(rightFirst ? -4 : 4, 0);
        Vec out;
        ms.SearchBlock(out, {48, 48}, 3 * 8 + 3);
        EXPECT_EQ(out, (Vec{rightFirst ? 4 : -4, 0}));
        EXPECT_EQ(ms.current[3 * 8 + 3].cost, 0);
    }
}

TEST(MotionSearch, StampWrapClearsTheMap) {
    SingleBlock s;
    // Stale stamps everywhere: without the clear nothing could be costed.
    for (size_t i = 0; i < s.ms.StampCount(); ++i) s.ms.stampMap[i] = 65535;
    // The next step down would be 0, the value of a cleared map entry. BeginBlock starts over at
    // 65535 instead, which is just the stale value planted above, so the clearing is what makes
    // the search possible.
    s.ms.visitStamp = 1;
    s.ms.BeginBlock();
    EXPECT_EQ(s.ms.visitStamp, 65535);
    EXPECT_EQ(s.Search(), (Vec{5, -3}));
    EXPECT_GT(s.log.costed, 4);
    EXPECT_EQ(s.log.repeats, 0);
}

TEST(MotionSearch, BlocksAtThePlaneEdgeStayInside) {
    // Candidates pointing off the plane from the corners are skipped.
    Plane ref(64, 64), cur(64, 64);
    std::mt19937 rng(1);
    ref.Fill([&](int, int) { return rng(); });
    cur.Fill([&](int, int) { return rng(); });
    MotionSearch ms(2);
    ASSERT_TRUE(ms.Configure(128, 0, 64, 64));
    ms.SetPlanes(ref.data, cur.data);
    ms.PrepareField();
    CostLog log;
    log.Attach(ms);
    for (Vec start : {Vec{0, 0}, Vec{48, 48}, Vec{0, 48}, Vec{48, 0}}) {
        log.NewBlock(start);
        ms.BeginBlock();
        // From each corner at most one of the three fits: (-20, -20) from (48, 48), (20, 20) from
        // (0, 0) and (-1, 30) from (48, 0). From (0, 48) none does, and the search has to manage
        // without a candidate.
        ms.AddCandidate(-20, -20);
        ms.AddCandidate(20, 20);
        ms.AddCandidate(-1, 30);
        Vec out;
        ms.SearchBlock(out, start, start.y / 16 * 4 + start.x / 16);
        EXPECT_GE(start.x + out.x, 0);
        EXPECT_LE(start.x + out.x, 48);
        EXPECT_GE(start.y + out.y, 0);
        EXPECT_LE(start.y + out.y, 48);
    }
    EXPECT_EQ(log.outside, 0);
    EXPECT_GT(log.costed, 0);
}

// A cleared map holds zeros, so with a stamp of 0 each position would look already costed and the
// search would skip it.
TEST(MotionSearch, DefaultStampIsNeverZero) {
    EXPECT_NE(MotionSearch().visitStamp, 0);
    for (uint32_t seed : {0u, 1u, 65535u, 0xFFFFFFFFu}) EXPECT_NE(MotionSearch(seed).visitStamp, 0);
}

} // namespace
} // namespace qz
