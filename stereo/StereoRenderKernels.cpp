/*
 * Implements the renderer's row kernels as plain loops and with SSE2, plus an SSSE3 form of the
 * upsampler, and hands out a table of function pointers for an instruction set. The vector
 * versions work on blocks of 8 or 16 columns and finish with a scalar tail; where that tail is a
 * shared helper, the plain version runs the same helper over the whole row. A change to the
 * arithmetic on one side therefore has to be made on the other, down to the rounding. The kernels
 * keep no state and check no pointers.
 */
#include "stereo/StereoRenderKernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "common/SimdLoadStore.h"

namespace qz {
namespace stereo_render {
using namespace simd;

namespace {

// ---- plain references ----

inline uint8_t Avg(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Source columns from .. width - 1.
void UpsampleColumns(const uint8_t* src, uint8_t* dst, int from, int width) {
    // The averages are nested and each rounds up, as the SSE2 byte average does, so both versions
    // agree: 10 and 20 give 10, 13, 15, 18, while 0 and 1 give 0, 1, 1, 1.
    for (int x = from; x < width - 1; ++x) {
        const int a = src[x], b = src[x + 1], m = Avg(a, b);
        dst[4 * x] = static_cast<uint8_t>(a);
        dst[4 * x + 1] = Avg(a, m);
        dst[4 * x + 2] = static_cast<uint8_t>(m);
        dst[4 * x + 3] = Avg(m, b);
    }
    // The last column has no right neighbour to blend with. The block loops stop early enough that
    // it is still to be done here; a width of 0 writes nothing.
    if (width >= 1 && from <= width - 1)
        for (int k = 0; k < 4; ++k) dst[4 * (width - 1) + k] = src[width - 1];
}

void UpsampleRowRef(const uint8_t* src, uint8_t* dst, int width) { UpsampleColumns(src, dst, 0, width); }

void BinomialColumns(const uint8_t* src, int16_t* dst, int from, int width) {
    for (int x = from; x < width; ++x) {
        // Clamping both neighbours keeps the reads inside the row and the weights at a sum of 4,
        // so a one-sample row gives 4 * src[0].
        const int l = src[x > 0 ? x - 1 : 0], r = src[x + 1 < width ? x + 1 : width - 1];
        dst[x] = static_cast<int16_t>(l + 2 * src[x] + r);
    }
}

void BinomialRowRef(const uint8_t* src, int16_t* dst, int width) { BinomialColumns(src, dst, 0, width); }

void BinomialColumnRef(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* dst, int width) {
    // The row sums already carry a weight of 4, so the result is 16 times a 3 x 3 weighted mean,
    // plus 8. It peaks at 16 * 255 + 8 = 4088, well inside int16_t.
    for (int x = 0; x < width; ++x) dst[x] = static_cast<int16_t>(a[x] + 2 * b[x] + c[x] + 8);
}

void SharpenColumns(uint8_t* y, const int16_t* above, const int16_t* s, const int16_t* below, const uint8_t* depth,
                    int from, int width, int gain) {
    for (int x = std::max(from, 1); x < width; ++x) {
        if (depth[x] <= depth[x - 1]) continue;
        const int g = std::max(std::abs(s[x - 1] - s[x + 1]), std::abs(above[x] - below[x]));
        // The weight peaks at 256 where G is 256 and rests on its floor of 128 for G up to 128 and
        // from 384, so a moderate luma edge is boosted twice as much as a flat area or a very hard
        // edge.
        const int w = std::max(256 - std::abs(g - 256), 128);
        const int d = 16 * y[x] - s[x];
        // With d = 232, w = 256 and gain = 32 this gives 232 * 8192 >> 16 = 29, so a y of 120
        // becomes 147.
        const int m = (d * (w * gain)) >> 16;
        y[x] = static_cast<uint8_t>(std::clamp(y[x] + m - 2, 0, 255));
    }
}

void SharpenRowRef(uint8_t* y, const int16_t* above, const int16_t* s, const int16_t* below, const uint8_t* depth,
                   int width, int gain) {
    SharpenColumns(y, above, s, below, depth, 1, width, gain);
}

void FillHolesFrom(int16_t* t, int from, int count) {
    // Going left to right lets a run of holes take the value before it: hole, hole, 4, hole, hole
    // becomes hole, hole, 4, 4, 4. Holes at the start of the row stay, and the renderer relies on
    // that to paint them black.
    for (int x = std::max(from, 1); x < count; ++x)
        if (t[x] == kStereoHole) t[x] = t[x - 1];
}

void FillHolesRef(int16_t* t, int count) { FillHolesFrom(t, 1, count); }

// ---- SSE2 ----


// 16 source columns from a (src[x..x+15]) and b (src[x+1..x+16]).
inline void Upsample16(__m128i a, __m128i b, uint8_t* dst) {
    const __m128i m = _mm_avg_epu8(a, b);
    const __m128i q1 = _mm_avg_epu8(a, m), q3 = _mm_avg_epu8(m, b);
    // Bytes are first paired as a, q1 and m, q3; interleaving those pairs as 16-bit units then
    // gives a, q1, m, q3 for each column in source order.
    const __m128i lo0 = _mm_unpacklo_epi8(a, q1), lo1 = _mm_unpacklo_epi8(m, q3);
    const __m128i hi0 = _mm_unpackhi_epi8(a, q1), hi1 = _mm_unpackhi_epi8(m, q3);
    StoreBytes16(dst, _mm_unpacklo_epi16(lo0, lo1));
    StoreBytes16(dst + 16, _mm_unpackhi_epi16(lo0, lo1));
    StoreBytes16(dst + 32, _mm_unpacklo_epi16(hi0, hi1));
    StoreBytes16(dst + 48, _mm_unpackhi_epi16(hi0, hi1));
}

void UpsampleRowSse2(const uint8_t* src, uint8_t* dst, int width) {
    int x = 0;
    // b reaches src[x + 16], which must lie inside the row.
    for (; x + 17 <= width; x += 16) Upsample16(LoadBytes16(src + x), LoadBytes16(src + x + 1), dst + 4 * x);
    UpsampleColumns(src, dst, x, width);
}

// The shifted block comes from the two whole blocks by palignr, so every
// load is one whole block.
__attribute__((target("ssse3"))) void UpsampleRowSsse3(const uint8_t* src, uint8_t* dst, int width) {
    int x = 0;
    // The load ahead of the loop needs a whole block in the row. From 33 samples on the loop runs
    // at least once, and its look-ahead ends at src[x + 31].
    if (width >= 33) {
        __m128i cur = LoadBytes16(src);
        for (; x + 33 <= width; x += 16) {
            const __m128i next = LoadBytes16(src + x + 16);
            Upsample16(cur, _mm_alignr_epi8(next, cur, 1), dst + 4 * x);
            cur = next;
        }
    }
    // If 17 to 32 samples remain, there is room for one more block with two overlapping loads, but
    // not for the look-ahead block.
    for (; x + 17 <= width; x += 16) Upsample16(LoadBytes16(src + x), LoadBytes16(src + x + 1), dst + 4 * x);
    UpsampleColumns(src, dst, x, width);
}

inline __m128i Widen8(const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()); }

void BinomialRowSse2(const uint8_t* src, int16_t* dst, int width) {
    // Column 0 below reads src[1], so a shorter row goes to the helper, which clamps.
    if (width < 2) {
        BinomialColumns(src, dst, 0, width);
        return;
    }
    dst[0] = static_cast<int16_t>(3 * src[0] + src[1]);
    int x = 1;
    // src[x + 8] must lie inside the row.
    for (; x + 9 <= width; x += 8) {
        const __m128i l = Widen8(src + x - 1), c = Widen8(src + x), r = Widen8(src + x + 1);
        StoreBytes16(dst + x, _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(c, c)));
    }
    // The block loop leaves at least the last column, whose right neighbour the helper repeats.
    BinomialColumns(src, dst, x, width);
}

void BinomialColumnSse2(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* dst, int width) {
    const __m128i eight = _mm_set1_epi16(8);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i vb = LoadBytes16(b + x);
        StoreBytes16(dst + x, _mm_add_epi16(_mm_add_epi16(LoadBytes16(a + x), LoadBytes16(c + x)), _mm_add_epi16(_mm_add_epi16(vb, vb), eight)));
    }
    for (; x < width; ++x) dst[x] = static_cast<int16_t>(a[x] + 2 * b[x] + c[x] + 8);
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

void SharpenRowSse2(uint8_t* y, const int16_t* above, const int16_t* s, const int16_t* below, const uint8_t* depth,
                    int width, int gain) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k256 = _mm_set1_epi16(256), k128 = _mm_set1_epi16(128), two = _mm_set1_epi16(2);
    // SSE2 compares bytes only as signed, so both depths get their top bit flipped: 200 against
    // 100 becomes 72 against -28 and still counts as a rise.
    const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i vgain = _mm_set1_epi16(static_cast<int16_t>(gain));
    // Column 0 never rises: its left neighbour is outside the row.
    int x = 1;
    for (; x + 8 <= width; x += 8) {
        const __m128i dc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + x));
        const __m128i dl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + x - 1));
        const __m128i rise8 = _mm_cmpgt_epi8(_mm_xor_si128(dc, sign), _mm_xor_si128(dl, sign));
        if (_mm_movemask_epi8(rise8) == 0) continue;
        const __m128i rise = _mm_unpacklo_epi8(rise8, rise8);
        const __m128i sc = LoadBytes16(s + x);
        // In a block that ends at the row's end, s + x + 1 reaches s[width], which is why the
        // caller has to fill that column.
        const __m128i g = _mm_max_epi16(Abs16(_mm_sub_epi16(LoadBytes16(s + x - 1), LoadBytes16(s + x + 1))),
                                        Abs16(_mm_sub_epi16(LoadBytes16(above + x), LoadBytes16(below + x))));
        const __m128i w = _mm_max_epi16(_mm_sub_epi16(k256, Abs16(_mm_sub_epi16(g, k256))), k128);
        const __m128i yv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
        const __m128i d = _mm_subs_epi16(_mm_slli_epi16(yv, 4), sc);
        // w * gain is at most 256 * 32 = 8192, so its low half is the whole product and stays
        // positive as a signed lane. The high half of the second product rounds down like the
        // scalar shift.
        const __m128i m = _mm_mulhi_epi16(d, _mm_mullo_epi16(w, vgain));
        const __m128i r = _mm_subs_epi16(_mm_adds_epi16(yv, m), two);
        // Columns without a rise get their old value back, since the store covers all eight; the
        // pack then does the clamp to 0..255.
        const __m128i out = _mm_or_si128(_mm_and_si128(rise, r), _mm_andnot_si128(rise, yv));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(out, out));
    }
    SharpenColumns(y, above, s, below, depth, x, width, gain);
}

