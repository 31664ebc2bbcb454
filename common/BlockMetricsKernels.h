#pragma once
// Detail and matching cost of small luma blocks; called for every block and
// every candidate position of the motion searches, from any thread. Callers
// take the table once (BlockMetricsKernelsFor) and call through it.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

struct BlockMetricsKernels {
    // Sum over rows 0..size-2 and columns 0..size-1 of the absolute
    // difference to the right neighbour and to the lower neighbour. The
    // horizontal differences reach column `size`, one sample right of the
    // block, and the last row only enters as a lower neighbour. Sizes <= 1
    // give 0; size 16 gives at most 122400. Sizes 16 and 8 have their own
    // paths, any other size is served too.
    int (*CalcBlockActivity)(const uint8_t* block, int stride, int size);
    // Sum of absolute differences of the 16x16 blocks at a (the displaced
    // candidate, any alignment) and b (the block being matched), same stride.
    int (*CalcBlockSAD16)(const uint8_t* a, const uint8_t* b, int stride);
};

// The plain set at Isa::Scalar; the best set the level allows otherwise.
const BlockMetricsKernels& BlockMetricsKernelsFor(Isa isa);

} // namespace qz
