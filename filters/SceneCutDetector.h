#pragma once
// Whether two luma planes belong to different shots: the mean absolute
// difference and the luma histogram difference, both on every fourth sample
// of every fourth row, must be large together.
#include <cstdint>

namespace qz {

class SceneCutDetector {
public:
    // False when a size is below 1 (nothing stored).
    [[nodiscard]] bool SetSize(int32_t width, int32_t height);
    // (sum of |a - b| * 16) / (width * height); the width is the row stride.
    int32_t MeanAbsDiff(const uint8_t* a, const uint8_t* b) const;
    // (sum over the bins of |histogram b - histogram a| * 1600) / (width * height).
    int32_t HistogramDiff(const uint8_t* a, const uint8_t* b);
    // A difference of 36 or more whose product with the histogram difference
    // reaches 2801.
    bool IsCut(const uint8_t* a, const uint8_t* b);

    uint32_t histogramA[256] = {};
    uint32_t histogramB[256] = {};
    int32_t width = 0;
    int32_t height = 0;
};

} // namespace qz
