#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ChainOutput.h"
#include "common/FrameQueue.h"
#include "common/IDPFilter.h"
#include "pipeline/AlignedFrameCopy.h"
#include "pipeline/FrameRateConverter.h"
#include "pipeline/OutputDispatcher.h"
#include "pipeline/OverlayQueue.h"
#include "pipeline/OverlayRecords.h"
#include "pipeline/OverlayStage.h"
#include "pipeline/PipelineInterfaces.h"
#include "pipeline/PipelineSettings.h"

namespace qz {

class ThreadPool;

class DPF_QZRA2;
class DPF_QZRA6;
class FormatConverter;
class FrameResizer;
class MotionInterpolator;
class StereoWarp;
class RowWarpTables;
class ArtifactReducer;
class PictureEnhancer;

class StereoDepthEngine;


// The main pipeline at the end of the chain. Each frame takes the direct
// path (enhanced, lit and delivered on the calling thread) or the queued
// path (copied into the input queue, turned into output jobs that n worker
// threads carry out, delivered in dispatch order by the output thread).
// It chooses the path, owns the engines and fills the jobs; the host
// settings are a PipelineSettings, the worker and output threads an
// OutputDispatcher, and frame-rate conversion a FrameRateConverter.
//
// Delivery (the shell's output callback): a frame from the direct path may
// be used only until the callback returns. A frame from the queued path
// stays the host's until it calls `frame->freeEvent.Set()`; the pipeline
// never writes, reuses or frees it before that, except that `Reset` takes
// every delivered frame back: after calling Reset the host must not touch
// frames it was given earlier. A size change or a change of path replaces
// the output frames; frames still held are freed only once released (or at
// the next Reset, or at destruction: release or stop using every frame
// before destroying the shell). The host must not call Drain, Reset or
// SetFrameInfo from inside the callback.
//
// Process, Reset, Drain, DrainAndStop, SetFrameInfo and SetOutputSize run on
// the chain's thread, or while no frame is being processed.
class VornProcess : public IDPFilter, public IVornProcessDVD, public IVornProcessDVDEx, public IStereoProcess {
public:
    VornProcess();
    // n worker threads (tests choose n; the shell uses the processor's count).
    explicit VornProcess(int workerCount);
    ~VornProcess() override;

    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override; // slot 3
    void Process(VideoFrame* frame) override;                    // slot 4
    void Reset() override;                                       // slot 11
    void Drain() override;                                       // slot 12
    void DrainAndStop() override;                                // slot 17

    // False when a thread of the pipeline could not start.
    bool Started() const { return converter_.Started() && dispatcher_.Started(); }
    // While cancelled, a dispatcher that would wait for an output frame the
    // host still holds drops its job instead, so that the chain thread can
    // finish its frame whatever the host keeps. Calls nest; each
    // CancelDispatch is undone by one ResumeDispatch (none at shutdown).
    void CancelDispatch();
    void ResumeDispatch();
    // Sizes the output queue for a host that keeps up to `held` delivered
    // frames across its intake calls while the frames in flight and a burst of
    // jobs from one input frame are delivered to it: workers + held + the
    // most jobs one frame makes (one more with more than one worker, for the
    // next frame's own job after a pair that ran ahead), instead of
    // workers + 2. Takes effect when the queues are next made.
    void ReserveHostFrames(int held);
    bool OnOutputThread() const;
    void SetThreadPool(ThreadPool* pool);
    // Where finished frames go (the shell, which calls the host's callback);
    // none: they are dropped. Set before frames flow.
    void SetChainOutput(IChainOutput* output) { chainOutput_.store(output); }
    // The shell's compare mode, handed down whenever the host sets it; read
    // on every frame.
    void SetCompareMode(uint32_t mode) { compareMode_.store(mode); }
    uint32_t CompareMode() const { return compareMode_.load(); }

    // The stereo dispatcher of the queued path (chain thread): the job carries
    // the settings of the frame being processed.
    void QueueStereoFrame(int64_t start, int64_t duration);

