#include "pipeline/VornProcess.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>

#include "common/CpuCount.h"
#include "common/DebugLog.h"
#include "pipeline/ArtifactReducer.h"
#include "pipeline/DPF_QZRA2.h"
#include "pipeline/DPF_QZRA6.h"
#include "pipeline/FormatConverter.h"
#include "pipeline/FrameResizer.h"
#include "pipeline/MotionInterpolator.h"
#include "pipeline/PictureEnhancer.h"
#include "stereo/DepthSlot.h"
#include "stereo/StereoDepthEngine.h"
#include "stereo/StereoWarp.h"

namespace qz {

namespace {

// Host times may be sentinels such as INT64_MIN: the duration and the stop
// time wrap instead of overflowing, so that start + (stop - start) is the
// host's own stop time again.
int64_t Duration(const VideoFrame* f) {
    return static_cast<int64_t>(static_cast<uint64_t>(f->stopTime) - static_cast<uint64_t>(f->startTime));
}
int64_t StopTime(int64_t start, int64_t duration) {
    return static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(duration));
}

// A frame larger than the output size the host asked for must be scaled
// down, which only the queued path does. Measured on the frame itself: a
// field of a field-processed frame is already at its half-height output.
bool LargerThanOutput(const VideoFrame* f, int32_t outputWidth, int32_t outputHeight) {
    if (outputWidth < 1 || outputHeight < 1) return false; // no output size: the input's
    return f->info.width > outputWidth || f->info.height > outputHeight;
}

} // namespace

// ---- construction and destruction ----

VornProcess::VornProcess() : VornProcess(GlobalCpu().WorkerCount()) {}

VornProcess::VornProcess(int workerCount)
    : IDPFilter(L"DPF_Vorn"),
      qzra2_(std::make_unique<DPF_QZRA2>()),
      qzra6_(std::make_unique<DPF_QZRA6>()),
      artifactReducer_(std::make_unique<ArtifactReducer>()),
      enhancer_(std::make_unique<PictureEnhancer>()),
      formatConverter_(std::make_unique<FormatConverter>()),
      converter_(workerCount, [this](int slot) { DispatchPlanned(planned_[slot]); }),
      dispatcher_(workerCount, OutputDispatcher::Hooks{
                                   [this](int k, OutputFrame* o) { RunJob(k, o); },
                                   [this](OutputFrame* o) { FinishOutput(o); },
                                   [this](OutputFrame* o) {
                                       DeliverOutput(o);
                                   },
                                   [this] {
                                       if (Probe* probe = probe_.load()) probe->OnOutputPassEnd();
                                   },
                               }) {
    const int n = std::max(1, workerCount);
    workerCount_ = n;
    inputQueueLength_ = n + 3;
    outputQueueLength_ = n + 2;

    depthEngine_ = std::make_unique<StereoDepthEngine>(n);
    for (auto& t : warpTables_) t = std::make_unique<RowWarpTables>();
    for (int k = 0; k < n; ++k) {
        interpolators_.push_back(std::make_unique<MotionInterpolator>());
        resizers_.push_back(std::make_unique<FrameResizer>());
        stereoWarps_.push_back(std::make_unique<StereoWarp>());
        stereoWarps_.back()->ShareTables(warpTables_[0].get(), warpTables_[1].get());
    }

    directPath_ = 1;
    depthEngine_->SetPreFilterA(qzra2_.get());
    depthEngine_->SetPreFilterB(qzra6_.get());
    enhanceReady_ = queuesReady_ = stereoReady_ = depthReady_ = 0;
}

VornProcess::~VornProcess() {
    alignedCopy_.Free();
    // A pair still running ahead dispatches without waiting for frames the
    // host keeps; its jobs go with the workers.
    dispatcher_.CancelDispatch();
    converter_.Stop();
    dispatcher_.Stop();
}

// ---- jobs ----

namespace {

// A source job reads one frame through both pointers; it counts once. A
// depth job reads its previous frame only at dispatch (its motion field),
// after it only the current one.
std::array<VideoFrame*, 2> DistinctSources(const OutputFrame* o) {
    if (o->kind == JobKind::StereoDepth) return {o->nextSource, nullptr};
    return {o->prevSource, o->nextSource != o->prevSource ? o->nextSource : nullptr};
}

} // namespace

