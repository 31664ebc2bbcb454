#include "common/PlaneResizer.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/CpuCount.h"

namespace qz {

namespace {

constexpr int kOne = 16384; // Q14

// Left-aligned mapping of output sample x onto the source axis, in single
// precision: f = x * srcSize / dstSize, i = trunc(f), frac = f - i.
struct Mapping {
    float f;
    int i;
    float frac;
};

Mapping MapPosition(int x, int srcSize, int dstSize) {
    Mapping m;
    m.f = static_cast<float>(static_cast<int64_t>(x) * srcSize) / static_cast<float>(dstSize);
    m.i = static_cast<int>(m.f);
    m.frac = m.f - static_cast<float>(m.i);
    return m;
}

int RoundQ(float v) { return static_cast<int>(std::lrintf(v)); }

// The single-precision sine, taken as the correctly rounded value of the
// double result so that the tables do not depend on the float libm.
float SinF(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }

float Lanczos2(float d) {
    constexpr float kPi = 3.1415927f;
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kPiSqHalf = 4.9348025f;
    const float num = SinF(kPi * d) * SinF(kHalfPi * d);
    const float den = kPiSqHalf * (d * d);
    return num / den;
}

void BuildBilinearAxis(int srcSize, int dstSize, int32_t* taps, int16_t* weights) {
    for (int x = 0; x < dstSize; ++x) {
        const Mapping m = MapPosition(x, srcSize, dstSize);
        taps[x] = std::min(srcSize - 2, m.i);
        // Past the last pair the clamped index gives the last sample all.
        const int w1 = m.i < srcSize - 1 ? RoundQ(16384.0f * m.frac) : kOne;
        weights[2 * x] = static_cast<int16_t>(kOne - w1);
        weights[2 * x + 1] = static_cast<int16_t>(w1);
    }
}

void BuildLanczosAxis(int srcSize, int dstSize, int32_t* taps, int16_t* weights) {
    for (int x = 0; x < dstSize; ++x) {
        const Mapping m = MapPosition(x, srcSize, dstSize);
        taps[x] = std::clamp(m.i, 1, srcSize - 3) - 1;
        float w[4];
        float sum;
        if (m.frac < 0.000001f) {
            w[0] = 0.0f, w[1] = 1.0f, w[2] = 0.0f, w[3] = 0.0f;
            sum = 1.0f;
        } else {
            for (int k = 0; k < 4; ++k)
                w[k] = Lanczos2(std::fabs(static_cast<float>(m.i - 1 + k) - m.f));
            sum = (w[0] + w[2]) + (w[1] + w[3]);
        }
        // Fold the weights of positions the clamped index moved off the edge.
        const float last = static_cast<float>(srcSize - 1);
        if (m.f < 1.0f) {
            const float a = w[0] + w[1];
            w[0] = a, w[1] = w[2], w[2] = w[3], w[3] = 0.0f;
        } else if (m.f >= last) {
            const float c = w[1] + w[2] + w[3];
            w[2] = w[0], w[3] = c, w[0] = 0.0f, w[1] = 0.0f;
        } else if (m.f >= last - 1.0f) {
            const float c = w[2] + w[3];
            w[3] = c, w[2] = w[1], w[1] = w[0], w[0] = 0.0f;
        }
        int q[4];
        for (int k = 0; k < 3; ++k) q[k] = RoundQ(w[k] * 16384.0f / sum);
        q[3] = kOne - q[0] - q[1] - q[2];
        for (int k = 0; k < 4; ++k) weights[4 * x + k] = static_cast<int16_t>(q[k]);
    }
}

uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
// A (lo, hi) pair of i16 weights broadcast for _mm_madd_epi16.
__m128i PairWeights(int16_t lo, int16_t hi) {
    return _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(lo) |
                                           (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

// One scalar column of each pass; shared by the references and the ragged
// edges of the SIMD forms.
inline int16_t H4Column(const uint8_t* s, const int32_t* taps, const int16_t* weights, int x) {
    const uint8_t* p = s + taps[x];
    const int16_t* q = weights + 4 * x;
    return static_cast<int16_t>((p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3]) >> 8);
}
inline int16_t H2Column(const uint8_t* s, const int32_t* taps, const int16_t* weights, int x) {
    const uint8_t* p = s + taps[x];
    const int16_t* w = weights + 2 * x;
    return static_cast<int16_t>((p[0] * w[0] + p[1] * w[1]) >> 8);
}
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The index of the only nonzero tap when a row's weights are one whole tap,
// else -1.
inline int SingleTap(const int16_t* q) {
    for (int k = 0; k < 4; ++k)
        if (q[k] == kOne) return q[(k + 1) & 3] == 0 && q[(k + 2) & 3] == 0 && q[(k + 3) & 3] == 0 ? k : -1;
    return -1;
}

// Large outputs are not read back soon: bypass the cache where aligned.
// Returns whether the store was a streaming one.
inline bool Store16(uint8_t* d, __m128i v) {
    __m128i* p = reinterpret_cast<__m128i*>(d);
    if ((reinterpret_cast<uintptr_t>(p) & 15) == 0) {
        _mm_stream_si128(p, v);
        return true;
    }
    _mm_storeu_si128(p, v);
    return false;
}

} // namespace

// ---- horizontal passes ----

void ResizeHorizontal4Ref(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                          ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights, int x0,
                          int x1) {
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        for (int x = x0; x < x1; ++x) t[x] = H4Column(s, taps, weights, x);
    }
}

namespace {
// Four columns c..c+3 from their regrouped weights: the taps of c and c + 2
// share one multiply-add, those of c + 1 and c + 3 another.
inline __m128i H4Group(const uint8_t* s, const int32_t* taps, const int16_t* ws, int c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_cvtsi32_si128(static_cast<int>(Load32(s + taps[c])));
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(Load32(s + taps[c + 1])));
    const __m128i c2 = _mm_cvtsi32_si128(static_cast<int>(Load32(s + taps[c + 2])));
    const __m128i d = _mm_cvtsi32_si128(static_cast<int>(Load32(s + taps[c + 3])));
    // (s0 s1) of c, (s0 s1) of c + 2, (s2 s3) of c, (s2 s3) of c + 2.
    const __m128i p02 = _mm_unpacklo_epi8(_mm_unpacklo_epi16(a, c2), zero);
    const __m128i p13 = _mm_unpacklo_epi8(_mm_unpacklo_epi16(b, d), zero);
    const __m128i m02 = _mm_madd_epi16(p02, _mm_load_si128(reinterpret_cast<const __m128i*>(ws)));
    const __m128i m13 = _mm_madd_epi16(p13, _mm_load_si128(reinterpret_cast<const __m128i*>(ws + 8)));
    // Sums in the order c, c + 2, c + 1, c + 3, then back in column order.
    const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(m02, m13), _mm_unpackhi_epi64(m02, m13));
    return _mm_srai_epi32(_mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 1, 2, 0)), 8);
}
} // namespace

