// Overlay blend kernels: every table pointer against the plain one, on
// exactly sized inputs (the last chroma sample reads the run's last source
// byte, never one past it).
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "pipeline/OverlayBlendKernels.h"

namespace qz::kernels {
namespace {

// Checks four overlay blend kernels, packed and planar for luma and chroma, against the Scalar
// table and times them. CheckBoth holds the shared part: it sizes and fills the inputs, makes
// equal destinations, calls a lambda that runs both kernels, and compares up to two planes. The
// four Check functions supply the lambda and the source size per sample. OverlayBlendSlots joins
// each pointer with its check and its benchmark.
const OverlayBlendKernels& K(Isa level) { return OverlayBlendKernelsFor(level); }

// Takes every count up to 40, then the neighbours of 64, then two long rows, one of them odd, so a
// vector loop is left with many different remainders.
std::vector<int> Counts() {
    std::vector<int> c;
    for (int n = 0; n <= 40; ++n) c.push_back(n);
    for (int n : {63, 64, 65, 960, 1919}) c.push_back(n);
    return c;
}

// Alpha fills that matter: all 0, all 255, random, and 0/255 alternating.
void FillAlpha(uint8_t* a, size_t n, int kind, std::mt19937& rng) {
    for (size_t i = 0; i < n; ++i)
        a[i] = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? static_cast<uint8_t>(rng()) : (i & 1 ? 255 : 0);
}

// In the arguments of run, d0 and d1 belong to the tested kernel and e0 and e1 to the plain one.
// Luma kernels leave the second pair alone, so its comparison then passes trivially.
template <class Run>
std::string CheckBoth(const char* name, uint32_t seed, size_t srcPerSample, size_t srcLess, Run run) {
    std::mt19937 rng(seed);
    for (int n : Counts())
        for (Fill f : kFills)
            for (int ak = 0; ak < 4; ++ak) {
                // The subtraction is unsigned and would wrap for n = 0, hence the separate case.
                // Three packed chroma samples need 8 * 3 - 4 = 20 bytes, that is 5 pixels; three
                // planar ones need 2 * 3 - 1 = 5 bytes.
                const size_t srcBytes = n ? srcPerSample * static_cast<size_t>(n) - srcLess : 0;
                Bytes src(srcBytes), alpha(srcBytes);
                FillBytes(src.data(), srcBytes, f, rng);
                FillAlpha(alpha.data(), srcBytes, ak, rng);
                Bytes d0(static_cast<size_t>(n)), d1(static_cast<size_t>(n));
                FillBytes(d0.data(), d0.size(), Fill::Random, rng);
                Bytes e0(d0.size()), e1(d0.size());
                // All four planes start with the same bytes, because a blend reads the destination
                // it writes over and the results are only comparable from equal starts.
                for (size_t i = 0; i < d0.size(); ++i) d1[i] = e0[i] = e1[i] = d0[i];
                run(d0.data(), d1.data(), e0.data(), e1.data(), src.data(), alpha.data(), n);
                const std::string what = std::string(name) + " count " + std::to_string(n) + " " + FillName(f) +
                                         " alpha " + std::to_string(ak);
                std::string d = Compare(what, e0.data(), d0.data(), d0.size());
                if (d.empty()) d = Compare(what + " (second plane)", e1.data(), d1.data(), d1.size());
                if (!d.empty()) return d;
            }
    return "";
}

std::string CheckLumaPacked(Isa level, uint32_t seed) {
    const auto fn = K(level).blendLumaPacked, ref = K(Isa::Scalar).blendLumaPacked;
    return CheckBoth("blendLumaPacked", seed, 4, 0,
                     [&](uint8_t* d, uint8_t*, uint8_t* e, uint8_t*, uint8_t* px, const uint8_t* a, int n) {
                         // Alpha is the fourth byte of each pixel. It replaces the picture fill
                         // there, so the alpha kinds also reach the packed format.
                         for (int i = 0; i < n; ++i) px[4 * i + 3] = a[4 * i];
                         fn(d, px, n);
                         ref(e, px, n);
                     });
}

// 2n - 1 pixels: the last chroma sample's pixel ends the buffer.
std::string CheckChromaPacked(Isa level, uint32_t seed) {
    const auto fn = K(level).blendChromaPacked, ref = K(Isa::Scalar).blendChromaPacked;
    return CheckBoth("blendChromaPacked", seed, 8, 4,
                     [&](uint8_t* d0, uint8_t* d1, uint8_t* e0, uint8_t* e1, uint8_t* px, const uint8_t* a, int n) {
                         // For n = 0 the signed bound is -1 and the loop does not run, which
                         // matters because the pixel buffer is empty then.
                         for (int i = 0; i < 2 * n - 1; ++i) px[4 * i + 3] = a[4 * i];
                         fn(d0, d1, px, n);
                         ref(e0, e1, px, n);
                     });
}

std::string CheckLumaPlanar(Isa level, uint32_t seed) {
    const auto fn = K(level).blendLumaPlanar, ref = K(Isa::Scalar).blendLumaPlanar;
    return CheckBoth("blendLumaPlanar", seed, 1, 0,
                     [&](uint8_t* d, uint8_t*, uint8_t* e, uint8_t*, uint8_t* s, const uint8_t* a, int n) {
                         fn(d, s, a, n);
                         ref(e, s, a, n);
                     });
}

// 2n - 1 source bytes: the last sample reads the last byte.
std::string CheckChromaPlanar(Isa level, uint32_t seed) {
    const auto fn = K(level).blendChromaPlanar, ref = K(Isa::Scalar).blendChromaPlanar;
    return CheckBoth("blendChromaPlanar", seed, 2, 1,
                     [&](uint8_t* d0, uint8_t* d1, uint8_t* e0, uint8_t* e1, uint8_t* s, const uint8_t* a, int n) {
                         // The test for n keeps the end of the range from lying before its start
                         // when there are no samples.
                         std::vector<uint8_t> sv(s, s + (n ? 2 * n - 1 : 0));
                         // Derives a second plane that differs from the first, so swapped chroma
                         // sources would show. A byte of 100 becomes 703, which is stored as 191.
                         for (auto& b : sv) b = static_cast<uint8_t>(b * 7 + 3);
                         // The copy gives the second plane a buffer of its own with the exact
                         // size, like the first.
                         Bytes v(sv.size());
                         for (size_t i = 0; i < sv.size(); ++i) v[i] = sv[i];
                         fn(d0, d1, s, v.data(), a, n);
                         ref(e0, e1, s, v.data(), a, n);
                     });
}

volatile int g_sink;

// One 1920-wide subtitle row: luma of every pixel, chroma of every other.
int64_t RunLumaPacked(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Bytes px(1920 * 4), dst(1920);
    FillBytes(px.data(), px.size(), Fill::Random, rng);
    // The destination is never reset, so each iteration blends over the result of the last. The
    // table lookup is inside the loop and is timed too.
    for (int64_t i = 0; i < iterations; ++i) K(level).blendLumaPacked(dst.data(), px.data(), 1920);
    g_sink = dst[7];
    return 1920;
}

int64_t RunChromaPacked(Isa level, int64_t iterations) {
    std::mt19937 rng(4);
    Bytes px(1920 * 4), u(960), v(960);
    FillBytes(px.data(), px.size(), Fill::Random, rng);
    // 960 samples step over the 1920 pixels two at a time, and the return value counts samples per
    // plane.
    for (int64_t i = 0; i < iterations; ++i) K(level).blendChromaPacked(u.data(), v.data(), px.data(), 960);
    g_sink = u[7] + v[9];
    return 960;
}

int64_t RunLumaPlanar(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Bytes s(1920), a(1920), dst(1920);
    FillBytes(s.data(), s.size(), Fill::Random, rng);
    FillBytes(a.data(), a.size(), Fill::Random, rng);
    for (int64_t i = 0; i < iterations; ++i) K(level).blendLumaPlanar(dst.data(), s.data(), a.data(), 1920);
    g_sink = dst[7];
    return 1920;
}

// Uses 959 samples instead of 960, which leaves 15 over after blocks of 16, so the tail is part of
// the timing. The last sample is at source byte 1916 of 1920, and the return value matches the
// count.
int64_t RunChromaPlanar(Isa level, int64_t iterations) {
    std::mt19937 rng(6);
    Bytes su(1920), sv(1920), a(1920), u(960), v(960);
    FillBytes(su.data(), su.size(), Fill::Random, rng);
    FillBytes(sv.data(), sv.size(), Fill::Random, rng);
    FillBytes(a.data(), a.size(), Fill::Random, rng);
    for (int64_t i = 0; i < iterations; ++i)
        K(level).blendChromaPlanar(u.data(), v.data(), su.data(), sv.data(), a.data(), 959);
    g_sink = u[7] + v[9];
    return 959;
}

} // namespace

// Derived from the table's size, so it grows with the struct while the slot list does not.
KernelFamily OverlayBlendFamily() { return {"OverlayBlendKernels", sizeof(OverlayBlendKernels) / sizeof(AnyFn)}; }

// The getters are lambdas without captures that look the pointer up when called, not while the
// list is built.
std::vector<KernelSlot> OverlayBlendSlots() {
    return {
        {"OverlayBlendKernels", "blendLumaPacked", [](Isa l) { return Erase(K(l).blendLumaPacked); },
         CheckLumaPacked, {{"OverlayBlend.blendLumaPacked", RunLumaPacked}}},
        {"OverlayBlendKernels", "blendChromaPacked", [](Isa l) { return Erase(K(l).blendChromaPacked); },
         CheckChromaPacked, {{"OverlayBlend.blendChromaPacked", RunChromaPacked}}},
        {"OverlayBlendKernels", "blendLumaPlanar", [](Isa l) { return Erase(K(l).blendLumaPlanar); },
         CheckLumaPlanar, {{"OverlayBlend.blendLumaPlanar", RunLumaPlanar}}},
        {"OverlayBlendKernels", "blendChromaPlanar", [](Isa l) { return Erase(K(l).blendChromaPlanar); },
         CheckChromaPlanar, {{"OverlayBlend.blendChromaPlanar", RunChromaPlanar}}},
    };
}

} // namespace qz::kernels
