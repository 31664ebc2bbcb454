#pragma once
// Automatic lighting and colour: a per-frame tone curve from the luma
// histogram of the picture without its letterbox bars, smoothed over frames
// and scaled by the level; a radial saturation boost; skin tones protected
// and bright bluish areas partly pulled back. Works in place on a planar
// 4:2:0 picture, in two passes over the shared pool.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/IDPFilter.h"
#include "common/PlaneFilter.h"
#include "pipeline/LightingAnalysis.h"
#include "pipeline/LightingInterfaces.h"
#include "pipeline/LightingKernels.h"
#include "platform/Sync.h"

namespace qz {

class ThreadPool;
class PoolTask;
class DPF_QZRA6;

struct LightingJob {
    int32_t index = 0;
    DPF_QZRA6* owner = nullptr;
    uint8_t* destination[3] = {};
    uint8_t* source[3] = {};
    uint8_t* temporary[3] = {};
};

class DPF_QZRA6 : public IDPFilter, public IQZRA6, public IPlaneFilter {
public:
    // jobCount < 1: the worker count.
    explicit DPF_QZRA6(int jobCount = 0);
    ~DPF_QZRA6() override;

    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    // Corrects the frame's working planes in place; the frame is not handed
    // on. A frame whose bordered copy shares its planes has the copy made
    // first (VideoFrame::SeparateBorderPlanes), and only when they change.
    void Process(VideoFrame* frame) override;
    void Reset() override;

    // One picture in place; returns when both passes are done. Calls from
    // different threads are serialised.
    void ProcessPlanes(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height, int32_t stride) override;
    void SetThreadPool(ThreadPool* pool);
    static void RunJob(void* job);

    uint8_t GetEnabled(uint8_t* out) override;
    int SetEnabled(uint8_t on) override;
    uint32_t GetLevel(uint32_t* out) override;
    int SetLevel(int32_t level) override;
    void Reserved4() override {}
    void Reserved5() override {}
    void SetSaturationEnabled(uint8_t on) override { saturationEnabled_.store(on); }
    void SetSaturationLevel(uint32_t level) override { saturationLevel_.store(level); }

    uint8_t SaturationEnabled() const { return saturationEnabled_.load(); }
    uint32_t SaturationLevel() const { return saturationLevel_.load(); }

    // What the last processed frame left behind; read while no frame is in
    // progress.
    int JobCount() const { return jobCount_; }
    bool HasWorkPlanes() const { return workY_ != nullptr; }
    int32_t TopBars() const { return topBars_; }
    int32_t BottomBars() const { return bottomBars_; }
    const ActiveRect& Active() const { return activeRect_; }
    const LumaStats& Stats() const { return stats_; }
    const uint8_t* LumaTable() const { return lumaTable_; }
    const int16_t* LumaDelta() const { return lumaDelta_; }
    const float* SmoothedCurve() const { return smoothedCurve_; }
    const uint8_t* SaturationMapU() const { return saturationMapU_.get(); }
    const uint8_t* SaturationMapV() const { return saturationMapV_.get(); }
    const int16_t* ChromaDeltaU() const { return chromaDeltaU_.get(); }
    const int16_t* ChromaDeltaV() const { return chromaDeltaV_.get(); }
    float SaturationGainInUse() const { return saturationGain_; }

private:
    void ProcessPicture(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height, int32_t stride,
                        VideoFrame* frame);
    void AnalyseLuma(const uint8_t* y);
    void MeasureHistogram(LumaStats& stats);
    void BuildToneCurve(LumaStats& stats);
    void PrepareChroma();
    void BuildSaturationMap();
    [[nodiscard]] bool EnsureWorkPlanes(int32_t width, int32_t height, int32_t stride);
    void FreeWorkPlanes();
    void RunPass(const LightingJob& job);
    void ColourPass(const LightingJob& job);
    void SecondPass(const LightingJob& job);

    std::atomic<uint8_t> enabled_{0};
    std::atomic<uint8_t> saturationEnabled_{0};
    std::atomic<int32_t> level_{0};
    std::atomic<uint32_t> saturationLevel_{0};

    // Held for a whole frame and by Reset: the chain thread and the output
    // thread (stereo) both call in, and a stereo reset does not drain.
    CriticalSection lock_;

    // Per-frame copies of the settings, taken under the lock.
    int32_t frameLevel_ = 0;
    int32_t frameSaturationLevel_ = 0;
    bool frameEnabled_ = false, frameSaturationEnabled_ = false;

    uint8_t* workY_ = nullptr;
    uint8_t* workU_ = nullptr;
    uint8_t* workV_ = nullptr;
    int32_t width_ = 0, height_ = 0, stride_ = 0;

    ActiveRect activeRect_;
    int32_t topBars_ = 0, bottomBars_ = 0;
    LumaStats stats_;
    float smoothedCurve_[256];
    float blendedCurve_[256];
    lighting::ToneCurveWork curve_;
    uint8_t lumaTable_[256];
    int16_t lumaDelta_[256];
    float saturationGain_ = 1.0f;
    std::unique_ptr<uint8_t[]> saturationMapU_, saturationMapV_;
    std::unique_ptr<int16_t[]> chromaDeltaU_, chromaDeltaV_;

    const LightingKernels* kernels_;
    int32_t pass_ = 1;
    int32_t jobCount_;
    std::unique_ptr<LightingJob[]> jobs_;
    std::unique_ptr<PoolTask[]> tasks_;
};

} // namespace qz
