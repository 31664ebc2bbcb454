#pragma once
// PNG pictures for the overlay option, read with libpng (a dependency of
// the command-line host only, never of the library).
#include <cstdint>
#include <string>
#include <vector>

namespace qz::cli {

// 8-bit R, G, B, A per pixel, rows top-down without padding; the alpha is
// straight (not multiplied into the colour).
struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The largest side a picture may have: the frame's own limit.
inline constexpr int kMaxPngSide = 8192;

// Reads any PNG colour type and depth as RGBA: a palette, grey and 1, 2 or
// 4 bits per sample expand to 8, 16 bits round to 8, a transparent colour
// (tRNS) becomes alpha 0 and a picture without alpha is opaque. No gamma
// correction. Empty on success, else a one-line message naming `path`.
std::string ReadPng(const std::string& path, RgbaImage* out);

} // namespace qz::cli
