/*
 * Feeds chain frames to a stabilising engine and sends the engine's results down the chain.
 * Process compares the requested settings with the active ones, rebuilds engine and buffers when
 * they differ, then writes the picture and a record of its times and values into a ring slot and
 * returns. The engine later calls back, and SendFrame restores those values on one reused member
 * frame and passes it on. The setters store atomics that the next Process call picks up, while
 * SetFrameInfo must have given the size before any frame can be stabilised. With a crop of 0,
 * another frame size or a failed engine, the caller's frame goes on as it came.
 */
#include "filters/DPF_Stabilizer2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "common/CompareView.h"
#include "common/DebugLog.h"
#include "platform/System.h"

namespace qz {

namespace {

// Flattens the parameters into consecutive words. Their order is fixed by this function and
// ApplyValues together, so a parameter added here must be added at the same place there.
void CopyValues(const VideoFrame& f, StabilizerFrameValues* v) {
    std::memset(v, 0, sizeof(*v));
    v->hostValueA = f.hostValueA;
    v->noConversion = f.noConversion;
    v->isInterlacedInput = f.isInterlacedInput;
    v->skipArtifactReduction = f.skipArtifactReduction;
    v->stereoPath = f.stereoPath;
    v->hostValueB = f.hostValueB;
    const KeyFrameParam& p = f.params;
    uint32_t* o = v->params;
    *o++ = p.denoiser.value;
    *o++ = p.fileDenoiser.value;
    for (uint32_t x : p.autoLight.values) *o++ = x;
    *o++ = p.hxhd.value;
    *o++ = p.hxColor.value;
    *o++ = p.hx3d.value;
    for (uint32_t x : p.stabilizer.values) *o++ = x;
    for (uint32_t x : p.dehaze.values) *o++ = x;
    std::memcpy(v->reservedProps, f.reservedProps, 8);
    // Index 8 lies right behind the eight bytes just copied, and ApplyValues reads it from there.
    v->reservedProps[8] = f.reservedProp;
}

// The exact inverse of CopyValues. Picture and times are not part of the record values, so
// SendFrame sets those itself.
void ApplyValues(const StabilizerFrameValues& v, VideoFrame* f) {
    f->hostValueA = v.hostValueA;
    f->noConversion = v.noConversion;
    f->isInterlacedInput = v.isInterlacedInput;
    f->skipArtifactReduction = v.skipArtifactReduction;
    f->stereoPath = v.stereoPath;
    f->hostValueB = v.hostValueB;
    KeyFrameParam& p = f->params;
    const uint32_t* i = v.params;
    p.denoiser.value = *i++;
    p.fileDenoiser.value = *i++;
    for (uint32_t& x : p.autoLight.values) x = *i++;
    p.hxhd.value = *i++;
    p.hxColor.value = *i++;
    p.hx3d.value = *i++;
    for (uint32_t& x : p.stabilizer.values) x = *i++;
    for (uint32_t& x : p.dehaze.values) x = *i++;
    std::memcpy(f->reservedProps, v.reservedProps, 8);
    f->reservedProp = v.reservedProps[8];
}

// Copies a chain frame's picture by its own plane pointers and pitch into
// the engine's padded layout (Y, then V at pitch * height, U at 5/4 of it).
void CopyIntoLayout(const VideoFrame& f, uint8_t* dst, int32_t pitch, int32_t alignedHeight, int32_t width,
                    int32_t height) {
    const PlaneSet& s = f.planes;
    const int32_t srcPitch = f.info.pitch;
    // A pitch shorter than the width would make each row copy run into the next row.
    if (!s.innerY || !s.innerU || !s.innerV || srcPitch < width) return;
    const size_t yBytes = static_cast<size_t>(pitch) * alignedHeight;
    // Pitch and both chroma offsets must match. With pitch 1920 and aligned height 1088, V must
    // lie at 2088960 and U at 2611200, and one copy of 3133440 bytes takes the padding along.
    if (srcPitch == pitch && s.innerV == s.innerY + yBytes && s.innerU == s.innerY + yBytes * 5 / 4) {
        std::memcpy(dst, s.innerY, yBytes * 3 / 2); // the same layout: one copy
        return;
    }
    // Row by row, nothing but the visible width and height is written; the padding to the right
    // and below is left alone.
    for (int32_t y = 0; y < height; ++y) std::memcpy(dst + y * pitch, s.innerY + y * srcPitch, width);
    const int32_t cw = width / 2, ch = height / 2;
    uint8_t* v = dst + yBytes;
    uint8_t* u = dst + yBytes * 5 / 4;
    for (int32_t y = 0; y < ch; ++y) {
        std::memcpy(v + y * (pitch / 2), s.innerV + y * (srcPitch / 2), cw);
        std::memcpy(u + y * (pitch / 2), s.innerU + y * (srcPitch / 2), cw);
    }
}

} // namespace

DPF_Stabilizer2::DPF_Stabilizer2() : IDPFilter(L"DPF_Stabilizer2") { SetLevel(50, 0.0f); }

DPF_Stabilizer2::~DPF_Stabilizer2() {
    // Pending frames are not delivered on destruction.
    engine_.Close();
    // Comes after Close because the engine holds a pointer to outputBuffer_ and SendFrame copies
    // into the other buffer.
    FreeBuffers();
}

bool DPF_Stabilizer2::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IStabilizer2") != 0) return false;
    *out = static_cast<IStabilizer2*>(this);
    return true;
}

