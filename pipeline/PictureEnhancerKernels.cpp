/*
 * Does the row arithmetic of the luma sharpening twice, in plain C++ and in SSE2, and hands out
 * one of the two sets as a table. BlurRow results of three neighbouring rows go into BlurColumns,
 * and three rows of its output go into SharpenRow, which changes the picture in place. Nothing is
 * kept between calls. Both sets give the same samples, so a change to the arithmetic in one has to
 * be made in the other.
 */
#include "pipeline/PictureEnhancerKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "common/SimdLoadStore.h"

namespace qz {
namespace picture_enhancer {
using namespace simd;
namespace {

// ---- plain references ----

uint32_t RowSumRef(const uint8_t* row, int width) {
    uint32_t sum = 0;
    for (int x = 0; x < width; ++x) sum += row[x];
    return sum;
}

// The weights add up to 4, so h is at most 4 * 255 = 1020. With width 1 the sample is both of its
// own neighbours.
void BlurRowRef(const uint8_t* row, uint16_t* h, int width) {
    for (int x = 0; x < width; ++x) {
        const int l = row[x > 0 ? x - 1 : 0], r = row[x + 1 < width ? x + 1 : width - 1];
        h[x] = static_cast<uint16_t>(l + 2 * row[x] + r);
    }
}

// At most 4 * 1020 = 4080, which also fits a signed 16-bit lane, as the SSE2 differences need.
void BlurColumnsRef(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* bl, int width) {
    for (int x = 0; x < width; ++x) bl[x] = static_cast<uint16_t>(a[x] + 2 * b[x] + c[x]);
}

inline int SharpenSample(int p, int up, int down, int left, int right, int blur, int quarterGain) {
    const int e = std::max(std::abs(up - down), std::abs(left - right));
    // The weight peaks at e = 256 and never drops below 192: e = 0 gives 192, 256 gives 256, 300
    // gives 212, and 320 or more gives 192 again.
    const int w = std::max(256 - std::abs(e - 256), 192);
    const int k = w * quarterGain;
    // Rounded to nearest: a flat area (detail 0) stays exactly as it is.
    const int delta = ((16 * p - blur) * k + 32768) >> 16;
    // Example: p = 100, blur = 1440, w = 256 and quarterGain = 32 give k = 8192 and delta = 160 *
    // 8192 / 65536 = 20, so 120.
    return std::clamp(p + delta, 0, 255);
}

void SharpenRowRef(uint8_t* row, const uint16_t* above, const uint16_t* bl, const uint16_t* below, int width,
                   int quarterGain) {
    for (int x = 0; x < width; ++x) {
        const int l = bl[x > 0 ? x - 1 : x], r = bl[x + 1 < width ? x + 1 : x];
        // Neighbours come from the blur rows, not from row, so overwriting row[x] does not disturb
        // later columns.
        row[x] = static_cast<uint8_t>(SharpenSample(row[x], above[x], below[x], l, r, bl[x], quarterGain));
    }
}

// ---- SSE2 ----

inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
// Would fail only for -32768; the differences passed in stay within 4080 either way.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

uint32_t RowSumSse2(const uint8_t* row, int width) {
    __m128i acc = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= width; x += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(LoadBytes16(row + x), _mm_setzero_si128()));
    // _mm_sad_epu8 leaves one sum in each 64-bit half, so the two halves are added here.
    uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) +
                   static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc)));
    for (; x < width; ++x) sum += row[x];
    return sum;
}

