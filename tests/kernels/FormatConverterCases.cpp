// Format converter row kernels: every SIMD variant against its reference.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "pipeline/FormatConverterKernels.h"

namespace qz::kernels {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidths[] = {1, 2, 3, 7, 8, 15, 16, 17, 30, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 127, 130, 257};
constexpr uint8_t kGuard = 0xA5;
constexpr int kSlack = 40; // guard bytes after every output row

// 0: random, 1: all 0, 2: all 255, 3: columns alternating 0 / 255.
void Fill(Bytes& b, int mode, std::mt19937& rng) {
    for (size_t i = 0; i < b.size(); ++i) {
        switch (mode) {
        case 0: b[i] = static_cast<uint8_t>(rng()); break;
        case 1: b[i] = 0; break;
        case 2: b[i] = 255; break;
        default: b[i] = (i / 3) & 1 ? 255 : 0; break;
        }
    }
}

std::string Where(const char* what, int width, int offset, int mode, size_t at) {
    return std::string(what) + " differs at byte " + std::to_string(at) + " (width " + std::to_string(width) +
           ", offset " + std::to_string(offset) + ", fill " + std::to_string(mode) + ")";
}

std::string FirstDiff(const char* what, const Bytes& a, const Bytes& b, int width, int offset, int mode) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return Where(what, width, offset, mode, i);
    return "";
}

// Source rows are allocated to the exact byte so that a sanitizer build
// catches any read past the width.
std::string CheckRowPair(fmt::RgbRowPairFn ref, fmt::RgbRowPairFn var, int bytesPerPixel, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int width : kWidths)
        for (int offset = 0; offset < 4; ++offset)
            for (int mode = 0; mode < 4; ++mode) {
                const size_t n = static_cast<size_t>(offset) + static_cast<size_t>(width) * bytesPerPixel;
                Bytes s0(n), s1(n);
                Fill(s0, mode, rng);
                Fill(s1, mode == 3 ? 1 : mode, rng);
                const size_t ly = static_cast<size_t>(width) + kSlack, lc = static_cast<size_t>(width / 2) + kSlack;
                Bytes out[2][4] = {{Bytes(ly, kGuard), Bytes(ly, kGuard), Bytes(lc, kGuard), Bytes(lc, kGuard)},
                                   {Bytes(ly, kGuard), Bytes(ly, kGuard), Bytes(lc, kGuard), Bytes(lc, kGuard)}};
                ref(s0.data() + offset, s1.data() + offset, width, out[0][0].data(), out[0][1].data(),
                    out[0][2].data(), out[0][3].data());
                var(s0.data() + offset, s1.data() + offset, width, out[1][0].data(), out[1][1].data(),
                    out[1][2].data(), out[1][3].data());
                static const char* names[] = {"luma row 0", "luma row 1", "U", "V"};
                for (int p = 0; p < 4; ++p) {
                    std::string e = FirstDiff(names[p], out[0][p], out[1][p], width, offset, mode);
                    if (!e.empty()) return e;
                }
            }
    return "";
}

std::string CheckYuy2Row(fmt::RgbYuy2RowFn ref, fmt::RgbYuy2RowFn var, int bytesPerPixel, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int width : kWidths)
        for (int offset = 0; offset < 4; ++offset)
            for (int mode = 0; mode < 4; ++mode) {
                Bytes s(static_cast<size_t>(offset) + static_cast<size_t>(width) * bytesPerPixel);
                Fill(s, mode, rng);
                const size_t no = static_cast<size_t>(4 * ((width + 1) / 2)) + kSlack;
                Bytes a(no, kGuard), b(no, kGuard);
                ref(s.data() + offset, width, a.data());
                var(s.data() + offset, width, b.data());
                std::string e = FirstDiff("packed row", a, b, width, offset, mode);
                if (!e.empty()) return e;
            }
    return "";
}

std::string CheckSplit(fmt::SplitChromaFn ref, fmt::SplitChromaFn var, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int pairs : kWidths)
        for (int offset = 0; offset < 4; ++offset)
            for (int mode = 0; mode < 4; ++mode) {
                Bytes s(static_cast<size_t>(offset + 2 * pairs));
                Fill(s, mode, rng);
                const size_t no = static_cast<size_t>(pairs) + kSlack;
                Bytes u0(no, kGuard), v0(no, kGuard), u1(no, kGuard), v1(no, kGuard);
                ref(s.data() + offset, pairs, u0.data(), v0.data());
                var(s.data() + offset, pairs, u1.data(), v1.data());
                std::string e = FirstDiff("U", u0, u1, pairs, offset, mode);
                if (e.empty()) e = FirstDiff("V", v0, v1, pairs, offset, mode);
                if (!e.empty()) return e;
            }
    return "";
}

// ---- bench bodies: one 1920 x 1080 picture per iteration ------------------

constexpr int kW = 1920, kH = 1080;

