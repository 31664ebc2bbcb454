#pragma once
// Pixel work of the picture enhancer: row sums for finding letterbox bars,
// the two passes of the [1 2 1] x [1 2 1] blur into 16-bit rows, and the
// output pass that adds the weighted detail back. The engine takes the table
// once (PictureEnhancerKernelsFor) and calls through it.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

struct PictureEnhancerKernels {
    // Sum of the first `width` samples of a row.
    uint32_t (*RowSum)(const uint8_t* row, int width);
    // h(x) = p(x - 1) + 2 p(x) + p(x + 1), the first and last sample standing
    // for their missing neighbours.
    void (*BlurRow)(const uint8_t* row, uint16_t* h, int width);
    // bl(x) = a(x) + 2 b(x) + c(x): 16 times the blurred value, unrounded.
    void (*BlurColumns)(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* bl, int width);
    // One output row: with the blur of the row above, the row and the row
    // below, e = max(|above - below|, |bl(x - 1) - bl(x + 1)|) (the column
    // itself standing for a missing neighbour), w = max(256 - |e - 256|, 192),
    // k = w * quarterGain (0..63), p += round((16 p - bl) * k / 65536), 0..255.
    void (*SharpenRow)(uint8_t* row, const uint16_t* above, const uint16_t* bl, const uint16_t* below, int width,
                       int quarterGain);
};

// The plain set at Isa::Scalar, else the SSE2 set.
const PictureEnhancerKernels& PictureEnhancerKernelsFor(Isa isa);

} // namespace qz
