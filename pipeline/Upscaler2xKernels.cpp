/*
 * Turns rows of 8-bit samples into other rows with two interchangeable sets of functions, one
 * plain and one SSE2, and hands out either set as a constant table of function pointers. The SSE2
 * functions take blocks of 8 or 16 samples while a whole block fits, then finish the row sample by
 * sample with the plain arithmetic. Two-pass work has a fixed order: the sums from SmoothRow are
 * the input of SmoothColumns and SharpenRow, and the 16-bit rows from ResampleRow are the input of
 * ResampleColumns. Nothing is kept between calls, and the caller owns every row.
 */
#include "pipeline/Upscaler2xKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "common/SimdLoadStore.h"

#include "pipeline/EdgeMagnifier2xRules.h"

namespace qz {
namespace upscaler2x {
using namespace simd;
namespace {

// ---- plain references ----

// The block of mid[x], with columns l and r as its left and right neighbours.
inline void MagnifySample(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int x, int l, int r, uint8_t* top,
                          uint8_t* bottom) {
    // The neighbourhood is numbered row by row with w5 in the centre; the result fills columns 2x
    // and 2x + 1 of both output rows.
    const int w1 = up[l], w2 = up[x], w3 = up[r], w4 = mid[l], w5 = mid[x], w6 = mid[r];
    const int w7 = down[l], w8 = down[x], w9 = down[r];
    edge_magnifier::Block(edge_magnifier::Pattern(w1, w2, w3, w4, w5, w6, w7, w8, w9), w1, w2, w3, w4, w5, w6, w7,
                          w8, w9, top + 2 * x, bottom + 2 * x);
}

void MagnifyRowRef(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int width, uint8_t* top,
                   uint8_t* bottom) {
    // At width 1 last is 0, so the single column stands for both of its neighbours.
    const int last = width - 1;
    for (int x = 0; x < width; ++x)
        MagnifySample(up, mid, down, x, x > 0 ? x - 1 : 0, x < last ? x + 1 : last, top, bottom);
}

void SmoothRowRef(const uint8_t* row, uint16_t* h, int width) {
    for (int x = 0; x < width; ++x) {
        // For the row 10, 20, 30 the clamped neighbours give h = 50, 80, 110: the first is 10 + 2
        // * 10 + 20.
        const int l = row[x > 0 ? x - 1 : 0], r = row[x + 1 < width ? x + 1 : width - 1];
        h[x] = static_cast<uint16_t>(l + 2 * row[x] + r);
    }
}

void SmoothColumnsRef(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* dst, int width) {
    // The weights of both passes add up to 16, so adding 8 before the shift rounds to nearest. A
    // flat area of 100 has sums of 400 and gives 1608 >> 4 = 100. The largest result is 4088 >> 4
    // = 255, so no clamp is needed.
    for (int x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((a[x] + 2 * b[x] + c[x] + 8) >> 4);
}

void ResampleRowRef(const uint8_t* row, const int32_t* index, const int16_t* weights, int16_t* t, int width) {
    for (int x = 0; x < width; ++x) {
        // row[i + 1] is read even when its weight is 0, so an index must leave one readable sample
        // after it.
        const int i = index[x];
        // The result keeps 6 fraction bits: samples 100 and 200 with weights 8192 and 8192 give
        // 2457600 >> 8 = 9600, which is 150 * 64. The maximum, 255 * 64 = 16320, fits int16_t.
        t[x] = static_cast<int16_t>((row[i] * weights[2 * x] + row[i + 1] * weights[2 * x + 1]) >> 8);
    }
}

inline uint8_t ResampleSample(int a, int b, int w0, int w1) {
    // The shift by 20 removes the 6 fraction bits of the row pass and the 14 of the weights, and 1
    // << 19 is half a unit for rounding. With a = b = 9600 and weights adding up to 16384 the
    // result is 150.
    return static_cast<uint8_t>(std::clamp((a * w0 + b * w1 + (1 << 19)) >> 20, 0, 255));
}

void ResampleColumnsRef(const int16_t* a, const int16_t* b, int w0, int w1, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) dst[x] = ResampleSample(a[x], b[x], w0, w1);
}

inline uint8_t HighlightSample(int p, int key) {
    // With key 100, a sample of 100 becomes 132 and 101 becomes 69; the limits keep results within
    // 16..235, so 40 becomes 16.
    return static_cast<uint8_t>(p == key ? std::min(p + 32, 235) : std::max(p - 32, 16));
}

void HighlightRowRef(uint8_t* row, int width, int key) {
    for (int x = 0; x < width; ++x) row[x] = HighlightSample(row[x], key);
}

inline uint8_t SharpenSample(int p, int s, int level) {
    // Rounded to nearest, so a flat area (no detail) keeps its value.
    const int d = ((16 * p - s) * 32 * level + 32768) >> 16;
    // s is 16 times the smoothed value, so level 128 adds the difference from it once. For p =
    // 100, s = 1480 and level 64, d is (120 * 2048 + 32768) >> 16 = 4 and the sample becomes 104.
    return static_cast<uint8_t>(std::clamp(p + d, 0, 255));
}

void SharpenRowRef(uint8_t* row, const uint16_t* a, const uint16_t* b, const uint16_t* c, int width, int level) {
    // Writing in place is possible because neighbours enter only through the sums, which must
    // therefore be made before this call changes the row.
    for (int x = 0; x < width; ++x) row[x] = SharpenSample(row[x], a[x] + 2 * b[x] + c[x], level);
}

// ---- SSE2 ----

inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }

// 0xFF where a and b differ (more than 48 apart).
inline __m128i DifferMask(__m128i a, __m128i b) {
    // One of the two saturating differences is always 0, so their OR is the absolute difference.
    const __m128i gap = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    // SSE2 has no unsigned byte compare; the saturating subtraction leaves 0 exactly when the gap
    // does not exceed the threshold, so 48 counts as within and 49 does not.
    const __m128i within = _mm_cmpeq_epi8(_mm_subs_epu8(gap, _mm_set1_epi8(edge_magnifier::kDifferThreshold)),
                                          _mm_setzero_si128());
    return _mm_xor_si128(within, _mm_set1_epi8(-1));
}

// (2 c + a + b + 2) >> 2 of 16 samples.
inline __m128i Blend211(__m128i c, __m128i a, __m128i b) {
    // The sum can reach 4 * 255 + 2 = 1022, so the samples are widened to 16 bits first. For c =
    // 10, a = 20, b = 21 the result is 63 >> 2 = 15.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    const auto half = [&](__m128i c16, __m128i a16, __m128i b16) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(c16, c16), _mm_add_epi16(a16, b16)), two), 2);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    return _mm_packus_epi16(lo, hi);
}

// 16 samples at a time: the patterns at once, the blocks of the shared row
// (no edge neighbour differs, the usual case inside text and background) in
// SIMD, every other sample through the rules one by one.
void MagnifyRowSse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int width, uint8_t* top,
                    uint8_t* bottom) {
    // The first block starts at column 1 and needs x + 17 <= width, hence 18. The fixed right
    // neighbour 1 of the first column also relies on this check.
    if (width < 18) {
        MagnifyRowRef(up, mid, down, width, top, bottom);
        return;
    }
    MagnifySample(up, mid, down, 0, 0, 1, top, bottom);
    int x = 1;
    // The loads at x + 1 reach column x + 16, which this condition keeps inside the row. At width
    // 18 one block covers columns 1..16 and column 17 is left to the last loop.
    for (; x + 17 <= width; x += 16) {
        const __m128i w1 = LoadBytes16(up + x - 1), w2 = LoadBytes16(up + x), w3 = LoadBytes16(up + x + 1);
        const __m128i w4 = LoadBytes16(mid + x - 1), w5 = LoadBytes16(mid + x), w6 = LoadBytes16(mid + x + 1);
        const __m128i w7 = LoadBytes16(down + x - 1), w8 = LoadBytes16(down + x), w9 = LoadBytes16(down + x + 1);
        const __m128i d2 = DifferMask(w2, w5), d4 = DifferMask(w4, w5), d6 = DifferMask(w6, w5), d8 = DifferMask(w8, w5);
        // Each output sample blends the centre with the two edge neighbours on its own corner's
        // side, such as left and upper for the top left one.
        const __m128i o00 = Blend211(w5, w4, w2), o01 = Blend211(w5, w2, w6);
        const __m128i o10 = Blend211(w5, w8, w4), o11 = Blend211(w5, w6, w8);
        // Interleaving the left and right samples puts them in output order. All 16 blocks are
        // stored here, and the columns with an edge are overwritten further down, so this must
        // come first.
        StoreBytes16(top + 2 * x, _mm_unpacklo_epi8(o00, o01));
        StoreBytes16(top + 2 * x + 16, _mm_unpackhi_epi8(o00, o01));
        StoreBytes16(bottom + 2 * x, _mm_unpacklo_epi8(o10, o11));
        StoreBytes16(bottom + 2 * x + 16, _mm_unpackhi_epi8(o10, o11));
        // One bit for each column where an edge neighbour differs. Corners are not asked: a
        // differing corner alone keeps the blended block, and the corner masks are computed only
        // when some bit is set.
        int edges = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(d2, d4), _mm_or_si128(d6, d8)));
        if (!edges) continue;
        const auto bit = [](__m128i mask, int value) { return _mm_and_si128(mask, _mm_set1_epi8(static_cast<char>(value))); };
        // The bits run through the neighbours in w order without the centre, and must agree with
        // edge_magnifier::Pattern because Block takes both. If just the left and lower neighbours
        // differ, the pattern is 8 + 64 = 72.
        const __m128i pattern = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(bit(DifferMask(w1, w5), 1), bit(d2, 2)), _mm_or_si128(bit(DifferMask(w3, w5), 4), bit(d4, 8))),
            _mm_or_si128(_mm_or_si128(bit(d6, 16), bit(DifferMask(w7, w5), 32)),
                         _mm_or_si128(bit(d8, 64), bit(DifferMask(w9, w5), 128))));
        alignas(16) uint8_t patterns[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(patterns), pattern);
        while (edges) {
            // Visits only the set bits, lowest first: for edges = 20 the loop runs for i = 2 and i
            // = 4, as the next line clears the bit just found.
            const int i = __builtin_ctz(static_cast<unsigned>(edges));
            edges &= edges - 1;
            const int c = x + i;
            edge_magnifier::Block(patterns[i], up[c - 1], up[c], up[c + 1], mid[c - 1], mid[c], mid[c + 1], down[c - 1],
                                  down[c], down[c + 1], top + 2 * c, bottom + 2 * c);
        }
    }
    const int last = width - 1;
    // x is at least 17 here, so only the right neighbour needs a limit.
    for (; x < width; ++x) MagnifySample(up, mid, down, x, x - 1, x < last ? x + 1 : last, top, bottom);
}