void VornProcess::RunJob(int k, OutputFrame* o) {
    Probe* probe = probe_.load();
    if (probe) probe->OnJobStart(k, o);
    const uint32_t compare = CompareMode();
    const size_t ki = static_cast<size_t>(k);
    switch (o->kind) {
    case JobKind::StereoWarp:
        stereoWarps_[ki]->Process(o);
        BlendOverlayStereo(o, compare, 0);
        break;
    case JobKind::StereoDepth:
        depthEngine_->EstimateDepth(k, o);
        break;
    case JobKind::Source:
    case JobKind::Interpolated: {
        uint32_t region = compare;
        const VideoFrame* nearer = o->prevDistance < o->nextDistance ? o->prevSource : o->nextSource;
        if (region != 0 && !(nearer && nearer->keepUnprocessed)) region = 0;
        const PipelineSettings::Snapshot& s = o->settings;
        const uint32_t params[3] = {static_cast<uint32_t>(s.sharpenLevel), static_cast<uint32_t>(s.artifactLevel),
                                    static_cast<uint32_t>(s.resizerKernel)};
        const int64_t t = QueryCounter();
        bool scaled = false;
        if (o->kind == JobKind::Interpolated)
            interpolators_[ki]->InterpolateFrame(o);
        // A source job to be scaled reads its source directly: the job's own
        // input-size planes are then never touched.
        else if (!(scaled = resizers_[ki]->ScaleFrameFromSource(o, o->prevSource, params, static_cast<int>(region))))
            interpolators_[ki]->CopyFrame(o, o->prevSource);
        converter_.NoteRender(QueryCounter() - t, o->kind == JobKind::Interpolated);
        SleepMs(0);
        if (!scaled) resizers_[ki]->ScaleFrame(o, params, static_cast<int>(region));
        BlendOverlayOutput(o, region, false);
        resizers_[ki]->ComposeCompareView(o, static_cast<int>(region), s.compareDivider);
        break;
    }
    }
    // A depth job's sources are read on the output thread after this too.
    if (o->kind != JobKind::StereoDepth) ReleaseSources(o);
    if (probe) probe->OnJobEnd(k, o);
}

// Chain thread, before FinishDispatch. A depth job counts until the output
// thread has rendered it: its slot paces only the intake of frames that
// dispatch a job, and a cancelled dispatch dispatches none.
void VornProcess::HoldSources(OutputFrame* o) {
    o->holdsSources = true;
    for (VideoFrame* s : DistinctSources(o))
        if (s) s->jobReaders.fetch_add(1, std::memory_order_relaxed);
}

// Worker thread, after the job's last read of its sources; the output
// thread for a depth job.
void VornProcess::ReleaseSources(OutputFrame* o) {
    if (!o->holdsSources) return;
    o->holdsSources = false;
    for (VideoFrame* s : DistinctSources(o))
        if (s && s->jobReaders.fetch_sub(1, std::memory_order_acq_rel) == 1) s->jobReaders.notify_all();
}

void VornProcess::WaitForSourceReaders(VideoFrame* f) {
    int32_t readers = f->jobReaders.load(std::memory_order_acquire);
    if (readers == 0) return;
    if (Probe* probe = probe_.load()) probe->OnSourceWait(f);
    while (readers != 0) {
        f->jobReaders.wait(readers, std::memory_order_acquire);
        readers = f->jobReaders.load(std::memory_order_acquire);
    }
}

// Output thread, before the frame is counted and delivered. The kind was
// fixed at dispatch: a job keeps its mode whatever the host sets meanwhile.
void VornProcess::FinishOutput(OutputFrame* o) {
    if (o->kind != JobKind::StereoDepth) return;
    DepthSlot* slot = o->depthSlot;
    // The job becomes the output picture before anything renders into it.
    UseOutputPlanes(o);
    if (slot)
        depthEngine_->FinishAndRender(o);
    else
        BlankStereoOutput(o);
    FinishDepthOutput(o);
    const int32_t offset = o->settings.flatOverlay ? 0 : depthEngine_->GetDisparitySpan() / 2;
    BlendOverlayStereo(o, CompareMode(), offset);
    if (Probe* probe = probe_.load()) probe->OnDepthOutput(o);
    // Only now may the intake go on to overwrite this job's sources: the
    // rendering and the overlay blend (which writes the source's compare
    // copy) are the last to touch them.
    if (slot) {
        o->depthSlot = nullptr;
        slot->event.Set();
    }
    ReleaseSources(o);
}