    // Observation points for tests; every call comes from the thread named.
    class Probe {
    public:
        virtual ~Probe() = default;
        // Chain thread, before artifact reduction and sharpening of a frame.
        virtual void OnEnhance(const VideoFrame*, int32_t /*sharpen*/, int32_t /*artifact*/, int32_t /*kernel*/) {}
        // Worker thread, before and after its work on an output frame.
        virtual void OnJobStart(int /*worker*/, VideoFrame*) {}
        virtual void OnJobEnd(int /*worker*/, VideoFrame*) {}
        // Output thread, after a delivery pass and before it signals idle.
        virtual void OnOutputPassEnd() {}
        // Output thread, once a depth job's picture and overlay are done and
        // before its depth slot is freed.
        virtual void OnDepthOutput(VideoFrame*) {}
        // Chain thread, before it waits for jobs still reading the input
        // frame it is about to overwrite.
        virtual void OnSourceWait(const VideoFrame*) {}
    };
    void SetProbe(Probe* probe) { probe_.store(probe); }

    // Test access.
    int WorkerCount() const { return workerCount_; }
    int InputQueueLength() const { return inputQueueLength_; }
    int OutputQueueLength() const { return outputQueueLength_; }
    int PaddedWidth() const { return paddedWidth_; }
    int PaddedHeight() const { return paddedHeight_; }
    bool QueuesReady() const { return queuesReady_ != 0; }
    bool DepthEngineReady() const { return depthReady_ != 0; }
    bool DirectPath() const { return directPath_ != 0; }
    int InputCount() const { return inputCount_; }
    // Jobs dispatched; those of a pair still running ahead count once it is done.
    int JobCount() {
        converter_.WaitAhead();
        return dispatcher_.JobCount();
    }
    int DeliveredCount() const { return dispatcher_.DeliveredCount(); }
    int32_t FrcvtType() const { return converter_.FrcvtType(); }
    using ConversionCounters = FrameRateConverter::Counters;
    ConversionCounters ConversionCountersForBench() const { return converter_.CountersForBench(); }
    FrameQueue& InputQueue() { return inputQueue_; }
    FrameQueue& OutputQueue() { return dispatcher_.Queue(); }
    int RetiredFrameCount() { return dispatcher_.RetiredFrameCount(); }
    const FrameResizer& Resizer(int k) const { return *resizers_[static_cast<size_t>(k)]; }
    const StereoDepthEngine& DepthEngine() const { return *depthEngine_; }
    // Row-warp table sets held for the luma and the chroma planes.
    size_t WarpTableSets(int plane) const;
    const FrameInfo& AnalysisInfo() const { return analysisInfo_; }
    // The overlay entries; hold Overlays().lock while looking at them.
    OverlayQueue& Overlays() { return overlayStage_.Queue(); }
    OverlayGeometry OverlayRect() { return overlayStage_.Rect(); }

    // IVornProcessDVD
    void SetSourceMode(uint32_t mode) override { settings_.Set(Setting::SourceMode, mode); }
    void SetFrameRate(int32_t fps) override;
    uint8_t SetFilmMode(int32_t v) override { return static_cast<uint8_t>(settings_.Set(Setting::FilmMode, v)); }
    uint8_t SetCompareDivider(int32_t v) override {
        return static_cast<uint8_t>(settings_.Set(Setting::CompareDivider, v));
    }
    void SetEnhanceEnabled(uint8_t on) override { settings_.Set(Setting::EnhanceEnabled, on); }
    uint32_t SetOutputSize(int32_t width, int32_t height) override;
    uint32_t GetOutputSize(uint32_t* width, uint32_t* height) override;
    int32_t SetSharpenLevel(int32_t v) override;
    uint32_t GetSharpenLevel(uint32_t* out) override;
    int32_t SetArtifactLevel(int32_t v) override;
    uint32_t GetArtifactLevel(uint32_t* out) override;
    void SetDeinterlaceMode(uint32_t mode) override { settings_.Set(Setting::DeinterlaceMode, mode); }
    bool IsFrameRateOn() override { return settings_.Level(Setting::FrameRate) > 0; }
    bool IsEnhanceOn() override { return settings_.Level(Setting::EnhanceEnabled) != 0; }
    uint8_t* ConvertToBuffer(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip) override;
    void ConvertToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination,
                         uint32_t fourCC, uint8_t flip) override;
    uint8_t* ConvertRgbInput(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip,
                             uint8_t doubled) override;
    // A frame whose pitch is not a multiple of 16 comes back as a member copy
    // with an aligned pitch, valid until the next call; a frame of a bad size
    // comes back unchanged.
    VideoFrame* AlignFrame(VideoFrame* frame) override { return alignedCopy_.Align(frame); }
    // Sides below 0 count as 0, and so do sides above 8192; with an empty
    // image size no overlay is admitted. Remakes the 15 entries empty.
    void SetOverlayRect(const OverlayGeometry* geometry) override { overlayStage_.SetRect(geometry); }
    // The record's pixels must be the image width x height x 4 bytes of the
    // geometry last set; a null record or picture is refused.
    void AddOverlay(const OverlayImageRecord* record, bool replaceAll) override {
        overlayStage_.Add(record, replaceAll);
    }
    void SetStereoRendererFlag(uint8_t flag) override;

