#pragma once
// Pixel kernel of the stereo row warp: one destination row stretched about
// its centre from one source row, through per-column index and weight
// tables. A plain reference and an SSE2 path with identical results;
// StereoWarpKernelsFor picks a set.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// For c below count, with i = index[c] (signed) and (w0, w1) = weights[2c],
// weights[2c + 1] in Q14 (w0 + w1 = 16384):
//   dst[c]      = (src[i] * w0 + src[i + 1] * w1) >> 14
//   dst[-1 - c] = (src[-1 - i] * w0 + src[-2 - i] * w1) >> 14
// dst and src point at the centres of their rows; src[-2 - i] .. src[i + 1]
// must be readable.
using WarpRowFn = void (*)(uint8_t* dst, const uint8_t* src, const uint32_t* index, const int16_t* weights,
                           int count);

struct StereoWarpKernels {
    WarpRowFn warpRow;
};

// The plain set at Isa::Scalar, else the SSE2 set.
const StereoWarpKernels& StereoWarpKernelsFor(Isa isa);

} // namespace qz
