/*
 * Labels the sampled columns of one row with the nearest of the 24 clusters, in three
 * implementations that have to agree bit for bit. AssignRef takes the clusters one at a time in
 * 32-bit arithmetic. AssignSse2 and AssignSsse3 expand one macro body, differing only in the
 * absolute value, and pass three vectors of distances to LowestMinimum. DepthClusterKernelsFor
 * hands out a static table for the chosen instruction set. Nothing is kept between calls, so a
 * change to the distance has to be made in both AssignRef and the macro.
 */
#include "stereo/DepthClusterKernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstdlib>

namespace qz {
namespace depth_cluster {
namespace {

// Weights are fractions of 65536 applied to a difference times 128. Chroma comes to exactly 64 per
// step, so the vector body shifts left by 6 instead of multiplying.
constexpr uint32_t kChromaWeight = 32768;
constexpr uint32_t kLumaWeight = 2621;

inline uint32_t Sat16(uint32_t v) { return v > 65535u ? 65535u : v; }
inline uint32_t Cap255(int v) { return static_cast<uint32_t>(v > 255 ? 255 : v); }

// ---- reference ----

void AssignRef(const DepthClusterLanes* c, uint16_t wx, uint16_t wm, const DepthSampleRow* row, int x0, int step,
               int count, uint8_t* labels) {
    for (int i = 0; i < count; ++i) {
        const int x = x0 + i * step;
        const int u = row->u[x], v = row->v[x], y = row->y[x], mx = row->mvx[x], my = row->mvy[x];
        uint32_t best = 0xFFFFFFFFu;
        int label = 0;
        for (int k = 0; k < kDepthClusterCount; ++k) {
            // The capped difference keeps the products within 32 bits: even with a weight of
            // 65535, 255 * 128 * 65535 is 2139062400.
            const uint32_t chroma = (Cap255(std::abs(u - c->u[k]) + std::abs(v - c->v[k])) * 128u * kChromaWeight) >> 16;
            const uint32_t column = (Cap255(std::abs(x - c->column[k])) * 128u * wx) >> 16;
            const uint32_t motion = (Cap255(std::abs(mx - c->mvx[k]) + std::abs(my - c->mvy[k])) * 128u * wm) >> 16;
            // Luma needs no cap, since two values of 0..255 differ by 255 at most.
            const uint32_t luma = (static_cast<uint32_t>(std::abs(y - c->y[k])) * 128u * kLumaWeight) >> 16;
            // No term is negative, so clipping after each addition gives the same result as the
            // vector body, which adds the terms in pairs.
            const uint32_t d = Sat16(Sat16(Sat16(chroma + column) + motion) + luma);
            // The strict comparison leaves a tie with the lower cluster. Label 0 is never a
            // leftover: the first distance is at most 65535 and beats the start value.
            if (d < best) {
                best = d;
                label = k;
            }
        }
        // Labels are stored by column, not by sample number, so the columns skipped by step keep
        // what they held.
        labels[x] = static_cast<uint8_t>(label);
    }
}

// ---- SIMD ----
// Eight clusters a vector, three vectors. The sums are unsigned; biased by
// 0x8000 they order correctly under the signed minimum SSE2 has. The least
// distance is spread to every lane, and the lowest lane equal to it is the
// label (the masks of the three vectors joined, lowest bit first).

inline __m128i AbsSse2(__m128i d) { return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d)); }
// The target attribute permits the SSSE3 instruction in this function alone. For -32768 both
// versions return the same bits, 0x8000.
__attribute__((target("ssse3"))) inline __m128i AbsSsse3(__m128i d) { return _mm_abs_epi16(d); }

// The load needs 16-byte alignment. The struct is aligned to 16 and each of its arrays takes 48
// bytes, so offsets 0, 8 and 16 are all aligned.
inline __m128i Lanes(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

inline int LowestMinimum(__m128i d0, __m128i d1, __m128i d2) {
    __m128i m = _mm_min_epi16(_mm_min_epi16(d0, d1), d2);
    // Swaps the 64-bit halves, then neighbouring 32-bit pairs, then the 16-bit halves of each
    // pair; after three steps every lane holds the minimum.
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_min_epi16(m, _mm_or_si128(_mm_slli_epi32(m, 16), _mm_srli_epi32(m, 16)));
    const uint64_t mask = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(d0, m)))) |
                          (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(d1, m)))) << 16) |
                          (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(d2, m)))) << 32);
    // Each lane gives two mask bits, hence the shift. A minimum in lane 3 of d1 sets bit 16 + 6 =
    // 22, and 22 >> 1 is cluster 11. The mask cannot be zero, which the bit count requires,
    // because m came from one of the three vectors.
    return __builtin_ctzll(mask) >> 1;
}

