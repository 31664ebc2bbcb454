/*
 * Stretches rows of 8-bit samples in two steps: source rows are blended vertically into temp, then
 * each output sample is picked or blended from temp at the positions in xs. The order is fixed
 * because the horizontal step reads what the vertical one stored. Luma uses every entry of xs and
 * fs, while chroma uses the even entries and halves the positions, so one luma table can serve
 * both. temp is the caller's scratch row and is overwritten by each call.
 */
#include "filters/StretchWarpKernels.h"

#include <emmintrin.h>

#include <cstring>

namespace qz {
namespace stretch_warp {

// f counts in 128ths, and for 0 to 128 the result stays between a and b. The shift rounds down,
// also for falling values: 10 to 5 at f 64 gives 10 - 3 = 7.
inline uint8_t Lerp7(int a, int b, int f) { return static_cast<uint8_t>(a + (((b - a) * f) >> 7)); }

void VerticalRef(const uint8_t* a, const uint8_t* b, int fy, int n, uint8_t* temp) {
    for (int k = 0; k < n; ++k) temp[k] = Lerp7(a[k], b[k], fy);
    // Repeats the last sample so that a blend at position n - 1 can read its right neighbour. temp
    // therefore needs n + 1 bytes, and n must be at least 1.
    temp[n] = temp[n - 1];
}

void LumaRowRef(const uint8_t* a, const uint8_t* b, int fy, int innerWidth, const int32_t* xs, const int16_t* fs,
                uint8_t* temp, uint8_t* out, int width) {
    VerticalRef(a, b, fy, innerWidth, temp);
    for (int i = 0; i < width; ++i) {
        const int x = xs[i];
        // xs[i] may go up to innerWidth - 1, where temp[x + 1] is the repeated sample.
        const int v = temp[x] + (((temp[x + 1] - temp[x]) * fs[i]) >> 7);
        out[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void ChromaRowMainRef(const uint8_t* a0, const uint8_t* a1, const uint8_t* b0, const uint8_t* b1, int fy,
                      int chromaWidth, const int32_t* xs, uint8_t* temp, uint8_t* out, int outWidth) {
    for (int k = 0; k < chromaWidth; ++k) {
        // Two rows are averaged, halves rounded up, for each end of the vertical blend.
        const int va = (a0[k] + a1[k] + 1) >> 1, vb = (b0[k] + b1[k] + 1) >> 1;
        temp[k] = Lerp7(va, vb, fy);
    }
    // Takes the nearest sample to the left without a horizontal blend: luma position 7 reads
    // chroma sample 3. The repeated end sample is not needed here.
    for (int m = 0; m < outWidth; ++m) out[m] = temp[xs[2 * m] >> 1];
}

void ChromaRowGeneralRef(const uint8_t* a, const uint8_t* b, int fy, int chromaWidth, const int32_t* xs,
                         const int16_t* fs, uint8_t* temp, uint8_t* out, int outWidth) {
    VerticalRef(a, b, fy, chromaWidth, temp);
    for (int m = 0; m < outWidth; ++m) {
        const int x = xs[2 * m];
        // An even position names the same sample twice, so its fraction has no effect; an odd one
        // blends two neighbours. Position 6 reads samples 3 and 3, position 7 reads 3 and 4.
        out[m] = Lerp7(temp[x >> 1], temp[(x + 1) >> 1], fs[2 * m]);
    }
}

// 16 samples of a + (((b - a) * fy) >> 7) in 16-bit lanes.
inline __m128i Lerp16(__m128i a, __m128i b, __m128i fy) {
    const __m128i z = _mm_setzero_si128();
    const __m128i alo = _mm_unpacklo_epi8(a, z), ahi = _mm_unpackhi_epi8(a, z);
    const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(b, z), alo);
    const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(b, z), ahi);
    // The low 16 bits of the product are enough while fy is at most 128: the largest difference
    // gives 255 * 128 = 32640, just inside a signed lane.
    const __m128i lo = _mm_add_epi16(alo, _mm_srai_epi16(_mm_mullo_epi16(dlo, fy), 7));
    const __m128i hi = _mm_add_epi16(ahi, _mm_srai_epi16(_mm_mullo_epi16(dhi, fy), 7));
    return _mm_packus_epi16(lo, hi);
}

void VerticalSse2(const uint8_t* a, const uint8_t* b, int fy, int n, uint8_t* temp) {
    // Row b is not read on this path.
    if (fy == 0) { // a + 0: the row itself
        std::memcpy(temp, a, static_cast<size_t>(n));
        temp[n] = temp[n - 1];
        return;
    }
    const __m128i f = _mm_set1_epi16(static_cast<int16_t>(fy));
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + k), Lerp16(va, vb, f));
    }
    for (; k < n; ++k) temp[k] = Lerp7(a[k], b[k], fy);
    temp[n] = temp[n - 1];
}

