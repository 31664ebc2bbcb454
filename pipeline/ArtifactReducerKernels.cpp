/*
 * Computes the pixel arithmetic of deringing, deblocking and temporal blending twice, once in
 * plain C++ and once with SSE2, and hands out one of the two sets as a constant table of function
 * pointers. The plain functions spell out the arithmetic sample by sample; the SSE2 ones follow it
 * in 8- and 16-bit lanes, so a change to a formula, threshold or rounding has to be made in both.
 * The range kernels yield the mid that deringing takes as its threshold. The SSE2 deblocking falls
 * back on the plain segment filter for leftover columns. No kernel keeps state between calls.
 */
#include "pipeline/ArtifactReducerKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/SimdLoadStore.h"

namespace qz {
namespace artifact_reducer {
using namespace simd;
namespace {

// ---- plain references ----

void BlockRange8Ref(const uint8_t* p, int stride, int* range, int* mid) {
    // Starting from the opposite extremes lets the first sample replace both. For samples from 10
    // to 21 the range is 11 and the mid (21 + 10 + 1) >> 1 = 16; in a flat block the mid equals
    // the sample value, so no sample counts as above it.
    int lo = 255, hi = 0;
    for (int r = 0; r < 8; ++r, p += stride)
        for (int c = 0; c < 8; ++c) {
            lo = std::min<int>(lo, p[c]);
            hi = std::max<int>(hi, p[c]);
        }
    *range = hi - lo;
    *mid = (hi + lo + 1) >> 1;
}

void BlockRange16Ref(const uint8_t* p, int stride, int range[2], int mid[2]) {
    BlockRange8Ref(p, stride, &range[0], &mid[0]);
    BlockRange8Ref(p + 8, stride, &range[1], &mid[1]);
}

// The left block's column 7 is compared with column 8, the first of the right block, so
// `rightEdge` changes only the right block's sum. The lower neighbour of row 7 is row 8 unless
// `bottomEdge` is set.
void BlockActivity16Ref(const uint8_t* p, int stride, int rightEdge, int bottomEdge, int activity[2]) {
    for (int b = 0; b < 2; ++b) {
        int sum = 0;
        for (int r = 0; r < 8; ++r) {
            const uint8_t* row = p + static_cast<ptrdiff_t>(r) * stride;
            const uint8_t* below = (r == 7 && bottomEdge) ? row : row + stride;
            for (int c = 8 * b; c < 8 * b + 8; ++c) {
                const int right = (c == 15 && rightEdge) ? row[c] : row[c + 1];
                sum += std::abs(right - row[c]) + std::abs(below[c] - row[c]);
            }
        }
        activity[b] = sum;
    }
}

// Filters from a 10x10 copy, because the block is overwritten as it goes: reading `p` directly
// would mix already smoothed samples into the neighbourhoods of later ones. Flagged sides are
// redirected to the nearest row or column of the block, so nothing outside the plane is touched
// there.
void DeringBlock8Ref(uint8_t* p, int stride, int mid, int level, int edges) {
    uint8_t s[10][10];
    for (int r = -1; r <= 8; ++r) {
        int rr = r;
        if (r < 0 && (edges & kDeringTop)) rr = 0;
        if (r > 7 && (edges & kDeringBottom)) rr = 7;
        for (int c = -1; c <= 8; ++c) {
            int cc = c;
            if (c < 0 && (edges & kDeringLeft)) cc = 0;
            if (c > 7 && (edges & kDeringRight)) cc = 7;
            s[r + 1][c + 1] = p[static_cast<ptrdiff_t>(rr) * stride + cc];
        }
    }
    for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 8; ++c) {
            // Counts how many of the nine samples exceed the mid. Only 0 or 9 passes; any other
            // count means that the neighbourhood straddles the threshold, and smoothing there
            // would blur the edge itself.
            int above = 0;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j) above += s[r + i][c + j] > mid;
            if (above != 0 && above != 9) continue;
            const int C = s[r][c];
            // Weights 1-2-1 in both directions, summing to 16, with 8 added for rounding. A centre
            // of 116 among eight samples of 100 gives (1200 + 464 + 8) >> 4 = 104; with level 5
            // the result is held at 111.
            const int f = (s[r - 1][c - 1] + 2 * s[r - 1][c] + s[r - 1][c + 1] + 2 * s[r][c - 1] + 4 * C +
                           2 * s[r][c + 1] + s[r + 1][c - 1] + 2 * s[r + 1][c] + s[r + 1][c + 1] + 8) >>
                          4;
            p[static_cast<ptrdiff_t>(r - 1) * stride + c - 1] =
                static_cast<uint8_t>(std::clamp(std::clamp(f, C - level, C + level), 0, 255));
        }
}

// One 4-line segment of an edge; q0 is the first sample past the edge on
// line 0, `line` steps between lines and `across` steps across the edge.
void DeblockSegmentRef(uint8_t* q0, ptrdiff_t line, ptrdiff_t across, int qp) {
    struct Taps {
        int p0, q0, a0, m;
    };
    // Applies the same four-tap difference at three places: a0 across the edge, a1 within the four
    // samples before it and a2 within the four after it. The smaller magnitude of a1 and a2, `m`,
    // tells how much variation the calmer side has by itself.
    auto taps = [across](const uint8_t* e) {
        const int p3 = e[-4 * across], p2 = e[-3 * across], p1 = e[-2 * across], p0 = e[-across];
        const int q0 = e[0], q1 = e[across], q2 = e[2 * across], q3 = e[3 * across];
        const int a0 = (2 * p1 - 5 * p0 + 5 * q0 - 2 * q1 + 4) >> 3;
        const int a1 = (2 * p3 - 5 * p2 + 5 * p1 - 2 * p0 + 4) >> 3;
        const int a2 = (2 * q0 - 5 * q1 + 5 * q2 - 2 * q3 + 4) >> 3;
        return Taps{p0, q0, a0, std::min(std::abs(a1), std::abs(a2))};
    };
    // The third line decides the segment.
    const Taps g = taps(q0 + 2 * line);
    // Skips the segment when the step is at most 1, when a0 reaches qp and so counts as picture
    // content, or when the calmer side varies as much as the edge does.
    if (std::abs(g.p0 - g.q0) <= 1 || std::abs(g.a0) >= qp || g.m >= std::abs(g.a0)) return;
    for (int i = 0; i < 4; ++i) {
        uint8_t* e = q0 + i * line;
        const Taps t = taps(e);
        // Integer division truncates toward zero, so a step of 1 in either direction gives 0 and
        // the line is left alone.
        const int half = (t.p0 - t.q0) / 2;
        if (half == 0 || std::abs(t.a0) >= qp || t.m >= std::abs(t.a0)) continue;
        // Gives `m` the sign of a0, so the correction shrinks the edge difference to the level of
        // its surroundings instead of removing it entirely.
        const int a0p = t.a0 < 0 ? -t.m : t.m;
        // With 100 before the edge and 110 after it, a0 is 34 >> 3 = 4, m is 0 and half is -5; for
        // qp above 4 the step is -20 / 8 = -2, giving 102 and 108. Limiting d to between 0 and
        // half keeps the two samples from crossing.
        const int step = 5 * (a0p - t.a0) / 8;
        const int d = std::clamp(step, std::min(0, half), std::max(0, half));
        e[-across] = static_cast<uint8_t>(std::clamp(t.p0 - d, 0, 255));
        e[0] = static_cast<uint8_t>(std::clamp(t.q0 + d, 0, 255));
    }
}

void DeblockHorizontalEdgeRef(uint8_t* row, int stride, int width, int qp) {
    if (qp < 1) return;
    for (int x = 0; x + 4 <= width; x += 4) DeblockSegmentRef(row + x, 1, stride, qp);
}

void DeblockVerticalEdgesRef(uint8_t* rows, int stride, int width, int qp) {
    if (qp < 1) return;
    // Starts at 8 since column 0 has no samples to its left. Each edge reads x - 4 to x + 3, so
    // neighbouring edges share no samples and their order doesn't matter.
    for (int x = 8; x + 4 <= width; x += 8) DeblockSegmentRef(rows + x, stride, 1, qp);
}

// Result of one sample of a blend, limited to c +- s.
template <int Kind> inline int BlendSample(int c, int r, int s) {
    // A difference above 32 keeps the current sample, as the reference then probably shows
    // something else. For luma with c = 100 and r = 104 the result is (100 + 312 + 2) >> 2 = 103,
    // which s = 2 limits to 102. Dark luma, below 24, gets the even average instead of the one
    // leaning on the reference.
    const int d = std::abs(c - r);
    int v = c;
    if (d <= 32) {
        if (Kind == 0) v = d > 8 ? (c + r) >> 1 : (c < 24 ? (c + r) >> 1 : (c + 3 * r + 2) >> 2); // luma average
        if (Kind == 1) v = d > 8 ? (c + r + 1) >> 1 : (c + 3 * r + 2) >> 2;                       // chroma average
        if (Kind == 2) v = d > 8 ? (7 * c + r + 4) >> 3 : (3 * c + r + 2) >> 2;                   // weak
    }
    // The averages move a sample by at most 16, so a larger s has no effect. With s at 0 or more
    // the result lies between c and r, which is why the callers store it without clamping to
    // 0..255.
    return std::clamp(v, c - s, c + s);
}

template <int Kind, int Size> void BlendRef(uint8_t* cur, const uint8_t* ref, int stride, int s) {
    for (int y = 0; y < Size; ++y, cur += stride, ref += stride)
        for (int x = 0; x < Size; ++x) cur[x] = static_cast<uint8_t>(BlendSample<Kind>(cur[x], ref[x], s));
}

// ---- SSE2 ----

inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i WidenHi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
// SSE2 has no 16-bit absolute value, so the larger of v and -v is taken. This fails only for
// -32768, which differences of 8-bit samples never reach.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Max and min of each 64-bit half land in its lowest byte.
inline void FoldHalves(__m128i& hi, __m128i& lo) {
    // The 64-bit shifts keep the two halves apart, so each block folds separately. Zeros shifted
    // in spoil the upper bytes of `lo`; only the lowest byte of each half holds a valid result.
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 32));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 32));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 16));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 16));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 8));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 8));
}

