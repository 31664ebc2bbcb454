#pragma once
// The loads and stores the SSE2 variants of every kernel family share,
// named for what they move: LoadU16 reads 16 bits, LoadBytes16 16 bytes.
// Any alignment unless the name says Aligned. It pulls in the x86
// intrinsics, so only *Kernels.cpp include it.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace qz::simd {

// 2 and 4 bytes as an unsigned value.
static inline uint16_t LoadU16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
static inline uint32_t LoadU32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// 16, 8 or 4 bytes into the low bytes of a vector, the rest zero.
static inline __m128i LoadBytes16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
static inline __m128i LoadAlignedBytes16(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
static inline __m128i LoadBytes8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
static inline __m128i LoadBytes4(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// The low 16, 8 or 4 bytes of a vector.
static inline void StoreBytes16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
static inline void StoreBytes8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
static inline void StoreBytes4(void* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// 8 bytes as eight 16-bit lanes, and eight 16-bit lanes back into 8 bytes
// (unsigned saturation).
static inline __m128i LoadBytes8Widened(const void* p) { return _mm_unpacklo_epi8(LoadBytes8(p), _mm_setzero_si128()); }
static inline void StoreBytes8Narrowed(void* p, __m128i words) { StoreBytes8(p, _mm_packus_epi16(words, words)); }

// The byte pairs at base + at[0..7], one per 16-bit lane: the gather of
// the 2-tap filters. Inserted straight into the register; built in memory
// and reloaded whole, the small stores stall the load.
static inline __m128i GatherBytePairs8(const uint8_t* base, const int32_t* at) {
    __m128i v = _mm_cvtsi32_si128(LoadU16(base + at[0]));
    v = _mm_insert_epi16(v, LoadU16(base + at[1]), 1);
    v = _mm_insert_epi16(v, LoadU16(base + at[2]), 2);
    v = _mm_insert_epi16(v, LoadU16(base + at[3]), 3);
    v = _mm_insert_epi16(v, LoadU16(base + at[4]), 4);
    v = _mm_insert_epi16(v, LoadU16(base + at[5]), 5);
    v = _mm_insert_epi16(v, LoadU16(base + at[6]), 6);
    v = _mm_insert_epi16(v, LoadU16(base + at[7]), 7);
    return v;
}

// A (lo, hi) pair of i16 weights broadcast for _mm_madd_epi16.
static inline __m128i PairWeights(int16_t lo, int16_t hi) {
    return _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(lo) |
                                           (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

} // namespace qz::simd
