// Block activity and 16x16 SAD: every table pointer against the plain one.
#include <random>
#include <string>
#include <vector>

#include "common/BlockMetricsKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

using ActivityFn = int (*)(const uint8_t*, int, int);
using SadFn = int (*)(const uint8_t*, const uint8_t*, int);
// Checks block activity and 16x16 SAD at a requested instruction set level against the scalar
// versions, and times them. The checks run both versions on the same planes at origins chosen by
// Origins, and return an empty string or, through Where, the first mismatch. The timing runs take
// their positions from BenchPlanes and return the pixels per call. BlockMetricsSlots lists both
// kernels with their checks and runs.
ActivityFn Activity(Isa level) { return BlockMetricsKernelsFor(level).CalcBlockActivity; }
SadFn Sad16(Isa level) { return BlockMetricsKernelsFor(level).CalcBlockSAD16; }

std::string Where(const char* what, int size, int stride, Fill fill, int x, int y, int got, int want) {
    return std::string(what) + " size " + std::to_string(size) + " stride " + std::to_string(stride) + " fill " +
           FillName(fill) + " at (" + std::to_string(x) + "," + std::to_string(y) + "): got " + std::to_string(got) +
           ", want " + std::to_string(want);
}

// Block origins that break SIMD code: first and last columns and rows (the
// last one touching the plane's final byte), odd offsets, plus random ones.
std::vector<std::pair<int, int>> Origins(int stride, int height, int size, std::mt19937& rng) {
    // The furthest origins at which the block still fits. The random picks below take a remainder
    // by maxX + 1 and maxY + 1, so the plane must not be smaller than the block.
    const int maxX = stride - size, maxY = height - size;
    std::vector<std::pair<int, int>> v;
    for (int x : {0, 1, 7, 8, 15, 16, maxX - 1, maxX})
        for (int y : {0, 1, maxY})
            if (x >= 0 && x <= maxX && y >= 0) v.push_back({x, y});
    for (int i = 0; i < 24; ++i)
        v.push_back({static_cast<int>(rng() % (maxX + 1)), static_cast<int>(rng() % (maxY + 1))});
    return v;
}

// Besides multiples of 16, the strides 37 and 61 make the alignment change from row to row.
constexpr int kStrides[] = {16, 32, 48, 80, 160, 37, 61};

std::string CheckActivity(Isa level, uint32_t seed) {
    const ActivityFn ref = Activity(Isa::Scalar), fn = Activity(level);
    std::mt19937 rng(seed);
    // The sizes with their own paths, at every stride, the horizontal
    // differences reaching one column past the block and the plane's end.
    for (int size : {16, 8})
        for (int stride : kStrides)
            for (Fill fill : kFills) {
                // Three spare rows allow origins in rows 0 to 3, the last of which puts the block
                // on the plane's final row.
                Plane p(stride, size + 3);
                p.Fill(fill, rng);
                for (auto [x, y] : Origins(stride, p.height, size, rng)) {
                    const int got = fn(p.At(x, y), stride, size), want = ref(p.At(x, y), stride, size);
                    if (got != want) return Where("activity", size, stride, fill, x, y, got, want);
                }
            }
    // Every other size, including none at all.
    for (int size = -1; size <= 40; ++size)
        for (int stride : {48, 64, 53})
            for (Fill fill : kFills) {
                Plane p(stride, 44);
                p.Fill(fill, rng);
                for (auto [x, y] : Origins(stride, p.height, size, rng)) {
                    const int got = fn(p.At(x, y), stride, size), want = ref(p.At(x, y), stride, size);
                    if (got != want) return Where("activity", size, stride, fill, x, y, got, want);
                }
            }
    return "";
}

