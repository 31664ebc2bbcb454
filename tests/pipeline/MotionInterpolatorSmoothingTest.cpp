// The post-filter of failed sub-blocks over a whole picture: which ones it
// leaves at the picture's edges, the strength it gives each, and that it
// works in place.
#include <gtest/gtest.h>

#include <vector>

#include "tests/pipeline/MotionInterpolatorFrames.h"

namespace qz::mitest {
namespace {

constexpr int32_t kPx = 1 << 16;

int Checker(int x, int y) { return ((x + y) & 1) ? 255 : 0; }

// On a checkerboard every smoothing target is 128, so a sample that was 0
// becomes 8s and one that was 255 (4080 - 127s) >> 4: the strength can be
// read off the picture.
int Smoothed(int original, int s) {
    if (s >= 16) return 128;
    return original ? (16 * 255 + s * (128 - 255)) >> 4 : (s * 128) >> 4;
}

struct SubBlockCase {
    int row, col, k; // picture block and sub-block
    MotionVector16 own;
    // Vectors of the left, up, right and down sub-blocks of k = 3 (2, 1, 6
    // and 9); `same` puts `own` there, otherwise the still vector.
    bool same;
    MotionVector16 right, down;
    int strength; // -1: left alone at the picture's edge
    const char* why;
};

const MotionVector16 kStill = MakeVector16(0, 0, 0, 0);
const MotionVector16 kFar = MakeVector16(-4 * kPx, 0, 4 * kPx, 0); // 8 pixels: 16 alone

const SubBlockCase kCases[] = {
    // F(v) = prevDx - nextDx: a right neighbour 5 pixels away, own still.
    {2, 2, 3, kStill, false, MakeVector16(0, 0, 5 * kPx, 0), kStill, 5, "roughness alone"},
    // |-6| + |1| pixels of prev-next difference, /0.5: 14.
    {2, 5, 3, MakeVector16(-3 * kPx, kPx / 2, 3 * kPx, -kPx / 2), true, kStill, kStill, 14, "displacement alone"},
    // 2 pixels against four still neighbours: 4 * 2 + 2 / 0.5.
    {2, 8, 3, MakeVector16(-kPx, 0, kPx, 0), false, kStill, kStill, 12, "both"},
    {4, 2, 3, kFar, false, kStill, kStill, 16, "capped at 16 (32 + 16)"},
    // 98303 / 32768 = 2.99997: floor, 2.
    {4, 5, 3, MakeVector16(0, 0, 98303, 0), true, kStill, kStill, 2, "displacement floored"},
    // Two neighbours 0.75 pixels away: the sum, 1.5, floors to 1 (each alone to 0).
    {4, 8, 3, kStill, false, MakeVector16(0, 0, 3 * kPx / 4, 0), MakeVector16(0, 0, 0, 3 * kPx / 4), 1,
     "roughness summed, then floored"},
    {6, 2, 3, kStill, false, kStill, kStill, 0, "nothing differs"},
    {6, 5, 3, MakeVector16(3 * kPx, 0, -3 * kPx, 0), true, kStill, kStill, 12, "absolute differences"},
    // Edges: sub-blocks touching the left or top edge, or reaching the right
    // or bottom one, are left alone; the ones just inside are smoothed.
    {0, 3, 0, kFar, false, kStill, kStill, -1, "top edge"},
    {0, 5, 2, kFar, false, kStill, kStill, 16, "below the top edge"},
    {3, 0, 0, kFar, false, kStill, kStill, -1, "left edge"},
    {5, 0, 1, kFar, false, kStill, kStill, 16, "right of the left edge"},
    {3, 10, 5, kFar, false, kStill, kStill, -1, "right edge"},
    {5, 10, 4, kFar, false, kStill, kStill, 16, "left of the right edge"},
    {8, 3, 10, kFar, false, kStill, kStill, -1, "bottom edge"},
    {8, 5, 8, kFar, false, kStill, kStill, 16, "above the bottom edge"},
};

constexpr int kSub[16][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {8, 0},  {12, 0}, {8, 4},  {12, 4},
                             {0, 8}, {4, 8}, {0, 12}, {4, 12}, {8, 8}, {12, 8}, {8, 12}, {12, 12}};

TEST(MotionInterpolatorSmoothing, EdgesStrengthsAndWorkInPlace) {
    auto older = MakeSource(Flat(0, 0, 0)), newer = MakeSource(Flat(0, 0, 0));
    auto job = MakeJob(older.get(), newer.get(), 1, 1);
    MotionInterpolator m;
    m.SetSize(kW + 32, kH + 32);
    const int bA = m.BlocksAcross();
    FillRecords(job.get(), &kStill);
    // Expected picture: the checkerboard, then each case's result.
    std::vector<int> want[3];
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kW / 2 : kW, h = p ? kH / 2 : kH;
        uint8_t* plane = p == 0 ? job->planes.y : p == 1 ? job->planes.u : job->planes.v;
        want[p].resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                plane[y * w + x] = static_cast<uint8_t>(Checker(x, y));
                want[p][static_cast<size_t>(y) * w + x] = Checker(x, y);
            }
    }
    auto expectSubBlock = [&](int x, int y, int s) {
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) want[0][(y + j) * kW + x + i] = Smoothed(Checker(x + i, y + j), s);
        for (int p = 1; p < 3; ++p)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    want[p][(y / 2 + j) * (kW / 2) + x / 2 + i] = Smoothed(Checker(x / 2 + i, y / 2 + j), s);
    };
    for (const SubBlockCase& c : kCases) {
        MotionBlockRecord& rec = job->blockRecords[(c.row + 1) * bA + c.col + 1];
        rec.refineFlags |= 1u | (2u << (c.k / 4)) | (32u << c.k);
        rec.subVectors[c.k] = &c.own;
        if (c.k == 3) {
            for (int n : {2, 1, 6, 9}) rec.subVectors[n] = c.same ? &c.own : &kStill;
            if (!c.same) {
                rec.subVectors[6] = &c.right;
                rec.subVectors[9] = &c.down;
            }
        }
        if (c.strength >= 0) expectSubBlock(16 * c.col + kSub[c.k][0], 16 * c.row + kSub[c.k][1], c.strength);
    }
    // Block (6, 8): sub-blocks 0 and 1 both fail, at full strength. Sub-block
    // 1 is smoothed after 0, so its left column sees 0's new values (128):
    // down that column the targets are 128, 112, 144, 128 by hand.
    {
        MotionBlockRecord& rec = job->blockRecords[7 * bA + 9];
        rec.refineFlags |= 1u | 2u | (32u << 0) | (32u << 1);
        rec.subVectors[0] = rec.subVectors[1] = &kFar;
        const int X = 128, Y = 96;
        expectSubBlock(X, Y, 16);
        expectSubBlock(X + 4, Y, 16);
        const int column[4] = {128, 112, 144, 128};
        for (int j = 0; j < 4; ++j) want[0][(Y + j) * kW + X + 4] = column[j];
    }

    m.SmoothFailedSubBlocks(job.get());

    for (int p = 0; p < 3; ++p) {
        const int w = p ? kW / 2 : kW, h = p ? kH / 2 : kH;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int got = At(*job, p, x, y), expect = want[p][static_cast<size_t>(y) * w + x];
                if (got != expect && ++wrong <= 8)
                    ADD_FAILURE() << "plane " << p << " at " << x << "," << y << ": " << got << " != " << expect;
            }
        EXPECT_EQ(wrong, 0) << "plane " << p;
    }
}

} // namespace
} // namespace qz::mitest
