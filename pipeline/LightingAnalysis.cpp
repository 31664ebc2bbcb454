/*
 * Turns a luma plane and strength levels into lookup tables. Bar detection and smoothing tell how
 * much of the height is picture, MeasureHistogram samples a rectangle, BuildToneCurve shapes a
 * curve from the counts and BuildLumaTable makes it a byte table. The saturation functions need
 * only a level and gain and stand apart from this chain. Bar counts and smoothedCurve persist
 * between frames in the caller's storage and are updated in place.
 */
#include "pipeline/LightingAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace qz {

void BinHeap::Push(BinWeight e) {
    size_t hole = a_.size();
    a_.push_back(e);
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!CompareBinWeight(a_[parent], e)) break;
        a_[hole] = a_[parent];
        hole = parent;
    }
    a_[hole] = e;
}

// Does nothing on an empty heap. The last entry is compared only on the way up from the bottom;
// comparing it on the way down could order equal weights differently.
void BinHeap::Pop() {
    if (a_.empty()) return;
    const BinWeight last = a_.back();
    a_.pop_back();
    const size_t n = a_.size();
    if (n == 0) return;
    // The hole sinks to the larger child (the right one on equal weights),
    // then the former last entry fills it and rises.
    size_t hole = 0;
    while (2 * hole + 2 < n) {
        size_t child = 2 * hole + 2;
        if (CompareBinWeight(a_[child], a_[child - 1])) --child;
        a_[hole] = a_[child];
        hole = child;
    }
    // A lowest parent with only a left child is missed by the loop: with n = 2, hole 0 takes entry
    // 1.
    if (2 * hole + 1 == n - 1) {
        a_[hole] = a_[n - 1];
        hole = n - 1;
    }
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!CompareBinWeight(a_[parent], last)) break;
        a_[hole] = a_[parent];
        hole = parent;
    }
    a_[hole] = last;
}