void SmoothRowSse2(const uint8_t* row, uint16_t* h, int width) {
    if (width < 10) {
        SmoothRowRef(row, h, width);
        return;
    }
    // Columns 1..width-2 have both neighbours in the row.
    h[0] = static_cast<uint16_t>(3 * row[0] + row[1]);
    int x = 1;
    // The load at x + 1 reaches column x + 8, so a block needs x + 9 <= width; starting from
    // column 1 this gives the minimum width of 10 above.
    for (; x + 9 <= width; x += 8) {
        const __m128i l = Widen(LoadBytes8(row + x - 1)), c = Widen(LoadBytes8(row + x)), r = Widen(LoadBytes8(row + x + 1));
        StoreBytes16(h + x, _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(c, c)));
    }
    for (; x < width; ++x) {
        const int r = row[x + 1 < width ? x + 1 : width - 1];
        h[x] = static_cast<uint16_t>(row[x - 1] + 2 * row[x] + r);
    }
}

void SmoothColumnsSse2(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* dst, int width) {
    const __m128i eight = _mm_set1_epi16(8);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i b0 = LoadBytes16(b + x), b1 = LoadBytes16(b + x + 8);
        // Sums of at most 1020 give at most 4080 here and 4088 after rounding, so 16-bit lanes
        // cannot overflow.
        const __m128i s0 = _mm_add_epi16(_mm_add_epi16(LoadBytes16(a + x), LoadBytes16(c + x)), _mm_add_epi16(b0, b0));
        const __m128i s1 = _mm_add_epi16(_mm_add_epi16(LoadBytes16(a + x + 8), LoadBytes16(c + x + 8)), _mm_add_epi16(b1, b1));
        StoreBytes16(dst + x, _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(s0, eight), 4),
                                          _mm_srli_epi16(_mm_add_epi16(s1, eight), 4)));
    }
    for (; x + 8 <= width; x += 8) {
        const __m128i b0 = LoadBytes16(b + x);
        const __m128i s0 = _mm_add_epi16(_mm_add_epi16(LoadBytes16(a + x), LoadBytes16(c + x)), _mm_add_epi16(b0, b0));
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(s0, eight), 4);
        StoreBytes8(dst + x, _mm_packus_epi16(v, v));
    }
    for (; x < width; ++x) dst[x] = static_cast<uint8_t>((a[x] + 2 * b[x] + c[x] + 8) >> 4);
}

