/*
 * Turns an overlay entry's packed source planes into planes at display size, band by band. For
 * each band, colour is first spread into the transparent surroundings, then the display rectangle
 * is worked out and its samples cleared, and alpha, U and V are scaled straight into the entry.
 * Luma goes through the upscaler's own output buffer, where it is sharpened before being copied
 * in. The limits passed in must name the entry's own display size, or every band comes out empty.
 */
#include "pipeline/OverlayPreparation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "pipeline/OverlayBitmap.h"
#include "pipeline/Upscaler2x.h"

namespace qz {

namespace {

int32_t Round8(int32_t v) { return (v + 7) & ~7; }
// Round to nearest, ties to even, of a single-precision product.
int32_t Rint(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

} // namespace

// Returns the default, empty rectangle at the first condition that fails. Two widths are kept:
// outWidth covers the band padded to a multiple of 8, while x1 ends at the unpadded width. With sx
// = 2, tl.x = 101 and w1 = 101, x0 is 202, outWidth is 104 * 2 = 208 and x1 is 202 + 202 - 1 =
// 403, so the last six columns written lie outside the rectangle.
OverlayDisplayBand DisplayBandOf(const OverlayBitmap& e, int i, const UpscalerLimits& lim) {
    OverlayDisplayBand d;
    const int32_t DW = e.displayWidth, DH = e.displayHeight;
    if (e.width < 1 || e.height < 1 || DW < 1 || DH < 1 || !e.displayBlock) return d;
    const OverlayPoint tl = e.bandTopLeft[static_cast<size_t>(i)];
    const OverlayPoint br = e.bandBottomRight[static_cast<size_t>(i)];
    const int32_t w1 = br.x - tl.x + 1, h1 = br.y - tl.y + 1;
    // The 2x image and its blur rows hold bands of the frame's buffer size.
    if (Round8(w1) > lim.bufferStride || h1 > lim.bufferHeight) return d;
    if (lim.displayWidth != DW || lim.displayHeight != DH) return d;
    const float sx = static_cast<float>(DW) / static_cast<float>(e.width);
    const float sy = static_cast<float>(DH) / static_cast<float>(e.height);
    const int32_t x0 = Rint(static_cast<float>(tl.x) * sx), y0 = Rint(static_cast<float>(tl.y) * sy);
    // Rounding can move a start inside the image onto the display's edge: column 99 of 100 at sx =
    // 0.5 gives 49.5, which rounds to 50 = DW.
    if (x0 >= DW || y0 >= DH) return d;
    // The upscaler writes outW x outH samples: never past the display.
    const int32_t outW = std::min(Rint(static_cast<float>(Round8(w1)) * sx), DW - x0);
    const int32_t outH = std::min(Rint(static_cast<float>(h1) * sy), DH - y0);
    if (outW < 1 || outH < 1) return d;
    d.x0 = x0;
    d.y0 = y0;
    // Truncation drops a last column the band covers only in part; a band narrower than one
    // display column gets x1 = x0 - 1 and so counts as empty.
    d.x1 = std::min(x0 + static_cast<int32_t>(std::trunc(static_cast<float>(w1) * sx)) - 1, x0 + outW - 1);
    d.y1 = std::min(y0 + Rint(static_cast<float>(h1) * sy) - 1, y0 + outH - 1);
    d.outWidth = outW;
    d.outHeight = outH;
    return d;
}

// Alpha is only read, so a sample filled here never becomes a source itself. Where several opaque
// pixels reach one sample, the last in row order wins.
void SpreadOverlayColour(OverlayBitmap& e, int i) {
    const OverlayPoint tl = e.bandTopLeft[static_cast<size_t>(i)];
    const OverlayPoint br = e.bandBottomRight[static_cast<size_t>(i)];
    const int32_t w1 = br.x - tl.x + 1, h1 = br.y - tl.y + 1, s = e.packedStride;
    const size_t at = static_cast<size_t>(e.PackedRow(i)) * static_cast<size_t>(s);
    const uint8_t* a = e.sourceAlpha + at;
    uint8_t* planes[3] = {e.sourceY + at, e.sourceU + at, e.sourceV + at};
    static constexpr int kDir[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}}; // up, left, right, down
    for (int32_t r = 0; r < h1; ++r)
        for (int32_t c = 0; c < w1; ++c) {
            const ptrdiff_t from = static_cast<ptrdiff_t>(r) * s + c;
            if (!a[from]) continue;
            for (const auto& d : kDir) {
                for (int step = 1; step <= 2; ++step) {
                    const int32_t nc = c + d[0] * step, nr = r + d[1] * step;
                    if (nc < 0 || nc >= w1 || nr < 0 || nr >= h1) break;
                    const ptrdiff_t to = static_cast<ptrdiff_t>(nr) * s + nc;
                    // A sample with alpha of its own keeps its colour and ends the run; alphas
                    // 255, 0, 0, 0 fill columns 1 and 2 and leave column 3.
                    if (a[to]) break;
                    for (uint8_t* p : planes) p[to] = p[from];
                }
            }
        }
}

void PrepareOverlayEntry(OverlayBitmap& e, Upscaler2x& up, const UpscalerLimits& lim, int32_t sharpenLevel) {
    if (e.transparent || !e.forPreparation) return;
    e.displayTopLeft.clear();
    e.displayBottomRight.clear();
    e.displayRowOffset.clear();
    const int32_t DW = e.displayWidth, s = e.packedStride;
    for (int32_t i = 0; i < e.bandCount; ++i) {
        SpreadOverlayColour(e, i);
        const OverlayDisplayBand d = DisplayBandOf(e, i, lim);
        // Pushed before the empty check, so that index i names the same band in these lists as in
        // bandTopLeft.
        e.displayTopLeft.push_back({d.x0, d.y0});
        e.displayBottomRight.push_back({d.x1, d.y1});
        e.displayRowOffset.push_back(DW * d.y0);
        if (d.Empty()) continue;
        const OverlayPoint tl = e.bandTopLeft[static_cast<size_t>(i)];
        const OverlayPoint br = e.bandBottomRight[static_cast<size_t>(i)];
        const int32_t w1 = br.x - tl.x + 1, h1 = br.y - tl.y + 1;
        const size_t src = static_cast<size_t>(e.PackedRow(i)) * static_cast<size_t>(s);
        const size_t dst = static_cast<size_t>(d.y0) * static_cast<size_t>(DW) + static_cast<size_t>(d.x0);
        // The band's display samples start out transparent, whatever the
        // upscaler leaves unwritten.
        for (uint8_t* plane : {e.displayAlpha, e.displayY, e.displayU, e.displayV})
            for (int32_t r = 0; r < d.outHeight; ++r)
                std::memset(plane + dst + static_cast<size_t>(r) * static_cast<size_t>(DW), 0,
                            static_cast<size_t>(d.outWidth));
        // Source rows are s apart and output rows DW apart, so a band lands in place inside the
        // full display plane.
        up.Init(Round8(w1), h1, d.outWidth, d.outHeight, s, DW);
        // A band the upscaler refuses is left transparent (and drawn nowhere).
        if (!up.Accepted()) {
            // For a band at (10, 20) the inclusive corner becomes (9, 19), a rectangle without
            // samples.
            e.displayBottomRight.back() = {d.x0 - 1, d.y0 - 1};
            continue;
        }
        const int32_t outW = std::min(d.outWidth, up.OutWidth()), outH = std::min(d.outHeight, up.OutHeight());
        up.Process(e.sourceAlpha + src, e.displayAlpha + dst);
        up.Process(e.sourceU + src, e.displayU + dst);
        up.Process(e.sourceV + src, e.displayV + dst);
        up.HighlightKeyValue(e.sourceY + src, static_cast<int32_t>(e.bandMaxLuma[static_cast<size_t>(i)]),
                             static_cast<int32_t>(e.bandMinLuma[static_cast<size_t>(i)]));
        uint8_t* luma = up.OutputBuffer();
        if (!luma) continue;
        up.Process(e.sourceY + src, luma);
        up.Sharpen(luma, sharpenLevel);
        // Rows of the luma buffer are read DW apart, as in the display planes; only outW samples
        // of each are copied, so the columns beside the band stay untouched.
        for (int32_t r = 0; r < outH; ++r)
            std::memcpy(e.displayY + dst + static_cast<size_t>(r) * static_cast<size_t>(DW),
                        luma + static_cast<size_t>(r) * static_cast<size_t>(DW), static_cast<size_t>(outW));
    }
    e.prepared = 1;
}

} // namespace qz