// The renderer works on an even height; an odd frame's last row is black.
void VornProcess::FinishDepthOutput(OutputFrame* o) {
    const int32_t ow = o->info.outputWidth, oh = o->info.outputHeight;
    if (!o->outputPlanes.y || ow < 1 || oh < 1 || (oh & 1) == 0) return;
    o->info.height = oh;
    std::memset(o->outputPlanes.y + static_cast<ptrdiff_t>(oh - 1) * ow, 0, static_cast<size_t>(ow));
}

void VornProcess::UseOutputPlanes(OutputFrame* o) {
    const int32_t ow = o->info.outputWidth, oh = o->info.outputHeight;
    if (!o->outputPlanes.buffer || ow < 1 || oh < 1) return;
    o->info.width = ow;
    o->info.height = oh;
    o->info.pitch = ow;
    o->planes.innerY = o->outputPlanes.y;
    o->planes.innerU = o->outputPlanes.u;
    o->planes.innerV = o->outputPlanes.v;
}

// A depth job without a slot (the engine could not be set up): a black
// frame at the output size rather than a stale picture.
void VornProcess::BlankStereoOutput(OutputFrame* o) {
    const int32_t ow = o->info.outputWidth, oh = o->info.outputHeight;
    if (!o->outputPlanes.buffer || ow < 1 || oh < 1) return;
    const size_t luma = static_cast<size_t>(ow) * static_cast<size_t>(oh);
    std::memset(o->outputPlanes.y, 0, luma);
    std::memset(o->outputPlanes.v, 128, luma / 2);
}

// ---- sizes ----

uint32_t VornProcess::SetFrameInfo(const FrameInfo* fi) {
    if (!fi) return 0;
    converter_.WaitAhead();
    // Nothing may still read the queues that are about to go.
    if (queuesReady_) Drain();
    depthJobsInFlight_ = false;
    info_ = *fi;
    (void)formatConverter_->SetSize(fi->width, fi->height); // what it cannot take, it refuses per frame
    stereoActive_.store(static_cast<uint8_t>(settings_.Request(Setting::StereoRequested)));
    outputWidth_.store(fi->outputWidth);
    outputHeight_.store(fi->outputHeight);
    paddedWidth_ = Pad16(fi->width) + 32;
    paddedHeight_ = Pad16(fi->height) + 32;
    if (DumpInfo())
        DebugLog(L"VornProcess::SetFrameInfo Input %dx%d, Output %dx%d, %d thread(s), queuing %d frames", fi->width,
                 fi->height, fi->outputWidth, fi->outputHeight, workerCount_, outputQueueLength_);

    FreeEnhanceBuffers();
    FreeBuffers();
    ResetStereoEngines();
    enhanceReady_ = queuesReady_ = stereoReady_ = depthReady_ = 0;

    overlayStage_.SetFrame(fi, stereoActive_.load() ? fi->outputWidth / 2 : fi->outputWidth, fi->outputHeight);
    return 1;
}

bool VornProcess::IsUpscaling() const {
    return outputWidth_.load() > info_.width || outputHeight_.load() > info_.height;
}

// An output size the host never set means the input size.
bool VornProcess::OutputSizeDiffers() const {
    const int ow = outputWidth_.load(), oh = outputHeight_.load();
    if (ow < 1 || oh < 1) return false;
    return ow != info_.width || oh != info_.height;
}

