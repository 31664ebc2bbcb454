/*
 * Takes in one overlay image of four bytes per pixel, finds the bands of rows that contain alpha
 * and, when asked to serve preparation, splits those bands into packed alpha, Y, U and V planes.
 * SetGeometry fixes the sizes first; Load then makes the buffers still missing, copies the image,
 * records each band's box and offsets in parallel arrays and ends with PackBands. Clear empties
 * these results but leaves the memory, so one set of buffers serves many loads while its sizes
 * still fit.
 */
#include "pipeline/OverlayBitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/System.h"

namespace qz {

namespace {

// kMaxSide itself passes; anything above it, or negative, becomes 0, which SetGeometry treats as
// no image or no display.
int32_t SideOrZero(int32_t v) { return v < 0 || v > OverlayBitmap::kMaxSide ? 0 : v; }

uint8_t* AllocZeroed(size_t bytes) {
    return static_cast<uint8_t*>(AlignedAllocZeroed(bytes));
}

bool RowHasAlpha(const uint8_t* row, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        if (row[4 * x + 3]) return true;
    return false;
}

} // namespace

OverlayBitmap::OverlayBitmap() = default;

OverlayBitmap::~OverlayBitmap() { FreeBuffers(); }

// Bands are separated by at least one transparent row, and each takes one
// row of margin above and below, so neighbouring bands may share a row: at
// most ceil(h / 2) bands, whose rows add up to at most h + ceil(h / 2) - 1.
int32_t OverlayBitmap::PackedRowsFor(int32_t h) { return h < 1 ? 0 : h + (h + 1) / 2 - 1; }

// Only the sizes: the buffers are made by the first Load that needs them,
// and those that still fit the new sizes are kept.
bool OverlayBitmap::SetGeometry(const OverlayGeometry& g) {
    width = SideOrZero(g.imageWidth);
    height = SideOrZero(g.imageHeight);
    displayWidth = SideOrZero(g.displayWidth);
    displayHeight = SideOrZero(g.displayHeight);
    // One missing side empties the pair, so 720 x 0 becomes 0 x 0 and later code can rely on both
    // sides being positive or both zero.
    if (width < 1 || height < 1) width = height = 0;
    if (displayWidth < 1 || displayHeight < 1) displayWidth = displayHeight = 0;
    // The made sizes describe the blocks now held, not the sizes asked for. A new image size drops
    // the display block too, while a new display size alone keeps the image and the source planes.
    if (width != madeWidth_ || height != madeHeight_) FreeBuffers();
    if (displayWidth != madeDisplayWidth_ || displayHeight != madeDisplayHeight_) FreeDisplayBlock();
    // Runs even when the sizes are unchanged, so a loaded image has to be loaded again after this
    // call.
    Clear();
    return true;
}

// Makes all buffers ahead of the first Load, always afresh. An empty image size also gives true,
// with nothing allocated.
bool OverlayBitmap::AllocateBuffers() {
    FreeBuffers();
    Clear();
    return EnsureBuffers(true);
}

bool OverlayBitmap::EnsureBuffers(bool withPlanes) {
    if (width < 1 || height < 1) return true;
    // Each block is tested by itself: an entry first loaded without planes keeps its image and
    // gains the planes on a later call that asks for them.
    if (!image) {
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        image = static_cast<uint8_t*>(AlignedAlloc(pixels * 4));
        if (!image) return false;
        madeWidth_ = width;
        madeHeight_ = height;
        ReserveBands();
    }
    if (!withPlanes) return true;
    if (!sourceBlock) {
        packedStride = PackedStrideFor(width);
        packedRows = PackedRowsFor(height);
        const size_t packed = static_cast<size_t>(packedStride) * static_cast<size_t>(packedRows);
        // Zeroed: the padding columns of the packed planes are read as alpha 0.
        sourceBlock = AllocZeroed(packed * 4);
        if (!sourceBlock) {
            // The image goes as well, which sets the made sizes back to 0, so the next attempt
            // starts from nothing instead of from a partial set.
            FreeBuffers();
            return false;
        }
        // Four planes of equal size share one block. Only the block pointer is ever freed; the
        // plane pointers just point into it and must be reset along with it.
        sourceAlpha = sourceBlock;
        sourceY = sourceBlock + packed;
        sourceU = sourceBlock + 2 * packed;
        sourceV = sourceBlock + 3 * packed;
    }
    const size_t display = static_cast<size_t>(displayWidth) * static_cast<size_t>(displayHeight);
    if (display && !displayBlock) {
        // A display plane is read only where preparation wrote: not cleared.
        displayBlock = static_cast<uint8_t*>(AlignedAlloc(display * 4));
        if (!displayBlock) {
            FreeBuffers();
            return false;
        }
        madeDisplayWidth_ = displayWidth;
        madeDisplayHeight_ = displayHeight;
        displayAlpha = displayBlock;
        displayY = displayBlock + display;
        displayU = displayBlock + 2 * display;
        displayV = displayBlock + 3 * display;
    }
    return true;
}

// Loading appends to the band arrays; with room for the most bands an image
// of this height can have, it never allocates.
void OverlayBitmap::ReserveBands() {
    const size_t n = static_cast<size_t>((height + 1) / 2);
    for (auto* v : {&bandMaxLuma, &bandMinLuma}) v->reserve(n);
    for (auto* v : {&bandTopLeft, &bandBottomRight, &displayTopLeft, &displayBottomRight}) v->reserve(n);
    for (auto* v : {&bandByteOffset, &bandRowOffset, &displayRowOffset, &bandPackedRow}) v->reserve(n);
}

void OverlayBitmap::FreeBuffers() {
    AlignedFree(image);
    AlignedFree(sourceBlock);
    image = sourceBlock = nullptr;
    sourceAlpha = sourceY = sourceU = sourceV = nullptr;
    packedStride = packedRows = 0;
    madeWidth_ = madeHeight_ = 0;
    FreeDisplayBlock();
}

void OverlayBitmap::FreeDisplayBlock() {
    AlignedFree(displayBlock);
    displayBlock = nullptr;
    displayAlpha = displayY = displayU = displayV = nullptr;
    madeDisplayWidth_ = madeDisplayHeight_ = 0;
}

// Exchanges memory, not content: both sides end up cleared and need a new Load. forPreparation
// stays with its object, and a side that lacks planes for it gets them from EnsureBuffers.
void OverlayBitmap::SwapBuffers(OverlayBitmap& o) {
    std::swap(image, o.image);
    std::swap(sourceBlock, o.sourceBlock);
    std::swap(sourceAlpha, o.sourceAlpha);
    std::swap(sourceY, o.sourceY);
    std::swap(sourceU, o.sourceU);
    std::swap(sourceV, o.sourceV);
    std::swap(displayBlock, o.displayBlock);
    std::swap(displayAlpha, o.displayAlpha);
    std::swap(displayY, o.displayY);
    std::swap(displayU, o.displayU);
    std::swap(displayV, o.displayV);
    std::swap(width, o.width);
    std::swap(height, o.height);
    std::swap(displayWidth, o.displayWidth);
    std::swap(displayHeight, o.displayHeight);
    std::swap(packedStride, o.packedStride);
    std::swap(packedRows, o.packedRows);
    // The made sizes travel with the blocks they describe; otherwise SetGeometry would keep a
    // block of the wrong size.
    std::swap(madeWidth_, o.madeWidth_);
    std::swap(madeHeight_, o.madeHeight_);
    std::swap(madeDisplayWidth_, o.madeDisplayWidth_);
    std::swap(madeDisplayHeight_, o.madeDisplayHeight_);
    // The arrays are emptied below, but their reserved capacity matches the image height and so
    // has to move with the image.
    std::swap(bandMaxLuma, o.bandMaxLuma);
    std::swap(bandMinLuma, o.bandMinLuma);
    std::swap(bandTopLeft, o.bandTopLeft);
    std::swap(bandBottomRight, o.bandBottomRight);
    std::swap(displayTopLeft, o.displayTopLeft);
    std::swap(displayBottomRight, o.displayBottomRight);
    std::swap(bandByteOffset, o.bandByteOffset);
    std::swap(bandRowOffset, o.bandRowOffset);
    std::swap(displayRowOffset, o.displayRowOffset);
    std::swap(bandPackedRow, o.bandPackedRow);
    Clear();
    o.Clear();
}

// Emptying a vector keeps its capacity, which the reservation in ReserveBands depends on. The
// generation goes up on every call, so a changed value tells that earlier results are gone.
void OverlayBitmap::Clear() {
    bandMaxLuma.clear();
    bandMinLuma.clear();
    bandTopLeft.clear();
    bandBottomRight.clear();
    displayTopLeft.clear();
    displayBottomRight.clear();
    bandByteOffset.clear();
    bandRowOffset.clear();
    displayRowOffset.clear();
    bandPackedRow.clear();
    bandCount = 0;
    transparent = 1;
    prepared = 0;
    sticky = 0;
    startTime = endTime = 0;
    ++generation;
}

void OverlayBitmap::Load(const OverlayImageRecord* record) {
    const bool keepForPreparation = forPreparation != 0;
    Clear();
    forPreparation = keepForPreparation;
    if (!record) return;
    // The times are kept even if the image is absent or its buffers fail; the entry then has no
    // bands and stays transparent.
    startTime = record->startTime;
    endTime = record->endTime;
    // The buffers are made when an entry is first loaded; a failed
    // allocation leaves it empty and transparent.
    if (!record->image || !EnsureBuffers(forPreparation != 0) || !image) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // The record's rows must be contiguous, width * 4 bytes each with no padding between them.
    std::memcpy(image, record->image, rowBytes * static_cast<size_t>(height));

    for (int32_t y = 0; y < height;) {
        if (!RowHasAlpha(image + rowBytes * static_cast<size_t>(y), width)) {
            ++y;
            continue;
        }
        transparent = 0;
        const int32_t first = y;
        // Starting values are inverted so that the first row with alpha replaces both. The inner
        // loop scans that row again, so at least one row is always taken and the outer loop moves
        // on.
        int32_t minX = width - 1, maxX = 0;
        for (; y < height; ++y) {
            const uint8_t* row = image + rowBytes * static_cast<size_t>(y);
            int32_t lo = -1, hi = -1;
            for (int32_t x = 0; x < width; ++x)
                if (row[4 * x + 3]) {
                    if (lo < 0) lo = x;
                    hi = x;
                }
            if (lo < 0) break;
            minX = std::min(minX, lo);
            maxX = std::max(maxX, hi);
        }
        const int32_t end = y; // transparent row, or height
        // The box grows by one pixel on each side, clamped to the image. In a 64 x 48 image, alpha
        // in rows 3 to 5 and columns 10 to 20 ends at row 6 and gives (9, 2) to (21, 6), a row
        // offset of 128 and a byte offset of (128 + 9) * 4 = 548.
        const OverlayPoint tl{std::max(0, minX - 1), std::max(0, first - 1)};
        const OverlayPoint br{std::min(width - 1, maxX + 1), std::min(height - 1, end)};
        bandTopLeft.push_back(tl);
        bandBottomRight.push_back(br);
        bandRowOffset.push_back(width * tl.y);
        bandByteOffset.push_back((width * tl.y + tl.x) * 4);
        ++bandCount;
    }
    if (forPreparation && !transparent) PackBands();
}

// Band i's rows follow band i - 1's in the packed planes; each row holds
// round8(W1) columns from the band's left edge: image pixels while inside
// the image row, zero (alpha 0) past it.
void OverlayBitmap::PackBands() {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    int32_t row = 0;
    for (int32_t i = 0; i < bandCount; ++i) {
        const OverlayPoint tl = bandTopLeft[static_cast<size_t>(i)];
        const OverlayPoint br = bandBottomRight[static_cast<size_t>(i)];
        const int32_t w1 = br.x - tl.x + 1, h1 = br.y - tl.y + 1;
        const int32_t cols = PackedStrideFor(w1);
        // The rounded width can run past the image. With width 21 and a band over columns 10 to
        // 20, w1 is 11 and cols 16, so 11 columns are copied and 5 zeroed.
        const int32_t inside = std::min(cols, width - tl.x);
        bandPackedRow.push_back(row);
        uint32_t maxLuma = 0, minLuma = 255;
        // The row bound holds for the fullest case: height 5 with alpha in rows 0, 2 and 4 gives
        // bands of 2, 3 and 2 rows, exactly the 7 of PackedRowsFor.
        for (int32_t r = 0; r < h1 && row + r < packedRows; ++r) {
            const uint8_t* px = image + rowBytes * static_cast<size_t>(tl.y + r) + static_cast<size_t>(tl.x) * 4;
            const size_t at = static_cast<size_t>(row + r) * static_cast<size_t>(packedStride);
            uint8_t* a = sourceAlpha + at;
            uint8_t* py = sourceY + at;
            uint8_t* pu = sourceU + at;
            uint8_t* pv = sourceV + at;
            for (int32_t c = 0; c < inside; ++c) {
                pv[c] = px[4 * c + 0];
                pu[c] = px[4 * c + 1];
                py[c] = px[4 * c + 2];
                a[c] = px[4 * c + 3];
                // Only pixels with alpha count, so the transparent margin cannot pull the minimum
                // down. Each band has at least one such pixel, hence the starting 0 and 255 never
                // survive as a pair.
                if (a[c] && c < w1) {
                    maxLuma = std::max<uint32_t>(maxLuma, py[c]);
                    minLuma = std::min<uint32_t>(minLuma, py[c]);
                }
            }
            // Zeroing at allocation is not enough here, because an earlier load may have written
            // image pixels to these columns.
            for (int32_t c = inside; c < cols; ++c) a[c] = py[c] = pu[c] = pv[c] = 0;
        }
        bandMaxLuma.push_back(maxLuma);
        bandMinLuma.push_back(minLuma);
        row += h1;
    }
}

} // namespace qz
