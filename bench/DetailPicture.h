/*
 * Builds one grey picture in memory and lets callers read it at fractional positions, so that a
 * pan can move by less than a pixel. The constructor sums all the layers in a scratch array and
 * clamps only the totals into the stored samples. The generator has a fixed seed and a fixed order
 * of draws, so the same counts give the same picture with the same standard library. Sampling
 * changes nothing.
 */
#pragma once
// The still picture the quality benches pan over: value noise at three
// scales plus hard-edged rectangles and thin lines, so that a method meets
// smooth areas, edges and fine detail at once.
#include <algorithm>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace benchscene {

class DetailPicture {
public:
    static constexpr int kWidth = 1280, kHeight = 800;

    DetailPicture(int rectangles, int lines) : base_(static_cast<size_t>(kWidth) * kHeight) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0.f, 1.f);
        std::vector<float> acc(base_.size(), 0.f);
        for (const auto& [cell, amp] : {std::pair{48, 70.f}, std::pair{12, 40.f}, std::pair{3, 18.f}}) {
            // The two extra nodes cover the right and lower neighbours: with cell 48, x = 1279
            // falls in cell 26 and reads node 27, the last of 28.
            const int gw = kWidth / cell + 2, gh = kHeight / cell + 2;
            std::vector<float> g(static_cast<size_t>(gw) * gh);
            for (float& v : g) v = u(rng) - 0.5f;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const float fx = static_cast<float>(x) / cell, fy = static_cast<float>(y) / cell;
                    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                    const float ax = Smooth(fx - ix), ay = Smooth(fy - iy);
                    const float* r0 = &g[static_cast<size_t>(iy) * gw + ix];
                    const float* r1 = r0 + gw;
                    const float v = (r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay;
                    acc[static_cast<size_t>(y) * kWidth + x] += amp * v;
                }
        }
        for (int i = 0; i < rectangles; ++i) {
            const int x0 = static_cast<int>(u(rng) * kWidth), y0 = static_cast<int>(u(rng) * kHeight);
            const int w = 8 + static_cast<int>(u(rng) * 90), h = 8 + static_cast<int>(u(rng) * 60);
            const float d = (u(rng) - 0.5f) * 90.f;
            for (int y = y0; y < std::min(kHeight, y0 + h); ++y)
                for (int x = x0; x < std::min(kWidth, x0 + w); ++x) acc[static_cast<size_t>(y) * kWidth + x] += d;
        }
        for (int i = 0; i < lines; ++i) {
            const int y0 = static_cast<int>(u(rng) * kHeight);
            for (int x = 0; x < kWidth; ++x)
                if (((x / 37) + i) % 3 == 0) acc[static_cast<size_t>(y0) * kWidth + x] += 60.f;
        }
        for (size_t i = 0; i < acc.size(); ++i) base_[i] = std::clamp(128.f + acc[i], 0.f, 255.f);
    }

    // Bilinear sample at (x, y), held at the edges.
    float Sample(double x, double y) const {
        // The margin keeps ix at 1278 or less, so r0[1] stays in the row; the same margin on y
        // keeps r1 inside the picture.
        x = std::clamp(x, 0.0, kWidth - 1.001);
        y = std::clamp(y, 0.0, kHeight - 1.001);
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        const float ax = static_cast<float>(x - ix), ay = static_cast<float>(y - iy);
        const float* r0 = &base_[static_cast<size_t>(iy) * kWidth + ix];
        const float* r1 = r0 + kWidth;
        return (r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay;
    }

private:
    // Zero slope at 0 and 1 hides creases at the cell borders; 0.25 gives 0.15625.
    static float Smooth(float a) { return a * a * (3 - 2 * a); }
    std::vector<float> base_;
};

} // namespace benchscene
