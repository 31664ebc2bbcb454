/*
 * Resamples single picture rows for a warper, once in plain C++ and once in SSE2 with equal
 * results. A shifted picture takes two passes: the horizontal one turns bytes into 16-bit values
 * with 6 fraction bits, the vertical one blends two such rows back into bytes. A rotated picture
 * takes one pass that steps along a slanted source line. The SSE2 loops finish their tails with
 * the same column helpers as the plain ones. StabilizerWarpKernelsFor hands out either set as a
 * table.
 */
#include "filters/StabilizerWarpKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "common/SimdLoadStore.h"

namespace qz {
namespace stabilizer_warp {
namespace {

using simd::GatherBytePairs8;

// A weight pair sums to 16384, so the shift by 8 leaves the pixel times 64: 255 becomes 16320,
// which fits int16_t. Both bytes are read even when the second weight is 0.
inline int16_t HColumn(const uint8_t* s, const int32_t* cols, const uint16_t* w, int i) {
    const uint8_t* p = s + cols[i];
    return static_cast<int16_t>((p[0] * w[2 * i] + p[1] * w[2 * i + 1]) >> 8);
}
// The input has 6 fraction bits and the Q14 weights add 14, hence the shift by 20; 0x80000 is half
// a unit. With w0 = w1 = 8192, inputs 6400 and 6464 (pixels 100 and 101) give 100.5, rounded to
// 101.
inline uint8_t VColumn(const int16_t* a, const int16_t* b, int w0, int w1, int i) {
    return static_cast<uint8_t>(std::clamp((a[i] * w0 + b[i] * w1 + 0x80000) >> 20, 0, 255));
}
// Q20 bilinear sample with 10-bit fractions.
inline uint8_t Sample10(const uint8_t* src, ptrdiff_t stride, int32_t xp, int32_t yp) {
    // The high bits pick the pixel and the low ten the fraction: xp = 1536 is column 1 plus
    // 512/1024.
    const uint8_t* p = src + static_cast<ptrdiff_t>(yp >> 10) * stride + (xp >> 10);
    const int fx = xp & 1023, fy = yp & 1023;
    // The four weights sum to 2^20, so the result stays within 0..255 without a clamp. The
    // fraction is cut off, not rounded.
    const int v = (p[0] * (1024 - fx) * (1024 - fy) + p[1] * fx * (1024 - fy) + p[stride] * (1024 - fx) * fy +
                   p[stride + 1] * fx * fy) >>
                  20;
    return static_cast<uint8_t>(v);
}
// Q14 bilinear sample with 7-bit fractions.
inline uint8_t Sample7(const uint8_t* src, ptrdiff_t stride, int32_t xp, int32_t yp) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(yp >> 10) * stride + (xp >> 10);
    const int fx = (xp & 1023) >> 3, fy = (yp & 1023) >> 3;
    // One product gives all four weights, and they sum to exactly 16384. For fx = 64 and fy = 32:
    // wd = 2048, wb = 6144, wc = 2048, wa = 6144.
    const int wd = fx * fy, wb = 128 * fx - wd, wc = 128 * fy - wd, wa = 16384 - wb - wc - wd;
    return static_cast<uint8_t>(std::clamp((p[0] * wa + p[1] * wb + p[stride] * wc + p[stride + 1] * wd) >> 14, 0, 255));
}

void ShiftHorizontalRef(const uint8_t* src, int16_t* temp, int width, const int32_t* cols, const uint16_t* weights) {
    for (int i = 0; i < width; ++i) temp[i] = HColumn(src, cols, weights, i);
}

void ShiftVerticalRef(const int16_t* top, const int16_t* bottom, uint8_t* dst, int width, int w0, int w1) {
    for (int i = 0; i < width; ++i) dst[i] = VColumn(top, bottom, w0, w1, i);
}

void RotateRowRef(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width, int32_t x0, int32_t y0, int32_t m0,
                  int32_t m1) {
    // The split is part of the result, not just of the loop: at width 10, columns 0..7 use Sample7
    // and columns 8 and 9 Sample10. RotateRowSse2 must split at the same column.
    const int main = width & ~3;
    int x = 0;
    for (; x < main; ++x) dst[x] = Sample7(src, stride, x0 + m0 * x, y0 + m1 * x);
    for (; x < width; ++x) dst[x] = Sample10(src, stride, x0 + m0 * x, y0 + m1 * x);
}

// The two neighbouring bytes at p as one 16-bit word (p[0] low).
inline int PairAt(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void ShiftHorizontalSse2(const uint8_t* src, int16_t* temp, int width, const int32_t* cols, const uint16_t* weights) {
    int i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= width; i += 8) {
        const __m128i bytes = GatherBytePairs8(src, cols + i);
        // Each lane becomes p[0] * w[2i] + p[1] * w[2i + 1]. madd reads the weights as signed
        // words, which is right because none exceeds 16384.
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * i)));
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * i + 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + i),
                         _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8)));
    }
    for (; i < width; ++i) temp[i] = HColumn(src, cols, weights, i);
}

void ShiftVerticalSse2(const int16_t* top, const int16_t* bottom, uint8_t* dst, int width, int w0, int w1) {
    // w0 fills the low word and w1 the high one, matching the a, b interleave below. The mask
    // keeps the sign bits of a negative w0 out of w1's half. Each weight must fit a signed 16-bit
    // word.
    const __m128i w = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(w0 & 0xFFFF) | (static_cast<uint32_t>(w1) << 16)));
    const __m128i round = _mm_set1_epi32(0x80000);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), round), 20);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w), round), 20);
        // The signed pack here and the unsigned one below together do VColumn's clamp to 0..255.
        const __m128i px = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(px, px));
    }
    for (; i < width; ++i) dst[i] = VColumn(top, bottom, w0, w1, i);
}

