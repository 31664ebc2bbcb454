#pragma once
// Row kernels of the aspect stretch warp: 7-bit separable interpolation
// from the inner picture onto the whole frame. A row's source columns are
// first blended vertically into `temp`, then sampled at the decoded column
// positions. Weights are 0..127 so that every product fits in 16 bits, and
// every shift rounds toward minus infinity.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

struct StretchWarpKernels {
    // temp[k] = a[k] + (((b[k] - a[k]) * fy) >> 7) for k < innerWidth, and
    // temp[innerWidth] = temp[innerWidth - 1]; then for i < width, with
    // x = xs[i], f = fs[i]: out[i] = temp[x] + (((temp[x + 1] - temp[x]) * f) >> 7).
    // temp holds innerWidth + 16 bytes; xs lie in 0 .. innerWidth - 1.
    void (*LumaRow)(const uint8_t* a, const uint8_t* b, int fy, int innerWidth, const int32_t* xs,
                    const int16_t* fs, uint8_t* temp, uint8_t* out, int width);
    // Chroma of the main kernel, one plane: the value of a source luma row
    // is the rounded-up average of two chroma rows (the same row twice for
    // an even luma row): va = avg(a0, a1), vb = avg(b0, b1);
    // temp = va + (((vb - va) * fy) >> 7) over chromaWidth samples; out[m] =
    // temp[xs[2m] >> 1] for m < outWidth (the sample under the even column).
    void (*ChromaRowMain)(const uint8_t* a0, const uint8_t* a1, const uint8_t* b0, const uint8_t* b1, int fy,
                          int chromaWidth, const int32_t* xs, uint8_t* temp, uint8_t* out, int outWidth);
    // Chroma of the general kernel, one plane: temp = a + (((b - a) * fy) >> 7)
    // over chromaWidth samples, temp[chromaWidth] = temp[chromaWidth - 1];
    // out[m] = c0 + (((c1 - c0) * f) >> 7) with x = xs[2m], f = fs[2m],
    // c0 = temp[x >> 1], c1 = temp[(x + 1) >> 1].
    void (*ChromaRowGeneral)(const uint8_t* a, const uint8_t* b, int fy, int chromaWidth, const int32_t* xs,
                             const int16_t* fs, uint8_t* temp, uint8_t* out, int outWidth);
};

// The plain set at Isa::Scalar; the best set the level allows otherwise.
const StretchWarpKernels& StretchWarpKernelsFor(Isa isa);

} // namespace qz
