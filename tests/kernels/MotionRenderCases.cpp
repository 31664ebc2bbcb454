// Motion-compensated rendering kernels: every SSE2 path against its plain
// reference.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "pipeline/MotionRenderKernels.h"

namespace qz::kernels {
namespace {

using namespace qz::motion_render;

// An exactly sized buffer, so that the sanitizers see any read past its end.
struct Buffer {
    std::unique_ptr<uint8_t, void (*)(void*)> data{nullptr, std::free};
    size_t size = 0;
    explicit Buffer(size_t n) : data(static_cast<uint8_t*>(std::malloc(n ? n : 1)), std::free), size(n) {}
    uint8_t* get() const { return data.get(); }
};

enum class Fill { Random, Zero, Full, Checker };
constexpr Fill kFills[] = {Fill::Random, Fill::Zero, Fill::Full, Fill::Checker};

void FillBytes(uint8_t* p, size_t n, Fill fill, std::mt19937& rng) {
    for (size_t i = 0; i < n; ++i) {
        switch (fill) {
        case Fill::Random: p[i] = static_cast<uint8_t>(rng()); break;
        case Fill::Zero: p[i] = 0; break;
        case Fill::Full: p[i] = 255; break;
        case Fill::Checker: p[i] = (i & 1) ? 255 : 0; break;
        }
    }
}

std::string Mismatch(const std::string& what, int a, int b, int c, int d) {
    return what + " (" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
           std::to_string(d) + ")";
}

// Kind 0 copy, 1 horizontal, 2 vertical, 3 both: the weights a renderer
// passes for it.
std::vector<std::vector<int>> WeightsFor(int kind) {
    std::vector<std::vector<int>> out;
    for (int fy = 0; fy < 4; ++fy)
        for (int fx = 0; fx < 4; ++fx) {
            if (InterpolationKind(fx, fy) != kind) continue;
            int w[4];
            BilinearWeights(fx, fy, w);
            out.push_back({w[0], w[1], w[2], w[3]});
        }
    return out;
}

using Fixed = void (*)(uint8_t*, const uint8_t*, int, const int*);

template <int N, int Kind, Fixed Fn, Fixed Ref>
std::string CheckInterpolate(uint32_t seed) {
    std::mt19937 rng(seed);
    const int cols = N + (Kind & 1), rows = N + ((Kind >> 1) & 1);
    for (int stride : {cols, N + 1, 16, 17, 32, 37, 61, 80}) {
        if (stride < cols) continue;
        const int height = rows + 3;
        for (Fill fill : kFills) {
            Buffer plane(static_cast<size_t>(stride) * height);
            FillBytes(plane.get(), plane.size, fill, rng);
            for (const auto& w : WeightsFor(Kind)) {
                for (int x : {0, 1, 3, 7, 15, stride - cols - 1, stride - cols}) {
                    for (int y : {0, 1, height - rows}) {
                        if (x < 0 || x > stride - cols) continue;
                        const uint8_t* src = plane.get() + static_cast<ptrdiff_t>(y) * stride + x;
                        alignas(16) uint8_t got[N * N], want[N * N];
                        std::memset(got, 0xA5, sizeof(got));
                        std::memset(want, 0x5A, sizeof(want));
                        Fn(got, src, stride, w.data());
                        Ref(want, src, stride, w.data());
                        if (std::memcmp(got, want, sizeof(got)) != 0)
                            return Mismatch("block at stride/x/y/w00", stride, x, y, w[0]);
                    }
                }
            }
        }
    }
    return "";
}

template <int N, Fixed Fn>
int64_t RunInterpolate(int64_t iterations) {
    std::mt19937 rng(5);
    constexpr int stride = 256;
    std::vector<uint8_t> plane(stride * 64);
    FillBytes(plane.data(), plane.size(), Fill::Random, rng);
    const int w[4] = {6, 2, 6, 2};
    alignas(16) uint8_t out[N * N];
    unsigned sink = 0;
    for (int64_t i = 0; i < iterations; ++i) {
        const int x = static_cast<int>((i * 7) & 127) + 3, y = static_cast<int>((i * 5) & 31);
        Fn(out, plane.data() + y * stride + x, stride, w);
        sink += out[(i & (N - 1)) * N];
    }
    volatile unsigned keep = sink;
    (void)keep;
    return N * N;
}

using BlendFn = void (*)(uint8_t* const[3], int, int, int, const uint8_t* const[3], const uint8_t* const[3], int, int);

constexpr int kWeightPairs[][2] = {{16384, 16384}, {8192, 24576}, {24576, 8192}, {1, 32767}, {32767, 1},
                                   {13107, 19661}, {0, 32768},    {32768, 0}};

template <int N, BlendFn Fn, BlendFn Ref>
std::string CheckBlend(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int W : {N, N + 2, 16, 24, 40, 66}) {
        if (W < N) continue;
        const int H = N + 4;
        for (Fill fill : kFills) {
            // Predictions packed, n x n luma and n/2 x n/2 chroma.
            Buffer pa(N * N + 2 * (N / 2) * (N / 2)), pb(pa.size);
            FillBytes(pa.get(), pa.size, fill, rng);
            FillBytes(pb.get(), pb.size, fill == Fill::Checker ? Fill::Random : fill, rng);
            const uint8_t* a[3] = {pa.get(), pa.get() + N * N, pa.get() + N * N + (N / 2) * (N / 2)};
            const uint8_t* b[3] = {pb.get(), pb.get() + N * N, pb.get() + N * N + (N / 2) * (N / 2)};
            for (const auto& wp : kWeightPairs) {
                for (int x : {0, 2, W - N - 2, W - N}) {
                    for (int y : {0, 2, H - N}) {
                        if (x < 0 || x > W - N) continue;
                        Buffer gy(static_cast<size_t>(W) * H), gu(static_cast<size_t>(W / 2) * (H / 2)),
                            gv(gu.size);
                        Buffer ry(gy.size), ru(gu.size), rv(gu.size);
                        FillBytes(gy.get(), gy.size, Fill::Random, rng);
                        FillBytes(gu.get(), gu.size, Fill::Random, rng);
                        FillBytes(gv.get(), gv.size, Fill::Random, rng);
                        std::memcpy(ry.get(), gy.get(), gy.size);
                        std::memcpy(ru.get(), gu.get(), gu.size);
                        std::memcpy(rv.get(), gv.get(), gv.size);
                        uint8_t* got[3] = {gy.get(), gu.get(), gv.get()};
                        uint8_t* want[3] = {ry.get(), ru.get(), rv.get()};
                        Fn(got, W, x, y, a, b, wp[0], wp[1]);
                        Ref(want, W, x, y, a, b, wp[0], wp[1]);
                        if (std::memcmp(gy.get(), ry.get(), gy.size) || std::memcmp(gu.get(), ru.get(), gu.size) ||
                            std::memcmp(gv.get(), rv.get(), gv.size))
                            return Mismatch("blend W/x/y/wNext", W, x, y, wp[0]);
                    }
                }
            }
        }
    }
    return "";
}

template <int N, BlendFn Fn>
int64_t RunBlend(int64_t iterations) {
    constexpr int W = 256, H = 64;
    std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4);
    alignas(16) uint8_t pa[384], pb[384];
    std::mt19937 rng(3);
    FillBytes(pa, sizeof(pa), Fill::Random, rng);
    FillBytes(pb, sizeof(pb), Fill::Random, rng);
    uint8_t* d[3] = {y.data(), u.data(), v.data()};
    const uint8_t* a[3] = {pa, pa + N * N, pa + N * N + N * N / 4};
    const uint8_t* b[3] = {pb, pb + N * N, pb + N * N + N * N / 4};
    for (int64_t i = 0; i < iterations; ++i) {
        const int x = static_cast<int>((i * N) % (W - N)) & ~1, yy = static_cast<int>((i / 13) % (H - N)) & ~1;
        Fn(d, W, x, yy, a, b, 13107, 19661);
    }
    return N * N * 3 / 2;
}

