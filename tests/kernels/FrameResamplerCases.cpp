// Frame resampler passes: every table pointer against the plain one, with
// the tables a FrameResampler builds for each geometry.
#include <random>
#include <string>
#include <vector>

#include "common/FrameResampler.h"
#include "common/FrameResamplerKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

const FrameResamplerKernels& K(Isa level) { return FrameResamplerKernelsFor(level); }

struct Geometry {
    int sw, sh, dw, dh;
};
// Widths off the 8- and 16-column grid, reductions (a third, a half),
// enlargements, equal sizes; heights change in every entry.
const Geometry kGeometries[] = {
    {37, 9, 75, 13}, {64, 16, 33, 8},   {19, 12, 19, 9},  {100, 9, 131, 11}, {48, 8, 24, 12},
    {8, 8, 53, 10},  {300, 9, 100, 12}, {1920, 8, 960, 4}, {96, 10, 48, 8},  {33, 8, 17, 16},
};

// The position counts samples row by row from the start of the destination, stride padding
// included. The vertical check halves its byte offset before it calls this.
std::string Where(const char* what, const Geometry& g, Fill f, size_t at) {
    return std::string(what) + " " + std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" + std::to_string(g.dw) +
           "x" + std::to_string(g.dh) + " " + FillName(f) + ": first difference at " + std::to_string(at);
}

// A source plane with a stride wider than the width, exactly sized.
Plane Source(int w, int h, Fill f, std::mt19937& rng, size_t offset) {
    // The stride is 0 to 8 bytes wider than w, so w = 37 gives 37 to 45, and a kernel that steps
    // rows by the width reads the wrong samples. The padding is filled like the picture.
    Plane p(w + static_cast<int>(rng() % 9), h, offset);
    p.Fill(f, rng);
    return p;
}

// Maps a tap count to the tables FrameResampler holds for it, so each check and bench is written
// once for several passes. Rows and RowWeights feed the vertical pass, the Cols ones the
// horizontal. Any count other than 2 or 4 gives the 8-tap tables, as it does in VerticalOf and
// HorizontalOf, so use 2, 4 or 8 only.
template <int Taps> struct Tables {
    static const int32_t* Rows(const FrameResampler& r) {
        return Taps == 2 ? r.BilinearY() : Taps == 4 ? r.Tap4Y() : r.Tap8Y();
    }
    static const int16_t* RowWeights(const FrameResampler& r) {
        return Taps == 2 ? r.BilinearYWeights() : Taps == 4 ? r.Tap4YWeights() : r.Tap8YWeights();
    }
    static const int32_t* Cols(const FrameResampler& r) { return Taps == 2 ? r.BilinearX() : Taps == 4 ? r.Tap4X() : r.Tap8X(); }
    static const int16_t* ColWeights(const FrameResampler& r) {
        return Taps == 2 ? r.BilinearXWeights() : Taps == 4 ? r.Tap4XWeights() : r.Tap8XWeights();
    }
    // Two taps have no second weight layout, so horizontal2 and horizontalOnly2 get a null pointer
    // here and must work from ColWeights alone.
    static const int16_t* ColWeightsSimd(const FrameResampler& r) {
        return Taps == 2 ? nullptr : Taps == 4 ? r.Tap4XWeightsSimd() : r.Tap8XWeightsSimd();
    }
};

template <int Taps> ResampleVerticalFn VerticalOf(const FrameResamplerKernels& k) {
    return Taps == 2 ? k.vertical2 : Taps == 4 ? k.vertical4 : k.vertical8;
}
template <int Taps> ResampleHorizontalFn HorizontalOf(const FrameResamplerKernels& k) {
    return Taps == 2 ? k.horizontal2 : Taps == 4 ? k.horizontal4 : k.horizontal8;
}

