// The stabiliser engine's set-up, its ring and engine thread, path
// smoothing and output; the motion analysis is in StabilizerAnalysis.cpp.
#include "filters/Stabilizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/BlockMetricsKernels.h"
#include "common/CpuCount.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace qz {

namespace {
// Ring indices wrap by and-ing with this mask, which needs kEntries to be a power of two. An index
// of -1 becomes the last entry, so stepping back from entry 0 works.
constexpr int32_t kMask = CRingBuff2::kEntries - 1;
}

Stabilizer::Stabilizer() : metrics_(&BlockMetricsKernelsFor(GlobalCpu().Level())) {}

Stabilizer::~Stabilizer() {
    // The engine thread must have ended before ReleaseAll frees the ring and the pictures it works
    // on.
    Close();
    ReleaseAll();
}

// ---- set-up ----

bool Stabilizer::Init(int32_t crop, float strength, int32_t width, int32_t height, int32_t word3, int32_t word4) {
    if (width <= 0 || height <= 0) return false;
    const bool sideBySide = sideBySide_.load() != 0;
    // Too narrow to split into two views worth correcting.
    if (sideBySide && width < kMinSideBySideWidth) return false;
    // The saved frame has the old layout, so it outlives a new set-up only when the size is
    // unchanged.
    if (width != width_ || height != height_) FreeSavedFrame();
    // NaN alone differs from itself; it is turned into 0, meaning no rotation correction.
    if (!(strength == strength)) strength = 0.0f;
    // Mode 0 sends pictures on as they are, 1 shifts the planes without rotation, and 2 warps with
    // shift and rotation. A crop below 1 leaves no margin to move the picture in, so it forces
    // mode 0 whatever the strength.
    mode_.store(crop < 1 ? 0 : strength > 0.0f ? 2 : 1);
    rotationStrength_ = strength;
    crop_ = crop;
    word3_ = word3, word4_ = word4;
    sequence_ = 0;
    width_ = width, height_ = height;
    // Rounds up to a multiple of 16: a width of 1366 gives a pitch of 1376, and 1920 stays as it
    // is.
    alignedPitch_ = (width + 15) & ~15;
    alignedHeight_ = (height + 15) & ~15;

    for (auto*& p : halfPictures_) {
        AlignedFree(p);
        p = nullptr;
    }
    FreeViewPictures();
    // From 960 rows up the motion is analysed on a half-size picture: 1920x1080 becomes 960x540,
    // stored with 544 rows. The output keeps the full size.
    halfResolution_ = height >= 960 && width / 2 > 0;
    if (halfResolution_) {
        halfWidth_ = width / 2, halfHeight_ = height / 2;
        halfPitch_ = (halfWidth_ + 15) & ~15;
        halfAlignedHeight_ = (halfHeight_ + 15) & ~15;
        halfLuma_.Init(width, height, alignedPitch_, halfWidth_, halfHeight_, halfPitch_);
        halfChroma_.Init(width / 2, height / 2, alignedPitch_ / 2, halfWidth_ / 2, halfHeight_ / 2, halfPitch_ / 2);
        const size_t halfBytes = static_cast<size_t>(halfPitch_) * 3 * halfAlignedHeight_ / 2;
        for (auto*& p : halfPictures_) {
            p = static_cast<uint8_t*>(AlignedAlloc(halfBytes, 16));
            if (!p) return false;
            std::memset(p, 0, halfBytes);
        }
    }

    // 4:2:0 takes one and a half bytes per sample position. 1920x1080 gives 1920 * 3 * 1088 / 2 =
    // 3133440 bytes of picture, and SlotBufferBytes adds the 240 of the record.
    frameBytes_ = alignedPitch_ * 3 * alignedHeight_ / 2;
    if (!ring_.AllocateBuffers(SlotBufferBytes(static_cast<size_t>(frameBytes_)), static_cast<size_t>(frameBytes_)))
        return false;
    ring_.Reset();

    // Margins keep the frame's aspect; the analysis reads the full or the
    // half-size picture, only the left view of a side-by-side one.
    const int32_t viewWidth = sideBySide ? width / 2 : width;
    // crop counts thousandths of the view width: a crop of 50 at 1920x1080 gives margins of 96 and
    // 1080 * 96 / 1920 = 54. The 64-bit products keep large sizes from overflowing.
    marginX_ = static_cast<int32_t>(int64_t{crop} * viewWidth / 1000);
    marginY_ = static_cast<int32_t>(int64_t{height} * marginX_ / viewWidth);
    analysisWidth_ = halfResolution_ ? halfWidth_ : width;
    analysisHeight_ = halfResolution_ ? halfHeight_ : height;
    analysisPitch_ = halfResolution_ ? halfPitch_ : alignedPitch_;
    analysisAlignedHeight_ = halfResolution_ ? halfAlignedHeight_ : alignedHeight_;
    const int32_t viewPitch = (viewWidth + 15) & ~15;
    if (sideBySide) {
        analysisWidth_ /= 2;
        // Halving the old pitch might not leave a multiple of 16, so it is derived again from the
        // width of one view.
        analysisPitch_ = (analysisWidth_ + 15) & ~15;
        const size_t viewBytes = static_cast<size_t>(viewPitch) * 3 * alignedHeight_ / 2;
        for (auto*& p : viewPictures_) {
            p = static_cast<uint8_t*>(AlignedAlloc(viewBytes, 16));
            if (!p) return false;
            std::memset(p, 0, viewBytes);
        }
        viewOutput_ = static_cast<uint8_t*>(AlignedAlloc(static_cast<size_t>(viewWidth) * 3 * height / 2, 16));
        viewInput_ = static_cast<uint8_t*>(AlignedAlloc(viewBytes, 16));
        if (!viewOutput_ || !viewInput_) return false;
        std::memset(viewInput_, 0, viewBytes);
    }
    FreeAnalysis();
    // The detector takes its width as the row stride, so it gets the padded pitch and not the
    // picture width.
    if (!cutDetector_.SetSize(analysisPitch_, analysisAlignedHeight_)) return false;
    if (!search_.Configure(128, 0, analysisPitch_, analysisAlignedHeight_)) return false;
    // One block covers 16x16 samples. Pitch and height are both multiples of 16 here, so the
    // division is exact.
    blockCount_ = analysisPitch_ * analysisAlignedHeight_ / 256;
    const size_t blocks = static_cast<size_t>(blockCount_);
    vectors_ = static_cast<Vec*>(AlignedAlloc(blocks * sizeof(Vec)));
    refined_ = static_cast<Vec*>(AlignedAlloc(blocks * sizeof(Vec)));
    gathered_ = static_cast<Vec*>(AlignedAlloc(blocks * sizeof(Vec)));
    angles_ = static_cast<double*>(AlignedAlloc(blocks * sizeof(double)));
    mask_ = static_cast<uint8_t*>(AlignedAlloc(blocks));
    maskCopy_ = static_cast<uint8_t*>(AlignedAlloc(blocks));
    if (!vectors_ || !refined_ || !gathered_ || !angles_ || !mask_ || !maskCopy_) {
        FreeAnalysis();
        return false;
    }
    flashCount_ = 0, smoothingDelay_ = 2, angleStreak_ = 0;

    bool ok;
    if (sideBySide) {
        // A view is read with padded rows but written without padding, viewWidth by height. That
        // matches the size of viewOutput_ and the plane offsets in OutputFrameStereo.
        ok = warper_.Configure(viewWidth, height, viewPitch, alignedHeight_, viewWidth, height, marginX_, marginY_,
                               word3, word4, rotationStrength_);
        // The call stands before && ok so that it runs even when an earlier one failed; the other
        // order would skip it.
        ok = lumaShift_.Configure(viewWidth, height, viewPitch, viewWidth, marginX_, marginY_) && ok;
        ok = chromaShift_.Configure(viewWidth / 2, height / 2, viewPitch / 2, viewWidth / 2, marginX_ / 2,
                                    marginY_ / 2) && ok;
    } else {
        ok = warper_.Configure(width, height, alignedPitch_, alignedHeight_, alignedPitch_, alignedHeight_, marginX_,
                               marginY_, word3, word4, rotationStrength_);
        ok = lumaShift_.Configure(width, height, alignedPitch_, alignedPitch_, marginX_, marginY_) && ok;
        ok = chromaShift_.Configure(width / 2, height / 2, alignedPitch_ / 2, alignedPitch_ / 2, marginX_ / 2,
                                    marginY_ / 2) && ok;
    }
    // Pictures too small to crop are sent on as they are.
    if (!ok) mode_.store(0);
    return true;
}

