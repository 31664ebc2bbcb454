#include "stereo/SceneChangeDetector.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qz {

namespace {

// Thresholds (mean difference, histogram difference) for small pictures
// and for the rest; small pictures are noisier per sample.
constexpr int32_t kSmallHeight = 320;
constexpr int32_t kSmallMean = 26, kSmallHistogram = 41;
constexpr int32_t kLargeMean = 16, kLargeHistogram = 26;

} // namespace

void SceneChangeDetector::SetGeometry(int32_t width, int32_t height, int32_t pitch) {
    width_ = width;
    height_ = height;
    pitch_ = pitch;
}

// Both statistics divide by the pixel count, not the sample count, and do so
// in 64 bits: at 4K a sum of extreme differences times 16 passes 2^31.
int32_t SceneChangeDetector::MeanAbsDifference(const uint8_t* a, const uint8_t* b) const {
    const int64_t n = static_cast<int64_t>(width_) * height_;
    if (n <= 0 || width_ < 1 || height_ < 1 || !a || !b) return 0;
    int64_t sum = 0;
    for (int32_t y = 0; y < height_; y += 4) {
        const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * pitch_;
        const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * pitch_;
        int32_t row = 0;
        for (int32_t x = 0; x < width_; x += 4) row += std::abs(ra[x] - rb[x]);
        sum += row;
    }
    return static_cast<int32_t>(sum * 16 / n);
}

int32_t SceneChangeDetector::HistogramDifference(const uint8_t* a, const uint8_t* b) {
    const int64_t n = static_cast<int64_t>(width_) * height_;
    if (n <= 0 || width_ < 1 || height_ < 1 || !a || !b) return 0;
    std::memset(histA_, 0, sizeof(histA_));
    std::memset(histB_, 0, sizeof(histB_));
    for (int32_t y = 0; y < height_; y += 4) {
        const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * pitch_;
        const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * pitch_;
        for (int32_t x = 0; x < width_; x += 4) {
            ++histA_[ra[x]];
            ++histB_[rb[x]];
        }
    }
    int64_t d = 0;
    for (int i = 0; i < 256; ++i) d += std::llabs(static_cast<int64_t>(histB_[i]) - histA_[i]);
    return static_cast<int32_t>(d * 1600 / n);
}

bool SceneChangeDetector::IsSceneChange(const uint8_t* a, const uint8_t* b) {
    const bool small = height_ <= kSmallHeight;
    if (MeanAbsDifference(a, b) < (small ? kSmallMean : kLargeMean)) return false;
    return HistogramDifference(a, b) >= (small ? kSmallHistogram : kLargeHistogram);
}

} // namespace qz
