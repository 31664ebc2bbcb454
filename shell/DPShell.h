#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/ChainOutput.h"
#include "common/FrameQueue.h"
#include "common/ThreadPool.h"
#include "common/WorkerThread.h"
#include "shell/IDPShell.h"

namespace qz {

class DPF_Deinterlace;
class DPF_Stabilizer2;
class DPF_FileDenoiser;
class DPF_Quenteline;
class VornProcess;
class IVornProcessDVD;
class IVornProcessDVDEx;
class IStabilizer2;
class IFileDenoiser;
class IQZRA2;
class IQZRA6;
class IQZSK;
class IStereoProcess;

// The object the host holds: owns the five filters, the chain, the one-frame
// intake queue, its worker thread and the shared pool. It is also the chain's
// output (DeliverOutput serves both bases) and hands its compare mode down to
// the filters that read it.
class DPShell final : public IDPShell, public IChainOutput {
public:
    DPShell();
    ~DPShell() override;

    // False when a thread or the pool could not start; the shell is unusable.
    bool Started() const { return started_; }

    int GetInterface(const wchar_t* interfaceName, void** out);
    void QueueFrame(VideoFrame* frame);

    // IDPFilter
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override; // slot 3
    void Process(VideoFrame* frame) override;                    // slot 4
    void Reset() override;                                       // slot 11
    void Drain() override;                                       // slot 12
    void ReleaseHistory() override;                              // slot 13
    void Reserved14() override;                                  // slot 14
    void DiscardQueued() override;                               // slot 15
    void Reserved16() override;                                  // slot 16
    void DrainAndStop() override;                                // slot 17

