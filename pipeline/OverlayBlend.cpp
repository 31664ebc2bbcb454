/*
 * Blends the bands of an overlay entry into planar luma and chroma by clipping each band to the
 * target and handing runs of a row to the kernels. Spans reads the packed image, Prepared the
 * display planes. ScaledOutput and Stereo only work out shifts, clips and views, then call these
 * two. The entry is only read and the object keeps nothing but its kernel table, but each blend
 * mixes with what the target already holds, so drawing an entry twice makes it denser.
 */
#include "pipeline/OverlayBlend.h"

#include <algorithm>
#include <cstddef>

#include "common/CompareView.h"
#include "pipeline/OverlayBitmap.h"

namespace qz {

namespace {

// Floor division by 2 (the shifted chroma start may be negative).
inline int32_t Half(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// The row is widened before the multiplication, so the byte offset of a far row in a large plane
// can't overflow 32 bits.
inline uint8_t* Row(uint8_t* plane, int32_t row, int32_t pitch) {
    return plane + static_cast<ptrdiff_t>(row) * pitch;
}

} // namespace

// The kernel table is a function-local static, so the stored pointer stays valid for the rest of
// the program.
OverlayBlend::OverlayBlend(Isa isa) : k_(&OverlayBlendKernelsFor(isa)) {}

void OverlayBlend::Spans(const OverlayBitmap& e, const OverlayTarget& t, int32_t shift, int32_t chromaShift) const {
    if (e.bandCount < 1 || !e.image || !t.y || t.width < 1 || t.height < 1) return;
    const int32_t H = e.height;
    const size_t rowBytes = static_cast<size_t>(e.width) * 4;
    const int32_t cw = t.width / 2, ch = t.height / 2, cpitch = t.pitch / 2;
    for (int32_t b = 0; b < e.bandCount; ++b) {
        const OverlayPoint tl = e.bandTopLeft[static_cast<size_t>(b)];
        const OverlayPoint br = e.bandBottomRight[static_cast<size_t>(b)];
        // Luma: columns x0..x1 landing inside the target.
        const int32_t lx0 = std::max(tl.x, -shift), lx1 = std::min(br.x, t.width - 1 - shift);
        // Both ends are inclusive here. With shift -10, a band starting at column 4 is cut to
        // start at 10, which lands on target column 0.
        if (lx0 <= lx1) {
            for (int32_t y = tl.y; y <= br.y; ++y) {
                const int32_t row = H - 1 - y;
                if (row < 0 || row >= t.height) continue;
                k_->blendLumaPacked(Row(t.y, row, t.pitch) + lx0 + shift,
                                    e.image + rowBytes * static_cast<size_t>(y) + static_cast<size_t>(lx0) * 4,
                                    lx1 - lx0 + 1);
            }
        }
        // Chroma: the odd overlay row of each pair, even columns.
        if (!t.u || !t.v) continue;
        // Chroma is sampled at even columns only, so a band one column wide at an odd column gets
        // luma but no chroma.
        const int32_t xe = tl.x + (tl.x & 1);
        if (xe > br.x) continue;
        const int32_t base = xe / 2 + chromaShift;
        const int32_t samples = (br.x - xe) / 2 + 1;
        // k0 and k1 bound the sample index, k1 excluded. With xe 6, br.x 11 and chromaShift -4,
        // base is -1 and samples is 3, so sample 0 is dropped and column 8 lands on chroma column
        // 0.
        const int32_t k0 = std::max(0, -base), k1 = std::min(samples, cw - base);
        if (k0 >= k1) continue;
        int32_t c = Half(H - 1 - tl.y);
        // c must step down even for skipped rows, or later rows would land on the wrong chroma
        // row. With H 8 and tl.y 2, overlay row 3 goes to chroma row 2, row 5 to 1.
        for (int32_t r = tl.y | 1; r <= br.y; r += 2, --c) {
            if (c < 0 || c >= ch) continue;
            const uint8_t* px = e.image + rowBytes * static_cast<size_t>(r) + static_cast<size_t>(xe + 2 * k0) * 4;
            k_->blendChromaPacked(Row(t.u, c, cpitch) + base + k0, Row(t.v, c, cpitch) + base + k0, px, k1 - k0);
        }
    }
}

// Rows flip by the picture's height, not the display's: a display smaller
// than the picture keeps its bottom rows on the picture's bottom rows, and
// one larger loses its top rows rather than the bottom ones.
void OverlayBlend::Prepared(const OverlayBitmap& e, const OverlayTarget& t, const OverlayPlacement& p) const {
    if (!e.prepared || !e.displayBlock || !t.y || t.width < 1 || t.height < 1) return;
    const int32_t DW = e.displayWidth, DH = e.displayHeight;
    const int32_t bands = std::min<int32_t>(e.bandCount, static_cast<int32_t>(e.displayTopLeft.size()));
    const int32_t cw = t.width / 2, ch = t.height / 2, cpitch = t.pitch / 2;
    for (int32_t b = 0; b < bands; ++b) {
        OverlayPoint tl = e.displayTopLeft[static_cast<size_t>(b)];
        OverlayPoint br = e.displayBottomRight[static_cast<size_t>(b)];
        // Inside the display planes, then inside the compare clip.
        tl.x = std::max({tl.x, 0, p.clipLeft});
        tl.y = std::max(tl.y, 0);
        br.x = std::min({br.x, DW - 1, p.clipRight});
        br.y = std::min(br.y, DH - 1);
        if (tl.x > br.x || tl.y > br.y) continue;
        // Luma: columns x0 <= x < x1.
        const int32_t lx0 = std::max(tl.x, -p.shift), lx1 = std::min(br.x, t.width - p.shift);
        // Unlike in Spans, the right end is excluded: a band of columns 0 to 99 draws 0 to 98.
        if (lx0 < lx1) {
            for (int32_t y = tl.y; y <= br.y; ++y) {
                const int32_t row = t.height - 1 - y;
                if (row < 0 || row >= t.height) continue;
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(DW) + static_cast<size_t>(lx0);
                k_->blendLumaPlanar(Row(t.y, row, t.pitch) + lx0 + p.shift, e.displayY + at, e.displayAlpha + at,
                                    lx1 - lx0);
            }
        }
        if (!t.u || !t.v) continue;
        const int32_t xe = tl.x + (tl.x & 1);
        const int32_t last = p.chromaInclusive ? br.x : br.x - 1;
        if (xe > last) continue;
        const int32_t base = p.compareChroma ? Half(xe + p.shift) : xe / 2 + p.chromaShift;
        const int32_t samples = (last - xe) / 2 + 1;
        const int32_t k0 = std::max(0, -base), k1 = std::min(samples, cw - base);
        if (k0 >= k1) continue;
        // Overlay rows y0, y0 + 2, ... while the odd counter stays inside.
        int32_t c = Half(t.height - 1 - tl.y);
        // r only decides when to stop, while y names the row read. For rows 4 to 6, r runs 5, 7,
        // so only row 4 gives chroma; for rows 5 to 7, both 5 and 7 do.
        for (int32_t r = tl.y | 1, y = tl.y; r <= br.y; r += 2, y += 2, --c) {
            if (c < 0 || c >= ch) continue;
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(DW) + static_cast<size_t>(xe + 2 * k0);
            k_->blendChromaPlanar(Row(t.u, c, cpitch) + base + k0, Row(t.v, c, cpitch) + base + k0, e.displayU + at,
                                  e.displayV + at, e.displayAlpha + at, k1 - k0);
        }
    }
}

void OverlayBlend::ScaledOutput(const OverlayBitmap& e, const OverlayTarget& t, uint32_t compareMode) const {
    OverlayPlacement p;
    if (compareMode == kCompareCentreProcessedLeft || compareMode == kCompareCentreProcessedRight) {
        // At width 640, q is 160: overlay columns 160 to 479 move to 0 to 319 or to 320 to 639.
        // Other modes keep the default placement, unshifted and unclipped.
        const int32_t q = t.width / 4;
        p.clipLeft = q;
        p.clipRight = 3 * q;
        p.shift = compareMode == kCompareCentreProcessedLeft ? -q : q;
        p.compareChroma = true;
    }
    Prepared(e, t, p);
}

int32_t OverlayBlend::Stereo(const OverlayBitmap& e, const OverlayTarget& whole, int32_t offset) const {
    const int32_t V2 = whole.width / 2;
    const bool prepared = e.prepared != 0;
    const auto& tls = prepared ? e.displayTopLeft : e.bandTopLeft;
    const auto& brs = prepared ? e.displayBottomRight : e.bandBottomRight;
    // Against the view, not the whole frame: a band ending at V2 - 1 - offset
    // or later would spill into the other view.
    for (size_t b = 0; b < tls.size() && b < brs.size() && offset != 0; ++b) {
        if (brs[b].x < tls[b].x) continue; // a band left out of preparation
        // One band that doesn't fit cancels the shift for the whole entry, which keeps its bands
        // aligned with each other. At V2 960 and offset 20, a band ending at 939 still fits and
        // one ending at 940 doesn't.
        if (tls[b].x + offset < 0 || brs[b].x + offset >= V2) offset = 0;
    }
    const int32_t h = offset / 2;
    OverlayTarget left = whole, right = whole;
    left.width = right.width = V2;
    right.y += V2;
    if (right.u) right.u += V2 / 2;
    if (right.v) right.v += V2 / 2;
    if (prepared) {
        // The placement is reused, so the unshifted right view has to be drawn before the shifts
        // for the left one are filled in.
        OverlayPlacement p;
        p.chromaInclusive = true;
        Prepared(e, right, p);
        p.shift = offset;
        p.chromaShift = h;
        Prepared(e, left, p);
    } else {
        Spans(e, left, offset, h);
        Spans(e, right);
    }
    return offset;
}

} // namespace qz