void VornProcess::AllocateForSize() {
    converter_.WaitAhead();
    dispatcher_.ReapRetired(false);
    const int n = workerCount_;
    const int w = info_.width, h = info_.height;
    const int pw = paddedWidth_, ph = paddedHeight_;
    // The output buffer must hold the padded picture whatever words 5 and 6 say.
    const int bufStride = std::max(info_.bufferStride, Pad16(w));
    const int bufHeight = std::max(info_.bufferHeight, Pad16(h));
    const bool differs = OutputSizeDiffers();
    int32_t ow = 0, oh = 0;
    OutputFrameSize(&ow, &oh);

    // Block records only once frame-rate conversion asks for them
    // (AllocateFrameRateState); the interpolators keep their own.
    inputQueue_.Resize(n + 3);
    for (VideoFrame* f : inputQueue_.frames) {
        f->paddedWidth = pw;
        f->paddedHeight = ph;
        f->info = info_;
        f->info.pitch = pw;
        f->Allocate(true, false, 0, pw, ph);
    }

    // The scaler writes the output-size set whenever the sizes differ, and
    // stereo always renders into it.
    const bool outputSet = differs || stereoActive_.load() != 0;
    std::vector<OutputFrame*> fresh;
    for (int i = 0; i < outputQueueLength_; ++i) {
        auto* o = new OutputFrame;
        o->paddedWidth = pw;
        o->paddedHeight = ph;
        o->info = info_;
        o->info.pitch = bufStride;
        o->info.bufferStride = bufStride;
        o->info.bufferHeight = bufHeight;
        o->info.outputWidth = ow;
        o->info.outputHeight = oh;
        o->Allocate(false, outputSet, 0, bufStride, bufHeight);
        fresh.push_back(o);
    }
    dispatcher_.InstallFrames(fresh);

    for (int k = 0; k < n; ++k) {
        const size_t ki = static_cast<size_t>(k);
        interpolators_[ki]->SetSize(pw, ph, 0);
        // The compare source is a bordered input frame: its stride is the
        // padded width, not the host's pitch.
        resizers_[ki]->Init(w, h, bufStride, pw, ow, oh, ow);
        stereoWarps_[ki]->SetFrameInfo(w, h, pw, ow, oh, ow);
    }
    frameRateReady_ = 0;
}

// Safe with jobs in flight: only interpolated jobs read the records and the
// searches' results, and there are none before this has run.
void VornProcess::AllocateFrameRateState() {
    converter_.WaitAhead();
    converter_.Configure(paddedWidth_, paddedHeight_);
    for (VideoFrame* f : inputQueue_.frames) f->AllocateBlockRecords(16);
    frameRateReady_ = 1;
}

void VornProcess::FreeBuffers() {
    converter_.WaitAhead();
    dispatcher_.RetireFrames();
    inputQueue_.Clear();
    for (auto& r : resizers_) r->Release();
    converter_.Release();
    frameRateReady_ = 0;
    dispatcher_.ReapRetired(false);
}

void VornProcess::InitEnhanceBuffers() {
    artifactReducer_->SetSize(info_.bufferStride, info_.bufferHeight);
    enhancer_->SetSize(info_.bufferStride, info_.bufferHeight);
}

void VornProcess::FreeEnhanceBuffers() {
    artifactReducer_->FreeBuffers();
    enhancer_->FreeBuffer();
}

void VornProcess::OutputFrameSize(int32_t* width, int32_t* height) const {
    const bool differs = OutputSizeDiffers();
    *width = differs ? outputWidth_.load() : info_.width;
    *height = differs ? outputHeight_.load() : info_.height;
}

void VornProcess::SetupStereo() {
    int32_t ow = 0, oh = 0;
    OutputFrameSize(&ow, &oh);
    // The renderer gets the real height: it draws the even part itself and
    // blackens the last row of an odd one, and a source of the view's own
    // size is used as it is rather than rescaled to the even rows.
    const int32_t w = info_.width, h = info_.height, pw = paddedWidth_, ph = paddedHeight_;
    // The input frames as the queue holds them: bordered, pitch the padded
    // width, the picture padded to whole blocks.
    FrameInfo source = info_;
    source.pitch = pw;
    source.bufferStride = Pad16(w);
    source.bufferHeight = Pad16(h);
    if (w <= ow / 2) {
        analysisInfo_ = source;
        depthEngine_->SetFrameInfo(&analysisInfo_, pw, ph, ow, oh, ow, w, h, pw);
        depthEngine_->EnableAnalysisScalers(false, &source, &analysisInfo_);
        return;
    }
    analysisInfo_ = FrameInfo{};
    analysisInfo_.width = 480;
    analysisInfo_.height = 360;
    analysisInfo_.pitch = 512;
    analysisInfo_.bufferStride = 480;
    analysisInfo_.bufferHeight = 368;
    for (VideoFrame* f : inputQueue_.frames) f->CreateChild(&analysisInfo_, 512, 400);
    depthEngine_->SetFrameInfo(&analysisInfo_, 512, 400, ow, oh, ow, w, h, pw);
    depthEngine_->EnableAnalysisScalers(true, &source, &analysisInfo_);
}

size_t VornProcess::WarpTableSets(int plane) const { return warpTables_[plane != 0 ? 1 : 0]->SetCount(); }