void Stabilizer::SetThreadPool(ThreadPool* pool) {
    pool_ = pool;
    warper_.SetThreadPool(pool);
    lumaShift_.SetThreadPool(pool);
    chromaShift_.SetThreadPool(pool);
}

void Stabilizer::FreeAnalysis() {
    for (void* p : {static_cast<void*>(vectors_), static_cast<void*>(refined_), static_cast<void*>(gathered_),
                    static_cast<void*>(angles_), static_cast<void*>(mask_), static_cast<void*>(maskCopy_)})
        AlignedFree(p);
    vectors_ = refined_ = gathered_ = nullptr;
    angles_ = nullptr;
    mask_ = maskCopy_ = nullptr;
    blockCount_ = 0;
}

void Stabilizer::FreeViewPictures() {
    for (auto*& p : viewPictures_) {
        AlignedFree(p);
        p = nullptr;
    }
    AlignedFree(viewOutput_);
    AlignedFree(viewInput_);
    viewOutput_ = viewInput_ = nullptr;
}

void Stabilizer::GetLayout(int32_t* alignedPitch, int32_t* alignedHeight, int32_t* frameBytes) const {
    if (alignedPitch) *alignedPitch = alignedPitch_;
    if (alignedHeight) *alignedHeight = alignedHeight_;
    if (frameBytes) *frameBytes = frameBytes_;
}

