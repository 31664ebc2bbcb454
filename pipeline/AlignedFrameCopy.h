#pragma once
// The copy IVornProcessDVD::AlignFrame hands the host: a frame whose pitch is
// not a multiple of 16 is copied into planes of the padded pitch, kept until
// the next call with another size.
#include <cstdint>

#include "common/VideoFrame.h"

namespace qz {

class AlignedFrameCopy {
public:
    AlignedFrameCopy() = default;
    ~AlignedFrameCopy();
    AlignedFrameCopy(const AlignedFrameCopy&) = delete;
    AlignedFrameCopy& operator=(const AlignedFrameCopy&) = delete;

    // The frame itself when its pitch is aligned or its size cannot be
    // copied, else the aligned copy.
    VideoFrame* Align(VideoFrame* frame);
    void Free();

private:
    VideoFrame alignedFrame_;
    uint8_t* alignedPlanes_[3] = {nullptr, nullptr, nullptr}; // Y, V, U
    int32_t alignedPitch_ = 0, alignedHeight_ = 0;
};

} // namespace qz