void ResizeHorizontal4SSE2(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                           ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights,
                           const int16_t* weightsSimd, int x0, int x1) {
    if (x0 >= x1) return;
    const int head = std::min(x1, (x0 + 7) & ~7);
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        int x = x0;
        for (; x < head; ++x) t[x] = H4Column(s, taps, weights, x);
        for (; x + 8 <= x1; x += 8) {
            const int16_t* ws = weightsSimd + 4 * x; // 16 values per group of 4
            const __m128i lo = H4Group(s, taps, ws, x);
            const __m128i hi = H4Group(s, taps, ws + 16, x + 4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), _mm_packs_epi32(lo, hi));
        }
        for (; x < x1; ++x) t[x] = H4Column(s, taps, weights, x);
    }
}

__attribute__((target("ssse3"))) void ResizeHorizontal4SSSE3(
    const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp, ptrdiff_t tempStride,
    const int32_t* taps, const int16_t* weights, const int16_t* weightsSimd, const uint8_t* shuffle,
    const int32_t* shuffleBase, int x0, int x1) {
    if (x0 >= x1) return;
    const int head = std::min(x1, (x0 + 7) & ~7);
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        int x = x0;
        for (; x < head; ++x) t[x] = H4Column(s, taps, weights, x);
        for (; x + 8 <= x1; x += 8) {
            const int g = x >> 3;
            const int base = shuffleBase[g];
            __m128i out;
            if (base >= 0) {
                // Masks 0, 1 give taps (0 1) and (2 3) of columns 0..3 as i16,
                // masks 2, 3 those of columns 4..7; the weights follow in the
                // same order, so two pmaddwd and one add make four sums.
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base));
                const __m128i* m = reinterpret_cast<const __m128i*>(shuffle + 128 * static_cast<size_t>(g));
                const __m128i p0 = _mm_madd_epi16(_mm_shuffle_epi8(v, _mm_load_si128(m)), _mm_load_si128(m + 4));
                const __m128i p1 = _mm_madd_epi16(_mm_shuffle_epi8(v, _mm_load_si128(m + 1)), _mm_load_si128(m + 5));
                const __m128i p2 = _mm_madd_epi16(_mm_shuffle_epi8(v, _mm_load_si128(m + 2)), _mm_load_si128(m + 6));
                const __m128i p3 = _mm_madd_epi16(_mm_shuffle_epi8(v, _mm_load_si128(m + 3)), _mm_load_si128(m + 7));
                out = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(p0, p1), 8),
                                      _mm_srai_epi32(_mm_add_epi32(p2, p3), 8));
            } else {
                const int16_t* ws = weightsSimd + 4 * x;
                out = _mm_packs_epi32(H4Group(s, taps, ws, x), H4Group(s, taps, ws + 16, x + 4));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), out);
        }
        for (; x < x1; ++x) t[x] = H4Column(s, taps, weights, x);
    }
}

