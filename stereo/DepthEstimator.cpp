#include "stereo/DepthEstimator.h"

#include <cstring>

#include "common/VideoFrame.h"
#include "stereo/DepthSlot.h"

namespace qz {

// Stand-in: the estimator is not built yet; the map is a flat mid depth.
DepthEstimator::DepthEstimator() = default;
DepthEstimator::~DepthEstimator() = default;
bool DepthEstimator::AllocBuffers(const FrameInfo*, int, int) { return true; }
void DepthEstimator::FreeBuffers() {}
void DepthEstimator::Estimate(VideoFrame* job) {
    DepthSlot* s = job->depthSlot;
    if (!s || !s->depthMap) return;
    std::memset(s->depthMap, 128, static_cast<size_t>(s->width) * static_cast<size_t>(s->height));
    s->focusX = s->width / 2;
    s->focusY = s->height / 2;
}

} // namespace qz
