/*
 * Recolours one row pair in two passes, each available as plain integer code and as SSE2 code. The
 * first pass adds table deltas to luma and chroma, damped on skin tones; the second mixes bright
 * bluish results back towards the unprocessed rows. The SSE2 loops take eight 2x2 blocks at a time
 * and leave the rest of the row to the plain block functions, so both versions have to round
 * alike. No state is kept between calls.
 */
#include "pipeline/LightingKernels.h"

#include <emmintrin.h>

#include <algorithm>

#include "common/SimdLoadStore.h"

namespace qz {
namespace lighting {
using namespace simd;
namespace {

// Protection weight of a block from its chroma pair and top-left luma:
// 0 well inside the skin-tone box, 32 far outside it.
inline int SkinWeight(int u, int v, int y00) {
    // m is the distance to the nearest edge of the box, negative outside, and the result is 8 - m
    // held to 0..32. With u = 60, v = 165, y00 = 120 the smallest term is 60 - 64 = -4, which
    // gives 136 - 124 = 12.
    const int m = std::min({u - 64, 126 - u, v - 134, 196 - v, y00 - 54, 240 - y00});
    return std::clamp(136 - std::clamp(m + 128, 0, 255), 0, 32);
}

// Brightening halves on skin and fades out above 223; darkening is whole.
inline uint8_t ShadeLuma(int p, int d, int w) {
    // The factor is at most 32, so brightening never passes p + d. With p = 100, d = 20 a skin
    // block (w = 0) gets factor 16 and moves by 10; w = 32 gives the full 20. Nothing clamps here,
    // so the table has to keep p + d within 0..255.
    return static_cast<uint8_t>(d > 0 ? p + ((d * ((w + std::min(255 - p, 32) + 1) >> 1)) >> 5) : p + d);
}

// Skin gets a quarter of the delta, w = 32 all of it: d = 40 moves by 10 + (3840 >> 7) = 40. The
// two shifts round down separately, so d = -1 at w = 32 moves by -2.
inline uint8_t ShiftChroma(int c, int d, int w) {
    return static_cast<uint8_t>(std::clamp(c + (d >> 2) + ((d * 3 * w) >> 7), 0, 255));
}

// One weight, from the top-left luma sample, serves all six samples of the block. The chroma
// deltas are looked up by the original pair, so each may depend on both components.
inline void ColourBlock(const LightingRows& dst, const LightingConstRows& src, int c, const LightingDeltas& t) {
    const int x = 2 * c;
    const int y00 = src.y0[x], y01 = src.y0[x + 1], y10 = src.y1[x], y11 = src.y1[x + 1];
    const int u = src.u[c], v = src.v[c];
    const int w = SkinWeight(u, v, y00);
    const int at = u * 256 + v;
    const int du = t.chromaU[at], dv = t.chromaV[at];
    dst.u[c] = ShiftChroma(u, du, w);
    dst.v[c] = ShiftChroma(v, dv, w);
    dst.y0[x] = ShadeLuma(y00, t.luma[y00], w);
    dst.y0[x + 1] = ShadeLuma(y01, t.luma[y01], w);
    dst.y1[x] = ShadeLuma(y10, t.luma[y10], w);
    dst.y1[x + 1] = ShadeLuma(y11, t.luma[y11], w);
}

inline int PullBack(int s, int t, int lw) { return (lw * s + (32 - lw) * t + 16) >> 5; }

// Chroma sets the ceiling cw and each luma sample its own weight below it. With tu = 170, tv =
// 106, cw is 32; luma 192 over an unprocessed 150 gets lw = 32 and ends at (150 + 192 + 1) >> 1 =
// 171. With lw = 0 the averages return the pass-1 value, which the SSE2 shortcut relies on.
inline void SecondBlock(const LightingRows& dst, const LightingConstRows& work, const LightingConstRows& un, int c) {
    const int x = 2 * c;
    const int tu = work.u[c], tv = work.v[c], su = un.u[c], sv = un.v[c];
    const int cw = std::min(std::clamp(tu - 138, 0, 32), std::clamp(138 - tv, 0, 32));
    const int ty[4] = {work.y0[x], work.y0[x + 1], work.y1[x], work.y1[x + 1]};
    const int sy[4] = {un.y0[x], un.y0[x + 1], un.y1[x], un.y1[x + 1]};
    int out[4], sumU = 0, sumV = 0;
    for (int j = 0; j < 4; ++j) {
        const int lw = std::min(std::clamp(ty[j] - 160, 0, 32), cw);
        out[j] = (PullBack(sy[j], ty[j], lw) + ty[j] + 1) >> 1;
        sumU += PullBack(su, tu, lw);
        sumV += PullBack(sv, tv, lw);
    }
    // Chroma ends at about three parts of the four-weight mean to one part of the pass-1 value: au
    // = 130 with tu = 170 gives 150, then 140.
    const int au = (sumU + 2) >> 2, av = (sumV + 2) >> 2;
    dst.y0[x] = static_cast<uint8_t>(out[0]);
    dst.y0[x + 1] = static_cast<uint8_t>(out[1]);
    dst.y1[x] = static_cast<uint8_t>(out[2]);
    dst.y1[x + 1] = static_cast<uint8_t>(out[3]);
    dst.u[c] = static_cast<uint8_t>((((au + tu + 1) >> 1) + au + 1) >> 1);
    dst.v[c] = static_cast<uint8_t>((((av + tv + 1) >> 1) + av + 1) >> 1);
}

void ColourPassRef(const LightingRows& dst, const LightingConstRows& src, int width, const LightingDeltas& t) {
    for (int c = 0; c < width / 2; ++c) ColourBlock(dst, src, c, t);
}

void SecondPassRef(const LightingRows& dst, const LightingConstRows& work, const LightingConstRows& un, int width) {
    for (int c = 0; c < width / 2; ++c) SecondBlock(dst, work, un, c);
}

inline __m128i Lo(__m128i b) { return _mm_unpacklo_epi8(b, _mm_setzero_si128()); }
inline __m128i Hi(__m128i b) { return _mm_unpackhi_epi8(b, _mm_setzero_si128()); }
inline __m128i Clamp16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// Eight table entries, gathered one by one (no gather before AVX2).
inline __m128i Gather8(const int16_t* table, const int at[8]) {
    return _mm_setr_epi16(table[at[0]], table[at[1]], table[at[2]], table[at[3]], table[at[4]], table[at[5]],
                          table[at[6]], table[at[7]]);
}
inline __m128i GatherLuma8(const int16_t* table, const uint8_t* p) {
    return _mm_setr_epi16(table[p[0]], table[p[1]], table[p[2]], table[p[3]], table[p[4]], table[p[5]], table[p[6]],
                          table[p[7]]);
}

// Eight luma samples (16-bit) with their deltas and block weights.
inline __m128i Shade8(__m128i p, __m128i d, __m128i w) {
    // Both outcomes are computed for every lane and the mask keeps one; d = 0 takes the darkening
    // side, which returns p. With deltas in -255..255 the product fits 16 bits, since 255 * 32 =
    // 8160.
    const __m128i room = _mm_min_epi16(_mm_sub_epi16(_mm_set1_epi16(255), p), _mm_set1_epi16(32));
    const __m128i factor = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(w, room), _mm_set1_epi16(1)), 1);
    const __m128i up = _mm_add_epi16(p, _mm_srai_epi16(_mm_mullo_epi16(d, factor), 5));
    const __m128i down = _mm_add_epi16(p, d);
    const __m128i brighten = _mm_cmpgt_epi16(d, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(brighten, up), _mm_andnot_si128(brighten, down));
}

// w3 is three times the weight, at most 96, so a delta of 255 gives 24480 and fits a signed lane.
// The caller's saturating pack does the clamp to 0..255.
inline __m128i ShiftChroma8(__m128i c, __m128i d, __m128i w3) {
    const __m128i moved = _mm_add_epi16(_mm_srai_epi16(d, 2), _mm_srai_epi16(_mm_mullo_epi16(d, w3), 7));
    return _mm_add_epi16(c, moved);
}

void ColourPassSse2(const LightingRows& dst, const LightingConstRows& src, int width, const LightingDeltas& t) {
    const int blocks = width / 2;
    const __m128i zero = _mm_setzero_si128(), c32 = _mm_set1_epi16(32), c255 = _mm_set1_epi16(255);
    int c = 0;
    // A row of 38 luma columns has 19 blocks: two rounds here cover 16 and ColourBlock does the
    // last 3.
    for (; c + 8 <= blocks; c += 8) {
        const int x = 2 * c;
        const __m128i u = Lo(LoadBytes8(src.u + c)), v = Lo(LoadBytes8(src.v + c));
        const __m128i row0 = LoadBytes16(src.y0 + x), row1 = LoadBytes16(src.y1 + x);
        // Keeps the even columns, so lane j holds the top-left luma of block c + j, in line with
        // lane j of u and v.
        const __m128i y00 = _mm_and_si128(row0, _mm_set1_epi16(0xFF));
        __m128i m = _mm_min_epi16(_mm_sub_epi16(u, _mm_set1_epi16(64)), _mm_sub_epi16(_mm_set1_epi16(126), u));
        m = _mm_min_epi16(m, _mm_sub_epi16(v, _mm_set1_epi16(134)));
        m = _mm_min_epi16(m, _mm_sub_epi16(_mm_set1_epi16(196), v));
        m = _mm_min_epi16(m, _mm_sub_epi16(y00, _mm_set1_epi16(54)));
        m = _mm_min_epi16(m, _mm_sub_epi16(_mm_set1_epi16(240), y00));
        const __m128i inside = Clamp16(_mm_add_epi16(m, _mm_set1_epi16(128)), zero, c255);
        const __m128i w = Clamp16(_mm_sub_epi16(_mm_set1_epi16(136), inside), zero, c32);

        int at[8];
        for (int j = 0; j < 8; ++j) at[j] = src.u[c + j] * 256 + src.v[c + j];
        const __m128i du = Gather8(t.chromaU, at), dv = Gather8(t.chromaV, at);
        const __m128i w3 = _mm_add_epi16(_mm_add_epi16(w, w), w);
        const __m128i nu = ShiftChroma8(u, du, w3), nv = ShiftChroma8(v, dv, w3);
        StoreBytes8(dst.u + c, _mm_packus_epi16(nu, nu));
        StoreBytes8(dst.v + c, _mm_packus_epi16(nv, nv));

        const __m128i wLo = _mm_unpacklo_epi16(w, w), wHi = _mm_unpackhi_epi16(w, w);
        const __m128i a0 = Shade8(Lo(row0), GatherLuma8(t.luma, src.y0 + x), wLo);
        const __m128i b0 = Shade8(Hi(row0), GatherLuma8(t.luma, src.y0 + x + 8), wHi);
        const __m128i a1 = Shade8(Lo(row1), GatherLuma8(t.luma, src.y1 + x), wLo);
        const __m128i b1 = Shade8(Hi(row1), GatherLuma8(t.luma, src.y1 + x + 8), wHi);
        StoreBytes16(dst.y0 + x, _mm_packus_epi16(a0, b0));
        StoreBytes16(dst.y1 + x, _mm_packus_epi16(a1, b1));
    }
    for (; c < blocks; ++c) ColourBlock(dst, src, c, t);
}

// (lw * s + (32 - lw) * t + 16) >> 5 on eight 16-bit lanes.
inline __m128i PullBack8(__m128i s, __m128i t, __m128i lw) {
    // The sum peaks at 32 * 255 + 16 = 8176, so 16-bit products suffice and no lane is negative at
    // the shift.
    const __m128i mix = _mm_add_epi16(_mm_mullo_epi16(lw, s), _mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(32), lw), t));
    return _mm_srli_epi16(_mm_add_epi16(mix, _mm_set1_epi16(16)), 5);
}