// One body for both levels; ABS is the absolute value of 16-bit lanes.
// Lambdas would not carry the target of the enclosing function: a block.
#define QZ_DEPTH_GROUP_DISTANCE(ABS, g, out)                                                                        \
    __m128i out;                                                                                                    \
    {                                                                                                               \
        const int o = 8 * (g);                                                                                      \
        const __m128i uv = _mm_add_epi16(ABS(_mm_sub_epi16(su, Lanes(c->u + o))),                                   \
                                         ABS(_mm_sub_epi16(sv, Lanes(c->v + o))));                                  \
        const __m128i chroma = _mm_slli_epi16(_mm_min_epi16(uv, k255), 6);                                          \
        const __m128i dc = _mm_min_epi16(ABS(_mm_sub_epi16(sx, Lanes(c->column + o))), k255);                       \
        const __m128i column = _mm_mulhi_epu16(_mm_slli_epi16(dc, 7), columnWeight);                                \
        const __m128i dm = _mm_add_epi16(ABS(_mm_sub_epi16(smx, Lanes(c->mvx + o))),                                \
                                         ABS(_mm_sub_epi16(smy, Lanes(c->mvy + o))));                               \
        const __m128i motion = _mm_mulhi_epu16(_mm_slli_epi16(_mm_min_epi16(dm, k255), 7), motionWeight);           \
        const __m128i luma = _mm_mulhi_epu16(_mm_slli_epi16(ABS(_mm_sub_epi16(sy, Lanes(c->y + o))), 7), lumaWeight); \
        out = _mm_xor_si128(_mm_adds_epu16(_mm_adds_epu16(chroma, column), _mm_adds_epu16(motion, luma)), bias);    \
    }

// Each turn broadcasts one sample against all clusters, so any count works without a remainder
// loop. Weights above 32767 turn negative in the cast but keep their bits, and the multiply reads
// them as unsigned. Columns have to fit a signed 16-bit lane.
#define QZ_DEPTH_ASSIGN_BODY(ABS)                                                                                   \
    const __m128i k255 = _mm_set1_epi16(255);                                                                       \
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));                                              \
    const __m128i columnWeight = _mm_set1_epi16(static_cast<int16_t>(wx));                                          \
    const __m128i motionWeight = _mm_set1_epi16(static_cast<int16_t>(wm));                                          \
    const __m128i lumaWeight = _mm_set1_epi16(static_cast<int16_t>(kLumaWeight));                                   \
    for (int i = 0; i < count; ++i) {                                                                               \
        const int x = x0 + i * step;                                                                                \
        const __m128i su = _mm_set1_epi16(row->u[x]);                                                               \
        const __m128i sv = _mm_set1_epi16(row->v[x]);                                                               \
        const __m128i sy = _mm_set1_epi16(row->y[x]);                                                               \
        const __m128i smx = _mm_set1_epi16(row->mvx[x]);                                                            \
        const __m128i smy = _mm_set1_epi16(row->mvy[x]);                                                            \
        const __m128i sx = _mm_set1_epi16(static_cast<int16_t>(x));                                                 \
        QZ_DEPTH_GROUP_DISTANCE(ABS, 0, d0)                                                                         \
        QZ_DEPTH_GROUP_DISTANCE(ABS, 1, d1)                                                                         \
        QZ_DEPTH_GROUP_DISTANCE(ABS, 2, d2)                                                                         \
        labels[x] = static_cast<uint8_t>(LowestMinimum(d0, d1, d2));                                                \
    }

static_assert(kDepthClusterCount == 24, "three vectors of eight clusters");

void AssignSse2(const DepthClusterLanes* c, uint16_t wx, uint16_t wm, const DepthSampleRow* row, int x0, int step,
                int count, uint8_t* labels) {
    QZ_DEPTH_ASSIGN_BODY(AbsSse2)
}

__attribute__((target("ssse3"))) void AssignSsse3(const DepthClusterLanes* c, uint16_t wx, uint16_t wm,
                                                  const DepthSampleRow* row, int x0, int step, int count,
                                                  uint8_t* labels) {
    QZ_DEPTH_ASSIGN_BODY(AbsSsse3)
}

#undef QZ_DEPTH_ASSIGN_BODY
#undef QZ_DEPTH_GROUP_DISTANCE

} // namespace
} // namespace depth_cluster

const DepthClusterKernels& DepthClusterKernelsFor(Isa isa) {
    using namespace depth_cluster;
    static const DepthClusterKernels plain = {AssignRef};
    static const DepthClusterKernels sse2 = {AssignSse2};
    static const DepthClusterKernels ssse3 = {AssignSsse3};
    switch (isa) {
    case Isa::Scalar: return plain;
    case Isa::SSE2: return sse2;
    // Any level other than the two above lands here, so the caller must know that the CPU has
    // SSSE3.
    default: return ssse3;
    }
}

} // namespace qz