void BlurRowSse2(const uint8_t* row, uint16_t* h, int width) {
    if (width < 10) {
        BlurRowRef(row, h, width);
        return;
    }
    // Columns 1..width-2 have both neighbours in the row.
    int x = 1;
    // The right neighbours reach row[x + 8], hence 9 and not 8; the first step at x = 1 therefore
    // needs width 10.
    for (; x + 9 <= width; x += 8) {
        const __m128i l = Widen(LoadBytes8(row + x - 1)), c = Widen(LoadBytes8(row + x)), r = Widen(LoadBytes8(row + x + 1));
        StoreBytes16(h + x, _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(c, c)));
    }
    // The missing left neighbour is row[0] itself, which makes its weight 1 + 2 = 3.
    h[0] = static_cast<uint16_t>(3 * row[0] + row[1]);
    for (; x < width; ++x) {
        const int l = row[x - 1], r = row[x + 1 < width ? x + 1 : width - 1];
        h[x] = static_cast<uint16_t>(l + 2 * row[x] + r);
    }
}

void BlurColumnsSse2(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* bl, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i vb = LoadBytes16(b + x);
        StoreBytes16(bl + x, _mm_add_epi16(_mm_add_epi16(LoadBytes16(a + x), LoadBytes16(c + x)), _mm_add_epi16(vb, vb)));
    }
    for (; x < width; ++x) bl[x] = static_cast<uint16_t>(a[x] + 2 * b[x] + c[x]);
}

void SharpenRowSse2(uint8_t* row, const uint16_t* above, const uint16_t* bl, const uint16_t* below, int width,
                    int quarterGain) {
    if (width < 10) {
        SharpenRowRef(row, above, bl, below, width, quarterGain);
        return;
    }
    const __m128i g = _mm_set1_epi16(static_cast<int16_t>(quarterGain));
    const __m128i c256 = _mm_set1_epi16(256), c192 = _mm_set1_epi16(192);
    const __m128i round = _mm_set1_epi32(32768);
    row[0] = static_cast<uint8_t>(SharpenSample(row[0], above[0], below[0], bl[0], bl[1], bl[0], quarterGain));
    int x = 1;
    for (; x + 9 <= width; x += 8) {
        const __m128i e = _mm_max_epi16(Abs16(_mm_sub_epi16(LoadBytes16(above + x), LoadBytes16(below + x))),
                                        Abs16(_mm_sub_epi16(LoadBytes16(bl + x - 1), LoadBytes16(bl + x + 1))));
        const __m128i w = _mm_max_epi16(_mm_sub_epi16(c256, Abs16(_mm_sub_epi16(e, c256))), c192);
        const __m128i k = _mm_mullo_epi16(w, g); // at most 256 * 63
        const __m128i p = Widen(LoadBytes8(row + x));
        const __m128i detail = _mm_sub_epi16(_mm_slli_epi16(p, 4), LoadBytes16(bl + x));
        // The low and high halves of the signed products are interleaved below into 32-bit values;
        // k is at most 16128, so it stays positive as a signed factor.
        const __m128i lo = _mm_mullo_epi16(detail, k), hi = _mm_mulhi_epi16(detail, k);
        const __m128i d0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 16);
        const __m128i d1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 16);
        const __m128i out = _mm_add_epi16(p, _mm_packs_epi32(d0, d1));
        // The unsigned saturation of the pack does the clamp to 0..255.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(out, out));
    }
    for (; x < width; ++x) {
        const int r = bl[x + 1 < width ? x + 1 : x];
        row[x] = static_cast<uint8_t>(SharpenSample(row[x], above[x], below[x], bl[x - 1], r, bl[x], quarterGain));
    }
}

} // namespace
} // namespace picture_enhancer

namespace {

using namespace picture_enhancer;

const PictureEnhancerKernels kRef = {RowSumRef, BlurRowRef, BlurColumnsRef, SharpenRowRef};
const PictureEnhancerKernels kSse2 = {RowSumSse2, BlurRowSse2, BlurColumnsSse2, SharpenRowSse2};

} // namespace

const PictureEnhancerKernels& PictureEnhancerKernelsFor(Isa isa) {
    // Relies on Isa values rising with capability: levels above SSE2 also get the SSE2 set.
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2 : kRef;
}

} // namespace qz
