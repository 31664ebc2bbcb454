#pragma once
// Pixel work of the overlay upscaler: the rows of the 2x edge magnifier, the
// [1 2 1] smoothing of the 2x image (and the sums the sharpening shares), the
// two passes of the Q14 bilinear resampling, the key-value highlight and the
// unsharp mask. Upscaler2x, EdgeMagnifier2x and BlurBuffer take the table
// once and call through it.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

struct Upscaler2xKernels {
    // One row of the 2x edge magnifier: the blocks of the `width` samples of
    // `mid` (rows `up` and `down` above and below it, the first and last
    // columns standing for their missing neighbours) into 2 width samples of
    // `top` and of `bottom`.
    void (*MagnifyRow)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int width, uint8_t* top,
                       uint8_t* bottom);
    // h[x] = s[x - 1] + 2 s[x] + s[x + 1], the first and last sample standing
    // for their missing neighbours.
    void (*SmoothRow)(const uint8_t* row, uint16_t* h, int width);
    // dst[x] = (a[x] + 2 b[x] + c[x] + 8) >> 4, for row sums a, b, c of
    // SmoothRow (at most 1020 each).
    void (*SmoothColumns)(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* dst, int width);
    // t[x] = (row[i] w0 + row[i + 1] w1) >> 8 with i = index[x] and
    // (w0, w1) = (weights[2x], weights[2x + 1]), w0 + w1 = 16384, both >= 0.
    void (*ResampleRow)(const uint8_t* row, const int32_t* index, const int16_t* weights, int16_t* t, int width);
    // dst[x] = clamp((a[x] w0 + b[x] w1 + 2^19) >> 20, 0, 255), w0 + w1 = 16384,
    // both >= 0.
    void (*ResampleColumns)(const int16_t* a, const int16_t* b, int w0, int w1, uint8_t* dst, int width);
    // p == key ? min(p + 32, 235) : max(p - 32, 16); a key outside 0..255
    // matches nothing.
    void (*HighlightRow)(uint8_t* row, int width, int key);
    // With S = a[x] + 2 b[x] + c[x] (row sums of SmoothRow for the rows above,
    // at and below): p += ((16 p - S) * 32 * level + 32768) >> 16, limited to
    // 0..255; level 0..255.
    void (*SharpenRow)(uint8_t* row, const uint16_t* a, const uint16_t* b, const uint16_t* c, int width, int level);
};

// The plain set at Isa::Scalar, else the SSE2 set.
const Upscaler2xKernels& Upscaler2xKernelsFor(Isa isa);

} // namespace qz
