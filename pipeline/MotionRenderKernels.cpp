/*
 * Copies, interpolates, blends, compares and fades small blocks of 8-bit samples, in plain C++
 * and, for the larger or hotter cases, in SSE2. The copy and interpolation kernels read from a
 * strided plane and write a tightly packed n x n block, whose row stride is n. The blend kernels
 * take two such packed predictions per plane and write the weighted result into strided luma and
 * chroma planes. The SSE2 versions are built to give the same samples as the plain ones, and pass
 * leftovers or out-of-range weights to them. Two constant tables of function pointers collect the
 * kernels, and a selector returns one by instruction set; there is no mutable state, so calls need
 * no order or locking.
 */
#include "pipeline/MotionRenderKernels.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "common/SimdLoadStore.h"

namespace qz {
namespace motion_render {
using namespace simd;
namespace {

// Eight 16-bit lanes of w0 * a + w1 * b (+ more terms by the caller), >> 4.
inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
// Widens bytes 8 to 15, so that with Widen a full 16-byte row becomes two sets of eight 16-bit
// lanes in sample order.
inline __m128i WidenHi(__m128i bytes) { return _mm_unpackhi_epi8(bytes, _mm_setzero_si128()); }

// The sums stay within 16 bits because the weights total 16: the largest is 255 * 16 = 4080. The
// shift truncates without rounding, as the plain loops do; adding a rounding term here alone would
// make the two tables differ.
inline __m128i Taps2(__m128i a, __m128i b, __m128i wa, __m128i wb) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), 4);
}

// Weights pair up by position: a and b are the left and right samples of the upper row, c and d
// those of the lower row. All four products are added before the one shift, since shifting each
// part separately would lose fractions that the plain version keeps.
inline __m128i Taps4(__m128i a, __m128i b, __m128i c, __m128i d, const __m128i w[4]) {
    const __m128i s0 = _mm_add_epi16(_mm_mullo_epi16(a, w[0]), _mm_mullo_epi16(b, w[1]));
    const __m128i s1 = _mm_add_epi16(_mm_mullo_epi16(c, w[2]), _mm_mullo_epi16(d, w[3]));
    return _mm_srli_epi16(_mm_add_epi16(s0, s1), 4);
}

// Spreads each weight over eight lanes once per block, so the row loops only multiply and add.
inline void SplatWeights(const int w[4], __m128i out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = _mm_set1_epi16(static_cast<int16_t>(w[i]));
}

// Eight packed bytes of (a * wPrev + b * wNext) >> 15 from eight of a and b,
// exact through 32-bit multiply-adds; both weights below 32768.
inline __m128i Blend8(__m128i a8, __m128i b8, __m128i weights) {
    // Interleaving puts each a sample in the low half of a 32-bit lane and its b sample in the
    // high half, so one multiply-add forms a * wPrev + b * wNext. With wPrev 21845, wNext 10923, a
    // 90 and b 120, the sum is 3276810, and shifting by 15 gives 100.
    const __m128i a = Widen(a8), b = Widen(b8);
    const __m128i lo = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), 15);
    const __m128i hi = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), 15);
    const __m128i w16 = _mm_packs_epi32(lo, hi);
    // The eight results are packed twice, so both halves of the register hold the same bytes;
    // callers store the low eight.
    return _mm_packus_epi16(w16, w16);
}

// Same arithmetic as Blend8 for sixteen samples. The two packing steps undo the two unpacking
// steps in the same order, so the bytes come out in their original positions.
inline __m128i Blend16(__m128i a8, __m128i b8, __m128i weights) {
    const __m128i z = _mm_setzero_si128();
    const __m128i al = _mm_unpacklo_epi8(a8, z), ah = _mm_unpackhi_epi8(a8, z);
    const __m128i bl = _mm_unpacklo_epi8(b8, z), bh = _mm_unpackhi_epi8(b8, z);
    const __m128i r0 = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(al, bl), weights), 15);
    const __m128i r1 = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(al, bl), weights), 15);
    const __m128i r2 = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ah, bh), weights), 15);
    const __m128i r3 = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ah, bh), weights), 15);
    return _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
}

