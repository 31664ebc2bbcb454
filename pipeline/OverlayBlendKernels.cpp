#include "pipeline/OverlayBlendKernels.h"

#include <emmintrin.h>

#include "common/SimdLoadStore.h"

namespace qz {
namespace overlay_blend {
using namespace simd;

namespace {

inline uint8_t Mix(int d, int s, int a) { return static_cast<uint8_t>(((d << 8) + (s - d) * a) >> 8); }

void LumaPackedRef(uint8_t* dst, const uint8_t* px, int count) {
    for (int i = 0; i < count; ++i) dst[i] = Mix(dst[i], px[4 * i + 2], px[4 * i + 3]);
}

void ChromaPackedRef(uint8_t* u, uint8_t* v, const uint8_t* px, int count) {
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = px + 8 * i;
        u[i] = Mix(u[i], p[1], p[3]);
        v[i] = Mix(v[i], p[0], p[3]);
    }
}

void LumaPlanarRef(uint8_t* dst, const uint8_t* y, const uint8_t* a, int count) {
    for (int i = 0; i < count; ++i) dst[i] = Mix(dst[i], y[i], a[i]);
}

void ChromaPlanarRef(uint8_t* u, uint8_t* v, const uint8_t* su, const uint8_t* sv, const uint8_t* a, int count) {
    for (int i = 0; i < count; ++i) {
        u[i] = Mix(u[i], su[2 * i], a[2 * i]);
        v[i] = Mix(v[i], sv[2 * i], a[2 * i]);
    }
}

// Eight samples in 16-bit lanes: the true result lies in 0..65280, so the
// products may wrap in 16 bits and the sum still comes out exact.
inline __m128i Mix8(__m128i d, __m128i s, __m128i a) {
    const __m128i t = _mm_add_epi16(_mm_slli_epi16(d, 8), _mm_mullo_epi16(_mm_sub_epi16(s, d), a));
    return _mm_srli_epi16(t, 8);
}

// Every other byte of 16 as eight 16-bit lanes.
inline __m128i Even8(const uint8_t* p) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(0x00FF));
}

void LumaPackedSse2(uint8_t* dst, const uint8_t* px, int count) {
    const __m128i low = _mm_set1_epi32(0xFF);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Pixels as 32-bit words: Y in bits 16..23, alpha in 24..31.
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * i));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * i + 16));
        const __m128i y = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), low),
                                          _mm_and_si128(_mm_srli_epi32(p1, 16), low));
        const __m128i a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
        StoreBytes8Narrowed(dst + i, Mix8(LoadBytes8Widened(dst + i), y, a));
    }
    LumaPackedRef(dst + i, px + 4 * i, count - i);
}

void ChromaPackedSse2(uint8_t* u, uint8_t* v, const uint8_t* px, int count) {
    const __m128i low = _mm_set1_epi32(0xFF);
    int i = 0;
    // Eight samples read 16 pixels, up to pixel 2 * i + 15: one past the
    // run's last pixel (2 * count - 2) is allowed only while i + 8 < count.
    for (; i + 9 <= count; i += 8) {
        const uint8_t* p = px + 8 * i;
        __m128i q[4];
        for (int k = 0; k < 4; ++k) q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // Keep words 0 and 2 of each 128-bit load (pixels 0 and 2).
        const __m128i e0 = _mm_unpacklo_epi64(_mm_shuffle_epi32(q[0], _MM_SHUFFLE(3, 1, 2, 0)),
                                              _mm_shuffle_epi32(q[1], _MM_SHUFFLE(3, 1, 2, 0)));
        const __m128i e1 = _mm_unpacklo_epi64(_mm_shuffle_epi32(q[2], _MM_SHUFFLE(3, 1, 2, 0)),
                                              _mm_shuffle_epi32(q[3], _MM_SHUFFLE(3, 1, 2, 0)));
        const __m128i sv = _mm_packs_epi32(_mm_and_si128(e0, low), _mm_and_si128(e1, low));
        const __m128i su = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(e0, 8), low),
                                           _mm_and_si128(_mm_srli_epi32(e1, 8), low));
        const __m128i a = _mm_packs_epi32(_mm_srli_epi32(e0, 24), _mm_srli_epi32(e1, 24));
        StoreBytes8Narrowed(u + i, Mix8(LoadBytes8Widened(u + i), su, a));
        StoreBytes8Narrowed(v + i, Mix8(LoadBytes8Widened(v + i), sv, a));
    }
    ChromaPackedRef(u + i, v + i, px + 8 * i, count - i);
}

void LumaPlanarSse2(uint8_t* dst, const uint8_t* y, const uint8_t* a, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) StoreBytes8Narrowed(dst + i, Mix8(LoadBytes8Widened(dst + i), LoadBytes8Widened(y + i), LoadBytes8Widened(a + i)));
    LumaPlanarRef(dst + i, y + i, a + i, count - i);
}

void ChromaPlanarSse2(uint8_t* u, uint8_t* v, const uint8_t* su, const uint8_t* sv, const uint8_t* a, int count) {
    int i = 0;
    // Eight samples read 16 source bytes, up to 2 * i + 15: one past the run's
    // last sample (2 * count - 2) is allowed only while i + 8 < count.
    for (; i + 9 <= count; i += 8) {
        const __m128i al = Even8(a + 2 * i);
        StoreBytes8Narrowed(u + i, Mix8(LoadBytes8Widened(u + i), Even8(su + 2 * i), al));
        StoreBytes8Narrowed(v + i, Mix8(LoadBytes8Widened(v + i), Even8(sv + 2 * i), al));
    }
    ChromaPlanarRef(u + i, v + i, su + 2 * i, sv + 2 * i, a + 2 * i, count - i);
}

} // namespace
} // namespace overlay_blend

const OverlayBlendKernels& OverlayBlendKernelsFor(Isa isa) {
    using namespace overlay_blend;
    static const OverlayBlendKernels plain = {LumaPackedRef, ChromaPackedRef, LumaPlanarRef, ChromaPlanarRef};
    static const OverlayBlendKernels sse2 = {LumaPackedSse2, ChromaPackedSse2, LumaPlanarSse2, ChromaPlanarSse2};
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? sse2 : plain;
}

} // namespace qz
