/*
 * Scales 8-bit planes in two separable integer passes, each in a plain scalar form and in vector
 * forms. A horizontal pass weighs source bytes with Q14 weights into signed 16-bit rows that carry
 * six fraction bits, and a vertical pass then weighs those rows into rounded, clamped bytes. Both
 * passes touch only columns x0 up to x1, so the two must be run over the same columns. The vector
 * forms repeat the scalar arithmetic and finish leftover columns in scalar code, which keeps block
 * borders invisible. PlaneResizerKernelsFor picks the set of passes by instruction set.
 */
#include "common/PlaneResizerKernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "common/SimdLoadStore.h"

namespace qz {
namespace plane_resizer {
using namespace simd;
namespace {

// The tables give every column or row weights that sum to exactly this, so a flat area keeps its
// value. SingleTap relies on it being the same scale the tables are built with.
constexpr int kOne = 16384; // Q14


// One scalar column of each pass; shared by the references and the ragged
// edges of the SIMD forms.
inline int16_t H4Column(const uint8_t* s, const int32_t* taps, const int16_t* weights, int x) {
    const uint8_t* p = s + taps[x];
    const int16_t* q = weights + 4 * x;
    // The shift drops 8 of the 14 weight bits and leaves a sample times 64. Four taps of 200 give
    // 200 * 16384 >> 8 = 12800. The negative lobes of the 4-tap kernel can push the sum below 0 or
    // above 255 * 64 = 16320, so the result stays signed and is clamped only after the vertical
    // pass.
    return static_cast<int16_t>((p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3]) >> 8);
}
// Two-tap counterpart with the same scale: samples 100 and 200 at weights 8192 each give 2457600
// >> 8 = 9600, which is 150 * 64.
inline int16_t H2Column(const uint8_t* s, const int32_t* taps, const int16_t* weights, int x) {
    const uint8_t* p = s + taps[x];
    const int16_t* w = weights + 2 * x;
    return static_cast<int16_t>((p[0] * w[0] + p[1] * w[1]) >> 8);
}
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The index of the only nonzero tap when a row's weights are one whole tap,
// else -1.
inline int SingleTap(const int16_t* q) {
    // Finding a weight of kOne is not enough, as negative weights allow a row such as -5, 16384,
    // 5, 0 that still sums to kOne. The index wraps with & 3 to test the three other taps,
    // whichever k matched.
    for (int k = 0; k < 4; ++k)
        if (q[k] == kOne) return q[(k + 1) & 3] == 0 && q[(k + 2) & 3] == 0 && q[(k + 3) & 3] == 0 ? k : -1;
    return -1;
}

// Large outputs are not read back soon: bypass the cache where aligned.
// Returns whether the store was a streaming one.
inline bool StreamBytes16(uint8_t* d, __m128i v) {
    __m128i* p = reinterpret_cast<__m128i*>(d);
    // _mm_stream_si128 faults on an address that is not a multiple of 16, so other addresses take
    // the ordinary unaligned store. A true result obliges the caller to issue a fence before it
    // returns.
    if ((reinterpret_cast<uintptr_t>(p) & 15) == 0) {
        _mm_stream_si128(p, v);
        return true;
    }
    _mm_storeu_si128(p, v);
    return false;
}

// ---- horizontal passes ----

void ResizeHorizontal4Ref(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp, ptrdiff_t tempStride,
                          const ResizeTaps& tables, int x0, int x1) {
    const int32_t* taps = tables.taps;
    const int16_t* weights = tables.weights;
    // Rows count from the first one wanted, since the caller has already advanced both src and
    // temp. Columns are absolute: t[x] belongs to output column x even when x0 is not 0.
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        for (int x = x0; x < x1; ++x) t[x] = H4Column(s, taps, weights, x);
    }
}

// Four columns c..c+3 from their regrouped weights: the taps of c and c + 2
// share one multiply-add, those of c + 1 and c + 3 another.
inline __m128i H4Group(const uint8_t* s, const int32_t* taps, const int16_t* ws, int c) {
    const __m128i zero = _mm_setzero_si128();
    // Each load takes exactly the four tap bytes of one column. The table keeps taps[c] at most
    // four below the source width, so the load ends inside the row.
    const __m128i a = _mm_cvtsi32_si128(static_cast<int>(LoadU32(s + taps[c])));
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(LoadU32(s + taps[c + 1])));
    const __m128i c2 = _mm_cvtsi32_si128(static_cast<int>(LoadU32(s + taps[c + 2])));
    const __m128i d = _mm_cvtsi32_si128(static_cast<int>(LoadU32(s + taps[c + 3])));
    // (s0 s1) of c, (s0 s1) of c + 2, (s2 s3) of c, (s2 s3) of c + 2.
    const __m128i p02 = _mm_unpacklo_epi8(_mm_unpacklo_epi16(a, c2), zero);
    const __m128i p13 = _mm_unpacklo_epi8(_mm_unpacklo_epi16(b, d), zero);
    // An aligned load: ws has to start on a 16-byte boundary. The callers ensure it by passing
    // only offsets that are whole groups of 16 weights into an aligned table.
    const __m128i m02 = _mm_madd_epi16(p02, _mm_load_si128(reinterpret_cast<const __m128i*>(ws)));
    const __m128i m13 = _mm_madd_epi16(p13, _mm_load_si128(reinterpret_cast<const __m128i*>(ws + 8)));
    // Sums in the order c, c + 2, c + 1, c + 3, then back in column order.
    const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(m02, m13), _mm_unpackhi_epi64(m02, m13));
    return _mm_srai_epi32(_mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 1, 2, 0)), 8);
}