void ResizeHorizontal2Ref(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                          ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights, int x0,
                          int x1) {
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        for (int x = x0; x < x1; ++x) t[x] = H2Column(s, taps, weights, x);
    }
}

void ResizeHorizontal2SSE2(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                           ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights, int x0,
                           int x1) {
    if (x0 >= x1) return;
    const int head = std::min(x1, (x0 + 7) & ~7);
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        int x = x0;
        for (; x < head; ++x) t[x] = H2Column(s, taps, weights, x);
        for (; x + 8 <= x1; x += 8) {
            const int32_t* j = taps + x;
            __m128i v = _mm_cvtsi32_si128(Load16(s + j[0]));
            v = _mm_insert_epi16(v, Load16(s + j[1]), 1);
            v = _mm_insert_epi16(v, Load16(s + j[2]), 2);
            v = _mm_insert_epi16(v, Load16(s + j[3]), 3);
            v = _mm_insert_epi16(v, Load16(s + j[4]), 4);
            v = _mm_insert_epi16(v, Load16(s + j[5]), 5);
            v = _mm_insert_epi16(v, Load16(s + j[6]), 6);
            v = _mm_insert_epi16(v, Load16(s + j[7]), 7);
            const __m128i* w = reinterpret_cast<const __m128i*>(weights + 2 * x);
            const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), _mm_loadu_si128(w)), 8);
            const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), _mm_loadu_si128(w + 1)), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), _mm_packs_epi32(lo, hi));
        }
        for (; x < x1; ++x) t[x] = H2Column(s, taps, weights, x);
    }
}

// ---- vertical passes ----

void ResizeVertical4Ref(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                        ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                        int x0, int x1, int dstOffset) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* t = temp + taps[y] * tempStride;
        const int16_t* q = weights + 4 * y;
        uint8_t* d = dst + y * dstStride;
        for (int x = x0; x < x1; ++x) {
            const int v = t[x] * q[0] + t[x + tempStride] * q[1] + t[x + 2 * tempStride] * q[2] +
                          t[x + 3 * tempStride] * q[3];
            d[x + dstOffset] = ClampByte((v + 0x80000) >> 20);
        }
    }
}

void ResizeVertical4SSE2(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                         ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                         int x0, int x1, int dstOffset) {
    if (x0 >= x1) return;
    const int head = std::min(x1, (x0 + 15) & ~15);
    const __m128i round = _mm_set1_epi32(0x80000);
    bool streamed = false;
    for (int y = 0; y < rows; ++y) {
        const int16_t* t0 = temp + taps[y] * tempStride;
        const int16_t* t1 = t0 + tempStride;
        const int16_t* t2 = t1 + tempStride;
        const int16_t* t3 = t2 + tempStride;
        const int16_t* q = weights + 4 * y;
        uint8_t* d = dst + y * dstStride;
        auto one = [&](int x) {
            const int v = t0[x] * q[0] + t1[x] * q[1] + t2[x] * q[2] + t3[x] * q[3];
            d[x + dstOffset] = ClampByte((v + 0x80000) >> 20);
        };
        const __m128i w01 = PairWeights(q[0], q[1]);
        const __m128i w23 = PairWeights(q[2], q[3]);
        int x = x0;
        for (; x < head; ++x) one(x);
        // A row on a source row (every integer upscale has them) takes one
        // tap whole: (t * 16384 + 0x80000) >> 20 is exactly (t + 32) >> 6.
        const int single = SingleTap(q);
        if (single >= 0) {
            const int16_t* ts = t0 + single * tempStride;
            const __m128i bias = _mm_set1_epi16(32);
            for (; x + 16 <= x1; x += 16) {
                // Saturating: anything that saturates clamps to 255 anyway.
                const __m128i a = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ts + x)), bias);
                const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ts + x + 8)), bias);
                const __m128i out = _mm_packus_epi16(_mm_srai_epi16(a, 6), _mm_srai_epi16(b, 6));
                streamed |= Store16(d + (x + dstOffset), out);
            }
        }
        for (; x + 16 <= x1; x += 16) {
            __m128i half[2];
            for (int h = 0; h < 2; ++h) {
                const int o = x + 8 * h;
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t0 + o));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t1 + o));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t2 + o));
                const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t3 + o));
                __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01),
                                           _mm_madd_epi16(_mm_unpacklo_epi16(c, e), w23));
                __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01),
                                           _mm_madd_epi16(_mm_unpackhi_epi16(c, e), w23));
                lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 20);
                hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 20);
                half[h] = _mm_packs_epi32(lo, hi);
            }
            streamed |= Store16(d + (x + dstOffset), _mm_packus_epi16(half[0], half[1]));
        }
        for (; x < x1; ++x) one(x);
    }
    // Streaming stores are weakly ordered: publish them before returning.
    if (streamed) _mm_sfence();
}

