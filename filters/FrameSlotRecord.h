#pragma once
// What the stabiliser keeps with each frame in its ring, behind the picture.
#include <cstddef>
#include <cstdint>

namespace qz {

// The values a frame carries down the chain besides its picture and times.
struct StabilizerFrameValues {
    uint32_t hostValueA;
    uint8_t noConversion;
    uint8_t isInterlacedInput;
    uint8_t skipArtifactReduction;
    uint8_t stereoPath;
    uint32_t hostValueB;
    uint32_t params[15]; // every KeyFrameParam value in member order
    uint8_t reservedProps[9];
    uint8_t pad[3];
};
static_assert(sizeof(StabilizerFrameValues) == 84);

struct FrameSlotRecord {
    uint8_t analysed;   // 0 when queued, 1 once analysed
    uint8_t outputDone; // the output callback has had the frame
    uint8_t sceneCut;   // the frame starts a new shot
    uint8_t pad0;
    uint32_t sequence;  // position in the current sequence
    int64_t startTime;  // 100 ns
    int64_t stopTime;
    StabilizerFrameValues values;
    float dx, dy;       // translation to the previous frame, pixels
    double angle;       // rotation estimate, radians
    float offsetX, offsetY; // correction chosen by the path smoothing
    double smoothedAngle;
    uint8_t spare[240 - 144];
};
static_assert(offsetof(FrameSlotRecord, dx) == 108);
static_assert(offsetof(FrameSlotRecord, smoothedAngle) == 136);
static_assert(sizeof(FrameSlotRecord) == 240, "a ring frame buffer ends in a 240-byte record");

// The ring buffer size for a picture of `frameBytes`: the record behind it,
// rounded to 16.
inline size_t SlotBufferBytes(size_t frameBytes) { return (frameBytes + 255) & ~static_cast<size_t>(15); }

} // namespace qz
