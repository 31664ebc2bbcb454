#pragma once
// The rules of the 2x edge magnifier for one sample, shared by the
// magnifier's plain row and its SIMD row (which takes only the samples whose
// edge neighbours differ through here).
#include <cstdint>
#include <cstdlib>

namespace qz::edge_magnifier {

// Two samples differ when they are more than this apart.
inline constexpr int kDifferThreshold = 48;

inline bool Differ(int a, int b) { return std::abs(a - b) > kDifferThreshold; }

// The blends of the rule table, each rounded to nearest (half its divisor
// added before the shift).
inline int B1(int c, int a) { return (3 * c + a + 2) >> 2; }
inline int B2(int c, int a, int b) { return (2 * c + a + b + 2) >> 2; }
inline int B6(int c, int a, int b) { return (5 * c + 2 * a + b + 4) >> 3; }
inline int B7(int c, int a, int b) { return (6 * c + a + b + 4) >> 3; }
inline int B9(int c, int a, int b) { return (2 * c + 3 * (a + b) + 4) >> 3; }
inline int B10(int c, int a, int b) { return (14 * c + a + b + 8) >> 4; }

// Bit k set when neighbour k differs from the centre w5 (bits 0..7: w1 up-left,
// w2 up, w3 up-right, w4 left, w6 right, w7 down-left, w8 down, w9 down-right).
inline int Pattern(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8, int w9) {
    return Differ(w1, w5) | Differ(w2, w5) << 1 | Differ(w3, w5) << 2 | Differ(w4, w5) << 3 |
           Differ(w6, w5) << 4 | Differ(w7, w5) << 5 | Differ(w8, w5) << 6 | Differ(w9, w5) << 7;
}

// Patterns whose edge neighbours (w2, w4, w6, w8) are all similar share one
// row: the four [2 1 1] blends along the edges.
inline constexpr int kEdgeBits = 0x02 | 0x08 | 0x10 | 0x40;

// The 2x2 block of w5 for a given pattern: top[0], top[1], bottom[0], bottom[1].
inline void Block(int pattern, int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8, int w9, uint8_t* top,
                  uint8_t* bottom) {
    int o00 = w5, o01 = w5, o10 = w5, o11 = w5;
    switch (pattern) {
#include "pipeline/EdgeMagnifier2xRules.inc"
    }
    top[0] = static_cast<uint8_t>(o00);
    top[1] = static_cast<uint8_t>(o01);
    bottom[0] = static_cast<uint8_t>(o10);
    bottom[1] = static_cast<uint8_t>(o11);
}

} // namespace qz::edge_magnifier
