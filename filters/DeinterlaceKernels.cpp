/*
 * Filters picture rows in four ways: a 1-2-1 vertical blend, a two-row average, edge-directed
 * interpolation mixed with a co-located row, and temporal smoothing against the last picture. Each
 * exists as plain code and as SSE2 code that works 16 pixels at a time and finishes the leftover
 * pixels with the plain arithmetic. The two versions must give the same bytes, so a change to
 * rounding, thresholds or candidate order has to be made in both. DeinterlaceKernelsFor picks one
 * table of four functions by instruction set.
 */
#include "filters/DeinterlaceKernels.h"

#include <emmintrin.h>

#include "common/SimdLoadStore.h"

namespace qz {
namespace deinterlace {
using namespace simd;
namespace {

inline uint8_t Avg(int p, int q) { return static_cast<uint8_t>((p + q + 1) >> 1); }

// ---- plain references ----

void BlendRowRef(const uint8_t* above, const uint8_t* mid, const uint8_t* below, uint8_t* dst, int width) {
    // The outer rows are averaged first, so mid weighs one half and each neighbour a quarter. Both
    // steps round up: 0, 0, 1 gives 1, although the exact mean is 0.25. A single (a + 2m + b + 2)
    // >> 2 would therefore not match.
    for (int x = 0; x < width; ++x) dst[x] = Avg(Avg(above[x], below[x]), mid[x]);
}

void AverageRowRef(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) dst[x] = Avg(a[x], b[x]);
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int Absd(int p, int q) { return p > q ? p - q : q - p; }

// Reads a and b from x - 2 to width + 1, so both rows need two readable bytes on either side. dst
// must not be a or b, because pixels to the left are read again after dst has been written there.
// The still row holds one byte per 16 pixels.
void InterpolateRowRef(const uint8_t* a, const uint8_t* b, const uint8_t* other, const uint8_t* motion,
                       const uint8_t* still, uint8_t* dst, int width, int masked) {
    for (int x = 0; x < width; ++x) {
        const int d0 = Absd(a[x], b[x]), m0 = Avg(a[x], b[x]);
        const int d4 = Absd(a[x - 2], b[x + 2]), m4 = Avg(a[x - 2], b[x + 2]);
        const int d2 = Absd(a[x - 1], b[x + 1]), m2 = Avg(a[x - 1], b[x + 1]);
        const int d1 = Absd(a[x + 1], b[x - 1]), m1 = Avg(a[x + 1], b[x - 1]);
        const int d3 = Absd(a[x + 2], b[x - 2]), m3 = Avg(a[x + 2], b[x - 2]);
        // A slanted average may replace the vertical one only if it lies within half the vertical
        // difference. With d0 of 0 or 1 the limit is 0 and no slant is accepted.
        const int t = d0 >> 1;
        int D = d0, E = m0, C = 0;
        // Each candidate is later compared with the best match of the opposite slant; if both
        // directions match about equally well, the edge is doubtful.
        const int leftSlant = d1 < d3 ? d1 : d3, rightSlant = d2 < d4 ? d2 : d4;
        const int cand[4][3] = {{d4, m4, leftSlant}, {d2, m2, leftSlant}, {d1, m1, rightSlant}, {d3, m3, rightSlant}};
        for (const auto& c : cand)
            if (c[0] < D && Absd(c[1], m0) < t) {
                D = c[0];
                E = c[1];
                // Confidence is how far the opposite slant is worse, beyond a margin of 40. With
                // candidate difference 5 and opposite 49, C is 4, so (7 - 4) >> 1 picks case 1
                // below. If no candidate wins, E stays m0 and every case yields m0.
                C = Clamp(c[2] - c[0] - 40, 0, 7);
            }
        int F;
        switch ((7 - C) >> 1) {
        case 0: F = E; break;
        case 1: F = Avg(E, Avg(E, m0)); break;
        case 2: F = Avg(E, m0); break;
        default: F = Avg(Avg(E, m0), m0); break;
        }
        const int o = other[x], mm = motion[x];
        int G;
        if (still[x >> 4]) {
            // In a still block motion up to 3 copies the other row, 11 or more takes the
            // interpolated pixel, and values between mix them: motion 7 gives w = 4, half of each.
            // This mix truncates, unlike Avg.
            const int w = Clamp(mm - 3, 0, 8);
            G = (F * w + o * (8 - w)) >> 3;
        } else {
            G = mm >= 4 ? F : Avg(F, o);
        }
        dst[x] = static_cast<uint8_t>(masked ? Avg(G, o) : G);
    }
}

void SmoothRowRef(uint8_t* out, uint8_t* previous, int width) {
    for (int x = 0; x < width; ++x) {
        const int c = out[x], q = previous[x];
        // The history keeps the unsmoothed pixel, so smoothing does not accumulate from picture to
        // picture. q must be read before this store.
        previous[x] = static_cast<uint8_t>(c);
        const int diff = Absd(c, q);
        // At full weight the pixel moves about a quarter of the way to the previous one: c = 100,
        // q = 110 gives 103. From a difference of 18 the weight falls, reaching 0 at 34, so real
        // changes leave no trail.
        const int weight = diff <= 18 ? 16 : diff < 34 ? 34 - diff : 0;
        // The shift floors (rounds toward minus infinity).
        const int pull = ((Avg(c, Avg(c, q)) - c) * weight) >> 4;
        out[x] = static_cast<uint8_t>(Clamp(c + pull, 0, 255));
    }
}

// ---- SSE2 (pavgb is exactly the rounding-up average) ----


void BlendRowSse2(const uint8_t* above, const uint8_t* mid, const uint8_t* below, uint8_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16)
        StoreBytes16(dst + x, _mm_avg_epu8(_mm_avg_epu8(LoadBytes16(above + x), LoadBytes16(below + x)), LoadBytes16(mid + x)));
    for (; x < width; ++x) dst[x] = Avg(Avg(above[x], below[x]), mid[x]);
}

void AverageRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) StoreBytes16(dst + x, _mm_avg_epu8(LoadBytes16(a + x), LoadBytes16(b + x)));
    for (; x < width; ++x) dst[x] = Avg(a[x], b[x]);
}

