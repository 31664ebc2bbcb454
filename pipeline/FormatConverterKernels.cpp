/*
 * Turns rows of packed pixels into luma and chroma bytes and hands out the row routines as tables
 * of function pointers, one table per instruction set level. A vector routine takes its row in
 * blocks of 16, uses the shared helpers where colour must be computed, and leaves the rest of the
 * row to its plain counterpart. Both routes must therefore agree on weights, truncation and order
 * of steps, or the bytes would change where the tail starts and from one processor to another.
 * Apart from the constant tables no state is kept between calls.
 */
#include "pipeline/FormatConverterKernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include "common/SimdLoadStore.h"

namespace qz::format_converter {
using namespace simd;
namespace {

// The weights add up to 28147, so white gives 28147 * 255 >> 15 = 219 and then 235, while black
// gives 16. Luma4 computes the same sum in lanes, so a weight changed here has to change in Coeffs
// too.
inline uint8_t LumaOf(int r, int g, int b) { return static_cast<uint8_t>(((8421 * r + 16515 * g + 3211 * b) >> 15) + 16); }
// The weights add up to 1, so any grey gives a shifted sum of 0 and lands on 128. Other sums can
// be negative and need a shift that rounds down: r = g = 255, b = 0 gives -3667920 >> 15 = -112
// and then 16, where a division would give 17.
inline uint8_t UOf(int r, int g, int b) { return static_cast<uint8_t>(((-4849 * r - 9535 * g + 14385 * b) >> 15) + 128); }
// These weights add up to 1 as well. Pure red gives 14385 * 255 >> 15 = 111 and then 239, the top
// of the range.
inline uint8_t VOf(int r, int g, int b) { return static_cast<uint8_t>(((14385 * r - 12058 * g - 2326 * b) >> 15) + 128); }

// ---- plain references ----------------------------------------------------

template <int Bpp>
void RgbRowPairRefT(const uint8_t* s0, const uint8_t* s1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                    uint8_t* v) {
    // Rounds down: at width 5 the loop covers pixels 0 to 3 and writes two chroma samples.
    const int pairs = width / 2;
    for (int c = 0; c < pairs; ++c) {
        const uint8_t* a = s0 + 2 * c * Bpp;
        const uint8_t* b = s1 + 2 * c * Bpp;
        y0[2 * c] = LumaOf(a[2], a[1], a[0]);
        y0[2 * c + 1] = LumaOf(a[Bpp + 2], a[Bpp + 1], a[Bpp]);
        y1[2 * c] = LumaOf(b[2], b[1], b[0]);
        y1[2 * c + 1] = LumaOf(b[Bpp + 2], b[Bpp + 1], b[Bpp]);
        // The four samples are summed first, shifted once, and truncated before weighting: 255,
        // 255, 255, 254 add up to 1019 and give 254. RowPair16 keeps this order; averaging in two
        // stages or with rounding would give other bytes.
        const int r = (a[2] + a[Bpp + 2] + b[2] + b[Bpp + 2]) >> 2;
        const int g = (a[1] + a[Bpp + 1] + b[1] + b[Bpp + 1]) >> 2;
        const int bl = (a[0] + a[Bpp] + b[0] + b[Bpp]) >> 2;
        u[c] = UOf(r, g, bl);
        v[c] = VOf(r, g, bl);
    }
    // The odd column gets luma only, because a chroma sample for it would land one past the width
    // / 2 samples of u and v.
    if (width & 1) {
        const uint8_t* a = s0 + (width - 1) * Bpp;
        const uint8_t* b = s1 + (width - 1) * Bpp;
        y0[width - 1] = LumaOf(a[2], a[1], a[0]);
        y1[width - 1] = LumaOf(b[2], b[1], b[0]);
    }
}

// An odd width rounds up here, unlike in the 4:2:0 rows: width 5 gives three pairs and 12 bytes,
// so out must hold 4 * ((width + 1) / 2) bytes, not just 2 * width.
template <int Bpp>
void RgbYuy2RowRefT(const uint8_t* row, int width, uint8_t* out) {
    const int pairs = (width + 1) / 2;
    for (int c = 0; c < pairs; ++c) {
        const uint8_t* a = row + 2 * c * Bpp;
        // An odd last pixel has no partner inside the row.
        const uint8_t* b = 2 * c + 1 < width ? a + Bpp : a;
        // When b equals a, (n + n) >> 1 gives n back, so the last pair of an odd row carries its
        // pixel's own colour.
        const int r = (a[2] + b[2]) >> 1;
        const int g = (a[1] + b[1]) >> 1;
        const int bl = (a[0] + b[0]) >> 1;
        out[4 * c] = LumaOf(a[2], a[1], a[0]);
        out[4 * c + 1] = UOf(r, g, bl);
        out[4 * c + 2] = LumaOf(b[2], b[1], b[0]);
        out[4 * c + 3] = VOf(r, g, bl);
    }
}

// ---- SSE2 building blocks --------------------------------------------------
// Pixels sit in 32-bit lanes as B, G, R, X bytes. Masking with 0x00FF00FF
// gives B in the low and R in the high 16 bits, shifting by 8 first gives G
// and X, so one multiply-add per pair of components yields the Q15 sums.

inline __m128i Weights(int lo, int hi) {
    // The cast to 16 bits stops a negative lo from spreading its sign into hi: Weights(-2326,
    // 14385) gives 0x3831F6EA in each lane.
    return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                           (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

// Holds the weights of LumaOf, UOf and VOf in the order the multiply-add expects: B before R, and
// G before a 0 that cancels whatever the X byte holds. Each weight has to fit in a signed 16-bit
// half; the largest is 16515.
struct Coeffs {
    __m128i mask = _mm_set1_epi32(0x00FF00FF);
    __m128i yBR = Weights(3211, 8421), yG = Weights(16515, 0);
    __m128i uBR = Weights(14385, -4849), uG = Weights(-9535, 0);
    __m128i vBR = Weights(-2326, 14385), vG = Weights(-12058, 0);
    __m128i c16 = _mm_set1_epi32(16), c128 = _mm_set1_epi32(128);
};

inline __m128i BR(const Coeffs& k, __m128i p) { return _mm_and_si128(p, k.mask); }
inline __m128i GX(const Coeffs& k, __m128i p) { return _mm_and_si128(_mm_srli_epi32(p, 8), k.mask); }

inline __m128i Luma4(const Coeffs& k, __m128i p) {
    // Both products are added before the shift. Shifting them separately would drop two fractions
    // and could end one below LumaOf.
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(BR(k, p), k.yBR), _mm_madd_epi16(GX(k, p), k.yG));
    return _mm_add_epi32(_mm_srai_epi32(s, 15), k.c16);
}

// 16 luma bytes from 16 pixels.
inline __m128i Luma16(const Coeffs& k, const __m128i p[4]) {
    // The saturation of both packs never takes effect on 16..235. They only narrow the lanes, and
    // they keep pixel order, so p[0] ends in the lowest four bytes.
    const __m128i lo = _mm_packs_epi32(Luma4(k, p[0]), Luma4(k, p[1]));
    const __m128i hi = _mm_packs_epi32(Luma4(k, p[2]), Luma4(k, p[3]));
    return _mm_packus_epi16(lo, hi);
}

// Lanes 0 and 2 of two vectors as four lanes.
inline __m128i Evens(__m128i a, __m128i b) {
    // Each shuffle brings lanes 0 and 2 into the low half and the unpack joins the halves, giving
    // a0, a2, b0, b2.
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Sums of adjacent lanes (valid in lanes 0 and 2), per 16-bit half.
inline __m128i PairSum(__m128i s) { return _mm_add_epi16(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1))); }

inline __m128i Chroma4(__m128i br, __m128i gx, __m128i wBR, __m128i wG, __m128i bias) {
    // The inputs are averages, already truncated. The sum can be negative, so the shift below has
    // to be the arithmetic one, as in UOf and VOf.
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(br, wBR), _mm_madd_epi16(gx, wG));
    return _mm_add_epi32(_mm_srai_epi32(s, 15), bias);
}

// 16 pixels of two rows: 16 + 16 luma bytes, 8 U and 8 V bytes.
inline void RowPair16(const Coeffs& k, const __m128i a[4], const __m128i b[4], uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), Luma16(k, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), Luma16(k, b));
    __m128i br[4], gx[4];
    for (int i = 0; i < 4; ++i) {
        // A 16-bit half holds at most 4 * 255 = 1020, so B never carries into R. The shift also
        // works per half; a 32-bit shift would push the low bits of R into B.
        br[i] = _mm_srli_epi16(PairSum(_mm_add_epi16(BR(k, a[i]), BR(k, b[i]))), 2);
        gx[i] = _mm_srli_epi16(PairSum(_mm_add_epi16(GX(k, a[i]), GX(k, b[i]))), 2);
    }
    const __m128i brLo = Evens(br[0], br[1]), brHi = Evens(br[2], br[3]);
    const __m128i gxLo = Evens(gx[0], gx[1]), gxHi = Evens(gx[2], gx[3]);
    const __m128i u16 = _mm_packs_epi32(Chroma4(brLo, gxLo, k.uBR, k.uG, k.c128), Chroma4(brHi, gxHi, k.uBR, k.uG, k.c128));
    const __m128i v16 = _mm_packs_epi32(Chroma4(brLo, gxLo, k.vBR, k.vG, k.c128), Chroma4(brHi, gxHi, k.vBR, k.vG, k.c128));
    // Stores 8 bytes, not 16: a full store would run past the chroma row in its last block.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm_packus_epi16(u16, u16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(v16, v16));
}

