#pragma once
// Draws an overlay entry into a picture: its own image at image size (the
// span blend) or its prepared display-size planes. Rows are bottom-up: the
// overlay's row y lands on picture row H - 1 - y, H the image height for the
// span blend and the picture's (or view's) height for the display planes,
// whatever the display height. Every band is clipped to the
// target, so an overlay larger than the picture or the view writes nothing
// outside it. No lock of its own: the caller holds the overlay queue's.
#include <climits>
#include <cstdint>

#include "common/CpuCount.h"
#include "pipeline/OverlayBlendKernels.h"

namespace qz {

class OverlayBitmap;

// A picture, or one view of a side-by-side picture: luma columns [0, width)
// and rows [0, height) may be written, chroma (rows pitch / 2 apart) columns
// [0, width / 2) and rows [0, height / 2).
struct OverlayTarget {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Where the prepared planes go.
struct OverlayPlacement {
    // Luma column of overlay column x: x + shift.
    int32_t shift = 0;
    // Chroma column of the first sample (overlay column xe, x0 rounded up
    // to even): xe / 2 + chromaShift, or (xe + shift) / 2 with compareChroma.
    int32_t chromaShift = 0;
    bool compareChroma = false;
    // Chroma samples up to x1 inclusive (luma always stops before x1).
    bool chromaInclusive = false;
    // Only overlay columns clipLeft <= x < clipRight... of each band are kept
    // (x0 := max(x0, clipLeft), x1 := min(x1, clipRight)).
    int32_t clipLeft = 0;
    int32_t clipRight = INT32_MAX;
};

class OverlayBlend {
public:
    explicit OverlayBlend(Isa isa = GlobalCpu().Level());

    // The entry's image; columns move by shift (luma) and chromaShift.
    void Spans(const OverlayBitmap& entry, const OverlayTarget& target, int32_t shift = 0,
               int32_t chromaShift = 0) const;
    // The display planes of a prepared entry, by its display rectangles.
    void Prepared(const OverlayBitmap& entry, const OverlayTarget& target, const OverlayPlacement& placement) const;
    // A prepared entry into scaled output: in compare modes 3 and 4 only the
    // overlay's centre half [q, 3q), q = width / 4, moved left (3) or right
    // (4) by q, as the scaler moved the picture.
    void ScaledOutput(const OverlayBitmap& entry, const OverlayTarget& target, uint32_t compareMode) const;
    // Both views of a side-by-side picture (target: the whole frame); the
    // left view shifted by offset, unless a band would then leave its view,
    // in which case neither view is shifted. Returns the offset used.
    int32_t Stereo(const OverlayBitmap& entry, const OverlayTarget& target, int32_t offset) const;

private:
    const OverlayBlendKernels* k_;
};

} // namespace qz
