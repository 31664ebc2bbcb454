#pragma once
// Pixel kernels of the overlay blends: one run of a row, each destination
// sample d with overlay value s and alpha a becoming
//   d' = ((d << 8) + (s - d) * a) >> 8
// (alpha 255 keeps 1/256 of d, alpha 0 keeps d). A plain reference and an
// SSE2 path with identical results; OverlayBlendKernelsFor picks a set.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// Luma from packed pixels (V, U, Y, alpha): dst[i] with Y and alpha of pixel i.
using BlendLumaPackedFn = void (*)(uint8_t* dst, const uint8_t* pixels, int count);
// Chroma from packed pixels: u[i] and v[i] with U, V and alpha of pixel 2i.
using BlendChromaPackedFn = void (*)(uint8_t* u, uint8_t* v, const uint8_t* pixels, int count);
// Luma from planes: dst[i] with y[i] and alpha[i].
using BlendLumaPlanarFn = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* alpha, int count);
// Chroma from planes: u[i], v[i] with su[2i], sv[2i] and alpha[2i].
using BlendChromaPlanarFn = void (*)(uint8_t* u, uint8_t* v, const uint8_t* su, const uint8_t* sv,
                                     const uint8_t* alpha, int count);

struct OverlayBlendKernels {
    BlendLumaPackedFn blendLumaPacked;
    BlendChromaPackedFn blendChromaPacked;
    BlendLumaPlanarFn blendLumaPlanar;
    BlendChromaPlanarFn blendChromaPlanar;
};

// The plain set at Isa::Scalar, else the SSE2 set.
const OverlayBlendKernels& OverlayBlendKernelsFor(Isa isa);

} // namespace qz
