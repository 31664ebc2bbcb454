/*
 * Gives callers a frame whose pitch is a multiple of 16, copying the picture only when its own
 * pitch is not. The copy and its planes belong to the object and are reused while padded pitch and
 * height stay the same. A returned copy is therefore good only until the next Align or Free.
 */
#include "pipeline/AlignedFrameCopy.h"

#include <cstring>

#include "platform/System.h"

namespace qz {

AlignedFrameCopy::~AlignedFrameCopy() { Free(); }

void AlignedFrameCopy::Free() {
    for (auto*& p : alignedPlanes_) {
        AlignedFree(p);
        p = nullptr;
    }
    // A zero size matches no real frame, so the next copy allocates again.
    alignedPitch_ = alignedHeight_ = 0;
}

VideoFrame* AlignedFrameCopy::Align(VideoFrame* frame) {
    if (!frame) return frame;
    const int32_t w = frame->info.width, h = frame->info.height, p = frame->info.pitch;
    if ((p & 15) == 0) {
        Free();
        return frame;
    }
    // A size the planes cannot hold is left alone rather than copied past them.
    constexpr int32_t kMaxSide = 8192;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || p < w || p > kMaxSide + 64 || !frame->planes.innerY ||
        !frame->planes.innerU || !frame->planes.innerV)
        return frame;
    const int32_t P = Pad16(p);
    std::memcpy(&alignedFrame_.info, &frame->info, sizeof(FrameInfo));
    // Width is not compared: a new width with the same padded pitch and height fits the planes
    // already held.
    if (P != alignedPitch_ || h != alignedHeight_) {
        Free();
        const size_t luma = static_cast<size_t>(P) * h;
        alignedPlanes_[0] = static_cast<uint8_t*>(AlignedAlloc(luma));
        alignedPlanes_[1] = static_cast<uint8_t*>(AlignedAlloc(luma / 4));
        alignedPlanes_[2] = static_cast<uint8_t*>(AlignedAlloc(luma / 4));
        if (!alignedPlanes_[0] || !alignedPlanes_[1] || !alignedPlanes_[2]) {
            // Drops whichever planes were obtained, so a later call starts afresh; the caller gets
            // its own frame back.
            Free();
            return frame;
        }
        alignedPitch_ = P;
        alignedHeight_ = h;
    }
    // Only w bytes per row are copied; the padding up to P is not filled.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(alignedPlanes_[0] + static_cast<size_t>(y) * P, frame->planes.innerY + static_cast<size_t>(y) * p, w);
    for (int32_t y = 0; y < h / 2; ++y) {
        std::memcpy(alignedPlanes_[1] + static_cast<size_t>(y) * (P / 2),
                    frame->planes.innerV + static_cast<size_t>(y) * (p / 2), w / 2);
        std::memcpy(alignedPlanes_[2] + static_cast<size_t>(y) * (P / 2),
                    frame->planes.innerU + static_cast<size_t>(y) * (p / 2), w / 2);
    }
    alignedFrame_.planes.innerY = alignedPlanes_[0];
    alignedFrame_.planes.innerV = alignedPlanes_[1];
    alignedFrame_.planes.innerU = alignedPlanes_[2];
    // Replaces the source pitch that came along with the copied info.
    alignedFrame_.info.pitch = P;
    return &alignedFrame_;
}

} // namespace qz
