// Plane resizer passes: every table pointer against the plain one.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/PlaneResizer.h"
#include "common/PlaneResizerKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

// Runs the resize kernels of one instruction level against the scalar ones on identical input and
// also times them. For each geometry a PlaneResizer supplies the tap tables, then both functions
// write the same column range into separate buffers that are compared in full, so a store outside
// the range counts as a difference. A check returns an empty string when all agrees, or text
// naming the first mismatch. Vertical checks take their input from the scalar horizontal pass, so
// a wrong horizontal kernel cannot disturb them. The timing functions share one workload built on
// first use, and the slot list at the end ties each table member to its check and its timing run.
const PlaneResizerKernels& K(Isa level) { return PlaneResizerKernelsFor(level); }

ResizeTaps Taps4(const PlaneResizer& rs) {
    return {rs.LanczosX(), rs.LanczosXWeights(), rs.LanczosXWeightsSimd(), rs.LanczosXShuffle(), rs.LanczosXShuffleBase()};
}
// Members of ResizeTaps not listed here take their defaults: the two-tap pass is given positions
// and weights only.
ResizeTaps Taps2(const PlaneResizer& rs) { return {rs.BilinearX(), rs.BilinearXWeights()}; }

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

// Only the random pattern draws from rng, so the other patterns leave the sequence untouched.
// Checker at x 2, y 1 gives 2 ^ 1 = 3, an odd value, hence 255. Stripes are three columns wide: x
// 0 to 2 give 0, x 3 to 5 give 255.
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
    // Points into storage. Moving a Source keeps it valid because the vector's buffer moves along,
    // but a copy would still point into the original's buffer.
    const uint8_t* start;
    int stride;
};

Source MakeSource(const Geometry& g, int pattern, std::mt19937& rng) {
    Source s;
    // The offset is 1 to 15 and never 0, so the first row does not begin at the start of the
    // allocation.
    const int offset = 1 + static_cast<int>(rng() % 15);
    s.stride = g.sw + static_cast<int>(rng() % 9);
    // Padding and the 16 bytes behind the last row hold 0x5a, not pixels. For 37x9 with offset 5
    // and stride 40 this is 5 + 360 + 16 = 381 bytes, of which the last row's pixels end at 362.
    s.storage.assign(static_cast<size_t>(offset + s.stride * g.sh + 16), 0x5a);
    uint8_t* p = s.storage.data() + offset;
    for (int y = 0; y < g.sh; ++y)
        for (int x = 0; x < g.sw; ++x) p[y * s.stride + x] = PatternValue(pattern, x, y, rng);
    s.start = p;
    return s;
}

// Column ranges: whole width, halves, and random ranges off the grid.
std::vector<std::pair<int, int>> Ranges(int w, std::mt19937& rng) {
    // With w = 75 these are [0,75), [0,37), [37,75), [18,56) and [74,75), the last being a single
    // column at the right edge.
    std::vector<std::pair<int, int>> r = {{0, w}, {0, w / 2}, {w / 2, w}, {w / 4, 3 * w / 4}, {w - 1, w}};
    for (int k = 0; k < 4; ++k) {
        // b may equal w, so a random range can reach the row's end, and a may equal b, which makes
        // an empty range for which both kernels have to leave the buffer alike.
        int a = static_cast<int>(rng() % w), b = static_cast<int>(rng() % (w + 1));
        if (a > b) std::swap(a, b);
        r.push_back({a, b});
    }
    return r;
}

// The unit of `at` depends on the caller: 16-bit elements for the horizontal pass, bytes for the
// vertical one. Divided by that check's destination stride it gives the row, and the remainder
// gives the column.
std::string Where(const char* what, const Geometry& g, int pattern, int x0, int x1, size_t at) {
    return std::string(what) + " " + std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" +
           std::to_string(g.dw) + "x" + std::to_string(g.dh) + " pattern " + std::to_string(pattern) +
           " cols [" + std::to_string(x0) + "," + std::to_string(x1) + ") first difference at " +
           std::to_string(at);
}