// One of the two saturating differences is always 0, so OR yields the absolute difference.
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// Unsigned bytewise x < y.
inline __m128i Less(__m128i x, __m128i y) {
    // The saturated y - x is 0 exactly when y <= x; inverting that gives x < y without a signed
    // compare, which would misorder values above 127.
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(y, x), _mm_setzero_si128()), _mm_set1_epi8(-1));
}
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

void InterpolateRowSse2(const uint8_t* a, const uint8_t* b, const uint8_t* other, const uint8_t* motion,
                        const uint8_t* still, uint8_t* dst, int width, int masked) {
    const __m128i zero = _mm_setzero_si128(), low7 = _mm_set1_epi8(0x7F), k40 = _mm_set1_epi8(40);
    const __m128i k7 = _mm_set1_epi8(7), k3 = _mm_set1_epi8(3), k4 = _mm_set1_epi8(4), k8 = _mm_set1_epi8(8);
    const __m128i c1 = _mm_set1_epi8(1), c3 = _mm_set1_epi8(3), c5 = _mm_set1_epi8(5), w8 = _mm_set1_epi16(8);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a0 = LoadBytes16(a + x), b0 = LoadBytes16(b + x);
        const __m128i am2 = LoadBytes16(a + x - 2), am1 = LoadBytes16(a + x - 1), ap1 = LoadBytes16(a + x + 1), ap2 = LoadBytes16(a + x + 2);
        const __m128i bm2 = LoadBytes16(b + x - 2), bm1 = LoadBytes16(b + x - 1), bp1 = LoadBytes16(b + x + 1), bp2 = LoadBytes16(b + x + 2);
        const __m128i d0 = AbsDiff(a0, b0), m0 = _mm_avg_epu8(a0, b0);
        const __m128i d4 = AbsDiff(am2, bp2), m4 = _mm_avg_epu8(am2, bp2);
        const __m128i d2 = AbsDiff(am1, bp1), m2 = _mm_avg_epu8(am1, bp1);
        const __m128i d1 = AbsDiff(ap1, bm1), m1 = _mm_avg_epu8(ap1, bm1);
        const __m128i d3 = AbsDiff(ap2, bm2), m3 = _mm_avg_epu8(ap2, bm2);
        // The 16-bit shift moves the upper byte's lowest bit into the lower byte; the mask removes
        // it.
        const __m128i t = _mm_and_si128(_mm_srli_epi16(d0, 1), low7);
        const __m128i left = _mm_min_epu8(d1, d3), right = _mm_min_epu8(d2, d4);
        __m128i D = d0, E = m0, C = zero;
        const __m128i cd[4] = {d4, d2, d1, d3}, cm[4] = {m4, m2, m1, m3}, co[4] = {left, left, right, right};
        for (int i = 0; i < 4; ++i) {
            // Uses D before it is replaced. The strict compare and the array order settle ties as
            // in the plain version.
            const __m128i take = _mm_and_si128(Less(cd[i], D), Less(AbsDiff(cm[i], m0), t));
            const __m128i conf = _mm_min_epu8(_mm_subs_epu8(_mm_subs_epu8(co[i], cd[i]), k40), k7);
            D = Select(take, cd[i], D);
            E = Select(take, cm[i], E);
            C = Select(take, conf, C);
        }
        // C is 0..7: pull towards the vertical average by (7 - C) >> 1.
        const __m128i em = _mm_avg_epu8(E, m0);
        __m128i F = _mm_avg_epu8(em, m0);
        // Later selects override earlier ones. C = 4 passes the tests for 1 and 3 but not 5,
        // giving Avg(E, em), the plain version's case 1.
        F = Select(_mm_cmpgt_epi8(C, c1), em, F);
        F = Select(_mm_cmpgt_epi8(C, c3), _mm_avg_epu8(E, em), F);
        F = Select(_mm_cmpgt_epi8(C, c5), E, F);

        const __m128i o = LoadBytes16(other + x), mm = LoadBytes16(motion + x);
        const __m128i stillMask = _mm_xor_si128(_mm_cmpeq_epi8(_mm_set1_epi8(static_cast<char>(still[x >> 4])), zero),
                                                _mm_set1_epi8(-1));
        const __m128i movingG = Select(_mm_cmpeq_epi8(_mm_max_epu8(mm, k4), mm), F, _mm_avg_epu8(F, o));
        const __m128i w = _mm_min_epu8(_mm_subs_epu8(mm, k3), k8);
        const __m128i wl = _mm_unpacklo_epi8(w, zero), wh = _mm_unpackhi_epi8(w, zero);
        const __m128i fl = _mm_unpacklo_epi8(F, zero), fh = _mm_unpackhi_epi8(F, zero);
        const __m128i ol = _mm_unpacklo_epi8(o, zero), oh = _mm_unpackhi_epi8(o, zero);
        // Weights add up to 8, so a sum is at most 255 * 8 = 2040 and fits 16 bits.
        const __m128i gl = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(fl, wl), _mm_mullo_epi16(ol, _mm_sub_epi16(w8, wl))), 3);
        const __m128i gh = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(fh, wh), _mm_mullo_epi16(oh, _mm_sub_epi16(w8, wh))), 3);
        __m128i G = Select(stillMask, _mm_packus_epi16(gl, gh), movingG);
        if (masked) G = _mm_avg_epu8(G, o);
        StoreBytes16(dst + x, G);
    }
    // x is a multiple of 16 here, so the shifted still pointer stays in step with the pixels.
    if (x < width)
        InterpolateRowRef(a + x, b + x, other + x, motion + x, still + (x >> 4), dst + x, width - x, masked);
}