using SadFn = int (*)(const uint8_t*, const uint8_t*, int);

template <int N, SadFn Fn, SadFn Ref>
std::string CheckSad(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int stride : {N, N + 1, 16, 37, 64, 61}) {
        const int height = N + 2;
        for (Fill fa : kFills) {
            for (Fill fb : {Fill::Random, Fill::Zero, Fill::Full}) {
                Buffer a(static_cast<size_t>(stride) * height), b(a.size);
                FillBytes(a.get(), a.size, fa, rng);
                FillBytes(b.get(), b.size, fb, rng);
                for (int x : {0, 1, 3, stride - N}) {
                    for (int y : {0, 1, height - N}) {
                        if (x < 0 || x > stride - N) continue;
                        const int bx = static_cast<int>(rng() % (stride - N + 1));
                        const uint8_t* pa = a.get() + static_cast<ptrdiff_t>(y) * stride + x;
                        const uint8_t* pb = b.get() + static_cast<ptrdiff_t>(height - N - y) * stride + bx;
                        const int got = Fn(pa, pb, stride), want = Ref(pa, pb, stride);
                        if (got != want) return Mismatch("sad stride/x/y/got", stride, x, y, got);
                    }
                }
            }
        }
    }
    return "";
}

template <int N, SadFn Fn>
int64_t RunSad(int64_t iterations) {
    constexpr int stride = 256;
    std::vector<uint8_t> a(stride * 64), b(stride * 64);
    std::mt19937 rng(9);
    FillBytes(a.data(), a.size(), Fill::Random, rng);
    FillBytes(b.data(), b.size(), Fill::Random, rng);
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) {
        const int x = static_cast<int>((i * 7) & 127), y = static_cast<int>((i * 3) & 31);
        sum += Fn(a.data() + y * stride + x, b.data() + 16 * stride + 64, stride);
    }
    volatile int keep = sum;
    (void)keep;
    return N * N;
}

