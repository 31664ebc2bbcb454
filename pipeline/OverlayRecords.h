#pragma once
// The host's overlay records.
#include <cstddef>
#include <cstdint>

namespace qz {

// The host's overlay record; the library reads only the four named fields.
// Pixels: width x height (as last set by SetOverlayRect), 4 bytes each
// (V, U, Y, alpha), rows exactly 4 x width bytes, stored bottom-up.
struct OverlayImageRecord {
    const uint8_t* image = nullptr; // 0
    uint8_t reserved[80] = {};      // 8: not read
    uint8_t sticky = 0;             // 88: nonzero keeps the image current regardless of its times
    int64_t startTime = 0;          // 96: 100 ns, the frames' clock
    int64_t endTime = 0;            // 104
};
static_assert(offsetof(OverlayImageRecord, image) == 0);
static_assert(offsetof(OverlayImageRecord, sticky) == 88);
static_assert(offsetof(OverlayImageRecord, startTime) == 96);
static_assert(offsetof(OverlayImageRecord, endTime) == 104);

struct OverlayGeometry {
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
};

} // namespace qz
