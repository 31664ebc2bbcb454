#pragma once
#include <cstdint>

namespace qz {

// Decides whether two luma pictures of one size belong to different scenes,
// from every 4th pixel of every 4th row: a mean absolute difference and,
// only when that is already large, a histogram difference. One detector
// serves one thread (the histograms are scratch of every test).
class SceneChangeDetector {
public:
    void SetGeometry(int32_t width, int32_t height, int32_t pitch);
    // Symmetric in a and b; false when the geometry is empty.
    bool IsSceneChange(const uint8_t* a, const uint8_t* b);
    // 16 x the sum of |a - b| over the samples, over width x height: about
    // the mean per sample. 0 for an empty geometry.
    int32_t MeanAbsDifference(const uint8_t* a, const uint8_t* b) const;
    // Sum of the bin differences of both histograms x 1600 over
    // width x height: about the percent of the samples, 0 to 200. 0 for an
    // empty geometry.
    int32_t HistogramDifference(const uint8_t* a, const uint8_t* b);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Pitch() const { return pitch_; }

private:
    int32_t width_ = 0, height_ = 0, pitch_ = 0;
    uint32_t histA_[256] = {};
    uint32_t histB_[256] = {};
};

} // namespace qz
