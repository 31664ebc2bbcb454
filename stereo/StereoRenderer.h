#pragma once
// Renders a side-by-side frame from a finished depth map: the right view is
// the source (scaled to the view when needed), the left view the source
// shifted per pixel by a disparity from its depth, with black bars where the
// shifted view has no content.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/FrameInfo.h"
#include "common/IDPFilter.h"
#include "common/FrameResampler.h"
#include "common/PlaneFilter.h"
#include "common/PlaneResizer.h"
#include "platform/Sync.h"
#include "stereo/RowUpsampler.h"
#include "stereo/StereoRenderKernels.h"

namespace qz {

class VideoFrame;

// The strength and what it gives, taken together under the renderer's lock.
struct StereoParams {
    int32_t strength = 128;    // 0..256
    int32_t maxDisparity = 18; // pixels
    int32_t zeroParallax = 10; // pixels
    int32_t edgeWidth = 0;     // bar width: max(maxDisparity, zeroParallax)
};

class StereoRenderer {
public:
    StereoRenderer();
    ~StereoRenderer();
    StereoRenderer(const StereoRenderer&) = delete;
    StereoRenderer& operator=(const StereoRenderer&) = delete;

    // Set-up for a size, while no frame is in flight. outputStride is the
    // output frame's luma stride, both views together (the view is half of
    // it); chroma rows are half of it. An even part of an odd outputHeight
    // is rendered and its last row left black.
    void SetFrameInfo(const FrameInfo* analysis, int32_t paddedAnalysisWidth, int32_t paddedAnalysisHeight,
                      int32_t outputHeight, int32_t outputStride, int32_t sourceWidth, int32_t sourceHeight,
                      int32_t sourcePitch);
    // Any thread. Read as signed and clamped to 0..256.
    void SetStrength(uint32_t s);
    // The span (maxDisparity - zeroParallax) the last frame was rendered
    // with; before the first frame of a set-up, the current one.
    int32_t GetDisparitySpan();
    // The pipeline's two lighting filters: A (the auto-light settings
    // filter) is only kept; B corrects the source view before rendering.
    void SetPreFilterA(IDPFilter* f) { preFilterA = f; }
    void SetPreFilterB(IPlaneFilter* f) { preFilterB = f; }
    void SetFlag(bool f) { flag = f ? 1 : 0; }
    void FreeBuffers();
    // Output thread: the job's working planes point at the output frame, its
    // depthSlot holds the finished depth, nextSource is the source frame.
    void Render(VideoFrame* job);

    // The current values, under the lock.
    StereoParams Params();
    bool IsSetUp() const { return setUp_; }
    bool ScalesDepth() const { return depthBuffer != nullptr; }
    bool ScalesSource() const { return !sourceDirect_; }

    IDPFilter* preFilterA = nullptr;
    IPlaneFilter* preFilterB = nullptr;
    uint8_t flag = 0;

private:
    void SharpenAtDepthEdges(uint8_t* y, const uint8_t* depth, int32_t strength, int32_t depthStride,
                             int32_t yStride);
    void RenderView(const uint8_t* depth, int32_t depthStride, const uint8_t* srcY, const uint8_t* srcU,
                    const uint8_t* srcV, VideoFrame* job, int32_t srcStride);
    void RenderRows(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                    uint8_t* dstV, int32_t srcStride);
    void MapRow(const uint8_t* depth, int16_t* target);
    void LeftLuma(const int16_t* target, uint8_t* dstY);
    void Bars(uint8_t* y, uint8_t* u, uint8_t* v);
    void ApplyStrength(); // under the lock

    int32_t analysisHeight = 0, analysisWidth = 0, analysisPitch = 0;
    int32_t paddedAnalysisWidth = 0, paddedAnalysisWidth2 = 0, paddedAnalysisHeight = 0;
    int32_t outputStride = 0;
    int32_t sourceWidth = 0, sourceHeight = 0, sourcePitch = 0;
    int32_t viewWidth = 0, viewPitch = 0, outputHeight = 0;
    int32_t renderHeight = 0; // outputHeight rounded down to even
    uint8_t* depthBuffer = nullptr;
    uint8_t sourceScaled = 0;
    uint8_t* chromaRows = nullptr;
    int16_t* sharpenRows = nullptr; // three rows of row sums, three of binomial sums
    int32_t sharpenStride = 0;
    int16_t* targetRows = nullptr;
    int16_t* holeRow = nullptr; // a row of hole markers to start each target row from
    uint8_t* lumaRow = nullptr;
    RowUpsampler lumaUpsampler, chromaUpsampler;
    // Guarded by lock (viewWidth is written under it too, for SetStrength).
    StereoParams params_;
    CriticalSection lock;
    PlaneResizer depthResizer;
    FrameResampler lumaResampler, chromaResampler;

    bool setUp_ = false;
    bool sourceDirect_ = false;
    const StereoRenderKernels* kernels_ = nullptr;
    // This frame's snapshot, output thread only.
    StereoParams frame_;
    int32_t shiftPacked_[256] = {}; // per depth: whole shift << 16 | quarter shift
    std::atomic<bool> rendered_{false};
    std::atomic<int32_t> lastSpan_{0};
};

} // namespace qz