// The SIMD blends need both weights in 1..32767 and summing to 32768; other
// values (only possible with a zero distance) take the reference.
inline bool BlendWeightsFit(int wNext, int wPrev) {
    // The multiply-add treats weights as signed 16-bit numbers, so 32768 would turn into -32768.
    // The fixed sum also caps a result at 255 * 32768 >> 15 = 255, which means the saturating
    // packs never change a value and match the plain cast to a byte.
    return wNext > 0 && wPrev > 0 && wNext < 32768 && wPrev < 32768 && wNext + wPrev == 32768;
}

inline __m128i BlendWeights(int wNext, int wPrev) {
    // wPrev goes in the low half and wNext in the high half, matching the a-then-b interleave of
    // Blend8 and Blend16. For wPrev 24576 and wNext 8192 each lane is 0x20006000. Swapping either
    // the halves or the interleave order alone would fade toward the wrong source.
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wNext) << 16) | static_cast<uint32_t>(wPrev)));
}

// ---- references ----

void CopyBlockRef(uint8_t* dst, const uint8_t* src, int srcStride, int n) {
    // Source rows are srcStride apart while destination rows are n apart, so the block lands
    // packed. The row offset is widened before the multiplication to keep it out of 32-bit int
    // arithmetic.
    for (int j = 0; j < n; ++j) std::memcpy(dst + j * n, src + static_cast<ptrdiff_t>(j) * srcStride, n);
}

// Bilinear in both directions. It reads n + 1 columns and n + 1 rows, so the source must have one
// more readable sample to the right and one more row below the block. With weights 6, 2, 6, 2 over
// samples 100, 104 and, below them, 108, 112, the sum is 1680 and the result 105.
void InterpolateBlockRef(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4], int n) {
    for (int j = 0; j < n; ++j) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(j) * srcStride;
        const uint8_t* q = p + srcStride;
        for (int i = 0; i < n; ++i)
            dst[j * n + i] = static_cast<uint8_t>((w[0] * p[i] + w[1] * p[i + 1] + w[2] * q[i] + w[3] * q[i + 1]) >> 4);
    }
}

// Horizontal-only case: w[2] and w[3] are ignored, so w[0] and w[1] must carry the full 16. It
// reads n + 1 columns but no row below the block. With weights 12 and 4, samples 100 and 101 give
// 1604 >> 4 = 100, the fraction being dropped.
void InterpolateBlockHRef(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4], int n) {
    for (int j = 0; j < n; ++j) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(j) * srcStride;
        for (int i = 0; i < n; ++i) dst[j * n + i] = static_cast<uint8_t>((w[0] * p[i] + w[1] * p[i + 1]) >> 4);
    }
}

// Vertical-only case: the lower row's weight is w[2], not w[1], because all the interpolators
// share one four-weight layout. It reads n + 1 rows but no column to the right of the block.
void InterpolateBlockVRef(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4], int n) {
    for (int j = 0; j < n; ++j) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(j) * srcStride;
        const uint8_t* q = p + srcStride;
        for (int i = 0; i < n; ++i) dst[j * n + i] = static_cast<uint8_t>((w[0] * p[i] + w[2] * q[i]) >> 4);
    }
}

// Binds the generic loops to a fixed block size, giving functions without a size argument that fit
// the fixed-size slots of the kernel tables. The copy takes an unused weights pointer so that its
// type equals that of the interpolators and all four can sit in one row.
#define QZ_FIXED_REFS(N)                                                                                          \
    void CopyBlock##N##Ref(uint8_t* d, const uint8_t* s, int st, const int*) { CopyBlockRef(d, s, st, N); }      \
    void InterpolateBlockH##N##Ref(uint8_t* d, const uint8_t* s, int st, const int w[4]) {                       \
        InterpolateBlockHRef(d, s, st, w, N);                                                                     \
    }                                                                                                             \
    void InterpolateBlockV##N##Ref(uint8_t* d, const uint8_t* s, int st, const int w[4]) {                       \
        InterpolateBlockVRef(d, s, st, w, N);                                                                     \
    }                                                                                                             \
    void InterpolateBlock##N##Ref(uint8_t* d, const uint8_t* s, int st, const int w[4]) {                        \
        InterpolateBlockRef(d, s, st, w, N);                                                                      \
    }