void Stabilizer::FreeSavedFrame() {
    AlignedFree(savedFrame_);
    savedFrame_ = nullptr;
}

void Stabilizer::ReleaseAll() {
    ring_.FreeBuffers();
    FreeSavedFrame();
    for (auto*& p : halfPictures_) {
        AlignedFree(p);
        p = nullptr;
    }
    halfLuma_.FreeTables();
    halfChroma_.FreeTables();
    FreeViewPictures();
    FreeAnalysis();
    search_.Release();
    warper_.FreeMaps();
    lumaShift_.FreeTables();
    chromaShift_.FreeTables();
}

// ---- thread and control ----

bool Stabilizer::StartThread() {
    std::lock_guard<std::mutex> g(control_);
    if (running_.load()) return true;
    closing_.store(false);
    // An earlier Close may have left closing_ and abort set. They are cleared before the thread
    // starts, or its waits would return at once and the producer would be refused.
    ring_.abort.store(0);
    command_.store(kCommandNone);
    state_.store(kStreaming);
    if (!engine_.Start(&Stabilizer::ThreadProc, this)) return false;
    // Stored last, with release order, so that a producer seeing true in GetWriteBuffer also sees
    // the flags set above.
    running_.store(true, std::memory_order_release);
    return true;
}

// Hands one command to the engine and blocks until FinishCommand acknowledges it. The caller holds
// control_ and must not be on the engine thread, hence not inside the output callback: the engine
// would wait for its own acknowledgement.
void Stabilizer::PostLocked(int32_t command) {
    // Posts are serialised by the control mutex, so the previous command has
    // been taken up; the poll only covers an engine that has not yet read it.
    while (command_.load() != kCommandNone) SleepMs(1);
    // The command is stored before abort is raised and the events are set, so an engine woken by
    // them finds it.
    command_.store(command);
    {
        std::lock_guard<CriticalSection> g(ring_.lock);
        ring_.abort.store(1);
        ring_.spaceEvent.Set();
        ring_.dataEvent.Set();
        ring_.controlEvent.Set();
    }
    ring_.ackEvent.Wait();
}

