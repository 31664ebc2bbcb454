#pragma once
#include <cstdint>

namespace qz {

// The host's frame description, twelve 32-bit words copied whole.
struct FrameInfo {
    int32_t width = 0;         // 0
    int32_t height = 0;        // 1
    int32_t pitch = 0;         // 2: bytes per luma row
    int32_t warpParamA = -1;   // 3: stabiliser warper, divides the width
    int32_t warpParamB = -1;   // 4: stabiliser warper, divides the height
    int32_t bufferStride = 0;  // 5: allocation width only
    int32_t bufferHeight = 0;  // 6: allocation height only
    int32_t outputWidth = 0;   // 7
    int32_t outputHeight = 0;  // 8
    int32_t unused9 = 0;       // 9
    int32_t fieldParity = -1;  // 10: 0 or 1 while the frame carries one field
    uint8_t fieldOrder = 0;    // 11, byte 0: parity of the first field
    uint8_t sideBuffers = 0;   // 11, byte 1: nonzero adds luma side buffers
    uint8_t reserved11[2] = {0, 0};
};
static_assert(sizeof(FrameInfo) == 48, "FrameInfo is twelve 32-bit words");

inline constexpr int32_t Pad16(int32_t v) { return (v + 15) & ~15; }

// A w x h stream in rows and buffers padded to 16, shown at ow x oh (its own
// size when left out): where hosts, tests and benches start from.
inline FrameInfo MakeFrameInfo(int32_t w, int32_t h, int32_t ow = -1, int32_t oh = -1) {
    FrameInfo fi;
    fi.width = w;
    fi.height = h;
    fi.pitch = Pad16(w);
    fi.bufferStride = Pad16(w);
    fi.bufferHeight = Pad16(h);
    fi.outputWidth = ow < 0 ? w : ow;
    fi.outputHeight = oh < 0 ? h : oh;
    return fi;
}

} // namespace qz