// An empty size stores the info but leaves engine, buffers and active size as they are. Otherwise
// everything is torn down here, and the next frame in Process allocates and starts again.
uint32_t DPF_Stabilizer2::SetFrameInfo(const FrameInfo* fi) {
    if (!fi) return 1;
    info_ = *fi;
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32.
    if (static_cast<int64_t>(fi->width) * fi->height >= 1) {
        // Frames still queued leave before output_ and the sizes change under them, unless
        // draining is switched off.
        StopEngine(!skipDrain_.load());
        if (allocated_.load()) {
            FreeBuffers();
            allocated_.store(0);
        }
        engineFailed_.store(false);
        // Zero stands for no earlier frame, so the next one cannot count as a time jump.
        lastStart_.store(0);
        // The member frame is addressed by the padded layout the engine
        // writes, whatever words 5 and 6 say.
        output_.info = *fi;
        output_.info.pitch = Pad16(fi->width);
        width_ = fi->width, height_ = fi->height;
    }
    return 1;
}

void DPF_Stabilizer2::StopEngine(bool drain) {
    if (drain) engine_.Drain();
    engine_.Close();
}

// The layout is read after Init, and the callback is set before the thread starts, so the first
// output finds both ready. A failure sticks: Process passes frames on without another try until a
// new size, changed settings or Reset.
void DPF_Stabilizer2::StartEngine() {
    engine_.Close();
    const int32_t crop = activeCrop_.load();
    bool ok = engine_.Init(crop, activeStrength_.load(), width_, height_, info_.warpParamA, info_.warpParamB);
    if (ok) {
        engine_.GetLayout(&alignedPitch_, &alignedHeight_, &frameBytes_);
        engine_.SetOutputCallback(&DPF_Stabilizer2::OnEngineOutput, this);
        ok = engine_.StartThread();
    }
    engineFailed_.store(!ok);
    if (!ok && DumpInfo())
        DebugLog(L"DPF_Stabilizer2: engine not started for %dx%d, frames pass unstabilised", width_, height_);
}

// Without an active crop or buffers there is nothing to restart, and just the last start time is
// forgotten.
void DPF_Stabilizer2::Reset() {
    if (activeCrop_.load() > 0 && allocated_.load()) StartEngine();
    lastStart_.store(0);
}

void DPF_Stabilizer2::Drain() {
    // The ring is kept: the next frame starts the engine again.
    StopEngine(!skipDrain_.load());
}

void DPF_Stabilizer2::ReleaseHistory() { engine_.ReleaseLastFrame(); }

void DPF_Stabilizer2::DiscardQueued() {
    // Stops the engine as Close does, dropping what is queued; the next
    // frame or Reset starts it cleanly.
    engine_.Close();
}

void DPF_Stabilizer2::DrainAndStop() { engine_.EndStream(); }