void VornProcess::ResetStereoEngines() {
    for (auto& s : stereoWarps_) s->FreeTables();
    for (auto& t : warpTables_) t->FreeUnused();
    depthEngine_->FreeBuffers();
    for (VideoFrame* f : inputQueue_.frames) f->ReleaseChild();
}

// ---- scheduling ----

void VornProcess::DeliverOutput(VideoFrame* frame) {
    if (IChainOutput* out = chainOutput_.load()) out->DeliverOutput(frame);
}

void VornProcess::Process(VideoFrame* frame) {
    if (!frame) return;
    frame_ = settings_.Take();
    const bool enhance = frame_.enhanceEnabled;
    if (!enhance && enhanceReady_) {
        FreeEnhanceBuffers();
        enhanceReady_ = 0;
    } else if (enhance && !enhanceReady_) {
        InitEnhanceBuffers();
        enhanceReady_ = 1;
        ResetArtifactReducer();
    }

    const uint32_t compare = CompareMode();
    const bool frameRateOn = frame_.FrameRateOn();
    const bool stereo = stereoActive_.load() != 0;
    bool direct = compare == 0 && !frameRateOn && !IsUpscaling() && !stereo &&
                  !LargerThanOutput(frame, outputWidth_.load(), outputHeight_.load());
    // Without a size there are no queues to take the frame.
    if (info_.width < 1 || info_.height < 1) direct = true;

    if (direct != (directPath_ != 0)) {
        Drain();
        ResetStream(false);
        directPath_ = direct;
    }
    if (!stereo && stereoReady_) {
        ResetStereoEngines();
        stereoReady_ = depthReady_ = 0;
    }

    if (!direct) {
        if (!queuesReady_) {
            AllocateForSize();
            queuesReady_ = 1;
            ResetMotionState(true);
        }
        // Depth jobs read their sources on the output thread too, which only
        // their slots pace: a frame of any other stereo job claims none, so
        // before its copy overwrites an input frame the depth jobs still in
        // flight are finished.
        if (depthJobsInFlight_ && !(stereo && frame_.stereoMode == StereoModeDepth)) {
            Drain();
            depthJobsInFlight_ = false;
        }
        // The copy never reads past the picture the frame carries. A job may
        // still read the frame about to be overwritten: a dispatch the host's
        // held frames cancel queues no job, so the queue can come round to a
        // frame before the workers' turn does.
        VideoFrame* back = inputQueue_.frames.back();
        WaitForSourceReaders(back);
        back->info.width = std::min(info_.width, std::max(frame->info.width, 0));
        back->info.height = std::min(info_.height, std::max(frame->info.height, 0));
        const bool borderCopy = !stereo && frameRateOn;
        if (borderCopy && !frameRateReady_) AllocateFrameRateState();
        inputQueue_.Push(frame, compare != 0, borderCopy);
        ++inputCount_;
        VideoFrame* f = inputQueue_.At(0);
        if (enhance) Enhance(f, frame_);

        // The frame's reading of the mode decides its path and its job. A
        // pair running ahead is dispatched before any job of this frame.
        if (stereo && frame_.stereoMode == StereoModeDepth) {
            converter_.WaitAhead();
            stereoReady_ = 1;
            if (!depthReady_) {
                SetupStereo();
                depthReady_ = 1;
                ResetStereo();
            }
            f->stereoPath = 1;
            DispatchStereo(JobKind::StereoDepth, f->startTime, Duration(f));
            return; // lighting runs inside the stereo renderer
        }
        qzra6_->Process(f);
        if (!stereo) {
            ConvertFrameRate(f);
            return;
        }
        converter_.WaitAhead();
        // The row warp needs none of the depth engine's buffers: they are made
        // by the first depth frame (the engine is untouched until then, so it
        // starts from the same state).
        stereoReady_ = 1;
        f->stereoPath = 1;
        DispatchStereo(JobKind::StereoWarp, f->startTime, Duration(f));
        return;
    }

    if (queuesReady_) {
        FreeBuffers();
        queuesReady_ = 0;
    }
    if (enhance) Enhance(frame, frame_);
    qzra6_->Process(frame);
    if (enhance)
        BlendOverlayOutput(frame, compare, true);
    else
        BlendOverlay(frame);
    DeliverOutput(frame);
}