template <ResizeHorizontalFn PlaneResizerKernels::*Slot> std::string CheckHorizontal(Isa level, uint32_t seed) {
    // Four-tap and two-tap slots share one function type, so the compiler would not notice the
    // wrong tables; comparing the slot at compile time picks the matching set.
    constexpr bool kFourTap = Slot == &PlaneResizerKernels::horizontal4;
    const ResizeHorizontalFn ref = K(Isa::Scalar).*Slot, fn = K(level).*Slot;
    std::mt19937 rng(seed);
    for (const Geometry& g : kGeometries) {
        PlaneResizer rs;
        rs.Init(g.sw, g.sh, g.sw, g.sw, g.dw, g.dh, g.dw);
        const int ts = rs.TempStride();
        const ResizeTaps t = kFourTap ? Taps4(rs) : Taps2(rs);
        for (int pattern = 0; pattern < PatternCount; ++pattern) {
            const Source s = MakeSource(g, pattern, rng);
            for (auto [x0, x1] : Ranges(g.dw, rng)) {
                // Both buffers start out filled with the same marker. Columns outside [x0, x1) and
                // the space between dw and ts keep it in both, unless one path stores too far.
                std::vector<int16_t> want(static_cast<size_t>(ts) * g.sh, -7777), got = want;
                ref(s.start, s.stride, g.sh, want.data(), ts, t, x0, x1);
                fn(s.start, s.stride, g.sh, got.data(), ts, t, x0, x1);
                const size_t bytes = want.size() * sizeof(int16_t);
                const size_t at = FirstDifference(want.data(), got.data(), bytes);
                // FirstDifference yields the full byte count when nothing differs. Halving a byte
                // offset gives the element index, so byte 7 belongs to element 3.
                if (at != bytes) return Where("horizontal", g, pattern, x0, x1, at / 2);
            }
        }
    }
    return "";
}

