#pragma once
// Per-frame analysis of the lighting filter: letterbox bars, the sampled
// luma histogram, the tone curve with its slope budget, the luma table and
// the radial saturation maps. Plain functions over plain state, so each step
// can be checked on its own; DPF_QZRA6 strings them together.
// All curve arithmetic is single precision, rounding to nearest even.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz {

// Active picture; bottom and right are exclusive.
struct ActiveRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct LumaStats {
    const uint8_t* plane = nullptr;
    uint32_t histogram[256] = {};
    uint32_t cumulative[256] = {};
    int32_t peak = 0;
    int32_t mean = 0;
    // Samples actually taken: ceil(H/4) x ceil(W/4) of the active rectangle.
    int32_t samples = 0;
};

struct BinWeight {
    int32_t bin;
    float weight;
};
inline bool CompareBinWeight(const BinWeight& a, const BinWeight& b) { return a.weight < b.weight; }

// Max-heap of bins by weight. Ties are served in the order these pushes and
// pops leave them, which decides the curve, so no library heap is used.
class BinHeap {
public:
    void Reserve(size_t n) { a_.reserve(n); }
    void Clear() { a_.clear(); }
    bool Empty() const { return a_.empty(); }
    size_t Size() const { return a_.size(); }
    const BinWeight& Top() const { return a_.front(); }
    void Push(BinWeight e);
    void Pop();
    const std::vector<BinWeight>& Entries() const { return a_; }

private:
    std::vector<BinWeight> a_;
};

namespace lighting {

// More than width/4 samples above 17.
bool IsBrightRow(const uint8_t* row, int width);
// Dark rows above and below the picture in this frame, not yet smoothed.
int DetectTopBars(const uint8_t* y, int width, int height, int stride);
int DetectBottomBars(const uint8_t* y, int width, int height, int stride);
// Moves the bars towards the detected counts by at most one step
// (a 120th of the previous active height, at least one row).
void SmoothBars(int detectedTop, int detectedBottom, int height, int32_t* topBars, int32_t* bottomBars);

// Histogram, cumulative counts, peak and mean of every 4th sample of every
// 4th row of the rectangle. samples = 0 for an empty rectangle.
void MeasureHistogram(const uint8_t* y, int stride, const ActiveRect& r, LumaStats& s);

// The curves a frame leaves behind besides the smoothed one.
struct ToneCurveWork {
    float toeCurve[256];
    float shoulderCurve[256];
    int32_t darkLimit = 0, brightLimit = 0;
    float slopes[256];
    BinHeap heap;
};

// One frame's curve: builds the toe and shoulder, spends the slope budget
// on the most populated middle bins, folds the result into smoothedCurve
// (4:1) and writes the level blend into blendedCurve. stats.samples > 0.
void BuildToneCurve(const LumaStats& stats, int level, float smoothedCurve[256], float blendedCurve[256],
                    ToneCurveWork& work);

// Luma table from the blended curve: identity when lighting is off.
void BuildLumaTable(const float blendedCurve[256], int level, bool enabled, uint8_t table[256]);

// Saturation gain of a level 0..255 (1 when off).
float SaturationGain(int level, bool enabled);
// Rebuilds both maps ([u * 256 + v]) for the gain of `level`.
void BuildSaturationMaps(int level, float gain, uint8_t mapU[65536], uint8_t mapV[65536]);

} // namespace lighting
} // namespace qz