void SmoothRowSse2(uint8_t* out, uint8_t* previous, int width) {
    const __m128i zero = _mm_setzero_si128(), k34 = _mm_set1_epi16(34), k16 = _mm_set1_epi16(16);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i c = LoadBytes16(out + x), q = LoadBytes16(previous + x);
        StoreBytes16(previous + x, c);
        const __m128i diff = AbsDiff(c, q);
        const __m128i s = _mm_avg_epu8(c, _mm_avg_epu8(c, q));
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i cw = h ? _mm_unpackhi_epi8(c, zero) : _mm_unpacklo_epi8(c, zero);
            const __m128i sw = h ? _mm_unpackhi_epi8(s, zero) : _mm_unpacklo_epi8(s, zero);
            const __m128i dw = h ? _mm_unpackhi_epi8(diff, zero) : _mm_unpacklo_epi8(diff, zero);
            // min(16, max(0, 34 - diff)): 16 up to 18, 0 from 34.
            const __m128i weight = _mm_min_epi16(_mm_subs_epu16(k34, dw), k16);
            // The arithmetic shift floors negative pulls as the plain code does: -70 becomes -5,
            // not -4.
            const __m128i pull = _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(sw, cw), weight), 4);
            half[h] = _mm_add_epi16(cw, pull);
        }
        StoreBytes16(out + x, _mm_packus_epi16(half[0], half[1]));
    }
    if (x < width) SmoothRowRef(out + x, previous + x, width - x);
}

} // namespace
} // namespace deinterlace

namespace {
using namespace deinterlace;
const DeinterlaceKernels kRef = {BlendRowRef, AverageRowRef, InterpolateRowRef, SmoothRowRef};
const DeinterlaceKernels kSse2 = {BlendRowSse2, AverageRowSse2, InterpolateRowSse2, SmoothRowSse2};
} // namespace

// Relies on Isa values rising with capability. The returned table is static, so callers may keep
// its address.
const DeinterlaceKernels& DeinterlaceKernelsFor(Isa isa) {
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2 : kRef;
}

} // namespace qz