template <int Taps> std::string CheckVertical(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (const Geometry& g : kGeometries) {
        FrameResampler rs;
        // The tables depend on the sizes and not on the pixels, so one Init serves all the fills.
        rs.Init(g.sw, g.sh, g.sw, g.dw, g.dh, g.dw);
        using T = Tables<Taps>;
        for (Fill f : kFills) {
            // An offset of 0 to 15 can put the first source sample at any position within a
            // 16-byte block.
            Plane s = Source(g.sw, g.sh, f, rng, rng() % 16);
            const size_t n = static_cast<size_t>(rs.TempStride()) * g.dh;
            // -7777 is the guard for the 16-bit intermediates, as kGuard is for bytes. The
            // comparison covers all of TempStride(), so a write right of the source width must
            // match the reference too.
            std::vector<int16_t> want(n, -7777), got(n, -7777);
            VerticalOf<Taps>(K(Isa::Scalar))(s.At(0, 0), s.stride, g.sw, want.data(), rs.TempStride(), g.dh,
                                             T::Rows(rs), T::RowWeights(rs));
            VerticalOf<Taps>(K(level))(s.At(0, 0), s.stride, g.sw, got.data(), rs.TempStride(), g.dh, T::Rows(rs),
                                       T::RowWeights(rs));
            // FirstDifference counts bytes and a sample has two, so n * 2 means equal, and byte 7
            // belongs to sample 3.
            const size_t at = FirstDifference(want.data(), got.data(), n * 2);
            if (at != n * 2) return Where("vertical", g, f, at / 2);
        }
    }
    return "";
}

template <int Taps> std::string CheckHorizontal(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (const Geometry& g : kGeometries) {
        FrameResampler rs;
        rs.Init(g.sw, g.sh, g.sw, g.dw, g.dh, g.dw);
        using T = Tables<Taps>;
        for (Fill f : kFills) {
            // Intermediates as the vertical pass makes them, ringing included.
            Plane s = Source(g.sw, g.sh, f, rng, 0);
            std::vector<int16_t> temp(static_cast<size_t>(rs.TempStride()) * g.dh);
            // The plain vertical pass makes the intermediates whatever level is tested, so both
            // horizontal runs read the same input and a fault in a vertical variant cannot show up
            // here.
            VerticalOf<Taps>(K(Isa::Scalar))(s.At(0, 0), s.stride, g.sw, temp.data(), rs.TempStride(), g.dh,
                                             T::Rows(rs), T::RowWeights(rs));
            const int dstStride = g.dw + static_cast<int>(rng() % 9);
            // lead moves both outputs 0 to 15 bytes off the 16-byte boundary, and n does not count
            // it. The padding after each row is compared as well: dw = 75 with a stride of 80
            // leaves five guard bytes a row.
            const size_t lead = rng() % 16, n = static_cast<size_t>(dstStride) * g.dh;
            Bytes want(n, lead), got(n, lead);
            HorizontalOf<Taps>(K(Isa::Scalar))(temp.data(), rs.TempStride(), g.dh, want.data(), dstStride, g.dw,
                                               T::Cols(rs), T::ColWeights(rs), T::ColWeightsSimd(rs));
            HorizontalOf<Taps>(K(level))(temp.data(), rs.TempStride(), g.dh, got.data(), dstStride, g.dw, T::Cols(rs),
                                         T::ColWeights(rs), T::ColWeightsSimd(rs));
            const size_t at = FirstDifference(want.data(), got.data(), n);
            if (at != n) return Where("horizontal", g, f, at);
        }
    }
    return "";
}

// The passes without a vertical step: the same width change at equal heights.
template <int Taps> std::string CheckHorizontalOnly(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (const Geometry& g : kGeometries) {
        FrameResampler rs;
        // With g.sh as the destination height too, the row count stays the same, and g.dh plays no
        // part in the tables or the buffers.
        rs.Init(g.sw, g.sh, g.sw, g.dw, g.sh, g.dw);
        using T = Tables<Taps>;
        // The choice is between two taps and eight. A Taps of 4 would pair the 8-tap kernel with
        // 4-tap tables, so instantiate this check with 2 or 8 only.
        const auto slot = [](const FrameResamplerKernels& k) { return Taps == 2 ? k.horizontalOnly2 : k.horizontalOnly8; };
        for (Fill f : kFills) {
            Plane s = Source(g.sw, g.sh, f, rng, rng() % 16);
            const int dstStride = g.dw + static_cast<int>(rng() % 9);
            const size_t n = static_cast<size_t>(dstStride) * g.sh;
            Bytes want(n, 3), got(n, 3);
            slot(K(Isa::Scalar))(s.At(0, 0), s.stride, g.sh, want.data(), dstStride, g.dw, T::Cols(rs), T::ColWeights(rs),
                                 T::ColWeightsSimd(rs));
            slot(K(level))(s.At(0, 0), s.stride, g.sh, got.data(), dstStride, g.dw, T::Cols(rs), T::ColWeights(rs),
                           T::ColWeightsSimd(rs));
            const size_t at = FirstDifference(want.data(), got.data(), n);
            if (at != n) return Where("horizontal only", g, f, at);
        }
    }
    return "";
}