void BlockRange16Sse2(const uint8_t* p, int stride, int range[2], int mid[2]) {
    __m128i hi = LoadBytes16(p), lo = hi;
    for (int r = 1; r < 8; ++r) {
        const __m128i v = LoadBytes16(p + static_cast<ptrdiff_t>(r) * stride);
        hi = _mm_max_epu8(hi, v);
        lo = _mm_min_epu8(lo, v);
    }
    FoldHalves(hi, lo);
    for (int b = 0; b < 2; ++b) {
        // The extract intrinsic needs a constant index, hence the two branches. Word 4 begins the
        // upper half, and the mask drops the neighbouring byte left over from folding.
        const int h = (b ? _mm_extract_epi16(hi, 4) : _mm_extract_epi16(hi, 0)) & 0xFF;
        const int l = (b ? _mm_extract_epi16(lo, 4) : _mm_extract_epi16(lo, 0)) & 0xFF;
        range[b] = h - l;
        mid[b] = (h + l + 1) >> 1;
    }
}

void BlockRange8Sse2(const uint8_t* p, int stride, int* range, int* mid) {
    __m128i hi = LoadBytes8(p), lo = hi;
    for (int r = 1; r < 8; ++r) {
        const __m128i v = LoadBytes8(p + static_cast<ptrdiff_t>(r) * stride);
        hi = _mm_max_epu8(hi, v);
        lo = _mm_min_epu8(lo, v);
    }
    FoldHalves(hi, lo);
    const int h = _mm_cvtsi128_si32(hi) & 0xFF, l = _mm_cvtsi128_si32(lo) & 0xFF;
    *range = h - l;
    *mid = (h + l + 1) >> 1;
}

