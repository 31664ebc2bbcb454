// Motion-compensated rendering kernels: every table pointer against the
// plain one.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "pipeline/MotionRenderKernels.h"

namespace qz::kernels {
namespace {

// Compares the motion rendering kernels picked for a processor level with the ones picked for
// Isa::Scalar, and times them. Small selector templates turn a block size and kind into a table
// pointer. The Check functions feed the same inputs to the pointer under test and to the scalar
// one and return a text for the first difference, or an empty string. The Run functions call one
// pointer in a loop over prepared data and return the samples handled per iteration. The slot
// builders at the end bind selector, check and bench together into the list handed to callers.
const MotionRenderKernels& K(Isa level) { return MotionRenderKernelsFor(level); }

// Smooth is left out. The checks below loop over these four, so each one added multiplies their
// running time.
constexpr Fill kBlockFills[] = {Fill::Random, Fill::Zero, Fill::Full, Fill::Checker};

// The table's interpolation pointer of an n x n block and kind.
template <int N, int Kind> InterpolateFn Block(Isa level) {
    const MotionRenderKernels& k = K(level);
    // Any N other than 16 or 8 ends up at the 4 x 4 entry, so a new size needs its own branch
    // here.
    return N == 16 ? k.block16[Kind] : N == 8 ? k.block8[Kind] : k.block4[Kind];
}
template <int N> BlendPredictionsFn Blend(Isa level) {
    return N == 16 ? K(level).blend16 : N == 8 ? K(level).blend8 : K(level).blend4;
}
// SAD has two sizes here: an N other than 8 selects sad4.
template <int N> BlockSadFn Sad(Isa level) { return N == 8 ? K(level).sad8 : K(level).sad4; }

// Takes exactly four numbers; callers with fewer values to report pass 0 for the rest.
std::string Mismatch(const std::string& what, int a, int b, int c, int d) {
    return what + " (" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
           std::to_string(d) + ")";
}

// Kind 0 copy, 1 horizontal, 2 vertical, 3 both: the weights a renderer
// passes for it.
std::vector<std::vector<int>> WeightsFor(int kind) {
    // Tries all 16 pairs of fractions 0..3 and keeps the weights of those that InterpolationKind
    // assigns to this kind, so the check follows the production classification instead of
    // repeating it.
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


template <int N, int Kind>
std::string CheckInterpolate(Isa level, uint32_t seed) {
    const InterpolateFn Fn = Block<N, Kind>(level), Ref = Block<N, Kind>(Isa::Scalar);
    std::mt19937 rng(seed);
    // Bit 0 of Kind adds a source column and bit 1 a source row, for the neighbour a bilinear
    // filter needs. With N = 8, kind 1 covers 9 x 8 samples and kind 3 covers 9 x 9.
    const int cols = N + (Kind & 1), rows = N + ((Kind >> 1) & 1);
    // The first stride is the tightest possible and leaves x = 0 as the one valid column. Stride
    // 16 is too narrow for a 16-sample block that needs 17 columns and is skipped below.
    for (int stride : {cols, N + 1, 16, 17, 32, 37, 61, 80}) {
        if (stride < cols) continue;
        const int height = rows + 3;
        for (Fill fill : kBlockFills) {
            Bytes plane(static_cast<size_t>(stride) * height);
            // The plane is filled as one long row, so Checker gives vertical stripes at an even
            // stride and a true checkerboard at an odd one.
            FillBytes(plane.data(), plane.size(), fill, rng);
            for (const auto& w : WeightsFor(Kind)) {
                // The last two offsets put the block at the right border, where an over-wide load
                // at the bottom row leaves the allocation. For N = 8, kind 1 and stride 17 they
                // are 7 and 8, and 15 is dropped by the range test.
                for (int x : {0, 1, 3, 7, 15, stride - cols - 1, stride - cols}) {
                    for (int y : {0, 1, height - rows}) {
                        if (x < 0 || x > stride - cols) continue;
                        const uint8_t* src = plane.data() + static_cast<ptrdiff_t>(y) * stride + x;
                        alignas(16) uint8_t got[N * N], want[N * N];
                        // The two outputs start with different bytes, so a sample that neither
                        // kernel writes still shows up as a mismatch.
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

template <int N, int Kind>
int64_t RunInterpolate(Isa level, int64_t iterations) {
    const InterpolateFn Fn = Block<N, Kind>(level);
    std::mt19937 rng(5);
    constexpr int stride = 256;
    std::vector<uint8_t> plane(stride * 64);
    FillBytes(plane.data(), plane.size(), Fill::Random, rng);
    // These weights are passed for every Kind, the plain copy included.
    const int w[4] = {6, 2, 6, 2};
    alignas(16) uint8_t out[N * N];
    unsigned sink = 0;
    for (int64_t i = 0; i < iterations; ++i) {
        // x runs over 3..130 and y over 0..31, so source alignment keeps changing while the block
        // stays inside the 256 x 64 plane. For i = 1 the block starts at (10, 5).
        const int x = static_cast<int>((i * 7) & 127) + 3, y = static_cast<int>((i * 5) & 31);
        Fn(out, plane.data() + y * stride + x, stride, w);
        // N is a power of two, so the mask picks row i mod N and the sum takes that row's first
        // sample.
        sink += out[(i & (N - 1)) * N];
    }
    // The volatile store makes the sum observable, so the compiler cannot discard it as unused.
    volatile unsigned keep = sink;
    (void)keep;
    return N * N;
}


// Each pair adds up to 32768. The 0 and 32768 pairs matter because 32768 does not fit a signed
// 16-bit lane, while 32767 just does.
constexpr int kWeightPairs[][2] = {{16384, 16384}, {8192, 24576}, {24576, 8192}, {1, 32767}, {32767, 1},
                                   {13107, 19661}, {0, 32768},    {32768, 0}};

template <int N>
std::string CheckBlend(Isa level, uint32_t seed) {
    const BlendPredictionsFn Fn = Blend<N>(level), Ref = Blend<N>(Isa::Scalar);
    std::mt19937 rng(seed);
    // All widths are even, so W / 2 is an exact chroma width; 66 gives an odd chroma stride of 33.
    for (int W : {N, N + 2, 16, 24, 40, 66}) {
        if (W < N) continue;
        const int H = N + 4;
        for (Fill fill : kBlockFills) {
            // Predictions packed, n x n luma and n/2 x n/2 chroma.
            Bytes pa(N * N + 2 * (N / 2) * (N / 2)), pb(pa.size());
            FillBytes(pa.data(), pa.size(), fill, rng);
            // Checker in both predictions would make each pair of samples equal and hide wrong
            // weights, so the second one becomes random. Zero and Full stay equal in both to test
            // the ends of the range.
            FillBytes(pb.data(), pb.size(), fill == Fill::Checker ? Fill::Random : fill, rng);
            // Luma comes first, then the two chroma blocks: for N = 16 they start at 0, 256 and
            // 320.
            const uint8_t* a[3] = {pa.data(), pa.data() + N * N, pa.data() + N * N + (N / 2) * (N / 2)};
            const uint8_t* b[3] = {pb.data(), pb.data() + N * N, pb.data() + N * N + (N / 2) * (N / 2)};
            for (const auto& wp : kWeightPairs) {
                // Positions are even because chroma has half the resolution. When W equals N, W -
                // N - 2 is negative and is skipped below.
                for (int x : {0, 2, W - N - 2, W - N}) {
                    for (int y : {0, 2, H - N}) {
                        if (x < 0 || x > W - N) continue;
                        Bytes gy(static_cast<size_t>(W) * H), gu(static_cast<size_t>(W / 2) * (H / 2)),
                            gv(gu.size());
                        Bytes ry(gy.size()), ru(gu.size()), rv(gu.size());
                        // The destination gets random content that is then copied to the reference
                        // planes, so both kernels start from identical pictures.
                        FillBytes(gy.data(), gy.size(), Fill::Random, rng);
                        FillBytes(gu.data(), gu.size(), Fill::Random, rng);
                        FillBytes(gv.data(), gv.size(), Fill::Random, rng);
                        std::memcpy(ry.data(), gy.data(), gy.size());
                        std::memcpy(ru.data(), gu.data(), gu.size());
                        std::memcpy(rv.data(), gv.data(), gv.size());
                        uint8_t* got[3] = {gy.data(), gu.data(), gv.data()};
                        uint8_t* want[3] = {ry.data(), ru.data(), rv.data()};
                        Fn(got, W, x, y, a, b, wp[0], wp[1]);
                        Ref(want, W, x, y, a, b, wp[0], wp[1]);
                        // Whole planes are compared, not just the block, so a write beside the
                        // block also counts as a difference.
                        if (std::memcmp(gy.data(), ry.data(), gy.size()) || std::memcmp(gu.data(), ru.data(), gu.size()) ||
                            std::memcmp(gv.data(), rv.data(), gv.size()))
                            return Mismatch("blend W/x/y/wNext", W, x, y, wp[0]);
                    }
                }
            }
        }
    }
    return "";
}

template <int N>
int64_t RunBlend(Isa level, int64_t iterations) {
    const BlendPredictionsFn Fn = Blend<N>(level);
    constexpr int W = 256, H = 64;
    std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4);
    // 384 bytes hold the largest case, 16 x 16 luma plus two 8 x 8 chroma blocks; smaller N uses
    // the front part.
    alignas(16) uint8_t pa[384], pb[384];
    std::mt19937 rng(3);
    FillBytes(pa, sizeof(pa), Fill::Random, rng);
    FillBytes(pb, sizeof(pb), Fill::Random, rng);
    uint8_t* d[3] = {y.data(), u.data(), v.data()};
    const uint8_t* a[3] = {pa, pa + N * N, pa + N * N + N * N / 4};
    const uint8_t* b[3] = {pb, pb + N * N, pb + N * N + N * N / 4};
    for (int64_t i = 0; i < iterations; ++i) {
        // Clearing the low bit keeps both coordinates even for chroma. For N = 16, x steps 0, 16,
        // ... 224 and wraps, while the row changes far more slowly: i = 13 still gives 0 and i =
        // 26 gives 2.
        const int x = static_cast<int>((i * N) % (W - N)) & ~1, yy = static_cast<int>((i / 13) % (H - N)) & ~1;
        Fn(d, W, x, yy, a, b, 13107, 19661);
    }
    // Counts luma and both chroma blocks: 384 samples for N = 16.
    return N * N * 3 / 2;
}


template <int N>
std::string CheckSad(Isa level, uint32_t seed) {
    const BlockSadFn Fn = Sad<N>(level), Ref = Sad<N>(Isa::Scalar);
    std::mt19937 rng(seed);
    for (int stride : {N, N + 1, 16, 37, 64, 61}) {
        const int height = N + 2;
        for (Fill fa : kBlockFills) {
            // Full against Zero reaches the largest possible sum, 255 * N * N, which is 16320 for
            // 8 x 8.
            for (Fill fb : {Fill::Random, Fill::Zero, Fill::Full}) {
                Bytes a(static_cast<size_t>(stride) * height), b(a.size());
                FillBytes(a.data(), a.size(), fa, rng);
                FillBytes(b.data(), b.size(), fb, rng);
                for (int x : {0, 1, 3, stride - N}) {
                    for (int y : {0, 1, height - N}) {
                        if (x < 0 || x > stride - N) continue;
                        // A random column in the second buffer gives the two blocks unrelated
                        // alignments.
                        const int bx = static_cast<int>(rng() % (stride - N + 1));
                        const uint8_t* pa = a.data() + static_cast<ptrdiff_t>(y) * stride + x;
                        // The row is mirrored against the first block: with height N + 2, y = 0
                        // pairs with row 2 and y = 2 with row 0, so each buffer's last row gets
                        // read.
                        const uint8_t* pb = b.data() + static_cast<ptrdiff_t>(height - N - y) * stride + bx;
                        const int got = Fn(pa, pb, stride), want = Ref(pa, pb, stride);
                        if (got != want) return Mismatch("sad stride/x/y/got", stride, x, y, got);
                    }
                }
            }
        }
    }
    return "";
}

template <int N>
int64_t RunSad(Isa level, int64_t iterations) {
    const BlockSadFn Fn = Sad<N>(level);
    constexpr int stride = 256;
    std::vector<uint8_t> a(stride * 64), b(stride * 64);
    std::mt19937 rng(9);
    FillBytes(a.data(), a.size(), Fill::Random, rng);
    FillBytes(b.data(), b.size(), Fill::Random, rng);
    int sum = 0;
    for (int64_t i = 0; i < iterations; ++i) {
        // The first block moves through the plane while the second stays at (64, 16), much like a
        // search around one fixed block.
        const int x = static_cast<int>((i * 7) & 127), y = static_cast<int>((i * 3) & 31);
        sum += Fn(a.data() + y * stride + x, b.data() + 16 * stride + 64, stride);
    }
    volatile int keep = sum;
    (void)keep;
    return N * N;
}


std::string CheckBlendSamples(Isa level, uint32_t seed) {
    const BlendSamplesFn fn = K(level).blendSamples, ref = K(Isa::Scalar).blendSamples;
    std::mt19937 rng(seed);
    // Counts 0 to 70 cover the empty call and every remainder a loop over 16, 32 or 64 samples can
    // leave.
    for (int count = 0; count <= 70; ++count) {
        for (int offset : {0, 1, 5, 15}) {
            for (Fill fill : kBlockFills) {
                // The offset is part of the buffer size, so the skipped leading bytes belong to
                // the buffer and the data ends exactly at its end.
                Bytes a(count + offset), b(count + offset), g(count + offset), r(count + offset);
                FillBytes(a.data(), a.size(), fill, rng);
                FillBytes(b.data(), b.size(), Fill::Random, rng);
                for (const auto& wp : kWeightPairs) {
                    // The bytes before the offset must still be 7 afterwards; the comparison
                    // includes them and so catches a write ahead of the start.
                    std::memset(g.data(), 7, g.size());
                    std::memset(r.data(), 7, r.size());
                    fn(g.data() + offset, a.data() + offset, b.data() + offset, count, wp[0], wp[1]);
                    ref(r.data() + offset, a.data() + offset, b.data() + offset, count, wp[0], wp[1]);
                    if (std::memcmp(g.data(), r.data(), g.size()) != 0)
                        return Mismatch("blend samples count/offset/wNext", count, offset, wp[0], 0);
                }
            }
        }
    }
    return "";
}

std::string CheckFadeSamples(Isa level, uint32_t seed) {
    const FadeSamplesFn fn = K(level).fadeSamples, ref = K(Isa::Scalar).fadeSamples;
    std::mt19937 rng(seed);
    for (int count = 0; count <= 70; ++count) {
        for (int offset : {0, 3, 8}) {
            for (Fill fill : kBlockFills) {
                Bytes s(count + offset), g(count + offset), r(count + offset);
                FillBytes(s.data(), s.size(), fill, rng);
                // This level is the fade strength and hides the processor level of the same name,
                // which was used above to fetch the pointer.
                for (int level = 0; level <= 4; ++level) {
                    FillBytes(g.data(), g.size(), Fill::Random, rng);
                    // Both destinations hold the same bytes beforehand, so the comparison stays
                    // fair even where a result depends on the old destination.
                    std::memcpy(r.data(), g.data(), g.size());
                    fn(g.data() + offset, s.data() + offset, count, level);
                    ref(r.data() + offset, s.data() + offset, count, level);
                    if (std::memcmp(g.data(), r.data(), g.size()) != 0)
                        return Mismatch("fade count/offset/level", count, offset, level, 0);
                }
            }
        }
    }
    return "";
}

int64_t RunBlendSamples(Isa level, int64_t iterations) {
    const BlendSamplesFn Fn = K(level).blendSamples;
    std::vector<uint8_t> a(1920), b(1920), d(1920);
    std::mt19937 rng(1);
    FillBytes(a.data(), a.size(), Fill::Random, rng);
    FillBytes(b.data(), b.size(), Fill::Random, rng);
    for (int64_t i = 0; i < iterations; ++i) Fn(d.data(), a.data(), b.data(), 1920, 8192, 24576);
    return 1920;
}

int64_t RunFadeSamples(Isa level, int64_t iterations) {
    const FadeSamplesFn Fn = K(level).fadeSamples;
    std::vector<uint8_t> s(1920), d(1920);
    std::mt19937 rng(2);
    FillBytes(s.data(), s.size(), Fill::Random, rng);
    FillBytes(d.data(), d.size(), Fill::Random, rng);
    // The fade strength cycles through 1, 2 and 3, and the destination carries over from one
    // iteration to the next.
    for (int64_t i = 0; i < iterations; ++i) Fn(d.data(), s.data(), 1920, 1 + static_cast<int>(i % 3));
    return 1920;
}

// Taking the selector as a template argument yields a plain function, which KernelSlot::at needs
// since it cannot hold captured state.
template <auto Get> AnyFn At(Isa level) { return Erase(Get(level)); }
template <int Kind> AnyFn AtBlockN(Isa level) { return Erase(K(level).blockN[Kind]); }

// Slots of the any-size blocks: plain at every level (blocks of 2 and 1).
std::string NoCheck(Isa, uint32_t) { return ""; }

// Indexed by Kind; the block size is appended for the bench name, as in InterpolateBlockH8.
const char* const kKindNames[] = {"CopyBlock", "InterpolateBlockH", "InterpolateBlockV", "InterpolateBlock"};

template <int N, int Kind> KernelSlot BlockSlot() {
    const std::string member = "block" + std::to_string(N) + "[" + std::to_string(Kind) + "]";
    // The 16-sample copy stays plain at every level: as intrinsics it was no faster.
    std::vector<Isa> steps = N == 16 && Kind == 0 ? std::vector<Isa>{} : std::vector<Isa>{Isa::SSE2};
    return {"MotionRenderKernels", member, At<Block<N, Kind>>, CheckInterpolate<N, Kind>,
            {{kKindNames[Kind] + std::to_string(N), RunInterpolate<N, Kind>}}, steps};
}
template <int Kind> KernelSlot BlockNSlot() {
    // The last two braces mean no benches and no steps. Leaving out the final one would bring in
    // the default SSE2 step, and PlainOnly() would turn false.
    return {"MotionRenderKernels", "blockN[" + std::to_string(Kind) + "]", AtBlockN<Kind>, NoCheck, {}, {}};
}

// Wraps a table member in a function so that At can take it like the block selectors.
BlendSamplesFn BlendSamplesAt(Isa level) { return K(level).blendSamples; }
FadeSamplesFn FadeSamplesAt(Isa level) { return K(level).fadeSamples; }

} // namespace

// The division counts slots correctly as long as the table holds nothing but function pointers; a
// member of another type would distort it.
KernelFamily MotionRenderFamily() { return {"MotionRenderKernels", sizeof(MotionRenderKernels) / sizeof(AnyFn)}; }

// Entries written out without steps take the default, a single change at SSE2. A new table member
// needs an entry here, or it is neither checked nor timed.
std::vector<KernelSlot> MotionRenderSlots() {
    const std::string f = "MotionRenderKernels";
    return {
        BlockSlot<16, 0>(), BlockSlot<16, 1>(), BlockSlot<16, 2>(), BlockSlot<16, 3>(),
        BlockSlot<8, 0>(),  BlockSlot<8, 1>(),  BlockSlot<8, 2>(),  BlockSlot<8, 3>(),
        BlockSlot<4, 0>(),  BlockSlot<4, 1>(),  BlockSlot<4, 2>(),  BlockSlot<4, 3>(),
        BlockNSlot<0>(),    BlockNSlot<1>(),    BlockNSlot<2>(),    BlockNSlot<3>(),
        {f, "blend16", At<Blend<16>>, CheckBlend<16>, {{"BlendPredictions16", RunBlend<16>}}},
        {f, "blend8", At<Blend<8>>, CheckBlend<8>, {{"BlendPredictions8", RunBlend<8>}}},
        {f, "blend4", At<Blend<4>>, CheckBlend<4>, {{"BlendPredictions4", RunBlend<4>}}},
        {f, "sad8", At<Sad<8>>, CheckSad<8>, {{"CalcBlockSAD8", RunSad<8>}}},
        {f, "sad4", At<Sad<4>>, CheckSad<4>, {{"CalcBlockSAD4", RunSad<4>}}},
        {f, "blendSamples", At<BlendSamplesAt>, CheckBlendSamples, {{"BlendSamples", RunBlendSamples}}},
        {f, "fadeSamples", At<FadeSamplesAt>, CheckFadeSamples, {{"FadeSamples", RunFadeSamples}}},
    };
}

} // namespace qz::kernels
