#include "common/BlockMetrics.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <climits>
#include <cstdlib>

#include "common/CpuCount.h"

namespace qz {
namespace block_metrics {
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Both 64-bit lanes of a psadbw accumulator.
inline int64_t LaneSum(__m128i acc) {
    return _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
}

// Sizes well past any block size would overflow the int result.
inline int Clamp(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

} // namespace

// The references stay plain scalar code: they are what the SIMD paths are
// checked and timed against.
#if defined(__clang__)
#define QZ_PLAIN_REFERENCE
#else
#define QZ_PLAIN_REFERENCE __attribute__((optimize("no-tree-vectorize")))
#endif

QZ_PLAIN_REFERENCE int ActivityRef(const uint8_t* block, int stride, int size) {
    int64_t sum = 0;
    for (int r = 0; r + 1 < size; ++r) {
        const uint8_t* p = block + static_cast<ptrdiff_t>(r) * stride;
        const uint8_t* q = p + stride;
        for (int x = 0; x < size; ++x) sum += std::abs(p[x] - p[x + 1]) + std::abs(p[x] - q[x]);
    }
    return Clamp(sum);
}

int Activity16SSE2(const uint8_t* block, int stride) {
    __m128i acc = _mm_setzero_si128();
    __m128i row = Load(block);
#pragma GCC unroll 15
    for (int r = 0; r < 15; ++r) {
        const __m128i shifted = Load(block + 1);
        const __m128i below = Load(block + stride);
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
__attribute__((target("ssse3"))) int Activity16SSSE3(const uint8_t* block, int stride) {
    __m128i acc = _mm_setzero_si128();
    __m128i row = Load(block);
#pragma GCC unroll 15
    for (int r = 0; r < 15; ++r) {
        const __m128i next16 = Load(block + 16);
        const __m128i below = Load(block + stride);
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
int Activity8SSE2(const uint8_t* block, int stride) {
    __m128i acc = _mm_setzero_si128();
    __m128i row = Load8(block);
#pragma GCC unroll 7
    for (int r = 0; r < 7; ++r) {
        const __m128i shifted = Load8(block + 1);
        const __m128i below = Load8(block + stride);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_unpacklo_epi64(row, row), _mm_unpacklo_epi64(shifted, below)));
        row = below;
        block += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

int ActivityAnySSE2(const uint8_t* block, int stride, int size) {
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
            const __m128i v = LoadAligned(p + x);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(v, Load(p + x + 1)));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(v, Load(q + x)));
        }
        for (; x < size; ++x) sum += std::abs(p[x] - p[x + 1]) + std::abs(p[x] - q[x]);
    }
    return Clamp(sum + LaneSum(acc));
}

QZ_PLAIN_REFERENCE int Sad16Ref(const uint8_t* a, const uint8_t* b, int stride) {
    int sum = 0;
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 16; ++x) sum += std::abs(a[x] - b[x]);
        a += stride;
        b += stride;
    }
    return sum;
}

int Sad16AlignedSSE2(const uint8_t* a, const uint8_t* b, int stride) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(LoadAligned(a), LoadAligned(b)));
        a += stride;
        b += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

// a at any byte. One unaligned 16-byte load per row: on current processors
// it beats two 8-byte loads by half.
int Sad16UnalignedSSE2(const uint8_t* a, const uint8_t* b, int stride) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(a), Load(b)));
        a += stride;
        b += stride;
    }
    return static_cast<int>(LaneSum(acc));
}

} // namespace block_metrics

int CalcBlockActivity(const uint8_t* block, int stride, int size) {
    using namespace block_metrics;
    if (size <= 1) return 0;
    const CpuCount& cpu = GlobalCpu();
    if (!cpu.HasSSE2()) return ActivityRef(block, stride, size);
    if (size == 16) return cpu.HasSSSE3() ? Activity16SSSE3(block, stride) : Activity16SSE2(block, stride);
    if (size == 8) return Activity8SSE2(block, stride);
    return ActivityAnySSE2(block, stride, size);
}

int CalcBlockSAD16(const uint8_t* a, const uint8_t* b, int stride) {
    using namespace block_metrics;
    const CpuCount& cpu = GlobalCpu();
    if (!cpu.HasSSE2()) return Sad16Ref(a, b, stride);
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) | static_cast<uintptr_t>(stride);
    return (misalign & 15) == 0 ? Sad16AlignedSSE2(a, b, stride) : Sad16UnalignedSSE2(a, b, stride);
}

} // namespace qz