    // IVornProcessDVDEx
    void SetExPair(uint32_t a, uint32_t b) override {
        settings_.Set(Setting::ExPairA, a);
        settings_.Set(Setting::ExPairB, b);
    }
    void SetExFlag2(uint8_t v) override { settings_.Set(Setting::ExFlag2, v); }
    void SetExFlag3(uint8_t v) override { settings_.Set(Setting::ExFlag3, v); }
    void SetExFlag4(uint8_t v) override { settings_.Set(Setting::ExFlag4, v); }
    void SetExFlag5(uint8_t v) override { settings_.Set(Setting::ExFlag5, v); }
    void SetSourceName(const wchar_t* path) override { settings_.SetSourceName(path); }
    const wchar_t* SourceName() const { return settings_.SourceName(); }
    void SetExOption7(uint32_t) override {}

    // IStereoProcess
    void EnableStereo(uint8_t on) override { settings_.Set(Setting::StereoRequested, on); }
    bool IsStereoOn() override { return stereoActive_.load() != 0; }
    void SetStereoStrength(uint32_t v) override;
    void GetStereoStrength(uint32_t* out) override;
    void SetStereoMode(uint32_t mode) override { settings_.Set(Setting::StereoMode, mode); }
    void SetFlatOverlay(uint8_t flat) override { settings_.Set(Setting::FlatOverlay, flat); }

private:
    void RunJob(int k, OutputFrame* o);
    void HoldSources(OutputFrame* o);
    void ReleaseSources(OutputFrame* o);
    void WaitForSourceReaders(VideoFrame* f);
    void FinishOutput(OutputFrame* o);

    void AllocateForSize();
    // The motion searches and the input frames' block records, made by the
    // first frame that asks for frame-rate conversion after AllocateForSize.
    void AllocateFrameRateState();
    void FreeBuffers();
    void InitEnhanceBuffers();
    void FreeEnhanceBuffers();
    void SetupStereo();
    void ResetStereoEngines();
    bool IsUpscaling() const;
    bool OutputSizeDiffers() const;
    // The size of the output frames' output-size set.
    void OutputFrameSize(int32_t* width, int32_t* height) const;
    void FinishDepthOutput(OutputFrame* o);
    void BlankStereoOutput(OutputFrame* o);
    void UseOutputPlanes(OutputFrame* o);

    void ResetStream(bool releaseHostFrames);
    void ResetMotionState(bool releaseHostFrames);
    void ResetArtifactReducer();
    void ResetStereo();

    void Enhance(VideoFrame* frame, const PipelineSettings::Snapshot& settings);
    void ConvertFrameRate(VideoFrame* frame);
    struct PlannedFrame;
    void PlanJob(PlannedFrame& p, JobKind kind, VideoFrame* prev, VideoFrame* next, uint32_t prevDistance,
                 uint32_t nextDistance, int64_t start, int64_t duration);
    void DispatchPlanned(const PlannedFrame& p);
    void DispatchStereo(JobKind kind, int64_t start, int64_t duration);
    void FillCommon(OutputFrame* o, const VideoFrame* from, int64_t start, int64_t duration);