void BlockActivity16Sse2(const uint8_t* p, int stride, int rightEdge, int bottomEdge, int activity[2]) {
    __m128i acc = _mm_setzero_si128();
    __m128i row = LoadBytes16(p);
    for (int r = 0; r < 8; ++r) {
        const uint8_t* q = p + static_cast<ptrdiff_t>(r) * stride;
        // At the right edge column 15 stands for column 16: never read past the plane.
        const __m128i right = rightEdge ? _mm_or_si128(_mm_srli_si128(row, 1), _mm_slli_si128(_mm_srli_si128(row, 15), 15))
                                        : LoadBytes16(q + 1);
        const __m128i below = (r == 7 && bottomEdge) ? row : LoadBytes16(q + stride);
        // The sum of absolute differences gives one total per 64-bit half, which matches the two
        // blocks. Each block reaches at most 128 * 255 = 32640, so reading the low 32 bits at the
        // end loses nothing.
        acc = _mm_add_epi64(acc, _mm_sad_epu8(row, right));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(row, below));
        // The lower row becomes the next current row, which saves loading it a second time.
        row = below;
    }
    activity[0] = _mm_cvtsi128_si32(acc);
    activity[1] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
}

// One row of the 10-wide neighbourhood: columns -1..8 in bytes 0..9.
inline __m128i SnapshotRow(const uint8_t* row, int edges) {
    // Columns 0..7 go to bytes 1..8. SSE2 inserts whole 16-bit words only, so the two outer
    // samples are written together with columns 0 and 7, which keep their values.
    const __m128i centre = _mm_slli_si128(LoadBytes8(row), 1);
    const int left = (edges & kDeringLeft) ? row[0] : row[-1];
    const int right = (edges & kDeringRight) ? row[7] : row[8];
    __m128i v = _mm_insert_epi16(centre, left | (row[0] << 8), 0);
    return _mm_insert_epi16(v, row[7] | (right << 8), 4);
}