namespace lighting {

bool IsBrightRow(const uint8_t* row, int width) {
    int count = 0;
    for (int x = 0; x < width; ++x) count += row[x] > 17;
    return count > width / 4;
}

int DetectTopBars(const uint8_t* y, int width, int height, int stride) {
    int r = 0;
    while (r < height / 4 && !IsBrightRow(y + static_cast<ptrdiff_t>(r) * stride, width)) ++r;
    return r;
}

int DetectBottomBars(const uint8_t* y, int width, int height, int stride) {
    const int limit = (3 * height) / 4;
    int r = height - 1;
    while (r > limit && !IsBrightRow(y + static_cast<ptrdiff_t>(r) * stride, width)) --r;
    return height - r - 1;
}

void SmoothBars(int detectedTop, int detectedBottom, int height, int32_t* topBars, int32_t* bottomBars) {
    // Computed before either count changes, so both bars use the same step. With 1080 rows and no
    // bars it is 9, and a detected bar of 140 moves the count from 0 to 9.
    const int step = std::max(1, (height - *topBars - *bottomBars) / 120);
    *topBars = std::clamp(detectedTop, *topBars - step, *topBars + step);
    *bottomBars = std::clamp(detectedBottom, *bottomBars - step, *bottomBars + step);
}

void MeasureHistogram(const uint8_t* y, int stride, const ActiveRect& r, LumaStats& s) {
    std::fill(std::begin(s.histogram), std::end(s.histogram), 0u);
    const int w = r.right - r.left, h = r.bottom - r.top;
    uint32_t sum = 0;
    int32_t count = 0;
    if (w > 0 && h > 0) {
        for (int row = r.top; row < r.bottom; row += 4) {
            const uint8_t* p = y + static_cast<ptrdiff_t>(row) * stride;
            for (int col = r.left; col < r.right; col += 4) {
                ++s.histogram[p[col]];
                sum += p[col];
            }
        }
        count = ((h + 3) / 4) * ((w + 3) / 4);
    }
    s.samples = count;
    s.mean = count > 0 ? static_cast<int32_t>(sum / static_cast<uint32_t>(count)) : 0;
    int peak = 0;
    for (int i = 1; i < 256; ++i)
        if (s.histogram[i] > s.histogram[peak]) peak = i;
    s.peak = peak;
    uint32_t c = 0;
    for (int i = 0; i < 256; ++i) s.cumulative[i] = c += s.histogram[i];
}

void BuildToneCurve(const LumaStats& stats, int level, float smoothedCurve[256], float blendedCurve[256],
                    ToneCurveWork& work) {
    const int32_t n = stats.samples;
    const float nf = static_cast<float>(n);
    const uint32_t* hist = stats.histogram;
    const uint32_t* cum = stats.cumulative;

    // Flatness from the mass of the six bins around the peak.
    uint32_t mass = 0;
    for (int j = stats.peak - 3; j <= stats.peak + 2; ++j)
        if (j >= 0 && j <= 255) mass += hist[j];
    // k runs from about 1 at 30% of the samples around the peak down to about 0 at 60%; 450 of
    // 1000 give 0.5. It needs n > 0, since lo is a divisor.
    const float lo = 0.3f * nf, hi = 0.6f * nf;
    const float sc = std::clamp(static_cast<float>(mass), lo, hi);
    const float k = 1.0f - (static_cast<float>(static_cast<int64_t>(sc)) - lo) / lo;

    const int64_t t5 = static_cast<int64_t>(0.05f * nf);
    const int64_t t8 = static_cast<int64_t>(0.08f * nf);
    const int64_t tz = static_cast<int64_t>(0.0005f * nf);

    int dark = 250;
    // Ending at 249 keeps hist[i + 6] inside the table.
    for (int i = 0; i < 250; ++i) {
        if (cum[i] > t8 || (cum[i] > t5 && hist[i + 3] > tz && hist[i + 6] > tz)) {
            dark = i;
            break;
        }
    }
    int bright = std::max(dark, 5);
    // Staying above 5 keeps hist[i - 6] in range. Bin 255 holds the full count and never passes,
    // so the bright limit is at most 254 and 255 - H stays positive.
    for (int i = 255; i > std::max(dark, 5); --i) {
        if (cum[i] < n - t8 || (cum[i] < n - t5 && hist[i - 3] > tz && hist[i - 6] > tz)) {
            bright = i;
            break;
        }
    }
    work.darkLimit = dark;
    work.brightLimit = bright;

    // A dark mean makes g negative, which lifts both curves: mean 0 with k = 1 gives exponents 2.6
    // for the shoulder and 1.4 for the toe.
    const float g = std::clamp(static_cast<float>(stats.mean - 128) / 128.0f, -1.0f, 1.0f);
    const float a = 255.0f * (1.0f - 0.05f * k);
    const float e1 = 1.0f + k * (1.0f - 0.6f * g);
    const float e2 = 1.0f + k * (1.0f + 0.6f * g);
    const float inv255 = 1.0f / 255.0f;
    float* toe = work.toeCurve;
    float* shoulder = work.shoulderCurve;
    for (int i = 0; i < 256; ++i) {
        shoulder[i] = a - a * powf(static_cast<float>(255 - i) * inv255, e1);
        toe[i] = (255.0f - a) + a * powf(static_cast<float>(i) * inv255, e2);
    }

    float* d = work.slopes;
    const int L = dark, H = bright;
    // Each slope is the rise at one bin. Spreading toe[0] makes the part below L add up to toe[L];
    // the last term makes the part above H add up to 255 - shoulder[H].
    for (int i = 0; i < 256; ++i) {
        if (i < L)
            d[i] = toe[i + 1] - toe[i] + toe[0] / static_cast<float>(L);
        else if (i <= H)
            d[i] = 0.4f;
        else
            d[i] = shoulder[i] - shoulder[i - 1] + (255.0f - shoulder[255]) / static_cast<float>(255 - H);
    }

    const int middle = H - L + 1;
    // The rise left for the middle bins if the curve is to end near 255.
    float budget = shoulder[H] - toe[L] - 0.4f * static_cast<float>(middle);
    if (budget > 0.0f) {
        BinHeap& heap = work.heap;
        heap.Clear();
        for (int i = L; i <= H; ++i) heap.Push({i, static_cast<float>(hist[i])});
        const float large = nf / 32.0f;
        while (budget > 0.0f && !heap.Empty()) {
            // A copy, since Pop overwrites the slot Top refers to.
            BinWeight top = heap.Top();
            if (top.weight < 1.0f) break;
            const float s = d[top.bin];
            if (s + 0.3f > 1.6f) {
                d[top.bin] = 1.6f;
                budget -= 1.6f - s;
                top.weight = 0.0f;
            } else if (top.weight > large) {
                // A bin above 1/32 of the samples gets slope 1 once, then weight 0 takes it out of
                // the contest.
                d[top.bin] = 1.0f;
                budget -= 1.0f - s;
                top.weight = 0.0f;
            } else {
                // Returning with 30% of the weight shares the budget out: 100 samples count as 30,
                // 9, 2.7 and then 0.81, which ends the loop if it comes to the top.
                const float t = std::min(budget, 0.3f);
                budget -= t;
                d[top.bin] += t;
                top.weight = top.weight * 0.3f;
            }
            heap.Pop();
            heap.Push(top);
        }
        if (budget > 0.0f && middle < 256) {
            const float spread = budget / static_cast<float>(256 - middle);
            for (int i = 0; i < 256; ++i)
                if (i < L || i > H) d[i] += spread;
        }
    }

    float run = 0.0f;
    for (int i = 0; i < 256; ++i) {
        run += d[i];
        // Moves a fifth of the way per frame: 100 with a new sum of 150 becomes 110.
        smoothedCurve[i] = (4.0f * smoothedCurve[i] + run) / 5.0f;
    }

    const int l2 = level / 2;
    const float l2f = static_cast<float>(l2);
    for (int i = 0; i < 256; ++i)
        blendedCurve[i] = (static_cast<float>(i * (128 - l2)) + smoothedCurve[i] * l2f) * (1.0f / 128.0f);
}

void BuildLumaTable(const float blendedCurve[256], int level, bool enabled, uint8_t table[256]) {
    if (!enabled) {
        for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
        return;
    }
    // Stretches contrast around 128, by up to 128 / 120 from level 128 on, where a curve value of
    // 188 becomes 192.
    const float c = std::min(static_cast<float>(level) * 0.0625f, 8.0f);
    const float div = 128.0f - c;
    const float lf = static_cast<float>(level);
    for (int i = 0; i < 256; ++i) {
        const float g = level >= 128 ? blendedCurve[i]
                                     : (blendedCurve[i] * lf + static_cast<float>((128 - level) * i)) * (1.0f / 128.0f);
        const float v = std::nearbyint((g - 128.0f) * 128.0f / div + 128.0f);
        table[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
}

float SaturationGain(int level, bool enabled) {
    if (!enabled) return 1.0f;
    if (level > 128) return 1.45f + static_cast<float>(level - 128) * 0.29999995f / 127.0f;
    return 1.0f + static_cast<float>(level) * 0.0035156254f;
}

void BuildSaturationMaps(int level, float gain, uint8_t mapU[65536], uint8_t mapV[65536]) {
    const float s = static_cast<float>(level);
    for (int u = 0; u < 256; ++u) {
        const int cu = u - 128;
        for (int v = 0; v < 256; ++v) {
            const int cv = v - 128;
            const size_t at = static_cast<size_t>(u) * 256 + static_cast<size_t>(v);
            const float boost = 1.0f + 0.01875f * static_cast<float>(std::clamp(128 - v, 0, 16));
            const float e = level >= 128 ? gain * boost : gain * (s * boost + 128.0f - s) * (1.0f / 128.0f);
            const float r = sqrtf(static_cast<float>(cu * cu + cv * cv));
            float rMax, p;
            // rMax is the distance from neutral to the edge of the chroma square in this
            // direction; cu = 0 is kept out of the division.
            if (cu == 0) {
                rMax = 128.0f;
                p = std::min(static_cast<float>(std::abs(cv)) / 128.0f, 1.0f);
            } else {
                const float t = static_cast<float>(std::abs(cv)) / static_cast<float>(std::abs(cu));
                rMax = t < 1.0f ? 128.0f * sqrtf(t * t + 1.0f) : 128.0f * sqrtf(1.0f / (t * t) + 1.0f);
                p = std::clamp(r / rMax, 0.0f, 1.0f);
            }
            // Pairs within 2 of neutral stay as they are, which also keeps r = 0 out of the
            // division below.
            if (p < 0.02f) {
                mapU[at] = static_cast<uint8_t>(u);
                mapV[at] = static_cast<uint8_t>(v);
                continue;
            }
            // q is the growth of the radius: u = 192, v = 128 with e = 1.45 gives p = 0.5, q of
            // about 1.27 and u = 209. Below p = 0.12 the factor fades towards 1.
            const float q = rMax * (1.0f - powf(1.0f - p, e)) / r;
            const float f = p > 0.12f ? q : ((0.12f - p) + (p - 0.02f) * q) / 0.099999994f;
            const float mu = std::clamp(std::nearbyint(static_cast<float>(cu) * f), -128.0f, 127.0f);
            const float mv = std::clamp(std::nearbyint(static_cast<float>(cv) * f), -128.0f, 127.0f);
            mapU[at] = static_cast<uint8_t>(static_cast<int>(mu) + 128);
            mapV[at] = static_cast<uint8_t>(static_cast<int>(mv) + 128);
        }
    }
}

} // namespace lighting
} // namespace qz
