#pragma once
// Renders a side-by-side frame from a finished depth map: the right view is
// the source (scaled to the view when needed), the left view the source
// shifted per pixel by a disparity from its depth, with black bars where the
// shifted view has no content.
#include <cstdint>
#include <mutex>

#include "common/FrameInfo.h"

namespace qz {

class DPF_QZRA2;
class DPF_QZRA6;
class VideoFrame;

class StereoRenderer {
public:
    StereoRenderer();
    ~StereoRenderer();
    StereoRenderer(const StereoRenderer&) = delete;
    StereoRenderer& operator=(const StereoRenderer&) = delete;

    void SetFrameInfo(const FrameInfo* analysis, int32_t paddedAnalysisWidth, int32_t paddedAnalysisHeight,
                      int32_t outputHeight, int32_t outputStride, int32_t sourceWidth, int32_t sourceHeight,
                      int32_t sourcePitch);
    void SetStrength(uint32_t s);
    int32_t GetDisparitySpan();
    void SetPreFilterA(DPF_QZRA2* f) { preFilterA = f; }
    void SetPreFilterB(DPF_QZRA6* f) { preFilterB = f; }
    void SetFlag(bool f) { flag = f ? 1 : 0; }
    void FreeBuffers();
    // Output thread: the job's working planes point at the output frame, its
    // depthSlot holds the finished depth.
    void Render(VideoFrame* job);

    DPF_QZRA2* preFilterA = nullptr;
    DPF_QZRA6* preFilterB = nullptr;
    uint8_t flag = 0;
};

} // namespace qz