// The byte pair temp[x], temp[x + 1] as one 16-bit lane (one load).
inline int Pair(const uint8_t* t, int x) {
    // memcpy allows odd addresses. On x86 the first byte lands in the low half, which is why
    // Gather8 masks to get temp[x] and shifts to get temp[x + 1].
    uint16_t v;
    std::memcpy(&v, t + x, 2);
    return v;
}

// Eight output samples from the pairs at xs[0..7] with weights fs[0..7].
inline __m128i Gather8(const uint8_t* temp, const int32_t* x, const int16_t* fs) {
    __m128i p = _mm_cvtsi32_si128(Pair(temp, x[0]));
    p = _mm_insert_epi16(p, Pair(temp, x[1]), 1);
    p = _mm_insert_epi16(p, Pair(temp, x[2]), 2);
    p = _mm_insert_epi16(p, Pair(temp, x[3]), 3);
    p = _mm_insert_epi16(p, Pair(temp, x[4]), 4);
    p = _mm_insert_epi16(p, Pair(temp, x[5]), 5);
    p = _mm_insert_epi16(p, Pair(temp, x[6]), 6);
    p = _mm_insert_epi16(p, Pair(temp, x[7]), 7);
    const __m128i t0 = _mm_and_si128(p, _mm_set1_epi16(0xFF)), t1 = _mm_srli_epi16(p, 8);
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fs));
    // The results stay in 16-bit lanes; the callers narrow them to bytes with a saturating pack.
    return _mm_add_epi16(t0, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(t1, t0), f), 7));
}

void LumaRowSse2(const uint8_t* a, const uint8_t* b, int fy, int innerWidth, const int32_t* xs, const int16_t* fs,
                 uint8_t* temp, uint8_t* out, int width) {
    VerticalSse2(a, b, fy, innerWidth, temp);
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m128i lo = Gather8(temp, xs + i, fs + i), hi = Gather8(temp, xs + i + 8, fs + i + 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    // At most one block of eight is left after the loop of sixteen. A width of 30 runs as 16, then
    // 8, then 6 single samples.
    for (; i + 8 <= width; i += 8) {
        const __m128i v = Gather8(temp, xs + i, fs + i);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
    for (; i < width; ++i) out[i] = Lerp7(temp[xs[i]], temp[xs[i] + 1], fs[i]);
}

void ChromaRowMainSse2(const uint8_t* a0, const uint8_t* a1, const uint8_t* b0, const uint8_t* b1, int fy,
                       int chromaWidth, const int32_t* xs, uint8_t* temp, uint8_t* out, int outWidth) {
    const __m128i f = _mm_set1_epi16(static_cast<int16_t>(fy));
    int k = 0;
    for (; k + 16 <= chromaWidth; k += 16) {
        auto load = [k](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
        // _mm_avg_epu8 rounds halves up, exactly like the (a + b + 1) >> 1 of the scalar tail.
        const __m128i va = _mm_avg_epu8(load(a0), load(a1)), vb = _mm_avg_epu8(load(b0), load(b1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + k), Lerp16(va, vb, f));
    }
    for (; k < chromaWidth; ++k) {
        const int va = (a0[k] + a1[k] + 1) >> 1, vb = (b0[k] + b1[k] + 1) >> 1;
        temp[k] = Lerp7(va, vb, fy);
    }
    for (int m = 0; m < outWidth; ++m) out[m] = temp[xs[2 * m] >> 1];
}

void ChromaRowGeneralSse2(const uint8_t* a, const uint8_t* b, int fy, int chromaWidth, const int32_t* xs,
                          const int16_t* fs, uint8_t* temp, uint8_t* out, int outWidth) {
    VerticalSse2(a, b, fy, chromaWidth, temp);
    // Just the vertical step is vectorised here; the table lookups run one sample at a time, as in
    // the plain version.
    for (int m = 0; m < outWidth; ++m) {
        const int x = xs[2 * m];
        out[m] = Lerp7(temp[x >> 1], temp[(x + 1) >> 1], fs[2 * m]);
    }
}

} // namespace stretch_warp

const StretchWarpKernels& StretchWarpKernelsFor(Isa isa) {
    using namespace stretch_warp;
    // Both sets take the same arguments and temp layout, so a caller can switch between them
    // freely. Any level other than Scalar selects SSE2.
    static const StretchWarpKernels plain = {LumaRowRef, ChromaRowMainRef, ChromaRowGeneralRef};
    static const StretchWarpKernels sse2 = {LumaRowSse2, ChromaRowMainSse2, ChromaRowGeneralSse2};
    return isa == Isa::Scalar ? plain : sse2;
}

} // namespace qz