// 16 pixels of one row to 32 bytes of Y0 U Y1 V.
inline void Yuy2Row16(const Coeffs& k, const __m128i p[4], uint8_t* out) {
    const __m128i yb = Luma16(k, p);
    __m128i br[4], gx[4];
    for (int i = 0; i < 4; ++i) {
        // One row gives two samples per pair, hence a shift by 1 to match the pair average of
        // RgbYuy2RowRefT.
        br[i] = _mm_srli_epi16(PairSum(BR(k, p[i])), 1);
        gx[i] = _mm_srli_epi16(PairSum(GX(k, p[i])), 1);
    }
    const __m128i brLo = Evens(br[0], br[1]), brHi = Evens(br[2], br[3]);
    const __m128i gxLo = Evens(gx[0], gx[1]), gxHi = Evens(gx[2], gx[3]);
    const __m128i u16 = _mm_packs_epi32(Chroma4(brLo, gxLo, k.uBR, k.uG, k.c128), Chroma4(brHi, gxHi, k.uBR, k.uG, k.c128));
    const __m128i v16 = _mm_packs_epi32(Chroma4(brLo, gxLo, k.vBR, k.vG, k.c128), Chroma4(brHi, gxHi, k.vBR, k.vG, k.c128));
    // Gives U0 V0 U1 V1 and so on. Interleaving the luma with it then yields Y0 U0 Y1 V0, Y2 U1 Y3
    // V1.
    const __m128i uv = _mm_unpacklo_epi8(_mm_packus_epi16(u16, u16), _mm_packus_epi16(v16, v16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(yb, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(yb, uv));
}

inline void LoadBytes64(const uint8_t* p, __m128i o[4]) {
    for (int i = 0; i < 4; ++i) o[i] = LoadBytes16(p + 16 * i);
}

// 16 BGR pixels (48 bytes, read exactly) to four vectors of BGR0 lanes.
__attribute__((target("ssse3"))) inline void Load24(const uint8_t* p, __m128i o[4]) {
    // Spreads the first 12 bytes over four lanes; an index of -1 writes a zero into the X byte.
    const __m128i shuf = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    o[0] = _mm_shuffle_epi8(a, shuf);
    // Four pixels take 12 bytes, so the groups start at bytes 0, 12, 24 and 36. The second and
    // third straddle two loads and are joined from both.
    o[1] = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), shuf);
    o[2] = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), shuf);
    // Shifts the third load instead of loading at p + 36, which would read up to byte 51, four
    // bytes beyond the 16 pixels.
    o[3] = _mm_shuffle_epi8(_mm_srli_si128(c, 4), shuf);
}

