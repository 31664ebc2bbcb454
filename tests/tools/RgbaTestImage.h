#pragma once
// RGBA pictures written out pixel by pixel, for the host's overlay tests.
#include <array>
#include <cstdint>
#include <vector>

#include "tools/PngImage.h"

namespace qz::cli::test {

using Pixel = std::array<uint8_t, 4>;

inline RgbaImage Image(int w, int h, const std::vector<Pixel>& pixels) {
    RgbaImage im;
    im.width = w;
    im.height = h;
    for (const Pixel& p : pixels) im.pixels.insert(im.pixels.end(), p.begin(), p.end());
    return im;
}

inline Pixel At(const RgbaImage& im, int x, int y) {
    const uint8_t* p = im.pixels.data() + (static_cast<size_t>(y) * im.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace qz::cli::test
