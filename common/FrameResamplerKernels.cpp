/*
 * Scales 8-bit planes with table-driven FIR filters, as plain C++ references and as SSE2 and SSSE3
 * versions chosen through one function table. The two-pass route filters columns into a 16-bit
 * intermediate that keeps some fraction bits, and the horizontal pass then removes those together
 * with its own weight bits, rounds and clamps. The horizontal-only and halving routines go
 * straight from bytes to bytes. The SIMD loops take 8 or 16 columns at a time and leave the
 * remaining columns to scalar code with the same arithmetic. Position tables give the first sample
 * of each tap window, and nothing here checks them against the plane size.
 */
#include "common/FrameResamplerKernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "common/SimdLoadStore.h"

namespace qz {
namespace frame_resampler {
using namespace simd;
namespace {

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }


// The fixed weights of an exact 8-tap halving, symmetric about 2x + 0.5.
constexpr int kHalf8[8] = {-579, -1134, 2307, 7598, 7598, 2307, -1134, -579};

// ---- one column of each pass, shared by the references and the tails ----

template <int Taps, int Shift> inline int16_t VColumn(const uint8_t* s, ptrdiff_t stride, const int16_t* w, int x) {
    // With Q14 weights the shift leaves fewer fraction bits as the taps grow: Q6 for 2 taps (14 -
    // 8), Q4 for 4 and Q2 for 8. A flat 255 through 2 taps becomes 255 * 16384 >> 8 = 16320, which
    // fits int16_t. The dropped bits are floored; rounding is left to the horizontal pass.
    int sum = 0;
    for (int k = 0; k < Taps; ++k) sum += s[k * stride + x] * w[k];
    return static_cast<int16_t>(sum >> Shift);
}
// Shift removes the 14 weight bits plus the fraction left by the vertical pass, so the two shifts
// belong together: 8 with 20, 10 with 18, 12 with 16. Round is half of 1 << Shift. A flat 100
// through 2 taps is 6400 in the intermediate, and (6400 * 16384 + 0x80000) >> 20 gives 100 again.
template <int Taps, int Round, int Shift> inline uint8_t HColumn(const int16_t* t, const int32_t* cols, const int16_t* w, int x) {
    const int16_t* p = t + cols[x];
    const int16_t* q = w + Taps * x;
    int sum = Round;
    for (int k = 0; k < Taps; ++k) sum += p[k] * q[k];
    return ClampByte(sum >> Shift);
}
// Works on source bytes, which carry no fraction, so only the 14 weight bits are removed and 8192
// is the rounding half. The clamp is needed because negative weights can push a result below 0 or
// above 255 at a sharp edge.
template <int Taps> inline uint8_t HOnlyColumn(const uint8_t* s, const int32_t* cols, const int16_t* w, int x) {
    const uint8_t* p = s + cols[x];
    const int16_t* q = w + Taps * x;
    int sum = 8192;
    for (int k = 0; k < Taps; ++k) sum += p[k] * q[k];
    return ClampByte(sum >> 14);
}
// The window runs from s[2x - 3] to s[2x + 4], so x must be at least 2 to stay inside the row. The
// eight weights add up to 16384, which leaves a flat area unchanged.
inline uint8_t Half8Column(const uint8_t* s, int x) {
    const uint8_t* p = s + 2 * x - 3;
    int sum = 8192;
    for (int k = 0; k < 8; ++k) sum += p[k] * kHalf8[k];
    return ClampByte(sum >> 14);
}

// ---- references ----

template <int Taps, int Shift>
void VerticalRef(const uint8_t* src, ptrdiff_t srcStride, int width, int16_t* temp, ptrdiff_t tempStride, int dstRows,
                 const int32_t* rows, const int16_t* weights) {
    for (int y = 0; y < dstRows; ++y) {
        // rows[y] is the first of Taps consecutive source rows, not the centre one; the weights
        // for output row y start at Taps * y.
        const uint8_t* s = src + rows[y] * srcStride;
        int16_t* t = temp + y * tempStride;
        const int16_t* w = weights + Taps * y;
        for (int x = 0; x < width; ++x) t[x] = VColumn<Taps, Shift>(s, srcStride, w, x);
    }
}

// The unnamed last parameter is where the SIMD versions receive their regrouped weights. It is
// ignored here but keeps the signature identical, so both kinds fit the same table slot.
template <int Taps, int Round, int Shift>
void HorizontalRef(const int16_t* temp, ptrdiff_t tempStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                   const int32_t* cols, const int16_t* weights, const int16_t*) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* t = temp + y * tempStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < width; ++x) d[x] = HColumn<Taps, Round, Shift>(t, cols, weights, x);
    }
}

