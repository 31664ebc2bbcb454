#include "stereo/StereoWarpKernels.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace qz {
namespace stereo_warp {

namespace {

inline uint8_t Mix(int a, int b, int w0, int w1) { return static_cast<uint8_t>((a * w0 + b * w1) >> 14); }

// Columns from .. count - 1.
void WarpColumns(uint8_t* dst, const uint8_t* src, const uint32_t* index, const int16_t* weights, int from, int count) {
    for (int c = from; c < count; ++c) {
        const ptrdiff_t i = static_cast<int32_t>(index[c]);
        const int w0 = weights[2 * c], w1 = weights[2 * c + 1];
        dst[c] = Mix(src[i], src[i + 1], w0, w1);
        dst[-1 - c] = Mix(src[-1 - i], src[-2 - i], w0, w1);
    }
}

void WarpRowRef(uint8_t* dst, const uint8_t* src, const uint32_t* index, const int16_t* weights, int count) {
    WarpColumns(dst, src, index, weights, 0, count);
}

inline ptrdiff_t Tap(uint32_t i) { return static_cast<int32_t>(i); }

inline int Pair(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Lane j of the right pairs (src[i], src[i + 1]) and of the left pairs
// (src[-2 - i], src[-1 - i]).
template <int J> inline void Insert(__m128i& r, __m128i& l, const uint8_t* src, const uint32_t* ix) {
    const ptrdiff_t i = Tap(ix[J]);
    r = _mm_insert_epi16(r, Pair(src + i), J);
    l = _mm_insert_epi16(l, Pair(src - 2 - i), J);
}

// Eight columns at a time: each tap pair is one 16-bit load (a byte pair),
// widened to words and multiplied with its weight pair by madd. The left
// pairs come in the other byte order (src[-2 - i] first), so their weights
// are swapped, and their results are stored reversed.
void WarpRowSse2(uint8_t* dst, const uint8_t* src, const uint32_t* index, const int16_t* weights, int count) {
    const __m128i zero = _mm_setzero_si128();
    int c = 0;
    for (; c + 8 <= count; c += 8) {
        const uint32_t* ix = index + c;
        __m128i r = _mm_cvtsi32_si128(Pair(src + Tap(ix[0])));
        __m128i l = _mm_cvtsi32_si128(Pair(src - 2 - Tap(ix[0])));
        Insert<1>(r, l, src, ix);
        Insert<2>(r, l, src, ix);
        Insert<3>(r, l, src, ix);
        Insert<4>(r, l, src, ix);
        Insert<5>(r, l, src, ix);
        Insert<6>(r, l, src, ix);
        Insert<7>(r, l, src, ix);
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * c));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * c + 8));
        const __m128i s0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w0, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i s1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w1, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));

        const __m128i ra = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(r, zero), w0), 14);
        const __m128i rb = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(r, zero), w1), 14);
        const __m128i rw = _mm_packs_epi32(ra, rb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + c), _mm_packus_epi16(rw, rw));

        const __m128i la = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(l, zero), s0), 14);
        const __m128i lb = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(l, zero), s1), 14);
        __m128i lw = _mm_packs_epi32(la, lb);
        lw = _mm_shuffle_epi32(lw, _MM_SHUFFLE(1, 0, 3, 2));
        lw = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lw, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst - 8 - c), _mm_packus_epi16(lw, lw));
    }
    WarpColumns(dst, src, index, weights, c, count);
}

} // namespace
} // namespace stereo_warp

const StereoWarpKernels& StereoWarpKernelsFor(Isa isa) {
    using namespace stereo_warp;
    static const StereoWarpKernels plain = {WarpRowRef};
    static const StereoWarpKernels sse2 = {WarpRowSse2};
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? sse2 : plain;
}

} // namespace qz
