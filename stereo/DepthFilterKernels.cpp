/*
 * Holds two sets of row and block kernels, one in plain loops and one in SSE2, and hands out a
 * constant table of either by processor level. A box blur is split in two: a row kernel writes
 * 16-bit sums, and the column kernel of the same size adds three or five consecutive rows of them
 * and scales the total back to a byte. The SSE2 kernels must match the plain ones bit for bit,
 * because several of them finish short rows or leftover columns with plain code. No kernel keeps
 * state between calls.
 */
#include "stereo/DepthFilterKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "common/SimdLoadStore.h"

namespace qz {
namespace depth_filter {
using namespace simd;
namespace {

// Multipliers that turn a sum of 25 or 9 samples into their mean with one
// multiply-high; both return every constant 0..255 unchanged.
constexpr int kBox5Scale = 2622;
// 9 x 7282 = 65538 and 25 x 2622 = 65550, both just above 65536, so the truncating shift still
// returns a flat area's own value. Other means round down: nine samples adding up to 2294 (254.9)
// give 254.
constexpr int kBox3Scale = 7282;
// Slope of the position prior: a distance weighing 16384 takes 459 levels.
constexpr int kPriorScale = 1836;

// ---- plain references ----

inline int Clamped(const uint8_t* src, int x, int width) { return src[std::clamp(x, 0, width - 1)]; }

// Each tap is clamped on its own, so a row of any width from 1 works; at width 1 the sum is five
// times the one sample. The largest sum, 1275, fits 16 bits easily.
void BoxRow5Ref(const uint8_t* src, int16_t* sums, int width) {
    for (int x = 0; x < width; ++x)
        sums[x] = static_cast<int16_t>(Clamped(src, x - 2, width) + Clamped(src, x - 1, width) + src[x] +
                                       Clamped(src, x + 1, width) + Clamped(src, x + 2, width));
}

void BoxRow3Ref(const uint8_t* src, int16_t* sums, int width) {
    for (int x = 0; x < width; ++x)
        sums[x] = static_cast<int16_t>(Clamped(src, x - 1, width) + src[x] + Clamped(src, x + 1, width));
}

void BoxColumns5Ref(const int16_t* sums, ptrdiff_t stride, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        // The five rows start at the output's own index, so the result is centred on the third of
        // them; the caller supplies two guard rows on either side.
        const int s = sums[x] + sums[stride + x] + sums[2 * stride + x] + sums[3 * stride + x] + sums[4 * stride + x];
        dst[x] = static_cast<uint8_t>((s * kBox5Scale) >> 16);
    }
}

void BoxColumns3Ref(const int16_t* sums, ptrdiff_t stride, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        const int s = sums[x] + sums[stride + x] + sums[2 * stride + x];
        dst[x] = static_cast<uint8_t>((s * kBox3Scale) >> 16);
    }
}

// Rounds up at both levels, so it is not the rounded mean of four: 0, 1, 0, 0 gives pair means 1
// and 0 and then 1, where the true mean is 0.25. The SSE2 row has to keep this nesting.
inline uint8_t Halve(int a, int b, int c, int d) {
    return static_cast<uint8_t>((((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1);
}

void HalveRowRef(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int dstWidth) {
    for (int x = 0; x < dstWidth; ++x) dst[x] = Halve(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
}

void DoubleRowRef(const uint8_t* src, uint8_t* dst, int srcWidth) {
    for (int x = 0; x < srcWidth; ++x) dst[2 * x] = dst[2 * x + 1] = src[x];
}

// The 16-bit arithmetic of the prior, wrap included: unsigned products
// reduced to 16 bits are the low halves a 16-bit multiply keeps.
inline int16_t Wrap16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// dy is negative below the focus. The conversion to unsigned is modulo 2^32, so the low 16 bits
// are still those of the signed product.
inline int16_t VerticalTerm(int dy, int ky) {
    return Wrap16(static_cast<uint32_t>(dy) * static_cast<uint32_t>(ky));
}

void CentrePriorRowRef(uint8_t* row, int width, int cx, int kx, int dy, int ky) {
    const int16_t v = VerticalTerm(dy, ky);
    for (int x = 0; x < width; ++x) {
        const int16_t h = Wrap16(static_cast<uint32_t>(std::abs(x - cx)) * static_cast<uint32_t>(kx));
        const int16_t sum = Wrap16(static_cast<uint32_t>(h + v));
        // With kx = 23, a column 100 away from cx on the focus row has sum 2300 and t = 64, so the
        // prior is 191. A negative sum gives a negative t, and the clamp then holds the prior at
        // 255.
        const int t = (sum * kPriorScale) >> 16;
        const int prior = std::clamp(255 - t, 0, 255);
        // Both halves are truncated before the addition, so the result is at most 127 + 127 = 254
        // and cannot overflow the byte.
        row[x] = static_cast<uint8_t>((row[x] >> 1) + (prior >> 1));
    }
}

// The result lies between the two samples for weights 0 to 256: 0 keeps cur, 256 copies prev. With
// cur 100, prev 200 and weight 250 it is 50600 >> 8 = 197; the fraction is dropped.
void BlendBlock16Ref(uint8_t* cur, const uint8_t* prev, ptrdiff_t pitch, int weight) {
    for (int j = 0; j < 16; ++j, cur += pitch, prev += pitch)
        for (int i = 0; i < 16; ++i) cur[i] = static_cast<uint8_t>((cur[i] * 256 + (prev[i] - cur[i]) * weight) >> 8);
}

void LumaCueRowRef(uint8_t* depth, const uint8_t* luma, int width) {
    for (int x = 0; x < width; ++x) depth[x] = static_cast<uint8_t>(std::min(255, depth[x] + (luma[x] >> 4)));
}

// ---- SSE2 ----

inline __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
// Each byte halved.
inline __m128i ShiftBytes1(__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x7F)); }

// Sixteen outputs at x from the taps at x - reach .. x + 15 + reach, the sum
// written out as a tree (a loop here stays a loop and a dependency chain).
template <int Reach> inline void BoxRowBlock(const uint8_t* src, int16_t* sums, int x) {
    // Needs x >= Reach and x + 15 + Reach < width, since the taps are read without clamping.
    const uint8_t* p = src + x;
    const __m128i a = LoadBytes16(p - 1), b = LoadBytes16(p), c = LoadBytes16(p + 1);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(Lo(a), Lo(b)), Lo(c));
    __m128i hi = _mm_add_epi16(_mm_add_epi16(Hi(a), Hi(b)), Hi(c));
    if constexpr (Reach == 2) {
        const __m128i l = LoadBytes16(p - 2), r = LoadBytes16(p + 2);
        lo = _mm_add_epi16(lo, _mm_add_epi16(Lo(l), Lo(r)));
        hi = _mm_add_epi16(hi, _mm_add_epi16(Hi(l), Hi(r)));
    }
    StoreBytes16(sums + x, lo);
    StoreBytes16(sums + x + 8, hi);
}

// The middle sixteen at a time; the columns whose taps cross a row end
// replicate the edge sample one by one.
template <int Reach, void (*Plain)(const uint8_t*, int16_t*, int)>
void BoxRowSse2(const uint8_t* src, int16_t* sums, int width) {
    // The overlapping last block starts at width - 16 - Reach, which must not be less than Reach;
    // narrower rows go to the plain version.
    if (width < 16 + 2 * Reach) {
        Plain(src, sums, width);
        return;
    }
    int x = Reach;
    // For Reach 2 and width 40 the blocks start at 2 and 18, the overlapping one at 22 ends at
    // column 37, and columns 0, 1, 38 and 39 are left to the clamped loops. At width 36 the two
    // blocks end exactly at column 33 and no overlap is needed.
    for (; x + 16 + Reach <= width; x += 16) BoxRowBlock<Reach>(src, sums, x);
    // The rest but the last Reach columns in one block that overlaps the
    // previous one (it writes the same sums again).
    if (x < width - Reach) {
        BoxRowBlock<Reach>(src, sums, width - 16 - Reach);
        x = width - Reach;
    }
    for (int c = 0; c < Reach; ++c) {
        int s = 0;
        for (int k = -Reach; k <= Reach; ++k) s += Clamped(src, c + k, width);
        sums[c] = static_cast<int16_t>(s);
    }
    for (; x < width; ++x) {
        int s = 0;
        for (int k = -Reach; k <= Reach; ++k) s += Clamped(src, x + k, width);
        sums[x] = static_cast<int16_t>(s);
    }
}

template <int Rows, int Scale> inline __m128i ColumnSum(const int16_t* sums, ptrdiff_t stride, int x) {
    const int16_t* p = sums + x;
    __m128i s = _mm_add_epi16(_mm_add_epi16(LoadBytes16(p), LoadBytes16(p + stride)), LoadBytes16(p + 2 * stride));
    if constexpr (Rows == 5) s = _mm_add_epi16(s, _mm_add_epi16(LoadBytes16(p + 3 * stride), LoadBytes16(p + 4 * stride)));
    // Sums of valid rows stay below 6376: signed and unsigned high halves agree.
    return _mm_mulhi_epi16(s, _mm_set1_epi16(static_cast<int16_t>(Scale)));
}

template <int Rows, int Scale> void BoxColumnsSse2(const int16_t* sums, ptrdiff_t stride, uint8_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // The scaled words are already within 0 to 255 for valid sums, so the unsigned pack
        // narrows them without saturating.
        const __m128i a = ColumnSum<Rows, Scale>(sums, stride, x), b = ColumnSum<Rows, Scale>(sums, stride, x + 8);
        StoreBytes16(dst + x, _mm_packus_epi16(a, b));
    }
    for (; x + 8 <= width; x += 8) {
        const __m128i a = ColumnSum<Rows, Scale>(sums, stride, x);
        StoreBytes8(dst + x, _mm_packus_epi16(a, a));
    }
    for (; x < width; ++x) {
        int s = 0;
        for (int k = 0; k < Rows; ++k) s += sums[k * stride + x];
        dst[x] = static_cast<uint8_t>((s * Scale) >> 16);
    }
}

// (even + odd + 1) >> 1 of each byte pair, as words.
inline __m128i PairAverage(__m128i v) {
    // The mask keeps the even bytes and the shift brings down the odd ones; the averaging
    // instruction adds the rounding 1 itself.
    return _mm_avg_epu16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(v, 8));
}

void HalveRowSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int dstWidth) {
    int x = 0;
    for (; x + 16 <= dstWidth; x += 16) {
        // Averaging the two pair averages repeats the nesting of Halve. Adding all four samples
        // and shifting once would give other values.
        const __m128i a = _mm_avg_epu16(PairAverage(LoadBytes16(top + 2 * x)), PairAverage(LoadBytes16(bottom + 2 * x)));
        const __m128i b =
            _mm_avg_epu16(PairAverage(LoadBytes16(top + 2 * x + 16)), PairAverage(LoadBytes16(bottom + 2 * x + 16)));
        StoreBytes16(dst + x, _mm_packus_epi16(a, b));
    }
    for (; x < dstWidth; ++x) dst[x] = Halve(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
}

void DoubleRowSse2(const uint8_t* src, uint8_t* dst, int srcWidth) {
    int x = 0;
    for (; x + 16 <= srcWidth; x += 16) {
        const __m128i v = LoadBytes16(src + x);
        StoreBytes16(dst + 2 * x, _mm_unpacklo_epi8(v, v));
        StoreBytes16(dst + 2 * x + 16, _mm_unpackhi_epi8(v, v));
    }
    for (; x < srcWidth; ++x) dst[2 * x] = dst[2 * x + 1] = src[x];
}

// Eight priors from the column offsets d = x - cx (exact in 16 bits).
inline __m128i PriorWords(__m128i d, __m128i kx, __m128i v) {
    // SSE2 has no 16-bit absolute value, so the larger of d and -d stands in for it.
    const __m128i dist = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(dist, kx), v);
    const __m128i t = _mm_mulhi_epi16(sum, _mm_set1_epi16(kPriorScale));
    // t lies in -918 to 917, so the difference stays within 16 bits; the caller's unsigned pack
    // does the clamp to 0..255.
    return _mm_sub_epi16(_mm_set1_epi16(255), t);
}

