#pragma once
// Row kernels of the format converter: RGB to 4:2:0 and to packed YUY2,
// YUY2 to 4:2:0 and the NV12 chroma split. Every kernel has a plain
// reference; the SIMD variants give identical bytes at any width and never
// read or write past the width they are given. The converter takes the
// table once (FormatConverterKernelsFor) and calls through it.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// BT.601 studio range in Q15 throughout; the shift floors, and no input
// leaves 16..235 (Y) or 16..239 (U, V), so nothing is clamped.

// Two RGB rows (bytes B, G, R[, X]) to two luma rows and one U and one V
// row: width luma samples per row, width / 2 chroma samples from the
// truncated 2x2 averages. For YUY2 rows: the luma of both rows, the chroma
// of the first row only.
using RowPairFn = void (*)(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                           uint8_t* u, uint8_t* v);
// One RGB row to packed Y0 U Y1 V: (width + 1) / 2 pairs from the truncated
// pair averages; an odd last pixel stands for both members of its pair.
using RgbYuy2RowFn = void (*)(const uint8_t* row, int width, uint8_t* out);
// Interleaved U, V pairs into separate rows.
using SplitChromaFn = void (*)(const uint8_t* uv, int pairs, uint8_t* u, uint8_t* v);
// Luma only of one RGB row, for the last row of an odd height.
using RgbLumaRowFn = void (*)(const uint8_t* row, int bytesPerPixel, int width, uint8_t* y);

struct FormatConverterKernels {
    RowPairFn rgb32RowPair;
    RowPairFn rgb24RowPair;
    RowPairFn yuy2RowPair;
    RgbYuy2RowFn rgb32Yuy2Row;
    RgbYuy2RowFn rgb24Yuy2Row;
    SplitChromaFn splitChroma;
    RgbLumaRowFn rgbLumaRow; // plain at every level: one row per picture
};

// The plain set at Isa::Scalar; the best set the level allows otherwise.
const FormatConverterKernels& FormatConverterKernelsFor(Isa isa);

} // namespace qz
