#pragma once
// Depth-based 2D to 3D conversion: per input frame an analysis picture, its
// block motion field and a scene test on the intake thread, a depth map by a
// per-worker estimator, and on the output thread the finishing of the map and
// the rendering of the left view.
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/FrameInfo.h"
#include "common/FrameResampler.h"
#include "common/MotionSearch.h"
#include "stereo/DepthFilterKernels.h"
#include "stereo/DepthSlot.h"
#include "stereo/SceneChangeDetector.h"
#include "stereo/StereoRenderer.h"

namespace qz {

class DepthEstimator;
class VideoFrame;

// Replicates the edge samples of a w x h plane (stride w) into a border of b
// samples on every side.
void PadPlaneEdges(uint8_t* plane, int width, int height, int border);

class StereoDepthEngine {
public:
    explicit StereoDepthEngine(int threadCount);
    ~StereoDepthEngine();
    StereoDepthEngine(const StereoDepthEngine&) = delete;
    StereoDepthEngine& operator=(const StereoDepthEngine&) = delete;

    void SetStrength(uint32_t s);
    void SetPreFilterA(IDPFilter* f);
    void SetPreFilterB(IPlaneFilter* f);
    void SetRendererFlag(bool flag);
    int GetDisparitySpan();

    void SetFrameInfo(const FrameInfo* analysis, int paddedWidth, int paddedHeight, int outputWidth,
                      int outputHeight, int outputPitch, int sourceWidth, int sourceHeight, int sourcePitch);
    void EnableAnalysisScalers(bool on, const FrameInfo* source, const FrameInfo* analysis);
    void Reset();
    void FreeBuffers();
    bool IsSetUp() const { return setUp_; }

    // Intake thread.
    void PushFrame(VideoFrame* job);
    void PrepareFrames(VideoFrame* job);
    void EstimateMotionField(VideoFrame* job);
    // Worker thread `worker`.
    void EstimateDepth(int worker, VideoFrame* job);
    // Output thread, in job order; the caller signals the job's slot after.
    void FinishAndRender(VideoFrame* job);

    // Steps of FinishAndRender, in place on the slot's depth map.
    void ApplyCentrePrior(DepthSlot* slot);
    void BlendPreviousDepth(DepthSlot* slot);
    void AddLumaCue(VideoFrame* job, DepthSlot* slot);
    void BlurDepth(DepthSlot* slot, int radius);
    void BoxFilter3x3(uint8_t* src, uint8_t* dst, bool halfSize);
    void BoxFilter5x5(uint8_t* src, uint8_t* dst);

    MotionSearch motion;
    int32_t threadCount = 0;
    FrameInfo analysisInfo;
    int32_t analysisWidth = 0, analysisHeight = 0;
    int32_t outputWidth = 0, outputHeight = 0, outputPitch = 0;
    int32_t paddedWidth = 0, paddedHeight = 0, halfPaddedWidth = 0;
    int32_t focusX = 0, focusY = 0;
    uint8_t* lastDepth = nullptr;
    uint8_t* previousLuma = nullptr;
    int16_t* blurWork = nullptr;
    int32_t blurWorkStride = 0;
    uint8_t* halfPlane = nullptr;
    // Depth finishing's kernels, taken once per engine.
    const DepthFilterKernels* depthFilters = &DepthFilterKernelsFor(GlobalCpu().Level());
    std::unique_ptr<std::unique_ptr<DepthEstimator>[]> estimators;
    DepthSlotRing slots;
    StereoRenderer renderer;
    int32_t strength = -1; // the host's value clamped to 0..256, under strengthLock_
    uint8_t scalersOn = 0;
    FrameResampler lumaScaler, chromaScaler;
    SceneChangeDetector sceneDetector;

private:
    bool setUp_ = false;
    std::mutex strengthLock_; // host threads: `strength` and the renderer's copy in step
};

} // namespace qz
