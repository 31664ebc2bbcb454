#pragma once
// Small block kernels of motion-compensated rendering: bilinear quarter-sample
// interpolation into packed blocks, block copies, the Q15 blend of two
// predictions into a picture, block SADs, and the row blends and fades of the
// whole-frame fallbacks. Each has a plain reference and an SSE2 path with
// identical results; MotionRenderKernelsFor picks a set.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// Block interpolation: an n x n block packed with row stride n from the
// integer sampling position src. weights {w00, w10, w01, w11} sum to 16:
// out(i, j) = (w00 p(i, j) + w10 p(i+1, j) + w01 p(i, j+1) + w11 p(i+1, j+1)) >> 4.
// Copies read n x n samples, horizontal members n x (n+1), vertical members
// (n+1) x n and two-dimensional ones (n+1) x (n+1); nothing else is read.
using InterpolateFn = void (*)(uint8_t* dst, const uint8_t* src, int srcStride, const int weights[4]);
using InterpolateNFn = void (*)(uint8_t* dst, const uint8_t* src, int srcStride, const int weights[4], int n);

// Blend of two predictions: predictions A (older source) and B (newer
// source) as packed planes {Y n x n, U and V n/2 x n/2}; writes
// (A * wPrev + B * wNext) >> 15 into the picture planes {Y, U, V} at (x, y)
// (luma stride W) and (x/2, y/2) (chroma stride W/2). wPrev + wNext = 32768.
using BlendPredictionsFn = void (*)(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                                    const uint8_t* const b[3], int wNext, int wPrev);

// Sum of absolute differences of two blocks with one common stride.
using BlockSadFn = int (*)(const uint8_t* a, const uint8_t* b, int stride);

// Rows of the frame fallbacks: dst[i] = (a[i] * wPrev + b[i] * wNext) >> 15,
// and dst[i] = (level * dst[i] + (4 - level) * s[i] + 2) >> 2 for level 0..4.
using BlendSamplesFn = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int count, int wNext, int wPrev);
using FadeSamplesFn = void (*)(uint8_t* dst, const uint8_t* s, int count, int level);

struct MotionRenderKernels {
    // Indexed by kernel choice: 0 copy, 1 horizontal, 2 vertical, 3 both.
    InterpolateFn block16[4];
    InterpolateFn block8[4];
    InterpolateFn block4[4];
    InterpolateNFn blockN[4];
    BlendPredictionsFn blend16, blend8, blend4;
    BlockSadFn sad8, sad4;
    BlendSamplesFn blendSamples;
    FadeSamplesFn fadeSamples;
};

// Kernel choice for quarter-sample fractions fx, fy (0..3).
inline int InterpolationKind(int fx, int fy) { return fy == 0 ? (fx == 0 ? 0 : 1) : (fx == 0 ? 2 : 3); }

// Bilinear weights {w00, w10, w01, w11} of quarter-sample fractions.
inline void BilinearWeights(int fx, int fy, int w[4]) {
    w[0] = (4 - fx) * (4 - fy);
    w[1] = fx * (4 - fy);
    w[2] = (4 - fx) * fy;
    w[3] = fx * fy;
}

// The plain set at Isa::Scalar, else the SSE2 set.
const MotionRenderKernels& MotionRenderKernelsFor(Isa isa);

} // namespace qz
