#pragma once
// Pass kernels of the plane resizer: the horizontal pass into the 16-bit
// intermediate (Q6) and the vertical pass into the 8-bit destination, for
// the 4-tap and the bilinear kernel. Every pass works on destination columns
// [x0, x1); the SIMD forms take the ragged start and end one column at a
// time and give the same results as the references. The resizer takes the
// table once per geometry (PlaneResizerKernelsFor) and calls through it.
#include <cstddef>
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// The horizontal tables of one kernel, as built per geometry. `taps[x]` is
// the first source sample of column x, `weights` holds 4 (or 2) i16 per
// column. The 4-tap SIMD forms also read `weightsSimd` (the weights
// regrouped per group of 4 columns) and `shuffle` / `shuffleBase` (per group
// of 8 columns: 4 pshufb masks and 4 weight vectors, 128 bytes, and the
// offset of one 16-byte load holding every tap, or -1 for a group served
// from `weightsSimd`); the bilinear passes leave them alone.
struct ResizeTaps {
    const int32_t* taps = nullptr;
    const int16_t* weights = nullptr;
    const int16_t* weightsSimd = nullptr;
    const uint8_t* shuffle = nullptr;
    const int32_t* shuffleBase = nullptr;
};

// temp[row][x] = (sum of src taps * weights) >> 8 for `rows` source rows.
using ResizeHorizontalFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                                    ptrdiff_t tempStride, const ResizeTaps& tables, int x0, int x1);
// dst[y][x + dstOffset] from temp rows taps[y].. with the row's weights,
// rounded (+0x80000 >> 20) and clamped to 0..255 (only 4-tap ringing can
// leave that range). The SIMD 4-tap form writes aligned 16-byte groups with
// non-temporal stores and fences them before it returns.
using ResizeVerticalFn = void (*)(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst, ptrdiff_t dstStride,
                                  int rows, const int32_t* taps, const int16_t* weights, int x0, int x1,
                                  int dstOffset);

struct PlaneResizerKernels {
    ResizeHorizontalFn horizontal4;
    ResizeVerticalFn vertical4;
    ResizeHorizontalFn horizontal2;
    ResizeVerticalFn vertical2;
};

// The plain set at Isa::Scalar; the best set the level allows otherwise.
const PlaneResizerKernels& PlaneResizerKernelsFor(Isa isa);

} // namespace qz
