#pragma once
// A filter that corrects one planar 4:2:0 picture in place. The stereo
// renderer runs the pipeline's lighting filter on its source view through
// this, as the renderer sits below the pipeline.
#include <cstdint>

namespace qz {

class IPlaneFilter {
public:
    virtual void ProcessPlanes(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                               int32_t stride) = 0;

protected:
    ~IPlaneFilter() = default;
};

} // namespace qz