namespace {

// Rows each of the frame's planes holds when they lie in its own buffer in
// the plain padded layout (Y, V, U, each of height rounded up to 16 rows);
// 0 when they may hold no more than the picture.
int PaddedRows(const VideoFrame* f) {
    const PlaneSet& p = f->planes;
    const int rows = Pad16(f->info.height);
    const size_t luma = static_cast<size_t>(f->info.pitch) * static_cast<size_t>(rows);
    const bool own = p.buffer && p.buffer == f->PlaneBuffer() && f->PlaneBufferBytes() >= luma * 3 / 2;
    return own && p.innerY == p.buffer && p.innerV == p.buffer + luma && p.innerU == p.buffer + luma * 5 / 4 ? rows
                                                                                                          : 0;
}

} // namespace

void VornProcess::Enhance(VideoFrame* f, const PipelineSettings::Snapshot& settings) {
    // The unenhanced copy is made before the picture changes.
    f->SeparateBorderPlanes();
    // Each frame by its own size and layout (fields come at half height).
    const int pitch = f->info.pitch, width = f->info.width, height = f->info.height;
    enhancer_->DetectActiveRows(f->planes.innerY, pitch, width, height);
    int32_t sharpen = settings.sharpenLevel;
    int32_t artifact = settings.artifactLevel;
    const int32_t kernel = settings.resizerKernel;
    if (f->isInterlacedInput) {
        artifact += 64;
        if (settings.deinterlaceMode == 1) sharpen = (sharpen * 7 + 4) >> 3;
    }
    if (Probe* probe = probe_.load()) probe->OnEnhance(f, sharpen, artifact, kernel);
    if (!f->skipArtifactReduction) {
        const int32_t params[3] = {sharpen, artifact, kernel};
        artifactReducer_->Process(f->planes.innerY, f->planes.innerU, f->planes.innerV, params, pitch, width,
                                  height, PaddedRows(f));
    }
    enhancer_->Sharpen(f->planes.innerY, sharpen, pitch, width, height);
}

// The output frames between the previous and the newest input frame; the
// newest one alone when there is nothing to convert. The pair's motion runs
// ahead when it can: the chain thread goes on to the next input frame while
// the conversion thread estimates and dispatches this one's jobs.
void VornProcess::ConvertFrameRate(VideoFrame* frame) {
    // The type and the schedule read nothing the conversion thread writes,
    // and the newest frame is this thread's until it is handed over: its
    // borders are made while the previous pair may still be running.
    ConversionJob jobs[kMaxConversionJobs];
    const int n = converter_.Schedule(inputQueue_, inputCount_, frame_, jobs);
    if (n > 0) frame->ExtendBorders();
    // The previous frame's pair, once estimated, is dispatched after this
    // frame's pair is handed in: the conversion thread is never kept waiting
    // for a dispatch.
    const int previous = converter_.TakeAhead();
    const int slot = planSlot_;
    planSlot_ ^= 1;
    PlannedFrame& p = planned_[slot];
    p.settings = frame_;
    p.count = 0;
    if (n == 0) {
        PlanJob(p, JobKind::Source, frame, frame, 0, 0, frame->startTime, Duration(frame));
        if (previous >= 0) DispatchPlanned(planned_[previous]);
        converter_.ReleaseAhead();
        DispatchPlanned(p);
        return;
    }
    VideoFrame* older = inputQueue_.At(1);
    VideoFrame* newer = inputQueue_.At(0);
    for (int i = 0; i < n; ++i) {
        const ConversionJob& j = jobs[i];
        if (j.interpolated)
            PlanJob(p, JobKind::Interpolated, older, newer, j.prevDistance, j.nextDistance, j.start, j.duration);
        else
            PlanJob(p, JobKind::Source, newer, newer, 0, 0, j.start, j.duration);
    }
    if (converter_.RunsAhead()) {
        converter_.EstimateAhead(older, newer, slot);
        if (previous >= 0) DispatchPlanned(planned_[previous]);
        converter_.ReleaseAhead();
        return;
    }
    converter_.EstimateMotion(older, newer);
    DispatchPlanned(p);
}

// Chain thread, in dispatch order. A source job keeps the distances its
// output frame last carried, as it always did.
void VornProcess::PlanJob(PlannedFrame& p, JobKind kind, VideoFrame* prev, VideoFrame* next, uint32_t prevDistance,
                          uint32_t nextDistance, int64_t start, int64_t duration) {
    PlannedJob& j = p.jobs[p.count++];
    j.kind = kind;
    j.prevSource = prev;
    j.nextSource = next;
    j.prevDistance = prevDistance;
    j.nextDistance = nextDistance;
    j.start = start;
    j.duration = duration;
    VideoFrame* compareSource = kind == JobKind::Interpolated && prevDistance < nextDistance ? prev : next;
    j.overlay = overlayStage_.Pick(start, StopTime(start, duration), compareSource, info_);
}