struct Picture {
    Bytes src, y, u, v, packed;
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

int64_t BenchRowPair(fmt::RgbRowPairFn fn, int bytesPerPixel, Picture& p, int64_t iterations) {
    const size_t pitch = static_cast<size_t>(kW) * bytesPerPixel;
    for (int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < kH / 2; ++k)
            fn(p.src.data() + pitch * 2 * k, p.src.data() + pitch * (2 * k + 1), kW, &p.y[size_t(2 * k) * kW],
               &p.y[size_t(2 * k + 1) * kW], &p.u[size_t(k) * (kW / 2)], &p.v[size_t(k) * (kW / 2)]);
    return int64_t(kW) * kH;
}

int64_t BenchYuy2Row(fmt::RgbYuy2RowFn fn, int bytesPerPixel, Picture& p, int64_t iterations) {
    const size_t pitch = static_cast<size_t>(kW) * bytesPerPixel;
    for (int64_t i = 0; i < iterations; ++i)
        for (int r = 0; r < kH; ++r) fn(p.src.data() + pitch * r, kW, &p.packed[size_t(r) * kW * 2]);
    return int64_t(kW) * kH;
}

int64_t BenchSplit(fmt::SplitChromaFn fn, Picture& p, int64_t iterations) {
    for (int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < kH / 2; ++k)
            fn(p.src.data() + size_t(k) * kW, kW / 2, &p.u[size_t(k) * (kW / 2)], &p.v[size_t(k) * (kW / 2)]);
    return int64_t(kW) * (kH / 2);
}

Picture& Pic(int bytesPerPixel) {
    static Picture p2(2), p3(3), p4(4);
    return bytesPerPixel == 2 ? p2 : bytesPerPixel == 3 ? p3 : p4;
}

} // namespace

std::vector<KernelCase> FormatConverterCases() {
    using namespace fmt;
    return {
        {"Rgb32ToPlanarRowPair", "ref", Isa::Scalar, nullptr,
         [](int64_t n) { return BenchRowPair(Rgb32RowPairRef, 4, Pic(4), n); }},
        {"Rgb32ToPlanarRowPair", "sse2", Isa::SSE2,
         [](uint32_t s) { return CheckRowPair(Rgb32RowPairRef, Rgb32RowPairSse2, 4, s); },
         [](int64_t n) { return BenchRowPair(Rgb32RowPairSse2, 4, Pic(4), n); }},
        {"Rgb24ToPlanarRowPair", "ref", Isa::Scalar, nullptr,
         [](int64_t n) { return BenchRowPair(Rgb24RowPairRef, 3, Pic(3), n); }},
        {"Rgb24ToPlanarRowPair", "ssse3", Isa::SSSE3,
         [](uint32_t s) { return CheckRowPair(Rgb24RowPairRef, Rgb24RowPairSsse3, 3, s); },
         [](int64_t n) { return BenchRowPair(Rgb24RowPairSsse3, 3, Pic(3), n); }},
        {"Yuy2ToPlanarRowPair", "ref", Isa::Scalar, nullptr,
         [](int64_t n) { return BenchRowPair(Yuy2RowPairRef, 2, Pic(2), n); }},
        {"Yuy2ToPlanarRowPair", "sse2", Isa::SSE2,
         [](uint32_t s) { return CheckRowPair(Yuy2RowPairRef, Yuy2RowPairSse2, 2, s); },
         [](int64_t n) { return BenchRowPair(Yuy2RowPairSse2, 2, Pic(2), n); }},
        {"Rgb32ToYuy2Row", "ref", Isa::Scalar, nullptr,
         [](int64_t n) { return BenchYuy2Row(Rgb32Yuy2RowRef, 4, Pic(4), n); }},
        {"Rgb32ToYuy2Row", "sse2", Isa::SSE2,
         [](uint32_t s) { return CheckYuy2Row(Rgb32Yuy2RowRef, Rgb32Yuy2RowSse2, 4, s); },
         [](int64_t n) { return BenchYuy2Row(Rgb32Yuy2RowSse2, 4, Pic(4), n); }},
        {"Rgb24ToYuy2Row", "ref", Isa::Scalar, nullptr,
         [](int64_t n) { return BenchYuy2Row(Rgb24Yuy2RowRef, 3, Pic(3), n); }},
        {"Rgb24ToYuy2Row", "ssse3", Isa::SSSE3,
         [](uint32_t s) { return CheckYuy2Row(Rgb24Yuy2RowRef, Rgb24Yuy2RowSsse3, 3, s); },
         [](int64_t n) { return BenchYuy2Row(Rgb24Yuy2RowSsse3, 3, Pic(3), n); }},
        {"Nv12SplitChroma", "ref", Isa::Scalar, nullptr, [](int64_t n) { return BenchSplit(SplitChromaRef, Pic(2), n); }},
        {"Nv12SplitChroma", "sse2", Isa::SSE2, [](uint32_t s) { return CheckSplit(SplitChromaRef, SplitChromaSse2, s); },
         [](int64_t n) { return BenchSplit(SplitChromaSse2, Pic(2), n); }},
    };
}

} // namespace qz::kernels
