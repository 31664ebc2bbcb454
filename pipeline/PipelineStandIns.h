#pragma once
// Stand-ins for the engines the main pipeline calls whose own code has not
// landed yet. Each keeps the call signature the pipeline uses and does the
// least that keeps frames flowing: a copy where a picture must appear,
// nothing otherwise. They live in their own namespace so that the real
// classes can land beside them; each real class replaces its stand-in here
// and the `standin::` qualifier at the pipeline's call sites.
#include <atomic>
#include <cstdint>

#include "common/VideoFrame.h"

namespace qz {

class ThreadPool;

namespace standin {

// Renders a job's newer source at the output size (into its output-size set,
// or into plane set 1 when it has none) and points the working picture there.
void RenderFlat(VideoFrame* job);

// Nearest-sample copy of a 4:2:0 picture (a plain copy when sizes are equal).
// Strides are luma strides; chroma uses half of each.
void CopyPictureNearest(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, int srcStride, int sw, int sh,
                        uint8_t* dy, uint8_t* du, uint8_t* dv, int dstStride, int dw, int dh);

class Upscaler2x {};

} // namespace standin
} // namespace qz
