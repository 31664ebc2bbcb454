// Depth stereo renderer kernels: every table pointer against the plain one.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "stereo/StereoRenderKernels.h"

namespace qz::kernels {
namespace {

// Checks five row kernels of the depth stereo renderer against their scalar versions and measures
// their speed. Each check makes input in the range the kernel is meant for, gives both versions
// the same values and compares the complete output with its guards, returning an empty string on
// success. Sharpening and hole filling work in place, so their checks start from two equal copies.
// The timing functions build their own data from fixed seeds or constants and store one result in
// a shared sink. The slot list connects every table member with its check and timing run.
const StereoRenderKernels& K(Isa level) { return StereoRenderKernelsFor(level); }

// Widths around every block size and loop bound of the paths, and a view's.
std::vector<int> Widths() {
    std::vector<int> v;
    // Width 0 is included, so a kernel must accept an empty row and leave the guards alone.
    for (int n = 0; n <= 70; ++n) v.push_back(n);
    for (int n : {239, 240, 241, 479, 480, 960, 961}) v.push_back(n);
    return v;
}

// Sixteen-bit values in an exactly sized buffer with a guard on either side.
struct Words {
    // One extra element before and one after the n values; data() skips the first, which makes
    // index -1 and index n the guards.
    std::vector<int16_t> v;
    explicit Words(size_t n) : v(n + 2, static_cast<int16_t>(0x5A5A)) {}
    int16_t* data() { return v.data() + 1; }
    // Compares the guards as well, so a kernel that writes one element too far on either side
    // fails even if all its values are right.
    bool operator==(const Words& o) const { return v == o.v; }
};

std::string Differ(const std::string& what, int width, const char* fill) {
    return what + " width " + std::to_string(width) + " " + fill + ": differs from the reference";
}

std::string CheckUpsample(Isa level, uint32_t seed) {
    const UpsampleRowFn fn = K(level).upsampleRow, ref = K(Isa::Scalar).upsampleRow;
    std::mt19937 rng(seed);
    for (int width : Widths())
        for (Fill fill : kFills)
            for (size_t offset : {0, 1, 7}) {
                Bytes src(static_cast<size_t>(width), offset);
                FillBytes(src.data(), src.size(), fill, rng);
                // Every source sample yields four output bytes. The one byte behind them is
                // compared too, so it catches a write past the end.
                Bytes got(4 * static_cast<size_t>(width) + 1), want(got.size());
                fn(src.data(), got.data(), width);
                ref(src.data(), want.data(), width);
                const std::string d = Compare("upsampleRow width " + std::to_string(width) + " offset " +
                                                  std::to_string(offset) + " " + FillName(fill),
                                              want.data(), got.data(), got.size());
                if (!d.empty()) return d;
            }
    return "";
}

std::string CheckBinomialRow(Isa level, uint32_t seed) {
    const BinomialRowFn fn = K(level).binomialRow, ref = K(Isa::Scalar).binomialRow;
    std::mt19937 rng(seed);
    for (int width : Widths())
        for (Fill fill : kFills) {
            Bytes src(static_cast<size_t>(width));
            FillBytes(src.data(), src.size(), fill, rng);
            Words got(static_cast<size_t>(width)), want(static_cast<size_t>(width));
            fn(src.data(), got.data(), width);
            ref(src.data(), want.data(), width);
            if (!(got == want)) return Differ("binomialRow", width, FillName(fill));
        }
    return "";
}

// Row sums as binomialRow makes them: 0..1020.
void FillSums(std::mt19937& rng, int16_t* p, int n, Fill fill, int top) {
    // Scales a fill value of 0 to 255 up to 0 to top. With top = 1020 the factor is exactly 4, so
    // 100 becomes 400; with top = 4080 it is 16, so 100 becomes 1600.
    for (int i = 0; i < n; ++i) p[i] = static_cast<int16_t>(FillValue(fill, i, 0, rng) * top / 255);
}

std::string CheckBinomialColumn(Isa level, uint32_t seed) {
    const BinomialColumnFn fn = K(level).binomialColumn, ref = K(Isa::Scalar).binomialColumn;
    std::mt19937 rng(seed);
    for (int width : Widths())
        for (Fill fill : kFills) {
            const size_t n = static_cast<size_t>(width);
            // The additional element gives data() real storage to point at when the width is 0.
            std::vector<int16_t> a(n + 1), b(n + 1), c(n + 1);
            FillSums(rng, a.data(), width, fill, 1020);
            // The middle row is random for every fill, so flat fills still give columns that
            // differ from each other.
            FillSums(rng, b.data(), width, Fill::Random, 1020);
            FillSums(rng, c.data(), width, fill, 1020);
            Words got(n), want(n);
            fn(a.data(), b.data(), c.data(), got.data(), width);
            ref(a.data(), b.data(), c.data(), want.data(), width);
            if (!(got == want)) return Differ("binomialColumn", width, FillName(fill));
        }
    return "";
}

std::string CheckSharpen(Isa level, uint32_t seed) {
    const SharpenRowFn fn = K(level).sharpenRow, ref = K(Isa::Scalar).sharpenRow;
    std::mt19937 rng(seed);
    for (int width : Widths())
        for (Fill fill : kFills)
            for (int gain : {0, 1, 16, 31, 32}) {
                const size_t n = static_cast<size_t>(width);
                // Sums 8..4088 with their end columns, as the renderer pads them.
                std::vector<int16_t> s(n + 2), above(n + 1), below(n + 1);
                FillSums(rng, s.data(), width + 2, fill, 4080);
                FillSums(rng, above.data(), width, Fill::Random, 4080);
                FillSums(rng, below.data(), width, fill, 4080);
                for (auto* v : {&s, &above, &below})
                    for (auto& e : *v) e = static_cast<int16_t>(e + 8);
                // Gradients near 256 too, where the weight peaks.
                if (width > 2) s[2] = static_cast<int16_t>(s[0] + 256 < 4088 ? s[0] + 256 : s[0] - 256);
                Bytes depth(n);
                // Four depth levels, 0, 85, 170 and 255, so neighbouring columns are often equal
                // and otherwise differ by a large step in either direction.
                for (size_t i = 0; i < n; ++i) depth[i] = static_cast<uint8_t>(rng() % 4 * 85);
                Bytes y(n);
                FillBytes(y.data(), n, fill == Fill::Checker ? Fill::Random : fill, rng);
                Bytes got(n), want(n);
                // The kernel overwrites the row it reads, so each version needs its own copy of
                // the same pixels.
                std::memcpy(got.data(), y.data(), n);
                std::memcpy(want.data(), y.data(), n);
                fn(got.data(), above.data(), s.data() + 1, below.data(), depth.data(), width, gain);
                ref(want.data(), above.data(), s.data() + 1, below.data(), depth.data(), width, gain);
                const std::string d = Compare("sharpenRow width " + std::to_string(width) + " gain " +
                                                  std::to_string(gain) + " " + FillName(fill),
                                              want.data(), got.data(), n);
                if (!d.empty()) return d;
            }
    return "";
}

std::string CheckFillHoles(Isa level, uint32_t seed) {
    const FillHolesFn fn = K(level).fillHoles, ref = K(Isa::Scalar).fillHoles;
    std::mt19937 rng(seed);
    for (int count : Widths())
        for (int density : {0, 1, 8, 50, 100}) {
            const size_t n = static_cast<size_t>(count);
            Words got(n), want(n);
            for (size_t i = 0; i < n; ++i) {
                const int16_t v = static_cast<int16_t>(rng() % 201) - 100;
                // Density is a percentage: 0 leaves no holes and 100 makes the entire row holes,
                // with no depth to fill from. The other values are -100 to 100, and both buffers
                // get the same one.
                got.data()[i] = want.data()[i] = static_cast<int>(rng() % 100) < density ? kStereoHole : v;
            }
            fn(got.data(), count);
            ref(want.data(), count);
            if (!(got == want)) return "fillHoles count " + std::to_string(count) + " density " +
                                       std::to_string(density) + ": differs from the reference";
        }
    return "";
}

// Storing a result in a volatile variable counts as a visible effect, so the compiler has to keep
// the value being computed.
volatile int g_sink;

int64_t RunUpsample(Isa level, int64_t iterations) {
    const UpsampleRowFn fn = K(level).upsampleRow;
    std::mt19937 rng(3);
    Bytes src(1920), dst(4 * 1920);
    FillBytes(src.data(), src.size(), Fill::Smooth, rng);
    for (int64_t i = 0; i < iterations; ++i) fn(src.data(), dst.data(), 1920);
    g_sink = dst[100];
    // Counts source samples per iteration; the output is four times as long.
    return 1920;
}

int64_t RunSharpen(Isa level, int64_t iterations) {
    const SharpenRowFn fn = K(level).sharpenRow;
    std::mt19937 rng(4);
    std::vector<int16_t> s(962), above(960), below(960);
    for (auto* v : {&s, &above, &below})
        for (auto& e : *v) e = static_cast<int16_t>(8 + rng() % 4080);
    Bytes depth(960), y(960);
    // A rising edge every fourth column.
    for (size_t i = 0; i < 960; ++i) depth[i] = static_cast<uint8_t>((i & 3) * 60);
    FillBytes(y.data(), 960, Fill::Smooth, rng);
    // The row y is input and output at once, so every iteration after the first sharpens pixels
    // that have been sharpened already.
    for (int64_t i = 0; i < iterations; ++i) fn(y.data(), above.data(), s.data() + 1, below.data(), depth.data(), 960, 16);
    g_sink = y[100];
    return 960;
}

int64_t RunBinomialRow(Isa level, int64_t iterations) {
    const BinomialRowFn fn = K(level).binomialRow;
    std::mt19937 rng(5);
    Bytes src(960);
    FillBytes(src.data(), 960, Fill::Smooth, rng);
    std::vector<int16_t> d(960);
    for (int64_t i = 0; i < iterations; ++i) fn(src.data(), d.data(), 960);
    g_sink = d[100];
    return 960;
}

int64_t RunBinomialColumn(Isa level, int64_t iterations) {
    const BinomialColumnFn fn = K(level).binomialColumn;
    std::vector<int16_t> a(960, 300), b(960, 500), c(960, 700), d(960);
    for (int64_t i = 0; i < iterations; ++i) fn(a.data(), b.data(), c.data(), d.data(), 960);
    g_sink = d[100];
    return 960;
}

int64_t RunFillHoles(Isa level, int64_t iterations) {
    const FillHolesFn fn = K(level).fillHoles;
    std::vector<int16_t> base(1920, 40), t(1920);
    // A few holes where the depth steps down.
    for (size_t i = 100; i < 1920; i += 200) base[i] = base[i + 1] = kStereoHole;
    for (int64_t i = 0; i < iterations; ++i) {
        // Filling happens in place, so without this copy only the first iteration would find
        // holes. The copy is part of the measured time, but the sizes match and no memory is
        // allocated.
        t = base;
        fn(t.data(), 1920);
    }
    g_sink = t[101];
    return 1920;
}

} // namespace

// Dividing by the size of one pointer gives the number of kernels, provided the table holds only
// function pointers.
KernelFamily StereoRenderFamily() { return {"StereoRenderKernels", sizeof(StereoRenderKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> StereoRenderSlots() {
    // The lambdas capture nothing. Each looks up its kernel for the level it is given, and Erase
    // makes the differing signatures one type.
    return {
        {"StereoRenderKernels", "upsampleRow", [](Isa l) { return Erase(K(l).upsampleRow); }, CheckUpsample,
         {{"StereoRender.upsampleRow", RunUpsample}},
         {Isa::SSE2, Isa::SSSE3}},
        {"StereoRenderKernels", "binomialRow", [](Isa l) { return Erase(K(l).binomialRow); }, CheckBinomialRow,
         {{"StereoRender.binomialRow", RunBinomialRow}}},
        {"StereoRenderKernels", "binomialColumn", [](Isa l) { return Erase(K(l).binomialColumn); },
         CheckBinomialColumn, {{"StereoRender.binomialColumn", RunBinomialColumn}}},
        {"StereoRenderKernels", "sharpenRow", [](Isa l) { return Erase(K(l).sharpenRow); }, CheckSharpen,
         {{"StereoRender.sharpenRow", RunSharpen}}},
        {"StereoRenderKernels", "fillHoles", [](Isa l) { return Erase(K(l).fillHoles); }, CheckFillHoles,
         {{"StereoRender.fillHoles", RunFillHoles}}},
    };
}

} // namespace qz::kernels
