#pragma once
// One entry of the overlay queue: a copy of a host overlay picture, the
// alpha bands found in it, and (for entries made while enhancement is on)
// the bands packed into planes for preparation and the display-size planes
// that preparation fills.
#include <cstdint>
#include <vector>

#include "pipeline/OverlayRecords.h"

namespace qz {

struct OverlayPoint {
    int32_t x = 0;
    int32_t y = 0;
};

class OverlayBitmap {
public:
    OverlayBitmap();
    ~OverlayBitmap();
    OverlayBitmap(const OverlayBitmap&) = delete;
    OverlayBitmap& operator=(const OverlayBitmap&) = delete;

    // The largest side an entry takes; a geometry beyond it gets no buffers.
    static constexpr int32_t kMaxSide = 8192;

    // Takes the four sizes (negative or oversize sides count as 0); buffers
    // that no longer fit are freed, and Load makes the missing ones, so an
    // entry never used costs nothing. Always true.
    bool SetGeometry(const OverlayGeometry& geometry);
    // (Re)makes every buffer for the sizes already set; false when an
    // allocation failed (the entry then has no buffers).
    [[nodiscard]] bool AllocateBuffers();
    // Makes the picture copy and, with `withPlanes`, the packed and display
    // planes, where missing; false when an allocation failed (the entry then
    // has no buffers).
    [[nodiscard]] bool EnsureBuffers(bool withPlanes);
    // Exchanges sizes and buffers with another entry (contents and bands go
    // too), so that buffers can be made outside the queue's lock.
    void SwapBuffers(OverlayBitmap& other);
    void FreeBuffers();
    bool HasBuffers() const { return image != nullptr; }

    // Copies the record's pixels (width x height x 4 bytes) and finds the
    // bands; packs them when forPreparation is set. Without buffers the
    // entry stays empty and transparent.
    void Load(const OverlayImageRecord* record);
    // Empties the entry: no band, transparent, not prepared.
    void Clear();

    int32_t BandCount() const { return bandCount; }
    // Packed plane row of band i's first row.
    int32_t PackedRow(int i) const { return bandPackedRow[static_cast<size_t>(i)]; }
    // Rows the packed planes hold: every band with its margins fits.
    static int32_t PackedRowsFor(int32_t height);
    static int32_t PackedStrideFor(int32_t width) { return (width + 7) & ~7; }

    uint8_t* image = nullptr;
    // Packed source planes (stride packedStride, packedRows rows each).
    uint8_t* sourceBlock = nullptr;
    uint8_t* sourceAlpha = nullptr;
    uint8_t* sourceY = nullptr;
    uint8_t* sourceU = nullptr;
    uint8_t* sourceV = nullptr;
    // Display planes (stride displayWidth).
    uint8_t* displayBlock = nullptr;
    uint8_t* displayAlpha = nullptr;
    uint8_t* displayY = nullptr;
    uint8_t* displayU = nullptr;
    uint8_t* displayV = nullptr;
    uint8_t sticky = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    int32_t width = 0, height = 0, displayWidth = 0, displayHeight = 0;
    int32_t packedStride = 0, packedRows = 0;
    std::vector<uint32_t> bandMaxLuma, bandMinLuma;
    int32_t bandCount = 0;
    std::vector<OverlayPoint> bandTopLeft, bandBottomRight;
    std::vector<OverlayPoint> displayTopLeft, displayBottomRight;
    std::vector<int32_t> bandByteOffset, bandRowOffset, displayRowOffset;
    std::vector<int32_t> bandPackedRow;
    uint8_t prepared = 0;
    uint8_t transparent = 1;
    uint8_t forPreparation = 0;

private:
    void FreeDisplayBlock();
    // The sizes the buffers were made for.
    int32_t madeWidth_ = 0, madeHeight_ = 0, madeDisplayWidth_ = 0, madeDisplayHeight_ = 0;

public:
    // Changes with every load and every clear: a frame that picked the entry
    // blends it only while this is what it picked.
    uint64_t generation = 0;

private:
    void ReserveBands();
    void PackBands();
};

} // namespace qz