// Chain thread, or for a pair that ran ahead the conversion thread or the
// thread waiting for it. A job the host's held frames cancel is dropped, as
// at any dispatch.
void VornProcess::DispatchPlanned(const PlannedFrame& p) {
    for (int i = 0; i < p.count; ++i) {
        const PlannedJob& j = p.jobs[i];
        OutputFrame* o = dispatcher_.BeginDispatch();
        if (!o) continue;
        o->kind = j.kind;
        o->interpolated = j.kind == JobKind::Interpolated ? 1 : 0;
        if (o->interpolated) {
            o->prevDistance = j.prevDistance;
            o->nextDistance = j.nextDistance;
        }
        o->prevSource = j.prevSource;
        o->nextSource = j.nextSource;
        o->depthSlot = nullptr;
        o->CopyStreamProperties(o->nextSource);
        o->startTime = j.start;
        o->stopTime = StopTime(j.start, j.duration);
        o->settings = p.settings;
        o->overlay = j.overlay;
        HoldSources(o);
        dispatcher_.FinishDispatch(o);
    }
}

void VornProcess::CancelDispatch() { dispatcher_.CancelDispatch(); }

void VornProcess::ResumeDispatch() { dispatcher_.ResumeDispatch(); }

void VornProcess::ReserveHostFrames(int held) {
    // With pairs running ahead, a frame's jobs may still be dispatched after
    // the host's last release, and the next frame's own job (no conversion,
    // stereo) follows them within one intake call.
    const int ahead = workerCount_ > 1 ? 1 : 0;
    outputQueueLength_ = workerCount_ + std::max(2, std::max(held, 0) + kMaxConversionJobs + ahead);
}

bool VornProcess::OnOutputThread() const { return dispatcher_.OnOutputThread(); }

void VornProcess::FillCommon(OutputFrame* o, const VideoFrame* from, int64_t start, int64_t duration) {
    // Only a depth job's push gives the frame a slot; no other job may carry
    // one from an earlier use of the frame.
    o->depthSlot = nullptr;
    o->CopyStreamProperties(from);
    o->startTime = start;
    o->stopTime = StopTime(start, duration);
    o->settings = frame_;
    PickOverlay(o);
}

void VornProcess::QueueStereoFrame(int64_t start, int64_t duration) {
    DispatchStereo(frame_.stereoMode == StereoModeDepth ? JobKind::StereoDepth : JobKind::StereoWarp, start,
                   duration);
}

void VornProcess::DispatchStereo(JobKind kind, int64_t start, int64_t duration) {
    if (!queuesReady_ || inputQueue_.Count() < 2) return;
    OutputFrame* o = dispatcher_.BeginDispatch();
    if (!o) return;
    o->kind = kind;
    o->interpolated = 0;
    o->prevSource = inputQueue_.At(inputCount_ >= 2 ? 1 : 0);
    o->nextSource = inputQueue_.At(0);
    FillCommon(o, o->nextSource, start, duration);
    if (kind == JobKind::StereoDepth) {
        depthEngine_->PushFrame(o);
        depthJobsInFlight_ = true;
    }
    HoldSources(o);
    dispatcher_.FinishDispatch(o);
}

// ---- reset and drain ----

void VornProcess::Reset() { ResetStream(true); }

// The host's Reset takes every output frame back; the one a change of path
// runs (after a drain) leaves frames the host still holds with the host.
void VornProcess::ResetStream(bool releaseHostFrames) {
    // A pair running ahead is dispatched first, as it was before the reset.
    converter_.WaitAhead();
    if (releaseHostFrames && queuesReady_) {
        dispatcher_.CancelInFlight();
        // The depth jobs cancelled before their output never reach the
        // output thread's release; no job reads a source any more.
        for (VideoFrame* f : inputQueue_.frames) f->jobReaders.store(0, std::memory_order_relaxed);
    }
    depthJobsInFlight_ = false; // drained or cancelled: none is being finished
    inputCount_ = 0;
    dispatcher_.ResetCounts();
    inputQueue_.pending = 0;
    converter_.ResetType();
    ResetArtifactReducer();
    ResetMotionState(releaseHostFrames);
    ResetStereo();
    if (releaseHostFrames) dispatcher_.ReapRetired(true);
}

