#pragma once
// Pass kernels of the frame resampler: vertical passes from the 8-bit source
// into the 16-bit intermediate, horizontal passes from the intermediate into
// the 8-bit destination, horizontal passes straight from the source when the
// height does not change, and the two width-halving passes. Each works on
// whole rows; the SIMD forms take the ragged tail one column at a time and
// give the same results as the references. The resampler takes the table
// once per geometry (FrameResamplerKernelsFor) and calls through it.
#include <cstddef>
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// temp[y][x] = (sum over k < taps of src[rows[y] + k][x] * w[taps * y + k]) >> shift
// for x < width, y < dstRows; the shift (8, 10 or 12) belongs to the slot.
using ResampleVerticalFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, int width, int16_t* temp,
                                    ptrdiff_t tempStride, int dstRows, const int32_t* rows,
                                    const int16_t* weights);
// dst[y][x] from temp[y][cols[x] + k] with the column's weights, rounded and
// clamped to 0..255. `weightsSimd` is the regrouped copy the multi-tap SIMD
// forms read for the first (width & ~7) columns; the bilinear forms ignore it.
using ResampleHorizontalFn = void (*)(const int16_t* temp, ptrdiff_t tempStride, int rows, uint8_t* dst,
                                      ptrdiff_t dstStride, int width, const int32_t* cols,
                                      const int16_t* weights, const int16_t* weightsSimd);
// The same straight from the 8-bit source: (sum + 8192) >> 14, clamped.
using ResampleHorizontalOnlyFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst,
                                          ptrdiff_t dstStride, int width, const int32_t* cols,
                                          const int16_t* weights, const int16_t* weightsSimd);
// dst[y][x] = (src[y][2x] + src[y][2x + 1] + 1) >> 1 for x < width.
using HalveWidthFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst,
                              ptrdiff_t dstStride, int width);
// The 8-tap halving: the fixed symmetric weights -579, -1134, 2307, 7598,
// 7598, 2307, -1134, -579 on src[2x - 3 .. 2x + 4] for the columns between
// min(8, M) and M (M = max((width & ~7) - 8, 0)), the 8-tap table elsewhere.
using HalveWidth8TapFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* dst,
                                  ptrdiff_t dstStride, int width, const int32_t* cols, const int16_t* weights);

struct FrameResamplerKernels {
    ResampleVerticalFn vertical2;  // >> 8
    ResampleVerticalFn vertical4;  // >> 10
    ResampleVerticalFn vertical8;  // >> 12
    ResampleHorizontalFn horizontal2; // (+0x80000) >> 20
    ResampleHorizontalFn horizontal4; // (+0x20000) >> 18
    ResampleHorizontalFn horizontal8; // (+0x8000) >> 16
    ResampleHorizontalOnlyFn horizontalOnly2;
    ResampleHorizontalOnlyFn horizontalOnly8;
    HalveWidthFn halveWidth;
    HalveWidth8TapFn halveWidth8Tap;
};

// The plain set at Isa::Scalar; the best set the level allows otherwise.
const FrameResamplerKernels& FrameResamplerKernelsFor(Isa isa);

} // namespace qz