using SamplesBlendFn = void (*)(uint8_t*, const uint8_t*, const uint8_t*, int, int, int);
using SamplesFadeFn = void (*)(uint8_t*, const uint8_t*, int, int);

std::string CheckBlendSamples(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int count = 0; count <= 70; ++count) {
        for (int offset : {0, 1, 5, 15}) {
            for (Fill fill : kFills) {
                Buffer a(count + offset), b(count + offset), g(count + offset), r(count + offset);
                FillBytes(a.get(), a.size, fill, rng);
                FillBytes(b.get(), b.size, Fill::Random, rng);
                for (const auto& wp : kWeightPairs) {
                    std::memset(g.get(), 7, g.size);
                    std::memset(r.get(), 7, r.size);
                    BlendSamplesSSE2(g.get() + offset, a.get() + offset, b.get() + offset, count, wp[0], wp[1]);
                    BlendSamplesRef(r.get() + offset, a.get() + offset, b.get() + offset, count, wp[0], wp[1]);
                    if (std::memcmp(g.get(), r.get(), g.size) != 0)
                        return Mismatch("blend samples count/offset/wNext", count, offset, wp[0], 0);
                }
            }
        }
    }
    return "";
}

std::string CheckFadeSamples(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int count = 0; count <= 70; ++count) {
        for (int offset : {0, 3, 8}) {
            for (Fill fill : kFills) {
                Buffer s(count + offset), g(count + offset), r(count + offset);
                FillBytes(s.get(), s.size, fill, rng);
                for (int level = 0; level <= 4; ++level) {
                    FillBytes(g.get(), g.size, Fill::Random, rng);
                    std::memcpy(r.get(), g.get(), g.size);
                    FadeSamplesSSE2(g.get() + offset, s.get() + offset, count, level);
                    FadeSamplesRef(r.get() + offset, s.get() + offset, count, level);
                    if (std::memcmp(g.get(), r.get(), g.size) != 0)
                        return Mismatch("fade count/offset/level", count, offset, level, 0);
                }
            }
        }
    }
    return "";
}

template <SamplesBlendFn Fn>
int64_t RunBlendSamples(int64_t iterations) {
    std::vector<uint8_t> a(1920), b(1920), d(1920);
    std::mt19937 rng(1);
    FillBytes(a.data(), a.size(), Fill::Random, rng);
    FillBytes(b.data(), b.size(), Fill::Random, rng);
    for (int64_t i = 0; i < iterations; ++i) Fn(d.data(), a.data(), b.data(), 1920, 8192, 24576);
    return 1920;
}

template <SamplesFadeFn Fn>
int64_t RunFadeSamples(int64_t iterations) {
    std::vector<uint8_t> s(1920), d(1920);
    std::mt19937 rng(2);
    FillBytes(s.data(), s.size(), Fill::Random, rng);
    FillBytes(d.data(), d.size(), Fill::Random, rng);
    for (int64_t i = 0; i < iterations; ++i) Fn(d.data(), s.data(), 1920, 1 + static_cast<int>(i % 3));
    return 1920;
}