QZ_FIXED_REFS(16)
QZ_FIXED_REFS(8)
QZ_FIXED_REFS(4)
#undef QZ_FIXED_REFS

void BlendPredictionsRef(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                         const uint8_t* const b[3], int wNext, int wPrev, int n) {
    // The position is in luma samples and applies to the destination only; a and b are packed and
    // start at the block's first sample. Source a is weighted by wPrev and b by wNext.
    uint8_t* yd = dst[0] + static_cast<ptrdiff_t>(y) * dstStride + x;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            yd[static_cast<ptrdiff_t>(j) * dstStride + i] =
                static_cast<uint8_t>((a[0][j * n + i] * wPrev + b[0][j * n + i] * wNext) >> 15);
    // Chroma has half the luma size in both directions, so position, stride and block size are all
    // halved. A 4x4 luma block at (12, 8) writes 2x2 chroma at (6, 4), and its packed chroma rows
    // are 2 bytes apart.
    const int c = n / 2, cs = dstStride / 2;
    for (int p = 1; p < 3; ++p) {
        uint8_t* cd = dst[p] + static_cast<ptrdiff_t>(y / 2) * cs + x / 2;
        for (int j = 0; j < c; ++j)
            for (int i = 0; i < c; ++i)
                cd[static_cast<ptrdiff_t>(j) * cs + i] =
                    static_cast<uint8_t>((a[p][j * c + i] * wPrev + b[p][j * c + i] * wNext) >> 15);
    }
}

// The size-bound wrappers serve both as entries of the plain table and as the fallback of the SSE2
// blends when the weights do not fit.
void BlendPredictions16Ref(uint8_t* const d[3], int ds, int x, int y, const uint8_t* const a[3],
                           const uint8_t* const b[3], int wn, int wp) {
    BlendPredictionsRef(d, ds, x, y, a, b, wn, wp, 16);
}
void BlendPredictions8Ref(uint8_t* const d[3], int ds, int x, int y, const uint8_t* const a[3],
                          const uint8_t* const b[3], int wn, int wp) {
    BlendPredictionsRef(d, ds, x, y, a, b, wn, wp, 8);
}
void BlendPredictions4Ref(uint8_t* const d[3], int ds, int x, int y, const uint8_t* const a[3],
                          const uint8_t* const b[3], int wn, int wp) {
    BlendPredictionsRef(d, ds, x, y, a, b, wn, wp, 4);
}

// Sum of absolute differences between two n x n blocks that share one stride, so both must lie in
// planes of equal pitch. The largest result for 8x8 is 64 * 255 = 16320, far below the range of
// int.
int BlockSadRef(const uint8_t* a, const uint8_t* b, int stride, int n) {
    int sum = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            sum += std::abs(a[static_cast<ptrdiff_t>(j) * stride + i] - b[static_cast<ptrdiff_t>(j) * stride + i]);
    return sum;
}
int CalcBlockSAD8Ref(const uint8_t* a, const uint8_t* b, int stride) { return BlockSadRef(a, b, stride, 8); }
int CalcBlockSAD4Ref(const uint8_t* a, const uint8_t* b, int stride) { return BlockSadRef(a, b, stride, 4); }

// Blends a flat run of samples with the same weighting as the block blends. A count of zero or
// less writes nothing, which the SSE2 version relies on when no tail remains.
void BlendSamplesRef(uint8_t* dst, const uint8_t* a, const uint8_t* b, int count, int wNext, int wPrev) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>((a[i] * wPrev + b[i] * wNext) >> 15);
}