    // Overlays. A queued frame's entry is picked when it is dispatched (chain
    // thread, frame order) and blended by whichever thread finishes it.
    void PickOverlay(OutputFrame* o) { overlayStage_.Pick(o, info_); }
    void BlendOverlay(VideoFrame* frame) { overlayStage_.Blend(frame); }
    void BlendOverlayOutput(VideoFrame* frame, uint32_t compareMode, bool direct) {
        overlayStage_.BlendOutput(frame, compareMode, direct, !direct && OutputSizeDiffers());
    }
    void BlendOverlayStereo(VideoFrame* frame, uint32_t compareMode, int32_t offset) {
        overlayStage_.BlendStereo(frame, compareMode, offset);
    }
    void DeliverOutput(VideoFrame* frame);

    // Member engines.
    std::unique_ptr<DPF_QZRA2> qzra2_;
    std::unique_ptr<DPF_QZRA6> qzra6_;
    std::unique_ptr<ArtifactReducer> artifactReducer_;
    std::unique_ptr<PictureEnhancer> enhancer_;
    PipelineSettings settings_;
    // Overlays: the entries, their geometry, the blends and the upscaler.
    OverlayStage overlayStage_{settings_};
    // The settings of the frame the chain thread is on; its jobs carry them.
    PipelineSettings::Snapshot frame_;
    // The conversion jobs of one input frame, filled on the chain thread in
    // dispatch order (the overlay picked for each then) and dispatched once
    // the pair's motion is known. Two, used in turn: a pair running ahead
    // keeps its frame's jobs until they are dispatched, by the conversion
    // thread or by the chain thread at the next frame.
    struct PlannedJob {
        JobKind kind = JobKind::Source;
        VideoFrame* prevSource = nullptr;
        VideoFrame* nextSource = nullptr;
        uint32_t prevDistance = 0, nextDistance = 0;
        int64_t start = 0, duration = 0;
        OverlayPick overlay;
    };
    struct PlannedFrame {
        PipelineSettings::Snapshot settings;
        int count = 0;
        PlannedJob jobs[kMaxConversionJobs];
    };
    PlannedFrame planned_[2];
    int planSlot_ = 0;
    std::vector<std::unique_ptr<MotionInterpolator>> interpolators_;
    std::vector<std::unique_ptr<FrameResizer>> resizers_;

    int32_t paddedWidth_ = 0, paddedHeight_ = 0;
    int32_t inputCount_ = 0;
    std::unique_ptr<FormatConverter> formatConverter_;
    std::atomic<int32_t> outputWidth_{0}, outputHeight_{0};
    FrameInfo info_;
    FrameQueue inputQueue_;
    int32_t workerCount_ = 1, inputQueueLength_ = 4, outputQueueLength_ = 3;
    uint8_t directPath_ = 1;
    // The stereo request as the last SetFrameInfo latched it.
    std::atomic<uint8_t> stereoActive_{0};
    // The row-warp tables every worker's StereoWarp shares (luma, chroma);
    // before the warps, which hand theirs back when destroyed.
    std::unique_ptr<RowWarpTables> warpTables_[2];
    std::vector<std::unique_ptr<StereoWarp>> stereoWarps_;
    std::unique_ptr<StereoDepthEngine> depthEngine_;
    FrameInfo analysisInfo_;
    uint8_t enhanceReady_ = 0, queuesReady_ = 0, stereoReady_ = 0;
    uint8_t frameRateReady_ = 0; // AllocateFrameRateState ran since AllocateForSize
    uint8_t depthReady_ = 0;     // SetupStereo ran: the depth engine is sized
    // Chain thread: a depth job was dispatched since the last drain or reset.
    bool depthJobsInFlight_ = false;
    std::atomic<Probe*> probe_{nullptr};
    std::atomic<IChainOutput*> chainOutput_{nullptr};
    std::atomic<uint32_t> compareMode_{0};
    ThreadPool* pool_ = nullptr;

    // Aligned copy handed out by AlignFrame.
    AlignedFrameCopy alignedCopy_;

    FrameRateConverter converter_;
    // Last: its threads call into the engines above, so it stops first.
    OutputDispatcher dispatcher_;
};

} // namespace qz
