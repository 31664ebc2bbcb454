// The output thread's finishing of each depth map before rendering.
#include "common/VideoFrame.h"
#include "stereo/StereoDepthEngine.h"

namespace qz {

// Stand-in: depth finishing is not built yet; the map is rendered as estimated.
void StereoDepthEngine::FinishAndRender(VideoFrame* job) {
    renderer.Render(job);
}
void StereoDepthEngine::ApplyCentrePrior(DepthSlot*) {}
void StereoDepthEngine::BlendPreviousDepth(DepthSlot*) {}
void StereoDepthEngine::AddLumaCue(VideoFrame*, DepthSlot*) {}
void StereoDepthEngine::BlurDepth(DepthSlot*, int) {}
void StereoDepthEngine::BoxFilter3x3(uint8_t*, uint8_t*, bool) {}
void StereoDepthEngine::BoxFilter5x5(uint8_t*, uint8_t*) {}

} // namespace qz