void ResizeHorizontal4Sse2(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp, ptrdiff_t tempStride,
                           const ResizeTaps& tables, int x0, int x1) {
    const int32_t* taps = tables.taps;
    const int16_t* weights = tables.weights;
    const int16_t* weightsSimd = tables.weightsSimd;
    if (x0 >= x1) return;
    // The regrouped weights are laid out in groups counted from column 0, so the vector loop may
    // only start at a multiple of 8. With x0 = 5 and x1 = 30, columns 5 to 7 are scalar, 8 to 23
    // go in two vector steps, and 24 to 29 are scalar again.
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

// The target attribute lets this one function use SSSE3 while the rest of the file is built for
// the baseline, so it must be reached only on a processor that has it. It replaces four separate
// loads per group with one 16-byte load and byte shuffles.
__attribute__((target("ssse3"))) void ResizeHorizontal4Ssse3(const uint8_t* src, ptrdiff_t srcStride, int rows,
                                                             int16_t* temp, ptrdiff_t tempStride,
                                                             const ResizeTaps& tables, int x0, int x1) {
    const int32_t* taps = tables.taps;
    const int16_t* weights = tables.weights;
    const int16_t* weightsSimd = tables.weightsSimd;
    const uint8_t* shuffle = tables.shuffle;
    const int32_t* shuffleBase = tables.shuffleBase;
    if (x0 >= x1) return;
    const int head = std::min(x1, (x0 + 7) & ~7);
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        int x = x0;
        for (; x < head; ++x) t[x] = H4Column(s, taps, weights, x);
        for (; x + 8 <= x1; x += 8) {
            const int g = x >> 3;
            // Negative when the taps of these eight columns do not fit one 16-byte load inside the
            // row. That happens with strong reduction: at 3 to 1 the first taps alone spread over
            // 21 bytes. It also happens with sources narrower than 16 samples. The choice is made
            // per group, so one row can mix both branches.
            const int base = shuffleBase[g];
            __m128i out;
            if (base >= 0) {
                // Masks 0, 1 give taps (0 1) and (2 3) of columns 0..3 as i16,
                // masks 2, 3 those of columns 4..7; the weights follow in the
                // same order, so two pmaddwd and one add make four sums.
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base));
                // Each group of eight columns owns 128 bytes: four shuffle masks, then the four
                // weight vectors reached as m + 4 to m + 7. The aligned loads below depend on that
                // size and on the table's own alignment.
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

void ResizeHorizontal2Ref(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp, ptrdiff_t tempStride,
                          const ResizeTaps& tables, int x0, int x1) {
    const int32_t* taps = tables.taps;
    const int16_t* weights = tables.weights;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + row * srcStride;
        int16_t* t = temp + row * tempStride;
        for (int x = x0; x < x1; ++x) t[x] = H2Column(s, taps, weights, x);
    }
}

void ResizeHorizontal2Sse2(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp, ptrdiff_t tempStride,
                           const ResizeTaps& tables, int x0, int x1) {
    const int32_t* taps = tables.taps;
    const int16_t* weights = tables.weights;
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
            // The bytes must come as one pair per column in column order, because the weights are
            // read straight from the plain table, where w0 and w1 of each column already sit side
            // by side. No regrouped table is needed here.
            const __m128i v = GatherBytePairs8(s, j);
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
        // taps[y] is relative to temp, which holds just a window of the intermediate rows. If the
        // window starts at row 20, a tap on row 25 arrives here as 5.
        const int16_t* t = temp + taps[y] * tempStride;
        const int16_t* q = weights + 4 * y;
        uint8_t* d = dst + y * dstStride;
        for (int x = x0; x < x1; ++x) {
            const int v = t[x] * q[0] + t[x + tempStride] * q[1] + t[x + 2 * tempStride] * q[2] +
                          t[x + 3 * tempStride] * q[3];
            // Weights carry 14 fraction bits and the intermediate 6, hence the shift by 20, with
            // 0x80000 as one half. An intermediate of 12800 in all rows gives 12800 * 16384 +
            // 0x80000, which shifts down to 200. Overshoot of the 4-tap kernel on either side is
            // cut off by the clamp.
            d[x + dstOffset] = ClampByte((v + 0x80000) >> 20);
        }
    }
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

// Both SIMD vertical passes: Taps / 2 multiply-adds of row pairs per group
// of 8 columns. The 4-tap pass also takes rows that sit on a source row
// whole and streams its output.
template <int Taps>
void ResizeVerticalSse2(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst, ptrdiff_t dstStride, int rows,
                        const int32_t* taps, const int16_t* weights, int x0, int x1, int dstOffset) {
    static_assert(Taps == 2 || Taps == 4);
    if (x0 >= x1) return;
    // Rounds the column index, not the destination address. With x0 = 250 and dstOffset = -250 the
    // vector loop starts at column 256 but writes at byte 6 of the row, which is why StreamBytes16
    // tests the address itself.
    const int head = std::min(x1, (x0 + 15) & ~15);
    const __m128i round = _mm_set1_epi32(0x80000);
    // Collected over all rows so that a single fence at the end covers every streamed store.
    bool streamed = false;
    for (int y = 0; y < rows; ++y) {
        const int16_t* t[Taps];
        t[0] = temp + taps[y] * tempStride;
        for (int k = 1; k < Taps; ++k) t[k] = t[k - 1] + tempStride;
        const int16_t* q = weights + Taps * y;
        uint8_t* d = dst + y * dstStride;
        // Scalar form of one output column for the ragged ends. It has to round and clamp exactly
        // as the vector loops do, or a seam would show at the block borders.
        auto one = [&](int x) {
            int v = 0;
            for (int k = 0; k < Taps; ++k) v += t[k][x] * q[k];
            d[x + dstOffset] = ClampByte((v + 0x80000) >> 20);
        };
        __m128i w[Taps / 2];
        // w[k] is matched with rows 2k and 2k + 1 interleaved, so one multiply-add yields t[2k] *
        // q[2k] + t[2k + 1] * q[2k + 1] for a column.
        for (int k = 0; k < Taps / 2; ++k) w[k] = PairWeights(q[2 * k], q[2 * k + 1]);
        int x = x0;
        for (; x < head; ++x) one(x);
        if constexpr (Taps == 4) {
            // A row on a source row (every integer upscale has them) takes one
            // tap whole: (t * 16384 + 0x80000) >> 20 is exactly (t + 32) >> 6.
            const int single = SingleTap(q);
            // Both loops advance the same x. After this path fewer than 16 columns are left, so
            // the general loop below does nothing and the scalar tail finishes the row.
            if (single >= 0) {
                const int16_t* ts = t[single];
                const __m128i bias = _mm_set1_epi16(32);
                for (; x + 16 <= x1; x += 16) {
                    // Saturating: anything that saturates clamps to 255 anyway.
                    const __m128i a = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ts + x)), bias);
                    const __m128i b =
                        _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ts + x + 8)), bias);
                    // The shift keeps the sign and the unsigned pack then clamps to 0..255, as
                    // ClampByte does: an intermediate of -100 becomes (-100 + 32) >> 6 = -2 and is
                    // stored as 0.
                    const __m128i out = _mm_packus_epi16(_mm_srai_epi16(a, 6), _mm_srai_epi16(b, 6));
                    streamed |= StreamBytes16(d + (x + dstOffset), out);
                }
            }
        }
        for (; x + 16 <= x1; x += 16) {
            __m128i half[2];
            for (int h = 0; h < 2; ++h) {
                const int o = x + 8 * h;
                __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
                for (int k = 0; k < Taps / 2; ++k) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[2 * k] + o));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[2 * k + 1] + o));
                    // Interleaving the low halves covers columns o to o + 3 and the high halves o
                    // + 4 to o + 7. The pack after the shift puts them back in column order. Sums
                    // stay in 32 bits, since a single product already exceeds 16.
                    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w[k]));
                    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w[k]));
                }
                // One half is added once, after all row pairs are summed. Adding it per pair would
                // raise 4-tap results by an extra half.
                lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 20);
                hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 20);
                half[h] = _mm_packs_epi32(lo, hi);
            }
            const __m128i out = _mm_packus_epi16(half[0], half[1]);
            if constexpr (Taps == 4)
                streamed |= StreamBytes16(d + (x + dstOffset), out);
            else
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (x + dstOffset)), out);
        }
        for (; x < x1; ++x) one(x);
    }
    // Streaming stores are weakly ordered: publish them before returning.
    if (streamed) _mm_sfence();
}

} // namespace
} // namespace plane_resizer