void Stabilizer::StopThreadLocked() {
    // The idle engine waits on the data event, not on the thread's wake.
    engine_.stop.store(1, std::memory_order_release);
    // The stop flag must already be set when this event wakes the engine, or the loop would find
    // no command and go back to sleep.
    ring_.dataEvent.Set();
    engine_.Stop();
    running_.store(false, std::memory_order_release);
}

void Stabilizer::Drain() {
    std::lock_guard<std::mutex> g(control_);
    if (!running_.load()) return;
    PostLocked(kCommandDrain);
}

void Stabilizer::Reset() {
    std::lock_guard<std::mutex> g(control_);
    if (!running_.load()) return;
    PostLocked(kCommandReset);
}

void Stabilizer::EndStream() {
    std::lock_guard<std::mutex> g(control_);
    if (!running_.load()) return;
    // Draining first sends out every queued frame; the stop that follows would drop them. Close
    // goes straight to the stop, so what is still queued then is discarded.
    PostLocked(kCommandDrain);
    // Set before the stop is posted, because the post also signals the space event: a producer
    // waiting in GetWriteBuffer wakes, sees closing_ and gives up.
    closing_.store(true);
    PostLocked(kCommandStop);
    StopThreadLocked();
}

void Stabilizer::Close() {
    std::lock_guard<std::mutex> g(control_);
    if (!running_.load()) return;
    closing_.store(true);
    PostLocked(kCommandStop);
    StopThreadLocked();
}

void Stabilizer::ReleaseLastFrame() {
    std::lock_guard<std::mutex> g(control_);
    // The engine reads and replaces the saved frame: while it runs, it frees
    // the frame itself.
    if (running_.load())
        PostLocked(kCommandReleaseHistory);
    else
        FreeSavedFrame();
}

void Stabilizer::ThreadProc(void* context) {
    auto* self = static_cast<Stabilizer*>(context);
    self->engineThreadId_.store(CurrentThreadId());
    while (!self->engine_.StopRequested()) self->Step();
    self->engineThreadId_.store(0);
}

void Stabilizer::ResetSequence() {
    sequence_ = 0, flashCount_ = 0, smoothingDelay_ = 2, angleStreak_ = 0;
}

void Stabilizer::FinishCommand(bool resetRing) {
    // The engine may see the command before the poster has raised abort. Waiting for this signal,
    // and taking the ring lock below, makes sure that abort is cleared after the poster set it and
    // not before.
    ring_.controlEvent.Wait();
    if (resetRing) {
        // A producer holds this mutex from GetWriteBuffer to CommitWrite, so the ring is never
        // reset while a picture is being written into it.
        std::lock_guard<std::mutex> g(producer_);
        DropQueued();
        ring_.Reset();
    }
    std::lock_guard<CriticalSection> g(ring_.lock);
    ring_.abort.store(0);
    ring_.ackEvent.Set();
}

void Stabilizer::DropQueued() {
    uint8_t** view = ring_.readerView.load();
    if (!view) view = ring_.writerView.load();
    if (!view) return;
    const int32_t r = ring_.readIndex.load(), n = ring_.GetDataCount();
    // Slots are used again, so the flags and offsets of dropped frames are wiped rather than
    // carried into the next use.
    for (int32_t i = 0; i < n; ++i) std::memset(Record(view[(r + i) & kMask]), 0, sizeof(FrameSlotRecord));
}

