// Depth finishing kernels: every table pointer against the plain one on
// exactly sized rows of every width from 0 to 70 and the map widths.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "stereo/DepthFilterKernels.h"

namespace qz::kernels {
namespace {

// Checks each depth filter kernel of one Isa level against the scalar table and times it on
// map-sized rows or blocks. The checks build one input, give it to both kernels and compare whole
// output buffers, which often run one element past the row so that a stray write shows. Kernels
// that work in place get two copies of the same input. Pairs of kernels that differ only in their
// number of taps share one template, instantiated through a member pointer. DepthFilterSlots joins
// each kernel with its check and its bench.
const DepthFilterKernels& K(Isa level) { return DepthFilterKernelsFor(level); }

// The row sum check asks for widths from 1 and the other row checks from 0. Beyond 70 all the
// widths are multiples of 16 except 1921, which leaves one pixel over: 120 * 16 + 1.
std::vector<int> Widths(bool withZero) {
    std::vector<int> w;
    for (int i = withZero ? 0 : 1; i <= 70; ++i) w.push_back(i);
    for (int n : {240, 256, 480, 496, 512, 1921}) w.push_back(n);
    return w;
}

std::string Where(const std::string& what, int width, Fill fill) {
    return what + " width " + std::to_string(width) + " " + FillName(fill);
}

using RowSumsFn = void (*)(const uint8_t*, int16_t*, int);

// The table member is a template argument, so BoxRow5 and BoxRow3 each get a plain function with
// the (level, seed) signature a slot takes, without a second copy of the body.
template <RowSumsFn DepthFilterKernels::*Slot> std::string CheckRowSums(Isa level, uint32_t seed) {
    const RowSumsFn fn = K(level).*Slot, ref = K(Isa::Scalar).*Slot;
    std::mt19937 rng(seed);
    for (int w : Widths(false))
        for (Fill fill : kFills) {
            // The source has exactly w bytes and no margin, so the kernels have to make the sums
            // at both ends without neighbours from outside the row.
            Bytes src(static_cast<size_t>(w));
            FillBytes(src.data(), src.size(), fill, rng);
            // One guard sum past the end shows a write beyond the row.
            Bytes got(2 * static_cast<size_t>(w) + 2), want(got.size());
            fn(src.data(), reinterpret_cast<int16_t*>(got.data()), w);
            ref(src.data(), reinterpret_cast<int16_t*>(want.data()), w);
            // The size is in bytes, two per sum, and takes in the guard: width 5 compares 12
            // bytes, 10 of sums and 2 of guard.
            const std::string d = Compare(Where("row sums", w, fill), want.data(), got.data(), got.size());
            if (!d.empty()) return d;
        }
    return "";
}

using ColumnsFn = void (*)(const int16_t*, ptrdiff_t, uint8_t*, int);

// Sums as rows of `taps` samples make them: 0 .. 255 * taps, the extremes
// included.
template <ColumnsFn DepthFilterKernels::*Slot, int Taps> std::string CheckColumns(Isa level, uint32_t seed) {
    // Taps must suit the kernel behind Slot, because it sets both the number of rows in sums and
    // the largest sum they hold.
    const ColumnsFn fn = K(level).*Slot, ref = K(Isa::Scalar).*Slot;
    std::mt19937 rng(seed);
    for (int w : Widths(true))
        for (int pad : {0, 3, 8})
            for (Fill fill : kFills) {
                // The stride counts int16_t samples, not bytes. A pad of 3 moves each row on by 6
                // bytes more than its width, so the rows start at changing alignments.
                const int stride = w + pad;
                std::vector<int16_t> sums(static_cast<size_t>(stride) * Taps);
                for (size_t i = 0; i < sums.size(); ++i) {
                    const int v = FillValue(fill, static_cast<int>(i), 0, rng);
                    // Random sums cover the full range: with 5 taps rng() % 1276 gives 0 to 1275,
                    // which is 255 * 5 and fits int16_t. The other fills act as if all taps held
                    // the same sample, so 200 becomes 1000.
                    sums[i] = static_cast<int16_t>(fill == Fill::Random ? rng() % (255 * Taps + 1) : v * Taps);
                }
                // The extra byte is a guard: Compare takes it in, so a write just past the row
                // shows. At width 0 it is the only byte compared.
                Bytes got(static_cast<size_t>(w) + 1), want(got.size());
                fn(sums.data(), stride, got.data(), w);
                ref(sums.data(), stride, want.data(), w);
                const std::string d = Compare(Where("columns pad " + std::to_string(pad), w, fill), want.data(),
                                              got.data(), got.size());
                if (!d.empty()) return d;
            }
    return "";
}

std::string CheckHalveRow(Isa level, uint32_t seed) {
    const auto fn = K(level).HalveRow, ref = K(Isa::Scalar).HalveRow;
    std::mt19937 rng(seed);
    for (int w : Widths(true))
        for (Fill fill : kFills) {
            // The width passed to HalveRow counts output pixels, so each input row needs twice as
            // many bytes: 140 for width 70.
            Bytes top(2 * static_cast<size_t>(w)), bottom(top.size());
            FillBytes(top.data(), top.size(), fill, rng);
            // A checker top row is paired with a random bottom row; every other fill uses the same
            // kind for both.
            FillBytes(bottom.data(), bottom.size(), fill == Fill::Checker ? Fill::Random : fill, rng);
            Bytes got(static_cast<size_t>(w) + 1), want(got.size());
            fn(top.data(), bottom.data(), got.data(), w);
            ref(top.data(), bottom.data(), want.data(), w);
            const std::string d = Compare(Where("HalveRow", w, fill), want.data(), got.data(), got.size());
            if (!d.empty()) return d;
        }
    return "";
}

std::string CheckDoubleRow(Isa level, uint32_t seed) {
    const auto fn = K(level).DoubleRow, ref = K(Isa::Scalar).DoubleRow;
    std::mt19937 rng(seed);
    for (int w : Widths(true))
        for (Fill fill : kFills) {
            Bytes src(static_cast<size_t>(w));
            FillBytes(src.data(), src.size(), fill, rng);
            // Here the width counts source pixels. The output takes two bytes for each, plus the
            // guard: 141 bytes for width 70.
            Bytes got(2 * static_cast<size_t>(w) + 1), want(got.size());
            fn(src.data(), got.data(), w);
            ref(src.data(), want.data(), w);
            const std::string d = Compare(Where("DoubleRow", w, fill), want.data(), got.data(), got.size());
            if (!d.empty()) return d;
        }
    return "";
}

// Focus columns inside, at and beyond the row; weights of the map sizes in
// use and large ones whose products and sums wrap in 16 bits.
std::string CheckCentrePriorRow(Isa level, uint32_t seed) {
    const auto fn = K(level).CentrePriorRow, ref = K(Isa::Scalar).CentrePriorRow;
    std::mt19937 rng(seed);
    for (int w : Widths(true))
        for (Fill fill : kFills)
            for (int i = 0; i < 12; ++i) {
                // The entries follow the row width: at width 0, w / 2 is 0 and w - 1 is -1, so the
                // focus may lie outside even an empty row. The last entry is random, from -500 to
                // 1499.
                const int cxs[] = {-1000, -16, 0, 7, w / 2, w - 1, w + 300, static_cast<int>(rng() % 2000) - 500};
                const int kxs[] = {32, 22, 41, 256, 512, 16384, 40000, static_cast<int>(rng() % 70000)};
                // The twelve passes take every focus column at least once and the first four
                // twice, while the weight index is random. This pairs columns and weights
                // differently from run to run without trying all 64 pairs.
                const int cx = cxs[i % 8], kx = kxs[(i + rng()) % 8];
                // The row distance runs from -1000 to 1000, and its weight comes from the same
                // list as the column weight.
                const int dy = static_cast<int>(rng() % 2001) - 1000, ky = kxs[rng() % 8];
                Bytes src(static_cast<size_t>(w) + 1);
                FillBytes(src.data(), src.size(), fill, rng);
                Bytes got(src.size()), want(src.size());
                // The kernel changes the row in place, so both sides need a copy of the same
                // source. The byte past the width is copied too and serves as a guard.
                std::memcpy(got.data(), src.data(), src.size());
                std::memcpy(want.data(), src.data(), src.size());
                fn(got.data(), w, cx, kx, dy, ky);
                ref(want.data(), w, cx, kx, dy, ky);
                const std::string d = Compare(Where("CentrePriorRow cx " + std::to_string(cx) + " kx " +
                                                        std::to_string(kx) + " dy " + std::to_string(dy) + " ky " +
                                                        std::to_string(ky),
                                                    w, fill),
                                              want.data(), got.data(), got.size());
                if (!d.empty()) return d;
            }
    return "";
}

std::string CheckBlendBlock16(Isa level, uint32_t seed) {
    const auto fn = K(level).BlendBlock16, ref = K(Isa::Scalar).BlendBlock16;
    std::mt19937 rng(seed);
    // 16 is the tightest pitch for a block of 16 columns, 17 and 31 shift the alignment from row
    // to row, and 512 equals the bench's map width.
    for (int pitch : {16, 17, 31, 512})
        for (int weight : {250, 238, 0, 1, 255, 256, static_cast<int>(rng() % 257)})
            for (Fill fc : kFills)
                for (Fill fp : {Fill::Random, Fill::Zero, Fill::Full}) {
                    Plane cur(pitch, 16), prev(pitch, 16);
                    cur.Fill(fc, rng);
                    prev.Fill(fp, rng);
                    Plane got(pitch, 16), want(pitch, 16);
                    // The copy runs from the first pixel over the whole buffer, so it relies on
                    // cur and got having the same pitch and height.
                    std::memcpy(got.At(0, 0), cur.At(0, 0), got.bytes.size());
                    std::memcpy(want.At(0, 0), cur.At(0, 0), want.bytes.size());
                    fn(got.At(0, 0), prev.At(0, 0), pitch, weight);
                    ref(want.At(0, 0), prev.At(0, 0), pitch, weight);
                    // The full planes are compared, including the columns right of the block. At
                    // pitch 17 that is one column per row, which shows a write beyond the 16
                    // pixels.
                    const std::string d = Compare("BlendBlock16 pitch " + std::to_string(pitch) + " weight " +
                                                      std::to_string(weight) + " " + FillName(fc),
                                                  want.At(0, 0), got.At(0, 0), got.bytes.size());
                    if (!d.empty()) return d;
                }
    return "";
}

std::string CheckLumaCueRow(Isa level, uint32_t seed) {
    const auto fn = K(level).LumaCueRow, ref = K(Isa::Scalar).LumaCueRow;
    std::mt19937 rng(seed);
    for (int w : Widths(true))
        for (Fill fd : kFills)
            for (Fill fl : {Fill::Random, Fill::Full, Fill::Smooth}) {
                Bytes luma(static_cast<size_t>(w));
                FillBytes(luma.data(), luma.size(), fl, rng);
                Bytes got(static_cast<size_t>(w) + 1), want(got.size());
                // Only the first w bytes are filled. The memcpy below takes all w + 1, so the
                // guard starts out equal on both sides whatever it holds.
                FillBytes(got.data(), static_cast<size_t>(w), fd, rng);
                std::memcpy(want.data(), got.data(), got.size());
                fn(got.data(), luma.data(), w);
                ref(want.data(), luma.data(), w);
                const std::string d = Compare(Where("LumaCueRow", w, fd), want.data(), got.data(), got.size());
                if (!d.empty()) return d;
            }
    return "";
}

// Bench workloads: rows of the 512 x 400 padded analysis map.
constexpr int kMapWidth = 512;
// The benches store one output value here. As the store is volatile, the compiler cannot treat
// that value as unused.
volatile int g_sink;

// The source stays the same through all iterations and the sums are written afresh. The fixed seed
// gives each level the same row, so their timings can be compared.
template <RowSumsFn DepthFilterKernels::*Slot> int64_t RunRowSums(Isa level, int64_t iterations) {
    const RowSumsFn fn = K(level).*Slot;
    std::mt19937 rng(3);
    Bytes src(kMapWidth);
    FillBytes(src.data(), src.size(), Fill::Smooth, rng);
    std::vector<int16_t> sums(kMapWidth);
    for (int64_t i = 0; i < iterations; ++i) fn(src.data(), sums.data(), kMapWidth);
    g_sink = sums[100];
    return kMapWidth;
}

template <ColumnsFn DepthFilterKernels::*Slot, int Taps> int64_t RunColumns(Isa level, int64_t iterations) {
    const ColumnsFn fn = K(level).*Slot;
    std::mt19937 rng(4);
    std::vector<int16_t> sums(kMapWidth * Taps);
    // The sums stay within what Taps rows of bytes can add up to, 0 to 1275 for 5 taps and 0 to
    // 765 for 3, as in CheckColumns.
    for (auto& s : sums) s = static_cast<int16_t>(rng() % (255 * Taps + 1));
    Bytes dst(kMapWidth);
    // The stride equals the width here, so the Taps rows lie back to back and fill sums exactly.
    for (int64_t i = 0; i < iterations; ++i) fn(sums.data(), kMapWidth, dst.data(), kMapWidth);
    g_sink = dst[100];
    return kMapWidth;
}

int64_t RunHalveRow(Isa level, int64_t iterations) {
    const auto fn = K(level).HalveRow;
    std::mt19937 rng(5);
    Bytes top(kMapWidth), bottom(kMapWidth), dst(kMapWidth / 2);
    FillBytes(top.data(), top.size(), Fill::Smooth, rng);
    FillBytes(bottom.data(), bottom.size(), Fill::Random, rng);
    for (int64_t i = 0; i < iterations; ++i) fn(top.data(), bottom.data(), dst.data(), kMapWidth / 2);
    g_sink = dst[10];
    // Output pixels per call: 512 input pixels from each row make 256. RunDoubleRow counts its
    // output too, so it returns kMapWidth although it passes half of that.
    return kMapWidth / 2;
}

int64_t RunDoubleRow(Isa level, int64_t iterations) {
    const auto fn = K(level).DoubleRow;
    std::mt19937 rng(6);
    Bytes src(kMapWidth / 2), dst(kMapWidth);
    FillBytes(src.data(), src.size(), Fill::Smooth, rng);
    for (int64_t i = 0; i < iterations; ++i) fn(src.data(), dst.data(), kMapWidth / 2);
    g_sink = dst[10];
    return kMapWidth;
}

int64_t RunCentrePriorRow(Isa level, int64_t iterations) {
    const auto fn = K(level).CentrePriorRow;
    std::mt19937 rng(7);
    Bytes row(480);
    FillBytes(row.data(), row.size(), Fill::Smooth, rng);
    // The row is reused without a refill, so each call works on the result of the one before. The
    // row distance cycles from -180 to 179, so the timing does not rest on a single value.
    for (int64_t i = 0; i < iterations; ++i) fn(row.data(), 480, 240, 32, static_cast<int>(i % 360) - 180, 41);
    g_sink = row[10];
    return 480;
}

int64_t RunBlendBlock16(Isa level, int64_t iterations) {
    const auto fn = K(level).BlendBlock16;
    std::mt19937 rng(8);
    Plane cur(kMapWidth, 24), prev(kMapWidth, 24);
    cur.Fill(Fill::Smooth, rng);
    prev.Fill(Fill::Random, rng);
    // The 24 rows leave room for the offset: the previous block covers rows 3 to 18 and columns 19
    // to 34. The current block moves over 30 places, from column 16 to 480, and the last one ends
    // at column 495, inside the 512.
    for (int64_t i = 0; i < iterations; ++i) fn(cur.At(16 * (1 + i % 30), 0), prev.At(19, 3), kMapWidth, 250);
    // Column 20, row 5 lies in the block of the first iteration, columns 16 to 31, so it is a
    // pixel the bench has worked on.
    g_sink = *cur.At(20, 5);
    // Pixels per call, 16 * 16.
    return 256;
}

int64_t RunLumaCueRow(Isa level, int64_t iterations) {
    const auto fn = K(level).LumaCueRow;
    std::mt19937 rng(9);
    Bytes depth(480), luma(480);
    FillBytes(depth.data(), depth.size(), Fill::Random, rng);
    FillBytes(luma.data(), luma.size(), Fill::Smooth, rng);
    // The depth row is both input and output and is not refilled, so later iterations start from
    // values already changed.
    for (int64_t i = 0; i < iterations; ++i) fn(depth.data(), luma.data(), 480);
    g_sink = depth[10];
    return 480;
}

} // namespace

// Counts the kernels by size, which is right only while every member of the table is a function
// pointer.
KernelFamily DepthFilterFamily() { return {"DepthFilterKernels", sizeof(DepthFilterKernels) / sizeof(AnyFn)}; }

// The number given to CheckColumns and RunColumns must go with the kernel beside it, since it
// sizes the rows of sums: 5 for BoxColumns5 and 3 for BoxColumns3. A wrong number would still
// compile, as both kernels have the same type.
std::vector<KernelSlot> DepthFilterSlots() {
    using D = DepthFilterKernels;
    return {
        {"DepthFilterKernels", "BoxRow5", [](Isa l) { return Erase(K(l).BoxRow5); }, CheckRowSums<&D::BoxRow5>,
         {{"DepthFilter.BoxRow5", RunRowSums<&D::BoxRow5>}}},
        {"DepthFilterKernels", "BoxRow3", [](Isa l) { return Erase(K(l).BoxRow3); }, CheckRowSums<&D::BoxRow3>,
         {{"DepthFilter.BoxRow3", RunRowSums<&D::BoxRow3>}}},
        {"DepthFilterKernels", "BoxColumns5", [](Isa l) { return Erase(K(l).BoxColumns5); },
         CheckColumns<&D::BoxColumns5, 5>, {{"DepthFilter.BoxColumns5", RunColumns<&D::BoxColumns5, 5>}}},
        {"DepthFilterKernels", "BoxColumns3", [](Isa l) { return Erase(K(l).BoxColumns3); },
         CheckColumns<&D::BoxColumns3, 3>, {{"DepthFilter.BoxColumns3", RunColumns<&D::BoxColumns3, 3>}}},
        {"DepthFilterKernels", "HalveRow", [](Isa l) { return Erase(K(l).HalveRow); }, CheckHalveRow,
         {{"DepthFilter.HalveRow", RunHalveRow}}},
        {"DepthFilterKernels", "DoubleRow", [](Isa l) { return Erase(K(l).DoubleRow); }, CheckDoubleRow,
         {{"DepthFilter.DoubleRow", RunDoubleRow}}},
        {"DepthFilterKernels", "CentrePriorRow", [](Isa l) { return Erase(K(l).CentrePriorRow); },
         CheckCentrePriorRow, {{"DepthFilter.CentrePriorRow", RunCentrePriorRow}}},
        {"DepthFilterKernels", "BlendBlock16", [](Isa l) { return Erase(K(l).BlendBlock16); }, CheckBlendBlock16,
         {{"DepthFilter.BlendBlock16", RunBlendBlock16}}},
        {"DepthFilterKernels", "LumaCueRow", [](Isa l) { return Erase(K(l).LumaCueRow); }, CheckLumaCueRow,
         {{"DepthFilter.LumaCueRow", RunLumaCueRow}}},
    };
}

} // namespace qz::kernels
