#pragma once
// An RGBA picture made into the library's overlay pixels: scaled to the
// frame, then converted to V, U, Y, alpha bytes with rows bottom-up.
#include <cstdint>
#include <vector>

#include "tools/PngImage.h"

namespace qz::cli {

// Scales to width x height with a triangle filter on premultiplied colour,
// so transparent pixels lend no colour to their neighbours: bilinear when
// enlarging, and widened to the scale when reducing, where it averages
// every source pixel under the target's footprint. Each direction on its
// own; a direction of the same size is copied. Sides of at least 1.
RgbaImage ScaleRgba(const RgbaImage& source, int width, int height);

// The overlay record's pixels: 4 bytes per pixel, V, U, Y, alpha, rows
// exactly 4 x width bytes, image row y stored as row height - 1 - y. The
// colour is BT.601 studio range with the library's own integer formulas
// (Q15 weights, floored), pixel by pixel; the alpha passes unchanged.
std::vector<uint8_t> RgbaToVuya(const RgbaImage& image);

} // namespace qz::cli