void ResizeVertical2Ref(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                        ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                        int x0, int x1, int dstOffset) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* t = temp + taps[y] * tempStride;
        const int16_t* w = weights + 2 * y;
        uint8_t* d = dst + y * dstStride;
        for (int x = x0; x < x1; ++x) {
            const int v = t[x] * w[0] + t[x + tempStride] * w[1];
            // Never outside 0..255 for intermediates of the horizontal pass.
            d[x + dstOffset] = ClampByte((v + 0x80000) >> 20);
        }
    }
}

void ResizeVertical2SSE2(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                         ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                         int x0, int x1, int dstOffset) {
    if (x0 >= x1) return;
    const int head = std::min(x1, (x0 + 15) & ~15);
    const __m128i round = _mm_set1_epi32(0x80000);
    for (int y = 0; y < rows; ++y) {
        const int16_t* t0 = temp + taps[y] * tempStride;
        const int16_t* t1 = t0 + tempStride;
        const int16_t* w = weights + 2 * y;
        uint8_t* d = dst + y * dstStride;
        auto one = [&](int x) { d[x + dstOffset] = ClampByte((t0[x] * w[0] + t1[x] * w[1] + 0x80000) >> 20); };
        const __m128i w01 = PairWeights(w[0], w[1]);
        int x = x0;
        for (; x < head; ++x) one(x);
        for (; x + 16 <= x1; x += 16) {
            __m128i half[2];
            for (int h = 0; h < 2; ++h) {
                const int o = x + 8 * h;
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t0 + o));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t1 + o));
                const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01), round), 20);
                const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01), round), 20);
                half[h] = _mm_packs_epi32(lo, hi);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (x + dstOffset)), _mm_packus_epi16(half[0], half[1]));
        }
        for (; x < x1; ++x) one(x);
    }
}

// ---- PlaneResizer ----

PlaneResizer::~PlaneResizer() { FreeBuffers(); }

void PlaneResizer::Init(int srcWidth_, int srcHeight_, int srcStride_, int compareStride_,
                        int dstWidth_, int dstHeight_, int dstStride_) {
    srcWidth = srcWidth_;
    srcHeight = srcHeight_;
    srcStride = srcStride_;
    compareStride = compareStride_;
    dstWidth = dstWidth_;
    dstHeight = dstHeight_;
    dstStride = dstStride_;
    temp.reset();
    if (srcHeight > 0 && dstWidth > 0)
        temp = Allocate<int16_t>(static_cast<size_t>(TempStride()) * static_cast<size_t>(srcHeight));
    BuildBilinearTables();
    BuildLanczos2Tables();
}

void PlaneResizer::FreeBuffers() {
    srcWidth = srcHeight = srcStride = compareStride = 0;
    dstWidth = dstHeight = dstStride = 0;
    temp.reset();
    FreeBilinearTables();
    FreeLanczos2Tables();
}

void PlaneResizer::FreeBilinearTables() {
    bilinearX.reset();
    bilinearXWeights.reset();
    bilinearY.reset();
    bilinearYWeights.reset();
}

