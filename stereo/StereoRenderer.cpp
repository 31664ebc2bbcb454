#include "stereo/StereoRenderer.h"

#include "common/VideoFrame.h"
#include "pipeline/DPF_QZRA6.h"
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
void StereoRenderer::Render(VideoFrame* job) {
    standin::RenderFlat(job);
    // The renderer lights the view it renders.
    if (preFilterB && job && job->nextSource)
        preFilterB->ProcessPlanes(job->planes.innerY, job->planes.innerU, job->planes.innerV, job->info.width,
                                  job->info.height, job->info.pitch);
}

} // namespace qz
