/*
 * Keeps a fixed set of heap frames and refills them in a ring. Push moves the back frame, the
 * oldest, to the front, copies the source picture into it through CopyPicturePadded, then
 * refreshes the border planes, side buffers and per-picture flags. Anyone still holding a pointer
 * to that oldest frame sees its content replaced. Nothing here takes the lock, so callers must
 * serialise rotation themselves.
 */
#include "common/FrameQueue.h"

#include <cstring>

namespace qz {

void FrameQueue::Clear() {
    while (!frames.empty()) {
        delete frames.back();
        frames.pop_back();
    }
    pending = 0;
}

void FrameQueue::Resize(int n) {
    Clear();
    for (int i = 0; i < n; ++i) frames.push_back(new VideoFrame);
}

VideoFrame* FrameQueue::RotateBackToFront() {
    if (frames.empty()) return nullptr;
    VideoFrame* f = frames.back();
    frames.pop_back();
    frames.push_front(f);
    return f;
}

// Extends the w x h samples to pw x ph by repeating the last sample of each row, then the last
// row. A luma row of 20 padded to 32 gets 12 copies of sample 19.
static void CopyPlanePadded(const uint8_t* s, int ss, uint8_t* d, int ds, int w, int h, int pw, int ph) {
    if (!s || !d || w < 1 || h < 1) return;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = d + static_cast<ptrdiff_t>(y) * ds;
        std::memcpy(row, s + static_cast<ptrdiff_t>(y) * ss, w);
        if (pw > w) std::memset(row + w, row[w - 1], pw - w);
    }
    // Must follow the right-hand fill: it copies pw bytes of row h - 1, so the corner is filled
    // too.
    for (int y = h; y < ph; ++y)
        std::memcpy(d + static_cast<ptrdiff_t>(y) * ds, d + static_cast<ptrdiff_t>(h - 1) * ds, pw);
}

void CopyPicturePadded(const PlaneSet& src, int srcPitch, const PlaneSet& dst, int dstPitch, int w, int h) {
    const int P = Pad16(w), H16 = Pad16(h);
    CopyPlanePadded(src.innerY, srcPitch, dst.innerY, dstPitch, w, h, P, H16);
    CopyPlanePadded(src.innerU, srcPitch / 2, dst.innerU, dstPitch / 2, w / 2, h / 2, P / 2, H16 / 2);
    CopyPlanePadded(src.innerV, srcPitch / 2, dst.innerV, dstPitch / 2, w / 2, h / 2, P / 2, H16 / 2);
}

VideoFrame* FrameQueue::Push(const VideoFrame* s, bool copyUnprocessed, bool copyToBorderSet) {
    if (frames.empty() || !s) return nullptr;
    VideoFrame* d = RotateBackToFront();
    d->CopyStreamProperties(s); // D keeps its own size, fourCC and host word

    const int w = d->info.width, h = d->info.height;
    CopyPicturePadded(s->planes, s->info.pitch, d->planes, d->paddedWidth, w, h);
    if (copyUnprocessed)
        CopyPicturePadded(s->unprocessedPlanes, s->info.pitch, d->unprocessedPlanes, d->paddedWidth, w, h);
    // Set 2 would be a byte copy of set 1: it is set 1 until set 1 changes
    // (VideoFrame::SeparateBorderPlanes), often never.
    d->UnshareBorderPlanes();
    if (copyToBorderSet) d->ShareBorderPlanes();
    const size_t sideBytes = static_cast<size_t>(Pad16(w)) * Pad16(h);
    if (s->sideBuffers[0] && d->sideBuffers[0]) std::memcpy(d->sideBuffers[0], s->sideBuffers[0], sideBytes);
    // When the source has no second side buffer its first one stands in, so data from this frame's
    // previous use does not linger.
    if (d->sideBuffers[1]) {
        const uint8_t* from = s->sideBuffers[1] ? s->sideBuffers[1] : s->sideBuffers[0];
        if (from) std::memcpy(d->sideBuffers[1], from, sideBytes);
    }
    d->hasBorderPlanes = copyToBorderSet;
    d->keepUnprocessed = copyUnprocessed;
    d->overlayOnUnprocessed = 0;
    d->bordersExtended = 0;
    d->analysisReady = 0;
    return d;
}

} // namespace qz