void PlaneResizer::FreeLanczos2Tables() {
    lanczosX.reset();
    lanczosXWeights.reset();
    lanczosXWeightsSimd.reset();
    lanczosXShuffle.reset();
    lanczosXShuffleBase.reset();
    lanczosY.reset();
    lanczosYWeights.reset();
}

void PlaneResizer::BuildBilinearTables() {
    FreeBilinearTables();
    // Two taps need two source samples on each axis.
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth < 2 || srcHeight < 2 || !temp) return;
    bilinearX = Allocate<int32_t>(dstWidth);
    bilinearXWeights = Allocate<int16_t>(2 * static_cast<size_t>(dstWidth));
    bilinearY = Allocate<int32_t>(dstHeight);
    bilinearYWeights = Allocate<int16_t>(2 * static_cast<size_t>(dstHeight));
    BuildBilinearAxis(srcWidth, dstWidth, bilinearX.get(), bilinearXWeights.get());
    BuildBilinearAxis(srcHeight, dstHeight, bilinearY.get(), bilinearYWeights.get());
}

void PlaneResizer::BuildLanczos2Tables() {
    FreeLanczos2Tables();
    // Four taps need four source samples on each axis.
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth < 4 || srcHeight < 4 || !temp) return;
    lanczosX = Allocate<int32_t>(dstWidth);
    lanczosXWeights = Allocate<int16_t>(4 * static_cast<size_t>(dstWidth));
    lanczosY = Allocate<int32_t>(dstHeight);
    lanczosYWeights = Allocate<int16_t>(4 * static_cast<size_t>(dstHeight));
    BuildLanczosAxis(srcWidth, dstWidth, lanczosX.get(), lanczosXWeights.get());
    BuildLanczosAxis(srcHeight, dstHeight, lanczosY.get(), lanczosYWeights.get());

    // Per group of four columns c..c+3: (q0 q1) of c and c+2, (q2 q3) of c and
    // c+2, then the same for c+1 and c+3 -- the order the SIMD gather builds.
    const int groups = dstWidth / 4;
    lanczosXWeightsSimd = Allocate<int16_t>(16 * static_cast<size_t>(groups));
    const int16_t* q = lanczosXWeights.get();
    for (int g = 0; g < groups; ++g) {
        int16_t* out = lanczosXWeightsSimd.get() + 16 * g;
        const int c = 4 * g;
        for (int half = 0; half < 2; ++half) {
            const int16_t* a = q + 4 * (c + half);
            const int16_t* b = q + 4 * (c + half + 2);
            int16_t* o = out + 8 * half;
            o[0] = a[0], o[1] = a[1], o[2] = b[0], o[3] = b[1];
            o[4] = a[2], o[5] = a[3], o[6] = b[2], o[7] = b[3];
        }
    }

    // Per group of eight columns: the offset of one 16-byte load that holds
    // every tap (kept inside the row), then four pshufb masks and four weight
    // vectors: taps (0 1) of columns 0..3, taps (2 3) of columns 0..3, then
    // the same for columns 4..7, the taps zero-extended to i16.
    const int octets = dstWidth / 8;
    lanczosXShuffle = Allocate<uint8_t>(128 * static_cast<size_t>(octets));
    lanczosXShuffleBase = Allocate<int32_t>(std::max(octets, 1));
    const int32_t* j = lanczosX.get();
    for (int g = 0; g < octets; ++g) {
        const int c = 8 * g;
        const int base = std::min(j[c], srcWidth - 16);
        const bool fits = base >= 0 && j[c + 7] + 3 - base <= 15;
        lanczosXShuffleBase[g] = fits ? base : -1;
        uint8_t* m = lanczosXShuffle.get() + 128 * g;
        int16_t w[32];
        for (int v = 0; v < 4; ++v)
            for (int k = 0; k < 4; ++k)
                for (int h = 0; h < 2; ++h) {
                    const int col = c + 4 * (v >> 1) + k, tap = 2 * (v & 1) + h;
                    const int lane = 16 * v + 4 * k + 2 * h;
                    m[lane] = fits ? static_cast<uint8_t>(j[col] + tap - base) : 0x80;
                    m[lane + 1] = 0x80;
                    w[8 * v + 2 * k + h] = q[4 * col + tap];
                }
        std::memcpy(m + 64, w, sizeof w);
    }
}

