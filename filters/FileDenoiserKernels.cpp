/*
 * Smooths rows of 8-bit samples and blends them with their history, each operation written once in
 * plain C++ and once in SSE2. FileDenoiserKernelsFor hands out one of two constant tables of
 * function pointers, the only way to reach the kernels from outside. A BlendRule is passed as a
 * template argument, so each rule becomes a function of its own. No state is kept between calls.
 * Both paths share their formulas, rounding included, so a change to one belongs in the other.
 */
#include "filters/FileDenoiserKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "common/SimdLoadStore.h"

namespace qz {
namespace file_denoiser {
using namespace simd;

namespace {

// ---- blend rules ----
// A sample further than 32 from its history keeps its value; otherwise the
// middle weights apply above the kernel's difference (or, for the luma
// kernels that protect dark detail, below luma 24), the low weights below.
struct Weights {
    // The blended value is (p * sample + r * history + round) >> shift. In each rule below p + r
    // equals 1 << shift, so a sample equal to its history comes out unchanged.
    int p, r, round, shift;
};
struct BlendRule {
    int diff;  // middle weights when |p - r| > diff
    bool dark; // also when p < 24
    Weights mid, low;
};

// Sample 100 against history 110 differs by 10, so the low weights give (100 + 7 * 110 + 4) >> 3 =
// 109. Sample 20 against 30 also differs by 10 but is dark, so the middle weights give (20 + 30 +
// 1) >> 1 = 25.
constexpr BlendRule kLumaStill{16, true, {1, 1, 1, 1}, {1, 7, 4, 3}};
constexpr BlendRule kLuma{8, true, {1, 1, 0, 1}, {1, 3, 2, 2}};
constexpr BlendRule kLumaWeak{8, false, {3, 1, 2, 2}, {1, 1, 1, 1}};
constexpr BlendRule kChromaStill{16, false, {1, 7, 4, 3}, {1, 15, 8, 4}};
constexpr BlendRule kChromaNear{8, false, {1, 3, 2, 2}, {1, 7, 4, 3}};
constexpr BlendRule kChromaMc{8, false, {1, 1, 1, 1}, {1, 3, 2, 2}};
constexpr BlendRule kChromaWeak{8, false, {3, 1, 2, 2}, {1, 1, 1, 1}};

constexpr int kFarDiff = 32;

// ---- plain references ----

template <const BlendRule& R, int N> void BlendRef(uint8_t* p, const uint8_t* r, int stride, int limit) {
    for (int y = 0; y < N; ++y) {
        uint8_t* pr = p + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* rr = r + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < N; ++x) {
            const int a = pr[x], b = rr[x];
            const int d = std::abs(a - b);
            if (d > kFarDiff) continue;
            const Weights& w = (d > R.diff || (R.dark && a < 24)) ? R.mid : R.low;
            int v = (w.p * a + w.r * b + w.round) >> w.shift;
            // limit must not be negative, or the lower bound would exceed the upper one. With a
            // limit of 4, a blend of 109 from sample 100 is held to 104.
            v = std::clamp(v, a - limit, a + limit);
            pr[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }
inline int AvgDown(int a, int b) { return (a + b) >> 1; }

// dst must be separate from the rows read through src: column x still needs the unfiltered samples
// at x - 1 and x - 2, which an in-place pass would already have replaced.
void SpatialRowRef(uint8_t* dst, const uint8_t* src, int stride, int width, int threshold) {
    const ptrdiff_t s = stride;
    const int groups = width & ~15;
    for (int x = 0; x < width; ++x) {
        const uint8_t* c = src + x;
        const int C = c[0], W = c[-1], E = c[1], W2 = c[-2], E2 = c[2];
        const int N = c[-s], S = c[s], N2 = c[-2 * s], S2 = c[2 * s];
        const int NW = c[-s - 1], NE = c[-s + 1], SW = c[s - 1], SE = c[s + 1];
        const int B1 = c[3 * s - 1], B2 = c[3 * s], R1 = c[-s + 3], R2 = c[3];
        int e, m;
        if (x < groups) {
            // The edge measure looks three rows down and three columns across. Each pair is made
            // absolute here, so W - B1 = 10 with C - B2 = -10 counts 20; the remainder formula
            // adds the two first and gets 0.
            e = std::min(255, 3 * (std::abs(W - B1) + std::abs(C - B2) + std::abs(N - R1) + std::abs(C - R2)));
            // The first averages round up, the last of each half and the
            // final one down: that offsets the upward rounding on noise as
            // well as a decrement would, and leaves a flat area flat.
            m = AvgDown(AvgDown(Avg(Avg(NW, NE), Avg(SW, SE)), Avg(W, E)),
                        AvgDown(Avg(Avg(N2, S2), Avg(W2, E2)), Avg(N, S)));
        } else {
            e = std::min(255, 3 * (std::abs(W + C - B1 - B2) + std::abs(N + C - R1 - R2)));
            // The weights match the nested averages above: two sixteenths for N, S, W and E, one
            // for the other eight, none for C. Only the rounding differs.
            m = (N2 + S2 + W2 + E2 + NW + NE + SW + SE + 2 * (N + S + W + E) + 8) >> 4;
        }
        // A high e keeps more of the sample: e = 0 gives m exactly, while e = 64 with m = 100 and
        // C = 120 gives (192 * 100 + 64 * 120 + 128) >> 8 = 105.
        dst[x] = static_cast<uint8_t>(e < threshold ? ((256 - e) * m + e * C + 128) >> 8 : C);
    }
    // The loop has filtered these columns too and they are now put back. width must be at least 2,
    // or width - 2 falls before the row.
    for (int x : {0, 1, width - 2, width - 1}) dst[x] = src[x];
}

// Strength runs from 0, which leaves f, to 256, which gives w. The shift drops the fraction: 100
// and 101 at strength 128 give 100, whichever of the two is f.
void StrengthRowRef(uint8_t* f, const uint8_t* w, int count, int strength) {
    for (int i = 0; i < count; ++i) f[i] = static_cast<uint8_t>(((w[i] - f[i]) * strength + (f[i] << 8)) >> 8);
}

// ---- SSE2 ----


inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The weights as separate values: clang takes no member of a reference
// template argument as an argument of its own.
template <int WP, int WR, int Round, int Shift> inline __m128i Weighted(__m128i p, __m128i r) {
    // Lanes hold 0 to 255 and the heaviest weights are 1 and 15 with a round of 8, so the sum
    // peaks at 255 * 16 + 8 = 4088 and cannot overflow.
    __m128i a = p, b = r;
    if constexpr (WP != 1) a = _mm_mullo_epi16(p, _mm_set1_epi16(static_cast<int16_t>(WP)));
    if constexpr (WR != 1) b = _mm_mullo_epi16(r, _mm_set1_epi16(static_cast<int16_t>(WR)));
    __m128i sum = _mm_add_epi16(a, b);
    if constexpr (Round != 0) sum = _mm_add_epi16(sum, _mm_set1_epi16(static_cast<int16_t>(Round)));
    return _mm_srli_epi16(sum, Shift);
}

// Eight samples in 16-bit lanes.
template <const BlendRule& R> inline __m128i Blend8Lanes(__m128i p, __m128i r, __m128i limit) {
    const __m128i d = _mm_sub_epi16(_mm_max_epi16(p, r), _mm_min_epi16(p, r));
    __m128i useMid = _mm_cmpgt_epi16(d, _mm_set1_epi16(static_cast<int16_t>(R.diff)));
    if constexpr (R.dark) useMid = _mm_or_si128(useMid, _mm_cmplt_epi16(p, _mm_set1_epi16(24)));
    // Both weightings are computed for every lane and the mask picks one, in place of the branch
    // in BlendRef.
    __m128i v = Select(useMid, Weighted<R.mid.p, R.mid.r, R.mid.round, R.mid.shift>(p, r),
                       Weighted<R.low.p, R.low.r, R.low.round, R.low.shift>(p, r));
    v = _mm_max_epi16(v, _mm_sub_epi16(p, limit));
    v = _mm_min_epi16(v, _mm_add_epi16(p, limit));
    // The far test comes last so that it overrides both weights and limit, as the early continue
    // does in BlendRef.
    return Select(_mm_cmpgt_epi16(d, _mm_set1_epi16(kFarDiff)), p, v);
}

template <const BlendRule& R> void Blend16Sse2(uint8_t* p, const uint8_t* r, int stride, int limit) {
    const __m128i z = _mm_setzero_si128(), lim = _mm_set1_epi16(static_cast<int16_t>(limit));
    for (int y = 0; y < 16; ++y) {
        uint8_t* pr = p + static_cast<ptrdiff_t>(y) * stride;
        const __m128i a = LoadBytes16(pr), b = LoadBytes16(r + static_cast<ptrdiff_t>(y) * stride);
        const __m128i lo = Blend8Lanes<R>(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), lim);
        const __m128i hi = Blend8Lanes<R>(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), lim);
        StoreBytes16(pr, _mm_packus_epi16(lo, hi));
    }
}

template <const BlendRule& R> void Blend8Sse2(uint8_t* p, const uint8_t* r, int stride, int limit) {
    const __m128i z = _mm_setzero_si128(), lim = _mm_set1_epi16(static_cast<int16_t>(limit));
    for (int y = 0; y < 8; ++y) {
        uint8_t* pr = p + static_cast<ptrdiff_t>(y) * stride;
        const __m128i a = LoadBytes8(pr), b = LoadBytes8(r + static_cast<ptrdiff_t>(y) * stride);
        const __m128i v = Blend8Lanes<R>(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), lim);
        StoreBytes8(pr, _mm_packus_epi16(v, v));
    }
}

// Saturating subtraction leaves zero in at least one direction, so the OR yields the other: 5 and
// 9 give 0 | 4 = 4.
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// (a + b) >> 1: the rounding average without the carried half.
inline __m128i AvgDown(__m128i a, __m128i b, __m128i one) {
    // The low bits differ just when the sum is odd, which is when the average was rounded up: 3
    // and 4 average to 4, less 1 is 3.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

void SpatialRowSse2(uint8_t* dst, const uint8_t* src, int stride, int width, int threshold) {
    const ptrdiff_t s = stride;
    const int groups = width & ~15;
    const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    // A byte lane holds 0 to 255, hence the clamp. A threshold of 0 or below becomes 0 and no
    // sample is smoothed.
    const __m128i t = _mm_set1_epi8(static_cast<char>(std::clamp(threshold, 0, 255)));
    const __m128i k256 = _mm_set1_epi16(256), k128 = _mm_set1_epi16(128);
    for (int x = 0; x < groups; x += 16) {
        const uint8_t* c = src + x;
        const __m128i C = LoadBytes16(c), W = LoadBytes16(c - 1), E = LoadBytes16(c + 1), W2 = LoadBytes16(c - 2), E2 = LoadBytes16(c + 2);
        const __m128i N = LoadBytes16(c - s), S = LoadBytes16(c + s), N2 = LoadBytes16(c - 2 * s), S2 = LoadBytes16(c + 2 * s);
        const __m128i NW = LoadBytes16(c - s - 1), NE = LoadBytes16(c - s + 1), SW = LoadBytes16(c + s - 1), SE = LoadBytes16(c + s + 1);
        // The last group starts at groups - 16, so the load at c + 3 ends at column groups + 2,
        // still within width + 2.
        const __m128i B1 = LoadBytes16(c + 3 * s - 1), B2 = LoadBytes16(c + 3 * s), R1 = LoadBytes16(c - s + 3), R2 = LoadBytes16(c + 3);
        __m128i e = _mm_adds_epu8(_mm_adds_epu8(AbsDiff(W, B1), AbsDiff(C, B2)),
                                  _mm_adds_epu8(AbsDiff(N, R1), AbsDiff(C, R2)));
        // Saturating at each step equals min(255, 3 * sum), since no term is negative: a sum of 90
        // goes to 180, then to 255.
        e = _mm_adds_epu8(_mm_adds_epu8(e, e), e);
        const __m128i diag =
            AvgDown(_mm_avg_epu8(_mm_avg_epu8(NW, NE), _mm_avg_epu8(SW, SE)), _mm_avg_epu8(W, E), one);
        const __m128i cross =
            AvgDown(_mm_avg_epu8(_mm_avg_epu8(N2, S2), _mm_avg_epu8(W2, E2)), _mm_avg_epu8(N, S), one);
        const __m128i m = AvgDown(diag, cross, one);
        // e < threshold: the threshold minus e does not saturate to zero.
        const __m128i smooth = _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(t, e), z), _mm_set1_epi8(-1));
        // The largest sum is 256 * 255 + 128 = 65408, which fits 16 bits only as an unsigned
        // value, so the shift must be the logical one.
        auto mix = [&](__m128i e16, __m128i m16, __m128i c16) {
            const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(k256, e16), m16),
                                                          _mm_mullo_epi16(e16, c16)),
                                            k128);
            return _mm_srli_epi16(v, 8);
        };
        const __m128i lo = mix(_mm_unpacklo_epi8(e, z), _mm_unpacklo_epi8(m, z), _mm_unpacklo_epi8(C, z));
        const __m128i hi = mix(_mm_unpackhi_epi8(e, z), _mm_unpackhi_epi8(m, z), _mm_unpackhi_epi8(C, z));
        StoreBytes16(dst + x, Select(smooth, _mm_packus_epi16(lo, hi), C));
    }
    // The remainder takes the one-at-a-time formula.
    for (int x = groups; x < width; ++x) {
        // Repeats the else branch of SpatialRowRef and must change together with it.
        const uint8_t* c = src + x;
        const int C = c[0], W = c[-1], E = c[1], W2 = c[-2], E2 = c[2];
        const int N = c[-s], S = c[s], N2 = c[-2 * s], S2 = c[2 * s];
        const int NW = c[-s - 1], NE = c[-s + 1], SW = c[s - 1], SE = c[s + 1];
        const int B1 = c[3 * s - 1], B2 = c[3 * s], R1 = c[-s + 3], R2 = c[3];
        const int e = std::min(255, 3 * (std::abs(W + C - B1 - B2) + std::abs(N + C - R1 - R2)));
        const int m = (N2 + S2 + W2 + E2 + NW + NE + SW + SE + 2 * (N + S + W + E) + 8) >> 4;
        dst[x] = static_cast<uint8_t>(e < threshold ? ((256 - e) * m + e * C + 128) >> 8 : C);
    }
    for (int x : {0, 1, width - 2, width - 1}) dst[x] = src[x];
}

