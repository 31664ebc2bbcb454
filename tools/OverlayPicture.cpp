/*
 * Prepares an RGBA picture for use as an overlay: ScaleRgba fits it to a given size, and
 * RgbaToVuya turns it into 4-byte V, U, Y, A pixels with the bottom row first. Scaling is split by
 * direction; MakeTaps works out the filter weights for columns and rows once, and every row and
 * pixel then reuses them. Both functions return a new image and leave their input alone.
 */
#include "tools/OverlayPicture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qz::cli {

namespace {

// The taps of one output sample along one direction.
struct Taps {
    std::vector<int> first;      // first source index, per output index
    std::vector<int> count;      // taps, per output index
    std::vector<double> weights; // count[i] weights per output index, summing to 1
    std::vector<size_t> offset;  // where output index i's weights start
};

Taps MakeTaps(int source, int target) {
    Taps t;
    const double scale = static_cast<double>(source) / target;
    // At least 1, so enlarging becomes linear interpolation between neighbours.
    const double radius = std::max(1.0, scale);
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = std::max(0, static_cast<int>(std::ceil(centre - radius)));
        const int hi = std::min(source - 1, static_cast<int>(std::floor(centre + radius)));
        t.offset.push_back(t.weights.size());
        double sum = 0;
        int first = -1, n = 0;
        for (int x = lo; x <= hi; ++x) {
            const double w = 1.0 - std::abs(x - centre) / radius;
            // Zero weights occur only at the ends of the range, so the taps kept are consecutive
            // and first + k finds each one.
            if (w <= 0) continue;
            if (first < 0) first = x;
            t.weights.push_back(w);
            sum += w;
            ++n;
        }
        // The nearest source sample is always within the radius.
        for (int k = 0; k < n; ++k) t.weights[t.offset.back() + k] /= sum;
        t.first.push_back(first);
        t.count.push_back(n);
    }
    return t;
}

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Q15 BT.601 studio range, floored: the library's RGB input conversion.
uint8_t LumaOf(int r, int g, int b) { return static_cast<uint8_t>(((8421 * r + 16515 * g + 3211 * b) >> 15) + 16); }
// The chroma factors add up to 1, so any grey gives 0 after the shift and exactly 128.
uint8_t UOf(int r, int g, int b) { return static_cast<uint8_t>(((-4849 * r - 9535 * g + 14385 * b) >> 15) + 128); }
uint8_t VOf(int r, int g, int b) { return static_cast<uint8_t>(((14385 * r - 12058 * g - 2326 * b) >> 15) + 128); }

} // namespace

RgbaImage ScaleRgba(const RgbaImage& source, int width, int height) {
    // An unscaled copy also keeps the colours of fully transparent pixels, which scaling sets to
    // 0.
    if (width == source.width && height == source.height) return source;
    const Taps tx = MakeTaps(source.width, width), ty = MakeTaps(source.height, height);
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 4);
    // One row of premultiplied sums at a time: vertical, then horizontal.
    std::vector<double> row(static_cast<size_t>(source.width) * 4);
    const size_t sourcePitch = static_cast<size_t>(source.width) * 4;
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0.0);
        for (int k = 0; k < ty.count[y]; ++k) {
            const double w = ty.weights[ty.offset[y] + k];
            const uint8_t* s = source.pixels.data() + static_cast<size_t>(ty.first[y] + k) * sourcePitch;
            for (int x = 0; x < source.width; ++x) {
                // Colours are weighted by alpha so that a transparent pixel's hidden colour does
                // not bleed into the edges. Opaque red averaged equally with a transparent pixel
                // gives 32512.5 / 127.5 = 255, still full red, at alpha 128.
                const double a = s[4 * x + 3];
                row[4 * x] += w * s[4 * x] * a;
                row[4 * x + 1] += w * s[4 * x + 1] * a;
                row[4 * x + 2] += w * s[4 * x + 2] * a;
                row[4 * x + 3] += w * a;
            }
        }
        uint8_t* d = out.pixels.data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < tx.count[x]; ++k) {
                const double w = tx.weights[tx.offset[x] + k];
                const double* p = &row[4 * static_cast<size_t>(tx.first[x] + k)];
                for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
            }
            const uint8_t alpha = ToByte(sum[3]);
            // Divides by the unrounded alpha to undo the weighting; an alpha that rounds to 0
            // gives black and avoids dividing by zero.
            for (int c = 0; c < 3; ++c) d[4 * x + c] = alpha ? ToByte(sum[c] / sum[3]) : 0;
            d[4 * x + 3] = alpha;
        }
    }
    return out;
}

std::vector<uint8_t> RgbaToVuya(const RgbaImage& image) {
    const size_t pitch = static_cast<size_t>(image.width) * 4;
    std::vector<uint8_t> out(pitch * image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* s = image.pixels.data() + static_cast<size_t>(y) * pitch;
        // Source row 0 goes to the last output row.
        uint8_t* d = out.data() + static_cast<size_t>(image.height - 1 - y) * pitch;
        for (int x = 0; x < image.width; ++x, s += 4, d += 4) {
            d[0] = VOf(s[0], s[1], s[2]);
            d[1] = UOf(s[0], s[1], s[2]);
            d[2] = LumaOf(s[0], s[1], s[2]);
            d[3] = s[3];
        }
    }
    return out;
}

} // namespace qz::cli