// Works in place: dst holds the rendering on entry and is pulled toward s. Level 4 leaves dst as
// it was and level 0 replaces it with s, while the added 2 rounds to nearest. At level 3, 100 over
// 60 gives (300 + 60 + 2) >> 2 = 90.
void FadeSamplesRef(uint8_t* dst, const uint8_t* s, int count, int level) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>((level * dst[i] + (4 - level) * s[i] + 2) >> 2);
}

// ---- SSE2 ----

void InterpolateBlockH16Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(w[0])), w1 = _mm_set1_epi16(static_cast<int16_t>(w[1]));
    for (int j = 0; j < 16; ++j) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(j) * st;
        // The load at p + 1 ends at column 16, the same extra column that the plain loop reads, so
        // the SSE2 path needs no wider border.
        const __m128i a = LoadBytes16(p), b = LoadBytes16(p + 1);
        const __m128i lo = Taps2(Widen(a), Widen(b), w0, w1), hi = Taps2(WidenHi(a), WidenHi(b), w0, w1);
        StoreBytes16(dst + 16 * j, _mm_packus_epi16(lo, hi));
    }
}

void InterpolateBlockV16Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(w[0])), w2 = _mm_set1_epi16(static_cast<int16_t>(w[2]));
    // Each row is the lower neighbour of one output row and the upper neighbour of the next, so it
    // is carried over and loaded once. In total 17 rows are read for 16 written.
    __m128i a = LoadBytes16(src);
    for (int j = 0; j < 16; ++j) {
        const __m128i b = LoadBytes16(src + static_cast<ptrdiff_t>(j + 1) * st);
        const __m128i lo = Taps2(Widen(a), Widen(b), w0, w2), hi = Taps2(WidenHi(a), WidenHi(b), w0, w2);
        StoreBytes16(dst + 16 * j, _mm_packus_epi16(lo, hi));
        a = b;
    }
}

void InterpolateBlock16Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    __m128i ws[4];
    SplatWeights(w, ws);
    // Carries both the row and its copy shifted by one sample, so each step loads only the next
    // row pair. The block touched is 17 x 17 samples.
    __m128i a = LoadBytes16(src), a1 = LoadBytes16(src + 1);
    for (int j = 0; j < 16; ++j) {
        const uint8_t* q = src + static_cast<ptrdiff_t>(j + 1) * st;
        const __m128i b = LoadBytes16(q), b1 = LoadBytes16(q + 1);
        const __m128i lo = Taps4(Widen(a), Widen(a1), Widen(b), Widen(b1), ws);
        const __m128i hi = Taps4(WidenHi(a), WidenHi(a1), WidenHi(b), WidenHi(b1), ws);
        StoreBytes16(dst + 16 * j, _mm_packus_epi16(lo, hi));
        // Both carried registers must advance together; leaving either behind would mix samples of
        // different rows.
        a = b;
        a1 = b1;
    }
}

void CopyBlock8Sse2(uint8_t* dst, const uint8_t* src, int st, const int*) {
    for (int j = 0; j < 8; j += 2) {
        // Two 8-byte rows are joined into one 16-byte store, which works because the packed
        // destination has no gap between rows.
        const __m128i r = _mm_unpacklo_epi64(LoadBytes8(src + static_cast<ptrdiff_t>(j) * st),
                                             LoadBytes8(src + static_cast<ptrdiff_t>(j + 1) * st));
        StoreBytes16(dst + 8 * j, r);
    }
}

void InterpolateBlockH8Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(w[0])), w1 = _mm_set1_epi16(static_cast<int16_t>(w[1]));
    for (int j = 0; j < 8; ++j) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(j) * st;
        const __m128i r = Taps2(Widen(LoadBytes8(p)), Widen(LoadBytes8(p + 1)), w0, w1);
        StoreBytes8(dst + 8 * j, _mm_packus_epi16(r, r));
    }
}

