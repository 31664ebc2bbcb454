// Format converter row kernels: every table pointer against the plain one.
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "pipeline/FormatConverterKernels.h"

namespace qz::kernels {
namespace {

const FormatConverterKernels& K(Isa level) { return FormatConverterKernelsFor(level); }

// The widths sit one below, on and one above 16, 32, 48 and 64, so a vector loop meets no tail, a
// one-pixel tail and an almost full one. CheckSplit uses the same numbers as pair counts.
constexpr int kWidths[] = {1, 2, 3, 7, 8, 15, 16, 17, 30, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 127, 130, 257};
// The slack holds kGuard in both the wanted and the got buffer and is compared along with the row,
// so a variant that writes past the row where the reference does not shows as a difference.
constexpr size_t kSlack = 40; // guard bytes after every output row
constexpr Fill kRowFills[] = {Fill::Random, Fill::Zero, Fill::Full, Fill::Checker};

std::string Where(const std::string& e, int width, int offset, Fill fill) {
    return e + " (width " + std::to_string(width) + ", offset " + std::to_string(offset) + ", fill " + FillName(fill) + ")";
}

// Source rows are allocated to the exact byte so that a sanitizer build
// catches any read past the width.
template <RowPairFn FormatConverterKernels::*Slot, int BytesPerPixel>
std::string CheckRowPair(Isa level, uint32_t seed) {
    const RowPairFn ref = K(Isa::Scalar).*Slot, fn = K(level).*Slot;
    std::mt19937 rng(seed);
    for (int width : kWidths)
        for (int offset = 0; offset < 4; ++offset)
            for (Fill fill : kRowFills) {
                const size_t n = static_cast<size_t>(width) * BytesPerPixel;
                Bytes s0(n, offset), s1(n, offset);
                FillBytes(s0.data(), n, fill, rng);
                // FillBytes starts Checker at 0 in each row, so two Checker rows would be equal.
                // Zero in the second row makes every other byte differ by 255 between the rows.
                FillBytes(s1.data(), n, fill == Fill::Checker ? Fill::Zero : fill, rng);
                // Luma takes one byte a pixel, chroma one for two pixels, rounded down: width 7
                // gives 47 luma bytes and 43 for each chroma plane, and width 1 leaves the chroma
                // rows nothing but the 40 bytes of slack.
                const size_t ly = static_cast<size_t>(width) + kSlack, lc = static_cast<size_t>(width / 2) + kSlack;
                Bytes want[4] = {Bytes(ly), Bytes(ly), Bytes(lc), Bytes(lc)};
                Bytes got[4] = {Bytes(ly), Bytes(ly), Bytes(lc), Bytes(lc)};
                ref(s0.data(), s1.data(), width, want[0].data(), want[1].data(), want[2].data(), want[3].data());
                fn(s0.data(), s1.data(), width, got[0].data(), got[1].data(), got[2].data(), got[3].data());
                static const char* names[] = {"luma row 0", "luma row 1", "U", "V"};
                for (int p = 0; p < 4; ++p) {
                    const std::string e = Compare(names[p], want[p].data(), got[p].data(), want[p].size());
                    if (!e.empty()) return Where(e, width, offset, fill);
                }
            }
    return "";
}

template <RgbYuy2RowFn FormatConverterKernels::*Slot, int BytesPerPixel>
std::string CheckYuy2Row(Isa level, uint32_t seed) {
    const RgbYuy2RowFn ref = K(Isa::Scalar).*Slot, fn = K(level).*Slot;
    std::mt19937 rng(seed);
    for (int width : kWidths)
        for (int offset = 0; offset < 4; ++offset)
            for (Fill fill : kRowFills) {
                const size_t n = static_cast<size_t>(width) * BytesPerPixel;
                Bytes s(n, offset);
                FillBytes(s.data(), n, fill, rng);
                // Two pixels share four bytes, and an odd last pixel still takes a full group:
                // width 3 gives 4 * 2 = 8 bytes plus the slack, 48 in all.
                const size_t no = static_cast<size_t>(4 * ((width + 1) / 2)) + kSlack;
                Bytes want(no), got(no);
                ref(s.data(), width, want.data());
                fn(s.data(), width, got.data());
                const std::string e = Compare("packed row", want.data(), got.data(), no);
                if (!e.empty()) return Where(e, width, offset, fill);
            }
    return "";
}

std::string CheckSplit(Isa level, uint32_t seed) {
    const SplitChromaFn ref = K(Isa::Scalar).splitChroma, fn = K(level).splitChroma;
    std::mt19937 rng(seed);
    for (int pairs : kWidths)
        for (int offset = 0; offset < 4; ++offset)
            for (Fill fill : kRowFills) {
                // The interleaved source has two bytes a pair: 17 pairs read 34 bytes and give 17
                // for U and 17 for V.
                Bytes s(static_cast<size_t>(2 * pairs), offset);
                FillBytes(s.data(), s.size(), fill, rng);
                const size_t no = static_cast<size_t>(pairs) + kSlack;
                Bytes u0(no), v0(no), u1(no), v1(no);
                ref(s.data(), pairs, u0.data(), v0.data());
                fn(s.data(), pairs, u1.data(), v1.data());
                std::string e = Compare("U", u0.data(), u1.data(), no);
                if (e.empty()) e = Compare("V", v0.data(), v1.data(), no);
                if (!e.empty()) return Where(e, pairs, offset, fill);
            }
    return "";
}

std::string CheckLumaRow(Isa level, uint32_t seed) {
    const RgbLumaRowFn ref = K(Isa::Scalar).rgbLumaRow, fn = K(level).rgbLumaRow;
    std::mt19937 rng(seed);
    for (int bpp : {3, 4})
        for (int width : kWidths) {
            // No offset is used here and only random data, hence the fixed 0 and Fill::Random in
            // the message below.
            Bytes s(static_cast<size_t>(width) * bpp);
            FillBytes(s.data(), s.size(), Fill::Random, rng);
            Bytes want(static_cast<size_t>(width) + kSlack), got(want.size());
            ref(s.data(), bpp, width, want.data());
            fn(s.data(), bpp, width, got.data());
            const std::string e = Compare("luma row", want.data(), got.data(), want.size());
            if (!e.empty()) return Where(e, width, 0, Fill::Random);
        }
    return "";
}

// ---- bench bodies: one 1920 x 1080 picture per iteration ------------------

constexpr int kW = 1920, kH = 1080;

// Holds the source and the outputs for all the row kernels; a bench uses the ones it needs. The u
// and v planes are 960 x 540, and packed has two bytes a pixel. The fixed seed gives the same
// source bytes on each run, so timings can be compared.
struct Picture {
    std::vector<uint8_t> src, y, u, v, packed;
    explicit Picture(int bytesPerPixel) {
        std::mt19937 rng(7);
        src.resize(static_cast<size_t>(kW) * kH * bytesPerPixel);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        y.resize(static_cast<size_t>(kW) * kH);
        u.resize(static_cast<size_t>(kW / 2) * (kH / 2));
        v.resize(u.size());
        packed.resize(static_cast<size_t>(kW) * 2 * kH);
    }
};

// The first call builds all three pictures, and the benches make it before their loop. The
// pictures are shared, so each run overwrites the outputs of the last. Anything other than 2 or 3
// selects the four-byte picture.
Picture& Pic(int bytesPerPixel) {
    static Picture p2(2), p3(3), p4(4);
    return bytesPerPixel == 2 ? p2 : bytesPerPixel == 3 ? p3 : p4;
}

template <RowPairFn FormatConverterKernels::*Slot, int BytesPerPixel>
int64_t RunRowPair(Isa level, int64_t iterations) {
    const RowPairFn fn = K(level).*Slot;
    Picture& p = Pic(BytesPerPixel);
    const size_t pitch = static_cast<size_t>(kW) * BytesPerPixel;
    // k counts row pairs, 540 in a picture: k = 1 reads source rows 2 and 3 and writes luma rows 2
    // and 3 and chroma row 1.
    for (int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < kH / 2; ++k)
            fn(p.src.data() + pitch * 2 * k, p.src.data() + pitch * (2 * k + 1), kW, &p.y[size_t(2 * k) * kW],
               &p.y[size_t(2 * k + 1) * kW], &p.u[size_t(k) * (kW / 2)], &p.v[size_t(k) * (kW / 2)]);
    // The units of one iteration, not of the whole run: 1920 * 1080 = 2,073,600 pixels.
    return int64_t(kW) * kH;
}

template <RgbYuy2RowFn FormatConverterKernels::*Slot, int BytesPerPixel>
int64_t RunYuy2Row(Isa level, int64_t iterations) {
    const RgbYuy2RowFn fn = K(level).*Slot;
    Picture& p = Pic(BytesPerPixel);
    const size_t pitch = static_cast<size_t>(kW) * BytesPerPixel;
    for (int64_t i = 0; i < iterations; ++i)
        for (int r = 0; r < kH; ++r) fn(p.src.data() + pitch * r, kW, &p.packed[size_t(r) * kW * 2]);
    return int64_t(kW) * kH;
}

int64_t RunSplit(Isa level, int64_t iterations) {
    const SplitChromaFn fn = K(level).splitChroma;
    // The two-byte picture only serves as a large enough source: 540 rows of 1920 interleaved
    // bytes are read, a quarter of its 4,147,200.
    Picture& p = Pic(2);
    for (int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < kH / 2; ++k)
            fn(p.src.data() + size_t(k) * kW, kW / 2, &p.u[size_t(k) * (kW / 2)], &p.v[size_t(k) * (kW / 2)]);
    return int64_t(kW) * (kH / 2);
}

int64_t RunLumaRow(Isa level, int64_t iterations) {
    const RgbLumaRowFn fn = K(level).rgbLumaRow;
    Picture& p = Pic(4);
    // One iteration is one row, so the return value is one row's width. i & 7 cycles through the
    // first eight source rows, while the output goes to the first luma row each time.
    for (int64_t i = 0; i < iterations; ++i) fn(p.src.data() + size_t(i & 7) * kW * 4, 4, kW, p.y.data());
    return kW;
}

template <auto Slot> AnyFn At(Isa level) { return Erase(K(level).*Slot); }

} // namespace

// The count comes from the size of the table, so a new slot raises it without an edit here. The
// division holds only while the table has nothing but function pointers.
KernelFamily FormatConverterFamily() {
    return {"FormatConverterKernels", sizeof(FormatConverterKernels) / sizeof(AnyFn)};
}

std::vector<KernelSlot> FormatConverterSlots() {
    using FK = FormatConverterKernels;
    const std::string f = "FormatConverterKernels";
    // BytesPerPixel must match the pixel size the slot reads, as it sizes the source rows to the
    // byte. Entries without a trailing level list change variant once, at SSE2; the rgb24 ones
    // change at SSSE3, and the empty list of rgbLumaRow means plain at every level.
    return {
        {f, "rgb32RowPair", At<&FK::rgb32RowPair>, CheckRowPair<&FK::rgb32RowPair, 4>,
         {{"Rgb32ToPlanarRowPair", RunRowPair<&FK::rgb32RowPair, 4>}}},
        {f, "rgb24RowPair", At<&FK::rgb24RowPair>, CheckRowPair<&FK::rgb24RowPair, 3>,
         {{"Rgb24ToPlanarRowPair", RunRowPair<&FK::rgb24RowPair, 3>}},
         {Isa::SSSE3}},
        {f, "yuy2RowPair", At<&FK::yuy2RowPair>, CheckRowPair<&FK::yuy2RowPair, 2>,
         {{"Yuy2ToPlanarRowPair", RunRowPair<&FK::yuy2RowPair, 2>}}},
        {f, "rgb32Yuy2Row", At<&FK::rgb32Yuy2Row>, CheckYuy2Row<&FK::rgb32Yuy2Row, 4>,
         {{"Rgb32ToYuy2Row", RunYuy2Row<&FK::rgb32Yuy2Row, 4>}}},
        {f, "rgb24Yuy2Row", At<&FK::rgb24Yuy2Row>, CheckYuy2Row<&FK::rgb24Yuy2Row, 3>,
         {{"Rgb24ToYuy2Row", RunYuy2Row<&FK::rgb24Yuy2Row, 3>}},
         {Isa::SSSE3}},
        {f, "splitChroma", At<&FK::splitChroma>, CheckSplit, {{"Nv12SplitChroma", RunSplit}}},
        {f, "rgbLumaRow", At<&FK::rgbLumaRow>, CheckLumaRow, {{"RgbLumaRow", RunLumaRow}}, {}},
    };
}

} // namespace qz::kernels