// One turn of the engine loop: it works according to the state, or sleeps when idle, then takes up
// a posted command. A drain therefore spans many turns, one AnalyseFrame call each, until the ring
// is empty.
void Stabilizer::Step() {
    const int32_t n = ring_.GetDataCount();
    if (state_.load() == kDraining) {
        if (n < 1) {
            // Complete unless a frame came in meanwhile: checked under the
            // producer lock, so that emptying the ring drops nothing.
            std::unique_lock<std::mutex> g(producer_);
            if (ring_.GetDataCount() == 0) {
                ring_.Reset();
                // Released before FinishCommand, which may wait for the poster, so that the
                // producer is not held up meanwhile.
                g.unlock();
                ResetSequence();
                state_.store(kStreaming);
                FinishCommand(false);
            }
        } else {
            AnalyseFrame(true);
        }
    } else if (n > 0 && ring_.readerView.load()) {
        AnalyseFrame(false);
    } else if (command_.load() == kCommandNone && !engine_.StopRequested()) {
        // Idle: a new frame or a post (which signals data as well) wakes
        // the loop; the control signal is left for the command.
        ring_.dataEvent.Wait();
    }

    switch (command_.load()) {
    // Only the state changes here. The poster stays blocked until the draining branch above finds
    // the ring empty and calls FinishCommand.
    case kCommandDrain:
        state_.store(kDraining);
        command_.store(kCommandNone);
        break;
    case kCommandStop:
        state_.store(kStreaming);
        command_.store(kCommandNone);
        FinishCommand(true);
        break;
    case kCommandReset:
        state_.store(kResetting);
        command_.store(kCommandNone);
        DiscardAll();
        ResetSequence();
        FinishCommand(true);
        break;
    case kCommandReleaseHistory:
        command_.store(kCommandNone);
        FreeSavedFrame();
        FinishCommand(false);
        break;
    default: break;
    }
}

// ---- reader side ----

bool Stabilizer::WaitForEntries(int32_t n, int32_t* readPos) {
    // Waits for n entries unless abort is raised. During a posted command abort stays set, so the
    // engine never sleeps here and may get fewer than n; the result is then false and the caller
    // must not use the position.
    while (!ring_.CanRead(n) && !ring_.abort.load()) {
        ring_.readWait.store(n, std::memory_order_release);
        // Re-checked after publishing the threshold: a commit in between
        // saw no waiter and signalled anyway (the event keeps it).
        if (ring_.CanRead(n) || ring_.abort.load()) break;
        ring_.dataEvent.Wait();
    }
    ring_.readWait.store(0, std::memory_order_release);
    int32_t count = n;
    *readPos = ring_.GetReadPos(&count);
    ring_.readGrant.store(count);
    return count >= n;
}

void Stabilizer::ReleaseEntries(int32_t n) {
    ring_.ReadDone(n);
    if (ring_.IsWritable()) ring_.spaceEvent.Set();
}

void Stabilizer::DiscardAll() {
    const int32_t n = ring_.GetDataCount();
    int32_t r = 0;
    if (WaitForEntries(n, &r)) {
        uint8_t** view = ring_.readerView.load();
        if (view)
            for (int32_t i = 0; i < n; ++i) std::memset(Record(view[(r + i) & kMask]), 0, sizeof(FrameSlotRecord));
        // The records are cleared before this call, since afterwards the producer may already be
        // filling the slots.
        ReleaseEntries(n);
    }
    // Nothing is analysed until the next Init; the producer is refused too,
    // rather than left to wait for space that would never come.
    ring_.readerView.store(nullptr);
    ring_.writerView.store(nullptr);
}