void InterpolateBlockV8Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(w[0])), w2 = _mm_set1_epi16(static_cast<int16_t>(w[2]));
    // Keeps the previous row already widened, which saves both the reload and the unpacking on the
    // next step.
    __m128i a = Widen(LoadBytes8(src));
    for (int j = 0; j < 8; ++j) {
        const __m128i b = Widen(LoadBytes8(src + static_cast<ptrdiff_t>(j + 1) * st));
        const __m128i r = Taps2(a, b, w0, w2);
        StoreBytes8(dst + 8 * j, _mm_packus_epi16(r, r));
        a = b;
    }
}

void InterpolateBlock8Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    __m128i ws[4];
    SplatWeights(w, ws);
    __m128i a = Widen(LoadBytes8(src)), a1 = Widen(LoadBytes8(src + 1));
    for (int j = 0; j < 8; ++j) {
        const uint8_t* q = src + static_cast<ptrdiff_t>(j + 1) * st;
        const __m128i b = Widen(LoadBytes8(q)), b1 = Widen(LoadBytes8(q + 1));
        const __m128i r = Taps4(a, a1, b, b1, ws);
        StoreBytes8(dst + 8 * j, _mm_packus_epi16(r, r));
        a = b;
        a1 = b1;
    }
}

void CopyBlock4Sse2(uint8_t* dst, const uint8_t* src, int st, const int*) {
    // Gathers the four strided rows into one register, row 0 in the lowest bytes, and writes the
    // whole packed 4x4 block with a single store.
    const __m128i r01 = _mm_unpacklo_epi32(LoadBytes4(src), LoadBytes4(src + st));
    const __m128i r23 = _mm_unpacklo_epi32(LoadBytes4(src + 2 * static_cast<ptrdiff_t>(st)),
                                           LoadBytes4(src + 3 * static_cast<ptrdiff_t>(st)));
    StoreBytes16(dst, _mm_unpacklo_epi64(r01, r23));
}

// Two rows of four samples at p and p + stride as eight 16-bit lanes.
inline __m128i Rows4(const uint8_t* p, int st) { return Widen(_mm_unpacklo_epi32(LoadBytes4(p), LoadBytes4(p + st))); }

void InterpolateBlockH4Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(w[0])), w1 = _mm_set1_epi16(static_cast<int16_t>(w[1]));
    const uint8_t* s2 = src + 2 * static_cast<ptrdiff_t>(st);
    // Rows 0 and 1 are filtered together in one set of eight lanes, and rows 2 and 3 in the next.
    // Shifting the pointer by one sample supplies the right-hand neighbours of both rows at once.
    const __m128i r01 = Taps2(Rows4(src, st), Rows4(src + 1, st), w0, w1);
    const __m128i r23 = Taps2(Rows4(s2, st), Rows4(s2 + 1, st), w0, w1);
    StoreBytes16(dst, _mm_packus_epi16(r01, r23));
}

void InterpolateBlockV4Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(w[0])), w2 = _mm_set1_epi16(static_cast<int16_t>(w[2]));
    const uint8_t* s1 = src + st;
    const uint8_t* s2 = src + 2 * static_cast<ptrdiff_t>(st);
    const uint8_t* s3 = src + 3 * static_cast<ptrdiff_t>(st);
    // The row pairs overlap: rows 0 and 1 are blended with rows 1 and 2, then rows 2 and 3 with
    // rows 3 and 4. Row 4, one below the block, is therefore read here too.
    const __m128i r01 = Taps2(Rows4(src, st), Rows4(s1, st), w0, w2);
    const __m128i r23 = Taps2(Rows4(s2, st), Rows4(s3, st), w0, w2);
    StoreBytes16(dst, _mm_packus_epi16(r01, r23));
}

