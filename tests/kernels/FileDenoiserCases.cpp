// File denoiser kernels: every table pointer against the plain one.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filters/FileDenoiserKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

// Compares the file denoiser kernels of one Isa level with the scalar table and times them. The
// spatial row kernel writes to a separate row, while the blend and strength kernels change their
// first argument in place, so those checks give each side its own copy. The seven blend kernels
// share one signature and go through BlendSlot, which builds getter, check and bench from a table
// member and a block size. A check returns the first mismatch as text, or an empty string.
const FileDenoiserKernels& K(Isa level) { return FileDenoiserKernelsFor(level); }

constexpr Fill kPlaneFills[] = {Fill::Random, Fill::Zero, Fill::Full, Fill::Checker, Fill::Smooth};

// The values follow the order of the names in what: "row w/stride/t" with 8, 11 and 48 reads "row
// w/stride/t (8,11,48)".
std::string Where(const std::string& what, int a, int b, int c) {
    return what + " (" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")";
}

// Rows 2 .. of an exactly sized plane of 8 rows: the row kernel reads two
// rows above and three below, and up to three columns past the width.
std::string CheckSpatialRow(Isa level, uint32_t seed) {
    const SpatialRowFn fn = K(level).spatialRow, ref = K(Isa::Scalar).spatialRow;
    std::mt19937 rng(seed);
    std::vector<int> widths;
    for (int w = 8; w <= 80; ++w) widths.push_back(w);
    for (int w : {1000, 1918, 1920}) widths.push_back(w);
    for (int w : widths)
        for (int extra : {0, 3, 16})
            for (Fill fill : kPlaneFills)
                for (int t : {0, 1, 48, 72, 255}) {
                    const int stride = w + extra;
                    // The kernel starts at row 2 and reads down to row 5. With extra 0 the columns
                    // past the width fall into the next row, so reads from row 5 reach row 6,
                    // still within the 8 rows.
                    Plane p(stride, 8);
                    p.Fill(fill, rng);
                    // Near-flat areas too, where the threshold decides.
                    if (fill == Fill::Random)
                        for (int i = 0; i < stride * 8; i += 2) p.bytes[static_cast<size_t>(i)] = 120 + (rng() & 7);
                    Bytes got(static_cast<size_t>(w)), want(static_cast<size_t>(w), 0x5A);
                    fn(got.data(), p.At(0, 2), stride, w, t);
                    ref(want.data(), p.At(0, 2), stride, w, t);
                    const std::string d = Compare(Where("row w/stride/t", w, stride, t), want.data(), got.data(), got.size());
                    if (!d.empty()) return d;
                }
    return "";
}

// Member picks the table entry and N is the side of its block. Both are template arguments, so
// each instantiation is a plain function that a slot can hold.
template <auto Member, int N> std::string CheckBlend(Isa level, uint32_t seed) {
    const BlendBlockFn fn = K(level).*Member, ref = K(Isa::Scalar).*Member;
    std::mt19937 rng(seed);
    for (int stride : {N, N + 1, 16, 37, 80})
        for (Fill fill : kPlaneFills)
            for (int limit : {0, 2, 5, 8, 12, 255})
                for (int rep = 0; rep < 4; ++rep) {
                    if (stride < N) continue;
                    // The last row ends right after its N pixels instead of running to the full
                    // stride: for N = 8 and stride 37 that is 37 * 7 + 8 = 267 bytes, not 296. A
                    // kernel that touches more of the last row leaves the buffer.
                    const size_t bytes = static_cast<size_t>(stride) * (N - 1) + N;
                    // The history r is the picture moved by -40 to 40 per byte and clamped, so 250
                    // moved by 40 becomes 255.
                    Bytes p(bytes), r(bytes);
                    FillBytes(p.data(), bytes, fill, rng);
                    // History within reach of the picture, across all three rules.
                    for (size_t i = 0; i < bytes; ++i)
                        r[i] = static_cast<uint8_t>(std::clamp(p[i] + static_cast<int>(rng() % 81) - 40, 0, 255));
                    Bytes a(bytes), b(bytes);
                    for (size_t i = 0; i < bytes; ++i) a[i] = b[i] = p[i];
                    fn(a.data(), r.data(), stride, limit);
                    ref(b.data(), r.data(), stride, limit);
                    // All bytes are compared, also those between the end of a block row and the
                    // next stride, which shows writes to the right of the block.
                    const std::string d = Compare(Where("block stride/limit/rep", stride, limit, rep), b.data(), a.data(), bytes);
                    if (!d.empty()) return d;
                }
    return "";
}