// The two samples row[i], row[i + 1] of column x, as one 16-bit lane.
inline int PairAt(const uint8_t* row, int32_t i) {
    uint16_t v;
    // Copying allows any alignment of row + i. On little-endian x86 row[i] lands in the low byte,
    // so it comes first after unpacking, opposite its weight w0.
    std::memcpy(&v, row + i, 2);
    return v;
}

void ResampleRowSse2(const uint8_t* row, const int32_t* index, const int16_t* weights, int16_t* t, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // Gather the pairs, spread them to 16 bits (row[i], row[i + 1] next to
        // each other, as the weights are) and take both products at once.
        __m128i g = _mm_cvtsi32_si128(PairAt(row, index[x]));
        g = _mm_insert_epi16(g, PairAt(row, index[x + 1]), 1);
        g = _mm_insert_epi16(g, PairAt(row, index[x + 2]), 2);
        g = _mm_insert_epi16(g, PairAt(row, index[x + 3]), 3);
        g = _mm_insert_epi16(g, PairAt(row, index[x + 4]), 4);
        g = _mm_insert_epi16(g, PairAt(row, index[x + 5]), 5);
        g = _mm_insert_epi16(g, PairAt(row, index[x + 6]), 6);
        g = _mm_insert_epi16(g, PairAt(row, index[x + 7]), 7);
        const __m128i zero = _mm_setzero_si128();
        // Each madd lane is row[i] * w0 + row[i + 1] * w1 in 32 bits. The first load holds the
        // weight pairs of columns x..x + 3, the second those of x + 4..x + 7.
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(g, zero), LoadBytes16(weights + 2 * x));
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(g, zero), LoadBytes16(weights + 2 * x + 8));
        StoreBytes16(t + x, _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8)));
    }
    for (; x < width; ++x) {
        const int i = index[x];
        t[x] = static_cast<int16_t>((row[i] * weights[2 * x] + row[i + 1] * weights[2 * x + 1]) >> 8);
    }
}

