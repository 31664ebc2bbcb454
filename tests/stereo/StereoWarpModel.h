#pragma once
// The strength-0 left view worked out by hand, for source halves wider than
// or as wide as the view halves: output column cv + c samples source column cs + i with
// i = c x cs / cv and the remainder rounded to the nearest third
// ((f + 1/6) x 3 truncated) as a Q14 weight, mirrored left of the centre.
#include <algorithm>
#include <cstdint>

namespace qz::stereotest {

// `row` points at the start of a source row of 2 cs samples (or more).
inline int ExpectedLeftAt(const uint8_t* row, int x, int cs, int cv) {
    const uint8_t* s = row + cs;
    const int c = x >= cv ? x - cv : cv - 1 - x;
    const int num = c * cs;
    const int i = num / cv, thirds = std::min(3, (6 * (num % cv) + cv) / (2 * cv));
    constexpr int kW1[] = {0, 5461, 10923, 16384};
    const int w1 = kW1[thirds];
    // Whole-sample positions take one sample (at equal widths the outermost
    // column has no neighbour outside it).
    if (x >= cv) return w1 == 0 ? s[i] : (s[i] * (16384 - w1) + s[i + 1] * w1) >> 14;
    return w1 == 0 ? s[-1 - i] : (s[-1 - i] * (16384 - w1) + s[-2 - i] * w1) >> 14;
}

} // namespace qz::stereotest