// Filters source rows directly, one output row per source row, for the case where no vertical
// scaling is wanted. There is no Round or Shift parameter because the scale is Q14 for every tap
// count.
template <int Taps>
void HorizontalOnlyRef(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                       const int32_t* cols, const int16_t* weights, const int16_t*) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < width; ++x) d[x] = HOnlyColumn<Taps>(s, cols, weights, x);
    }
}

// Averages each pair of samples with halves rounded up, so 1 and 2 give 2. The SIMD version relies
// on the same rounding to produce identical bytes.
void HalveWidthRef(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < width; ++x) d[x] = static_cast<uint8_t>((s[2 * x] + s[2 * x + 1] + 1) >> 1);
    }
}

// Columns [lo, hi) take the fixed weights, the rest the table.
inline void Half8Range(int width, int* lo, int* hi) {
    *hi = std::max((width & ~7) - 8, 0);
    *lo = std::min(8, *hi);
}

void HalveWidth8TapRef(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                       const int32_t* cols, const int16_t* weights) {
    // Uses the same column split as the SIMD versions, so fixed and table weights apply to the
    // same outputs everywhere. Width 40 gives lo = 8 and hi = 32; width 12 gives 0 and 0, and the
    // whole row goes through the table.
    int lo, hi;
    Half8Range(width, &lo, &hi);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < width; ++x)
            d[x] = (x >= lo && x < hi) ? Half8Column(s, x) : HOnlyColumn<8>(s, cols, weights, x);
    }
}

// ---- SSE2 ----

// Adds taps k and k + 1 of 8 columns: rows a and b as i16, weights paired.
inline void VAccumulate(__m128i a, __m128i b, __m128i w, __m128i* lo, __m128i* hi) {
    *lo = _mm_add_epi32(*lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
    *hi = _mm_add_epi32(*hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
}

// Computes what VerticalRef does, 16 columns at a time, then 8, then one by one. Rows k and k + 1
// are interleaved so that one multiply-add handles two taps per column, which is why Taps must be
// even. The final pack saturates where VColumn's cast would wrap, so the two agree as long as the
// shifted sum fits 16 bits.
template <int Taps, int Shift>
void VerticalSse2(const uint8_t* src, ptrdiff_t srcStride, int width, int16_t* temp, ptrdiff_t tempStride, int dstRows,
                  const int32_t* rows, const int16_t* weights) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < dstRows; ++y) {
        const uint8_t* s = src + rows[y] * srcStride;
        int16_t* t = temp + y * tempStride;
        const int16_t* w = weights + Taps * y;
        __m128i wp[Taps / 2];
        // Each tap pair is prepared once per output row, since all columns of that row share the
        // same vertical weights.
        for (int k = 0; k < Taps / 2; ++k) wp[k] = PairWeights(w[2 * k], w[2 * k + 1]);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            // a0 to a3 hold the 32-bit sums of columns 0-3, 4-7, 8-11 and 12-15. The low/high
            // unpacking and the packs below keep that order, so no reordering is needed before the
            // store.
            __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
            for (int k = 0; k < Taps; k += 2) {
                const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * srcStride + x));
                const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (k + 1) * srcStride + x));
                VAccumulate(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero), wp[k / 2], &a0, &a1);
                VAccumulate(_mm_unpackhi_epi8(r0, zero), _mm_unpackhi_epi8(r1, zero), wp[k / 2], &a2, &a3);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x),
                             _mm_packs_epi32(_mm_srai_epi32(a0, Shift), _mm_srai_epi32(a1, Shift)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x + 8),
                             _mm_packs_epi32(_mm_srai_epi32(a2, Shift), _mm_srai_epi32(a3, Shift)));
        }
        for (; x + 8 <= width; x += 8) {
            __m128i a0 = zero, a1 = zero;
            for (int k = 0; k < Taps; k += 2) {
                const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k * srcStride + x));
                const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (k + 1) * srcStride + x));
                VAccumulate(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero), wp[k / 2], &a0, &a1);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x),
                             _mm_packs_epi32(_mm_srai_epi32(a0, Shift), _mm_srai_epi32(a1, Shift)));
        }
        for (; x < width; ++x) t[x] = VColumn<Taps, Shift>(s, srcStride, w, x);
    }
}

