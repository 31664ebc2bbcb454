#include "common/BlockMetricsKernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <climits>
#include <cstdlib>

#include "common/SimdLoadStore.h"

namespace qz {
namespace block_metrics {
using namespace simd;
namespace {

#define QZ_PATH __attribute__((noinline))


// Both 64-bit lanes of a psadbw accumulator.
inline int64_t LaneSum(__m128i acc) {
    return _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
}

// Sizes well past any block size would overflow the int result.
inline int Clamp(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// ---- references ----

int ActivityRef(const uint8_t* block, int stride, int size) {
    int64_t sum = 0;
    for (int r = 0; r + 1 < size; ++r) {
        const uint8_t* p = block + static_cast<ptrdiff_t>(r) * stride;
        const uint8_t* q = p + stride;
        for (int x = 0; x < size; ++x) sum += std::abs(p[x] - p[x + 1]) + std::abs(p[x] - q[x]);
    }
    return Clamp(sum);
}

QZ_PATH int Activity16Sse2(const uint8_t* block, int stride) {
    __m128i acc = _mm_setzero_si128();
    __m128i row = LoadBytes16(block);
#pragma GCC unroll 15
    for (int r = 0; r < 15; ++r) {
        const __m128i shifted = LoadBytes16(block + 1);
        const __m128i below = LoadBytes16(block + stride);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(row, shifted));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(row, below));
        row = below;
        block += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

// The shifted row comes from the row and the next 16 bytes through a byte
// alignment shift. The second load never reaches past the block's last row
// (row 14 + 31 <= row 15 + 15 for any stride >= 16).
QZ_PATH __attribute__((target("ssse3"))) int Activity16Ssse3(const uint8_t* block, int stride) {
    __m128i acc = _mm_setzero_si128();
    __m128i row = LoadBytes16(block);
#pragma GCC unroll 15
    for (int r = 0; r < 15; ++r) {
        const __m128i next16 = LoadBytes16(block + 16);
        const __m128i below = LoadBytes16(block + stride);
        const __m128i shifted = _mm_alignr_epi8(next16, row, 1);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(row, shifted));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(row, below));
        row = below;
        block += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

// Seven rows of 8; the horizontal and vertical differences of one row share a
// register (low half against the shifted row, high half against the row below).
QZ_PATH int Activity8Sse2(const uint8_t* block, int stride) {
    __m128i acc = _mm_setzero_si128();
    __m128i row = LoadBytes8(block);
#pragma GCC unroll 7
    for (int r = 0; r < 7; ++r) {
        const __m128i shifted = LoadBytes8(block + 1);
        const __m128i below = LoadBytes8(block + stride);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_unpacklo_epi64(row, row), _mm_unpacklo_epi64(shifted, below)));
        row = below;
        block += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

QZ_PATH int ActivityAnySse2(const uint8_t* block, int stride, int size) {
    int64_t sum = 0;
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r + 1 < size; ++r) {
        const uint8_t* p = block + static_cast<ptrdiff_t>(r) * stride;
        const uint8_t* q = p + stride;
        int x = 0;
        int head = static_cast<int>((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15);
        if (head > size) head = size;
        for (; x < head; ++x) sum += std::abs(p[x] - p[x + 1]) + std::abs(p[x] - q[x]);
        for (; x + 16 <= size; x += 16) {
            const __m128i v = LoadAlignedBytes16(p + x);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(v, LoadBytes16(p + x + 1)));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(v, LoadBytes16(q + x)));
        }
        for (; x < size; ++x) sum += std::abs(p[x] - p[x + 1]) + std::abs(p[x] - q[x]);
    }
    return Clamp(sum + LaneSum(acc));
}

int Sad16Ref(const uint8_t* a, const uint8_t* b, int stride) {
    int sum = 0;
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 16; ++x) sum += std::abs(a[x] - b[x]);
        a += stride;
        b += stride;
    }
    return sum;
}

QZ_PATH int Sad16AlignedSse2(const uint8_t* a, const uint8_t* b, int stride) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(LoadAlignedBytes16(a), LoadAlignedBytes16(b)));
        a += stride;
        b += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

// a at any byte. One unaligned 16-byte load per row: on current processors
// it beats two 8-byte loads by half.
QZ_PATH int Sad16UnalignedSse2(const uint8_t* a, const uint8_t* b, int stride) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(LoadBytes16(a), LoadBytes16(b)));
        a += stride;
        b += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

// ---- dispatch on size and alignment only ----
// The paths stay out of line (QZ_PATH): inlined side by side, the compiler
// shares their address arithmetic across the branch and spills it, which
// halves the speed of the 16x16 SAD.

int ActivitySse2(const uint8_t* block, int stride, int size) {
    if (size == 16) return Activity16Sse2(block, stride);
    if (size == 8) return Activity8Sse2(block, stride);
    return ActivityAnySse2(block, stride, size);
}

__attribute__((target("ssse3"))) int ActivitySsse3(const uint8_t* block, int stride, int size) {
    if (size == 16) return Activity16Ssse3(block, stride);
    if (size == 8) return Activity8Sse2(block, stride);
    return ActivityAnySse2(block, stride, size);
}

int Sad16Sse2(const uint8_t* a, const uint8_t* b, int stride) {
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) | static_cast<uintptr_t>(stride);
    return (misalign & 15) == 0 ? Sad16AlignedSse2(a, b, stride) : Sad16UnalignedSse2(a, b, stride);
}

#undef QZ_PATH

} // namespace
} // namespace block_metrics

const BlockMetricsKernels& BlockMetricsKernelsFor(Isa isa) {
    using namespace block_metrics;
    static const BlockMetricsKernels plain = {ActivityRef, Sad16Ref};
    static const BlockMetricsKernels sse2 = {ActivitySse2, Sad16Sse2};
    static const BlockMetricsKernels ssse3 = {ActivitySsse3, Sad16Sse2};
    switch (isa) {
    case Isa::Scalar: return plain;
    case Isa::SSE2: return sse2;
    default: return ssse3;
    }
}

} // namespace qz