template <ResizeVerticalFn PlaneResizerKernels::*Slot> std::string CheckVertical(Isa level, uint32_t seed) {
    constexpr bool kFourTap = Slot == &PlaneResizerKernels::vertical4;
    const ResizeVerticalFn ref = K(Isa::Scalar).*Slot, fn = K(level).*Slot;
    std::mt19937 rng(seed);
    for (const Geometry& g : kGeometries) {
        PlaneResizer rs;
        rs.Init(g.sw, g.sh, g.sw, g.sw, g.dw, g.dh, g.dw);
        const int ts = rs.TempStride();
        const int32_t* rowTaps = kFourTap ? rs.LanczosY() : rs.BilinearY();
        const int16_t* rowWeights = kFourTap ? rs.LanczosYWeights() : rs.BilinearYWeights();
        for (int pattern = 0; pattern < PatternCount; ++pattern) {
            // Intermediates as the horizontal pass makes them, ringing included.
            const Source s = MakeSource(g, pattern, rng);
            // The intermediate rows are made once per pattern over the full width, so any column
            // range below can read them.
            std::vector<int16_t> temp(static_cast<size_t>(ts) * g.sh);
            if (kFourTap)
                K(Isa::Scalar).horizontal4(s.start, s.stride, g.sh, temp.data(), ts, Taps4(rs), 0, g.dw);
            else
                K(Isa::Scalar).horizontal2(s.start, s.stride, g.sh, temp.data(), ts, Taps2(rs), 0, g.dw);
            for (auto [x0, x1] : Ranges(g.dw, rng)) {
                // Shifted left onto column 0, unshifted, or shifted right within
                // a wider row; destination starts aligned or not.
                const int offsets[] = {-x0, 0, static_cast<int>(rng() % 7)};
                for (int off : offsets) {
                    const int lead = (rng() & 1) ? 0 : 1 + static_cast<int>(rng() % 15);
                    // The 32 spare columns hold the right shift: a range ending at dw moved by 6
                    // stops at dw + 6, still inside its own row.
                    const int dstStride = g.dw + 32;
                    const size_t n = static_cast<size_t>(dstStride) * g.dh + 16;
                    // Both buffers get the same lead, so the two kernels see the same destination
                    // offset.
                    Bytes want(n, static_cast<size_t>(lead)), got(n, static_cast<size_t>(lead));
                    ref(temp.data(), ts, want.data(), dstStride, g.dh, rowTaps, rowWeights, x0, x1, off);
                    fn(temp.data(), ts, got.data(), dstStride, g.dh, rowTaps, rowWeights, x0, x1, off);
                    const size_t at = FirstDifference(want.data(), got.data(), n);
                    if (at != n) return Where("vertical", g, pattern, x0, x1, at);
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
    // The two-tap horizontal run writes to temp2, so temp keeps four-tap intermediates for both
    // vertical runs, whatever order the benches run in.
    std::vector<int16_t> temp, temp2;
    Workload() {
        rs.Init(960, 540, 960, 960, 1920, 1080, 1920);
        src.resize(960 * 540);
        std::mt19937 rng(7);
        for (auto& v : src) v = static_cast<uint8_t>(rng());
        dst.resize(1920 * 1080);
        temp.resize(static_cast<size_t>(rs.TempStride()) * 540);
        temp2.resize(temp.size());
        // Fills temp up front, so a vertical run has real intermediates even when no horizontal
        // run came before it.
        K(Isa::Scalar).horizontal4(src.data(), 960, 540, temp.data(), rs.TempStride(), Taps4(rs), 0, 1920);
    }
};
Workload& Work() {
    // Built on the first call and kept until the program ends, so tables and noise are prepared
    // once for all runs.
    static Workload w;
    return w;
}

template <ResizeHorizontalFn PlaneResizerKernels::*Slot> int64_t RunHorizontal(Isa level, int64_t n) {
    constexpr bool kFourTap = Slot == &PlaneResizerKernels::horizontal4;
    const ResizeHorizontalFn fn = K(level).*Slot;
    Workload& w = Work();
    const ResizeTaps t = kFourTap ? Taps4(w.rs) : Taps2(w.rs);
    int16_t* out = kFourTap ? w.temp.data() : w.temp2.data();
    for (int64_t i = 0; i < n; ++i) fn(w.src.data(), 960, 540, out, w.rs.TempStride(), t, 0, 1920);
    // This is the output of one iteration, not of all n. The horizontal pass widens the rows but
    // keeps the 540 source rows, giving 1036800 samples; the vertical run reports 1920 * 1080.
    return 1920 * 540;
}

template <ResizeVerticalFn PlaneResizerKernels::*Slot> int64_t RunVertical(Isa level, int64_t n) {
    constexpr bool kFourTap = Slot == &PlaneResizerKernels::vertical4;
    const ResizeVerticalFn fn = K(level).*Slot;
    Workload& w = Work();
    const int32_t* taps = kFourTap ? w.rs.LanczosY() : w.rs.BilinearY();
    const int16_t* weights = kFourTap ? w.rs.LanczosYWeights() : w.rs.BilinearYWeights();
    for (int64_t i = 0; i < n; ++i)
        fn(w.temp.data(), w.rs.TempStride(), w.dst.data(), 1920, 1080, taps, weights, 0, 1920, 0);
    return 1920 * 1080;
}

// Erase brings slots of different signatures to the single type AnyFn, so that one list can hold
// them.
template <auto Slot> AnyFn At(Isa level) { return Erase(K(level).*Slot); }

} // namespace

// The division counts table members and holds only while the table consists of nothing but
// function pointers. A member added there raises the count even if the slot list below is not
// extended.
KernelFamily PlaneResizerFamily() { return {"PlaneResizerKernels", sizeof(PlaneResizerKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> PlaneResizerSlots() {
    using PK = PlaneResizerKernels;
    const std::string f = "PlaneResizerKernels";
    return {
        {f, "horizontal4", At<&PK::horizontal4>, CheckHorizontal<&PK::horizontal4>,
         {{"ResizeHorizontal4", RunHorizontal<&PK::horizontal4>}},
         {Isa::SSE2, Isa::SSSE3}},
        {f, "vertical4", At<&PK::vertical4>, CheckVertical<&PK::vertical4>,
         {{"ResizeVertical4", RunVertical<&PK::vertical4>}}},
        {f, "horizontal2", At<&PK::horizontal2>, CheckHorizontal<&PK::horizontal2>,
         {{"ResizeHorizontal2", RunHorizontal<&PK::horizontal2>}}},
        {f, "vertical2", At<&PK::vertical2>, CheckVertical<&PK::vertical2>,
         {{"ResizeVertical2", RunVertical<&PK::vertical2>}}},
    };
}

} // namespace qz::kernels