void DeringBlock8Sse2(uint8_t* p, int stride, int mid, int level, int edges) {
    // The neighbourhood as it is before the call, and per sample whether it lies above the mid.
    __m128i s[10], above[10];
    // SSE2 compares bytes as signed. Flipping the top bit maps 0..255 onto -128..127 in the same
    // order; a mid of 16 becomes -112.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i t = _mm_set1_epi8(static_cast<char>(mid ^ 0x80));
    for (int r = -1; r <= 8; ++r) {
        int rr = r;
        if (r < 0 && (edges & kDeringTop)) rr = 0;
        if (r > 7 && (edges & kDeringBottom)) rr = 7;
        s[r + 1] = SnapshotRow(p + static_cast<ptrdiff_t>(rr) * stride, edges);
        above[r + 1] = _mm_cmpgt_epi8(_mm_xor_si128(s[r + 1], bias), t); // unsigned compare
    }
    const __m128i lv = _mm_set1_epi16(static_cast<int16_t>(level));
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i hRows[10], allRow[10], anyRow[10];
    // Three across: bytes j..j+2 of a row are the neighbourhood of column j.
    for (int i = 0; i < 10; ++i) {
        const __m128i a = above[i];
        // Only bytes 0..7 of these masks count, one for each column of the block.
        allRow[i] = _mm_and_si128(_mm_and_si128(a, _mm_srli_si128(a, 1)), _mm_srli_si128(a, 2));
        anyRow[i] = _mm_or_si128(_mm_or_si128(a, _mm_srli_si128(a, 1)), _mm_srli_si128(a, 2));
        const __m128i l = Widen(s[i]), c = Widen(_mm_srli_si128(s[i], 1)), rgt = Widen(_mm_srli_si128(s[i], 2));
        // The horizontal 1-2-1 sum of each row is computed once and used by up to three output
        // rows; doubling the middle row below completes the 3x3 weights.
        hRows[i] = _mm_add_epi16(_mm_add_epi16(l, rgt), _mm_add_epi16(c, c));
    }
    for (int r = 0; r < 8; ++r) {
        const __m128i all = _mm_and_si128(_mm_and_si128(allRow[r], allRow[r + 1]), allRow[r + 2]);
        const __m128i any = _mm_or_si128(_mm_or_si128(anyRow[r], anyRow[r + 1]), anyRow[r + 2]);
        // Set where all nine samples lie above the mid or none does, the counterpart of the counts
        // 9 and 0 in the plain version.
        const __m128i use8 = _mm_or_si128(all, _mm_xor_si128(any, ones));
        // Pairing each mask byte with itself widens it to a full 16-bit lane.
        const __m128i use = _mm_unpacklo_epi8(use8, use8);
        const __m128i c = Widen(_mm_srli_si128(s[r + 1], 1));
        __m128i f = _mm_add_epi16(_mm_add_epi16(hRows[r], hRows[r + 2]), _mm_add_epi16(hRows[r + 1], hRows[r + 1]));
        f = _mm_srli_epi16(_mm_add_epi16(f, eight), 4);
        f = _mm_min_epi16(_mm_max_epi16(f, _mm_sub_epi16(c, lv)), _mm_add_epi16(c, lv));
        const __m128i out = _mm_or_si128(_mm_and_si128(use, f), _mm_andnot_si128(use, c));
        // The saturating pack does the final limiting to 0..255.
        StoreBytes8(p + static_cast<ptrdiff_t>(r) * stride, _mm_packus_epi16(out, out));
    }
}

