#pragma once
// Upsamples one row of samples four times, from which the left view is
// fetched at quarter-pixel shifts.
#include <cstdint>

#include "stereo/StereoRenderKernels.h"

namespace qz {

class RowUpsampler {
public:
    RowUpsampler();

    // Stores the source width and the output length (at least 4 x width)
    // when they changed, and takes the processor's kernel.
    void SetGeometry(int32_t width, int32_t outputLength);
    // 4 x width samples into dst (see UpsampleRowFn).
    void Run(const uint8_t* src, uint8_t* dst) const;

    int32_t Width() const { return width_; }
    int32_t OutputLength() const { return outputLength_; }

private:
    int32_t width_ = 0;
    int32_t outputLength_ = 0;
    UpsampleRowFn upsample_;
};

} // namespace qz
