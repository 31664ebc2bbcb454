// Block activity and 16x16 SAD: every path against the plain reference.
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/BlockMetrics.h"
#include "kernels/KernelCases.h"
#include "platform/System.h"

namespace qz::kernels {
namespace {

using namespace qz::block_metrics;

// An exactly sized plane, so that the sanitizers see any read past its end;
// 16-byte aligned when the size allows.
struct Plane {
    int stride = 0, height = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> data{nullptr, AlignedFree};

    Plane(int s, int h) : stride(s), height(h) {
        const size_t n = static_cast<size_t>(s) * h;
        data.reset(static_cast<uint8_t*>(n % 16 == 0 ? AlignedAlloc(n, 16) : std::malloc(n)));
    }
    uint8_t* At(int x, int y) { return data.get() + static_cast<ptrdiff_t>(y) * stride + x; }
    size_t Size() const { return static_cast<size_t>(stride) * height; }
};

enum class Fill { Random, Zero, Full, Checker, Smooth };
constexpr Fill kFills[] = {Fill::Random, Fill::Zero, Fill::Full, Fill::Checker, Fill::Smooth};

void FillPlane(Plane& p, Fill fill, std::mt19937& rng) {
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.stride; ++x) {
            uint8_t v = 0;
            switch (fill) {
            case Fill::Random: v = static_cast<uint8_t>(rng()); break;
            case Fill::Zero: v = 0; break;
            case Fill::Full: v = 255; break;
            case Fill::Checker: v = ((x + y) & 1) ? 255 : 0; break;
            case Fill::Smooth: v = static_cast<uint8_t>(x * 3 + y * 5 + (rng() & 3)); break;
            }
            *p.At(x, y) = v;
        }
    }
}

std::string Where(const char* what, int stride, int x, int y, int got, int want) {
    return std::string(what) + " stride " + std::to_string(stride) + " at (" + std::to_string(x) + "," +
           std::to_string(y) + "): got " + std::to_string(got) + ", want " + std::to_string(want);
}

// Block origins that break SIMD code: first and last columns and rows (the
// last one touching the plane's final byte), odd offsets, plus random ones.
std::vector<std::pair<int, int>> Origins(int stride, int height, int size, std::mt19937& rng) {
    const int maxX = stride - size, maxY = height - size;
    std::vector<std::pair<int, int>> v;
    for (int x : {0, 1, 7, 8, 15, 16, maxX - 1, maxX})
        for (int y : {0, 1, maxY})
            if (x >= 0 && x <= maxX && y >= 0) v.push_back({x, y});
    for (int i = 0; i < 24; ++i)
        v.push_back({static_cast<int>(rng() % (maxX + 1)), static_cast<int>(rng() % (maxY + 1))});
    return v;
}

constexpr int kStrides[] = {16, 32, 48, 80, 160, 37, 61};

template <int Size, int (*Fn)(const uint8_t*, int)>
std::string CheckActivityFixed(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int stride : kStrides) {
        for (Fill fill : kFills) {
            Plane p(stride, Size + 3);
            FillPlane(p, fill, rng);
            for (auto [x, y] : Origins(stride, p.height, Size, rng)) {
                const int got = Fn(p.At(x, y), stride), want = ActivityRef(p.At(x, y), stride, Size);
                if (got != want) return Where("activity", stride, x, y, got, want);
            }
        }
    }
    return "";
}

std::string CheckActivityAny(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int size = 0; size <= 40; ++size) {
        for (int stride : {48, 64, 53}) {
            for (Fill fill : kFills) {
                Plane p(stride, 44);
                FillPlane(p, fill, rng);
                for (auto [x, y] : Origins(stride, p.height, size, rng)) {
                    const int got = ActivityAnySSE2(p.At(x, y), stride, size);
                    const int want = ActivityRef(p.At(x, y), stride, size);
                    if (got != want) return Where(("activity size " + std::to_string(size)).c_str(), stride, x, y, got, want);
                }
            }
        }
    }
    return "";
}

