#pragma once
// A fixed pool of owned frames refilled in rotation: the oldest frame is
// overwritten and becomes the newest (index 0).
#include <cstdint>
#include <deque>

#include "common/VideoFrame.h"
#include "platform/Sync.h"

namespace qz {

class FrameQueue {
public:
    FrameQueue() = default;
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;
    ~FrameQueue() { Clear(); }

    void Clear();
    void Resize(int n);
    int Count() const { return static_cast<int>(frames.size()); }
    VideoFrame* At(int i) const { return frames[static_cast<size_t>(i)]; }
    // Fills the oldest frame from `source` and moves it to the front.
    // No lock: the caller owns the queue's rotation.
    VideoFrame* Push(const VideoFrame* source, bool copyUnprocessed, bool copyToBorderSet);
    // Moves the back frame to the front (rotation under `lock` by the caller).
    VideoFrame* RotateBackToFront();

    CriticalSection lock;
    int32_t pending = 0; // guarded by lock
    std::deque<VideoFrame*> frames;
};

// Copies a w x h 4:2:0 picture between inner pointers and pads it to
// multiples of 16 in the destination.
void CopyPicturePadded(const PlaneSet& src, int srcPitch, const PlaneSet& dst, int dstPitch, int w, int h);

} // namespace qz
