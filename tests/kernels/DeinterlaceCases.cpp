// Deinterlace kernels: every SSE2 path against its plain reference on
// exactly sized rows of every width from 1 to 70 and a 1080p row, with
// fills that reach the averages' rounding and saturation.
#include <algorithm>
#include <string>
#include <vector>

#include "filters/DeinterlaceKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

// Runs the row kernels of one Isa level and of the scalar table on the same generated rows and
// compares the outputs byte by byte. DeinterlaceSlots ties each table entry to a check and a
// bench: BlendRow and AverageRow share Check, while InterpolateRow and SmoothRow share
// CheckInterpolate. A check returns an empty string when everything agrees, otherwise the kernel,
// width and, except for SmoothRow, the fills of the first mismatch. The benches call one kernel
// repeatedly on 1920-byte rows, leave one byte in g_sink and return 1920.
const DeinterlaceKernels& At(Isa level) { return DeinterlaceKernelsFor(level); }

// 1 to 70 holds every remainder modulo 16, both below and above one 16-byte step. Zero is left
// out, so the kernels here are not called with an empty row.
std::vector<int> Widths() {
    std::vector<int> w;
    for (int i = 1; i <= 70; ++i) w.push_back(i);
    w.push_back(1920);
    return w;
}

// One generator runs through all the loops, so the data of a case depends on every case before it:
// the same seed repeats a failure only while the order of loops and fills stays as it is.
std::string Check(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (Fill fa : kFills)
            for (Fill fb : {Fill::Random, Fill::Full, Fill::Checker}) {
                const size_t n = static_cast<size_t>(w);
                Bytes a(n, 1), m(n, 3), b(n, 0);
                FillBytes(a.data(), n, fa, rng);
                FillBytes(m.data(), n, fb, rng);
                // The third row is random in every case; only a and m follow the two fills named
                // in the message.
                FillBytes(b.data(), n, Fill::Random, rng);
                Bytes r0(n), r1(n);
                const std::string where = std::string(" width ") + std::to_string(w) + " " + FillName(fa) + "/" + FillName(fb);
                ref.BlendRow(a.data(), m.data(), b.data(), r0.data(), w);
                fn.BlendRow(a.data(), m.data(), b.data(), r1.data(), w);
                // FirstDifference gives n when the rows agree, so any other result is the index of
                // a mismatch.
                if (FirstDifference(r0.data(), r1.data(), n) != n) return "BlendRow" + where;
                // Both result rows hold equal BlendRow output by now, so a difference found below
                // comes from AverageRow alone.
                ref.AverageRow(a.data(), m.data(), r0.data(), w);
                fn.AverageRow(a.data(), m.data(), r1.data(), w);
                if (FirstDifference(r0.data(), r1.data(), n) != n) return "AverageRow" + where;
            }
    return "";
}