// Eight marker tests at a time; a block without a hole is skipped whole.
void FillHolesSse2(int16_t* t, int count) {
    const __m128i hole = _mm_set1_epi16(kStereoHole);
    int x = 1;
    for (; x + 8 <= count; x += 8) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(LoadBytes16(t + x), hole)) == 0) continue;
        // One column at a time, because a column just filled may be the source for the next, which
        // a single vector blend would miss.
        for (int k = x; k < x + 8; ++k)
            if (t[k] == kStereoHole) t[k] = t[k - 1];
    }
    FillHolesFrom(t, x, count);
}

} // namespace
} // namespace stereo_render

// The tables are function statics, so the returned reference stays valid and the renderer can keep
// its address.
const StereoRenderKernels& StereoRenderKernelsFor(Isa isa) {
    using namespace stereo_render;
    static const StereoRenderKernels plain = {UpsampleRowRef, BinomialRowRef, BinomialColumnRef, SharpenRowRef,
                                              FillHolesRef};
    static const StereoRenderKernels sse2 = {UpsampleRowSse2, BinomialRowSse2, BinomialColumnSse2, SharpenRowSse2,
                                             FillHolesSse2};
    static const StereoRenderKernels ssse3 = {UpsampleRowSsse3, BinomialRowSse2, BinomialColumnSse2, SharpenRowSse2,
                                              FillHolesSse2};
    switch (isa) {
    case Isa::Scalar: return plain;
    case Isa::SSE2: return sse2;
    default: return ssse3;
    }
}

} // namespace qz
