#pragma once
// Pixel work of the depth finishing on the output thread: the two box blurs
// as 16-bit row sums and a multiply-high per output, halving and doubling of
// a plane, the position prior, the temporal blend of one block and the luma
// cue. The engine takes the table once and calls through it.
#include <cstddef>
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

struct DepthFilterKernels {
    // sums[x] = s(x-2) + s(x-1) + s(x) + s(x+1) + s(x+2), the first and last
    // sample standing for the missing ones. width >= 1.
    void (*BoxRow5)(const uint8_t* src, int16_t* sums, int width);
    // sums[x] = s(x-1) + s(x) + s(x+1), edges replicated likewise.
    void (*BoxRow3)(const uint8_t* src, int16_t* sums, int width);
    // dst[x] = ((h0 + h1 + h2 + h3 + h4)[x] * 2622) >> 16 with hk = sums + k *
    // stride: the 5 x 5 box of five rows of 5-tap sums, 0..255.
    void (*BoxColumns5)(const int16_t* sums, ptrdiff_t stride, uint8_t* dst, int width);
    // dst[x] = ((h0 + h1 + h2)[x] * 7282) >> 16: the 3 x 3 box.
    void (*BoxColumns3)(const int16_t* sums, ptrdiff_t stride, uint8_t* dst, int width);
    // dst[x] = ((a + b + 1) >> 1 + (c + d + 1) >> 1 + 1) >> 1 with a, b =
    // top[2x], top[2x+1] and c, d = bottom[2x], bottom[2x+1].
    void (*HalveRow)(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int dstWidth);
    // dst[2x] = dst[2x+1] = src[x].
    void (*DoubleRow)(const uint8_t* src, uint8_t* dst, int srcWidth);
    // With v = int16(dy * ky): t = (int16(int16(|x - cx| * kx) + v) * 1836)
    // >> 16 (16-bit products and sum that wrap, arithmetic shift), prior =
    // clamp(255 - t, 0, 255), row[x] = (row[x] >> 1) + (prior >> 1), for x
    // below width. Needs |x - cx| < 32768 over the row.
    void (*CentrePriorRow)(uint8_t* row, int width, int cx, int kx, int dy, int ky);
    // One 16 x 16 block: cur = (cur * 256 + (prev - cur) * weight) >> 8, with
    // prev the block of `prev` at the same pitch. weight 0..256.
    void (*BlendBlock16)(uint8_t* cur, const uint8_t* prev, ptrdiff_t pitch, int weight);
    // depth[x] = min(255, depth[x] + (luma[x] >> 4)).
    void (*LumaCueRow)(uint8_t* depth, const uint8_t* luma, int width);
};

// The plain set at Isa::Scalar, else the SSE2 set.
const DepthFilterKernels& DepthFilterKernelsFor(Isa isa);

} // namespace qz