void PlaneResizer::HorizontalPass4(const uint8_t* src, ptrdiff_t stride, int x0, int x1) {
    if (!lanczosX) return;
    x0 = std::max(x0, 0), x1 = std::min(x1, dstWidth);
    if (GlobalCpu().HasSSSE3())
        ResizeHorizontal4SSSE3(src, stride, srcHeight, temp.get(), TempStride(), lanczosX.get(),
                               lanczosXWeights.get(), lanczosXWeightsSimd.get(), lanczosXShuffle.get(),
                               lanczosXShuffleBase.get(), x0, x1);
    else if (GlobalCpu().HasSSE2())
        ResizeHorizontal4SSE2(src, stride, srcHeight, temp.get(), TempStride(), lanczosX.get(),
                              lanczosXWeights.get(), lanczosXWeightsSimd.get(), x0, x1);
    else
        ResizeHorizontal4Ref(src, stride, srcHeight, temp.get(), TempStride(), lanczosX.get(),
                             lanczosXWeights.get(), x0, x1);
}

void PlaneResizer::VerticalPass4(uint8_t* dst, int x0, int x1, int dstOffset) {
    if (!lanczosY) return;
    x0 = std::max(x0, 0), x1 = std::min(x1, dstWidth);
    auto pass = GlobalCpu().HasSSE2() ? ResizeVertical4SSE2 : ResizeVertical4Ref;
    pass(temp.get(), TempStride(), dst, dstStride, dstHeight, lanczosY.get(), lanczosYWeights.get(),
         x0, x1, dstOffset);
}

void PlaneResizer::HorizontalPass2(const uint8_t* src, ptrdiff_t stride, int x0, int x1) {
    if (!bilinearX) return;
    x0 = std::max(x0, 0), x1 = std::min(x1, dstWidth);
    auto pass = GlobalCpu().HasSSE2() ? ResizeHorizontal2SSE2 : ResizeHorizontal2Ref;
    pass(src, stride, srcHeight, temp.get(), TempStride(), bilinearX.get(), bilinearXWeights.get(),
         x0, x1);
}

void PlaneResizer::VerticalPass2(uint8_t* dst, int x0, int x1, int dstOffset) {
    if (!bilinearY) return;
    x0 = std::max(x0, 0), x1 = std::min(x1, dstWidth);
    auto pass = GlobalCpu().HasSSE2() ? ResizeVertical2SSE2 : ResizeVertical2Ref;
    pass(temp.get(), TempStride(), dst, dstStride, dstHeight, bilinearY.get(), bilinearYWeights.get(),
         x0, x1, dstOffset);
}

void PlaneResizer::Run(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int kernel, int x0,
                       int x1, int dstOffset) {
    if (!src || !dst || x0 >= x1) return;
    if (kernel == KernelLanczos2) {
        if (!lanczosX) return;
        HorizontalPass4(src, stride, x0, x1);
        VerticalPass4(dst, x0, x1, dstOffset);
    } else if (kernel == KernelBilinear) {
        if (!bilinearX) return;
        HorizontalPass2(src, stride, x0, x1);
        VerticalPass2(dst, x0, x1, dstOffset);
    }
}

CompareBand ProcessedBand(int w, int region) {
    switch (region) {
    case 0: return {0, w, 0};
    case 1:
    case 5: return {0, w / 2, 0};
    case 2:
    case 6: return {w / 2, w, 0};
    case 3: return {w / 4, w / 4 + w / 2, -(w / 4)};
    case 4: return {w / 4, w / 4 + (w - w / 2), w / 2 - w / 4};
    default: return {}; // 7: the other picture only
    }
}

CompareBand UnprocessedBand(int w, int region) {
    switch (region) {
    case 1:
    case 5: return {w / 2, w, 0};
    case 2:
    case 6: return {0, w / 2, 0};
    case 3: return {w / 4, w / 4 + (w - w / 2), w / 2 - w / 4};
    case 4: return {w / 4, w / 4 + w / 2, -(w / 4)};
    case 7: return {0, w, 0};
    default: return {}; // 0: the processed picture only
    }
}

void PlaneResizer::Scale(const uint8_t* src, uint8_t* dst, int kernel, int region) {
    const CompareBand b = ProcessedBand(dstWidth, region);
    if (!b.Empty()) Run(src, srcStride, dst, kernel, b.x0, b.x1, b.offset);
}

void PlaneResizer::ScaleRegionBilinear(const uint8_t* src, uint8_t* dst, int region) {
    const CompareBand b = UnprocessedBand(dstWidth, region);
    if (!b.Empty()) Run(src, compareStride, dst, KernelBilinear, b.x0, b.x1, b.offset);
}

} // namespace qz