template <bool Aligned, int (*Fn)(const uint8_t*, const uint8_t*, int)>
std::string CheckSad(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int stride : kStrides) {
        if (Aligned && stride % 16 != 0) continue;
        for (Fill fa : kFills) {
            for (Fill fb : {Fill::Random, Fill::Zero, Fill::Full}) {
                Plane a(stride, 20), b(stride, 20);
                FillPlane(a, fa, rng);
                FillPlane(b, fb, rng);
                for (auto [x, y] : Origins(stride, a.height, 16, rng)) {
                    if (Aligned) x &= ~15;
                    const int bx = Aligned ? 0 : static_cast<int>(rng() % (stride - 15));
                    const int by = static_cast<int>(rng() % 5);
                    const int got = Fn(a.At(x, y), b.At(bx, by), stride);
                    const int want = Sad16Ref(a.At(x, y), b.At(bx, by), stride);
                    if (got != want) return Where("sad", stride, x, y, got, want);
                }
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
    BenchPlanes(bool alignedA) {
        std::mt19937 rng(7);
        FillPlane(ref, Fill::Random, rng);
        FillPlane(cur, Fill::Smooth, rng);
        for (int i = 0; i < 64; ++i) {
            int x = 224 + static_cast<int>(rng() % 64), y = 96 + static_cast<int>(rng() % 64);
            if (alignedA) x &= ~15;
            else if ((x & 15) == 0) ++x;
            offsets.push_back(y * 512 + x);
        }
    }
};

volatile int g_sink;

template <int (*Fn)(const uint8_t*, const uint8_t*, int), bool AlignedA>
int64_t RunSad(int64_t iterations) {
    BenchPlanes w(AlignedA);
    const uint8_t* ref = w.ref.data.get();
    const uint8_t* cur = w.cur.At(256, 128);
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) sum += Fn(ref + w.offsets[i & 63], cur, 512);
    g_sink = sum;
    return 256;
}

int Activity16Ref(const uint8_t* p, int stride) { return ActivityRef(p, stride, 16); }
int Activity8Ref(const uint8_t* p, int stride) { return ActivityRef(p, stride, 8); }
int Activity20Ref(const uint8_t* p, int stride) { return ActivityRef(p, stride, 20); }
int Activity20SSE2(const uint8_t* p, int stride) { return ActivityAnySSE2(p, stride, 20); }

template <int (*Fn)(const uint8_t*, int), int Units>
int64_t RunActivity(int64_t iterations) {
    BenchPlanes w(true);
    const uint8_t* cur = w.cur.data.get();
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) sum += Fn(cur + w.offsets[i & 63], 512);
    g_sink = sum;
    return Units;
}

} // namespace

std::vector<KernelCase> BlockMetricsCases() {
    return {
        {"CalcBlockActivity16", "ref", Isa::Scalar, nullptr, RunActivity<Activity16Ref, 256>},
        {"CalcBlockActivity16", "sse2", Isa::SSE2, CheckActivityFixed<16, Activity16SSE2>, RunActivity<Activity16SSE2, 256>},
        {"CalcBlockActivity16", "ssse3", Isa::SSSE3, CheckActivityFixed<16, Activity16SSSE3>,
         RunActivity<Activity16SSSE3, 256>},
        {"CalcBlockActivity8", "ref", Isa::Scalar, nullptr, RunActivity<Activity8Ref, 64>},
        {"CalcBlockActivity8", "sse2", Isa::SSE2, CheckActivityFixed<8, Activity8SSE2>, RunActivity<Activity8SSE2, 64>},
        {"CalcBlockActivityN", "ref", Isa::Scalar, nullptr, RunActivity<Activity20Ref, 400>},
        {"CalcBlockActivityN", "sse2", Isa::SSE2, CheckActivityAny, RunActivity<Activity20SSE2, 400>},
        {"CalcBlockSAD16", "ref", Isa::Scalar, nullptr, RunSad<Sad16Ref, false>},
        {"CalcBlockSAD16", "sse2_aligned", Isa::SSE2, CheckSad<true, Sad16AlignedSSE2>, RunSad<Sad16AlignedSSE2, true>},
        {"CalcBlockSAD16", "sse2_unaligned", Isa::SSE2, CheckSad<false, Sad16UnalignedSSE2>,
         RunSad<Sad16UnalignedSSE2, false>},
    };
}

} // namespace qz::kernels
