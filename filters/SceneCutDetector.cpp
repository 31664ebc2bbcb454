/*
 * Decides whether two luma planes come from different shots. IsCut takes the sampled mean
 * difference first and builds the histograms only if that is large enough, then tests the product
 * of the two. SetSize must have succeeded before, as both measures return 0 at the initial size.
 */
#include "filters/SceneCutDetector.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qz {

bool SceneCutDetector::SetSize(int32_t w, int32_t h) {
    if (w < 1 || h < 1) return false;
    width = w;
    height = h;
    return true;
}

int32_t SceneCutDetector::MeanAbsDiff(const uint8_t* a, const uint8_t* b) const {
    if (width < 1 || height < 1) return 0;
    int64_t sum = 0;
    for (int32_t y = 0; y < height; y += 4) {
        const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * width;
        const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; x += 4) sum += std::abs(ra[x] - rb[x]);
    }
    return static_cast<int32_t>(sum * 16 / (int64_t{width} * height));
}

int32_t SceneCutDetector::HistogramDiff(const uint8_t* a, const uint8_t* b) {
    if (width < 1 || height < 1) return 0;
    std::memset(histogramA, 0, sizeof(histogramA));
    std::memset(histogramB, 0, sizeof(histogramB));
    for (int32_t y = 0; y < height; y += 4) {
        const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * width;
        const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; x += 4) {
            ++histogramA[ra[x]];
            ++histogramB[rb[x]];
        }
    }
    int64_t d = 0;
    for (int i = 0; i < 256; ++i) d += std::abs(static_cast<int64_t>(histogramB[i]) - histogramA[i]);
    // 1600 is 16 for the skipped samples times 100: at sizes that are multiples of 4, planes
    // sharing no level reach 200.
    return static_cast<int32_t>(d * 1600 / (int64_t{width} * height));
}

bool SceneCutDetector::IsCut(const uint8_t* a, const uint8_t* b) {
    const int32_t m = MeanAbsDiff(a, b);
    if (m < 36) return false;
    // A mean of 36 needs a histogram difference of 78, since 36 * 77 = 2772 falls short; a mean of
    // 255 needs 11.
    return int64_t{m} * HistogramDiff(a, b) >= 2801;
}

} // namespace qz
