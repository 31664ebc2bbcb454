// Aspect stretch row kernels: every table pointer against the plain one.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filters/StretchWarpKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

// Runs the stretch row kernels of one processor level against the scalar ones on identical rows
// and column positions, and repeats them on a fixed row for the benches. A check derives its input
// from a seed, gives both tables separate scratch and output rows, and returns an empty string if
// they agree or a description of the first case that differs. A bench returns the output samples
// of one call. StretchWarpSlots ties each kernel to its check and bench.
const StretchWarpKernels& K(Isa level) { return StretchWarpKernelsFor(level); }

// Monotone source positions over `n` inner samples for `width` outputs,
// first 0 and last n - 1, like the column maps; odd fractions or any.
struct Columns {
    std::vector<int32_t> xs;
    std::vector<int16_t> fs;
    // A width of 1 takes position 0, since the ramp would divide by width - 1. Odd fractions run
    // over 1, 3 and so on to 127, the others over 0 to 127.
    Columns(int n, int width, bool odd, std::mt19937& rng) : xs(width), fs(width) {
        for (int i = 0; i < width; ++i) {
            xs[i] = width == 1 ? 0 : static_cast<int32_t>(static_cast<int64_t>(i) * (n - 1) / (width - 1));
            if (rng() % 5 == 0) xs[i] = static_cast<int32_t>(rng() % n);
            fs[i] = static_cast<int16_t>(odd ? (rng() % 64) * 2 + 1 : rng() % 128);
        }
        // The random jumps above break the order and the sort restores it, with less even gaps
        // than the plain ramp. Pinning the end comes after the sort, so n - 1 stays in the last
        // place.
        std::sort(xs.begin(), xs.end());
        xs.back() = n - 1;
        fs.back() = 1;
    }
};

std::string Where(const char* what, int n, int width, int fy, const std::string& diff) {
    return std::string(what) + " inner " + std::to_string(n) + " width " + std::to_string(width) + " fy " +
           std::to_string(fy) + ": " + diff;
}

// Every pair has width >= n, so rows are stretched or kept, not shrunk. The listed sizes grow by a
// third plus 3: 48 gives 67 and 1920 gives 2563.
std::vector<std::pair<int, int>> Widths(std::mt19937& rng) {
    std::vector<std::pair<int, int>> v;
    for (int n = 1; n <= 40; ++n) v.push_back({n, n + static_cast<int>(rng() % 24)});
    for (int n : {48, 64, 720, 1440, 1919, 1920}) v.push_back({n, std::min(4096, n * 4 / 3 + 3)});
    v.push_back({1920, 1920});
    v.push_back({2048, 4096});
    return v;
}

std::string CheckLuma(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto [n, width] : Widths(rng))
        for (Fill fill : kFills)
            for (int fy : {0, 1, 64, 127, static_cast<int>(rng() % 128)}) {
                Bytes a(n), b(n);
                FillBytes(a.data(), n, fill, rng);
                FillBytes(b.data(), n, Fill::Random, rng);
                const Columns c(n, width, true, rng);
                // Separate scratch rows keep one table from using what the other left behind.
                // Scratch is not compared, so the tables may leave different contents there as
                // long as the width output bytes match.
                Bytes t0(n + 16), t1(n + 16), o0(width), o1(width);
                K(Isa::Scalar).LumaRow(a.data(), b.data(), fy, n, c.xs.data(), c.fs.data(), t0.data(), o0.data(), width);
                K(level).LumaRow(a.data(), b.data(), fy, n, c.xs.data(), c.fs.data(), t1.data(), o1.data(), width);
                const std::string d = Compare("luma", o0.data(), o1.data(), width);
                if (!d.empty()) return Where("LumaRow", n, width, fy, d);
            }
    return "";
}

std::string CheckChromaMain(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto [n, width] : Widths(rng))
        for (Fill fill : kFills)
            for (int fy : {0, 1, 127, static_cast<int>(rng() % 128)}) {
                const int cn = (n + 1) / 2, out = (width + 1) / 2;
                Bytes a0(cn), a1(cn), b0(cn), b1(cn);
                for (Bytes* p : {&a0, &a1, &b0, &b1}) FillBytes(p->data(), cn, fill, rng);
                FillBytes(b1.data(), cn, Fill::Random, rng);
                // Positions count in inner luma samples, two for each chroma output, so an odd
                // width rounds up: n 5 and width 7 give 3 chroma samples, 4 outputs and 8
                // positions up to 4.
                const Columns c(n, 2 * out, true, rng);
                Bytes t0(cn + 16), t1(cn + 16), o0(out), o1(out);
                K(Isa::Scalar).ChromaRowMain(a0.data(), a1.data(), b0.data(), b1.data(), fy, cn, c.xs.data(),
                                             t0.data(), o0.data(), out);
                K(level).ChromaRowMain(a0.data(), a1.data(), b0.data(), b1.data(), fy, cn, c.xs.data(), t1.data(),
                                       o1.data(), out);
                const std::string d = Compare("chroma", o0.data(), o1.data(), out);
                if (!d.empty()) return Where("ChromaRowMain", n, width, fy, d);
            }
    return "";
}

