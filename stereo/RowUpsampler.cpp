/*
 * Runs the row kernel chosen for the processor level with the width stored by SetGeometry; until
 * that width is positive, Run leaves dst untouched.
 */
#include "stereo/RowUpsampler.h"

namespace qz {

RowUpsampler::RowUpsampler() : upsample_(StereoRenderKernelsFor(GlobalCpu().Level()).upsampleRow) {}

void RowUpsampler::SetGeometry(int32_t width, int32_t outputLength) {
    upsample_ = StereoRenderKernelsFor(GlobalCpu().Level()).upsampleRow;
    if (width == width_ && outputLength == outputLength_) return;
    width_ = width;
    outputLength_ = outputLength;
}

void RowUpsampler::Run(const uint8_t* src, uint8_t* dst) const {
    if (width_ > 0 && src && dst) upsample_(src, dst, width_);
}

} // namespace qz