bool DPF_Stabilizer2::IsTimeJump(int64_t start) {
    // Stores the new time whatever the result. With a last start of 5000000, 6000000 is no jump,
    // while 6000001 and 4999999 both are; an equal time is none either.
    const int64_t last = lastStart_.exchange(start);
    if (last == 0) return false;
    // Unsigned: host times may be sentinels a full range apart.
    return start < last || static_cast<uint64_t>(start) - static_cast<uint64_t>(last) > static_cast<uint64_t>(kTimeJump);
}

bool DPF_Stabilizer2::AllocateBuffers() {
    FreeBuffers();
    const int32_t pitch = Pad16(width_), height = Pad16(height_);
    const size_t bytes = static_cast<size_t>(pitch) * 3 * height / 2;
    if (bytes == 0) return false;
    outputBuffer_ = static_cast<uint8_t*>(AlignedAlloc(bytes, 16));
    unprocessedBuffer_ = static_cast<uint8_t*>(AlignedAlloc(bytes, 16));
    if (!outputBuffer_ || !unprocessedBuffer_) {
        FreeBuffers();
        return false;
    }
    std::memset(outputBuffer_, 0, bytes);
    std::memset(unprocessedBuffer_, 0, bytes);
    const size_t yBytes = static_cast<size_t>(pitch) * height;
    // Both plane sets get the layout the engine writes, Y then V then U, which lets SendFrame fill
    // the second one with a single copy.
    for (auto [set, b] : {std::pair{&output_.planes, outputBuffer_}, {&output_.unprocessedPlanes, unprocessedBuffer_}}) {
        set->buffer = b;
        set->y = b;
        set->v = b + yBytes;
        set->u = b + yBytes * 5 / 4;
    }
    output_.paddedWidth = pitch;
    output_.paddedHeight = height;
    output_.SetSize(width_, height_);
    // The engine needs its target before StartEngine runs, so Process allocates first.
    engine_.SetOutputBuffer(outputBuffer_);
    return true;
}

// Call this with the engine stopped, since its output buffer goes away. allocated_ is left to the
// callers, which clear it themselves.
void DPF_Stabilizer2::FreeBuffers() {
    AlignedFree(outputBuffer_);
    AlignedFree(unprocessedBuffer_);
    outputBuffer_ = unprocessedBuffer_ = nullptr;
    output_.planes = PlaneSet{};
    output_.unprocessedPlanes = PlaneSet{};
    engine_.SetOutputBuffer(nullptr);
    engine_.ReleaseAll();
}