std::string CheckChromaGeneral(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto [n, width] : Widths(rng))
        for (Fill fill : kFills)
            for (int fy : {0, 1, 127, static_cast<int>(rng() % 128)}) {
                const int cn = (n + 1) / 2, out = (width + 1) / 2;
                Bytes a(cn), b(cn);
                FillBytes(a.data(), cn, fill, rng);
                FillBytes(b.data(), cn, Fill::Random, rng);
                const Columns c(n, 2 * out, true, rng);
                Bytes t0(cn + 16), t1(cn + 16), o0(out), o1(out);
                K(Isa::Scalar).ChromaRowGeneral(a.data(), b.data(), fy, cn, c.xs.data(), c.fs.data(), t0.data(),
                                                o0.data(), out);
                K(level).ChromaRowGeneral(a.data(), b.data(), fy, cn, c.xs.data(), c.fs.data(), t1.data(), o1.data(),
                                          out);
                const std::string d = Compare("chroma", o0.data(), o1.data(), out);
                if (!d.empty()) return Where("ChromaRowGeneral", n, width, fy, d);
            }
    return "";
}

// Bench rows: 1440 inner samples onto 1920 (4:3 on a 1080p frame).
struct BenchRow {
    // Must stay declared before c, whose initializer draws from it, because members are built in
    // declaration order. The fixed seed gives every level the same rows.
    std::mt19937 rng{5};
    Bytes a{1440}, b{1440}, temp{1440 + 16}, out{1920};
    Columns c{1440, 1920, true, rng};
    BenchRow() {
        FillBytes(a.data(), 1440, Fill::Random, rng);
        FillBytes(b.data(), 1440, Fill::Smooth, rng);
    }
};

int64_t RunLuma(Isa level, int64_t iterations) {
    BenchRow w;
    const auto fn = K(level).LumaRow;
    for (int64_t i = 0; i < iterations; ++i)
        fn(w.a.data(), w.b.data(), static_cast<int>(i & 127), 1440, w.c.xs.data(), w.c.fs.data(), w.temp.data(),
           w.out.data(), 1920);
    return 1920;
}

// Uses 720 samples of each row and makes 960, with all 1920 luma positions, two per output as in
// CheckChromaMain. Two buffers serve as the four input rows.
int64_t RunChromaMain(Isa level, int64_t iterations) {
    BenchRow w;
    const auto fn = K(level).ChromaRowMain;
    for (int64_t i = 0; i < iterations; ++i)
        fn(w.a.data(), w.b.data(), w.b.data(), w.a.data(), static_cast<int>(i & 127), 720, w.c.xs.data(),
           w.temp.data(), w.out.data(), 960);
    return 960;
}

int64_t RunChromaGeneral(Isa level, int64_t iterations) {
    BenchRow w;
    const auto fn = K(level).ChromaRowGeneral;
    for (int64_t i = 0; i < iterations; ++i)
        fn(w.a.data(), w.b.data(), static_cast<int>(i & 127), 720, w.c.xs.data(), w.c.fs.data(), w.temp.data(),
           w.out.data(), 960);
    return 960;
}

} // namespace

// Dividing the sizes counts the pointers only while the table holds nothing but function pointers
// as large as AnyFn. A new pointer raises this count but still needs its own entry in
// StretchWarpSlots.
KernelFamily StretchWarpFamily() { return {"StretchWarpKernels", sizeof(StretchWarpKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> StretchWarpSlots() {
    return {
        {"StretchWarpKernels", "LumaRow", [](Isa l) { return Erase(K(l).LumaRow); }, CheckLuma,
         {{"StretchLumaRow", RunLuma}}},
        {"StretchWarpKernels", "ChromaRowMain", [](Isa l) { return Erase(K(l).ChromaRowMain); }, CheckChromaMain,
         {{"StretchChromaRowMain", RunChromaMain}}},
        {"StretchWarpKernels", "ChromaRowGeneral", [](Isa l) { return Erase(K(l).ChromaRowGeneral); },
         CheckChromaGeneral, {{"StretchChromaRowGeneral", RunChromaGeneral}}},
    };
}

} // namespace qz::kernels