void StrengthRowSse2(uint8_t* f, const uint8_t* w, int count, int strength) {
    const __m128i z = _mm_setzero_si128();
    const __m128i ks = _mm_set1_epi16(static_cast<int16_t>(strength));
    const __m128i kf = _mm_set1_epi16(static_cast<int16_t>(256 - strength));
    int i = 0;
    // f (256 - s) + w s stays within 0 .. 65280: exact in unsigned 16 bits.
    for (; i + 16 <= count; i += 16) {
        const __m128i a = LoadBytes16(f + i), b = LoadBytes16(w + i);
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, z), kf), _mm_mullo_epi16(_mm_unpacklo_epi8(b, z), ks)), 8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, z), kf), _mm_mullo_epi16(_mm_unpackhi_epi8(b, z), ks)), 8);
        StoreBytes16(f + i, _mm_packus_epi16(lo, hi));
    }
    // At most one step of eight runs here, leaving up to 7 samples for the scalar loop: a count of
    // 30 splits into 16, 8 and 6.
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_unpacklo_epi8(LoadBytes8(f + i), z), b = _mm_unpacklo_epi8(LoadBytes8(w + i), z);
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, kf), _mm_mullo_epi16(b, ks)), 8);
        StoreBytes8(f + i, _mm_packus_epi16(v, v));
    }
    for (; i < count; ++i) f[i] = static_cast<uint8_t>(((w[i] - f[i]) * strength + (f[i] << 8)) >> 8);
}

} // namespace
} // namespace file_denoiser