std::string CheckSad16(Isa level, uint32_t seed) {
    const SadFn ref = Sad16(Isa::Scalar), fn = Sad16(level);
    std::mt19937 rng(seed);
    for (bool aligned : {true, false})
        for (int stride : kStrides) {
            // Alignment holds down the block only if the stride is a multiple of 16: with stride
            // 37, row 1 would start 5 bytes off.
            if (aligned && stride % 16 != 0) continue;
            for (Fill fa : kFills)
                for (Fill fb : {Fill::Random, Fill::Zero, Fill::Full}) {
                    Plane a(stride, 20), b(stride, 20);
                    a.Fill(fa, rng);
                    b.Fill(fb, rng);
                    for (auto [x, y] : Origins(stride, a.height, 16, rng)) {
                        // Rounding down, such as 23 to 16, cannot push the block out of the plane.
                        if (aligned) x &= ~15;
                        // The second block sits at column 0 in the aligned pass, otherwise
                        // anywhere from 0 to stride - 16; stride 16 leaves just column 0.
                        const int bx = aligned ? 0 : static_cast<int>(rng() % (stride - 15));
                        // Rows 0 to 4 are the ones where 16 rows fit into the plane's 20.
                        const int by = static_cast<int>(rng() % 5);
                        const int got = fn(a.At(x, y), b.At(bx, by), stride);
                        const int want = ref(a.At(x, y), b.At(bx, by), stride);
                        if (got != want) return Where(aligned ? "aligned sad" : "sad", 16, stride, fa, x, y, got, want);
                    }
                }
        }
    return "";
}

// Bench workload: 64 block positions in turn, all within a 64x64
// neighbourhood of a 512x256 plane, like the positions one search visits.
struct BenchPlanes {
    Plane ref{512, 256}, cur{512, 256};
    std::vector<int> offsets;
    explicit BenchPlanes(bool alignedA) {
        std::mt19937 rng(7);
        ref.Fill(Fill::Random, rng);
        cur.Fill(Fill::Smooth, rng);
        for (int i = 0; i < 64; ++i) {
            // Gives x from 224 to 287 and y from 96 to 159, far enough from the borders for the
            // largest block timed here, 20x20.
            int x = 224 + static_cast<int>(rng() % 64), y = 96 + static_cast<int>(rng() % 64);
            // Aligned runs round x down to a multiple of 16. The others step off such a column,
            // 240 becoming 241, so that no aligned position mixes into the unaligned timing.
            if (alignedA) x &= ~15;
            else if ((x & 15) == 0) ++x;
            offsets.push_back(y * 512 + x);
        }
    }
};

// Takes the sums so that the compiler must keep the timed calls.
volatile int g_sink;

template <bool AlignedA> int64_t RunSad16(Isa level, int64_t iterations) {
    const SadFn fn = Sad16(level);
    BenchPlanes w(AlignedA);
    const uint8_t* ref = w.ref.At(0, 0);
    const uint8_t* cur = w.cur.At(256, 128);
    int sum = 0;
    // The mask cycles through the 64 offsets, while the current block stays fixed at (256, 128).
    for (int64_t i = 0; i < iterations; ++i) sum += fn(ref + w.offsets[i & 63], cur, 512);
    g_sink = sum;
    return 256;
}

// Uses the aligned offsets for each size, so the runs differ in block size and not in position.
template <int Size> int64_t RunActivity(Isa level, int64_t iterations) {
    const ActivityFn fn = Activity(level);
    BenchPlanes w(true);
    const uint8_t* cur = w.cur.At(0, 0);
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) sum += fn(cur + w.offsets[i & 63], 512, Size);
    g_sink = sum;
    return Size * Size;
}

} // namespace

// Counts the table's pointers, which holds as long as the struct has no other kind of member.
KernelFamily BlockMetricsFamily() { return {"BlockMetricsKernels", sizeof(BlockMetricsKernels) / sizeof(AnyFn)}; }

// Sizes 16 and 8 have paths of their own, so the activity kernel is timed at 20 as well to cover
// the general one. SAD is timed at unaligned and aligned positions.
std::vector<KernelSlot> BlockMetricsSlots() {
    return {
        {"BlockMetricsKernels", "CalcBlockActivity", [](Isa l) { return Erase(Activity(l)); }, CheckActivity,
         {{"CalcBlockActivity16", RunActivity<16>},
          {"CalcBlockActivity8", RunActivity<8>},
          {"CalcBlockActivityN", RunActivity<20>}},
         {Isa::SSE2, Isa::SSSE3}},
        {"BlockMetricsKernels", "CalcBlockSAD16", [](Isa l) { return Erase(Sad16(l)); }, CheckSad16,
         {{"CalcBlockSAD16", RunSad16<false>}, {"CalcBlockSAD16Aligned", RunSad16<true>}}},
    };
}

} // namespace qz::kernels
