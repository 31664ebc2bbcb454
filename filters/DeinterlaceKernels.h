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
};

// The plain set at Isa::Scalar, else the SSE2 set.
const DeinterlaceKernels& DeinterlaceKernelsFor(Isa isa);

} // namespace qz