// Gives the newest frame, at ring index entry, its correction and revises those of the frames
// before it, as far back as the last cut but at most count entries. It then outputs the oldest
// frame once enough later ones are known.
void Stabilizer::SmoothPath(int32_t entry, int32_t count, bool flush) {
    uint8_t** view = ring_.readerView.load();
    if (!view) return;
    FrameSlotRecord* rec = Record(view[entry]);
    if (rec->sceneCut) {
        rec->offsetX = rec->offsetY = 0.0f;
        rec->smoothedAngle = 0.0;
    } else {
        // The span back to the last cut, oldest first.
        int32_t k = 1;
        while (k < count && !Record(view[(entry - k + 1) & kMask])->sceneCut) ++k;
        const auto at = [&](int32_t m) { return Record(view[(entry - k + 1 + m) & kMask]); };
        for (int axis = 0; axis < 2; ++axis) {
            const auto step = [axis](const FrameSlotRecord* f) { return axis == 0 ? f->dx : f->dy; };
            span_[0] = 0.0f;
            for (int32_t m = 1; m < k; ++m) span_[m] = step(at(m));
            // The oldest frame keeps its offset, so the first step is measured from its corrected
            // position. With an offset of 2 there and steps of 5 and 1 after it, the span is 0, 3,
            // 1.
            if (k > 1) span_[1] -= axis == 0 ? at(0)->offsetX : at(0)->offsetY;
            SmoothTrajectory(span_, k, axis == 0 ? marginX_ : marginY_, flush);
            for (int32_t m = 1; m < k; ++m) (axis == 0 ? at(m)->offsetX : at(m)->offsetY) = span_[m];
        }
        const FrameSlotRecord* prev = Record(view[(entry - 1) & kMask]);
        // Counts successive frames that turn the same way. Angles of 0.002 and 0.002 multiply to
        // 4e-6 and extend the streak; opposite signs or tiny angles reset it. A gap in the
        // sequence leaves it alone.
        if (prev->sequence + 1 == rec->sequence)
            angleStreak_ = prev->angle * rec->angle > 1e-6 ? angleStreak_ + 1 : 0;
        rec->smoothedAngle = SmoothAngleStep(rotationStrength_, prev->smoothedAngle, rec->angle, angleStreak_);
    }
    // Output is held back until the sequence has run past the look-ahead and the delay, so later
    // motion can still shape a correction. A flush has no more frames to wait for.
    if (!flush && lookAhead_ + smoothingDelay_ > sequence_) return;
    // The copy comes before OutputFrame, which clears the record of the entry it releases. If the
    // allocation fails, there is simply no saved frame.
    if (count == 1) {
        const size_t bytes = SlotBufferBytes(static_cast<size_t>(frameBytes_));
        FreeSavedFrame();
        savedFrame_ = static_cast<uint8_t*>(AlignedAlloc(bytes, 16));
        if (savedFrame_) std::memcpy(savedFrame_, view[entry], bytes);
    }
    OutputFrame(true);
}

// srcPlane and dstPlane are luma plane sizes in bytes: the chroma planes start at 1 and 5/4 times
// that size. Mode 0 writes nothing, so callers copy the picture themselves in that case.
void Stabilizer::Correct(const uint8_t* src, uint8_t* dst, const FrameSlotRecord& rec, size_t srcPlane,
                         size_t dstPlane) {
    switch (mode_.load()) {
    case 2: warper_.Warp(src, dst, rec.offsetX, rec.offsetY, static_cast<float>(rec.smoothedAngle)); break;
    case 1:
        lumaShift_.Run(src, dst, rec.offsetX, rec.offsetY);
        // Chroma has half the luma resolution, so the same movement is half as many samples.
        chromaShift_.Run(src + srcPlane, dst + dstPlane, rec.offsetX * 0.5f, rec.offsetY * 0.5f);
        chromaShift_.Run(src + srcPlane * 5 / 4, dst + dstPlane * 5 / 4, rec.offsetX * 0.5f, rec.offsetY * 0.5f);
        break;
    default: break;
    }
}

void Stabilizer::OutputFrame2D(const uint8_t* src, const FrameSlotRecord& rec) {
    if (mode_.load() == 0) {
        std::memcpy(outputBuffer_, src, static_cast<size_t>(frameBytes_));
        return;
    }
    const size_t plane = static_cast<size_t>(alignedPitch_) * alignedHeight_;
    Correct(src, outputBuffer_, rec, plane, plane);
}

