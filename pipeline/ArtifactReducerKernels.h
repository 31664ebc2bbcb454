#pragma once
// Pixel work of the artifact reducer: block ranges and activity for the
// deringing gate, the 3x3 deringing filter, deblocking across the 8x8 grid
// and the four temporal blends against the motion-compensated previous
// output. Every kernel works in place on 8-bit planes. The engine takes the
// table once (ArtifactReducerKernelsFor) and calls through it.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

// Which sides of an 8x8 block lie on the plane's edge; the deringing reads
// one sample beyond the block and replicates the edge sample there.
enum DeringEdge : int { kDeringLeft = 1, kDeringRight = 2, kDeringTop = 4, kDeringBottom = 8 };

struct ArtifactReducerKernels {
    // Range (max - min) and mid ((max + min + 1) >> 1) of the two 8x8 blocks
    // side by side at p (8 rows of 16 samples): index 0 left, 1 right.
    void (*BlockRange16)(const uint8_t* p, int stride, int range[2], int mid[2]);
    // The same for one 8x8 block.
    void (*BlockRange8)(const uint8_t* p, int stride, int* range, int* mid);
    // Activity of the two 8x8 blocks side by side at p: over each block's 8
    // rows and 8 columns, |right neighbour - p| + |lower neighbour - p|. The
    // neighbours reach column 16 and row 8; when `rightEdge` or `bottomEdge`
    // is set that column or row lies outside the plane and the last one
    // stands for it (its differences are 0).
    void (*BlockActivity16)(const uint8_t* p, int stride, int rightEdge, int bottomEdge, int activity[2]);
    // 3x3 smoothing of the 8x8 block at p where the neighbourhood lies wholly
    // above `mid` or wholly at or below it, limited to +-level. Reads rows
    // -1..8 and columns -1..8 as they are before the call, replicating the
    // block's own edge samples on the sides named in `edges` (DeringEdge bits).
    void (*DeringBlock8)(uint8_t* p, int stride, int mid, int level, int edges);
    // Every 4-column segment of the horizontal edge between `row - stride`
    // and `row`, columns 0..width-1 (width a multiple of 4); reads 4 rows on
    // each side, changes only the two rows next to the edge.
    void (*DeblockHorizontalEdge)(uint8_t* row, int stride, int width, int qp);
    // The vertical edges at columns 8, 16, ... below width of the 4 rows at
    // `rows` (width a multiple of 8); reads 4 columns on each side.
    void (*DeblockVerticalEdges)(uint8_t* rows, int stride, int width, int qp);
    // Temporal blends of a block with its reference block (same stride),
    // each result limited to the current sample +-s.
    void (*BlendBlock16Avg)(uint8_t* cur, const uint8_t* ref, int stride, int s);
    void (*BlendBlock8Avg)(uint8_t* cur, const uint8_t* ref, int stride, int s);
    void (*BlendBlock16Weak)(uint8_t* cur, const uint8_t* ref, int stride, int s);
    void (*BlendBlock8Weak)(uint8_t* cur, const uint8_t* ref, int stride, int s);
};

// The plain set at Isa::Scalar, else the SSE2 set.
const ArtifactReducerKernels& ArtifactReducerKernelsFor(Isa isa);

} // namespace qz