// Sum of lane pairs (2j, 2j + 1) of lo (blocks 0..3) and hi (blocks 4..7).
inline __m128i PairSums(__m128i lo, __m128i hi) {
    // The multiply-add leaves 32-bit pair sums, and the pack returns them to one 16-bit lane per
    // block. Four chroma terms reach at most 1020, so it does not saturate.
    const __m128i one = _mm_set1_epi16(1);
    return _mm_packs_epi32(_mm_madd_epi16(lo, one), _mm_madd_epi16(hi, one));
}

void SecondPassSse2(const LightingRows& dst, const LightingConstRows& work, const LightingConstRows& un, int width) {
    const int blocks = width / 2;
    const __m128i zero = _mm_setzero_si128(), c32 = _mm_set1_epi16(32);
    int c = 0;
    for (; c + 8 <= blocks; c += 8) {
        const int x = 2 * c;
        // Everything is read before anything is written: dst may be `un`.
        const __m128i tu = Lo(LoadBytes8(work.u + c)), tv = Lo(LoadBytes8(work.v + c));
        const __m128i su = Lo(LoadBytes8(un.u + c)), sv = Lo(LoadBytes8(un.v + c));
        const __m128i t0 = LoadBytes16(work.y0 + x), t1 = LoadBytes16(work.y1 + x);
        const __m128i s0 = LoadBytes16(un.y0 + x), s1 = LoadBytes16(un.y1 + x);

        const __m128i cw = _mm_min_epi16(Clamp16(_mm_sub_epi16(tu, _mm_set1_epi16(138)), zero, c32),
                                         Clamp16(_mm_sub_epi16(_mm_set1_epi16(138), tv), zero, c32));
        // No bluish block among the eight: every weight is 0 and the
        // pass-1 result stands as it is.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(cw, zero)) == 0xFFFF) {
            // The stores are still needed, as dst may hold the unprocessed rows.
            StoreBytes16(dst.y0 + x, t0);
            StoreBytes16(dst.y1 + x, t1);
            StoreBytes8(dst.u + c, _mm_packus_epi16(tu, tu));
            StoreBytes8(dst.v + c, _mm_packus_epi16(tv, tv));
            continue;
        }
        const __m128i cwLo = _mm_unpacklo_epi16(cw, cw), cwHi = _mm_unpackhi_epi16(cw, cw);
        const __m128i tuLo = _mm_unpacklo_epi16(tu, tu), tuHi = _mm_unpackhi_epi16(tu, tu);
        const __m128i tvLo = _mm_unpacklo_epi16(tv, tv), tvHi = _mm_unpackhi_epi16(tv, tv);
        const __m128i suLo = _mm_unpacklo_epi16(su, su), suHi = _mm_unpackhi_epi16(su, su);
        const __m128i svLo = _mm_unpacklo_epi16(sv, sv), svHi = _mm_unpackhi_epi16(sv, sv);

        // Mixes are summed per luma column over both rows; PairSums then joins the two columns of
        // each block into the four-term sum of SecondBlock.
        __m128i sumULo = zero, sumUHi = zero, sumVLo = zero, sumVHi = zero;
        __m128i outY[2];
        const __m128i tRows[2] = {t0, t1}, sRows[2] = {s0, s1};
        for (int r = 0; r < 2; ++r) {
            const __m128i tLo = Lo(tRows[r]), tHi = Hi(tRows[r]);
            const __m128i lwLo = _mm_min_epi16(Clamp16(_mm_sub_epi16(tLo, _mm_set1_epi16(160)), zero, c32), cwLo);
            const __m128i lwHi = _mm_min_epi16(Clamp16(_mm_sub_epi16(tHi, _mm_set1_epi16(160)), zero, c32), cwHi);
            const __m128i yLo = _mm_avg_epu16(PullBack8(Lo(sRows[r]), tLo, lwLo), tLo);
            const __m128i yHi = _mm_avg_epu16(PullBack8(Hi(sRows[r]), tHi, lwHi), tHi);
            outY[r] = _mm_packus_epi16(yLo, yHi);
            sumULo = _mm_add_epi16(sumULo, PullBack8(suLo, tuLo, lwLo));
            sumUHi = _mm_add_epi16(sumUHi, PullBack8(suHi, tuHi, lwHi));
            sumVLo = _mm_add_epi16(sumVLo, PullBack8(svLo, tvLo, lwLo));
            sumVHi = _mm_add_epi16(sumVHi, PullBack8(svHi, tvHi, lwHi));
        }
        const __m128i two = _mm_set1_epi16(2);
        const __m128i au = _mm_srli_epi16(_mm_add_epi16(PairSums(sumULo, sumUHi), two), 2);
        const __m128i av = _mm_srli_epi16(_mm_add_epi16(PairSums(sumVLo, sumVHi), two), 2);
        const __m128i ou = _mm_avg_epu16(_mm_avg_epu16(au, tu), au);
        const __m128i ov = _mm_avg_epu16(_mm_avg_epu16(av, tv), av);
        StoreBytes16(dst.y0 + x, outY[0]);
        StoreBytes16(dst.y1 + x, outY[1]);
        StoreBytes8(dst.u + c, _mm_packus_epi16(ou, ou));
        StoreBytes8(dst.v + c, _mm_packus_epi16(ov, ov));
    }
    for (; c < blocks; ++c) SecondBlock(dst, work, un, c);
}

constexpr LightingKernels kPlainKernels = {ColourPassRef, SecondPassRef};
constexpr LightingKernels kSse2Kernels = {ColourPassSse2, SecondPassSse2};

} // namespace
} // namespace lighting

// The comparison relies on Isa values rising with capability, so levels above SSE2 get the SSE2
// set too. The tables have static storage, so a caller may keep the reference.
const LightingKernels& LightingKernelsFor(Isa isa) {
    using namespace lighting;
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2Kernels : kPlainKernels;
}

} // namespace qz
