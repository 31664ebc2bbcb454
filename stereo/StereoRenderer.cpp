#include "stereo/StereoRenderer.h"

#include "common/VideoFrame.h"
#include "pipeline/PipelineStandIns.h"

namespace qz {

// Stand-in: the renderer is not built yet; Render shows the source unshifted.
StereoRenderer::StereoRenderer() = default;
StereoRenderer::~StereoRenderer() = default;
void StereoRenderer::SetFrameInfo(const FrameInfo*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t) {}
void StereoRenderer::SetStrength(uint32_t) {}
int32_t StereoRenderer::GetDisparitySpan() { return 0; }
void StereoRenderer::FreeBuffers() {}
void StereoRenderer::Render(VideoFrame* job) { standin::RenderFlat(job); }

} // namespace qz
