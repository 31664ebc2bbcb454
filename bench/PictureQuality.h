#pragma once
// Picture measures of the quality benches: a plane scored against its
// clean original, luma only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchquality {

inline double SquaredError(const uint8_t* a, const uint8_t* b, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        e += d * d;
    }
    return e;
}

// PSNR of 8-bit samples from their mean squared error; identical pictures
// get 99.99 rather than infinity.
inline double PsnrOfMse(double mse) { return mse <= 0 ? 99.99 : 10 * std::log10(255.0 * 255.0 / mse); }

// Mean SSIM with the usual 11-tap Gaussian window (sigma 1.5), K1 0.01,
// K2 0.03, over the positions the whole window covers.
inline double Ssim(const uint8_t* a, const uint8_t* b, int w, int h) {
    constexpr int R = 5;
    double g[2 * R + 1], sum = 0;
    for (int i = -R; i <= R; ++i) sum += g[i + R] = std::exp(-(i * i) / (2 * 1.5 * 1.5));
    for (double& v : g) v /= sum;
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<double> in[5], mid[5];
    for (auto& v : in) v.resize(n);
    for (auto& v : mid) v.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double x = a[i], y = b[i];
        in[0][i] = x, in[1][i] = y, in[2][i] = x * x, in[3][i] = y * y, in[4][i] = x * y;
    }
    for (int m = 0; m < 5; ++m)
        for (int r = 0; r < h; ++r)
            for (int c = R; c < w - R; ++c) {
                double s = 0;
                for (int k = -R; k <= R; ++k) s += g[k + R] * in[m][static_cast<size_t>(r) * w + c + k];
                mid[m][static_cast<size_t>(r) * w + c] = s;
            }
    const double C1 = (0.01 * 255) * (0.01 * 255), C2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int count = 0;
    for (int r = R; r < h - R; ++r)
        for (int c = R; c < w - R; ++c) {
            double s[5];
            for (int m = 0; m < 5; ++m) {
                double v = 0;
                for (int k = -R; k <= R; ++k) v += g[k + R] * mid[m][static_cast<size_t>(r + k) * w + c];
                s[m] = v;
            }
            const double mx = s[0], my = s[1];
            const double vx = s[2] - mx * mx, vy = s[3] - my * my, cxy = s[4] - mx * my;
            total += ((2 * mx * my + C1) * (2 * cxy + C2)) / ((mx * mx + my * my + C1) * (vx + vy + C2));
            ++count;
        }
    return total / count;
}

} // namespace benchquality