    // IDPShell
    void Placeholder19() override {} // slot 19
    uint32_t GetCompareMode(uint32_t* out) override; // slot 20
    void SetCompareMode(uint32_t mode) override; // slot 21
    int DeliverOutput(VideoFrame* frame) override; // slot 22
    void SetStillMode(uint32_t mode) override; // slot 23
    void Placeholder24() override {} // slot 24
    void SetInputLayout(int32_t width, int32_t height, int32_t stride) override; // slot 25
    void ProcessFields(VideoFrame* frame) override; // slot 26
    void DeliverFrame(VideoFrame* frame) override; // slot 27
    void DeliverProgressiveFrame(VideoFrame* frame, int flip) override; // slot 28
    void Placeholder29() override {} // slot 29
    void GetProcessingActive(uint32_t* out) override; // slot 30
    void SetSourceMode(uint32_t mode) override; // slot 31
    int32_t UpdateQualityLevel(int32_t state[4]) override; // slot 32
    void Placeholder33() override {} // slot 33
    uint8_t SetReservedFlag(uint32_t value) override; // slot 34
    void Placeholder35() override {} // slot 35
    void Placeholder36() override {} // slot 36
    void SetFrameRate(int32_t fps) override; // slot 37
    void SetFilmMode(uint32_t mode) override; // slot 38
    void SetCompareDivider(uint32_t on) override; // slot 39
    void SetEnhanceEnabled(uint8_t on) override; // slot 40
    void SetOutputSize(int32_t width, int32_t height, bool fieldOutput) override; // slot 41
    uint32_t GetOutputSize(uint32_t* width, uint32_t* height) override; // slot 42
    void SetEnhanceLevel(int32_t level) override; // slot 43
    uint32_t GetSharpenLevel(uint32_t* out) override; // slot 44
    uint32_t GetArtifactLevel(uint32_t* out) override; // slot 45
    void SetDeinterlaceOptions(uint8_t options) override; // slot 46
    bool IsFrameRateOn() override; // slot 47
    bool IsEnhanceOn() override; // slot 48
    uint8_t* ConvertRgbInput(const uint8_t* source, uint32_t fourCC, uint8_t flip, uint8_t doubled) override; // slot 49
    VideoFrame* PrepareOutputFrame(VideoFrame* frame, uint32_t value, bool field) override; // slot 50
    void SetOverlayRect(const OverlayGeometry* geometry) override; // slot 51
    void AddOverlay(const OverlayImageRecord* record) override; // slot 52
    void SetExPair(uint32_t a, uint32_t b) override; // slot 53
    void SetExFlag2(uint8_t v) override; // slot 54
    void SetExFlag3(uint8_t v) override; // slot 55
    void SetExFlag4(uint8_t v) override; // slot 56
    void SetExFlag5(uint8_t v) override; // slot 57
    void SetSourceName(const wchar_t* path) override; // slot 58
    void Placeholder59() override {} // slot 59
    void Placeholder60() override {} // slot 60
    void SetStabilizerLevel(int32_t crop, float strength) override; // slot 61
    void Placeholder62() override {} // slot 62
    void SetStabilizerEnabled(uint8_t on) override; // slot 63
    uint8_t GetStabilizerEnabled(uint8_t* out) override; // slot 64
    void SetStabilizerSkipDrain(uint8_t skip) override; // slot 65
    void Placeholder66(uint16_t) override {} // slot 66
    void ComputeStretchGeometry(int32_t width, int32_t height) override; // slot 67
    void SetStretchParams(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override; // slot 68
    void GetStretchParams(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e) override; // slot 69
    void SetStretchTargetSize(int32_t width, int32_t height) override; // slot 70
    void SetStretchCrop(int32_t left, int32_t top, int32_t right, int32_t bottom) override; // slot 71
    void StretchNeedsProcessing(uint8_t* out) override; // slot 72
    uint8_t GetAutoLightEnabled(uint8_t* out) override; // slot 73
    void SetAutoLightEnabled(uint8_t on) override; // slot 74
    uint32_t GetAutoLightLevel(uint32_t* out) override; // slot 75
    void SetAutoLightLevel(int32_t level) override; // slot 76
    void SetSaturationEnabled(uint8_t on) override; // slot 77
    void SetSaturationLevel(uint32_t level) override; // slot 78
    void Placeholder79() override {} // slot 79
    void Placeholder80() override {} // slot 80
    void Placeholder81() override {} // slot 81
    void Placeholder82() override {} // slot 82
    void Placeholder83() override {} // slot 83
    void Placeholder84() override {} // slot 84
    void Placeholder85() override {} // slot 85
    void Placeholder86() override {} // slot 86
    void Placeholder87() override {} // slot 87
    void Placeholder88() override {} // slot 88
    void Placeholder89() override {} // slot 89
    void Placeholder90(uint8_t* out) override { if (out) *out = 0; } // slot 90
    void Placeholder91() override {} // slot 91
    void Placeholder92() override {} // slot 92
    void Placeholder93(uint8_t* out) override { if (out) *out = 0; } // slot 93
    void SetFileDenoiserEnabled(uint8_t on) override; // slot 94
    void SetFileDenoiserStrength(int32_t strength) override; // slot 95
    uint8_t GetFileDenoiserEnabled(uint8_t* out) override; // slot 96
    void Placeholder97() override {} // slot 97
    void Placeholder98(uint8_t* out) override { if (out) *out = 0; } // slot 98
    void Placeholder99() override {} // slot 99
    void Placeholder100() override {} // slot 100
    void Placeholder101() override {} // slot 101
    void Placeholder102() override {} // slot 102
    void Placeholder103() override {} // slot 103
    void SetStabilizerSideBySide(uint32_t on) override; // slot 104
    void EnableStereo(uint8_t on) override; // slot 105
    void SetStereoStrength(uint32_t strength) override; // slot 106
    void GetStereoStrength(uint32_t* out) override; // slot 107
    void SetStereoMode(uint32_t mode) override; // slot 108
    void SetExOption7(uint32_t value) override; // slot 109
    void SetFlatOverlay(uint8_t flat) override; // slot 110
    void Placeholder111() override {} // slot 111
    void Placeholder112() override {} // slot 112
    void Placeholder113() override {} // slot 113
    void SetStereoRendererFlagEx(uint8_t flag, uint8_t reserved) override; // slot 114
    void SetStereoRendererFlag(uint8_t flag) override; // slot 115
    void Placeholder116() override {} // slot 116
    void Placeholder117() override {} // slot 117
    void Placeholder118(uint8_t* out) override { if (out) *out = 0; } // slot 118
    void Placeholder119() override {} // slot 119
    void Placeholder120() override {} // slot 120
    void Placeholder121() override {} // slot 121
    void Placeholder122() override {} // slot 122
    void Placeholder123() override {} // slot 123
    void Placeholder124() override {} // slot 124
    void Placeholder125() override {} // slot 125
    void Placeholder126() override {} // slot 126
    void Placeholder127() override {} // slot 127
    void Placeholder128() override {} // slot 128
    void Placeholder129() override {} // slot 129
    void Placeholder130() override {} // slot 130
    void Placeholder131() override {} // slot 131

    // The looked-up feature interfaces; tests swap in recording fakes.
    struct FeatureInterfaces {
        IVornProcessDVD* pipeline;
        IVornProcessDVDEx* pipelineEx;
        IStabilizer2* stabilizer;
        IFileDenoiser* fileDenoiser;
        IQZRA2* lightSettings;
        IQZRA6* lighting;
        IQZSK* stretch;
        IStereoProcess* stereo;
    };
    FeatureInterfaces Interfaces() const {
        return {pipelineApi_, pipelineExApi_, stabilizerApi_, fileDenoiserApi_,
                lightSettingsApi_, lightingApi_, stretchApi_, stereoApi_};
    }
    void SetInterfacesForTest(const FeatureInterfaces& f) {
        pipelineApi_ = f.pipeline;
        pipelineExApi_ = f.pipelineEx;
        stabilizerApi_ = f.stabilizer;
        fileDenoiserApi_ = f.fileDenoiser;
        lightSettingsApi_ = f.lightSettings;
        lightingApi_ = f.lighting;
        stretchApi_ = f.stretch;
        stereoApi_ = f.stereo;
    }

    // Observation points for tests; every call comes from the thread named.
    class Probe {
    public:
        virtual ~Probe() = default;
        // Worker thread, after a pass and before it signals the pass done.
        virtual void OnWorkerPassEnd() {}
        // Host thread, right before it waits for the worker to be idle
        // (Drain, DrainAndStop, Reset, SetFrameInfo, SetOutputSize).
        virtual void OnWorkerWait() {}
    };
    void SetProbe(Probe* probe) { probe_.store(probe); }

    // Test access.
    DPF_Deinterlace* Deinterlacer() const { return deinterlacer_; }
    DPF_Stabilizer2* Stabilizer() const { return stabilizer_; }
    DPF_FileDenoiser* FileDenoiser() const { return fileDenoiser_; }
    DPF_Quenteline* Stretcher() const { return stretcher_; }
    VornProcess* Pipeline() const { return pipeline_; }
    FrameQueue& IntakeQueue() { return intakeQueue_; }
    ThreadPool& Pool() { return pool_; }

    // Delivered frames a host may keep across its intake calls.
    static constexpr int kHostHeldFrames = 2;

private:
    class ExclusiveChain;
    static void WorkerRoutine(void* self);
    void WorkerPass();
    void WaitForWorker();
    bool OnCallbackThread() const;
    void CreateThreadPool();
    VideoFrame* IntakeFrame();
    struct InputLayout {
        int32_t width = 0, height = 0, stride = 0;
    };
    bool ReadableLayout(bool wholeFrame, InputLayout* layout) const;
    // The deinterlacing intake; false when the frame is to pass as progressive.
    bool DeliverInterlaced(VideoFrame* frame);
    // The field intake; false when the frame is to pass as progressive.
    bool ProcessFieldPair(VideoFrame* frame);
    template <typename F> void ForEachChainFilter(F f);
    // Runs f on the filters after the stabiliser while its engine thread
    // passes nothing on to them.
    template <typename F> void OnLaterFilters(F f);

    DPF_Deinterlace* deinterlacer_ = nullptr;
    DPF_Stabilizer2* stabilizer_ = nullptr;
    DPF_FileDenoiser* fileDenoiser_ = nullptr;
    DPF_Quenteline* stretcher_ = nullptr;
    VornProcess* pipeline_ = nullptr;
    // The feature interfaces the filters answer by name (pipelineApi_ and
    // pipelineExApi_ are pipeline_'s, lightingApi_ and lightSettingsApi_
    // those of its two lighting filters).
    IVornProcessDVD* pipelineApi_ = nullptr;
    IVornProcessDVDEx* pipelineExApi_ = nullptr;
    IStabilizer2* stabilizerApi_ = nullptr;
    IFileDenoiser* fileDenoiserApi_ = nullptr;
    IQZRA2* lightSettingsApi_ = nullptr;
    IQZRA6* lightingApi_ = nullptr;
    IQZSK* stretchApi_ = nullptr;
    IStereoProcess* stereoApi_ = nullptr;
    std::atomic<uint32_t> compareMode_{0};
    std::atomic<uint32_t> sourceMode_{0};
    std::atomic<uint8_t> reservedFlag_{0};
    std::atomic<uint32_t> stillMode_{0};
    // Written under intakeLock_; SetOutputSize reads them before it takes it.
    std::atomic<int32_t> frameWidth_{0};
    std::atomic<int32_t> frameHeight_{0};
    std::atomic<int32_t> inputWidth_{0}, inputHeight_{0}, inputStride_{0};
    FrameQueue intakeQueue_;
    // Lock order: intakeLock_, chainLock_, intakeQueue_.lock.
    // One intake operation at a time, and none while the intake frame or the
    // sizes are replaced.
    std::mutex intakeLock_;
    // Held by whoever runs the chain (the worker for a queued frame, the host
    // for ProcessFields, Process and the control calls).
    CriticalSection chainLock_;
    // Under intakeQueue_.lock: the worker is between taking a frame and
    // having processed it. Waiters on workerIdle_ wait for pending 0 and not
    // busy.
    bool workerBusy_ = false;
    std::condition_variable_any workerIdle_;
    WorkerThread worker_;
    ThreadPool pool_;
    bool started_ = false;
    std::atomic<Probe*> probe_{nullptr};
};

} // namespace qz
