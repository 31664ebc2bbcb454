// Artifact reducer kernels: every SSE2 path against its plain reference on
// exactly sized planes (the sanitizers see any read past the end), at the
// plane's edges and on fills that break SIMD code.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "pipeline/ArtifactReducerKernels.h"

namespace qz::kernels {
namespace {

// Compares the kernel table of a requested instruction set level with the scalar table, and times
// the same kernels. A check seeds its own generator, fills planes, runs both versions on equal
// input and returns an empty string or a description of the first mismatch, so a failure repeats
// with the same seed. The Run functions loop over a kernel, store a result in g_sink and return
// how many pixels one iteration covers. ArtifactReducerSlots ties the two together, giving each
// kernel its pointer getter, check and timing run.
const ArtifactReducerKernels& At(Isa level) { return ArtifactReducerKernelsFor(level); }

// The stride is also the width and the allocation has no slack, so one byte past the last row is
// already outside the block. The memory comes from malloc, hence the free deleter.
struct Plane {
    int stride, height;
    std::unique_ptr<uint8_t, void (*)(void*)> bytes;
    Plane(int s, int h)
        : stride(s), height(h), bytes(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(s) * h)), std::free) {}
    uint8_t* At(int x, int y) { return bytes.get() + static_cast<ptrdiff_t>(y) * stride + x; }
    size_t Size() const { return static_cast<size_t>(stride) * height; }
};

// Fills: random, flat with small noise (the gates' thresholds), steps at the
// block grid (deblocking), a checker (extreme differences), dark (the luma
// blend's dark rule), saturated.
void Fill(Plane& p, int kind, std::mt19937& rng) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.stride; ++x) {
            int v = 0;
            // Callers pass kinds 0 to 11, so each fill comes up twice. The second round draws new
            // random values, and kind / 6 turns on the noise of case 2: kind 2 has clean steps
            // between 60 and 70, kind 8 adds 0 to 2 to them.
            switch (kind % 6) {
            case 0: v = static_cast<int>(rng() & 255); break;
            case 1: v = 100 + static_cast<int>(rng() % 7); break;
            case 2: v = ((x / 8 + y / 8) & 1 ? 60 : 70) + static_cast<int>(rng() % 3) * ((kind / 6) & 1); break;
            case 3: v = ((x + y) & 1) ? 255 : 0; break;
            case 4: v = static_cast<int>(rng() % 40); break;
            default: v = 240 + static_cast<int>(rng() % 16); break;
            }
            *p.At(x, y) = static_cast<uint8_t>(v);
        }
}

// Compares whole planes rather than the processed block, so a stray write elsewhere is reported
// too. The index is turned back into a position: with stride 24, index 50 is column 2, row 2. The
// first plane must be the reference, as the message names it so.
std::string Diff(const std::string& what, const Plane& a, const Plane& b) {
    for (size_t i = 0; i < a.Size(); ++i)
        if (a.bytes.get()[i] != b.bytes.get()[i])
            return what + ": first difference at (" + std::to_string(i % a.stride) + "," +
                   std::to_string(i / a.stride) + "), reference " + std::to_string(a.bytes.get()[i]) + ", got " +
                   std::to_string(b.bytes.get()[i]);
    return "";
}

// The length comes from the source, so the destination must be at least as large; the callers use
// planes of the same shape.
void Copy(Plane& d, const Plane& s) { std::memcpy(d.bytes.get(), s.bytes.get(), s.Size()); }

// Covers both range kernels, which is why two slots share it. The 32x16 plane lets a 16-wide block
// at x = 16 and an 8-row block at y = 8 end exactly on the last column and row.
std::string CheckRanges(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int kind = 0; kind < 12; ++kind) {
        Plane p(32, 16);
        Fill(p, kind, rng);
        for (int x : {0, 8, 16})
            for (int y : {0, 8}) {
                int r0[2], m0[2], r1[2], m1[2];
                ref.BlockRange16(p.At(x, y), p.stride, r0, m0);
                fn.BlockRange16(p.At(x, y), p.stride, r1, m1);
                if (r0[0] != r1[0] || r0[1] != r1[1] || m0[0] != m1[0] || m0[1] != m1[1])
                    return "BlockRange16 at (" + std::to_string(x) + "," + std::to_string(y) + ")";
                int a, b, c, d;
                // Takes the 8-wide block to the right of the 16-wide one, pulled back when that
                // would leave the plane: x = 0 gives column 16, x = 8 gives 24, and x = 16 gives
                // 24 again instead of 32.
                ref.BlockRange8(p.At(x + 16 - 8 * (x == 16), y), p.stride, &a, &b);
                fn.BlockRange8(p.At(x + 16 - 8 * (x == 16), y), p.stride, &c, &d);
                if (a != c || b != d) return "BlockRange8 at (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
    }
    return "";
}

