#pragma once
// Detail and matching cost of small luma blocks; called for every block and
// every candidate position of the motion searches, from any thread.
#include <cstdint>

namespace qz {

// Sum over rows 0..size-2 and columns 0..size-1 of the absolute difference to
// the right neighbour and to the lower neighbour. The horizontal differences
// reach column `size`, one sample right of the block, and the last row only
// enters as a lower neighbour. Sizes <= 1 give 0; size 16 gives at most 122400.
int CalcBlockActivity(const uint8_t* block, int stride, int size);

// Sum of absolute differences of the 16x16 blocks at a (the displaced
// candidate, any alignment) and b (the block being matched), same stride.
int CalcBlockSAD16(const uint8_t* a, const uint8_t* b, int stride);

// The individual paths, exposed so that tests and benches can run each one
// whatever the processor; the two functions above choose among them.
namespace block_metrics {

int ActivityRef(const uint8_t* block, int stride, int size);
int Activity16SSE2(const uint8_t* block, int stride);
int Activity16SSSE3(const uint8_t* block, int stride); // needs SSSE3
int Activity8SSE2(const uint8_t* block, int stride);
int ActivityAnySSE2(const uint8_t* block, int stride, int size);

int Sad16Ref(const uint8_t* a, const uint8_t* b, int stride);
// a, b and stride all multiples of 16.
int Sad16AlignedSSE2(const uint8_t* a, const uint8_t* b, int stride);
int Sad16UnalignedSSE2(const uint8_t* a, const uint8_t* b, int stride);

} // namespace block_metrics
} // namespace qz
