#pragma once
// Row kernels of the format converter: RGB to 4:2:0 and to packed YUY2,
// YUY2 to 4:2:0 and the NV12 chroma split. Every kernel has a plain
// reference; the SIMD variants give identical bytes at any width and never
// read or write past the width they are given.
#include <cstdint>

namespace qz::fmt {

// BT.601 studio range in Q15; the shift floors, and no input leaves
// 16..235 (Y) or 16..239 (U, V), so nothing is clamped.
inline uint8_t LumaOf(int r, int g, int b) { return static_cast<uint8_t>(((8421 * r + 16515 * g + 3211 * b) >> 15) + 16); }
inline uint8_t UOf(int r, int g, int b) { return static_cast<uint8_t>(((-4849 * r - 9535 * g + 14385 * b) >> 15) + 128); }
inline uint8_t VOf(int r, int g, int b) { return static_cast<uint8_t>(((14385 * r - 12058 * g - 2326 * b) >> 15) + 128); }

// Two RGB rows (bytes B, G, R[, X]) to two luma rows and one U and one V
// row: width luma samples per row, width / 2 chroma samples from the
// truncated 2x2 averages.
using RgbRowPairFn = void (*)(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                              uint8_t* u, uint8_t* v);
void Rgb32RowPairRef(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v);
void Rgb32RowPairSse2(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v);
void Rgb24RowPairRef(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v);
void Rgb24RowPairSsse3(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                       uint8_t* v);

// Luma only, for the last row of an odd height.
void RgbLumaRow(const uint8_t* row, int bytesPerPixel, int width, uint8_t* y);

// One RGB row to packed Y0 U Y1 V: (width + 1) / 2 pairs from the truncated
// pair averages; an odd last pixel stands for both members of its pair.
using RgbYuy2RowFn = void (*)(const uint8_t* row, int width, uint8_t* out);
void Rgb32Yuy2RowRef(const uint8_t* row, int width, uint8_t* out);
void Rgb32Yuy2RowSse2(const uint8_t* row, int width, uint8_t* out);
void Rgb24Yuy2RowRef(const uint8_t* row, int width, uint8_t* out);
void Rgb24Yuy2RowSsse3(const uint8_t* row, int width, uint8_t* out);

// Two YUY2 rows to two luma rows; the chroma of the first row only.
using Yuy2RowPairFn = void (*)(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                               uint8_t* u, uint8_t* v);
void Yuy2RowPairRef(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                    uint8_t* v);
void Yuy2RowPairSse2(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v);

// Interleaved U, V pairs into separate rows.
using SplitChromaFn = void (*)(const uint8_t* uv, int pairs, uint8_t* u, uint8_t* v);
void SplitChromaRef(const uint8_t* uv, int pairs, uint8_t* u, uint8_t* v);
void SplitChromaSse2(const uint8_t* uv, int pairs, uint8_t* u, uint8_t* v);

// The best variant the processor offers (and the test aid allows).
RgbRowPairFn PickRgb32RowPair();
RgbRowPairFn PickRgb24RowPair();
RgbYuy2RowFn PickRgb32Yuy2Row();
RgbYuy2RowFn PickRgb24Yuy2Row();
Yuy2RowPairFn PickYuy2RowPair();
SplitChromaFn PickSplitChroma();

} // namespace qz::fmt