std::string CheckActivity(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int kind = 0; kind < 12; ++kind) {
        // 16 x 8 at the plane's end: the edge flags keep reads inside.
        for (int w : {16, 32, 48}) {
            Plane p(w, 16);
            Fill(p, kind, rng);
            for (int x = 0; x + 16 <= w; x += 16)
                for (int y : {0, 8}) {
                    // The flags say that no column follows on the right or no row below. At width
                    // 48 the block at x = 32 has right set, those at 0 and 16 do not; at width 16
                    // the single column of blocks has it set.
                    const int right = x + 16 == w, bottom = y + 8 == 16;
                    int a[2], b[2];
                    ref.BlockActivity16(p.At(x, y), w, right, bottom, a);
                    fn.BlockActivity16(p.At(x, y), w, right, bottom, b);
                    if (a[0] != b[0] || a[1] != b[1])
                        return "BlockActivity16 at (" + std::to_string(x) + "," + std::to_string(y) + ") width " +
                               std::to_string(w);
                }
        }
    }
    return "";
}

std::string CheckDering(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int kind = 0; kind < 12; ++kind)
        for (int w : {8, 16, 24}) {
            // Gives planes of 8x8, 16x16 and 24x16. The first is one block with all four edges
            // missing; the last has a middle column of blocks with neighbours on both sides.
            const int h = w == 24 ? 16 : w;
            Plane src(w, h), a(w, h), b(w, h);
            Fill(src, kind, rng);
            for (int y = 0; y + 8 <= h; y += 8)
                for (int x = 0; x + 8 <= w; x += 8)
                    for (int mid : {0, 1, 64, 103, 128, 255, static_cast<int>(rng() & 255)})
                        for (int L : {1, 4, 15, 19}) {
                            // The kernel filters in place, so both copies are restored from src
                            // for every mid and level; otherwise later combinations would run on
                            // filtered pixels.
                            Copy(a, src);
                            Copy(b, src);
                            // Tells the kernel which neighbours do not exist, so that it stays
                            // inside the plane. In the 24x16 plane the block at (16, 0) gets right
                            // and top.
                            const int edges = (x == 0 ? kDeringLeft : 0) | (x + 8 == w ? kDeringRight : 0) |
                                              (y == 0 ? kDeringTop : 0) | (y + 8 == h ? kDeringBottom : 0);
                            ref.DeringBlock8(a.At(x, y), w, mid, L, edges);
                            fn.DeringBlock8(b.At(x, y), w, mid, L, edges);
                            std::string e = Diff("DeringBlock8 mid " + std::to_string(mid) + " level " +
                                                     std::to_string(L) + " block (" + std::to_string(x) + "," +
                                                     std::to_string(y) + ")",
                                                 a, b);
                            if (!e.empty()) return e;
                        }
        }
    return "";
}

// One body serves both edge directions, chosen by the template argument. The plane's width is
// passed as both stride and length, so the filter runs to the last column.
template <bool Horizontal> std::string CheckDeblock(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int kind = 0; kind < 12; ++kind)
        for (int w : {8, 16, 24, 40, 64})
            for (int qp : {0, 1, 8, 16, 31}) {
                Plane src(w, 16), a(w, 16), b(w, 16);
                Fill(src, kind, rng);
                Copy(a, src);
                Copy(b, src);
                if (Horizontal) {
                    // Row 8 is the first row below the edge, which leaves eight rows on either
                    // side of it in the 16-row plane.
                    ref.DeblockHorizontalEdge(a.At(0, 8), w, w, qp);
                    fn.DeblockHorizontalEdge(b.At(0, 8), w, w, qp);
                    std::string e = Diff("DeblockHorizontalEdge width " + std::to_string(w) + " qp " + std::to_string(qp), a, b);
                    if (!e.empty()) return e;
                    continue;
                }
                // A call covers four rows, so starting at 12 reaches the last one. The copies are
                // not restored between starts: the planes were equal after the previous
                // comparison, so a new difference belongs to the current call.
                for (int y : {0, 4, 12}) {
                    ref.DeblockVerticalEdges(a.At(0, y), w, w, qp);
                    fn.DeblockVerticalEdges(b.At(0, y), w, w, qp);
                    std::string e = Diff("DeblockVerticalEdges width " + std::to_string(w) + " qp " + std::to_string(qp) +
                                 " row " + std::to_string(y),
                             a, b);
                    if (!e.empty()) return e;
                }
            }
    return "";
}

using BlendFn = void (*)(uint8_t*, const uint8_t*, int, int);

