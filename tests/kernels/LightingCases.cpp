// Lighting passes: every table pointer against the plain one, on exactly
// sized rows at every offset, with the last row standing in for its partner
// and the second pass in place.
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "pipeline/LightingKernels.h"

namespace qz::kernels {
namespace {

// Compares the two lighting passes of an instruction set level with the Scalar versions, and times
// them. LightingSlots offers a getter, a check and a benchmark for each pass. A check draws its
// rows from a seeded generator, runs both pointers on the same input and returns an empty string
// on success, or else a text naming the failing case. A benchmark runs one pass over a 1920-wide
// row pair, stores an output byte in g_sink and returns the samples handled per iteration.
const LightingKernels& K(Isa level) { return LightingKernelsFor(level); }

// All widths are even because a chroma row holds width / 2 samples. Many lie on a multiple of 16
// or two to either side, so full vectors and leftovers both occur, and 0 covers the empty row.
constexpr int kWidths[] = {0, 2, 4, 14, 16, 18, 30, 32, 34, 46, 48, 50, 64, 66, 100, 130, 258};
constexpr size_t kSlack = 40; // guard bytes after every output row

// Deltas that keep every table entry inside 0..255, as the filter builds them.
struct Deltas {
    std::vector<int16_t> luma = std::vector<int16_t>(256), u = std::vector<int16_t>(65536), v = std::vector<int16_t>(65536);
    explicit Deltas(uint32_t seed) {
        std::mt19937 rng(seed);
        // Index plus entry gives back the random byte: i = 200 with a draw of 50 stores -150, and
        // 200 - 150 = 50.
        for (int i = 0; i < 256; ++i) luma[i] = int16_t(int(rng() % 256) - i);
        for (int i = 0; i < 65536; ++i) {
            // The index packs U into the high byte and V into the low byte. For i = 32832 they are
            // 128 and 64, and each table's delta is taken against its own half.
            u[i] = int16_t(int(rng() % 256) - (i >> 8));
            v[i] = int16_t(int(rng() % 256) - (i & 255));
        }
    }
    // The result points into the vectors, so this object must outlive every use of it.
    LightingDeltas Tables() const { return {luma.data(), u.data(), v.data()}; }
};

// Rows of one pair: luma rows of width bytes, chroma rows of width / 2.
struct Rows {
    Bytes y0, y1, u, v;
    Rows(int width, size_t offset, size_t slack)
        : y0(size_t(width) + slack, offset), y1(size_t(width) + slack, offset), u(size_t(width / 2) + slack, offset),
          v(size_t(width / 2) + slack, offset) {}
    void Fill(kernels::Fill f, std::mt19937& rng) {
        for (Bytes* b : {&y0, &y1, &u, &v}) FillBytes(b->data(), b->size(), f, rng);
    }
    // With replicate both luma pointers name y0, so the pass never sees y1. Compare still covers
    // y1.
    LightingRows Out(bool replicate) { return {y0.data(), replicate ? y0.data() : y1.data(), u.data(), v.data()}; }
    LightingConstRows In(bool replicate) const { return {y0.data(), replicate ? y0.data() : y1.data(), u.data(), v.data()}; }
    // Compares whole buffers, slack included, so a difference beyond the width counts as well. The
    // first differing row ends the search.
    std::string Compare(const std::string& what, const Rows& got) const {
        static const char* names[] = {" luma row 0", " luma row 1", " U", " V"};
        const Bytes* a[] = {&y0, &y1, &u, &v};
        const Bytes* b[] = {&got.y0, &got.y1, &got.u, &got.v};
        for (int i = 0; i < 4; ++i) {
            const std::string e = kernels::Compare(what + names[i], a[i]->data(), b[i]->data(), a[i]->size());
            if (!e.empty()) return e;
        }
        return "";
    }
};

std::string Where(const std::string& e, int width, size_t offset, Fill fill, bool replicate) {
    return e + " (width " + std::to_string(width) + ", offset " + std::to_string(offset) + ", fill " + FillName(fill) +
           (replicate ? ", last row replicated)" : ")");
}

std::string CheckColour(Isa level, uint32_t seed) {
    const LightingColourFn ref = K(Isa::Scalar).ColourPass, fn = K(level).ColourPass;
    std::mt19937 rng(seed);
    const Deltas d(seed);
    for (int width : kWidths)
        for (size_t offset : {size_t(0), size_t(1), size_t(3)})
            for (Fill fill : kFills)
                for (bool replicate : {false, true}) {
                    // The source has the tested offset and no slack, so a read past the width
                    // leaves the row. The outputs stay at offset 0 and carry the guard bytes
                    // instead.
                    Rows src(width, offset, 0), want(width, 0, kSlack), got(width, 0, kSlack);
                    src.Fill(fill, rng);
                    ref(want.Out(replicate), src.In(replicate), width, d.Tables());
                    fn(got.Out(replicate), src.In(replicate), width, d.Tables());
                    const std::string e = want.Compare("colour pass", got);
                    if (!e.empty()) return Where(e, width, offset, fill, replicate);
                }
    return "";
}

std::string CheckSecond(Isa level, uint32_t seed) {
    const LightingSecondFn ref = K(Isa::Scalar).SecondPass, fn = K(level).SecondPass;
    std::mt19937 rng(seed);
    for (int width : kWidths)
        for (size_t offset : {size_t(0), size_t(1), size_t(3)})
            for (Fill fill : kFills)
                for (bool replicate : {false, true})
                    for (bool inPlace : {false, true}) {
                        Rows work(width, offset, 0), un(width, offset, 0);
                        work.Fill(fill, rng);
                        // A checker picture is paired with a random one, so the two inputs do not
                        // both carry the same pattern.
                        un.Fill(fill == Fill::Checker ? Fill::Random : fill, rng);
                        // Bright bluish work values, so that the pull-back acts.
                        if (fill == Fill::Smooth)
                            for (int i = 0; i < width / 2; ++i) work.u[i] = uint8_t(150 + i % 40), work.v[i] = uint8_t(90 + i % 40);
                        Rows want(width, 0, kSlack), got(width, 0, kSlack);
                        if (inPlace) {
                            // The pass overwrites its own input here, so each pointer needs a
                            // private copy of un; on a shared one the second run would read the
                            // first run's output. These rows have no slack and put the tested
                            // offset on the output too.
                            Rows a(width, offset, 0), b(width, offset, 0);
                            for (auto [dst, src] : {std::pair{&a, &un}, std::pair{&b, &un}})
                                for (int i = 0; i < 4; ++i) {
                                    Bytes* to[] = {&dst->y0, &dst->y1, &dst->u, &dst->v};
                                    const Bytes* from[] = {&src->y0, &src->y1, &src->u, &src->v};
                                    std::copy(from[i]->data(), from[i]->data() + from[i]->size(), to[i]->data());
                                }
                            // The same rows serve as destination and as third argument, which is
                            // what makes this the in-place case.
                            ref(a.Out(replicate), work.In(replicate), a.In(replicate), width);
                            fn(b.Out(replicate), work.In(replicate), b.In(replicate), width);
                            const std::string e = a.Compare("second pass in place", b);
                            if (!e.empty()) return Where(e, width, offset, fill, replicate);
                            continue;
                        }
                        ref(want.Out(replicate), work.In(replicate), un.In(replicate), width);
                        fn(got.Out(replicate), work.In(replicate), un.In(replicate), width);
                        const std::string e = want.Compare("second pass", got);
                        if (!e.empty()) return Where(e, width, offset, fill, replicate);
                    }
    return "";
}

volatile uint8_t g_sink;

// One 1080p row pair per iteration over a few pairs of a natural-ish picture.
int64_t RunColour(Isa level, int64_t iterations) {
    const LightingColourFn fn = K(level).ColourPass;
    const Deltas d(3);
    std::mt19937 rng(5);
    Rows src(1920, 0, 0), dst(1920, 0, 0);
    src.Fill(Fill::Smooth, rng);
    for (int64_t i = 0; i < iterations; ++i) fn(dst.Out(false), src.In(false), 1920, d.Tables());
    g_sink = dst.y0[7];
    // Counts the luma samples of both rows, 3840, and leaves chroma out.
    return 1920 * 2;
}

int64_t RunSecond(Isa level, int64_t iterations) {
    const LightingSecondFn fn = K(level).SecondPass;
    std::mt19937 rng(6);
    Rows work(1920, 0, 0), un(1920, 0, 0);
    work.Fill(Fill::Smooth, rng);
    un.Fill(Fill::Smooth, rng);
    // un is source and destination at once, so each iteration works on the output of the one
    // before.
    for (int64_t i = 0; i < iterations; ++i) fn(un.Out(false), work.In(false), un.In(false), 1920);
    g_sink = un.y0[7];
    return 1920 * 2;
}

} // namespace

// The count follows the size of the table, which works while it holds nothing but function
// pointers as large as AnyFn. A new pointer raises it by itself, but its slot must be added to
// LightingSlots by hand.
KernelFamily LightingFamily() { return {"LightingKernels", sizeof(LightingKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> LightingSlots() {
    return {
        {"LightingKernels", "ColourPass", [](Isa l) { return Erase(K(l).ColourPass); }, CheckColour,
         {{"LightingColourPass", RunColour}}},
        {"LightingKernels", "SecondPass", [](Isa l) { return Erase(K(l).SecondPass); }, CheckSecond,
         {{"LightingSecondPass", RunSecond}}},
    };
}

} // namespace qz::kernels