// Sums of four columns whose taps are given as i16 vectors (pairs of taps as
// 32-bit lanes): the four vectors are transposed so that lane i of P[k] is
// pair k of column i, which meets the regrouped weights.
inline __m128i Sum4x8(__m128i a, __m128i b, __m128i c, __m128i d, const int16_t* ws) {
    // ws holds 32 weights for four columns, grouped by tap pair: the first eight are taps 0 and 1
    // of columns 0, 1, 2 and 3, the next eight are taps 2 and 3, and so on. Plain per-column
    // weights would pair with the wrong samples. The aligned loads require ws to sit on a 16-byte
    // boundary.
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    const __m128i* w = reinterpret_cast<const __m128i*>(ws);
    __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi64(t0, t1), _mm_load_si128(w));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpackhi_epi64(t0, t1), _mm_load_si128(w + 1)));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi64(t2, t3), _mm_load_si128(w + 2)));
    return _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpackhi_epi64(t2, t3), _mm_load_si128(w + 3)));
}
// The 4-tap form of Sum4x8: only the low 64 bits of each input matter, so one unpacking level less
// is needed and ws holds 16 weights, two vectors, with the same grouping and alignment.
inline __m128i Sum4x4(__m128i a, __m128i b, __m128i c, __m128i d, const int16_t* ws) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i* w = reinterpret_cast<const __m128i*>(ws);
    const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi64(t0, t1), _mm_load_si128(w));
    return _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpackhi_epi64(t0, t1), _mm_load_si128(w + 1)));
}
// Eight columns' sums to bytes, rounded, shifted and clamped.
template <int Round, int Shift> inline void Store8(uint8_t* d, __m128i lo, __m128i hi) {
    const __m128i r = _mm_set1_epi32(Round);
    lo = _mm_srai_epi32(_mm_add_epi32(lo, r), Shift);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, r), Shift);
    // The two saturating packs together do the work of ClampByte: 300 ends as 255 and -5 as 0. A
    // value outside the 16-bit range is first held at its nearer limit, so it still lands on the
    // correct end.
    const __m128i v = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
}


// Takes both weight tables: the regrouped one for blocks of eight columns, the plain one for the
// tail. Each 16-byte load covers exactly the eight 16-bit taps of one column, so nothing beyond
// the tap window is read.
void Horizontal8Sse2(const int16_t* temp, ptrdiff_t tempStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                     const int32_t* cols, const int16_t* weights, const int16_t* weightsSimd) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* t = temp + y * tempStride;
        uint8_t* d = dst + y * dstStride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const int32_t* c = cols + x;
            // Eight columns of eight taps take 64 weights, so the block at x = 8 starts at entry
            // 64 and its second four columns 32 entries later. These steps are multiples of 16
            // bytes, so every block is aligned if the table is.
            const int16_t* ws = weightsSimd + 8 * x;
            const __m128i lo = Sum4x8(LoadBytes16(t + c[0]), LoadBytes16(t + c[1]), LoadBytes16(t + c[2]), LoadBytes16(t + c[3]), ws);
            const __m128i hi = Sum4x8(LoadBytes16(t + c[4]), LoadBytes16(t + c[5]), LoadBytes16(t + c[6]), LoadBytes16(t + c[7]), ws + 32);
            Store8<0x8000, 16>(d + x, lo, hi);
        }
        for (; x < width; ++x) d[x] = HColumn<8, 0x8000, 16>(t, cols, weights, x);
    }
}

