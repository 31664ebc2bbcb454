#pragma once
// Preparation of an overlay entry for blending at display size: per band,
// colour spread into the transparent surroundings, the band's display
// rectangle, and the band's planes scaled by the 2x upscaler into the
// entry's display planes (luma highlighted first and sharpened after).
#include <cstdint>

namespace qz {

class OverlayBitmap;
class Upscaler2x;

// What the upscaler's buffers were made for (Upscaler2x::InitBuffers): a
// band wider than bufferStride or taller than bufferHeight does not fit its
// 2x image, and nothing may be written past the display size.
struct UpscalerLimits {
    int32_t bufferStride = 0;
    int32_t bufferHeight = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
};

// One band's place in the display planes: the rectangle (corners inclusive)
// and the size the upscaler writes at its top-left corner. Empty (x1 < x0)
// when the band does not fit.
struct OverlayDisplayBand {
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int32_t outWidth = 0, outHeight = 0;
    bool Empty() const { return x1 < x0 || y1 < y0 || outWidth < 1 || outHeight < 1; }
};

// Band i of the entry at display size, clipped to the display and to the
// upscaler's limits.
OverlayDisplayBand DisplayBandOf(const OverlayBitmap& entry, int i, const UpscalerLimits& limits);

// Spreads every opaque pixel's Y, U and V up to two samples into transparent
// neighbours (up, left, right, down) inside the band's W1 x H1 packed rows.
void SpreadOverlayColour(OverlayBitmap& entry, int i);

// The whole preparation; nothing for a transparent entry or one not loaded
// for preparation. Sets `prepared`.
void PrepareOverlayEntry(OverlayBitmap& entry, Upscaler2x& upscaler, const UpscalerLimits& limits,
                         int32_t sharpenLevel);

} // namespace qz