void Stabilizer::OutputFrameStereo(const uint8_t* src, const FrameSlotRecord& rec) {
    if (mode_.load() == 0 || !viewInput_ || !viewOutput_) {
        std::memcpy(outputBuffer_, src, static_cast<size_t>(frameBytes_));
        return;
    }
    // A width off the multiple of 4 leaves a last luma or chroma column
    // that belongs to neither view: it is sent on as it came.
    if (width_ & 3) std::memcpy(outputBuffer_, src, static_cast<size_t>(frameBytes_));
    const int32_t vw = width_ / 2, vp = (vw + 15) & ~15;
    const size_t plane = static_cast<size_t>(alignedPitch_) * alignedHeight_;
    // The two sizes differ because viewInput_ has padded rows and viewOutput_ has none; swapping
    // them would misplace the chroma planes.
    const size_t inPlane = static_cast<size_t>(vp) * alignedHeight_, outPlane = static_cast<size_t>(vw) * height_;
    for (int32_t view = 0; view < 2; ++view) {
        const size_t luma = static_cast<size_t>(view) * vw, chroma = static_cast<size_t>(view) * (width_ / 4);
        CopyPicture420(src + luma, src + plane * 5 / 4 + chroma, src + plane + chroma, viewInput_,
                       viewInput_ + inPlane * 5 / 4, viewInput_ + inPlane, alignedPitch_, vp, vw, alignedHeight_);
        // Both views get the same correction, measured on the left one, so their position relative
        // to each other is kept.
        Correct(viewInput_, viewOutput_, rec, inPlane, outPlane);
        // Copies height_ rows, not alignedHeight_ as on the way in, because viewOutput_ has no
        // padding rows.
        CopyPicture420(viewOutput_, viewOutput_ + outPlane * 5 / 4, viewOutput_ + outPlane, outputBuffer_ + luma,
                       outputBuffer_ + plane * 5 / 4 + chroma, outputBuffer_ + plane + chroma, vw, alignedPitch_, vw,
                       height_);
    }
}

void Stabilizer::OutputFrame(bool release) {
    int32_t r = 0;
    if (!WaitForEntries(1, &r)) return;
    uint8_t** view = ring_.readerView.load();
    if (!view) return;
    uint8_t* buffer = view[r];
    FrameSlotRecord* rec = Record(buffer);
    // A frame may be output without being released; the flag keeps a later call from sending it
    // twice. Without an output buffer the callback still runs and gets a null pointer for it.
    if (!rec->outputDone && callback_) {
        if (outputBuffer_) {
            if (sideBySide_.load())
                OutputFrameStereo(buffer, *rec);
            else
                OutputFrame2D(buffer, *rec);
        }
        callback_(callbackContext_, buffer, outputBuffer_, frameBytes_, rec->startTime, rec->stopTime, &rec->values);
        rec->outputDone = 1;
    }
    if (release) {
        std::memset(rec, 0, sizeof(FrameSlotRecord));
        ReleaseEntries(1);
    }
}

// ---- producer side ----

uint8_t* Stabilizer::GetWriteBuffer(int32_t* count, int32_t* index) {
    *count = 0;
    // Refuses at once when the engine is not running or a reset has cleared the view, instead of
    // waiting for space.
    if (!running_.load(std::memory_order_acquire) || !ring_.writerView.load()) return nullptr;
    *count = 1;
    while (!ring_.CanWrite(*count) && !closing_.load()) {
        ring_.writeWait.store(*count, std::memory_order_release);
        if (ring_.CanWrite(*count) || closing_.load()) break;
        ring_.spaceEvent.Wait();
    }
    ring_.writeWait.store(0, std::memory_order_release);
    // On success the mutex stays locked until CommitWrite, so each non-null result needs exactly
    // one CommitWrite from the same thread. The failure path below unlocks it itself.
    producer_.lock();
    // Read again under the lock, as a reset may have cleared the view while this thread waited for
    // space.
    uint8_t** view = ring_.writerView.load();
    *index = ring_.GetWritePos(count);
    ring_.writeGrant.store(*count);
    if (*count != 1 || !view || closing_.load()) {
        *count = 0;
        producer_.unlock();
        return nullptr;
    }
    return view[*index];
}

void Stabilizer::CommitWrite(int32_t n) {
    // The entry is counted before the mutex is released, so a stop or reset waiting for it sees
    // this frame and drops it with the others.
    ring_.WriteDone(n);
    producer_.unlock();
    if (ring_.IsReadable()) ring_.dataEvent.Set();
}

} // namespace qz