void InterpolateBlock4Sse2(uint8_t* dst, const uint8_t* src, int st, const int w[4]) {
    __m128i ws[4];
    SplatWeights(w, ws);
    const uint8_t* s1 = src + st;
    const uint8_t* s2 = src + 2 * static_cast<ptrdiff_t>(st);
    const uint8_t* s3 = src + 3 * static_cast<ptrdiff_t>(st);
    // Arguments follow the weight layout: upper left, upper right, lower left, lower right. The
    // lower pair starts one row further down, so a 5 x 5 area is read for the 4x4 result.
    const __m128i r01 = Taps4(Rows4(src, st), Rows4(src + 1, st), Rows4(s1, st), Rows4(s1 + 1, st), ws);
    const __m128i r23 = Taps4(Rows4(s2, st), Rows4(s2 + 1, st), Rows4(s3, st), Rows4(s3 + 1, st), ws);
    StoreBytes16(dst, _mm_packus_epi16(r01, r23));
}

void BlendPredictions16Sse2(uint8_t* const dst[3], int ds, int x, int y, const uint8_t* const a[3],
                            const uint8_t* const b[3], int wNext, int wPrev) {
    // The check comes once per block, before any sample is written, so a block is computed
    // entirely by one method.
    if (!BlendWeightsFit(wNext, wPrev)) return BlendPredictions16Ref(dst, ds, x, y, a, b, wNext, wPrev);
    const __m128i w = BlendWeights(wNext, wPrev);
    uint8_t* yd = dst[0] + static_cast<ptrdiff_t>(y) * ds + x;
    for (int j = 0; j < 16; ++j)
        StoreBytes16(yd + static_cast<ptrdiff_t>(j) * ds, Blend16(LoadBytes16(a[0] + 16 * j), LoadBytes16(b[0] + 16 * j), w));
    const int cs = ds / 2;
    for (int p = 1; p < 3; ++p) {
        uint8_t* cd = dst[p] + static_cast<ptrdiff_t>(y / 2) * cs + x / 2;
        for (int j = 0; j < 8; ++j)
            StoreBytes8(cd + static_cast<ptrdiff_t>(j) * cs, Blend8(LoadBytes8(a[p] + 8 * j), LoadBytes8(b[p] + 8 * j), w));
    }
}

void BlendPredictions8Sse2(uint8_t* const dst[3], int ds, int x, int y, const uint8_t* const a[3],
                           const uint8_t* const b[3], int wNext, int wPrev) {
    if (!BlendWeightsFit(wNext, wPrev)) return BlendPredictions8Ref(dst, ds, x, y, a, b, wNext, wPrev);
    const __m128i w = BlendWeights(wNext, wPrev);
    uint8_t* yd = dst[0] + static_cast<ptrdiff_t>(y) * ds + x;
    for (int j = 0; j < 8; j += 2) {
        // One load covers two packed luma rows; the result is split again because the destination
        // rows are a stride apart.
        const __m128i r = Blend16(LoadBytes16(a[0] + 8 * j), LoadBytes16(b[0] + 8 * j), w);
        StoreBytes8(yd + static_cast<ptrdiff_t>(j) * ds, r);
        StoreBytes8(yd + static_cast<ptrdiff_t>(j + 1) * ds, _mm_srli_si128(r, 8));
    }
    const int cs = ds / 2;
    for (int p = 1; p < 3; ++p) {
        uint8_t* cd = dst[p] + static_cast<ptrdiff_t>(y / 2) * cs + x / 2;
        // The whole 4x4 chroma prediction is 16 packed bytes, so one blend covers it and each
        // 4-byte quarter is then stored to its own row.
        const __m128i r = Blend16(LoadBytes16(a[p]), LoadBytes16(b[p]), w);
        StoreBytes4(cd, r);
        StoreBytes4(cd + cs, _mm_srli_si128(r, 4));
        StoreBytes4(cd + 2 * static_cast<ptrdiff_t>(cs), _mm_srli_si128(r, 8));
        StoreBytes4(cd + 3 * static_cast<ptrdiff_t>(cs), _mm_srli_si128(r, 12));
    }
}