void Horizontal4Sse2(const int16_t* temp, ptrdiff_t tempStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                     const int32_t* cols, const int16_t* weights, const int16_t* weightsSimd) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* t = temp + y * tempStride;
        uint8_t* d = dst + y * dstStride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const int32_t* c = cols + x;
            // Here a block takes 32 weights: x = 8 starts at entry 32, and the second four columns
            // follow 16 entries later.
            const int16_t* ws = weightsSimd + 4 * x;
            const __m128i lo = Sum4x4(LoadBytes8(t + c[0]), LoadBytes8(t + c[1]), LoadBytes8(t + c[2]), LoadBytes8(t + c[3]), ws);
            const __m128i hi = Sum4x4(LoadBytes8(t + c[4]), LoadBytes8(t + c[5]), LoadBytes8(t + c[6]), LoadBytes8(t + c[7]), ws + 16);
            Store8<0x20000, 18>(d + x, lo, hi);
        }
        for (; x < width; ++x) d[x] = HColumn<4, 0x20000, 18>(t, cols, weights, x);
    }
}

// Two taps fill exactly one 32-bit lane, so the plain weight table already has the order the
// multiply-add needs and no regrouped copy is used.
void Horizontal2Sse2(const int16_t* temp, ptrdiff_t tempStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                     const int32_t* cols, const int16_t* weights, const int16_t*) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* t = temp + y * tempStride;
        uint8_t* d = dst + y * dstStride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const int32_t* c = cols + x;
            // Each load picks up both neighbouring 16-bit samples of a column at once.
            // _mm_set_epi32 takes its highest lane first, hence the descending indices; ascending
            // ones would pair samples with the weights of other columns.
            const __m128i p0 = _mm_set_epi32(LoadU32(t + c[3]), LoadU32(t + c[2]), LoadU32(t + c[1]), LoadU32(t + c[0]));
            const __m128i p1 = _mm_set_epi32(LoadU32(t + c[7]), LoadU32(t + c[6]), LoadU32(t + c[5]), LoadU32(t + c[4]));
            const __m128i lo = _mm_madd_epi16(p0, LoadBytes16(weights + 2 * x));
            const __m128i hi = _mm_madd_epi16(p1, LoadBytes16(weights + 2 * x + 8));
            Store8<0x80000, 20>(d + x, lo, hi);
        }
        for (; x < width; ++x) d[x] = HColumn<2, 0x80000, 20>(t, cols, weights, x);
    }
}

// Shares Sum4x8 and the regrouped weights with Horizontal8Sse2. The bytes are widened to 16 bits
// on loading, and the final shift is 14 instead of 16 because there is no fraction from a vertical
// pass to remove.
void HorizontalOnly8Sse2(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                         const int32_t* cols, const int16_t* weights, const int16_t* weightsSimd) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const int32_t* c = cols + x;
            const int16_t* ws = weightsSimd + 8 * x;
            const __m128i lo = Sum4x8(LoadBytes8Widened(s + c[0]), LoadBytes8Widened(s + c[1]), LoadBytes8Widened(s + c[2]), LoadBytes8Widened(s + c[3]), ws);
            const __m128i hi = Sum4x8(LoadBytes8Widened(s + c[4]), LoadBytes8Widened(s + c[5]), LoadBytes8Widened(s + c[6]), LoadBytes8Widened(s + c[7]), ws + 32);
            Store8<8192, 14>(d + x, lo, hi);
        }
        for (; x < width; ++x) d[x] = HOnlyColumn<8>(s, cols, weights, x);
    }
}

