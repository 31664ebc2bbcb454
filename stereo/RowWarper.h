#pragma once
#include <atomic>
#include <cstdint>

#include "stereo/StereoWarpKernels.h"

namespace qz {

// One plane of the stereo left view: each destination row is its source row
// stretched about the centre by a factor that changes from the top row to
// the bottom row, through per-row index and Q14 weight tables built once per
// geometry and strength. The requested strength may be set from any thread;
// the warping thread alone rebuilds the tables, at the next plane.
class RowWarper {
public:
    RowWarper();
    ~RowWarper();
    RowWarper(const RowWarper&) = delete;
    RowWarper& operator=(const RowWarper&) = delete;

    // Clamped to 0..255; takes effect at the next WarpPlane.
    void SetStrength(int32_t s);
    // Stores the sizes and builds the tables anew.
    void SetGeometry(int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t viewWidth, int32_t dstHeight,
                     int32_t dstPitch);
    // Nothing when the view width, its half or the destination height is 0.
    void BuildTables(bool reallocate);
    // Writes columns 0 .. 2 x (view width / 2) - 1 of every destination row;
    // a destination taller than the source repeats the last source row.
    void WarpPlane(const uint8_t* src, uint8_t* dst);
    void FreeTables();

    int32_t AppliedStrength() const { return appliedStrength_; }
    int32_t RequestedStrength() const { return strength_.load(std::memory_order_relaxed); }
    float TopScale() const { return topScale_; }
    float BottomScale() const { return bottomScale_; }
    const uint32_t* IndexTable() const { return indexTable_; }
    const int16_t* WeightTable() const { return weightTable_; } // (w0, w1) pairs
    int32_t HalfViewWidth() const { return halfViewWidth_; }

private:
    int32_t appliedStrength_ = 128;
    std::atomic<int32_t> strength_{128};
    int32_t srcWidth_ = 0, srcHalfWidth_ = 0, srcHeight_ = 0, srcPitch_ = 0;
    int32_t viewWidth_ = 0, halfViewWidth_ = 0, dstHeight_ = 0, dstPitch_ = 0;
    float topScale_ = 0.9155f, bottomScale_ = 0.974f;
    uint32_t* indexTable_ = nullptr;
    int16_t* weightTable_ = nullptr;
    const StereoWarpKernels* kernels_;
};

} // namespace qz