void ResampleColumnsSse2(const int16_t* a, const int16_t* b, int w0, int w1, uint8_t* dst, int width) {
    // (a, b) pairs against (w0, w1) pairs: one madd gives a w0 + b w1.
    const __m128i w = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(w1) << 16) | static_cast<uint16_t>(w0)));
    const __m128i round = _mm_set1_epi32(1 << 19);
    int x = 0;
    auto eight = [&](int at) {
        const __m128i va = LoadBytes16(a + at), vb = LoadBytes16(b + at);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w), round);
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w), round);
        // This narrows to signed 16 bits; the unsigned pack in the callers then limits to 0..255,
        // as the clamp in ResampleSample does.
        return _mm_packs_epi32(_mm_srai_epi32(lo, 20), _mm_srai_epi32(hi, 20));
    };
    for (; x + 16 <= width; x += 16) StoreBytes16(dst + x, _mm_packus_epi16(eight(x), eight(x + 8)));
    for (; x + 8 <= width; x += 8) {
        const __m128i v = eight(x);
        StoreBytes8(dst + x, _mm_packus_epi16(v, v));
    }
    for (; x < width; ++x) dst[x] = ResampleSample(a[x], b[x], w0, w1);
}

void HighlightRowSse2(uint8_t* row, int width, int key) {
    // A key outside 0..255 would wrap when cut to a byte, -1 matching samples of 255 for example,
    // so such a key sets none to all ones, which clears every match.
    const bool keyed = key >= 0 && key <= 255;
    const __m128i k = _mm_set1_epi8(static_cast<char>(keyed ? key : 0));
    const __m128i none = keyed ? _mm_setzero_si128() : _mm_set1_epi8(-1);
    const __m128i step = _mm_set1_epi8(32), top = _mm_set1_epi8(static_cast<char>(235)), bottom = _mm_set1_epi8(16);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i p = LoadBytes16(row + x);
        const __m128i is = _mm_andnot_si128(none, _mm_cmpeq_epi8(p, k));
        // Saturation at 255 does not change the result, since the limit of 235 lies below it;
        // likewise 0 lies below the limit of 16 in the next line.
        const __m128i up = _mm_min_epu8(_mm_adds_epu8(p, step), top);
        const __m128i down = _mm_max_epu8(_mm_subs_epu8(p, step), bottom);
        StoreBytes16(row + x, _mm_or_si128(_mm_and_si128(is, up), _mm_andnot_si128(is, down)));
    }
    for (; x < width; ++x) row[x] = HighlightSample(row[x], key);
}