// The tables are built once and last until the program ends, so the reference may be kept. Levels
// above SSE2 get the SSE2 set as well.
const FileDenoiserKernels& FileDenoiserKernelsFor(Isa isa) {
    using namespace file_denoiser;
    // Entries fill the struct by position and the seven blends share one type, so the compiler
    // would not notice two of them swapped. Luma rules are instantiated at 16, chroma rules at 8.
    static const FileDenoiserKernels plain = {
        SpatialRowRef,
        BlendRef<kLumaStill, 16>,  BlendRef<kLuma, 16>,       BlendRef<kLumaWeak, 16>,
        BlendRef<kChromaStill, 8>, BlendRef<kChromaNear, 8>, BlendRef<kChromaMc, 8>, BlendRef<kChromaWeak, 8>,
        StrengthRowRef,
    };
    static const FileDenoiserKernels sse2 = {
        SpatialRowSse2,
        Blend16Sse2<kLumaStill>,  Blend16Sse2<kLuma>,       Blend16Sse2<kLumaWeak>,
        Blend8Sse2<kChromaStill>, Blend8Sse2<kChromaNear>, Blend8Sse2<kChromaMc>, Blend8Sse2<kChromaWeak>,
        StrengthRowSse2,
    };
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? sse2 : plain;
}

} // namespace qz