void RotateRowSse2(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width, int32_t x0, int32_t y0, int32_t m0,
                   int32_t m1) {
    const int main = width & ~3;
    const __m128i step = _mm_set_epi32(3, 2, 1, 0);
    const __m128i m0v = _mm_set1_epi32(m0), m1v = _mm_set1_epi32(m1);
    // m * {0, 1, 2, 3} without a 32-bit multiply: the lane offsets are added up.
    const __m128i dx = _mm_and_si128(_mm_cmpgt_epi32(step, _mm_setzero_si128()), m0v);
    // The masks select the lanes above 0, 1 and 2, so the sum is {0, m0, 2 * m0, 3 * m0}.
    const __m128i offX = _mm_add_epi32(_mm_add_epi32(dx, _mm_and_si128(_mm_cmpgt_epi32(step, _mm_set1_epi32(1)), m0v)),
                                       _mm_and_si128(_mm_cmpgt_epi32(step, _mm_set1_epi32(2)), m0v));
    const __m128i dy = _mm_and_si128(_mm_cmpgt_epi32(step, _mm_setzero_si128()), m1v);
    const __m128i offY = _mm_add_epi32(_mm_add_epi32(dy, _mm_and_si128(_mm_cmpgt_epi32(step, _mm_set1_epi32(1)), m1v)),
                                       _mm_and_si128(_mm_cmpgt_epi32(step, _mm_set1_epi32(2)), m1v));
    const __m128i frac = _mm_set1_epi32(1023), q14 = _mm_set1_epi32(16384);
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x < main; x += 4) {
        const __m128i xp = _mm_add_epi32(_mm_set1_epi32(x0 + m0 * x), offX);
        const __m128i yp = _mm_add_epi32(_mm_set1_epi32(y0 + m1 * x), offY);
        // The sample pairs go straight into registers (words 0..3 above,
        // 4..7 below), widened to one pair per lane; gathered through memory
        // and reloaded whole, they stall the load.
        const uint8_t* p[4];
        // SSE2 has no gather, so the addresses are worked out one by one; they match the lanes of
        // xp and yp, which then supply only the fractions.
        for (int k = 0; k < 4; ++k) {
            const int32_t xk = x0 + m0 * (x + k), yk = y0 + m1 * (x + k);
            p[k] = src + static_cast<ptrdiff_t>(yk >> 10) * stride + (xk >> 10);
        }
        __m128i pairs = _mm_cvtsi32_si128(PairAt(p[0]));
        pairs = _mm_insert_epi16(pairs, PairAt(p[1]), 1);
        pairs = _mm_insert_epi16(pairs, PairAt(p[2]), 2);
        pairs = _mm_insert_epi16(pairs, PairAt(p[3]), 3);
        pairs = _mm_insert_epi16(pairs, PairAt(p[0] + stride), 4);
        pairs = _mm_insert_epi16(pairs, PairAt(p[1] + stride), 5);
        pairs = _mm_insert_epi16(pairs, PairAt(p[2] + stride), 6);
        pairs = _mm_insert_epi16(pairs, PairAt(p[3] + stride), 7);
        const __m128i top = _mm_unpacklo_epi8(pairs, zero), bottom = _mm_unpackhi_epi8(pairs, zero);
        const __m128i fx = _mm_srli_epi32(_mm_and_si128(xp, frac), 3);
        const __m128i fy = _mm_srli_epi32(_mm_and_si128(yp, frac), 3);
        const __m128i wd = _mm_mullo_epi16(fx, fy); // below 2^14: the high halves stay 0
        const __m128i wb = _mm_sub_epi32(_mm_slli_epi32(fx, 7), wd);
        const __m128i wc = _mm_sub_epi32(_mm_slli_epi32(fy, 7), wd);
        const __m128i wa = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(q14, wb), wc), wd);
        // Two weights share a lane, so one madd blends a horizontal pair. All four are within
        // 0..16384, so the OR never spills into the other half.
        const __m128i sum =
            _mm_add_epi32(_mm_madd_epi16(top, _mm_or_si128(wa, _mm_slli_epi32(wb, 16))),
                          _mm_madd_epi16(bottom, _mm_or_si128(wc, _mm_slli_epi32(wd, 16))));
        const __m128i px = _mm_packs_epi32(_mm_srai_epi32(sum, 14), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(px, px));
        std::memcpy(dst + x, &four, 4);
    }
    for (; x < width; ++x) dst[x] = Sample10(src, stride, x0 + m0 * x, y0 + m1 * x);
}

} // namespace
} // namespace stabilizer_warp

// The tables are built once, on first use, and last until the program ends, so callers may keep
// the reference. Every level other than Scalar gets the SSE2 set.
const StabilizerWarpKernels& StabilizerWarpKernelsFor(Isa isa) {
    using namespace stabilizer_warp;
    static const StabilizerWarpKernels ref = {ShiftHorizontalRef, ShiftVerticalRef, RotateRowRef};
    static const StabilizerWarpKernels sse2 = {ShiftHorizontalSse2, ShiftVerticalSse2, RotateRowSse2};
    return isa == Isa::Scalar ? ref : sse2;
}

} // namespace qz
