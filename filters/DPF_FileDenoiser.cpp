#include "filters/DPF_FileDenoiser.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/System.h"

namespace qz {

namespace {

// Points a plane set at one buffer laid out at `pitch`: Y, then V, then U.
void AimPlanes(PlaneSet& s, uint8_t* buffer, int pitch, int height) {
    const size_t luma = static_cast<size_t>(pitch) * Pad16(height);
    s.buffer = buffer;
    s.y = s.innerY = buffer;
    s.v = s.innerV = buffer + luma;
    s.u = s.innerU = buffer + luma * 5 / 4;
}

// The w x h picture (chroma w/2 x h/2), rows `pitch` apart in both.
void CopyPicture(const PlaneSet& from, const PlaneSet& to, int w, int h, int pitch) {
    const ptrdiff_t ls = pitch, cs = pitch / 2;
    for (int y = 0; y < h; ++y) std::memcpy(to.innerY + y * ls, from.innerY + y * ls, w);
    for (int y = 0; y < h / 2; ++y) {
        std::memcpy(to.innerU + y * cs, from.innerU + y * cs, w / 2);
        std::memcpy(to.innerV + y * cs, from.innerV + y * cs, w / 2);
    }
}

bool HasPicture(const PlaneSet& s) { return s.innerY && s.innerU && s.innerV; }

} // namespace

DPF_FileDenoiser::DPF_FileDenoiser(int workers) : IDPFilter(L"DPF_FileDenoiser"), engine_(workers) {}

DPF_FileDenoiser::~DPF_FileDenoiser() { FreeBuffers(); }

bool DPF_FileDenoiser::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IFileDenoiser") != 0) return false;
    *out = static_cast<IFileDenoiser*>(this);
    return true;
}

uint32_t DPF_FileDenoiser::SetFrameInfo(const FrameInfo* fi) {
    if (!fi) return 1;
    std::lock_guard<CriticalSection> g(infoLock_);
    info_ = *fi;
    // Only a real size restarts the stream; the frames carry their own.
    if (fi->width >= 1 && fi->height >= 1 && fi->width <= FileDenoiser::kMaxSide &&
        fi->height <= FileDenoiser::kMaxSide)
        sizeChanged_.store(1);
    return 1;
}

FrameInfo DPF_FileDenoiser::LastFrameInfo() {
    std::lock_guard<CriticalSection> g(infoLock_);
    return info_;
}

void DPF_FileDenoiser::Reset() { resetPending_.store(1); }

int DPF_FileDenoiser::SetEnabled(uint8_t on) {
    enabled_.store(on);
    return 1;
}

int DPF_FileDenoiser::SetStrength(int s) {
    engine_.SetStrength(s);
    return 1;
}

bool DPF_FileDenoiser::AllocateBuffers(int width, int height) {
    FreeBuffers();
    return engine_.SetSize(width, height) && engine_.Allocate();
}

void DPF_FileDenoiser::FreeBuffers() {
    engine_.FreeBuffers();
    AlignedFree(processedCopy_);
    AlignedFree(unprocessedCopy_);
    processedCopy_ = unprocessedCopy_ = nullptr;
    copyBytes_ = 0;
    member_.planes = PlaneSet{};
    member_.unprocessedPlanes = PlaneSet{};
}

bool DPF_FileDenoiser::PrepareCompareFrame(const VideoFrame& f) {
    const int w = f.info.width, h = f.info.height, pitch = f.info.pitch;
    // The frame's own layout, padded rows included: grown only when a
    // frame needs more.
    const size_t need = static_cast<size_t>(pitch) * Pad16(h) * 3 / 2;
    if (need > copyBytes_) {
        AlignedFree(processedCopy_);
        AlignedFree(unprocessedCopy_);
        processedCopy_ = static_cast<uint8_t*>(AlignedAlloc(need));
        unprocessedCopy_ = static_cast<uint8_t*>(AlignedAlloc(need));
        copyBytes_ = processedCopy_ && unprocessedCopy_ ? need : 0;
        if (!copyBytes_) {
            AlignedFree(processedCopy_);
            AlignedFree(unprocessedCopy_);
            processedCopy_ = unprocessedCopy_ = nullptr;
            member_.planes = PlaneSet{};
            member_.unprocessedPlanes = PlaneSet{};
            return false;
        }
        std::memset(processedCopy_, 0, need);
        std::memset(unprocessedCopy_, 0, need);
    }
    member_.info = f.info;
    member_.paddedWidth = Pad16(w);
    member_.paddedHeight = Pad16(h);
    AimPlanes(member_.planes, processedCopy_, pitch, h);
    AimPlanes(member_.unprocessedPlanes, unprocessedCopy_, pitch, h);
    // Set 3 when an earlier stage pointed it at the picture, else the
    // picture itself, which nothing has changed yet.
    CopyPicture(HasPicture(f.unprocessedPlanes) ? f.unprocessedPlanes : f.planes, member_.unprocessedPlanes, w, h,
                pitch);
    return true;
}

void DPF_FileDenoiser::Process(VideoFrame* frame) {
    if (!frame) return;
    auto passOn = [this](VideoFrame* f) {
        if (next) next->Process(f);
    };
    if (!enabled_.load()) {
        if (allocated_) {
            FreeBuffers();
            allocated_ = 0;
        }
        passOn(frame);
        return;
    }
    if (sizeChanged_.exchange(0)) allocated_ = 0;

    const int w = frame->info.width, h = frame->info.height, pitch = frame->info.pitch;
    PlaneSet& p = frame->planes;
    // Too small to filter, or no picture the engine can address: untouched.
    if (w < FileDenoiser::kMinSide || h < FileDenoiser::kMinSide || w > FileDenoiser::kMaxSide ||
        h > FileDenoiser::kMaxSide || pitch < w || pitch > 2 * FileDenoiser::kMaxSide || !HasPicture(p)) {
        passOn(frame);
        return;
    }
    // A new stream size (a new description, or fields after frames)
    // starts from a fresh history.
    if (!allocated_ || w != engine_.Width() || h != engine_.Height()) {
        if (!AllocateBuffers(w, h)) {
            FreeBuffers();
            allocated_ = 0;
            passOn(frame);
            return;
        }
        allocated_ = 1;
        resetPending_.store(0);
    }
    if (resetPending_.exchange(0)) engine_.ResetHistory();

    const uint32_t compare = compareMode_.load();
    const bool keep = compare != 0 && !frame->keepUnprocessed && PrepareCompareFrame(*frame);

    frame->PadToMultipleOf16();
    // A frame the engine refuses goes on as it is.
    (void)engine_.Process(p.innerY, p.innerU, p.innerV, w, h, pitch);

    if (!keep) {
        passOn(frame);
        return;
    }
    CopyPicture(p, member_.planes, w, h, pitch);
    member_.PadToMultipleOf16();
    member_.CopyStreamProperties(frame);
    member_.keepUnprocessed = 1;
    passOn(&member_);
}

} // namespace qz
