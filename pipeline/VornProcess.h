#pragma once
#include <atomic>
#include <cstdint>

#include "pipeline/PipelineInterfaces.h"
#include "shell/IDPFilter.h"

namespace qz {

class ThreadPool;

// The main pipeline at the end of the chain.
// Stand-in until the pipeline lands: settings are stored and every frame is
// delivered unchanged on the chain's thread.
class VornProcess : public IDPFilter, public IVornProcessDVD, public IVornProcessDVDEx, public IStereoProcess {
public:
    VornProcess();
    ~VornProcess() override;

    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Process(VideoFrame* frame) override;
    void Reset() override {}
    void Drain() override {}
    void DrainAndStop() override {}

    // False when a thread of the pipeline could not start.
    bool Started() const { return true; }
    void SetThreadPool(ThreadPool* pool) { pool_ = pool; }

    // IVornProcessDVD
    void SetSourceMode(uint32_t mode) override { sourceMode_.store(mode); }
    void SetFrameRate(int32_t fps) override;
    uint8_t SetFilmMode(int32_t v) override { filmMode_.store(v == 1); return v == 1; }
    uint8_t SetCompareDivider(int32_t v) override { compareDivider_.store(v == 1); return v == 1; }
    void SetEnhanceEnabled(uint8_t on) override { enhanceEnabled_.store(on); }
    uint32_t SetOutputSize(int32_t width, int32_t height) override;
    uint32_t GetOutputSize(uint32_t* width, uint32_t* height) override;
    int32_t SetSharpenLevel(int32_t v) override;
    uint32_t GetSharpenLevel(uint32_t* out) override;
    int32_t SetArtifactLevel(int32_t v) override;
    uint32_t GetArtifactLevel(uint32_t* out) override;
    void SetDeinterlaceMode(uint32_t mode) override { deinterlaceMode_.store(mode); }
    bool IsFrameRateOn() override { return frameRate_.load() > 0; }
    bool IsEnhanceOn() override { return enhanceEnabled_.load() != 0; }
    uint8_t* ConvertToBuffer(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip) override;
    void ConvertToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination,
                         uint32_t fourCC, uint8_t flip) override;
    uint8_t* ConvertRgbInput(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip,
                             uint8_t doubled) override;
    VideoFrame* AlignFrame(VideoFrame* frame) override { return frame; }
    void SetOverlayRect(const OverlayGeometry*) override {}
    void AddOverlay(const OverlayImageRecord*, bool) override {}
    void SetStereoRendererFlag(uint8_t flag) override { rendererFlag_.store(flag); }

    // IVornProcessDVDEx
    void SetExPair(uint32_t, uint32_t) override {}
    void SetExFlag2(uint8_t) override {}
    void SetExFlag3(uint8_t) override {}
    void SetExFlag4(uint8_t) override {}
    void SetExFlag5(uint8_t) override {}
    void SetSourceName(const wchar_t*) override {}
    void SetExOption7(uint32_t) override {}

    // IStereoProcess
    void EnableStereo(uint8_t on) override { stereoRequested_.store(on); }
    bool IsStereoOn() override { return stereoActive_.load() != 0; }
    void SetStereoStrength(uint32_t v) override { stereoStrength_.store(v); }
    void GetStereoStrength(uint32_t* out) override { if (out) *out = stereoStrength_.load(); }
    void SetStereoMode(uint32_t mode) override { stereoMode_.store(mode); }
    void SetFlatOverlay(uint8_t flat) override { flatOverlay_.store(flat); }

private:
    FrameInfo info_;
    std::atomic<uint32_t> sourceMode_{0};
    std::atomic<int32_t> frameRate_{0};
    std::atomic<uint8_t> filmMode_{0};
    std::atomic<uint8_t> compareDivider_{1};
    std::atomic<uint8_t> enhanceEnabled_{0};
    std::atomic<int32_t> sharpenRequest_{0}, sharpenLevel_{0};
    std::atomic<int32_t> artifactRequest_{0}, artifactLevel_{0};
    std::atomic<uint32_t> deinterlaceMode_{0};
    std::atomic<uint8_t> rendererFlag_{0};
    std::atomic<uint8_t> stereoRequested_{0}, stereoActive_{0};
    std::atomic<uint32_t> stereoStrength_{0}, stereoMode_{0};
    std::atomic<uint8_t> flatOverlay_{0};
    ThreadPool* pool_ = nullptr;
};

} // namespace qz