// Returns a reference to a static table, so callers may keep its address for the life of the
// program. The tables are initialised on first use, which C++ makes safe across threads.
const PlaneResizerKernels& PlaneResizerKernelsFor(Isa isa) {
    using namespace plane_resizer;
    // The entries go by position: horizontal 4-tap, vertical 4-tap, horizontal 2-tap, vertical
    // 2-tap. The 4-tap and 2-tap passes of one direction share a signature, so swapping them would
    // still compile and read the weights with the wrong spacing.
    static const PlaneResizerKernels plain = {ResizeHorizontal4Ref, ResizeVertical4Ref, ResizeHorizontal2Ref,
                                              ResizeVertical2Ref};
    static const PlaneResizerKernels sse2 = {ResizeHorizontal4Sse2, ResizeVerticalSse2<4>, ResizeHorizontal2Sse2,
                                             ResizeVerticalSse2<2>};
    // Differs from the SSE2 set only in the 4-tap horizontal pass, the one that gains from byte
    // shuffles.
    static const PlaneResizerKernels ssse3 = {ResizeHorizontal4Ssse3, ResizeVerticalSse2<4>, ResizeHorizontal2Sse2,
                                              ResizeVerticalSse2<2>};
    switch (isa) {
    case Isa::Scalar: return plain;
    case Isa::SSE2: return sse2;
    // Every level other than Scalar and SSE2 lands here, so a value added to Isa gets the SSSE3
    // passes unless it has a case of its own.
    default: return ssse3;
    }
}

} // namespace qz
