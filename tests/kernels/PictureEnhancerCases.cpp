// Picture enhancer kernels: every SSE2 path against its plain reference on
// exactly sized rows of every width from 1 to 70 and a 1080p row.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "pipeline/PictureEnhancerKernels.h"

namespace qz::kernels {
namespace {

// Checks the picture enhancer's row kernels against the Scalar table and times them. One Check
// walks through all four in the order in which they feed each other: row sum, horizontal blur,
// vertical blur, sharpening. Inputs of the later stages come from the plain kernels, and the first
// difference is returned as a text that begins with the kernel's name. The slots share this Check,
// so a fault in one kernel is reported under all of them.
const PictureEnhancerKernels& At(Isa level) { return PictureEnhancerKernelsFor(level); }

// A buffer of exactly n elements from malloc, released with free. The elements start out
// uninitialised and no constructor runs, so T must be a plain number type and each row must be
// filled before it is read.
template <class T> struct Row {
    std::unique_ptr<T, void (*)(void*)> data;
    int n;
    // A count of 0 still allocates one element, so the request is never for zero bytes.
    explicit Row(int count) : data(static_cast<T*>(std::malloc(sizeof(T) * (count ? count : 1))), std::free), n(count) {}
    T* get() const { return data.get(); }
    T& operator[](int i) { return data.get()[i]; }
    // Compares the length of the left row only, so both rows must have the same n.
    bool operator==(const Row& o) const { return std::equal(get(), get() + n, o.get()); }
};

std::vector<int> Widths() {
    std::vector<int> w;
    for (int i = 1; i <= 70; ++i) w.push_back(i);
    w.push_back(1920);
    return w;
}

// Random samples, or a ramp with noise (the weight's whole range), or flat.
void FillRow(uint8_t* p, int n, int kind, std::mt19937& rng) {
    for (int x = 0; x < n; ++x)
        p[x] = static_cast<uint8_t>(kind == 0 ? rng() & 255 : kind == 1 ? (x * 9 + rng() % 5) & 255 : 100);
}

std::string Check(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (int kind = 0; kind < 3; ++kind) {
            const std::string where = " width " + std::to_string(w) + " fill " + std::to_string(kind);
            Row<uint8_t> src(w), r0(w), r1(w), r2(w);
            FillRow(src.get(), w, kind, rng);
            if (ref.RowSum(src.get(), w) != fn.RowSum(src.get(), w)) return "RowSum" + where;
            Row<uint16_t> ha(w), hb(w);
            ref.BlurRow(src.get(), ha.get(), w);
            fn.BlurRow(src.get(), hb.get(), w);
            if (!(ha == hb)) return "BlurRow" + where;
            FillRow(r0.get(), w, kind, rng);
            FillRow(r1.get(), w, kind, rng);
            FillRow(r2.get(), w, kind, rng);
            Row<uint16_t> h0(w), h1(w), h2(w), ba(w), bb(w);
            // The plain blur prepares the three rows for both column blurs, so a difference found
            // there belongs to BlurColumns alone.
            ref.BlurRow(r0.get(), h0.get(), w);
            ref.BlurRow(r1.get(), h1.get(), w);
            ref.BlurRow(r2.get(), h2.get(), w);
            ref.BlurColumns(h0.get(), h1.get(), h2.get(), ba.get(), w);
            fn.BlurColumns(h0.get(), h1.get(), h2.get(), bb.get(), w);
            if (!(ba == bb)) return "BlurColumns" + where;
            // Blurred neighbours of a different picture too: large details.
            Row<uint16_t> above(w), below(w);
            for (int x = 0; x < w; ++x) {
                // Values from 0 to 4080 that have no relation to the source row.
                above[x] = static_cast<uint16_t>(rng() % 4081);
                below[x] = static_cast<uint16_t>(rng() % 4081);
            }
            for (int g : {1, 2, 32, 43, 63}) {
                // Sharpening changes the row in place, so every gain starts again from two fresh
                // copies of src.
                Row<uint8_t> a(w), b(w);
                std::copy(src.get(), src.get() + w, a.get());
                std::copy(src.get(), src.get() + w, b.get());
                // In the flat fill h0 comes from a row of equal samples, so the random row takes
                // its place. The row below is random for each fill.
                const uint16_t* up = kind == 2 ? above.get() : h0.get();
                ref.SharpenRow(a.get(), up, ba.get(), below.get(), w, g);
                fn.SharpenRow(b.get(), up, ba.get(), below.get(), w, g);
                if (!(a == b)) return "SharpenRow gain/4 " + std::to_string(g) + where;
            }
        }
    return "";
}

volatile int g_sink;

// Times the whole chain of blur, column blur and sharpening, not SharpenRow alone. The setup gives
// the neighbour rows a and c valid content, and these stay fixed during the loop.
int64_t RunSharpen(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    const int w = 1920;
    Row<uint8_t> p(w);
    Row<uint16_t> a(w), b(w), c(w), h(w);
    FillRow(p.get(), w, 1, rng);
    const auto& k = At(level);
    k.BlurRow(p.get(), h.get(), w);
    k.BlurColumns(h.get(), h.get(), h.get(), a.get(), w);
    for (int x = 0; x < w; ++x) b[x] = c[x] = a[x];
    for (int64_t i = 0; i < iterations; ++i) {
        // The order matters: h must be ready before b is built from it, and b before p is
        // sharpened. Since p is changed in place, the next iteration blurs the sharpened row.
        k.BlurRow(p.get(), h.get(), w);
        k.BlurColumns(a.get(), h.get(), c.get(), b.get(), w);
        k.SharpenRow(p.get(), a.get(), b.get(), c.get(), w, 32);
    }
    g_sink = p[7];
    return w;
}

int64_t RunRowSum(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Row<uint8_t> p(1920);
    FillRow(p.get(), 1920, 0, rng);
    const auto& k = At(level);
    // The unsigned sum may wrap during a long run, which is well defined and harmless, as it only
    // keeps the results in use.
    uint32_t sum = 0;
    for (int64_t i = 0; i < iterations; ++i) sum += k.RowSum(p.get(), 1920);
    g_sink = static_cast<int>(sum);
    return 1920;
}

int64_t RunBlurRow(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Row<uint8_t> p(1920);
    Row<uint16_t> h(1920);
    FillRow(p.get(), 1920, 0, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.BlurRow(p.get(), h.get(), 1920);
    g_sink = h[5];
    return 1920;
}

int64_t RunBlurColumns(Isa level, int64_t iterations) {
    Row<uint16_t> a(1920), b(1920), c(1920), d(1920);
    // The three input rows hold the same ramp from 0 to 1023, which starts over at x = 1024.
    for (int x = 0; x < 1920; ++x) a[x] = b[x] = c[x] = static_cast<uint16_t>(x & 1023);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.BlurColumns(a.get(), b.get(), c.get(), d.get(), 1920);
    g_sink = d[5];
    return 1920;
}

} // namespace

// Counts the pointers in the table by size, so a kernel added there changes the result without an
// edit here.
KernelFamily PictureEnhancerFamily() { return {"PictureEnhancerKernels", sizeof(PictureEnhancerKernels) / sizeof(AnyFn)}; }

// A new kernel needs both an entry here and a stage in Check, because the slots have no checks of
// their own.
std::vector<KernelSlot> PictureEnhancerSlots() {
    const std::string f = "PictureEnhancerKernels";
    return {
        {f, "RowSum", [](Isa l) { return Erase(At(l).RowSum); }, Check, {{"RowSum1920", RunRowSum}}},
        {f, "BlurRow", [](Isa l) { return Erase(At(l).BlurRow); }, Check, {{"BlurRow1920", RunBlurRow}}},
        {f, "BlurColumns", [](Isa l) { return Erase(At(l).BlurColumns); }, Check, {{"BlurColumns1920", RunBlurColumns}}},
        {f, "SharpenRow", [](Isa l) { return Erase(At(l).SharpenRow); }, Check, {{"Sharpen1920", RunSharpen}}},
    };
}

} // namespace qz::kernels
