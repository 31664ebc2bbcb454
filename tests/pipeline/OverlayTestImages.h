/*
 * OverlayImage owns a zero-filled, hence fully transparent, pixel buffer that tests paint and then
 * lend out through Record, while Geometry sizes an entry and BandsOf reads back the bands it
 * found.
 */
#pragma once
// Overlay pictures for the tests: VUYA pixels, image rows in record order
// (row y is drawn on picture row H - 1 - y).
#include <cstdint>
#include <ostream>
#include <vector>

#include "pipeline/OverlayBitmap.h"
#include "pipeline/OverlayRecords.h"

namespace qz::test {

struct OverlayImage {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // w x h x 4
    OverlayImage(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0) {}
    // x and y must lie inside the picture. In an 8-wide one, pixel (3, 3) starts at byte (3 * 8 +
    // 3) * 4 = 108, its luma at 110.
    uint8_t* At(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
    void Set(int x, int y, uint8_t Y, uint8_t a, uint8_t U = 128, uint8_t V = 128) {
        uint8_t* p = At(x, y);
        p[0] = V;
        p[1] = U;
        p[2] = Y;
        p[3] = a;
    }
    // Both corners are included: (2, 2) to (9, 4) paints 8 x 3 pixels, and reversed corners paint
    // none.
    void Fill(int x0, int y0, int x1, int y1, uint8_t Y, uint8_t a, uint8_t U = 128, uint8_t V = 128) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, Y, a, U, V);
    }
    // The record borrows px, so this image must outlive each use of it.
    OverlayImageRecord Record(int64_t start = 0, int64_t end = 0, bool sticky = false) const {
        OverlayImageRecord r;
        r.image = px.data();
        r.startTime = start;
        r.endTime = end;
        r.sticky = sticky ? 1 : 0;
        return r;
    }
};

inline OverlayGeometry Geometry(int w, int h, int dw, int dh) { return OverlayGeometry{w, h, dw, dh}; }

struct Band {
    int x0, y0, x1, y1;
    bool operator==(const Band& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

// Lets a failed band comparison print coordinates instead of raw bytes.
inline std::ostream& operator<<(std::ostream& os, const Band& b) {
    return os << "(" << b.x0 << "," << b.y0 << ")-(" << b.x1 << "," << b.y1 << ")";
}

inline std::vector<Band> BandsOf(const OverlayBitmap& e) {
    std::vector<Band> out;
    for (int i = 0; i < e.bandCount; ++i)
        out.push_back({e.bandTopLeft[static_cast<size_t>(i)].x, e.bandTopLeft[static_cast<size_t>(i)].y,
                       e.bandBottomRight[static_cast<size_t>(i)].x, e.bandBottomRight[static_cast<size_t>(i)].y});
    return out;
}

} // namespace qz::test