void VornProcess::ResetMotionState(bool releaseHostFrames) {
    if (!queuesReady_) return;
    converter_.ResetPrediction();
    for (auto& m : interpolators_) m->Reset();
    dispatcher_.RecycleFrames(releaseHostFrames);
}

void VornProcess::ResetArtifactReducer() {
    if (enhanceReady_) artifactReducer_->Reset();
}

void VornProcess::ResetStereo() {
    if (depthReady_) depthEngine_->Reset();
}

// Returns once every dispatched output frame has been delivered.
void VornProcess::Drain() {
    converter_.WaitAhead();
    dispatcher_.Drain();
}

void VornProcess::DrainAndStop() { Drain(); }

// ---- interfaces ----

bool VornProcess::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out) return false;
    if (std::wcscmp(n, L"IVornProcessDVD") == 0) {
        *out = static_cast<IVornProcessDVD*>(this);
        return true;
    }
    if (std::wcscmp(n, L"IVornProcessDVDEx") == 0) {
        *out = static_cast<IVornProcessDVDEx*>(this);
        return true;
    }
    if (std::wcscmp(n, L"IStereoProcess") == 0) {
        *out = static_cast<IStereoProcess*>(this);
        return true;
    }
    return qzra2_->QueryInterface(n, out) || qzra6_->QueryInterface(n, out);
}

void VornProcess::SetThreadPool(ThreadPool* pool) {
    pool_ = pool;
    formatConverter_->SetThreadPool(pool);
    artifactReducer_->SetThreadPool(pool);
    qzra6_->SetThreadPool(pool);
}

void VornProcess::SetFrameRate(int32_t fps) {
    if (DumpInfo()) DebugLog(L"VornProcess::SetFrameRate(%d)", fps);
    settings_.Set(Setting::FrameRate, fps);
}

uint32_t VornProcess::SetOutputSize(int32_t width, int32_t height) {
    FrameInfo fi = info_;
    fi.outputWidth = width;
    fi.outputHeight = height;
    return SetFrameInfo(&fi);
}

uint32_t VornProcess::GetOutputSize(uint32_t* width, uint32_t* height) {
    const uint32_t w = static_cast<uint32_t>(outputWidth_.load()), h = static_cast<uint32_t>(outputHeight_.load());
    if (width) *width = w;
    if (height) *height = h;
    return w;
}

int32_t VornProcess::SetSharpenLevel(int32_t v) {
    settings_.Set(Setting::Sharpen, v);
    return v > 0 ? v : 0;
}

uint32_t VornProcess::GetSharpenLevel(uint32_t* out) {
    const uint32_t v = static_cast<uint32_t>(settings_.Request(Setting::Sharpen));
    if (out) *out = v;
    return v;
}

int32_t VornProcess::SetArtifactLevel(int32_t v) {
    settings_.Set(Setting::Artifact, v);
    return v > 0 ? v : 0;
}

uint32_t VornProcess::GetArtifactLevel(uint32_t* out) {
    const uint32_t v = static_cast<uint32_t>(settings_.Request(Setting::Artifact));
    if (out) *out = v;
    return v;
}

void VornProcess::SetStereoRendererFlag(uint8_t flag) {
    settings_.Set(Setting::RendererFlag, flag);
    depthEngine_->SetRendererFlag(flag != 0);
}

void VornProcess::SetStereoStrength(uint32_t v) {
    for (auto& s : stereoWarps_) s->SetStrength(v);
    depthEngine_->SetStrength(v);
}

void VornProcess::GetStereoStrength(uint32_t* out) { stereoWarps_[0]->GetStrength(out); }

uint8_t* VornProcess::ConvertToBuffer(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip) {
    return formatConverter_->ConvertToBuffer(source, fourCC, stride, flip);
}

void VornProcess::ConvertToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                  uint8_t* destination, uint32_t fourCC, uint8_t flip) {
    (void)formatConverter_->ConvertToPlanar(source, width, height, stride, destination, fourCC, flip);
}

uint8_t* VornProcess::ConvertRgbInput(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip,
                                      uint8_t doubled) {
    return formatConverter_->ConvertRgbInput(source, fourCC, stride, flip, doubled);
}

} // namespace qz
