#include "pipeline/EdgeMagnifier2x.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace qz {
namespace {

inline bool Differ(int a, int b) { return std::abs(a - b) > EdgeMagnifier2x::kDifferThreshold; }

// The blends of the rule table, each rounded to nearest (half its divisor
// added before the shift).
inline int B1(int c, int a) { return (3 * c + a + 2) >> 2; }
inline int B2(int c, int a, int b) { return (2 * c + a + b + 2) >> 2; }
inline int B6(int c, int a, int b) { return (5 * c + 2 * a + b + 4) >> 3; }
inline int B7(int c, int a, int b) { return (6 * c + a + b + 4) >> 3; }
inline int B9(int c, int a, int b) { return (2 * c + 3 * (a + b) + 4) >> 3; }
inline int B10(int c, int a, int b) { return (14 * c + a + b + 8) >> 4; }

inline int PatternOf(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8, int w9) {
    return Differ(w1, w5) | Differ(w2, w5) << 1 | Differ(w3, w5) << 2 | Differ(w4, w5) << 3 |
           Differ(w6, w5) << 4 | Differ(w7, w5) << 5 | Differ(w8, w5) << 6 | Differ(w9, w5) << 7;
}

inline void Rules(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8, int w9, uint8_t* top,
                  uint8_t* bottom) {
    int o00 = w5, o01 = w5, o10 = w5, o11 = w5;
    switch (PatternOf(w1, w2, w3, w4, w5, w6, w7, w8, w9)) {
#include "pipeline/EdgeMagnifier2xRules.inc"
    }
    top[0] = static_cast<uint8_t>(o00);
    top[1] = static_cast<uint8_t>(o01);
    bottom[0] = static_cast<uint8_t>(o10);
    bottom[1] = static_cast<uint8_t>(o11);
}

} // namespace

void EdgeMagnifier2x::SetParams(int32_t width_, int32_t height_, int32_t stride_) {
    width = std::max(width_, 0);
    height = std::max(height_, 0);
    stride = stride_;
    width2 = 2 * width;
    height2 = 2 * height;
}

int EdgeMagnifier2x::Pattern(const uint8_t n[9]) { return PatternOf(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]); }

void EdgeMagnifier2x::Block(const uint8_t n[9], uint8_t out[4]) {
    Rules(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], out, out + 2);
}

void EdgeMagnifier2x::Magnify(const uint8_t* src, uint8_t* dst) const {
    if (width < 1 || height < 1) return;
    const int last = width - 1;
    for (int y = 0; y < height; ++y) {
        // Missing rows and columns at the borders repeat the sample's own.
        const uint8_t* up = src + static_cast<ptrdiff_t>(y > 0 ? y - 1 : 0) * stride;
        const uint8_t* mid = src + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* down = src + static_cast<ptrdiff_t>(y + 1 < height ? y + 1 : y) * stride;
        uint8_t* top = dst + static_cast<ptrdiff_t>(2 * y) * width2;
        uint8_t* bottom = top + width2;
        for (int x = 0; x < width; ++x) {
            const int l = x > 0 ? x - 1 : 0, r = x < last ? x + 1 : last;
            Rules(up[l], up[x], up[r], mid[l], mid[x], mid[r], down[l], down[x], down[r], top + 2 * x,
                  bottom + 2 * x);
        }
    }
}

} // namespace qz
