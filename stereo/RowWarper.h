#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "stereo/StereoWarpKernels.h"

namespace qz {

// Index and weight tables of one plane geometry and one pair of scales.
// Every worker's warper of a plane kind takes them from one RowWarpTables,
// so identical tables are built once and held once. A set in use is never
// rebuilt; one no warper uses any more is rebuilt in place when it fits.
class RowWarpTables {
public:
    struct Entry {
        int32_t halfSource = 0, halfView = 0, rows = 0;
        float top = 0.0f, bottom = 0.0f;
        int users = 0;
        size_t capacity = 0; // entries the buffers hold
        uint32_t* index = nullptr;
        int16_t* weights = nullptr; // (w0, w1) pairs
    };

    RowWarpTables() = default;
    ~RowWarpTables();
    RowWarpTables(const RowWarpTables&) = delete;
    RowWarpTables& operator=(const RowWarpTables&) = delete;

    // The tables for this geometry and these scales, counted as used until
    // Release; null when an allocation fails.
    Entry* Acquire(int32_t halfSource, int32_t halfView, int32_t rows, float top, float bottom);
    void Release(Entry* e);
    // Frees the sets no warper uses.
    void FreeUnused();
    // Sets currently held (tests).
    size_t SetCount() const;

private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

// One plane of the stereo left view: each destination row is its source row
// stretched about the centre by a factor that changes from the top row to
// the bottom row, through per-row index and Q14 weight tables built once per
// geometry and strength. The requested strength may be set from any thread;
// the warping thread alone changes which tables it uses, at the next plane.
class RowWarper {
public:
    RowWarper();
    ~RowWarper();
    RowWarper(const RowWarper&) = delete;
    RowWarper& operator=(const RowWarper&) = delete;

    // Clamped to 0..255; takes effect at the next WarpPlane.
    void SetStrength(int32_t s);
    // Takes the tables from `shared` (null: from the warper's own set) and
    // builds them only at the first WarpPlane. Call while no plane is warped.
    void ShareTables(RowWarpTables* shared);
    // Stores the sizes; a warper with its own set builds the tables at once,
    // one sharing a set at its first plane.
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
    const uint32_t* IndexTable() const { return entry_ ? entry_->index : nullptr; }
    const int16_t* WeightTable() const { return entry_ ? entry_->weights : nullptr; } // (w0, w1) pairs
    int32_t HalfViewWidth() const { return halfViewWidth_; }

private:
    void ReleaseEntry();

    int32_t appliedStrength_ = 128;
    std::atomic<int32_t> strength_{128};
    int32_t srcWidth_ = 0, srcHalfWidth_ = 0, srcHeight_ = 0, srcPitch_ = 0;
    int32_t viewWidth_ = 0, halfViewWidth_ = 0, dstHeight_ = 0, dstPitch_ = 0;
    float topScale_ = 0.9155f, bottomScale_ = 0.974f;
    RowWarpTables ownTables_;
    RowWarpTables* tables_ = &ownTables_;
    RowWarpTables::Entry* entry_ = nullptr;
    const StereoWarpKernels* kernels_;
};

} // namespace qz