// Exact halvings of every destination width from 1 to 70 and of 960.
template <bool EightTap> std::string CheckHalve(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> widths;
    // The 8-tap halving starts at a destination width of 4, where the source is 8 columns wide,
    // one for each tap. The plain halving starts at 1.
    for (int w = EightTap ? 4 : 1; w <= 70; ++w) widths.push_back(w);
    widths.push_back(960);
    for (int dw : widths) {
        // Equal heights leave a pure width change, and three rows make the kernel step by both
        // strides. dw = 5 gives a 10x3 source and a 5x3 destination.
        const Geometry g{2 * dw, 3, dw, 3};
        FrameResampler rs;
        rs.Init(g.sw, g.sh, g.sw, g.dw, g.sh, g.dw);
        for (Fill f : kFills) {
            Plane s = Source(g.sw, g.sh, f, rng, rng() % 16);
            const int dstStride = g.dw + static_cast<int>(rng() % 9);
            const size_t n = static_cast<size_t>(dstStride) * g.sh;
            Bytes want(n, 5), got(n, 5);
            if constexpr (EightTap) {
                K(Isa::Scalar).halveWidth8Tap(s.At(0, 0), s.stride, g.sh, want.data(), dstStride, g.dw, rs.Tap8X(),
                                              rs.Tap8XWeights());
                K(level).halveWidth8Tap(s.At(0, 0), s.stride, g.sh, got.data(), dstStride, g.dw, rs.Tap8X(),
                                        rs.Tap8XWeights());
            } else {
                K(Isa::Scalar).halveWidth(s.At(0, 0), s.stride, g.sh, want.data(), dstStride, g.dw);
                K(level).halveWidth(s.At(0, 0), s.stride, g.sh, got.data(), dstStride, g.dw);
            }
            const size_t at = FirstDifference(want.data(), got.data(), n);
            if (at != n) return Where(EightTap ? "halve 8-tap" : "halve", g, f, at);
        }
    }
    return "";
}

// Bench workload: one 1920x1080 luma plane, to 960x540 for the 8-tap and
// bilinear passes and to 3840x2160 for the 4-tap ones; the halving passes
// to 960x1080.
struct Workload {
    // down serves the 2-tap and 8-tap passes, up the 4-tap ones and half only the 8-tap halving.
    // All three are built for the same 1920x1080 source.
    FrameResampler down, up, half;
    std::vector<uint8_t> src, dst;
    std::vector<int16_t> temp;
    Workload() {
        down.Init(1920, 1080, 1920, 960, 540, 960);
        up.Init(1920, 1080, 1920, 3840, 2160, 3840);
        half.Init(1920, 1080, 1920, 960, 1080, 960);
        src.resize(1920 * 1080);
        std::mt19937 rng(7);
        for (auto& v : src) v = static_cast<uint8_t>(rng());
        // Sized for the largest result, 3840 * 2160 = 8,294,400 bytes; the smaller passes use the
        // front of it.
        dst.resize(3840 * 2160);
        // There are rows enough for the enlargement, but at the stride of down, so up.TempStride()
        // must not be larger. resize zeroes the buffer, and RunHorizontal then reads whatever the
        // last RunVertical left in it.
        temp.resize(static_cast<size_t>(down.TempStride()) * 2160);
    }
    const FrameResampler& For(int taps) const { return taps == 4 ? up : down; }
};
// Built by the first bench that asks, so the checks never pay for it. The benches share its
// buffers and must not run at the same time.
Workload& Work() {
    static Workload w;
    return w;
}

