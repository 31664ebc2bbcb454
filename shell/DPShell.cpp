#include "shell/DPShell.h"

#include <new>

#include "common/DebugLog.h"
#include "common/HostTime.h"
#include "filters/DPF_Deinterlace.h"
#include "filters/DPF_FileDenoiser.h"
#include "filters/DPF_Quenteline.h"
#include "filters/DPF_Stabilizer2.h"
#include "filters/FilterInterfaces.h"
#include "pipeline/LightingInterfaces.h"
#include "pipeline/PipelineInterfaces.h"
#include "pipeline/VornProcess.h"

namespace qz {

namespace {
constexpr int32_t kMaxFrameSide = 8192;
// A host stride beyond this describes no real buffer.
constexpr int32_t kMaxInputStride = 2 * kMaxFrameSide;

// A 4:2:0 picture needs two samples on each axis to have a chroma plane;
// the scaler cannot make anything smaller.
constexpr int32_t kMinFrameSide = 2;

bool ScalableOutput(int32_t width, int32_t height) {
    return width >= kMinFrameSide && height >= kMinFrameSide && width <= kMaxFrameSide && height <= kMaxFrameSide;
}
} // namespace

// Gives a host-thread control call the chain to itself: the dispatch wait is
// cancelled first (the worker may be waiting for a frame the host keeps, and
// an intake call may be waiting for the worker), then intake, the worker's
// pass in progress and the chain are waited for. The stabiliser's engine
// thread runs the later filters outside the chain lock: the call waits for
// its frame where it reaches them (ForEachChainFilter, OnLaterFilters).
class DPShell::ExclusiveChain {
public:
    explicit ExclusiveChain(DPShell& s) : s_(s) {
        if (s_.pipeline_) s_.pipeline_->CancelDispatch();
        intake_ = std::unique_lock<std::mutex>(s_.intakeLock_);
        s_.WaitForWorker();
        chain_ = std::unique_lock<CriticalSection>(s_.chainLock_);
    }
    ~ExclusiveChain() {
        if (s_.pipeline_) s_.pipeline_->ResumeDispatch();
    }
    ExclusiveChain(const ExclusiveChain&) = delete;
    ExclusiveChain& operator=(const ExclusiveChain&) = delete;

private:
    DPShell& s_;
    std::unique_lock<std::mutex> intake_;
    std::unique_lock<CriticalSection> chain_;
};

DPShell::DPShell() : IDPShell(L"DPShell") {
    shell = this;
    deinterlacer_ = new DPF_Deinterlace;
    stabilizer_ = new DPF_Stabilizer2;
    fileDenoiser_ = new DPF_FileDenoiser;
    stretcher_ = new DPF_Quenteline;
    pipeline_ = new VornProcess;
    pipeline_->ReserveHostFrames(kHostHeldFrames);

    Connect(stabilizer_);
    stabilizer_->Connect(fileDenoiser_);
    fileDenoiser_->Connect(stretcher_);
    stretcher_->Connect(pipeline_);
    pipeline_->SetChainOutput(this);

    GetInterface(L"IVornProcessDVD", reinterpret_cast<void**>(&pipelineApi_));
    GetInterface(L"IVornProcessDVDEx", reinterpret_cast<void**>(&pipelineExApi_));
    GetInterface(L"IStabilizer2", reinterpret_cast<void**>(&stabilizerApi_));
    GetInterface(L"IFileDenoiser", reinterpret_cast<void**>(&fileDenoiserApi_));
    GetInterface(L"IQZRA2", reinterpret_cast<void**>(&lightSettingsApi_));
    GetInterface(L"IQZRA6", reinterpret_cast<void**>(&lightingApi_));
    GetInterface(L"IQZSK", reinterpret_cast<void**>(&stretchApi_));
    GetInterface(L"IStereoProcess", reinterpret_cast<void**>(&stereoApi_));

    const bool workerUp = worker_.Start(&DPShell::WorkerRoutine, this);
    CreateThreadPool();
    started_ = workerUp && pool_.IsRunning() && pipeline_->Started();
}

DPShell::~DPShell() {
    // The worker may wait for a frame the host never released; the
    // cancellation is never undone.
    if (pipeline_) pipeline_->CancelDispatch();
    worker_.Stop();
    delete deinterlacer_;
    delete stabilizer_;
    delete fileDenoiser_;
    delete stretcher_;
    delete pipeline_;
    pool_.Destroy();
}

int DPShell::GetInterface(const wchar_t* n, void** out) {
    if (!out) return 0;
    *out = nullptr;
    for (IDPFilter* f : {static_cast<IDPFilter*>(stabilizer_), static_cast<IDPFilter*>(fileDenoiser_),
                         static_cast<IDPFilter*>(stretcher_), static_cast<IDPFilter*>(pipeline_)})
        if (f && f->QueryInterface(n, out)) return 1;
    return 0;
}

void DPShell::CreateThreadPool() {
    if (!pool_.IsRunning() && !pool_.Create(0, 0)) return;
    deinterlacer_->SetThreadPool(&pool_);
    fileDenoiser_->SetThreadPool(&pool_);
    stabilizer_->SetThreadPool(&pool_);
    pipeline_->SetThreadPool(&pool_);
}

template <typename F> void DPShell::ForEachChainFilter(F f) {
    for (IDPFilter* p = next; p; p = p->next) {
        // The stabiliser's own calls may wait for its engine to pass frames on.
        if (p == stabilizer_) {
            f(p);
            continue;
        }
        OnLaterFilters([&] { f(p); });
    }
}

template <typename F> void DPShell::OnLaterFilters(F f) {
    std::lock_guard<CriticalSection> g(stabilizer_->PassDownLock());
    f();
}

VideoFrame* DPShell::IntakeFrame() { return intakeQueue_.Count() > 0 ? intakeQueue_.At(0) : nullptr; }

// One reading of the declared layout, when it describes a picture the intake
// can read: progressive intake converts one of up to the frame's size into
// the frame; the field intakes read the whole frame from the host buffer.
bool DPShell::ReadableLayout(bool wholeFrame, InputLayout* layout) const {
    const InputLayout l{inputWidth_.load(), inputHeight_.load(), inputStride_.load()};
    if (l.width < 1 || l.height < 1 || l.stride < l.width || l.stride > kMaxInputStride) return false;
    if (wholeFrame ? (l.width != frameWidth_ || l.height != frameHeight_)
                   : (l.width > frameWidth_ || l.height > frameHeight_))
        return false;
    *layout = l;
    return true;
}

// ---- worker ----

void DPShell::WorkerRoutine(void* self) {
    auto* s = static_cast<DPShell*>(self);
    for (;;) {
        s->worker_.wakeEvent.Wait();
        if (s->worker_.StopRequested()) return;
        s->WorkerPass();
        if (Probe* probe = s->probe_.load()) probe->OnWorkerPassEnd();
        s->worker_.doneEvent.Set();
    }
}

void DPShell::WorkerPass() {
    for (;;) {
        // Taking the frame and running the chain on it are one step for the
        // host's control calls.
        std::lock_guard<CriticalSection> chain(chainLock_);
        VideoFrame* f = nullptr;
        {
            std::lock_guard<CriticalSection> g(intakeQueue_.lock);
            if (intakeQueue_.pending < 1 || intakeQueue_.Count() < 1) return;
            // More than one pending collapses to the newest, processed now.
            intakeQueue_.pending = 0;
            f = intakeQueue_.At(0);
            workerBusy_ = true;
        }
        f->readyEvent.Wait();
        Process(f);
        f->processedEvent.Set();
        {
            std::lock_guard<CriticalSection> g(intakeQueue_.lock);
            workerBusy_ = false;
        }
        workerIdle_.notify_all();
    }
}

// Returns once nothing is pending and the worker holds no frame. The wait is
// on that state itself, not on the worker's done event: a pass that already
// found nothing pending may still be about to set it.
void DPShell::WaitForWorker() {
    if (!worker_.IsRunning()) return;
    std::unique_lock<CriticalSection> g(intakeQueue_.lock);
    const auto idle = [this] { return (intakeQueue_.pending < 1 || intakeQueue_.Count() < 1) && !workerBusy_; };
    // No wake when there is nothing to do: a stray pass could take a frame
    // counted later but not yet ready.
    if (!idle()) worker_.wakeEvent.Set();
    if (Probe* probe = probe_.load()) probe->OnWorkerWait();
    workerIdle_.wait(g, idle);
}

// The output callback runs on these threads; waiting there for the worker or
// the output thread would wait for itself.
bool DPShell::OnCallbackThread() const {
    return (worker_.IsRunning() && CurrentThreadId() == worker_.threadId) ||
           (pipeline_ && pipeline_->OnOutputThread()) || (stabilizer_ && stabilizer_->OnEngineThread());
}

void DPShell::QueueFrame(VideoFrame* frame) {
    {
        std::lock_guard<CriticalSection> g(intakeQueue_.lock);
        if (intakeQueue_.Count() > 0) {
            intakeQueue_.frames.pop_back();
            intakeQueue_.frames.push_front(frame);
        }
        ++intakeQueue_.pending;
        worker_.doneEvent.Reset();
        worker_.wakeEvent.Set();
    }
    frame->readyEvent.Set();
}

// ---- IDPFilter ----

uint32_t DPShell::SetFrameInfo(const FrameInfo* fi) {
    // Host input is checked here once; a bad description changes nothing.
    if (!fi) return 0;
    if (fi->width < kMinFrameSide || fi->height < kMinFrameSide || fi->width > kMaxFrameSide ||
        fi->height > kMaxFrameSide)
        return 0;
    if (fi->bufferStride < Pad16(fi->width) || fi->bufferHeight < Pad16(fi->height)) return 0;
    // Each frame allocates the buffer words: bound them.
    if (fi->bufferStride > 2 * Pad16(fi->width) || fi->bufferHeight > 2 * Pad16(fi->height)) return 0;
    // No output size (both words 0) and the frame's own size need no scaler.
    const bool outputUnset = fi->outputWidth == 0 && fi->outputHeight == 0;
    const bool outputSame = fi->outputWidth == fi->width && fi->outputHeight == fi->height;
    if (!outputUnset && !outputSame &&
        !ScalableOutput(fi->outputWidth, fi->outputHeight)) {
        if (DumpInfo())
            DebugLog(L"DPShell::SetFrameInfo output %dx%d refused", fi->outputWidth, fi->outputHeight);
        return 0;
    }

    auto* frame = new (std::nothrow) VideoFrame;
    if (!frame) return 0;
    frame->info = *fi;
    frame->info.pitch = Pad16(fi->width);
    if (!frame->AllocateMode(2, false, 16, fi->bufferStride, fi->bufferHeight)) {
        delete frame;
        return 0;
    }
    frame->SetSize(fi->width, fi->height);
    if (OnCallbackThread()) {
        delete frame;
        return 0;
    }

    // Nothing may still be processing the frame or the filters being resized.
    ExclusiveChain exclusive(*this);
    frameWidth_ = fi->width;
    frameHeight_ = fi->height;
    FrameInfo copy = *fi;
    deinterlacer_->SetFrameInfo(&copy);
    ForEachChainFilter([fi](IDPFilter* f) {
        FrameInfo c = *fi;
        f->SetFrameInfo(&c);
    });
    {
        std::lock_guard<CriticalSection> g(intakeQueue_.lock);
        intakeQueue_.Clear();
        intakeQueue_.frames.push_back(frame);
    }
    return 1;
}

void DPShell::Process(VideoFrame* frame) {
    if (!frame) return;
    std::lock_guard<CriticalSection> chain(chainLock_);
    // The unprocessed set borrows the working picture for this call.
    frame->unprocessedPlanes.buffer = frame->planes.buffer;
    frame->unprocessedPlanes.innerY = frame->planes.innerY;
    frame->unprocessedPlanes.innerU = frame->planes.innerU;
    frame->unprocessedPlanes.innerV = frame->planes.innerV;
    if (next) next->Process(frame);
    frame->unprocessedPlanes.buffer = nullptr;
}

void DPShell::Reset() {
    if (OnCallbackThread()) return;
    // Let a pass in progress finish: the worker may hold the frame whose
    // events are reset below.
    ExclusiveChain exclusive(*this);
    deinterlacer_->Reset();
    ForEachChainFilter([](IDPFilter* f) { f->Reset(); });
    std::lock_guard<CriticalSection> g(intakeQueue_.lock);
    if (VideoFrame* f = IntakeFrame()) {
        f->readyEvent.Reset();
        f->processedEvent.Set();
    }
    intakeQueue_.pending = 0;
}

void DPShell::Drain() {
    if (OnCallbackThread()) return;
    WaitForWorker();
    std::lock_guard<CriticalSection> chain(chainLock_);
    ForEachChainFilter([](IDPFilter* f) { f->Drain(); });
}

void DPShell::DrainAndStop() {
    if (OnCallbackThread()) return;
    WaitForWorker();
    std::lock_guard<CriticalSection> chain(chainLock_);
    ForEachChainFilter([](IDPFilter* f) { f->DrainAndStop(); });
}

// Every chain entry from the host's thread waits for the worker's frame.
template <typename F> static void UnderChainLock(CriticalSection& lock, F f) {
    std::lock_guard<CriticalSection> chain(lock);
    f();
}
void DPShell::ReleaseHistory() {
    UnderChainLock(chainLock_, [this] { ForEachChainFilter([](IDPFilter* f) { f->ReleaseHistory(); }); });
}
void DPShell::Reserved14() {
    UnderChainLock(chainLock_, [this] { ForEachChainFilter([](IDPFilter* f) { f->Reserved14(); }); });
}
void DPShell::DiscardQueued() {
    UnderChainLock(chainLock_, [this] { ForEachChainFilter([](IDPFilter* f) { f->DiscardQueued(); }); });
}
void DPShell::Reserved16() {
    UnderChainLock(chainLock_, [this] { ForEachChainFilter([](IDPFilter* f) { f->Reserved16(); }); });
}

// ---- shell state ----

uint32_t DPShell::GetCompareMode(uint32_t* out) {
    const uint32_t m = compareMode_.load();
    if (out) *out = m;
    return m;
}
void DPShell::SetCompareMode(uint32_t mode) {
    compareMode_.store(mode);
    stabilizer_->SetCompareMode(mode);
    fileDenoiser_->SetCompareMode(mode);
    pipeline_->SetCompareMode(mode);
}

int DPShell::DeliverOutput(VideoFrame* frame) {
    const FilterCallback pair = CallbackPair(0);
    if (pair.function) return pair.function(pair.context, frame);
    // Nobody will release it: a queued-path frame must not stall the pipeline.
    if (frame) frame->freeEvent.Set();
    return 0;
}

void DPShell::SetStillMode(uint32_t mode) { stillMode_.store(mode); }

void DPShell::SetInputLayout(int32_t width, int32_t height, int32_t stride) {
    inputWidth_.store(width);
    inputHeight_.store(height);
    inputStride_.store(stride);
}

uint8_t DPShell::SetReservedFlag(uint32_t value) {
    reservedFlag_.store(value == 1);
    return value == 1;
}

void DPShell::SetSourceMode(uint32_t mode) {
    sourceMode_.store(mode);
    if (pipelineApi_) pipelineApi_->SetSourceMode(mode);
}

int32_t DPShell::UpdateQualityLevel(int32_t state[4]) {
    if (!state) return 0;
    int32_t& level = state[0];
    const int32_t allowLowest = state[1], value = state[2], capacity = state[3];
    const int32_t low = capacity / 2 - 3;
    switch (level) {
    case 1:
        if (value > capacity || allowLowest == 0) level = 2;
        break;
    case 2:
        if (value > capacity) level = 3;
        else if (value < low && allowLowest != 0) level = 1;
        break;
    case 3:
        if (value < low) level = 2;
        break;
    default:
        break;
    }
    return low;
}

void DPShell::GetProcessingActive(uint32_t* out) {
    uint8_t stabilizing = 0;
    if (stabilizerApi_) stabilizerApi_->GetEnabled(&stabilizing);
    const bool active = (pipelineApi_ && pipelineApi_->IsEnhanceOn()) || (pipelineApi_ && pipelineApi_->IsFrameRateOn()) ||
                        (stereoApi_ && stereoApi_->IsStereoOn()) || stabilizing;
    // Left as the host set it when nothing is active.
    if (active && out) *out = 1;
}

// ---- intake ----

void DPShell::DeliverProgressiveFrame(VideoFrame* frame, int flip) {
    std::lock_guard<std::mutex> intake(intakeLock_);
    VideoFrame* q = IntakeFrame();
    InputLayout l;
    if (frame && q && ReadableLayout(false, &l) && pipelineApi_) {
        q->processedEvent.Wait();
        pipelineApi_->ConvertToPlanar(frame->planes.buffer, l.width, l.height, l.stride, q->planes.buffer, frame->fourCC,
                              static_cast<uint8_t>(flip));
        q->CopyProperties(frame);
        q->isInterlacedInput = 0;
        q->skipArtifactReduction = 0;
        q->SetSize(frameWidth_, frameHeight_);
        QueueFrame(q);
    }
    deinterlacer_->SetHistoryValid(0);
}

void DPShell::DeliverFrame(VideoFrame* frame) {
    if (!frame) return;
    // Pictures too small to split into fields of two rows pass as progressive.
    if (DeliverInterlaced(frame)) return;
    if (DumpInfo()) DebugLog(L"DPShell::DeliverFrame: not deinterlaceable, taken as progressive");
    DeliverProgressiveFrame(frame, 0);
}

bool DPShell::DeliverInterlaced(VideoFrame* frame) {
    std::lock_guard<std::mutex> intake(intakeLock_);
    VideoFrame* q = IntakeFrame();
    InputLayout l{};
    // The deinterlacer reads the whole frame from the host buffer: a layout
    // that does not describe it is refused and changes nothing.
    if (q && !ReadableLayout(true, &l)) return true;
    frame->isInterlacedInput = 1;
    const uint8_t order = frame->info.fieldOrder;
    const uint32_t mode = (sourceMode_.load() == 3 || stillMode_.load() == 1) ? 1 : 0;
    deinterlacer_->SetMode(mode);
    if (pipelineApi_) pipelineApi_->SetDeinterlaceMode(mode);
    if (q && deinterlacer_->FieldPairInput()) {
        if (DumpInfo()) DebugLog(L"DPShell::DeliverFrame: field pairs are not deinterlaced, frame dropped");
        return true;
    }
    if (q && !deinterlacer_->CanDeinterlace()) return false;

    bool doubleRate = false;
    if (!(stereoApi_ && stereoApi_->IsStereoOn()) && pipelineApi_ && pipelineApi_->IsFrameRateOn() && stillMode_.load() != 1)
        doubleRate = true;

    const uint32_t stride = static_cast<uint32_t>(l.stride);
    // One output frame of the given parity through the intake frame.
    auto deinterlaceInto = [&](uint8_t outputParity) {
        if (!q) return;
        q->processedEvent.Wait();
        if (deinterlacer_->Deinterlace(frame, stride, l.height, q, outputParity, order)) {
            q->SetSize(frameWidth_, frameHeight_);
            QueueFrame(q);
        } else {
            q->processedEvent.Set(); // nothing queued: the frame stays free
        }
    };
    if (doubleRate) {
        frame->skipArtifactReduction = 1;
        deinterlacer_->SetDoubleRate(1);
        const int64_t start = frame->startTime;
        const int64_t half = WrappedDuration(start, frame->stopTime) / 2;
        frame->stopTime = WrappedAdd(start, half);
        uint8_t* hostBuffer = frame->planes.buffer;
        deinterlaceInto(order);
        frame->planes.buffer = hostBuffer;
        frame->startTime = frame->stopTime;
        frame->stopTime = WrappedAdd(frame->startTime, half);
        deinterlaceInto(order == 0 ? 1 : 0);
    } else {
        frame->skipArtifactReduction = 0;
        deinterlacer_->SetDoubleRate(0);
        deinterlaceInto(order);
    }
    return true;
}

void DPShell::ProcessFields(VideoFrame* frame) {
    if (!frame) return;
    // Fields of fewer than two rows would have no chroma row: such pictures
    // pass as progressive, as DeliverFrame passes them.
    if (ProcessFieldPair(frame)) return;
    if (DumpInfo()) DebugLog(L"DPShell::ProcessFields: fields under two rows, taken as progressive");
    DeliverProgressiveFrame(frame, 0);
}

bool DPShell::ProcessFieldPair(VideoFrame* frame) {
    std::lock_guard<std::mutex> intake(intakeLock_);
    if (IntakeFrame() && frameHeight_ / 2 < kMinFrameSide) return false;
    // Each field is read from the whole host frame.
    InputLayout l;
    if (!ReadableLayout(true, &l)) return true;
    // The host's record is restored before returning.
    const PlaneSet hostPlanes = frame->planes;
    const FrameInfo hostInfo = frame->info;
    frame->isInterlacedInput = 0;
    frame->skipArtifactReduction = 0;

    const int64_t half = WrappedDuration(frame->startTime, frame->stopTime) / 2;
    frame->stopTime = WrappedAdd(frame->startTime, half);
    const uint8_t order = hostInfo.fieldOrder;
    const uint8_t* source = hostPlanes.buffer;
    const uint32_t stride = static_cast<uint32_t>(l.stride);

    auto runField = [&](uint8_t parity) -> bool {
        uint8_t* field = deinterlacer_->ExtractField(source, frame->fourCC, stride, l.height, parity);
        if (!field) return false;
        frame->planes.buffer = field;
        frame->info.fieldParity = parity;
        frame->SetSize(frameWidth_, frameHeight_ / 2);
        Process(frame);
        return true;
    };
    runField(order);
    frame->startTime = frame->stopTime;
    frame->stopTime = WrappedAdd(frame->startTime, half);
    runField(order == 0 ? 1 : 0);

    frame->planes = hostPlanes;
    frame->info = hostInfo;
    return true;
}

// ---- forwarders ----

void DPShell::SetFrameRate(int32_t fps) {
    if (pipelineApi_) pipelineApi_->SetFrameRate(sourceMode_.load() > 1 ? 0 : fps);
}
void DPShell::SetFilmMode(uint32_t mode) { if (pipelineApi_) pipelineApi_->SetFilmMode(static_cast<int32_t>(mode)); }
void DPShell::SetCompareDivider(uint32_t on) { if (pipelineApi_) pipelineApi_->SetCompareDivider(static_cast<int32_t>(on)); }
void DPShell::SetEnhanceEnabled(uint8_t on) {
    deinterlacer_->SetInputDenoise(on);
    if (pipelineApi_) pipelineApi_->SetEnhanceEnabled(on);
}
void DPShell::SetOutputSize(int32_t width, int32_t height, bool fieldOutput) {
    const int32_t h = fieldOutput ? height / 2 : height;
    // The frame's own size needs no scaler; any other must be one it can make.
    const bool same = frameWidth_ >= 1 && width == frameWidth_ && h == frameHeight_;
    if (!same && !ScalableOutput(width, h)) {
        if (DumpInfo()) DebugLog(L"DPShell::SetOutputSize %dx%d refused", width, h);
        return;
    }
    if (OnCallbackThread()) return;
    // The pipeline frees and remakes its queues: not while the worker is in it.
    ExclusiveChain exclusive(*this);
    deinterlacer_->SetOutputSize(static_cast<uint32_t>(width), static_cast<uint32_t>(h));
    OnLaterFilters([&] {
        if (pipelineApi_) pipelineApi_->SetOutputSize(width, h);
    });
}
uint32_t DPShell::GetOutputSize(uint32_t* width, uint32_t* height) {
    return pipelineApi_ ? pipelineApi_->GetOutputSize(width, height) : 0;
}
void DPShell::SetEnhanceLevel(int32_t level) {
    if (pipelineApi_) pipelineApi_->SetSharpenLevel(level);
    const int32_t t = static_cast<int32_t>(static_cast<int64_t>(level) * 3 / 4);
    deinterlacer_->SetThreshold(t);
    if (pipelineApi_) pipelineApi_->SetArtifactLevel(t);
}
uint32_t DPShell::GetSharpenLevel(uint32_t* out) { return pipelineApi_ ? pipelineApi_->GetSharpenLevel(out) : 0; }
uint32_t DPShell::GetArtifactLevel(uint32_t* out) { return pipelineApi_ ? pipelineApi_->GetArtifactLevel(out) : 0; }
void DPShell::SetDeinterlaceOptions(uint8_t options) { deinterlacer_->SetOptions(options); }
bool DPShell::IsFrameRateOn() { return pipelineApi_ && pipelineApi_->IsFrameRateOn(); }
bool DPShell::IsEnhanceOn() { return pipelineApi_ && pipelineApi_->IsEnhanceOn(); }
uint8_t* DPShell::ConvertRgbInput(const uint8_t* source, uint32_t fourCC, uint8_t flip, uint8_t doubled) {
    return pipelineApi_ ? pipelineApi_->ConvertRgbInput(source, fourCC, inputStride_.load(), flip, doubled) : nullptr;
}
VideoFrame* DPShell::PrepareOutputFrame(VideoFrame* frame, uint32_t value, bool field) {
    if (field) return deinterlacer_->OutputField(frame, static_cast<uint8_t>(value));
    return pipelineApi_ ? pipelineApi_->AlignFrame(frame) : frame;
}
void DPShell::SetOverlayRect(const OverlayGeometry* g) { if (pipelineApi_) pipelineApi_->SetOverlayRect(g); }
void DPShell::AddOverlay(const OverlayImageRecord* r) { if (pipelineApi_) pipelineApi_->AddOverlay(r, stillMode_.load() == 1); }
void DPShell::SetExPair(uint32_t a, uint32_t b) { if (pipelineExApi_) pipelineExApi_->SetExPair(a, b); }
void DPShell::SetExFlag2(uint8_t v) { if (pipelineExApi_) pipelineExApi_->SetExFlag2(v); }
void DPShell::SetExFlag3(uint8_t v) { if (pipelineExApi_) pipelineExApi_->SetExFlag3(v); }
void DPShell::SetExFlag4(uint8_t v) { if (pipelineExApi_) pipelineExApi_->SetExFlag4(v); }
void DPShell::SetExFlag5(uint8_t v) { if (pipelineExApi_) pipelineExApi_->SetExFlag5(v); }
void DPShell::SetSourceName(const wchar_t* path) { if (pipelineExApi_) pipelineExApi_->SetSourceName(path); }
void DPShell::SetStabilizerLevel(int32_t crop, float strength) { if (stabilizerApi_) stabilizerApi_->SetLevel(crop, strength); }
void DPShell::SetStabilizerEnabled(uint8_t on) { if (stabilizerApi_) stabilizerApi_->SetEnabled(on); }
uint8_t DPShell::GetStabilizerEnabled(uint8_t* out) { return stabilizerApi_ ? stabilizerApi_->GetEnabled(out) : 0; }
void DPShell::SetStabilizerSkipDrain(uint8_t skip) { if (stabilizerApi_) stabilizerApi_->SetSkipDrain(skip); }
void DPShell::ComputeStretchGeometry(int32_t w, int32_t h) { if (stretchApi_) stretchApi_->ComputeGeometry(w, h); }
void DPShell::SetStretchParams(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) { if (stretchApi_) stretchApi_->SetParams(a, b, c, d, e); }
void DPShell::GetStretchParams(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e) { if (stretchApi_) stretchApi_->GetParams(a, b, c, d, e); }
void DPShell::SetStretchTargetSize(int32_t w, int32_t h) { if (stretchApi_) stretchApi_->SetTargetSize(w, h); }
void DPShell::SetStretchCrop(int32_t l, int32_t t, int32_t r, int32_t b) { if (stretchApi_) stretchApi_->SetCrop(l, t, r, b); }
void DPShell::StretchNeedsProcessing(uint8_t* out) { if (stretchApi_) stretchApi_->NeedsProcessing(out); }
uint8_t DPShell::GetAutoLightEnabled(uint8_t* out) { return lightSettingsApi_ ? lightSettingsApi_->GetEnabled(out) : 0; }
void DPShell::SetAutoLightEnabled(uint8_t on) {
    if (lightSettingsApi_) lightSettingsApi_->SetEnabled(on);
    if (lightingApi_) lightingApi_->SetEnabled(on);
}
uint32_t DPShell::GetAutoLightLevel(uint32_t* out) { return lightSettingsApi_ ? lightSettingsApi_->GetLevel(out) : 0; }
void DPShell::SetAutoLightLevel(int32_t level) {
    if (lightSettingsApi_) lightSettingsApi_->SetLevel(level);
    if (lightingApi_) lightingApi_->SetLevel(level);
}
void DPShell::SetSaturationEnabled(uint8_t on) { if (lightingApi_) lightingApi_->SetSaturationEnabled(on); }
void DPShell::SetSaturationLevel(uint32_t level) { if (lightingApi_) lightingApi_->SetSaturationLevel(level); }
void DPShell::SetFileDenoiserEnabled(uint8_t on) { if (fileDenoiserApi_) fileDenoiserApi_->SetEnabled(on); }
void DPShell::SetFileDenoiserStrength(int32_t s) { if (fileDenoiserApi_) fileDenoiserApi_->SetStrength(s); }
uint8_t DPShell::GetFileDenoiserEnabled(uint8_t* out) {
    const uint8_t v = fileDenoiserApi_ ? fileDenoiserApi_->GetEnabled() : 0;
    if (out) *out = v;
    return v;
}
void DPShell::SetStabilizerSideBySide(uint32_t on) { if (stabilizerApi_) stabilizerApi_->SetSideBySide(on); }
void DPShell::EnableStereo(uint8_t on) { if (stereoApi_) stereoApi_->EnableStereo(on); }
void DPShell::SetStereoStrength(uint32_t s) { if (stereoApi_) stereoApi_->SetStereoStrength(s); }
void DPShell::GetStereoStrength(uint32_t* out) { if (stereoApi_) stereoApi_->GetStereoStrength(out); }
void DPShell::SetStereoMode(uint32_t mode) { if (stereoApi_) stereoApi_->SetStereoMode(mode); }
void DPShell::SetExOption7(uint32_t v) { if (pipelineExApi_) pipelineExApi_->SetExOption7(v); }
void DPShell::SetFlatOverlay(uint8_t flat) { if (stereoApi_) stereoApi_->SetFlatOverlay(flat); }
void DPShell::SetStereoRendererFlagEx(uint8_t flag, uint8_t) { if (pipelineApi_) pipelineApi_->SetStereoRendererFlag(flag); }
void DPShell::SetStereoRendererFlag(uint8_t flag) { if (pipelineApi_) pipelineApi_->SetStereoRendererFlag(flag); }

} // namespace qz