std::string CheckStrengthRow(Isa level, uint32_t seed) {
    const StrengthRowFn fn = K(level).strengthRow, ref = K(Isa::Scalar).strengthRow;
    std::mt19937 rng(seed);
    // The counts lie on and around 8 and 16, where a vector loop hands over to its tail, and 0
    // passes empty buffers.
    for (int count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 40, 960, 1918})
        for (int s : {0, 1, 64, 127, 128, 200, 254, 255})
            for (Fill fill : kPlaneFills) {
                Bytes f(static_cast<size_t>(count)), w(static_cast<size_t>(count));
                FillBytes(f.data(), f.size(), fill, rng);
                FillBytes(w.data(), w.size(), Fill::Random, rng);
                Bytes a(f.size()), b(f.size());
                // The kernel writes over its first row, so both sides start from copies of f; w is
                // shared.
                for (size_t i = 0; i < f.size(); ++i) a[i] = b[i] = f[i];
                fn(a.data(), w.data(), count, s);
                ref(b.data(), w.data(), count, s);
                const std::string d = Compare(Where("strength count/s/fill", count, s, static_cast<int>(fill)), b.data(), a.data(), a.size());
                if (!d.empty()) return d;
            }
    return "";
}

volatile int g_sink;

int64_t RunSpatialRow(Isa level, int64_t iterations) {
    const SpatialRowFn fn = K(level).spatialRow;
    std::mt19937 rng(3);
    Plane p(1920, 8);
    p.Fill(Fill::Smooth, rng);
    std::vector<uint8_t> out(1920);
    // Stride and width are both 1920, and the start at row 2 leaves the rows above and below that
    // the kernel reads.
    for (int64_t i = 0; i < iterations; ++i) fn(out.data(), p.At(0, 2), 1920, 1920, 48);
    g_sink = out[100];
    return 1920;
}

template <auto Member, int N> int64_t RunBlend(Isa level, int64_t iterations) {
    const BlendBlockFn fn = K(level).*Member;
    std::mt19937 rng(4);
    Plane p(256, 64), r(256, 64);
    p.Fill(Fill::Smooth, rng);
    r.Fill(Fill::Smooth, rng);
    // The block steps through eight places, columns 0 to 112, and then returns to blocks already
    // blended. The history starts one column and one row further on, so its address is not on a
    // 16-byte step relative to the plane's start.
    for (int64_t i = 0; i < iterations; ++i) fn(p.At(16 * (i & 7), 0), r.At(16 * (i & 7) + 1, 1), 256, 8);
    g_sink = *p.At(0, 0);
    // Pixels per block: 256 for N = 16 and 64 for N = 8.
    return N * N;
}

int64_t RunStrengthRow(Isa level, int64_t iterations) {
    const StrengthRowFn fn = K(level).strengthRow;
    std::mt19937 rng(5);
    std::vector<uint8_t> f(1920), w(1920);
    FillBytes(f.data(), f.size(), Fill::Random, rng);
    FillBytes(w.data(), w.size(), Fill::Random, rng);
    // f is changed in place and never refilled, so each pass works on the result of the last.
    for (int64_t i = 0; i < iterations; ++i) fn(f.data(), w.data(), 1920, 200);
    g_sink = f[7];
    return 1920;
}

template <auto Member> AnyFn AtBlend(Isa level) { return Erase(K(level).*Member); }

// The same N goes to the check and the bench, so both use the block size given in
// FileDenoiserSlots: 16 for the luma kernels and 8 for the chroma ones. The compiler cannot tell a
// wrong size, because all these members have one type.
template <auto Member, int N> KernelSlot BlendSlot(const char* name) {
    return {"FileDenoiserKernels", name, AtBlend<Member>, CheckBlend<Member, N>,
            {{std::string("FileDenoiser.") + name, RunBlend<Member, N>}}};
}

} // namespace

// The size gives the number of kernels only while the struct holds function pointers alone; a new
// one must also get a slot below to be checked.
KernelFamily FileDenoiserFamily() { return {"FileDenoiserKernels", sizeof(FileDenoiserKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> FileDenoiserSlots() {
    using F = FileDenoiserKernels;
    return {
        {"FileDenoiserKernels", "spatialRow", [](Isa l) { return Erase(K(l).spatialRow); }, CheckSpatialRow,
         {{"FileDenoiser.spatialRow", RunSpatialRow}}},
        BlendSlot<&F::lumaStill, 16>("lumaStill"),
        BlendSlot<&F::luma, 16>("luma"),
        BlendSlot<&F::lumaWeak, 16>("lumaWeak"),
        BlendSlot<&F::chromaStill, 8>("chromaStill"),
        BlendSlot<&F::chromaNear, 8>("chromaNear"),
        BlendSlot<&F::chromaMc, 8>("chromaMc"),
        BlendSlot<&F::chromaWeak, 8>("chromaWeak"),
        {"FileDenoiserKernels", "strengthRow", [](Isa l) { return Erase(K(l).strengthRow); }, CheckStrengthRow,
         {{"FileDenoiser.strengthRow", RunStrengthRow}}},
    };
}

} // namespace qz::kernels