// ---- RGB to 4:2:0 ----------------------------------------------------------

void Rgb32RowPairRef(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v) {
    RgbRowPairRefT<4>(row0, row1, width, y0, y1, u, v);
}

void Rgb24RowPairRef(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v) {
    RgbRowPairRefT<3>(row0, row1, width, y0, y1, u, v);
}

void Rgb32RowPairSse2(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v) {
    const Coeffs k;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i a[4], b[4];
        LoadBytes64(row0 + 4 * x, a);
        LoadBytes64(row1 + 4 * x, b);
        RowPair16(k, a, b, y0 + x, y1 + x, u + x / 2, v + x / 2);
    }
    // x is a multiple of 16 here, so x / 2 is exact and the tail's chroma follows on. Width 37
    // runs two blocks, then five pixels that write chroma 16 and 17.
    if (x < width) RgbRowPairRefT<4>(row0 + 4 * x, row1 + 4 * x, width - x, y0 + x, y1 + x, u + x / 2, v + x / 2);
}

// The attribute allows SSSE3 instructions in this function alone, so it may run only on a
// processor that has them; the choice of table has to ensure that.
__attribute__((target("ssse3"))) void Rgb24RowPairSsse3(const uint8_t* row0, const uint8_t* row1, int width,
                                                         uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
    const Coeffs k;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i a[4], b[4];
        Load24(row0 + 3 * x, a);
        Load24(row1 + 3 * x, b);
        RowPair16(k, a, b, y0 + x, y1 + x, u + x / 2, v + x / 2);
    }
    if (x < width) RgbRowPairRefT<3>(row0 + 3 * x, row1 + 3 * x, width - x, y0 + x, y1 + x, u + x / 2, v + x / 2);
}