void BlendPredictions4Sse2(uint8_t* const dst[3], int ds, int x, int y, const uint8_t* const a[3],
                           const uint8_t* const b[3], int wNext, int wPrev) {
    if (!BlendWeightsFit(wNext, wPrev)) return BlendPredictions4Ref(dst, ds, x, y, a, b, wNext, wPrev);
    const __m128i w = BlendWeights(wNext, wPrev);
    uint8_t* yd = dst[0] + static_cast<ptrdiff_t>(y) * ds + x;
    // At this size all 16 luma samples fit one register, so only the stores need to follow the
    // destination stride.
    const __m128i r = Blend16(LoadBytes16(a[0]), LoadBytes16(b[0]), w);
    StoreBytes4(yd, r);
    StoreBytes4(yd + ds, _mm_srli_si128(r, 4));
    StoreBytes4(yd + 2 * static_cast<ptrdiff_t>(ds), _mm_srli_si128(r, 8));
    StoreBytes4(yd + 3 * static_cast<ptrdiff_t>(ds), _mm_srli_si128(r, 12));
    // 2x2 chroma: too small for a vector.
    const int cs = ds / 2;
    for (int p = 1; p < 3; ++p) {
        uint8_t* cd = dst[p] + static_cast<ptrdiff_t>(y / 2) * cs + x / 2;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                cd[static_cast<ptrdiff_t>(j) * cs + i] =
                    static_cast<uint8_t>((a[p][2 * j + i] * wPrev + b[p][2 * j + i] * wNext) >> 15);
    }
}

int CalcBlockSAD8Sse2(const uint8_t* a, const uint8_t* b, int st) {
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < 8; j += 2) {
        const ptrdiff_t o0 = static_cast<ptrdiff_t>(j) * st, o1 = o0 + st;
        const __m128i ra = _mm_unpacklo_epi64(LoadBytes8(a + o0), LoadBytes8(a + o1));
        const __m128i rb = _mm_unpacklo_epi64(LoadBytes8(b + o0), LoadBytes8(b + o1));
        // The instruction leaves one sum in each 64-bit half, for the even and the odd row of the
        // pair, and these accumulate separately over the four steps.
        acc = _mm_add_epi64(acc, _mm_sad_epu8(ra, rb));
    }
    // The halves are added only at the end. Reading just 32 bits of each is enough, since a half
    // covers 32 samples and cannot exceed 8160.
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}

int CalcBlockSAD4Sse2(const uint8_t* a, const uint8_t* b, int st) {
    const ptrdiff_t s = st;
    // Packs the four rows of each block into one register in the same order, so a single
    // instruction compares all 16 samples. The low half of its result covers rows 0 and 1, the
    // high half rows 2 and 3.
    const __m128i ra = _mm_unpacklo_epi64(_mm_unpacklo_epi32(LoadBytes4(a), LoadBytes4(a + s)),
                                          _mm_unpacklo_epi32(LoadBytes4(a + 2 * s), LoadBytes4(a + 3 * s)));
    const __m128i rb = _mm_unpacklo_epi64(_mm_unpacklo_epi32(LoadBytes4(b), LoadBytes4(b + s)),
                                          _mm_unpacklo_epi32(LoadBytes4(b + 2 * s), LoadBytes4(b + 3 * s)));
    const __m128i sad = _mm_sad_epu8(ra, rb);
    return _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
}

void BlendSamplesSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int count, int wNext, int wPrev) {
    if (!BlendWeightsFit(wNext, wPrev)) return BlendSamplesRef(dst, a, b, count, wNext, wPrev);
    const __m128i w = BlendWeights(wNext, wPrev);
    int i = 0;
    // Runs are split into groups of 16, then at most one group of 8, then up to 7 single samples.
    // A count of 29 is handled as 16 + 8 + 5, so nothing beyond count is read or written.
    for (; i + 16 <= count; i += 16) StoreBytes16(dst + i, Blend16(LoadBytes16(a + i), LoadBytes16(b + i), w));
    if (i + 8 <= count) {
        StoreBytes8(dst + i, Blend8(LoadBytes8(a + i), LoadBytes8(b + i), w));
        i += 8;
    }
    // The remaining samples use the plain formula, which is exact to the vector one, so no seam
    // appears where the methods meet.
    BlendSamplesRef(dst + i, a + i, b + i, count - i, wNext, wPrev);
}

