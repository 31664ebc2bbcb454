#pragma once
// Pixel kernels of the depth stereo renderer: the 4x row upsampler the left
// view is fetched from, the three steps of the luma sharpening at rising
// depth edges, and the hole fill of a row's shift targets. Plain references
// and SSE2 paths (SSSE3 for the upsampler) with identical results;
// StereoRenderKernelsFor picks a set.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// Shift target of a column nothing was mapped onto.
inline constexpr int16_t kStereoHole = -32768;

// dst[4x + k] for x < width - 1, with a = src[x], b = src[x + 1] and
// m = (a + b + 1) >> 1: a, (a + m + 1) >> 1, m, (m + b + 1) >> 1; the last
// four samples are src[width - 1]. Writes 4 * width bytes.
using UpsampleRowFn = void (*)(const uint8_t* src, uint8_t* dst, int width);
// dst[x] = src[x - 1] + 2 src[x] + src[x + 1] over x < width, the edge
// samples repeated.
using BinomialRowFn = void (*)(const uint8_t* src, int16_t* dst, int width);
// dst[x] = a[x] + 2 b[x] + c[x] + 8 over x < width.
using BinomialColumnFn = void (*)(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* dst, int width);
// One row of the sharpening: s, above and below are the binomial sums (plus
// 8, so 8..4088) of this row and its neighbours, s[-1] and s[width] readable. For each
// column x from 1 whose depth rises (depth[x] > depth[x - 1]):
//   G = max(|s[x-1] - s[x+1]|, |above[x] - below[x]|), w = max(256 - |G - 256|, 128),
//   m = ((16 y - s[x]) * (w * gain)) >> 16, y := clamp(y + m - 2, 0, 255).
// Column 0 and every other column stay. gain is 0..32.
using SharpenRowFn = void (*)(uint8_t* y, const int16_t* above, const int16_t* s, const int16_t* below,
                              const uint8_t* depth, int width, int gain);
// Columns 1 .. count - 1 in order: a hole takes the value of its left neighbour.
using FillHolesFn = void (*)(int16_t* target, int count);

struct StereoRenderKernels {
    UpsampleRowFn upsampleRow;
    BinomialRowFn binomialRow;
    BinomialColumnFn binomialColumn;
    SharpenRowFn sharpenRow;
    FillHolesFn fillHoles;
};

// The plain set at Isa::Scalar, the SSE2 set, and from Isa::SSSE3 the SSE2
// set with the SSSE3 upsampler.
const StereoRenderKernels& StereoRenderKernelsFor(Isa isa);

} // namespace qz
