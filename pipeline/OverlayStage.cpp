#include "pipeline/OverlayStage.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/VideoFrame.h"
#include "pipeline/OutputDispatcher.h"
#include "pipeline/Upscaler2x.h"

namespace qz {

namespace {

int32_t OverlaySide(int32_t v) { return v < 0 || v > OverlayBitmap::kMaxSide ? 0 : v; }

OverlayTarget WorkingPicture(VideoFrame* f) {
    return {f->planes.innerY, f->planes.innerU, f->planes.innerV, f->info.pitch, f->info.width, f->info.height};
}

} // namespace

OverlayStage::OverlayStage(const PipelineSettings& settings)
    : settings_(settings), upscaler_(std::make_unique<Upscaler2x>()) {}

OverlayStage::~OverlayStage() = default;

OverlayGeometry OverlayStage::Rect() {
    std::lock_guard<std::mutex> g(overlays_.lock);
    return overlayRect_;
}

// Only the sizes: an entry makes its buffers when it is first loaded, and
// keeps those that still fit across a new geometry.
void OverlayStage::SetRect(const OverlayGeometry* geometry) {
    if (!geometry) return;
    OverlayGeometry g = *geometry;
    g.imageWidth = OverlaySide(g.imageWidth);
    g.imageHeight = OverlaySide(g.imageHeight);
    g.displayWidth = OverlaySide(g.displayWidth);
    g.displayHeight = OverlaySide(g.displayHeight);
    std::lock_guard<std::mutex> lock(overlays_.lock);
    overlayRect_ = g;
    overlays_.Resize(OverlayQueue::kEntries);
    for (int i = 0; i < OverlayQueue::kEntries; ++i) overlays_.At(i)->SetGeometry(g);
    const OverlayFrameWords& f = overlayFrame_;
    const float sx = g.displayWidth > 0 ? 2.0f * static_cast<float>(f.width) / static_cast<float>(g.displayWidth) : 0.0f;
    const float sy =
        g.displayHeight > 0 ? 2.0f * static_cast<float>(f.height) / static_cast<float>(g.displayHeight) : 0.0f;
    upscaler_->InitBuffers(f.bufferStride, f.bufferHeight, g.displayWidth, g.displayHeight, sx, sy);
    upscalerLimits_ = {f.bufferStride, f.bufferHeight, g.displayWidth, g.displayHeight};
}

void OverlayStage::SetFrame(const FrameInfo* fi, int32_t displayWidth, int32_t displayHeight) {
    OverlayGeometry g;
    {
        std::lock_guard<std::mutex> lock(overlays_.lock);
        g = overlayRect_;
        overlayFrame_ = {fi->width, fi->height, fi->bufferStride, fi->bufferHeight};
    }
    g.displayWidth = displayWidth;
    g.displayHeight = displayHeight;
    SetRect(&g);
}

void OverlayStage::Add(const OverlayImageRecord* record, bool replaceAll) {
    if (!record || !record->image) return;
    std::lock_guard<std::mutex> lock(overlays_.lock);
    // Without an image size nothing is admitted.
    if (overlayRect_.imageWidth < 1 || overlayRect_.imageHeight < 1) return;
    const uint8_t enhance = settings_.Level(Setting::EnhanceEnabled) != 0;
    if (overlays_.usedCount >= 1) {
        OverlayBitmap* e = overlays_.At(0);
        if (e->forPreparation == enhance && IsSameOverlay(record, e)) {
            e->endTime = record->endTime;
            return;
        }
    }
    if (!replaceAll && overlays_.usedCount >= OverlayQueue::kEntries) return;
    if (replaceAll) overlays_.usedCount = 0;
    ++overlays_.usedCount;
    OverlayBitmap* e = overlays_.Push(record, enhance);
    if (enhance && e) PrepareOverlay(e);
}

bool OverlayStage::IsSameOverlay(const OverlayImageRecord* record, const OverlayBitmap* e) const {
    if (!e->image || !record->image) return false;
    const size_t bytes = static_cast<size_t>(e->width) * static_cast<size_t>(e->height) * 4;
    return std::memcmp(record->image, e->image, bytes) == 0;
}

void OverlayStage::PrepareOverlay(OverlayBitmap* entry) {
    PrepareOverlayEntry(*entry, *upscaler_, upscalerLimits_,
                        static_cast<int32_t>(settings_.Level(Setting::Sharpen)));
}

// Chain thread, for every dispatched job in frame order: the pick, and the
// blend into the compare source's unprocessed copy. That copy is settled at
// the first job that may read it, before that job reaches a worker, so no
// reader ever sees it half blended; a later overlay does not reach it.
void OverlayStage::Pick(OutputFrame* o, const FrameInfo& info) {
    const bool stereo = o->kind == JobKind::StereoWarp || o->kind == JobKind::StereoDepth;
    VideoFrame* s = stereo || o->prevDistance >= o->nextDistance ? o->nextSource : o->prevSource;
    o->overlay = Pick(o->startTime, o->stopTime, s, info);
}

OverlayPick OverlayStage::Pick(int64_t start, int64_t stop, VideoFrame* s, const FrameInfo& info) {
    std::lock_guard<std::mutex> lock(overlays_.lock);
    OverlayBitmap* e = overlays_.PickCurrent(start, stop);
    const OverlayPick pick{e, e ? e->generation : 0};
    if (!s || !s->keepUnprocessed || s->overlayOnUnprocessed) return pick;
    s->overlayOnUnprocessed = 1;
    if (!e) return pick;
    // The bordered input frames' rows are paddedWidth apart.
    const OverlayTarget t{s->unprocessedPlanes.innerY, s->unprocessedPlanes.innerU, s->unprocessedPlanes.innerV,
                          s->paddedWidth, std::min(info.width, s->paddedWidth - 32),
                          std::min(info.height, s->paddedHeight - 32)};
    blend_.Spans(*e, t);
    return pick;
}

// Direct path, enhancement off: the entry's own picture into the frame.
void OverlayStage::Blend(VideoFrame* frame) {
    std::lock_guard<std::mutex> lock(overlays_.lock);
    if (OverlayBitmap* e = overlays_.PickCurrent(frame->startTime, frame->stopTime))
        blend_.Spans(*e, WorkingPicture(frame));
}

// Direct path with enhancement on (the frame at the input size), or a
// queued 2D frame after scaling.
void OverlayStage::BlendOutput(VideoFrame* frame, uint32_t compareMode, bool direct, bool outputSizeDiffers) {
    std::lock_guard<std::mutex> lock(overlays_.lock);
    OverlayBitmap* e = direct ? overlays_.PickCurrent(frame->startTime, frame->stopTime)
                              : OverlayQueue::StillCurrent(static_cast<OutputFrame*>(frame)->overlay);
    if (!e) return;
    const bool differs = !direct && outputSizeDiffers;
    if (e->prepared) {
        BlendPrepared(*e, frame, compareMode, differs);
        return;
    }
    // Not prepared: nothing on the direct path (it was added while
    // enhancement was off), and nothing in scaled output, which was made
    // from plane set 1 before this point.
    if (direct || differs) return;
    blend_.Spans(*e, WorkingPicture(frame));
}

void OverlayStage::BlendPrepared(const OverlayBitmap& e, VideoFrame* frame, uint32_t compareMode, bool differs) {
    const OverlayTarget t = WorkingPicture(frame);
    if (differs) {
        blend_.ScaledOutput(e, t, compareMode);
        return;
    }
    // At the input size the display planes fit only when the display size is
    // the picture's; otherwise the entry's own picture is drawn.
    if (e.displayWidth == t.width && e.displayHeight == t.height)
        blend_.Prepared(e, t, OverlayPlacement{});
    else
        blend_.Spans(e, t);
}

// Both views of a side-by-side frame; the left (synthesised) view shifted by
// the offset unless a band would then cross an edge of its view.
void OverlayStage::BlendStereo(VideoFrame* frame, uint32_t, int32_t offset) {
    std::lock_guard<std::mutex> lock(overlays_.lock);
    if (const OverlayBitmap* e = OverlayQueue::StillCurrent(static_cast<OutputFrame*>(frame)->overlay))
        blend_.Stereo(*e, WorkingPicture(frame), offset);
}

} // namespace qz