void HorizontalOnly2Sse2(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                         const int32_t* cols, const int16_t* weights, const int16_t*) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const int32_t* c = cols + x;
            // Gathers the two source bytes of each column into one 16-bit lane. The lane index of
            // _mm_insert_epi16 must be a compile-time constant, so the eight steps are written
            // out.
            __m128i v = _mm_cvtsi32_si128(LoadU16(s + c[0]));
            v = _mm_insert_epi16(v, LoadU16(s + c[1]), 1);
            v = _mm_insert_epi16(v, LoadU16(s + c[2]), 2);
            v = _mm_insert_epi16(v, LoadU16(s + c[3]), 3);
            v = _mm_insert_epi16(v, LoadU16(s + c[4]), 4);
            v = _mm_insert_epi16(v, LoadU16(s + c[5]), 5);
            v = _mm_insert_epi16(v, LoadU16(s + c[6]), 6);
            v = _mm_insert_epi16(v, LoadU16(s + c[7]), 7);
            // Unpacking against zero turns each lane into two 16-bit samples, left one first,
            // matching the plain table's weight order; the first eight weights serve columns 0 to
            // 3.
            const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), LoadBytes16(weights + 2 * x));
            const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), LoadBytes16(weights + 2 * x + 8));
            Store8<8192, 14>(d + x, lo, hi);
        }
        for (; x < width; ++x) d[x] = HOnlyColumn<2>(s, cols, weights, x);
    }
}

void HalveWidthSse2(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width) {
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 16));
            // Masking keeps the even bytes and the shift below moves the odd ones down. Both leave
            // values up to 255, so the packs never saturate. The byte average then computes (even
            // + odd + 1) >> 1, as the tail does.
            const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
            const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_avg_epu8(even, odd));
        }
        for (; x < width; ++x) d[x] = static_cast<uint8_t>((s[2 * x] + s[2 * x + 1] + 1) >> 1);
    }
}

// Eight halved outputs from the even and odd samples of s[2x - 4 ..]:
// E[i] = s[2x - 4 + 2i], O[i] = s[2x - 3 + 2i]; output j reads O[j], E[j+1],
// O[j+1], E[j+2] and their mirror images O[j+2], E[j+3], O[j+3], E[j+4].
inline void Half8Block(__m128i even, __m128i odd, uint8_t* d) {
    const __m128i zero = _mm_setzero_si128();
    // The byte count of _mm_srli_si128 must be a compile-time constant, so each offset has its own
    // case. Offset 4 plus eight outputs reaches entry 11, within the 16 even and 16 odd samples
    // supplied.
    auto at = [&](__m128i v, int k) -> __m128i {
        switch (k) {
        case 0: return _mm_unpacklo_epi8(v, zero);
        case 1: return _mm_unpacklo_epi8(_mm_srli_si128(v, 1), zero);
        case 2: return _mm_unpacklo_epi8(_mm_srli_si128(v, 2), zero);
        case 3: return _mm_unpacklo_epi8(_mm_srli_si128(v, 3), zero);
        default: return _mm_unpacklo_epi8(_mm_srli_si128(v, 4), zero);
        }
    };
    // Samples at equal distance from the centre share a weight, so they are added before
    // multiplying, which halves the multiplications. A sum of two bytes is at most 510 and fits 16
    // bits. a, b, c and e go with -579, -1134, 2307 and 7598, from the outermost pair inwards.
    const __m128i a = _mm_add_epi16(at(odd, 0), at(even, 4));
    const __m128i b = _mm_add_epi16(at(even, 1), at(odd, 3));
    const __m128i c = _mm_add_epi16(at(odd, 1), at(even, 3));
    const __m128i e = _mm_add_epi16(at(even, 2), at(odd, 2));
    const __m128i wab = PairWeights(kHalf8[0], kHalf8[1]);
    const __m128i wcd = PairWeights(kHalf8[2], kHalf8[3]);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), wab),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(c, e), wcd));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), wab),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(c, e), wcd));
    Store8<8192, 14>(d, lo, hi);
}