// Eight lines of a deblocking filter in 16-bit lanes: two segments of four,
// each decided by its third line (lanes 2 and 6). Returns the new p0 and q0.
inline void DeblockLanes(const __m128i v[8], __m128i qp, __m128i& p0out, __m128i& q0out) {
    const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m128i four = _mm_set1_epi16(4), one = _mm_set1_epi16(1);
    auto taps = [four](__m128i a, __m128i b, __m128i c, __m128i d) {
        // (2a - 5b + 5c - 2d + 4) >> 3
        const __m128i ad = _mm_sub_epi16(a, d), cb = _mm_sub_epi16(c, b);
        // Builds 5 * (c - b) as four times plus once, avoiding a multiply. With 8-bit input the
        // sum stays within +-1785, well inside a 16-bit lane.
        const __m128i x = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(ad, ad), _mm_slli_epi16(cb, 2)), cb);
        return _mm_srai_epi16(_mm_add_epi16(x, four), 3);
    };
    const __m128i a0 = taps(p1, p0, q0, q1);
    const __m128i a1 = taps(p3, p2, p1, p0);
    const __m128i a2 = taps(q0, q1, q2, q3);
    const __m128i abs0 = Abs16(a0);
    const __m128i m = _mm_min_epi16(Abs16(a1), Abs16(a2));
    const __m128i diff = _mm_sub_epi16(p0, q0);
    // Adds 1 to negative differences before the shift so that it truncates like the plain
    // division: -3 becomes -2 and then -1, where a bare shift would give -2.
    const __m128i half = _mm_srai_epi16(_mm_sub_epi16(diff, _mm_srai_epi16(diff, 15)), 1);
    const __m128i gates = _mm_and_si128(_mm_cmplt_epi16(abs0, qp), _mm_cmplt_epi16(m, abs0));
    const __m128i segment = _mm_and_si128(gates, _mm_cmpgt_epi16(Abs16(diff), one));
    // Copies the decision of lane 2 to lanes 0..3 and that of lane 6 to lanes 4..7. Each lane must
    // still pass its own test in `line`.
    const __m128i seg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(segment, 0xAA), 0xAA);
    const __m128i line = _mm_andnot_si128(_mm_cmpeq_epi16(half, _mm_setzero_si128()), gates);
    const __m128i mask = _mm_and_si128(seg, line);
    const __m128i sign = _mm_srai_epi16(a0, 15);
    // Negates `m` where a0 is negative: XOR with -1 and subtracting -1 turns 3 into -4 and then
    // -3.
    const __m128i a0p = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    const __m128i delta = _mm_sub_epi16(a0p, a0);
    const __m128i x5 = _mm_add_epi16(_mm_slli_epi16(delta, 2), delta);
    // Adding 7 to negative values makes the shift truncate toward zero, as the plain division by 8
    // does: -20 becomes -13 and then -2, not -3.
    const __m128i step = _mm_srai_epi16(_mm_add_epi16(x5, _mm_and_si128(_mm_srai_epi16(x5, 15), _mm_set1_epi16(7))), 3);
    const __m128i zero = _mm_setzero_si128();
    __m128i d = _mm_min_epi16(_mm_max_epi16(step, _mm_min_epi16(zero, half)), _mm_max_epi16(zero, half));
    // A rejected lane gets a correction of 0, so callers can write all lanes back without testing
    // them.
    d = _mm_and_si128(d, mask);
    p0out = _mm_sub_epi16(p0, d);
    q0out = _mm_add_epi16(q0, d);
}