// Runs the reference r and the tested f on equal copies of the current picture. The planes are
// twice the block's width and two rows taller than it, which leaves room to shift the block.
std::string CheckBlend(const char* name, BlendFn r, BlendFn f, int size, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int kind = 0; kind < 12; ++kind)
        for (int s : {0, 1, 2, 5, 255}) {
            const int w = size * 2;
            Plane cur(w, size + 2), refp(w, size + 2), a(w, size + 2), b(w, size + 2);
            Fill(cur, kind, rng);
            // The reference near the current picture, so that every branch is taken.
            for (size_t i = 0; i < refp.Size(); ++i) {
                // Offsets run from -40 to 40, and the clamp keeps the sum within a byte instead of
                // letting it wrap.
                const int d = static_cast<int>(rng() % 81) - 40;
                refp.bytes.get()[i] = static_cast<uint8_t>(std::clamp(cur.bytes.get()[i] + d, 0, 255));
            }
            Copy(a, cur);
            Copy(b, cur);
            // x falls in 0 to size and y in 0 to 2, so the block may touch the far edges without
            // crossing them.
            const int x = static_cast<int>(rng() % (w - size + 1)), y = static_cast<int>(rng() % 3);
            // The reference block takes the mirrored position, which gives the two pointers
            // different offsets yet stays inside: with size 8, x = 3 and y = 0 it starts at (5,
            // 2).
            r(a.At(x, y), refp.At(w - size - x, 2 - y), w, s);
            f(b.At(x, y), refp.At(w - size - x, 2 - y), w, s);
            std::string e = Diff(std::string(name) + " s " + std::to_string(s), a, b);
            if (!e.empty()) return e;
        }
    return "";
}

// Storing to a volatile makes the result observable, so the compiler cannot drop the timed loops
// as dead code.
volatile int g_sink;

int64_t RunDering(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane p(64, 64);
    Fill(p, 0, rng);
    const auto& k = At(level);
    // Walks sixteen blocks between (8, 8) and (32, 32) of a 64x64 plane; i = 6 gives (24, 16).
    // They all have neighbours on every side, so passing no edge flags is correct. Filtering is in
    // place, so later rounds see smoothed pixels.
    for (int64_t i = 0; i < iterations; ++i) k.DeringBlock8(p.At(8 + 8 * (i & 3), 8 + 8 * ((i >> 2) & 3)), 64, 128, 8, 0);
    g_sink = p.At(9, 9)[0];
    return 64;
}

int64_t RunDeblockRows(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane p(1920, 16);
    // Kind 2 is the block pattern without noise, so the filter meets steps of 10 along the grid.
    Fill(p, 2, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.DeblockHorizontalEdge(p.At(0, 8), 1920, 1920, 8);
    g_sink = p.At(9, 8)[0];
    return 1920;
}

int64_t RunDeblockColumns(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane p(1920, 16);
    Fill(p, 2, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.DeblockVerticalEdges(p.At(0, 4), 1920, 1920, 8);
    g_sink = p.At(9, 4)[0];
    // One call handles four rows of 1920 pixels, unlike the horizontal edge run, which counts the
    // 1920 columns along one edge.
    return 4 * 1920;
}

int64_t RunBlend16(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane c(64, 32), r(64, 32);
    Fill(c, 0, rng);
    Fill(r, 0, rng);
    const auto& k = At(level);
    // The current block moves over four columns while the reference stays at (3, 5), an odd offset
    // that keeps its loads off 16-byte boundaries relative to the plane's start.
    for (int64_t i = 0; i < iterations; ++i) k.BlendBlock16Avg(c.At(16 * (i & 3), 0), r.At(3, 5), 64, 4);
    g_sink = c.At(0, 0)[0];
    return 256;
}

int64_t RunRange(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane p(64, 16);
    Fill(p, 0, rng);
    const auto& k = At(level);
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) {
        int r[2], m[2], a[2];
        k.BlockRange16(p.At(16 * (i & 3), 0), 64, r, m);
        k.BlockActivity16(p.At(16 * (i & 3), 0), 64, 0, 0, a);
        // Results of both kernels enter the sum, so neither call can be optimised away. The
        // returned 128 is one 16x8 block, though two kernels ran on it.
        sum += r[0] + m[1] + a[0];
    }
    g_sink = sum;
    return 128;
}

int64_t RunRange8(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane p(64, 16);
    Fill(p, 0, rng);
    const auto& k = At(level);
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) {
        int r, m;
        k.BlockRange8(p.At(8 * (i & 7), 0), 64, &r, &m);
        sum += r + m;
    }
    g_sink = sum;
    return 64;
}