void CentrePriorRowSse2(uint8_t* row, int width, int cx, int kx, int dy, int ky) {
    const __m128i v = _mm_set1_epi16(VerticalTerm(dy, ky));
    const __m128i k = _mm_set1_epi16(Wrap16(static_cast<uint32_t>(kx)));
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i ramp = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i d = _mm_add_epi16(_mm_set1_epi16(Wrap16(static_cast<uint32_t>(-cx))), ramp);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = PriorWords(d, k, v);
        d = _mm_add_epi16(d, eight);
        const __m128i b = PriorWords(d, k, v);
        d = _mm_add_epi16(d, eight);
        const __m128i prior = _mm_packus_epi16(a, b);
        StoreBytes16(row + x, _mm_add_epi8(ShiftBytes1(LoadBytes16(row + x)), ShiftBytes1(prior)));
    }
    // The remaining columns count from 0 again, so cx moves by the same x and the distances are
    // unchanged.
    CentrePriorRowRef(row + x, width - x, cx - x, kx, dy, ky);
}

void BlendBlock16Sse2(uint8_t* cur, const uint8_t* prev, ptrdiff_t pitch, int weight) {
    // cur * (256 - w) + prev * w: the same value, each term and the sum
    // within 16 unsigned bits.
    const __m128i wc = _mm_set1_epi16(static_cast<int16_t>(256 - weight));
    const __m128i wp = _mm_set1_epi16(static_cast<int16_t>(weight));
    for (int j = 0; j < 16; ++j, cur += pitch, prev += pitch) {
        const __m128i c = LoadBytes16(cur), p = LoadBytes16(prev);
        // The sum can reach 255 x 256 = 65280, which is negative as a signed word, so the shift
        // has to be the logical one.
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(Lo(c), wc), _mm_mullo_epi16(Lo(p), wp)), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(Hi(c), wc), _mm_mullo_epi16(Hi(p), wp)), 8);
        StoreBytes16(cur, _mm_packus_epi16(lo, hi));
    }
}

