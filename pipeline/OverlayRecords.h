#pragma once
// The host's overlay records.
#include <cstdint>

namespace qz {

// Picture of 4 bytes per pixel (V, U, Y, alpha), rows bottom-up, no padding.
struct OverlayImageRecord {
    const uint8_t* image = nullptr;
    uint8_t sticky = 0;
    int64_t startTime = 0; // 100 ns
    int64_t endTime = 0;
};

struct OverlayGeometry {
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
};

} // namespace qz