// Rows of whole 16-pixel steps (the interpolation works over the pitch),
// field rows readable two samples either side, still maps mixing both kinds
// and motion from 0 to past the blend's range.
std::string CheckInterpolate(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    // Each width must be a multiple of 16, because still has one entry per 16 pixels: 40 would
    // give 40 / 16 = 2 entries for two and a half steps.
    for (int w : {16, 32, 48, 80, 1920})
        for (Fill fa : kFills)
            for (Fill fb : {Fill::Random, Fill::Smooth, Fill::Checker}) {
                const size_t n = static_cast<size_t>(w);
                // The field rows have four bytes more than the width and are passed from byte 2,
                // which leaves indices -2 to w + 1 readable. For width 16 that is 20 bytes, read
                // as -2 to 17.
                Bytes a(n + 4), b(n + 4), other(n), motion(n), still(n / 16), r0(n), r1(n);
                FillBytes(a.data(), n + 4, fa, rng);
                FillBytes(b.data(), n + 4, fb, rng);
                FillBytes(other.data(), n, Fill::Random, rng);
                for (size_t i = 0; i < n; ++i) motion[i] = static_cast<uint8_t>(rng() % 16);
                for (size_t i = 0; i < n / 16; ++i) still[i] = (rng() & 1) ? 255 : 0;
                // Both modes run on identical inputs, so the two passes differ in the flag alone.
                for (int masked : {0, 1}) {
                    ref.InterpolateRow(a.data() + 2, b.data() + 2, other.data(), motion.data(), still.data(), r0.data(), w, masked);
                    fn.InterpolateRow(a.data() + 2, b.data() + 2, other.data(), motion.data(), still.data(), r1.data(), w, masked);
                    if (FirstDifference(r0.data(), r1.data(), n) != n)
                        return "InterpolateRow width " + std::to_string(w) + " " + FillName(fa) + "/" + FillName(fb);
                }
            }
    // SmoothRow is checked only once every InterpolateRow case has agreed, so the SmoothRow slot
    // can also report an InterpolateRow mismatch.
    for (int w : Widths())
        for (int spread : {4, 40, 255}) {
            const size_t n = static_cast<size_t>(w);
            // Both rows handed to SmoothRow are compared afterwards, so each side needs its own
            // copy of the two.
            Bytes c(n), p0(n), p1(n), o0(n), o1(n);
            for (size_t i = 0; i < n; ++i) {
                c[i] = static_cast<uint8_t>(rng());
                // The second row lies within spread of the first. For spread 4, rng() % 9 gives 0
                // to 8 and the offset is -4 to 4; a sample of 2 with offset -4 would be -2 and is
                // clamped to 0.
                p0[i] = p1[i] = static_cast<uint8_t>(std::clamp<int>(c[i] + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
                o0[i] = o1[i] = c[i];
            }
            ref.SmoothRow(o0.data(), p0.data(), w);
            fn.SmoothRow(o1.data(), p1.data(), w);
            if (FirstDifference(o0.data(), o1.data(), n) != n || FirstDifference(p0.data(), p1.data(), n) != n)
                return "SmoothRow width " + std::to_string(w);
        }
    return "";
}

// A volatile store counts as a visible effect, so the compiler has to produce the byte that a
// bench puts here.
volatile int g_sink;

// Sizes follow CheckInterpolate: 1924 is 1920 plus two samples on either side, and 120 is 1920 /
// 16. Motion cycles through 0 to 11 and still alternates between 0 and 255 from one step to the
// next. The fixed seed gives every level the same data.
int64_t RunInterpolate(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Bytes a(1924), b(1924), other(1920), motion(1920), still(120), d(1920);
    FillBytes(a.data(), 1924, Fill::Smooth, rng);
    FillBytes(b.data(), 1924, Fill::Smooth, rng);
    FillBytes(other.data(), 1920, Fill::Random, rng);
    for (int i = 0; i < 1920; ++i) motion[i] = static_cast<uint8_t>(i % 12);
    for (int i = 0; i < 120; ++i) still[i] = (i & 1) ? 255 : 0;
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i)
        k.InterpolateRow(a.data() + 2, b.data() + 2, other.data(), motion.data(), still.data(), d.data(), 1920, 1);
    g_sink = d[7];
    return 1920;
}

// The rows are not refilled between iterations, so whatever one call writes is the input of the
// next.
int64_t RunSmooth(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Bytes c(1920), p(1920);
    FillBytes(c.data(), 1920, Fill::Random, rng);
    FillBytes(p.data(), 1920, Fill::Smooth, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.SmoothRow(c.data(), p.data(), 1920);
    g_sink = c[7];
    return 1920;
}

int64_t RunBlend(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Bytes a(1920), m(1920), b(1920), d(1920);
    FillBytes(a.data(), 1920, Fill::Random, rng);
    FillBytes(m.data(), 1920, Fill::Random, rng);
    FillBytes(b.data(), 1920, Fill::Random, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.BlendRow(a.data(), m.data(), b.data(), d.data(), 1920);
    g_sink = d[7];
    return 1920;
}

int64_t RunAverage(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Bytes a(1920), b(1920), d(1920);
    FillBytes(a.data(), 1920, Fill::Random, rng);
    FillBytes(b.data(), 1920, Fill::Random, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.AverageRow(a.data(), b.data(), d.data(), 1920);
    g_sink = d[7];
    return 1920;
}

} // namespace

// The entry count is the table's size divided by that of one pointer, which holds only while the
// struct has nothing but function pointers. A new kernel raises it even if DeinterlaceSlots has no
// slot for it.
KernelFamily DeinterlaceFamily() { return {"DeinterlaceKernels", sizeof(DeinterlaceKernels) / sizeof(AnyFn)}; }

// Erase brings the differently typed kernel pointers to one common type, so that slots of any
// signature fit one list.
std::vector<KernelSlot> DeinterlaceSlots() {
    const std::string f = "DeinterlaceKernels";
    return {
        {f, "BlendRow", [](Isa l) { return Erase(At(l).BlendRow); }, Check, {{"BlendRow1920", RunBlend}}},
        {f, "AverageRow", [](Isa l) { return Erase(At(l).AverageRow); }, Check, {{"AverageRow1920", RunAverage}}},
        {f, "InterpolateRow", [](Isa l) { return Erase(At(l).InterpolateRow); }, CheckInterpolate,
         {{"InterpolateRow1920", RunInterpolate}}},
        {f, "SmoothRow", [](Isa l) { return Erase(At(l).SmoothRow); }, CheckInterpolate, {{"SmoothRow1920", RunSmooth}}},
    };
}

} // namespace qz::kernels
