#pragma once
// Edge-directed 2x magnification of one 8-bit plane: every sample becomes a
// 2x2 block chosen by which of its eight neighbours differ from it (by more
// than 48), from the published rule table of 256 neighbourhood patterns
// (generated into EdgeMagnifier2xRules.inc by tools/gen_edge_magnifier.py).
#include <cstdint>

namespace qz {

struct Upscaler2xKernels;

class EdgeMagnifier2x {
public:
    EdgeMagnifier2x();

    // A width x height plane read with row stride `stride`.
    void SetParams(int32_t width, int32_t height, int32_t stride);
    // dst: (2 width) x (2 height) samples, row stride 2 width. Nothing for an
    // empty plane.
    void Magnify(const uint8_t* src, uint8_t* dst) const;

    // The pattern of a neighbourhood: bit k set when neighbour k differs
    // from the centre (bits 0..7: up-left, up, up-right, left, right,
    // down-left, down, down-right).
    static int Pattern(const uint8_t neighbourhood[9]);
    // The 2x2 block of the centre of a 3x3 neighbourhood (row by row):
    // top-left, top-right, bottom-left, bottom-right.
    static void Block(const uint8_t neighbourhood[9], uint8_t out[4]);

    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    int32_t OutWidth() const { return width2; }
    int32_t OutHeight() const { return height2; }

private:
    const Upscaler2xKernels* k_;
    int32_t width = 0, height = 0, stride = 0, width2 = 0, height2 = 0;
};

} // namespace qz