// Expects lo and hi from Half8Range. The loads start at 2x - 4, one sample before the first tap,
// so that even source positions fall on even bytes. With a width of 40 the last block, x = 24,
// reads samples 44 to 75 of the row's 80, which is why the range ends early.
inline void Half8Interior(const uint8_t* s, uint8_t* d, int lo, int hi) {
    const __m128i low = _mm_set1_epi16(0x00ff);
    int x = lo;
    for (; x + 8 <= hi; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x - 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 12));
        const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        Half8Block(even, odd, d + x);
    }
    for (; x < hi; ++x) d[x] = Half8Column(s, x);
}

void HalveWidth8TapSse2(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst, ptrdiff_t dstStride, int width,
                        const int32_t* cols, const int16_t* weights) {
    // The outer columns use the table because the fixed window, or the wider SIMD loads, could
    // leave the row there. For narrow outputs hi is 0 and the last loop covers the entire row.
    int lo, hi;
    Half8Range(width, &lo, &hi);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < lo; ++x) d[x] = HOnlyColumn<8>(s, cols, weights, x);
        Half8Interior(s, d, lo, hi);
        for (int x = std::max(lo, hi); x < width; ++x) d[x] = HOnlyColumn<8>(s, cols, weights, x);
    }
}

// ---- SSSE3: the even and odd samples split by one byte shuffle per load ----

__attribute__((target("ssse3"))) void HalveWidth8TapSsse3(const uint8_t* src, ptrdiff_t srcStride, int rows,
                                                          uint8_t* dst, ptrdiff_t dstStride, int width,
                                                          const int32_t* cols, const int16_t* weights) {
    int lo, hi;
    Half8Range(width, &lo, &hi);
    // Moves the even bytes of a load to its low half and the odd ones to its high half, so joining
    // the halves of two loads yields the same even and odd vectors that Half8Interior builds by
    // masking and packing.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < lo; ++x) d[x] = HOnlyColumn<8>(s, cols, weights, x);
        int x = lo;
        for (; x + 8 <= hi; x += 8) {
            const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x - 4)), split);
            const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 12)), split);
            Half8Block(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), d + x);
        }
        for (; x < hi; ++x) d[x] = Half8Column(s, x);
        for (x = std::max(lo, hi); x < width; ++x) d[x] = HOnlyColumn<8>(s, cols, weights, x);
    }
}

} // namespace
} // namespace frame_resampler

// Returns a reference to a function-local static, so callers may keep its address for the life of
// the program. Levels above SSE2 all receive the SSSE3 set through the default case.
const FrameResamplerKernels& FrameResamplerKernelsFor(Isa isa) {
    using namespace frame_resampler;
    // Entries are matched to fields by position, so their order must follow the struct. The
    // vertical and horizontal templates for one tap count must keep shifts that add up to 28, or
    // the brightness changes.
    static const FrameResamplerKernels ref = {
        VerticalRef<2, 8>,         VerticalRef<4, 10>,         VerticalRef<8, 12>,
        HorizontalRef<2, 0x80000, 20>, HorizontalRef<4, 0x20000, 18>, HorizontalRef<8, 0x8000, 16>,
        HorizontalOnlyRef<2>,      HorizontalOnlyRef<8>,       HalveWidthRef,
        HalveWidth8TapRef,
    };
    static const FrameResamplerKernels sse2 = {
        VerticalSse2<2, 8>,  VerticalSse2<4, 10>, VerticalSse2<8, 12>, Horizontal2Sse2,    Horizontal4Sse2,
        Horizontal8Sse2,     HorizontalOnly2Sse2, HorizontalOnly8Sse2, HalveWidthSse2,     HalveWidth8TapSse2,
    };
    // Copies the SSE2 table and replaces the single entry that has an SSSE3 version, so it must be
    // initialised after sse2.
    static const FrameResamplerKernels ssse3 = [] {
        FrameResamplerKernels k = sse2;
        k.halveWidth8Tap = HalveWidth8TapSsse3;
        return k;
    }();
    switch (isa) {
    case Isa::Scalar: return ref;
    case Isa::SSE2: return sse2;
    default: return ssse3;
    }
}

} // namespace qz
