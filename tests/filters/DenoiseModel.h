#pragma once
// A plain model of the denoiser's smoothing, written from its rules rather
// than from the library's code: tests compare the library against it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qz::denoisetest {

// A luma plane with rows `pitch` apart; samples beyond the width are what
// the memory holds (the padding), as the library reads them.
struct LumaPlane {
    int w = 0, h = 0, pitch = 0;
    std::vector<uint8_t> s;
    LumaPlane(int width, int height, int rowPitch) : w(width), h(height), pitch(rowPitch), s(static_cast<size_t>(rowPitch) * height) {}
    int At(int x, int y) const { return s[static_cast<size_t>(static_cast<ptrdiff_t>(y) * pitch + x)]; }
    uint8_t& Ref(int x, int y) { return s[static_cast<size_t>(static_cast<ptrdiff_t>(y) * pitch + x)]; }
};

inline int Mean2(int a, int b) { return (a + b + 1) / 2; }
inline int Mean2Down(int a, int b) { return (a + b) / 2; }

// Smoothed value of (x, y) of `in` with threshold t; `wide` picks the
// sixteen-column formula, else the single-column one.
inline int SmoothSample(const LumaPlane& in, int x, int y, int t, bool wide) {
    auto p = [&](int dx, int dy) { return in.At(x + dx, y + dy); };
    const int c = p(0, 0);
    int edge, mean;
    if (wide) {
        edge = 3 * (std::abs(p(-1, 0) - p(-1, 3)) + std::abs(c - p(0, 3)) + std::abs(p(0, -1) - p(3, -1)) +
                    std::abs(c - p(3, 0)));
        // Pairwise means rounding up, the last of each half and the final
        // one rounding down.
        const int diagonal =
            Mean2Down(Mean2(Mean2(p(-1, -1), p(1, -1)), Mean2(p(-1, 1), p(1, 1))), Mean2(p(-1, 0), p(1, 0)));
        const int cross = Mean2Down(Mean2(Mean2(p(0, -2), p(0, 2)), Mean2(p(-2, 0), p(2, 0))), Mean2(p(0, -1), p(0, 1)));
        mean = Mean2Down(diagonal, cross);
    } else {
        edge = 3 * (std::abs(p(-1, 0) + c - p(-1, 3) - p(0, 3)) + std::abs(p(0, -1) + c - p(3, -1) - p(3, 0)));
        const int outer = p(0, -2) + p(0, 2) + p(-2, 0) + p(2, 0) + p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1);
        const int inner = p(0, -1) + p(0, 1) + p(-1, 0) + p(1, 0);
        mean = (outer + 2 * inner + 8) / 16;
    }
    edge = std::min(edge, 255);
    if (edge >= t) return c;
    return ((256 - edge) * mean + edge * c + 128) / 256;
}

// One pass of the smoothing over a whole plane into `out` (same size):
// rows 2 .. h-4 and columns 2 .. w-3 smoothed, the rest copied.
inline void SmoothPass(const LumaPlane& in, LumaPlane& out, int t) {
    const int wide = in.w / 16 * 16;
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            const bool edge = y < 2 || y > in.h - 4 || x < 2 || x > in.w - 3;
            out.Ref(x, y) = static_cast<uint8_t>(edge ? in.At(x, y) : SmoothSample(in, x, y, t, x < wide));
        }
}

} // namespace qz::denoisetest