// Reads three bytes per pixel and uses bytesPerPixel only as the step, so one routine serves both
// RGB layouts.
void RgbLumaRow(const uint8_t* row, int bytesPerPixel, int width, uint8_t* y) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = row + x * bytesPerPixel;
        y[x] = LumaOf(p[2], p[1], p[0]);
    }
}

// ---- RGB to packed YUY2 ----------------------------------------------------

void Rgb32Yuy2RowRef(const uint8_t* row, int width, uint8_t* out) { RgbYuy2RowRefT<4>(row, width, out); }
void Rgb24Yuy2RowRef(const uint8_t* row, int width, uint8_t* out) { RgbYuy2RowRefT<3>(row, width, out); }

void Rgb32Yuy2RowSse2(const uint8_t* row, int width, uint8_t* out) {
    const Coeffs k;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i p[4];
        LoadBytes64(row + 4 * x, p);
        Yuy2Row16(k, p, out + 2 * x);
    }
    // The output advances two bytes per pixel, so the tail starts at out + 2 * x, and an odd last
    // pixel is completed by the plain routine.
    if (x < width) RgbYuy2RowRefT<4>(row + 4 * x, width - x, out + 2 * x);
}

__attribute__((target("ssse3"))) void Rgb24Yuy2RowSsse3(const uint8_t* row, int width, uint8_t* out) {
    const Coeffs k;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i p[4];
        Load24(row + 3 * x, p);
        Yuy2Row16(k, p, out + 2 * x);
    }
    if (x < width) RgbYuy2RowRefT<3>(row + 3 * x, width - x, out + 2 * x);
}