void DeblockHorizontalEdgeSse2(uint8_t* row, int stride, int width, int qp) {
    if (qp < 1) return;
    // The cap only makes qp fit a 16-bit lane. As |a0| is at most 223, it can't change a decision.
    const __m128i q = _mm_set1_epi16(static_cast<int16_t>(std::min(qp, 32767)));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i v[8];
        for (int k = 0; k < 8; ++k) v[k] = Widen(LoadBytes8(row + x + static_cast<ptrdiff_t>(k - 4) * stride));
        __m128i p0, q0;
        DeblockLanes(v, q, p0, q0);
        StoreBytes8(row + x - stride, _mm_packus_epi16(p0, p0));
        StoreBytes8(row + x, _mm_packus_epi16(q0, q0));
    }
    // Handles the last four columns when width is a multiple of 4 but not of 8.
    for (; x + 4 <= width; x += 4) DeblockSegmentRef(row + x, 1, stride, qp);
}

void DeblockVerticalEdgesSse2(uint8_t* rows, int stride, int width, int qp) {
    if (qp < 1) return;
    const __m128i q = _mm_set1_epi16(static_cast<int16_t>(std::min(qp, 32767)));
    int x = 8;
    // Two edges at once: lanes 0-3 the rows at edge x, lanes 4-7 at x + 8.
    for (; x + 8 + 4 <= width; x += 16) {
        __m128i r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = LoadBytes8(rows + static_cast<ptrdiff_t>(k & 3) * stride + x + (k >> 2) * 8 - 4);
        // Transposes the 8x8 bytes in three interleaving steps, so that each v[i] holds one
        // column, from four before the edge to three after it, for all eight lanes.
        const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
        const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        const __m128i c01 = _mm_unpacklo_epi32(u0, u2), c23 = _mm_unpackhi_epi32(u0, u2);
        const __m128i c45 = _mm_unpacklo_epi32(u1, u3), c67 = _mm_unpackhi_epi32(u1, u3);
        const __m128i v[8] = {Widen(c01), WidenHi(c01), Widen(c23), WidenHi(c23),
                              Widen(c45), WidenHi(c45), Widen(c67), WidenHi(c67)};
        __m128i p0, q0;
        DeblockLanes(v, q, p0, q0);
        // Interleaves the new samples so that each 16-bit word holds the pair on either side of
        // the edge for one line. Copying just those two bytes leaves the neighbouring columns
        // untouched.
        const __m128i pq = _mm_unpacklo_epi8(_mm_packus_epi16(p0, p0), _mm_packus_epi16(q0, q0));
        alignas(16) uint16_t words[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), pq);
        for (int k = 0; k < 8; ++k)
            std::memcpy(rows + static_cast<ptrdiff_t>(k & 3) * stride + x + (k >> 2) * 8 - 1, &words[k], 2);
    }
    // An edge without a partner is left when the number of edges is odd: at width 32 the loop
    // takes 8 and 16, and this line takes 24.
    for (; x + 4 <= width; x += 8) DeblockSegmentRef(rows + x, stride, 1, qp);
}