// The order matters: settings first, then the cases that pass through, then buffers and engine,
// then the time jump, and the write into the ring last.
void DPF_Stabilizer2::Process(VideoFrame* frame) {
    if (!frame) return;
    const uint32_t compare = compareMode_.load();
    const int32_t s =
        (compare == kCompareProcessedLeftStereo || compare == kCompareProcessedRightStereo) ? 1 : requestedSideBySide_.load();
    int32_t c = 0;
    float r = 0.0f;
    // Disabled means crop 0, which is the inactive state whatever level was requested.
    if (enabled_.load()) {
        c = requestedCrop_.load();
        r = requestedStrength_.load();
        if (r < 0.0f) {
            // The automatic strength comes from the crop before it is cut.
            r = 0.0005f * static_cast<float>(c);
            c = static_cast<int32_t>(std::nearbyintf(static_cast<float>(c) * 0.75f));
        }
    }
    // Comparing the floats exactly works because the same request gives the same bits on each
    // frame.
    const bool unchanged = s == activeSideBySide_.load() && c == activeCrop_.load() && r == activeStrength_.load();
    if (!unchanged) {
        if (c == 0) engine_.SetMode(0);
        // Draining before the new values are stored lets the queued frames finish under the old
        // settings and with their buffers still there.
        StopEngine(!skipDrain_.load());
        activeSideBySide_.store(s);
        engine_.SetStereo(s);
        activeCrop_.store(c);
        activeStrength_.store(r);
        if (allocated_.load()) {
            FreeBuffers();
            allocated_.store(0);
        }
        // Changed settings give an engine that failed before another chance.
        engineFailed_.store(false);
    }
    // Only frames of the described size fit the ring (a field, say, does not).
    if (activeCrop_.load() == 0 || frame->info.width != width_ || frame->info.height != height_) {
        PassOn(frame);
        return;
    }
    if (!allocated_.load()) {
        if (!AllocateBuffers()) {
            // allocated_ stays 0, so the next frame tries again; the exchange keeps the message
            // from repeating on each try.
            if (!engineFailed_.exchange(true) && DumpInfo())
                DebugLog(L"DPF_Stabilizer2: no buffers for %dx%d, frames pass unstabilised", width_, height_);
            PassOn(frame);
            return;
        }
        allocated_.store(1);
        StartEngine();
    } else if (!engine_.IsRunning() && !engineFailed_.load()) {
        // Stopped by a drain, a discard or the end of a stream: this frame
        // starts a new sequence, so it is no time jump either.
        StartEngine();
        lastStart_.store(0);
    }
    if (engineFailed_.load()) {
        PassOn(frame);
        return;
    }
    // Frames on either side of a jump do not belong together, so the engine starts a new sequence
    // with this one.
    if (IsTimeJump(frame->startTime)) {
        StopEngine(!skipDrain_.load());
        StartEngine();
        if (engineFailed_.load()) {
            PassOn(frame);
            return;
        }
    }

    int32_t count = 1, index = 0;
    uint8_t* slot = engine_.GetWriteBuffer(&count, &index);
    // Without exactly one slot the frame is dropped. Passing it on from here would put it ahead of
    // frames still queued.
    if (count != 1 || !slot) return;
    CopyIntoLayout(*frame, slot, alignedPitch_, alignedHeight_, width_, height_);
    // The record sits directly behind the picture in the same slot, so times and values travel
    // through the ring with it.
    FrameSlotRecord* rec = reinterpret_cast<FrameSlotRecord*>(slot + frameBytes_);
    std::memset(rec, 0, sizeof(*rec));
    rec->startTime = frame->startTime;
    rec->stopTime = frame->stopTime;
    CopyValues(*frame, &rec->values);
    // Committing comes last, as picture and record must be complete once the engine may read the
    // slot.
    engine_.CommitWrite(1);
}

void DPF_Stabilizer2::OnEngineOutput(void* context, uint8_t* ringBuffer, uint8_t*, int32_t frameBytes,
                                     int64_t start, int64_t stop, const StabilizerFrameValues* values) {
    static_cast<DPF_Stabilizer2*>(context)->SendFrame(ringBuffer, frameBytes, start, stop, values);
}

// Runs through the engine's callback. output_ and its buffers are reused for the next frame, so
// later filters must be done with them when PassOn returns. With null values the previous frame's
// stay in place.
void DPF_Stabilizer2::SendFrame(uint8_t* ringBuffer, int32_t frameBytes, int64_t start, int64_t stop,
                                const StabilizerFrameValues* values) {
    output_.startTime = start;
    output_.stopTime = stop;
    if (values) ApplyValues(*values, &output_);
    const uint32_t compare = compareMode_.load();
    output_.keepUnprocessed = compare != 0;
    // The ring slot still holds the picture as it arrived, in the same padded layout, so one block
    // copy fills set 3.
    if (compare != 0 && unprocessedBuffer_) std::memcpy(unprocessedBuffer_, ringBuffer, static_cast<size_t>(frameBytes));
    PassOn(&output_);
}

int DPF_Stabilizer2::SetEnabled(uint8_t on) {
    enabled_.store(on);
    return 1;
}

// The strength is capped at 0.05, which is also the automatic value for a crop of 100. Negative
// values stay as they are, because Process reads them as a request for the automatic strength.
void DPF_Stabilizer2::SetLevel(int32_t crop, float strength) {
    requestedCrop_.store(std::clamp(crop, 0, 100));
    // NaN never equals the active strength, so every frame would restart the
    // engine; it names no strength, so it asks for the automatic one. +inf is
    // capped like any large value.
    if (std::isnan(strength)) strength = -1.0f;
    requestedStrength_.store(std::min(strength, 0.05f));
}

uint8_t DPF_Stabilizer2::GetEnabled(uint8_t* out) {
    const uint8_t v = enabled_.load();
    if (out) *out = v;
    return v;
}

} // namespace qz