// ---- YUY2 to 4:2:0 ---------------------------------------------------------

void Yuy2RowPairRef(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                    uint8_t* v) {
    for (int x = 0; x < width; ++x) {
        y0[x] = row0[2 * x];
        y1[x] = row1[2 * x];
    }
    // At an odd width the last pixel keeps its luma, but its chroma is dropped.
    for (int c = 0; c < width / 2; ++c) {
        u[c] = row0[4 * c + 1];
        v[c] = row0[4 * c + 3];
    }
}

void Yuy2RowPairSse2(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v) {
    // Keeps the luma byte of each 16-bit word. The pack reads words as signed, so without the mask
    // a word such as 0x8010 would become 0 instead of 0x10.
    const __m128i m = _mm_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 2 * x));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 2 * x + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 2 * x));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 2 * x + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(_mm_and_si128(a0, m), _mm_and_si128(a1, m)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(_mm_and_si128(b0, m), _mm_and_si128(b1, m)));
        // The odd bytes of the row, packed together, are U0 V0 U1 V1 and so on. A second split,
        // mask for U and shift for V, separates them.
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
        const __m128i zero = _mm_setzero_si128();
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm_packus_epi16(_mm_and_si128(c, m), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
    }
    if (x < width) Yuy2RowPairRef(row0 + 2 * x, row1 + 2 * x, width - x, y0 + x, y1 + x, u + x / 2, v + x / 2);
}

// ---- NV12 chroma -------------------------------------------------------------

void SplitChromaRef(const uint8_t* uv, int pairs, uint8_t* u, uint8_t* v) {
    for (int i = 0; i < pairs; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}

void SplitChromaSse2(const uint8_t* uv, int pairs, uint8_t* u, uint8_t* v) {
    const __m128i m = _mm_set1_epi16(0x00FF);
    int i = 0;
    // Counts pairs, not bytes: a block reads 32 bytes and writes 16 to each row.
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), _mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    if (i < pairs) SplitChromaRef(uv + 2 * i, pairs - i, u + i, v + i);
}

} // namespace
} // namespace qz::format_converter

namespace qz {

// The tables are function statics, so the returned reference stays valid and a caller can keep its
// address.
const FormatConverterKernels& FormatConverterKernelsFor(Isa isa) {
    using namespace format_converter;
    // Entries are matched by position. The first three share one type, as do the two YUY2 rows, so
    // a swapped pair would still compile.
    static const FormatConverterKernels plain = {Rgb32RowPairRef, Rgb24RowPairRef, Yuy2RowPairRef, Rgb32Yuy2RowRef,
                                                 Rgb24Yuy2RowRef, SplitChromaRef,  RgbLumaRow};
    // The 24-bit entries stay plain because Load24 needs the SSSE3 byte shuffle.
    static const FormatConverterKernels sse2 = {Rgb32RowPairSse2, Rgb24RowPairRef, Yuy2RowPairSse2, Rgb32Yuy2RowSse2,
                                                Rgb24Yuy2RowRef,  SplitChromaSse2, RgbLumaRow};
    static const FormatConverterKernels ssse3 = {Rgb32RowPairSse2,  Rgb24RowPairSsse3, Yuy2RowPairSse2, Rgb32Yuy2RowSse2,
                                                 Rgb24Yuy2RowSsse3, SplitChromaSse2,   RgbLumaRow};
    switch (isa) {
    case Isa::Scalar: return plain;
    case Isa::SSE2: return sse2;
    // Every level other than Scalar and SSE2 lands here, so a new Isa value that does not imply
    // SSSE3 needs its own case.
    default: return ssse3;
    }
}

} // namespace qz
