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

// The plain set below SSE2, else the SSE2 set.
const MotionRenderKernels& MotionRenderKernelsFor(Isa isa);

// The individual paths, for tests and benches.
namespace motion_render {

void CopyBlockRef(uint8_t* dst, const uint8_t* src, int srcStride, int n);
void InterpolateBlockRef(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4], int n);
void InterpolateBlockHRef(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4], int n);
void InterpolateBlockVRef(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4], int n);

void CopyBlock16Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockH16Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockV16Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlock16Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void CopyBlock8Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockH8Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockV8Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlock8Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void CopyBlock4Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockH4Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockV4Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlock4Ref(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);

void CopyBlock16SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockH16SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockV16SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlock16SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void CopyBlock8SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockH8SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockV8SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlock8SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void CopyBlock4SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockH4SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlockV4SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);
void InterpolateBlock4SSE2(uint8_t* dst, const uint8_t* src, int srcStride, const int w[4]);

void BlendPredictionsRef(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                         const uint8_t* const b[3], int wNext, int wPrev, int n);
void BlendPredictions16Ref(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                           const uint8_t* const b[3], int wNext, int wPrev);
void BlendPredictions8Ref(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                          const uint8_t* const b[3], int wNext, int wPrev);
void BlendPredictions4Ref(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                          const uint8_t* const b[3], int wNext, int wPrev);
void BlendPredictions16SSE2(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                            const uint8_t* const b[3], int wNext, int wPrev);
void BlendPredictions8SSE2(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                           const uint8_t* const b[3], int wNext, int wPrev);
void BlendPredictions4SSE2(uint8_t* const dst[3], int dstStride, int x, int y, const uint8_t* const a[3],
                           const uint8_t* const b[3], int wNext, int wPrev);

int BlockSadRef(const uint8_t* a, const uint8_t* b, int stride, int n);
int CalcBlockSAD8Ref(const uint8_t* a, const uint8_t* b, int stride);
int CalcBlockSAD4Ref(const uint8_t* a, const uint8_t* b, int stride);
int CalcBlockSAD8SSE2(const uint8_t* a, const uint8_t* b, int stride);
int CalcBlockSAD4SSE2(const uint8_t* a, const uint8_t* b, int stride);

void BlendSamplesRef(uint8_t* dst, const uint8_t* a, const uint8_t* b, int count, int wNext, int wPrev);
void BlendSamplesSSE2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int count, int wNext, int wPrev);
void FadeSamplesRef(uint8_t* dst, const uint8_t* s, int count, int level);
void FadeSamplesSSE2(uint8_t* dst, const uint8_t* s, int count, int level);

} // namespace motion_render
} // namespace qz