#define QZ_INTERP_CASES(N)                                                                                         \
    {"CopyBlock" #N, "ref", Isa::Scalar, nullptr, RunInterpolate<N, CopyBlock##N##Ref>},                          \
        {"CopyBlock" #N, "sse2", Isa::SSE2, CheckInterpolate<N, 0, CopyBlock##N##SSE2, CopyBlock##N##Ref>,        \
         RunInterpolate<N, CopyBlock##N##SSE2>},                                                                   \
        {"InterpolateBlockH" #N, "ref", Isa::Scalar, nullptr, RunInterpolate<N, InterpolateBlockH##N##Ref>},      \
        {"InterpolateBlockH" #N, "sse2", Isa::SSE2,                                                                \
         CheckInterpolate<N, 1, InterpolateBlockH##N##SSE2, InterpolateBlockH##N##Ref>,                            \
         RunInterpolate<N, InterpolateBlockH##N##SSE2>},                                                           \
        {"InterpolateBlockV" #N, "ref", Isa::Scalar, nullptr, RunInterpolate<N, InterpolateBlockV##N##Ref>},      \
        {"InterpolateBlockV" #N, "sse2", Isa::SSE2,                                                                \
         CheckInterpolate<N, 2, InterpolateBlockV##N##SSE2, InterpolateBlockV##N##Ref>,                            \
         RunInterpolate<N, InterpolateBlockV##N##SSE2>},                                                           \
        {"InterpolateBlock" #N, "ref", Isa::Scalar, nullptr, RunInterpolate<N, InterpolateBlock##N##Ref>},        \
        {"InterpolateBlock" #N, "sse2", Isa::SSE2,                                                                 \
         CheckInterpolate<N, 3, InterpolateBlock##N##SSE2, InterpolateBlock##N##Ref>,                              \
         RunInterpolate<N, InterpolateBlock##N##SSE2>}

} // namespace

std::vector<KernelCase> MotionRenderCases() {
    return {
        QZ_INTERP_CASES(16),
        QZ_INTERP_CASES(8),
        QZ_INTERP_CASES(4),
        {"BlendPredictions16", "ref", Isa::Scalar, nullptr, RunBlend<16, BlendPredictions16Ref>},
        {"BlendPredictions16", "sse2", Isa::SSE2, CheckBlend<16, BlendPredictions16SSE2, BlendPredictions16Ref>,
         RunBlend<16, BlendPredictions16SSE2>},
        {"BlendPredictions8", "ref", Isa::Scalar, nullptr, RunBlend<8, BlendPredictions8Ref>},
        {"BlendPredictions8", "sse2", Isa::SSE2, CheckBlend<8, BlendPredictions8SSE2, BlendPredictions8Ref>,
         RunBlend<8, BlendPredictions8SSE2>},
        {"BlendPredictions4", "ref", Isa::Scalar, nullptr, RunBlend<4, BlendPredictions4Ref>},
        {"BlendPredictions4", "sse2", Isa::SSE2, CheckBlend<4, BlendPredictions4SSE2, BlendPredictions4Ref>,
         RunBlend<4, BlendPredictions4SSE2>},
        {"CalcBlockSAD8", "ref", Isa::Scalar, nullptr, RunSad<8, CalcBlockSAD8Ref>},
        {"CalcBlockSAD8", "sse2", Isa::SSE2, CheckSad<8, CalcBlockSAD8SSE2, CalcBlockSAD8Ref>,
         RunSad<8, CalcBlockSAD8SSE2>},
        {"CalcBlockSAD4", "ref", Isa::Scalar, nullptr, RunSad<4, CalcBlockSAD4Ref>},
        {"CalcBlockSAD4", "sse2", Isa::SSE2, CheckSad<4, CalcBlockSAD4SSE2, CalcBlockSAD4Ref>,
         RunSad<4, CalcBlockSAD4SSE2>},
        {"BlendSamples", "ref", Isa::Scalar, nullptr, RunBlendSamples<BlendSamplesRef>},
        {"BlendSamples", "sse2", Isa::SSE2, CheckBlendSamples, RunBlendSamples<BlendSamplesSSE2>},
        {"FadeSamples", "ref", Isa::Scalar, nullptr, RunFadeSamples<FadeSamplesRef>},
        {"FadeSamples", "sse2", Isa::SSE2, CheckFadeSamples, RunFadeSamples<FadeSamplesSSE2>},
    };
}

} // namespace qz::kernels
