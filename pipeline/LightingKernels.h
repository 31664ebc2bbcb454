#pragma once
// The two pixel passes of the lighting filter over one row pair (two luma
// rows, one chroma row at half width). Callers take the table once
// (LightingKernelsFor) and call through it from the pool's threads.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// One row pair. y1 may equal y0 (the last row of an odd height standing in
// for its missing partner); both rows then get the same result.
struct LightingRows {
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* u;
    uint8_t* v;
};
struct LightingConstRows {
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* u;
    const uint8_t* v;
};

// Tables of one frame: lumaDelta[256], chroma deltas indexed [u * 256 + v].
struct LightingDeltas {
    const int16_t* luma;
    const int16_t* chromaU;
    const int16_t* chromaV;
};

// Pass 1, per 2x2 block of `width` luma columns (width / 2 blocks): the
// skin-protected luma and chroma deltas from src into dst (dst != src).
using LightingColourFn = void (*)(const LightingRows& dst, const LightingConstRows& src, int width,
                                  const LightingDeltas& deltas);
// Pass 2, per 2x2 block: bright bluish pass-1 results (work) pulled back
// towards the unprocessed picture. dst may be the unprocessed rows
// themselves: each block is read whole before it is written.
using LightingSecondFn = void (*)(const LightingRows& dst, const LightingConstRows& work,
                                  const LightingConstRows& unprocessed, int width);

struct LightingKernels {
    LightingColourFn ColourPass;
    LightingSecondFn SecondPass;
};

// The plain set at Isa::Scalar, else the SSE2 set.
const LightingKernels& LightingKernelsFor(Isa isa);

} // namespace qz
