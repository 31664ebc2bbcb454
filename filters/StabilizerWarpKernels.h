#pragma once
// Row kernels of the stabiliser's output warpers: the two passes of the
// crop-and-shift resampler (Q14 weights) and the rotated bilinear row of the
// crop-and-rotate warper. The SIMD forms take the ragged tail one column at
// a time and give the same results as the references. The warpers take the
// table once at construction and call through it.
#include <cstddef>
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// temp[i] = (src[cols[i]] * w[2i] + src[cols[i] + 1] * w[2i + 1]) >> 8 for
// i < width; the weight pairs sum to 16384.
using ShiftHorizontalFn = void (*)(const uint8_t* src, int16_t* temp, int width, const int32_t* cols,
                                   const uint16_t* weights);
// dst[i] = clamp((top[i] * w0 + bottom[i] * w1 + 0x80000) >> 20, 0, 255).
using ShiftVerticalFn = void (*)(const int16_t* top, const int16_t* bottom, uint8_t* dst, int width, int w0, int w1);
// One output row sampled along a line of Q10 source positions: column x at
// (x0 + m0 * x, y0 + m1 * x). Columns below (width & ~3) interpolate with
// 7-bit fractions in Q14, the rest with 10-bit fractions in Q20. Every
// sample and its right and lower neighbours must lie inside the source.
using RotateRowFn = void (*)(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width, int32_t x0, int32_t y0,
                             int32_t m0, int32_t m1);

struct StabilizerWarpKernels {
    ShiftHorizontalFn shiftHorizontal;
    ShiftVerticalFn shiftVertical;
    RotateRowFn rotateRow;
};

// The plain set at Isa::Scalar; the best set the level allows otherwise.
const StabilizerWarpKernels& StabilizerWarpKernelsFor(Isa isa);

} // namespace qz
