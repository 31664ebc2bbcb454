#pragma once
// Per-16x16-block motion record of a frame, 68 words of 32 bits.
//
// One record per block of the padded, bordered input grid, in raster order.
// Source frames carry what motion estimation found between the two newest
// input frames; an interpolated output frame keeps the interpolator's
// projected pairs, costs, classes and refined vectors in its own array.
#include <cstddef>
#include <cstdint>

namespace qz {

// Offsets in Q16 pixels from a position of an interpolated picture to its
// sampling positions in the older and in the newer source.
struct MotionVector16 {
    int32_t prevDx;
    int32_t prevDy;
    int32_t nextDx;
    int32_t nextDy;
};

inline constexpr MotionVector16 MakeVector16(int32_t prevDx, int32_t prevDy, int32_t nextDx, int32_t nextDy) {
    return MotionVector16{prevDx, prevDy, nextDx, nextDy};
}

inline void CopyVector16(MotionVector16* to, const MotionVector16& from) { *to = from; }

// Whole-pixel displacement of a block, as motion estimation finds it.
struct BlockVector {
    int32_t x;
    int32_t y;
};

struct MotionBlockRecord {
    // Source view. The newer frame of a pair holds forwardCost and
    // forwardVector: the older frame's block at this grid position is found,
    // displaced by the vector, in the newer frame. The older frame holds
    // backwardCost and backwardVector: the newer frame's block is found,
    // displaced by the vector, in the older frame.
    int32_t forwardCost;  // word 0
    int32_t backwardCost; // word 1
    union {
        MotionVector16 newerPair; // words 2..5, output view
        struct {
            int32_t reservedSource2[2];
            BlockVector forwardVector; // words 4, 5, source view
        };
    };
    union {
        MotionVector16 olderPair; // words 6..9, output view
        struct {
            BlockVector backwardVector; // words 6, 7, source view
            int32_t reservedSource8[2];
        };
    };

    // Output view, written by the interpolator.
    int32_t selectedCost;  // word 10
    int32_t newerPairCost; // 11
    int32_t olderPairCost; // 12
    int32_t newerHits;     // 13
    int32_t olderHits;     // 14
    uint32_t roughness;    // 15: Q16 pixels
    int32_t blockClass;    // 16: 0 good, 1 refine, 2 dropped
    // Bit 0 the block is refined; bit 1+q quadrant q needs the 4x4 search;
    // bit 5+k sub-block k failed its 4x4 check.
    uint32_t refineFlags; // 17
    // Every vector pointer names the zero sentinel or a pair of the same
    // output frame's own records.
    const MotionVector16* baseVector;     // words 18, 19: the vector before refinement
    const MotionVector16* subVectors[16]; // words 20..51, Z order; [0] is the block's vector
    int32_t subCosts[16];                 // words 52..67; a quadrant's 8x8 cost sits in its first element
};

static_assert(sizeof(MotionBlockRecord) == 272, "MotionBlockRecord is 68 words");
static_assert(offsetof(MotionBlockRecord, newerPair) == 8 && offsetof(MotionBlockRecord, forwardVector) == 16);
static_assert(offsetof(MotionBlockRecord, olderPair) == 24 && offsetof(MotionBlockRecord, backwardVector) == 24);
static_assert(offsetof(MotionBlockRecord, selectedCost) == 40 && offsetof(MotionBlockRecord, refineFlags) == 68);
static_assert(offsetof(MotionBlockRecord, baseVector) == 72 && offsetof(MotionBlockRecord, subVectors) == 80);
static_assert(offsetof(MotionBlockRecord, subCosts) == 208);

} // namespace qz