template <int Taps> int64_t RunVertical(Isa level, int64_t n) {
    Workload& w = Work();
    const FrameResampler& r = w.For(Taps);
    // dh has to follow the resampler that For() picks, since its row tables are built for that
    // height: 2160 for up, 540 for down.
    const int dh = Taps == 4 ? 2160 : 540;
    for (int64_t i = 0; i < n; ++i)
        VerticalOf<Taps>(K(level))(w.src.data(), 1920, 1920, w.temp.data(), r.TempStride(), dh, Tables<Taps>::Rows(r),
                                   Tables<Taps>::RowWeights(r));
    return int64_t{1920} * dh;
}
template <int Taps> int64_t RunHorizontal(Isa level, int64_t n) {
    Workload& w = Work();
    const FrameResampler& r = w.For(Taps);
    // Both sizes follow For() again. The units returned are destination pixels, 3840 * 2160 or 960
    // * 540.
    const int dw = Taps == 4 ? 3840 : 960, dh = Taps == 4 ? 2160 : 540;
    for (int64_t i = 0; i < n; ++i)
        HorizontalOf<Taps>(K(level))(w.temp.data(), r.TempStride(), dh, w.dst.data(), dw, dw, Tables<Taps>::Cols(r),
                                     Tables<Taps>::ColWeights(r), Tables<Taps>::ColWeightsSimd(r));
    return int64_t{dw} * dh;
}
template <int Taps> int64_t RunHorizontalOnly(Isa level, int64_t n) {
    Workload& w = Work();
    const auto fn = Taps == 2 ? K(level).horizontalOnly2 : K(level).horizontalOnly8;
    using T = Tables<Taps>;
    // down was built for 540 rows, but only its column tables are used here, and the row count of
    // 1080 goes in as an argument.
    for (int64_t i = 0; i < n; ++i)
        fn(w.src.data(), 1920, 1080, w.dst.data(), 960, 960, T::Cols(w.down), T::ColWeights(w.down), T::ColWeightsSimd(w.down));
    return int64_t{960} * 1080;
}
template <bool EightTap> int64_t RunHalve(Isa level, int64_t n) {
    Workload& w = Work();
    for (int64_t i = 0; i < n; ++i) {
        if constexpr (EightTap)
            K(level).halveWidth8Tap(w.src.data(), 1920, 1080, w.dst.data(), 960, 960, w.half.Tap8X(), w.half.Tap8XWeights());
        else
            K(level).halveWidth(w.src.data(), 1920, 1080, w.dst.data(), 960, 960);
    }
    return int64_t{960} * 1080;
}

template <auto Slot> AnyFn At(Isa level) { return Erase(K(level).*Slot); }

} // namespace

KernelFamily FrameResamplerFamily() { return {"FrameResamplerKernels", sizeof(FrameResamplerKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> FrameResamplerSlots() {
    using FK = FrameResamplerKernels;
    const std::string f = "FrameResamplerKernels";
    // halveWidth8Tap lists SSE2 and SSSE3, so its pointer is expected to change at both and to
    // stay the same at SSE4.1. The other entries keep the default of one change, at SSE2.
    return {
        {f, "vertical2", At<&FK::vertical2>, CheckVertical<2>, {{"ResampleVertical2", RunVertical<2>}}},
        {f, "vertical4", At<&FK::vertical4>, CheckVertical<4>, {{"ResampleVertical4", RunVertical<4>}}},
        {f, "vertical8", At<&FK::vertical8>, CheckVertical<8>, {{"ResampleVertical8", RunVertical<8>}}},
        {f, "horizontal2", At<&FK::horizontal2>, CheckHorizontal<2>, {{"ResampleHorizontal2", RunHorizontal<2>}}},
        {f, "horizontal4", At<&FK::horizontal4>, CheckHorizontal<4>, {{"ResampleHorizontal4", RunHorizontal<4>}}},
        {f, "horizontal8", At<&FK::horizontal8>, CheckHorizontal<8>, {{"ResampleHorizontal8", RunHorizontal<8>}}},
        {f, "horizontalOnly2", At<&FK::horizontalOnly2>, CheckHorizontalOnly<2>,
         {{"ResampleHorizontalOnly2", RunHorizontalOnly<2>}}},
        {f, "horizontalOnly8", At<&FK::horizontalOnly8>, CheckHorizontalOnly<8>,
         {{"ResampleHorizontalOnly8", RunHorizontalOnly<8>}}},
        {f, "halveWidth", At<&FK::halveWidth>, CheckHalve<false>, {{"HalveWidth", RunHalve<false>}}},
        {f, "halveWidth8Tap", At<&FK::halveWidth8Tap>, CheckHalve<true>, {{"HalveWidth8Tap", RunHalve<true>}},
         {Isa::SSE2, Isa::SSSE3}},
    };
}

} // namespace qz::kernels
