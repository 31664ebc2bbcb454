// Plane resizer passes: SSE2 forms against their references.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/PlaneResizer.h"
#include "kernels/KernelCases.h"

namespace qz::kernels {
namespace {

struct Geometry {
    int sw, sh, dw, dh;
};

// Odd sizes, up- and downscaling, equal sizes and an exact 2:1 step, so that
// column ranges start and end off the SIMD grid and taps hit both edges.
const Geometry kGeometries[] = {
    {37, 9, 75, 13}, {64, 8, 33, 5}, {19, 6, 19, 6}, {100, 7, 131, 11},
    {48, 6, 24, 5},  {4, 4, 53, 7},  {333, 5, 1000, 9}, {1920, 4, 3840, 6},
    // Mild reductions, where only some groups of 8 taps fit one 16-byte
    // load, and a source exactly one load wide.
    {150, 5, 100, 7}, {181, 4, 113, 6}, {16, 4, 40, 5},
};

enum Pattern { Random, AllZero, AllMax, Checker, Stripes, PatternCount };

uint8_t PatternValue(int pattern, int x, int y, std::mt19937& rng) {
    switch (pattern) {
    case AllZero: return 0;
    case AllMax: return 255;
    case Checker: return ((x ^ y) & 1) ? 255 : 0; // worst-case ringing
    case Stripes: return (x / 3) & 1 ? 255 : 0;
    default: return static_cast<uint8_t>(rng() & 255);
    }
}

// A source plane at an unaligned start with padded rows.
struct Source {
    std::vector<uint8_t> storage;
    const uint8_t* start;
    int stride;
};

Source MakeSource(const Geometry& g, int pattern, std::mt19937& rng) {
    Source s;
    const int offset = 1 + static_cast<int>(rng() % 15);
    s.stride = g.sw + static_cast<int>(rng() % 9);
    s.storage.assign(static_cast<size_t>(offset + s.stride * g.sh + 16), 0x5a);
    uint8_t* p = s.storage.data() + offset;
    for (int y = 0; y < g.sh; ++y)
        for (int x = 0; x < g.sw; ++x) p[y * s.stride + x] = PatternValue(pattern, x, y, rng);
    s.start = p;
    return s;
}

// Column ranges: whole width, halves, and random ranges off the grid.
std::vector<std::pair<int, int>> Ranges(int w, std::mt19937& rng) {
    std::vector<std::pair<int, int>> r = {{0, w}, {0, w / 2}, {w / 2, w}, {w / 4, 3 * w / 4}, {w - 1, w}};
    for (int k = 0; k < 4; ++k) {
        int a = static_cast<int>(rng() % w), b = static_cast<int>(rng() % (w + 1));
        if (a > b) std::swap(a, b);
        r.push_back({a, b});
    }
    return r;
}

std::string Where(const char* what, const Geometry& g, int pattern, int x0, int x1, size_t at) {
    return std::string(what) + " " + std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" +
           std::to_string(g.dw) + "x" + std::to_string(g.dh) + " pattern " + std::to_string(pattern) +
           " cols [" + std::to_string(x0) + "," + std::to_string(x1) + ") first difference at " +
           std::to_string(at);
}

size_t FirstDifference(const void* a, const void* b, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(a);
    const auto* q = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != q[i]) return i;
    return bytes;
}

// Variant 1 is the SSE2 form, 2 the SSSE3 one (4-tap only).
template <bool FourTap, int Variant = 1> std::string CheckHorizontal(uint32_t seed) {
    std::mt19937 rng(seed);
    for (const Geometry& g : kGeometries) {
        PlaneResizer rs;
        rs.Init(g.sw, g.sh, g.sw, g.sw, g.dw, g.dh, g.dw);
        const int ts = rs.TempStride();
        for (int pattern = 0; pattern < PatternCount; ++pattern) {
            const Source s = MakeSource(g, pattern, rng);
            for (auto [x0, x1] : Ranges(g.dw, rng)) {
                std::vector<int16_t> ref(static_cast<size_t>(ts) * g.sh, -7777), got = ref;
                if (FourTap) {
                    ResizeHorizontal4Ref(s.start, s.stride, g.sh, ref.data(), ts, rs.LanczosX(),
                                         rs.LanczosXWeights(), x0, x1);
                    if (Variant == 2)
                        ResizeHorizontal4SSSE3(s.start, s.stride, g.sh, got.data(), ts, rs.LanczosX(),
                                               rs.LanczosXWeights(), rs.LanczosXWeightsSimd(),
                                               rs.LanczosXShuffle(), rs.LanczosXShuffleBase(), x0, x1);
                    else
                        ResizeHorizontal4SSE2(s.start, s.stride, g.sh, got.data(), ts, rs.LanczosX(),
                                              rs.LanczosXWeights(), rs.LanczosXWeightsSimd(), x0, x1);
                } else {
                    ResizeHorizontal2Ref(s.start, s.stride, g.sh, ref.data(), ts, rs.BilinearX(),
                                         rs.BilinearXWeights(), x0, x1);
                    ResizeHorizontal2SSE2(s.start, s.stride, g.sh, got.data(), ts, rs.BilinearX(),
                                          rs.BilinearXWeights(), x0, x1);
                }
                const size_t bytes = ref.size() * sizeof(int16_t);
                const size_t at = FirstDifference(ref.data(), got.data(), bytes);
                if (at != bytes) return Where("horizontal", g, pattern, x0, x1, at / 2);
            }
        }
    }
    return "";
}

template <bool FourTap> std::string CheckVertical(uint32_t seed) {
    std::mt19937 rng(seed);
    for (const Geometry& g : kGeometries) {
        PlaneResizer rs;
        rs.Init(g.sw, g.sh, g.sw, g.sw, g.dw, g.dh, g.dw);
        const int ts = rs.TempStride();
        for (int pattern = 0; pattern < PatternCount; ++pattern) {
            // Intermediates as the horizontal pass makes them, ringing included.
            const Source s = MakeSource(g, pattern, rng);
            std::vector<int16_t> temp(static_cast<size_t>(ts) * g.sh);
            if (FourTap)
                ResizeHorizontal4Ref(s.start, s.stride, g.sh, temp.data(), ts, rs.LanczosX(),
                                     rs.LanczosXWeights(), 0, g.dw);
            else
                ResizeHorizontal2Ref(s.start, s.stride, g.sh, temp.data(), ts, rs.BilinearX(),
                                     rs.BilinearXWeights(), 0, g.dw);
            for (auto [x0, x1] : Ranges(g.dw, rng)) {
                // Shifted left onto column 0, unshifted, or shifted right within
                // a wider row; destination starts aligned or not.
                const int offsets[] = {-x0, 0, static_cast<int>(rng() % 7)};
                for (int off : offsets) {
                    const int lead = (rng() & 1) ? 0 : 1 + static_cast<int>(rng() % 15);
                    const int dstStride = g.dw + 32;
                    std::vector<uint8_t> ref(static_cast<size_t>(lead + 16 + dstStride * g.dh), 0xa5);
                    std::vector<uint8_t> got = ref;
                    // Rows start 16-byte aligned in the vector's storage when lead is 0.
                    auto base = [&](std::vector<uint8_t>& v) {
                        uint8_t* p = v.data();
                        p += (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
                        return p + lead;
                    };
                    if (FourTap) {
                        ResizeVertical4Ref(temp.data(), ts, base(ref), dstStride, g.dh, rs.LanczosY(),
                                           rs.LanczosYWeights(), x0, x1, off);
                        ResizeVertical4SSE2(temp.data(), ts, base(got), dstStride, g.dh, rs.LanczosY(),
                                            rs.LanczosYWeights(), x0, x1, off);
                    } else {
                        ResizeVertical2Ref(temp.data(), ts, base(ref), dstStride, g.dh, rs.BilinearY(),
                                           rs.BilinearYWeights(), x0, x1, off);
                        ResizeVertical2SSE2(temp.data(), ts, base(got), dstStride, g.dh, rs.BilinearY(),
                                            rs.BilinearYWeights(), x0, x1, off);
                    }
                    const size_t at = FirstDifference(ref.data(), got.data(), ref.size());
                    if (at != ref.size()) return Where("vertical", g, pattern, x0, x1, at);
                }
            }
        }
    }
    return "";
}

// Bench workload: one 960x540 plane to 1920x1080.
struct Workload {
    PlaneResizer rs;
    std::vector<uint8_t> src, dst;
    std::vector<int16_t> temp, temp2;
    Workload() {
        rs.Init(960, 540, 960, 960, 1920, 1080, 1920);
        src.resize(960 * 540);
        std::mt19937 rng(7);
        for (auto& v : src) v = static_cast<uint8_t>(rng());
        dst.resize(1920 * 1080);
        temp.resize(static_cast<size_t>(rs.TempStride()) * 540);
        temp2.resize(temp.size());
        ResizeHorizontal4Ref(src.data(), 960, 540, temp.data(), rs.TempStride(), rs.LanczosX(),
                             rs.LanczosXWeights(), 0, 1920);
    }
};
Workload& Work() {
    static Workload w;
    return w;
}

template <int Variant> int64_t RunH4(int64_t n) {
    Workload& w = Work();
    for (int64_t i = 0; i < n; ++i) {
        if (Variant == 0)
            ResizeHorizontal4Ref(w.src.data(), 960, 540, w.temp.data(), w.rs.TempStride(), w.rs.LanczosX(),
                                 w.rs.LanczosXWeights(), 0, 1920);
        else if (Variant == 1)
            ResizeHorizontal4SSE2(w.src.data(), 960, 540, w.temp.data(), w.rs.TempStride(), w.rs.LanczosX(),
                                  w.rs.LanczosXWeights(), w.rs.LanczosXWeightsSimd(), 0, 1920);
        else
            ResizeHorizontal4SSSE3(w.src.data(), 960, 540, w.temp.data(), w.rs.TempStride(), w.rs.LanczosX(),
                                   w.rs.LanczosXWeights(), w.rs.LanczosXWeightsSimd(), w.rs.LanczosXShuffle(),
                                   w.rs.LanczosXShuffleBase(), 0, 1920);
    }
    return 1920 * 540;
}
template <int Variant> int64_t RunH2(int64_t n) {
    Workload& w = Work();
    auto pass = Variant == 0 ? ResizeHorizontal2Ref : ResizeHorizontal2SSE2;
    for (int64_t i = 0; i < n; ++i)
        pass(w.src.data(), 960, 540, w.temp2.data(), w.rs.TempStride(), w.rs.BilinearX(), w.rs.BilinearXWeights(), 0,
             1920);
    return 1920 * 540;
}
template <int Variant> int64_t RunV4(int64_t n) {
    Workload& w = Work();
    auto pass = Variant == 0 ? ResizeVertical4Ref : ResizeVertical4SSE2;
    for (int64_t i = 0; i < n; ++i)
        pass(w.temp.data(), w.rs.TempStride(), w.dst.data(), 1920, 1080, w.rs.LanczosY(), w.rs.LanczosYWeights(), 0,
             1920, 0);
    return 1920 * 1080;
}
template <int Variant> int64_t RunV2(int64_t n) {
    Workload& w = Work();
    auto pass = Variant == 0 ? ResizeVertical2Ref : ResizeVertical2SSE2;
    for (int64_t i = 0; i < n; ++i)
        pass(w.temp.data(), w.rs.TempStride(), w.dst.data(), 1920, 1080, w.rs.BilinearY(), w.rs.BilinearYWeights(),
             0, 1920, 0);
    return 1920 * 1080;
}

} // namespace

std::vector<KernelCase> PlaneResizerCases() {
    return {
        {"ResizeHorizontal4", "ref", Isa::Scalar, nullptr, RunH4<0>},
        {"ResizeHorizontal4", "sse2", Isa::SSE2, CheckHorizontal<true>, RunH4<1>},
        {"ResizeHorizontal4", "ssse3", Isa::SSSE3, CheckHorizontal<true, 2>, RunH4<2>},
        {"ResizeVertical4", "ref", Isa::Scalar, nullptr, RunV4<0>},
        {"ResizeVertical4", "sse2", Isa::SSE2, CheckVertical<true>, RunV4<1>},
        {"ResizeHorizontal2", "ref", Isa::Scalar, nullptr, RunH2<0>},
        {"ResizeHorizontal2", "sse2", Isa::SSE2, CheckHorizontal<false>, RunH2<1>},
        {"ResizeVertical2", "ref", Isa::Scalar, nullptr, RunV2<0>},
        {"ResizeVertical2", "sse2", Isa::SSE2, CheckVertical<false>, RunV2<1>},
    };
}

} // namespace qz::kernels
