// Overlay upscaler kernels: every SSE2 path against its plain reference on
// exactly sized rows of every width from 1 to 70 and a 1920 row, with the
// fills that break SIMD code and the ends of each input's range.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "pipeline/Upscaler2xKernels.h"

namespace qz::kernels {
namespace {

// Compares the upscaler kernels of one processor level with the scalar ones over many widths and
// fills, and repeats them on fixed rows for the benches. A check fills heap rows from a seeded
// generator, runs both tables on the same input and returns an empty string or the first
// difference. Where a kernel needs the output of another, the checks take it from the scalar
// table, so an error is charged to the right kernel. Benches return the samples of one call, and
// Upscaler2xSlots joins kernels, checks and benches.
const Upscaler2xKernels& At(Isa level) { return Upscaler2xKernelsFor(level); }

// Exactly `count` values (the sanitizers see a read or write past the end).
template <class T> struct Row {
    std::unique_ptr<T, void (*)(void*)> data;
    int n;
    // A count of 0 still allocates one element, so the pointer does not depend on what malloc does
    // for zero bytes. The memory is uninitialized: a row must be filled or fully written before it
    // is read or compared.
    explicit Row(int count) : data(static_cast<T*>(std::malloc(sizeof(T) * (count ? count : 1))), std::free), n(count) {}
    T* get() const { return data.get(); }
    T& operator[](int i) { return data.get()[i]; }
    // Compares this row's n elements without looking at the other's length, so both rows must have
    // the same size.
    bool operator==(const Row& o) const { return std::equal(get(), get() + n, o.get()); }
    void FillWith(T v) { std::fill(get(), get() + n, v); }
};

// The short widths reach every remainder of a 16 or 32 sample step several times, including rows
// shorter than one step. 1920 is a whole multiple of both.
std::vector<int> Widths() {
    std::vector<int> w;
    for (int i = 1; i <= 70; ++i) w.push_back(i);
    w.push_back(1920);
    return w;
}

void FillRow(uint8_t* p, int n, Fill f, std::mt19937& rng) {
    for (int x = 0; x < n; ++x) p[x] = FillValue(f, x, 0, rng);
}

std::string Where(const char* what, int w, Fill f) {
    return std::string(what) + " width " + std::to_string(w) + " fill " + FillName(f);
}

// Rows of few levels far apart plus noise (every mix of similar and
// differing neighbours), or of one of the suite's fills.
void FillMagnifyRow(uint8_t* p, int n, int kind, Fill f, std::mt19937& rng) {
    // Kind 0 gives the bands 0..39, 60..99, 120..159 and 180..219, so neighbours differ by at most
    // 39 inside a band and by at least 21 across bands. Kind 1 puts about one sample in seven at
    // 200..239 on a ground of 16..35. Only kind 2 looks at f.
    for (int x = 0; x < n; ++x)
        p[x] = kind == 0 ? static_cast<uint8_t>((rng() % 4) * 60 + rng() % 40)
               : kind == 1 ? static_cast<uint8_t>(rng() % 7 == 0 ? 200 + rng() % 40 : 16 + rng() % 20)
                           : FillValue(f, x, 0, rng);
}

std::string CheckMagnify(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (Fill f : kFills)
            for (int kind = 0; kind < 3; ++kind) {
                Row<uint8_t> up(w), mid(w), down(w);
                FillMagnifyRow(up.get(), w, kind, f, rng);
                FillMagnifyRow(mid.get(), w, kind, f, rng);
                FillMagnifyRow(down.get(), w, kind, f, rng);
                Row<uint8_t> t0(2 * w), b0(2 * w), t1(2 * w), b1(2 * w);
                // Both outputs start with the same value, so a sample written by only one table
                // shows up as a difference unless it happens to equal the guard. Without this the
                // comparison would read uninitialized memory there.
                t0.FillWith(kGuard);
                b0.FillWith(kGuard);
                t1.FillWith(kGuard);
                b1.FillWith(kGuard);
                ref.MagnifyRow(up.get(), mid.get(), down.get(), w, t0.get(), b0.get());
                fn.MagnifyRow(up.get(), mid.get(), down.get(), w, t1.get(), b1.get());
                if (!(t0 == t1)) return Where("MagnifyRow top", w, f) + " kind " + std::to_string(kind);
                if (!(b0 == b1)) return Where("MagnifyRow bottom", w, f) + " kind " + std::to_string(kind);
            }
    return "";
}

// Serves the slots of both SmoothRow and SmoothColumns, so a fault in either kernel fails both;
// the returned text names the one that differed.
std::string CheckSmooth(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (Fill f : kFills) {
            Row<uint8_t> r0(w), r1(w), r2(w);
            FillRow(r0.get(), w, f, rng);
            FillRow(r1.get(), w, f, rng);
            FillRow(r2.get(), w, f, rng);
            Row<uint16_t> a(w), b(w);
            // 0x5A5A is 23130, far above the largest sum of 1020 used in CheckSharpen, so a
            // skipped sample cannot pass for a real one.
            a.FillWith(0x5A5A);
            b.FillWith(0x5A5A);
            ref.SmoothRow(r0.get(), a.get(), w);
            fn.SmoothRow(r0.get(), b.get(), w);
            if (!(a == b)) return Where("SmoothRow", w, f);
            Row<uint16_t> h0(w), h1(w), h2(w);
            // The scalar table makes the input of both column calls, so they start from the same
            // sums whatever the tested SmoothRow does.
            ref.SmoothRow(r0.get(), h0.get(), w);
            ref.SmoothRow(r1.get(), h1.get(), w);
            ref.SmoothRow(r2.get(), h2.get(), w);
            Row<uint8_t> d0(w), d1(w);
            d0.FillWith(kGuard);
            d1.FillWith(kGuard);
            ref.SmoothColumns(h0.get(), h1.get(), h2.get(), d0.get(), w);
            fn.SmoothColumns(h0.get(), h1.get(), h2.get(), d1.get(), w);
            if (!(d0 == d1)) return Where("SmoothColumns", w, f);
        }
    return "";
}

// Random pairs inside the source row, or a monotone table like the
// upscaler's, with weights over their whole range.
void FillTable(Row<int32_t>& index, Row<int16_t>& weights, int n, int kind, std::mt19937& rng) {
    for (int x = 0; x < index.n; ++x) {
        // Needs n >= 2, as n - 1 is a divisor here. The index stops at n - 2, which leaves room
        // for the second sample of the pair. In the monotone case n 3 and 4 outputs give 0, 0, 1,
        // 1.
        index[x] = kind == 0 ? static_cast<int32_t>(rng() % (n - 1)) : std::min(x * (n - 1) / index.n, n - 2);
        // The two weights add up to 16384, and the modulus 16385 lets w1 reach that end. Kind 2
        // uses only the ends: even x gets 16384 and 0, odd x gets 0 and 16384.
        const int w1 = kind == 2 ? (x & 1) * 16384 : static_cast<int>(rng() % 16385);
        weights[2 * x] = static_cast<int16_t>(16384 - w1);
        weights[2 * x + 1] = static_cast<int16_t>(w1);
    }
}

std::string CheckResample(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (Fill f : kFills) {
            for (int n : {2, 3, std::max(2, w / 2), w + 1, 2 * w}) {
                // No source is shorter than 2, as FillTable requires. For w 1920 the lengths are
                // 2, 3, 960, 1921 and 3840, so the row is both enlarged and reduced.
                Row<uint8_t> src(n);
                FillRow(src.get(), n, f, rng);
                for (int kind = 0; kind < 3; ++kind) {
                    Row<int32_t> index(w);
                    Row<int16_t> weights(2 * w);
                    FillTable(index, weights, n, kind, rng);
                    Row<int16_t> t0(w), t1(w);
                    t0.FillWith(0x5A5A);
                    t1.FillWith(0x5A5A);
                    ref.ResampleRow(src.get(), index.get(), weights.get(), t0.get(), w);
                    fn.ResampleRow(src.get(), index.get(), weights.get(), t1.get(), w);
                    if (!(t0 == t1)) return Where("ResampleRow", w, f) + " source " + std::to_string(n);
                }
            }
            // Rows of the horizontal pass (0..16320), and the whole 16-bit
            // range, which the clamp must handle alike.
            Row<int16_t> a(w), b(w);
            for (int x = 0; x < w; ++x) {
                // Only the Checker turn uses the whole range. The cast to int comes before the
                // subtraction, which would otherwise wrap as unsigned: 0 becomes -32768 and 0xFFFF
                // becomes 32767. Other fills are scaled by 64, so 255 gives 16320.
                const bool wide = f == Fill::Checker;
                a[x] = static_cast<int16_t>(wide ? static_cast<int>(rng() & 0xFFFF) - 32768 : FillValue(f, x, 0, rng) * 64);
                b[x] = static_cast<int16_t>(wide ? static_cast<int>(rng() & 0xFFFF) - 32768 : FillValue(f, x, 1, rng) * 64);
            }
            for (int w1 : {0, 1, 8192, 16383, 16384, static_cast<int>(rng() % 16385)}) {
                Row<uint8_t> d0(w), d1(w);
                d0.FillWith(kGuard);
                d1.FillWith(kGuard);
                ref.ResampleColumns(a.get(), b.get(), 16384 - w1, w1, d0.get(), w);
                fn.ResampleColumns(a.get(), b.get(), 16384 - w1, w1, d1.get(), w);
                if (!(d0 == d1)) return Where("ResampleColumns", w, f) + " w1 " + std::to_string(w1);
            }
        }
    return "";
}

std::string CheckHighlight(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (Fill f : kFills)
            for (int key : {0, 16, 180, 220, 235, 255, -1, 256, 255 + 256, static_cast<int>(rng() & 255)}) {
                Row<uint8_t> a(w), b(w);
                FillRow(a.get(), w, f, rng);
                // Some samples on the key itself.
                for (int x = 0; x < w; x += 3) a[x] = static_cast<uint8_t>(key);
                // The kernel works in place, so the copy is taken after the key samples are set
                // and before the first call changes a.
                std::copy(a.get(), a.get() + w, b.get());
                ref.HighlightRow(a.get(), w, key);
                fn.HighlightRow(b.get(), w, key);
                if (!(a == b)) return Where("HighlightRow", w, f) + " key " + std::to_string(key);
            }
    return "";
}

std::string CheckSharpen(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (Fill f : kFills) {
            Row<uint8_t> src(w);
            FillRow(src.get(), w, f, rng);
            // Sums of rows of the same picture, or of unrelated rows up to
            // the largest sum (the largest detail of either sign).
            Row<uint16_t> a(w), b(w), c(w);
            const bool unrelated = f == Fill::Checker || f == Fill::Random;
            ref.SmoothRow(src.get(), b.get(), w);
            for (int x = 0; x < w; ++x) {
                a[x] = unrelated ? static_cast<uint16_t>(rng() % 1021) : b[x];
                c[x] = unrelated ? static_cast<uint16_t>(rng() % 1021) : b[x];
                // Every fourth sample sets all three sums to one extreme, 0 at x 1 and 9, 1020 at
                // x 5 and 13. The source sample is left alone, so it can lie far from its sums.
                if (unrelated && (x & 3) == 1) a[x] = c[x] = b[x] = static_cast<uint16_t>((x & 4) ? 1020 : 0);
            }
            for (int gain : {0, 1, 64, 127, 128, 200, 255}) {
                Row<uint8_t> r0(w), r1(w);
                // SharpenRow overwrites its row, so each gain starts again from src; otherwise the
                // gains would build on one another.
                std::copy(src.get(), src.get() + w, r0.get());
                std::copy(src.get(), src.get() + w, r1.get());
                ref.SharpenRow(r0.get(), a.get(), b.get(), c.get(), w, gain);
                fn.SharpenRow(r1.get(), a.get(), b.get(), c.get(), w, gain);
                // The number after "level" in this text is the gain, not the processor level.
                if (!(r0 == r1)) return Where("SharpenRow", w, f) + " level " + std::to_string(gain);
            }
        }
    return "";
}

// A write to a volatile is a side effect the compiler must keep, so the benches store a sample of
// their output here and the result counts as used.
volatile int g_sink;
constexpr int kBenchWidth = 1920;

// A row of a subtitle-like band (mostly flat, some strokes) and of noise.
int64_t RunMagnify(Isa level, int64_t iterations, int kind) {
    std::mt19937 rng(3);
    Row<uint8_t> up(kBenchWidth), mid(kBenchWidth), down(kBenchWidth), top(2 * kBenchWidth), bottom(2 * kBenchWidth);
    FillMagnifyRow(up.get(), kBenchWidth, kind, Fill::Random, rng);
    FillMagnifyRow(mid.get(), kBenchWidth, kind, Fill::Random, rng);
    FillMagnifyRow(down.get(), kBenchWidth, kind, Fill::Random, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.MagnifyRow(up.get(), mid.get(), down.get(), kBenchWidth, top.get(), bottom.get());
    g_sink = top[5] + bottom[7];
    // Counts source samples: each call reads three rows of 1920 and writes two of 3840.
    return kBenchWidth;
}
int64_t RunMagnifyText(Isa level, int64_t iterations) { return RunMagnify(level, iterations, 1); }
int64_t RunMagnifyNoise(Isa level, int64_t iterations) { return RunMagnify(level, iterations, 2); }

int64_t RunSmoothRow(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Row<uint8_t> p(kBenchWidth);
    Row<uint16_t> h(kBenchWidth);
    FillRow(p.get(), kBenchWidth, Fill::Random, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.SmoothRow(p.get(), h.get(), kBenchWidth);
    g_sink = h[5];
    return kBenchWidth;
}

int64_t RunSmoothColumns(Isa level, int64_t iterations) {
    Row<uint16_t> a(kBenchWidth), b(kBenchWidth), c(kBenchWidth);
    Row<uint8_t> d(kBenchWidth);
    // The ramp covers every sum from 0 to 1020 and then starts over. All three rows are equal, so
    // the data vary only along the row.
    for (int x = 0; x < kBenchWidth; ++x) a[x] = b[x] = c[x] = static_cast<uint16_t>(x % 1021);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.SmoothColumns(a.get(), b.get(), c.get(), d.get(), kBenchWidth);
    g_sink = d[5];
    return kBenchWidth;
}

// A 960-sample row of the 2x image onto 1366 display columns.
int64_t RunResampleRow(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    const int n = 960, w = 1366;
    Row<uint8_t> src(n);
    FillRow(src.get(), n, Fill::Random, rng);
    Row<int32_t> index(w);
    Row<int16_t> weights(2 * w);
    // Kind 1 gives the monotone positions of a real scaling, the last being 958 of 960, with
    // random weights.
    FillTable(index, weights, n, 1, rng);
    Row<int16_t> t(w);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.ResampleRow(src.get(), index.get(), weights.get(), t.get(), w);
    g_sink = t[5];
    return w;
}

int64_t RunResampleColumns(Isa level, int64_t iterations) {
    Row<int16_t> a(kBenchWidth), b(kBenchWidth);
    Row<uint8_t> d(kBenchWidth);
    for (int x = 0; x < kBenchWidth; ++x) a[x] = b[x] = static_cast<int16_t>((x & 255) * 64);
    const auto& k = At(level);
    // The weights are three quarters and one quarter of 16384, so neither row is dropped.
    for (int64_t i = 0; i < iterations; ++i) k.ResampleColumns(a.get(), b.get(), 12288, 4096, d.get(), kBenchWidth);
    g_sink = d[5];
    return kBenchWidth;
}

int64_t RunHighlight(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Row<uint8_t> p(kBenchWidth);
    FillRow(p.get(), kBenchWidth, Fill::Random, rng);
    const auto& k = At(level);
    // The row is not refilled, so from the second call on the kernel works on its own output.
    for (int64_t i = 0; i < iterations; ++i) k.HighlightRow(p.get(), kBenchWidth, 200);
    g_sink = p[5];
    return kBenchWidth;
}

int64_t RunSharpen(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Row<uint8_t> p(kBenchWidth);
    Row<uint16_t> h(kBenchWidth);
    FillRow(p.get(), kBenchWidth, Fill::Smooth, rng);
    const auto& k = At(level);
    // One row of sums stands for the rows above, at and below. It is computed once and stays fixed
    // while p changes in the loop.
    k.SmoothRow(p.get(), h.get(), kBenchWidth);
    for (int64_t i = 0; i < iterations; ++i) k.SharpenRow(p.get(), h.get(), h.get(), h.get(), kBenchWidth, 128);
    g_sink = p[5];
    return kBenchWidth;
}

} // namespace

KernelFamily Upscaler2xFamily() { return {"Upscaler2xKernels", sizeof(Upscaler2xKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> Upscaler2xSlots() {
    const std::string f = "Upscaler2xKernels";
    // CheckSmooth and CheckResample each appear twice because they cover two kernels. The lambdas
    // fetch the pointer for a given level, and Erase brings the different signatures to one type.
    return {
        {f, "MagnifyRow", [](Isa l) { return Erase(At(l).MagnifyRow); }, CheckMagnify,
         {{"Upscaler2xMagnifyRow1920Text", RunMagnifyText}, {"Upscaler2xMagnifyRow1920Noise", RunMagnifyNoise}}},
        {f, "SmoothRow", [](Isa l) { return Erase(At(l).SmoothRow); }, CheckSmooth, {{"Upscaler2xSmoothRow1920", RunSmoothRow}}},
        {f, "SmoothColumns", [](Isa l) { return Erase(At(l).SmoothColumns); }, CheckSmooth,
         {{"Upscaler2xSmoothColumns1920", RunSmoothColumns}}},
        {f, "ResampleRow", [](Isa l) { return Erase(At(l).ResampleRow); }, CheckResample,
         {{"Upscaler2xResampleRow960to1366", RunResampleRow}}},
        {f, "ResampleColumns", [](Isa l) { return Erase(At(l).ResampleColumns); }, CheckResample,
         {{"Upscaler2xResampleColumns1920", RunResampleColumns}}},
        {f, "HighlightRow", [](Isa l) { return Erase(At(l).HighlightRow); }, CheckHighlight,
         {{"Upscaler2xHighlight1920", RunHighlight}}},
        {f, "SharpenRow", [](Isa l) { return Erase(At(l).SharpenRow); }, CheckSharpen, {{"Upscaler2xSharpen1920", RunSharpen}}},
    };
}

} // namespace qz::kernels
