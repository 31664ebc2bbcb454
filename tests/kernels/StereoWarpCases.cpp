// Stereo row warp kernel: every table pointer against the plain one.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "stereo/StereoWarpKernels.h"

namespace qz::kernels {
namespace {

// Tests the stereo row warp of one instruction level against the scalar one and times it. The
// kernel works outwards from the middle: source and destination pointers mark the centre of their
// rows, and one table of indices and weights serves both halves. The check makes random tables
// that stay inside the source, runs both versions into guarded buffers and returns an empty string
// if they match. The timing run uses a regular table in place of a random one.
const StereoWarpKernels& K(Isa level) { return StereoWarpKernelsFor(level); }

// Random tables of `count` columns over a source half of `half` samples,
// indices kept so that both taps of both sides stay inside the row; weights
// from the thirds the tables use, or any split of 16384.
void MakeTables(std::mt19937& rng, int count, int half, bool thirds, std::vector<uint32_t>& index,
                std::vector<int16_t>& weights) {
    // Thirds of 16384 rounded to whole numbers: 5461 and 10923 add up to 16384, so the complement
    // of each entry is again in the list.
    static constexpr int kThirds[] = {0, 5461, 10923, 16384};
    index.resize(static_cast<size_t>(count));
    weights.resize(static_cast<size_t>(count) * 2);
    for (int c = 0; c < count; ++c) {
        // The index is at most half - 2, as the second tap lies one sample further out. This needs
        // half to be at least 2, and at 2 every index is 0.
        index[static_cast<size_t>(c)] = static_cast<uint32_t>(rng() % static_cast<uint32_t>(half - 1));
        const int w1 = thirds ? kThirds[rng() & 3] : static_cast<int>(rng() % 16385);
        // Both weights of a pair sum to 16384, which still fits a signed 16-bit value.
        weights[2 * static_cast<size_t>(c)] = static_cast<int16_t>(16384 - w1);
        weights[2 * static_cast<size_t>(c) + 1] = static_cast<int16_t>(w1);
    }
}

std::string CheckWarpRow(Isa level, uint32_t seed) {
    const WarpRowFn fn = K(level).warpRow, ref = K(Isa::Scalar).warpRow;
    std::mt19937 rng(seed);
    std::vector<int> counts;
    for (int n = 0; n <= 40; ++n) counts.push_back(n);
    for (int n : {240, 479, 480, 960}) counts.push_back(n);
    for (int count : counts)
        for (int half : {2, 3, 17, 640, 960})
            for (Fill fill : kFills)
                for (bool thirds : {true, false}) {
                    Bytes src(static_cast<size_t>(2 * half));
                    FillBytes(src.data(), src.size(), fill, rng);
                    std::vector<uint32_t> index;
                    std::vector<int16_t> weights;
                    MakeTables(rng, count, half, thirds, index, weights);
                    // The outermost taps too: index half - 2 reads src[-half] and src[half - 1].
                    if (count > 0) index[static_cast<size_t>(count - 1)] = static_cast<uint32_t>(half - 2);
                    // The kernel writes count columns on each side of the centre, 2 * count in
                    // all, with a guard byte at both ends. The centre is therefore at 1 + count,
                    // and a count of 0 leaves only the two guards.
                    Bytes got(static_cast<size_t>(2 * count) + 2), want(got.size());
                    fn(got.data() + 1 + count, src.data() + half, index.data(), weights.data(), count);
                    ref(want.data() + 1 + count, src.data() + half, index.data(), weights.data(), count);
                    const std::string d =
                        Compare("warpRow count " + std::to_string(count) + " half " + std::to_string(half) + " " +
                                    FillName(fill),
                                want.data(), got.data(), got.size());
                    if (!d.empty()) return d;
                }
    return "";
}

volatile int g_sink;

int64_t RunWarpRow(Isa level, int64_t iterations) {
    const WarpRowFn fn = K(level).warpRow;
    std::mt19937 rng(9);
    Bytes src(1920);
    FillBytes(src.data(), src.size(), Fill::Smooth, rng);
    std::vector<uint32_t> index(480);
    std::vector<int16_t> weights(960);
    // A 1920-wide source into a 960-wide view: index 2c.
    for (int c = 0; c < 480; ++c) {
        // With a half of 960 samples the largest valid index is 958, which the last column, 479,
        // reaches exactly.
        index[static_cast<size_t>(c)] = static_cast<uint32_t>(std::min(2 * c, 958));
        // A fixed split of two thirds to one third, adding up to 16384.
        weights[2 * static_cast<size_t>(c)] = 10923;
        weights[2 * static_cast<size_t>(c) + 1] = 5461;
    }
    Bytes dst(960);
    for (int64_t i = 0; i < iterations; ++i) fn(dst.data() + 480, src.data() + 960, index.data(), weights.data(), 480);
    g_sink = dst[100];
    // The count of 480 is per side, so one call produces 960 pixels.
    return 960;
}

} // namespace

// Gives the number of kernels as long as the table has only function pointers as members.
KernelFamily StereoWarpFamily() { return {"StereoWarpKernels", sizeof(StereoWarpKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> StereoWarpSlots() {
    return {
        {"StereoWarpKernels", "warpRow", [](Isa l) { return Erase(K(l).warpRow); }, CheckWarpRow,
         {{"StereoWarp.warpRow", RunWarpRow}}},
    };
}

} // namespace qz::kernels
