#pragma once
// The pipeline's overlay stage: the entries and their geometry, the pick of
// each queued frame's entry at dispatch, the blends of every path and the
// preparation wiring (the upscaler, sized from the frame words and the
// display). Every blend and every preparation runs under the entries' lock.
#include <cstdint>
#include <memory>

#include "common/FrameInfo.h"
#include "pipeline/OverlayBlend.h"
#include "pipeline/OverlayPreparation.h"
#include "pipeline/OverlayQueue.h"
#include "pipeline/OverlayRecords.h"
#include "pipeline/PipelineSettings.h"

namespace qz {

class OutputFrame;
class Upscaler2x;
class VideoFrame;

class OverlayStage {
public:
    // The settings are the pipeline's: enhancement and the sharpen level as
    // the host last set them.
    explicit OverlayStage(const PipelineSettings& settings);
    ~OverlayStage();
    OverlayStage(const OverlayStage&) = delete;
    OverlayStage& operator=(const OverlayStage&) = delete;

    // The entries; hold Queue().lock while looking at them.
    OverlayQueue& Queue() { return overlays_; }
    OverlayGeometry Rect();
    void SetRect(const OverlayGeometry* geometry);
    // At SetFrameInfo: the frame words the upscaler is sized from, then the
    // geometry again with the display size given.
    void SetFrame(const FrameInfo* fi, int32_t displayWidth, int32_t displayHeight);
    void Add(const OverlayImageRecord* record, bool replaceAll);

    // A queued frame's entry is picked on the chain thread in frame order,
    // when it is dispatched or, for conversion jobs, planned, and blended by
    // whichever thread finishes it. `compareSource` is the input frame whose
    // unprocessed copy the job's compare view may read.
    void Pick(OutputFrame* o, const FrameInfo& info);
    OverlayPick Pick(int64_t start, int64_t stop, VideoFrame* compareSource, const FrameInfo& info);
    void Blend(VideoFrame* frame);
    // outputSizeDiffers: a queued frame scaled to another size than the input.
    void BlendOutput(VideoFrame* frame, uint32_t compareMode, bool direct, bool outputSizeDiffers);
    // Both views of a side-by-side frame; the compare mode is not used.
    void BlendStereo(VideoFrame* frame, uint32_t compareMode, int32_t offset);

private:
    bool IsSameOverlay(const OverlayImageRecord* record, const OverlayBitmap* entry) const;
    void PrepareOverlay(OverlayBitmap* entry);
    void BlendPrepared(const OverlayBitmap& entry, VideoFrame* frame, uint32_t compareMode, bool sizesDiffer);

    const PipelineSettings& settings_;
    std::unique_ptr<Upscaler2x> upscaler_;
    // The geometry, the frame words the upscaler is sized from and what it
    // was sized for, all under overlays_.lock.
    OverlayQueue overlays_;
    OverlayGeometry overlayRect_;
    struct OverlayFrameWords {
        int32_t width = 0, height = 0, bufferStride = 0, bufferHeight = 0;
    } overlayFrame_;
    UpscalerLimits upscalerLimits_;
    OverlayBlend blend_;
};

} // namespace qz