void LumaCueRowSse2(uint8_t* depth, const uint8_t* luma, int width) {
    // The 16-bit shift moves the low four bits of each upper byte into the byte below it; the mask
    // removes them.
    const __m128i low4 = _mm_set1_epi8(0x0F);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i cue = _mm_and_si128(_mm_srli_epi16(LoadBytes16(luma + x), 4), low4);
        StoreBytes16(depth + x, _mm_adds_epu8(LoadBytes16(depth + x), cue));
    }
    LumaCueRowRef(depth + x, luma + x, width - x);
}

// The entries are matched to the struct's members by position. The 5-tap and 3-tap kernels have
// the same signatures, so swapping them would compile.
constexpr DepthFilterKernels kRef = {BoxRow5Ref,   BoxRow3Ref,        BoxColumns5Ref,  BoxColumns3Ref, HalveRowRef,
                                     DoubleRowRef, CentrePriorRowRef, BlendBlock16Ref, LumaCueRowRef};
// The plain function passed to BoxRowSse2 must have the same reach, as it computes whole rows that
// are too narrow for a block.
constexpr DepthFilterKernels kSse2 = {BoxRowSse2<2, BoxRow5Ref>,
                                      BoxRowSse2<1, BoxRow3Ref>,
                                      BoxColumnsSse2<5, kBox5Scale>,
                                      BoxColumnsSse2<3, kBox3Scale>,
                                      HalveRowSse2,
                                      DoubleRowSse2,
                                      CentrePriorRowSse2,
                                      BlendBlock16Sse2,
                                      LumaCueRowSse2};

} // namespace
} // namespace depth_filter

// Levels above SSE2 get the SSE2 set too, which relies on Isa's enumerators rising with the level.
// The table is a constant with static lifetime, so the reference can be kept.
const DepthFilterKernels& DepthFilterKernelsFor(Isa isa) {
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? depth_filter::kSse2 : depth_filter::kRef;
}

} // namespace qz