// Eight samples of a blend in 16-bit lanes.
template <int Kind> inline __m128i BlendLanes(__m128i c, __m128i r, __m128i s) {
    const __m128i d = Abs16(_mm_sub_epi16(c, r));
    // Computes the candidates for each lane and picks by mask. The near and middle results are
    // merged first; the `far` mask then puts the current sample back where the difference exceeds
    // 32.
    const __m128i near = _mm_cmplt_epi16(d, _mm_set1_epi16(9));  // d <= 8
    const __m128i far = _mm_cmpgt_epi16(d, _mm_set1_epi16(32)); // d > 32
    const __m128i two = _mm_set1_epi16(2);
    const __m128i cr = _mm_add_epi16(c, r);
    const __m128i r3 = _mm_add_epi16(_mm_add_epi16(r, r), r);
    __m128i nearV, midV;
    if (Kind == 2) {
        nearV = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(c, c), cr), two), 2);          // (3c + r + 2) >> 2
        const __m128i c7 = _mm_sub_epi16(_mm_slli_epi16(c, 3), c);
        midV = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c7, r), _mm_set1_epi16(4)), 3);              // (7c + r + 4) >> 3
    } else {
        nearV = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c, r3), two), 2);                            // (c + 3r + 2) >> 2
        midV = Kind == 0 ? _mm_srli_epi16(cr, 1) : _mm_srli_epi16(_mm_add_epi16(cr, _mm_set1_epi16(1)), 1);
        if (Kind == 0) {
            const __m128i dark = _mm_cmplt_epi16(c, _mm_set1_epi16(24));
            // Dark lanes reuse the middle value, since for luma both are (c + r) >> 1.
            nearV = _mm_or_si128(_mm_and_si128(dark, midV), _mm_andnot_si128(dark, nearV));
        }
    }
    __m128i v = _mm_or_si128(_mm_and_si128(near, nearV), _mm_andnot_si128(near, midV));
    v = _mm_or_si128(_mm_and_si128(far, c), _mm_andnot_si128(far, v));
    return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(c, s)), _mm_add_epi16(c, s));
}

template <int Kind> void Blend16Sse2(uint8_t* cur, const uint8_t* ref, int stride, int s) {
    // Holding s to 0..255 makes it fit a 16-bit lane; beyond 255 a sample could not move further
    // anyway.
    const __m128i sv = _mm_set1_epi16(static_cast<int16_t>(std::clamp(s, 0, 255)));
    for (int y = 0; y < 16; ++y, cur += stride, ref += stride) {
        const __m128i c = LoadBytes16(cur), r = LoadBytes16(ref);
        const __m128i lo = BlendLanes<Kind>(Widen(c), Widen(r), sv);
        const __m128i hi = BlendLanes<Kind>(WidenHi(c), WidenHi(r), sv);
        StoreBytes16(cur, _mm_packus_epi16(lo, hi));
    }
}

template <int Kind> void Blend8Sse2(uint8_t* cur, const uint8_t* ref, int stride, int s) {
    const __m128i sv = _mm_set1_epi16(static_cast<int16_t>(std::clamp(s, 0, 255)));
    for (int y = 0; y < 8; ++y, cur += stride, ref += stride) {
        const __m128i v = BlendLanes<Kind>(Widen(LoadBytes8(cur)), Widen(LoadBytes8(ref)), sv);
        StoreBytes8(cur, _mm_packus_epi16(v, v));
    }
}

} // namespace
} // namespace artifact_reducer

namespace {

using namespace artifact_reducer;

// The entries are matched by position with the fields of ArtifactReducerKernels. The four blends
// share one signature, so the compiler would accept them in a wrong order. Kind 0 serves the 16x16
// average, kind 1 the 8x8 average and kind 2 both weak blends.
const ArtifactReducerKernels kRef = {
    BlockRange16Ref,        BlockRange8Ref,          BlockActivity16Ref, DeringBlock8Ref,
    DeblockHorizontalEdgeRef, DeblockVerticalEdgesRef, BlendRef<0, 16>,  BlendRef<1, 8>,
    BlendRef<2, 16>,        BlendRef<2, 8>,
};

const ArtifactReducerKernels kSse2 = {
    BlockRange16Sse2,        BlockRange8Sse2,          BlockActivity16Sse2, DeringBlock8Sse2,
    DeblockHorizontalEdgeSse2, DeblockVerticalEdgesSse2, Blend16Sse2<0>,      Blend8Sse2<1>,
    Blend16Sse2<2>,          Blend8Sse2<2>,
};

} // namespace

// Compares by numeric value, so each level numbered above SSE2 gets the SSE2 set too. The tables
// have static storage, so the reference can be kept after the call.
const ArtifactReducerKernels& ArtifactReducerKernelsFor(Isa isa) {
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2 : kRef;
}

} // namespace qz