int64_t RunActivity(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane p(64, 16);
    Fill(p, 0, rng);
    const auto& k = At(level);
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) {
        int a[2];
        // The fourth position starts at column 48 and ends at the plane's last column, so it needs
        // the right flag. The bottom flag stays 0 because rows 8 to 15 follow.
        k.BlockActivity16(p.At(16 * (i & 3), 0), 64, (i & 3) == 3, 0, a);
        sum += a[0] + a[1];
    }
    g_sink = sum;
    return 128;
}

// Which uses the numbering of CheckBlendSlot, without 0, which RunBlend16 times. Size only sets
// the returned pixel count, so it must match the block size of the chosen kernel.
template <int Which, int Size> int64_t RunBlendSlot(Isa level, int64_t iterations) {
    std::mt19937 rng(5);
    Plane c(64, 32), r(64, 32);
    Fill(c, 0, rng);
    Fill(r, 0, rng);
    const auto& k = At(level);
    auto fn = Which == 1 ? k.BlendBlock8Avg : Which == 2 ? k.BlendBlock16Weak : k.BlendBlock8Weak;
    for (int64_t i = 0; i < iterations; ++i) fn(c.At(16 * (i & 3), 0), r.At(3, 5), 64, 4);
    g_sink = c.At(0, 0)[0];
    return Size * Size;
}

// Picks the same member from the scalar and the tested table. Size shapes the planes in
// CheckBlend, so a value smaller than the kernel's block would let it run outside them.
template <int Which, int Size> std::string CheckBlendSlot(Isa level, uint32_t seed) {
    auto pick = [](const ArtifactReducerKernels& k) {
        return Which == 0 ? k.BlendBlock16Avg : Which == 1 ? k.BlendBlock8Avg : Which == 2 ? k.BlendBlock16Weak : k.BlendBlock8Weak;
    };
    return CheckBlend(Which == 0 ? "BlendBlock16Avg" : Which == 1 ? "BlendBlock8Avg" : Which == 2 ? "BlendBlock16Weak" : "BlendBlock8Weak",
                      pick(At(Isa::Scalar)), pick(At(level)), Size, seed);
}

} // namespace

// The division counts the kernels only while the table holds nothing but function pointers of the
// size of AnyFn.
KernelFamily ArtifactReducerFamily() { return {"ArtifactReducerKernels", sizeof(ArtifactReducerKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> ArtifactReducerSlots() {
    const std::string f = "ArtifactReducerKernels";
    // An entry names the table and the kernel, then gives the type-erased pointer getter, the
    // check and the named timing runs. A new kernel needs its own entry here to be checked and
    // timed.
    return {
        {f, "BlockRange16", [](Isa l) { return Erase(At(l).BlockRange16); }, CheckRanges, {{"BlockRange16AndActivity", RunRange}}},
        {f, "BlockRange8", [](Isa l) { return Erase(At(l).BlockRange8); }, CheckRanges, {{"BlockRange8", RunRange8}}},
        {f, "BlockActivity16", [](Isa l) { return Erase(At(l).BlockActivity16); }, CheckActivity,
         {{"BlockActivity16", RunActivity}}},
        {f, "DeringBlock8", [](Isa l) { return Erase(At(l).DeringBlock8); }, CheckDering, {{"DeringBlock8", RunDering}}},
        {f, "DeblockHorizontalEdge", [](Isa l) { return Erase(At(l).DeblockHorizontalEdge); }, CheckDeblock<true>,
         {{"DeblockHorizontalEdge1920", RunDeblockRows}}},
        {f, "DeblockVerticalEdges", [](Isa l) { return Erase(At(l).DeblockVerticalEdges); }, CheckDeblock<false>,
         {{"DeblockVerticalEdges1920x4", RunDeblockColumns}}},
        {f, "BlendBlock16Avg", [](Isa l) { return Erase(At(l).BlendBlock16Avg); }, CheckBlendSlot<0, 16>,
         {{"BlendBlock16Avg", RunBlend16}}},
        {f, "BlendBlock8Avg", [](Isa l) { return Erase(At(l).BlendBlock8Avg); }, CheckBlendSlot<1, 8>,
         {{"BlendBlock8Avg", RunBlendSlot<1, 8>}}},
        {f, "BlendBlock16Weak", [](Isa l) { return Erase(At(l).BlendBlock16Weak); }, CheckBlendSlot<2, 16>,
         {{"BlendBlock16Weak", RunBlendSlot<2, 16>}}},
        {f, "BlendBlock8Weak", [](Isa l) { return Erase(At(l).BlendBlock8Weak); }, CheckBlendSlot<3, 8>,
         {{"BlendBlock8Weak", RunBlendSlot<3, 8>}}},
    };
}

} // namespace qz::kernels
