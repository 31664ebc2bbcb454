#pragma once
// Pixel kernels of the file denoiser: the edge-adaptive smoothing row, the
// seven recursive blends of a block with the history, and the strength blend
// of a row. Each has a plain reference and an SSE2 path with identical
// results; FileDenoiserKernelsFor picks a set.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// One smoothed row: dst[x] for x in 0 .. width-1 from the rows around
// src (row y; rows y-2 .. y+3 and columns -2 .. width+2 are read, all at
// `stride`). Columns below width & ~15 take the sixteen-wide formula (byte
// averages), the rest the one-at-a-time formula; a sample whose edge measure
// reaches `threshold` is kept. Columns 0, 1, width-2 and width-1 are copied
// from src unfiltered.
using SpatialRowFn = void (*)(uint8_t* dst, const uint8_t* src, int stride, int width, int threshold);

// Recursive blend of the work block p with the history block r (one common
// stride), written back into p, each sample held within `limit` of its own
// value. Luma blocks are 16x16, chroma blocks 8x8.
using BlendBlockFn = void (*)(uint8_t* p, const uint8_t* r, int stride, int limit);

// frame[i] := (frame[i] * (256 - s) + work[i] * s) >> 8 for i < count.
using StrengthRowFn = void (*)(uint8_t* frame, const uint8_t* work, int count, int strength);

struct FileDenoiserKernels {
    SpatialRowFn spatialRow;
    BlendBlockFn lumaStill, luma, lumaWeak;
    BlendBlockFn chromaStill, chromaNear, chromaMc, chromaWeak;
    StrengthRowFn strengthRow;
};

// The plain set at Isa::Scalar, else the SSE2 set.
const FileDenoiserKernels& FileDenoiserKernelsFor(Isa isa);

} // namespace qz
