#pragma once
// Turns one analysis picture and its motion field into a coarse depth map:
// segmentation of the half-resolution picture into at most 24 segments,
// scoring of each segment for nearness, painting, and flattening of the depth
// along strong vertical edges. One estimator serves one worker thread.
#include <cstdint>

#include "common/FrameInfo.h"

namespace qz {

class DepthSlot;
class VideoFrame;

class DepthEstimator {
public:
    DepthEstimator();
    ~DepthEstimator();
    DepthEstimator(const DepthEstimator&) = delete;
    DepthEstimator& operator=(const DepthEstimator&) = delete;

    bool AllocBuffers(const FrameInfo* analysis, int pw, int ph);
    void FreeBuffers();
    // Reads the job's analysisCur and depthSlot (records, sceneChange);
    // writes the slot's active rows, depth map and focus.
    void Estimate(VideoFrame* job);
};

} // namespace qz
