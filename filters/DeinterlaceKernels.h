#pragma once
// Row work of the deinterlacer: the vertical 1-2-1 blend and the plain row
// average, both with the rounding-up byte average avg(p, q) = (p + q + 1) >> 1
// nested as written. The engine takes the table once and calls through it.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

struct DeinterlaceKernels {
    // dst[x] := avg(avg(above[x], below[x]), mid[x]) for x < width.
    void (*BlendRow)(const uint8_t* above, const uint8_t* mid, const uint8_t* below, uint8_t* dst, int width);
    // dst[x] := avg(a[x], b[x]) for x < width.
    void (*AverageRow)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width);
    // One interpolated row between field rows a (above) and b (below), x <
    // width (a multiple of 16): the edge-directed average of five candidate
    // directions pulled towards vertical by its confidence, then mixed with
    // the other field's pixel `other` by the block still map (`still`, one
    // byte per 16 pixels, non-zero still) and the pixel motion `motion`.
    // With `masked` set the result is averaged with `other` once more.
    // a and b are read from x = -2 to width + 1.
    void (*InterpolateRow)(const uint8_t* a, const uint8_t* b, const uint8_t* other, const uint8_t* motion,
                           const uint8_t* still, uint8_t* dst, int width, int masked);
    // Pulls each output sample c towards the previous output q by up to a
    // quarter of the difference, fading out for differences 18 to 34; q
    // becomes the unsmoothed c.
    void (*SmoothRow)(uint8_t* out, uint8_t* previous, int width);
};

// The plain set at Isa::Scalar, else the SSE2 set.
const DeinterlaceKernels& DeinterlaceKernelsFor(Isa isa);

} // namespace qz