void SharpenRowSse2(uint8_t* row, const uint16_t* a, const uint16_t* b, const uint16_t* c, int width, int level) {
    // At most 32 * 255 = 8160, which fits a signed 16-bit lane.
    const __m128i gain = _mm_set1_epi16(static_cast<int16_t>(32 * level));
    const __m128i round = _mm_set1_epi32(32768);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i vb = LoadBytes16(b + x);
        const __m128i s = _mm_add_epi16(_mm_add_epi16(LoadBytes16(a + x), LoadBytes16(c + x)), _mm_add_epi16(vb, vb));
        const __m128i p = Widen(LoadBytes8(row + x));
        const __m128i detail = _mm_sub_epi16(_mm_slli_epi16(p, 4), s); // within +-4080
        // The product can reach 4080 * 8160, about 33 million, so its low and high halves are
        // computed apart and interleaved into 32-bit lanes before rounding.
        const __m128i lo = _mm_mullo_epi16(detail, gain), hi = _mm_mulhi_epi16(detail, gain);
        const __m128i d0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 16);
        const __m128i d1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 16);
        const __m128i out = _mm_add_epi16(p, _mm_packs_epi32(d0, d1));
        StoreBytes8(row + x, _mm_packus_epi16(out, out));
    }
    for (; x < width; ++x) row[x] = SharpenSample(row[x], a[x] + 2 * b[x] + c[x], level);
}

} // namespace
} // namespace upscaler2x

namespace {

using namespace upscaler2x;

// Entries are matched to the fields of Upscaler2xKernels by position, so both tables must follow
// the order of its declaration.
const Upscaler2xKernels kRef = {MagnifyRowRef,      SmoothRowRef,    SmoothColumnsRef, ResampleRowRef,
                                ResampleColumnsRef, HighlightRowRef, SharpenRowRef};
const Upscaler2xKernels kSse2 = {MagnifyRowSse2,      SmoothRowSse2,    SmoothColumnsSse2, ResampleRowSse2,
                                 ResampleColumnsSse2, HighlightRowSse2, SharpenRowSse2};

} // namespace

const Upscaler2xKernels& Upscaler2xKernelsFor(Isa isa) {
    // Any level from SSE2 upwards gets the SSE2 table. The reference is to a constant of static
    // storage, so a caller may keep it.
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2 : kRef;
}

} // namespace qz