void FadeSamplesSse2(uint8_t* dst, const uint8_t* s, int count, int level) {
    // Outside 0 to 4 one of the two weights is negative, and the unsigned shift and saturating
    // pack would no longer agree with the plain cast.
    if (level < 0 || level > 4) return FadeSamplesRef(dst, s, count, level);
    const __m128i wo = _mm_set1_epi16(static_cast<int16_t>(level)), ws = _mm_set1_epi16(static_cast<int16_t>(4 - level));
    const __m128i two = _mm_set1_epi16(2);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i o = LoadBytes16(dst + i), v = LoadBytes16(s + i);
        // With both weights in range the largest sum is 4 * 255 + 2 = 1022, so 16-bit lanes
        // suffice and the packed result stays within a byte.
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(Widen(o), wo), _mm_mullo_epi16(Widen(v), ws)), two);
        const __m128i hi =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(WidenHi(o), wo), _mm_mullo_epi16(WidenHi(v), ws)), two);
        StoreBytes16(dst + i, _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
    }
    FadeSamplesRef(dst + i, s + i, count - i, level);
}

// Adds the unused weights argument so the copy fits the any-size row, whose functions take the
// block size last.
void CopyBlockNRef(uint8_t* d, const uint8_t* s, int st, const int*, int n) { CopyBlockRef(d, s, st, n); }

// Entries are matched by position. Each row lists copy, horizontal, vertical and two-way
// interpolation, and the rows go 16, 8, 4 and any size. Functions in a row share one type, so
// exchanging horizontal and vertical would compile and yield wrong pictures; both tables must keep
// the same order.
const MotionRenderKernels kPlainKernels = {
    {CopyBlock16Ref, InterpolateBlockH16Ref, InterpolateBlockV16Ref, InterpolateBlock16Ref},
    {CopyBlock8Ref, InterpolateBlockH8Ref, InterpolateBlockV8Ref, InterpolateBlock8Ref},
    {CopyBlock4Ref, InterpolateBlockH4Ref, InterpolateBlockV4Ref, InterpolateBlock4Ref},
    {CopyBlockNRef, InterpolateBlockHRef, InterpolateBlockVRef, InterpolateBlockRef},
    BlendPredictions16Ref,
    BlendPredictions8Ref,
    BlendPredictions4Ref,
    CalcBlockSAD8Ref,
    CalcBlockSAD4Ref,
    BlendSamplesRef,
    FadeSamplesRef,
};

// Blocks of 2 and 1 samples stay plain: a vector would only add set-up. The
// plain 16-sample copy is already one vector move per row (it measured no
// faster as intrinsics).
const MotionRenderKernels kSse2Kernels = {
    {CopyBlock16Ref, InterpolateBlockH16Sse2, InterpolateBlockV16Sse2, InterpolateBlock16Sse2},
    {CopyBlock8Sse2, InterpolateBlockH8Sse2, InterpolateBlockV8Sse2, InterpolateBlock8Sse2},
    {CopyBlock4Sse2, InterpolateBlockH4Sse2, InterpolateBlockV4Sse2, InterpolateBlock4Sse2},
    {CopyBlockNRef, InterpolateBlockHRef, InterpolateBlockVRef, InterpolateBlockRef},
    BlendPredictions16Sse2,
    BlendPredictions8Sse2,
    BlendPredictions4Sse2,
    CalcBlockSAD8Sse2,
    CalcBlockSAD4Sse2,
    BlendSamplesSse2,
    FadeSamplesSse2,
};

} // namespace
} // namespace motion_render

// Returns a reference to a constant table that lives as long as the program, so a caller may keep
// it and call through it from several threads.
const MotionRenderKernels& MotionRenderKernelsFor(Isa isa) {
    using namespace motion_render;
    // The comparison is by numeric value, so each level numbered at or above SSE2 shares the SSE2
    // table and the lower ones get the plain table. It depends on the enumeration being ordered by
    // capability.
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2Kernels : kPlainKernels;
}

} // namespace qz
