/*
 * Block matching by sum of absolute differences: for 16x16 blocks of the current plane it looks
 * for a whole-pixel displacement into the reference plane and keeps vector, cost and flags in a
 * grid of records. An instance is sized first, given its two planes, then prepared, which fills
 * the zero-displacement costs the search starts from. The search sweeps outward from a seed block,
 * so that found vectors serve as predictors for the blocks after them. Projecting the finished
 * field leaves a second grid that the next search reads as one more predictor. Instances may share
 * both grids while each keeps its own stamp map and candidate list.
 */
#include "common/MotionSearch.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/BlockMetricsKernels.h"
#include "common/CpuCount.h"
#include "platform/System.h"

namespace qz {

MotionSearch::MotionSearch() : MotionSearch(static_cast<uint32_t>(QueryCounter())) {}

MotionSearch::MotionSearch(uint32_t seed) : metrics_(&BlockMetricsKernelsFor(GlobalCpu().Level())) {
    // A stamp that differs between instances and runs; the search never
    // depends on its value, only on it being nonzero.
    std::minstd_rand generator(seed);
    // The remainder is 0..65534, so the stamp is 1..65535: it fits 16 bits and differs from the 0
    // of a cleared map cell.
    visitStamp = static_cast<uint16_t>(generator() % 65535u + 1u);
}

MotionSearch::~MotionSearch() { Free(); }

// Releases the grids only when this instance allocated them; a borrowed field is merely forgotten.
// Ownership then returns to true, so that grids allocated next are released again.
void MotionSearch::Free() {
    AlignedFree(stampMap);
    if (ownsField_) {
        AlignedFree(current);
        AlignedFree(projected);
    }
    stampMap = nullptr;
    current = nullptr;
    projected = nullptr;
    ownsField_ = true;
    stampOriginX_ = stampOriginY_ = stampStride_ = 0;
    stampCount_ = 0;
}

// Borrows the owner's grids by pointer, so the owner must be another instance and must keep its
// field for as long as this one searches. Geometry and plane pointers are copied as they are now;
// later changes in the owner do not arrive here. The seed is not copied.
bool MotionSearch::ShareFieldOf(const MotionSearch& owner) {
    Free();
    range = owner.range;
    borderBlocks = owner.borderBlocks;
    blockCount = owner.blockCount;
    planeWidth = owner.planeWidth;
    planeHeight = owner.planeHeight;
    blocksAcross = owner.blocksAcross;
    blocksDown = owner.blocksDown;
    refPlane = owner.refPlane;
    curPlane = owner.curPlane;
    current = owner.current;
    projected = owner.projected;
    // Set before the allocation below, because Free on failure would otherwise release the owner's
    // grids.
    ownsField_ = false;
    // Every position a block costs lies in its window of 2 range + 1 a side.
    stampStride_ = 2 * range + 1;
    stampCount_ = static_cast<size_t>(stampStride_) * stampStride_;
    stampMap = static_cast<uint16_t*>(AlignedAllocZeroed(stampCount_ * sizeof(uint16_t), 16));
    if (!stampMap) {
        Free();
        return false;
    }
    return true;
}

// Plane sizes include the border and must be multiples of 16. The planes are reset to null, so
// they have to be set after this call and before any preparation. On failure the geometry stays
// zero, since the fields are filled in only once all three allocations have succeeded.
bool MotionSearch::Configure(int newRange, int newBorderBlocks, int newPlaneWidth, int newPlaneHeight) {
    Free();
    range = borderBlocks = blockCount = planeWidth = planeHeight = blocksAcross = blocksDown = 0;
    seedX = seedY = 0;
    refPlane = curPlane = nullptr;
    if (newRange < 0 || newBorderBlocks < 0 || newPlaneWidth <= 0 || newPlaneHeight <= 0 || newPlaneWidth % 16 != 0 ||
        newPlaneHeight % 16 != 0)
        return false;

    const size_t positions = static_cast<size_t>(newPlaneWidth) * static_cast<size_t>(newPlaneHeight);
    // One record per 256 pixels, border blocks included: 1920x1088 gives 8160.
    const size_t blocks = positions / 256;
    // Every position a block costs lies in its window of 2 range + 1 a side,
    // and a stamp names one block: the map covers one window (132 KB at
    // range 128), not the plane (4.4 MB at 1080p, 17 MB at 2160p).
    stampStride_ = 2 * newRange + 1;
    stampCount_ = static_cast<size_t>(stampStride_) * stampStride_;
    stampMap = static_cast<uint16_t*>(AlignedAllocZeroed(stampCount_ * sizeof(uint16_t), 16));
    current = static_cast<BlockRecord*>(AlignedAllocZeroed(blocks * sizeof(BlockRecord), 16));
    projected = static_cast<BlockRecord*>(AlignedAllocZeroed(blocks * sizeof(BlockRecord), 16));
    if (!stampMap || !current || !projected) {
        Free();
        return false;
    }
    // A zeroed record would read as a projected vector (0, 0); the flag says that nothing has
    // landed there.
    for (size_t i = 0; i < blocks; ++i) projected[i].flags = kEmpty;

    range = newRange;
    borderBlocks = newBorderBlocks;
    planeWidth = newPlaneWidth;
    planeHeight = newPlaneHeight;
    blocksAcross = newPlaneWidth / 16;
    blocksDown = newPlaneHeight / 16;
    blockCount = static_cast<int32_t>(blocks);
    return true;
}

void MotionSearch::BeginBlock() {
    // Counting down instead of clearing the map per block; the map is cleared
    // only when the stamp wraps, once every 65535 blocks.
    if (--visitStamp == 0) {
        // Without this, cells left from 65535 blocks ago would match the reused stamps and their
        // positions would be skipped as visited.
        if (stampMap) std::memset(stampMap, 0, stampCount_ * sizeof(uint16_t));
        visitStamp = 65535;
    }
    candidateCount = 0;
    maxCandidateMagnitude = 0;
}

// Candidates beyond the limit are dropped and do not count towards the magnitude, which is |x| +
// |y|: (-3, 2) gives 5. Duplicates may stay in the list, as the stamps keep a position from being
// costed twice.
void MotionSearch::AddCandidate(int x, int y) {
    if (candidateCount >= kMaxCandidates) return;
    candidates[candidateCount++] = {x, y};
    maxCandidateMagnitude = std::max(maxCandidateMagnitude, std::abs(x) + std::abs(y));
}

// Takes the neighbours that the sweep has already passed: left, above and above right going
// forward, their mirror images going backward. The flag test is still needed, because the rows
// above the seed are unsearched during the forward sweep. The bounds keep border blocks out.
void MotionSearch::GatherCandidates(int bx, int by, bool forward) {
    const int b = borderBlocks;
    const int i = by * blocksAcross + bx;
    auto use = [this](int j) {
        if (current[j].flags & kDone) AddCandidate(current[j].mvx, current[j].mvy);
    };
    if (forward) {
        if (bx > b) use(i - 1);
        if (by > b) {
            use(i - blocksAcross);
            if (bx < blocksAcross - b - 1) use(i - blocksAcross + 1);
        }
    } else {
        if (bx < blocksAcross - b - 1) use(i + 1);
        if (by < blocksDown - b - 1) {
            use(i + blocksAcross);
            if (bx > b) use(i + blocksAcross - 1);
        }
    }
}

// Returns false, with cost untouched, for a position outside the window or already visited for
// this block. The window test must come first, since the stamp map covers no more than the window.
bool MotionSearch::TryPosition(int x, int y, const uint8_t* block, int* cost) {
    if (!InWindow(x, y)) return false;
    uint16_t& stamp = StampAt(x, y);
    if (stamp == visitStamp) return false;
    stamp = visitStamp;
    *cost = metrics_->CalcBlockSAD16(refPlane + static_cast<ptrdiff_t>(y) * planeWidth + x, block, planeWidth);
    if (costObserver_) costObserver_(costObserverContext_, x, y, *cost);
    return true;
}

// Needs BeginBlock for this block and a zeroCost computed from the present planes. The
// displacement is returned through out, the cost goes into the record; storing the vector there is
// left to the caller.
MotionSearch::Vec& MotionSearch::SearchBlock(Vec& out, Vec start, int index) {
    assert(index >= 0 && index < blockCount);
    assert(start.x >= 0 && start.x <= planeWidth - 16 && start.y >= 0 && start.y <= planeHeight - 16);
    BlockRecord& rec = current[index];
    const int sx = start.x, sy = start.y;
    int bestCost = rec.zeroCost;

    // No moving neighbour and a good zero match: nothing to cost.
    if (maxCandidateMagnitude <= 0 && bestCost < kAcceptCost) {
        rec.cost = bestCost;
        out = {0, 0};
        return out;
    }

    // Added only after the early return, so a projected vector alone does not force a search of a
    // still block that matches well.
    if (!(projected[index].flags & kEmpty)) AddCandidate(projected[index].mvx, projected[index].mvy);

    // Clamped so that the whole 16x16 block stays inside the plane: at width 1920 and range 128, a
    // start at 1840 gives maxX 1904, not 1968.
    window.minX = std::max(sx - range, 0);
    window.maxX = std::min(sx + range, planeWidth - 16);
    window.minY = std::max(sy - range, 0);
    window.maxY = std::min(sy + range, planeHeight - 16);

    // Not clamped like the window: a start at 16 with range 128 gives -112. Offsets from this
    // origin thus stay within 0..2 range.
    stampOriginX_ = sx - range;
    stampOriginY_ = sy - range;
    const uint8_t* block = curPlane + static_cast<ptrdiff_t>(sy) * planeWidth + sx;
    // The cost at the start is already known as zeroCost, so it counts as visited.
    StampAt(sx, sy) = visitStamp;
    int bestX = sx, bestY = sy;

    // Small predictors are no better than the descent from (0, 0).
    if (maxCandidateMagnitude > 2) {
        for (int k = 0; k < candidateCount; ++k) {
            const int x = sx + candidates[k].x, y = sy + candidates[k].y;
            int c;
            if (TryPosition(x, y, block, &c) && c < bestCost) {
                bestX = x;
                bestY = y;
                bestCost = c;
            }
        }
    }

    if (bestCost >= kAcceptCost) {
        static constexpr Vec kPattern[4] = {{0, 1}, {-1, 0}, {1, 0}, {0, -1}};
        // Each round tries the four neighbours of a fixed centre and moves to the cheapest. A
        // further round requires a strictly lower cost, so the loop ends. Skipping visited
        // positions loses nothing: the best cost is already no higher than theirs.
        for (;;) {
            const int cx = bestX, cy = bestY, centreCost = bestCost;
            bool acceptedEarly = false;
            for (const Vec& d : kPattern) {
                int c;
                if (TryPosition(cx + d.x, cy + d.y, block, &c) && c < bestCost) {
                    bestX = cx + d.x;
                    bestY = cy + d.y;
                    bestCost = c;
                    if (c < kAcceptCost) {
                        acceptedEarly = true;
                        break;
                    }
                }
            }
            if (acceptedEarly || bestCost == centreCost) break;
        }
    }

    rec.cost = bestCost;
    // The vector still serves as a predictor for neighbours, but ProjectField leaves it out.
    if (bestCost > kReliableCost) rec.flags |= kUnreliable;
    out = {bestX - sx, bestY - sy};
    return out;
}

void MotionSearch::SearchGridBlock(int bx, int by, bool forward) {
    BeginBlock();
    GatherCandidates(bx, by, forward);
    const int index = by * blocksAcross + bx;
    Vec v;
    SearchBlock(v, {16 * bx, 16 * by}, index);
    current[index].mvx = v.x;
    current[index].mvy = v.y;
    // Set after the vector is stored; from here on later blocks of the sweep may use it.
    current[index].flags |= kDone;
}

void MotionSearch::PrepareField() {
    PrepareRows(borderBlocks, blocksDown - borderBlocks);
    ChooseSeed();
}

// Writes only records of its own rows, clipped to the searched area, so a field can be prepared in
// separate bands.
void MotionSearch::PrepareRows(int firstRow, int endRow) {
    const int b = borderBlocks;
    for (int by = std::max(firstRow, b); by < std::min(endRow, blocksDown - b); ++by) {
        for (int bx = b; bx < blocksAcross - b; ++bx) {
            const ptrdiff_t offset = static_cast<ptrdiff_t>(16 * by) * planeWidth + 16 * bx;
            BlockRecord& rec = current[by * blocksAcross + bx];
            rec.zeroCost = metrics_->CalcBlockSAD16(refPlane + offset, curPlane + offset, planeWidth);
            rec.activity = metrics_->CalcBlockActivity(curPlane + offset, planeWidth, 16);
        }
    }
}

void MotionSearch::ChooseSeed() {
    const SeedPick pick = PickSeedInRows(0, blocksDown);
    ChooseSeedFrom(&pick, 1);
}

// Rows must have been prepared. The comparison with >= lets the last of equally active blocks win.
// With a border of 1 and 122 columns, the blocks that qualify lie in columns 3..118.
MotionSearch::SeedPick MotionSearch::PickSeedInRows(int firstRow, int endRow) const {
    const int b = borderBlocks;
    SeedPick pick{false, kSeedActivity, 0, 0};
    for (int by = std::max(firstRow, b); by < std::min(endRow, blocksDown - b); ++by) {
        for (int bx = b; bx < blocksAcross - b; ++bx) {
            const BlockRecord& rec = current[by * blocksAcross + bx];
            const bool wellInside = bx >= b + 2 && bx < blocksAcross - b - 2 && by >= b + 2 && by < blocksDown - b - 2;
            if (rec.activity >= pick.activity && rec.zeroCost <= kSeedZeroCost && wellInside) pick = {true, rec.activity, bx, by};
        }
    }
    return pick;
}

// Picks must come in top-to-bottom order for ties to fall as in a single scan. A pick without a
// block is skipped, since its activity equals the threshold and would pass with position (0, 0).
// With no usable pick the seed is the grid centre.
void MotionSearch::ChooseSeedFrom(const SeedPick* picks, int count) {
    int bestActivity = kSeedActivity;
    seedX = blocksAcross / 2;
    seedY = blocksDown / 2;
    // Of equals the later wins, as in the one scan.
    for (int i = 0; i < count; ++i)
        if (picks[i].found && picks[i].activity >= bestActivity) {
            bestActivity = picks[i].activity;
            seedX = picks[i].x;
            seedY = picks[i].y;
        }
}

void MotionSearch::ClearFlags() { ClearFlagsInRows(0, blocksDown); }

// Clears border columns too. This has to precede a sweep, or last field's done and unreliable
// marks would carry over.
void MotionSearch::ClearFlagsInRows(int firstRow, int endRow) {
    for (int i = std::max(firstRow, 0) * blocksAcross; i < std::min(endRow, blocksDown) * blocksAcross; ++i)
        current[i].flags = 0;
}

MotionSearch::FieldOrder MotionSearch::SearchOrder() const {
    FieldOrder o{};
    const int b = borderBlocks;
    o.first = b;
    o.lastX = blocksAcross - b - 1;
    o.lastY = blocksDown - b - 1;
    o.searched = o.lastX >= b && o.lastY >= b;
    if (!o.searched) return o;
    // An owner may have set the seed itself; keep it inside the searched
    // area so that every block is still searched exactly once.
    o.startX = std::clamp(seedX, b, o.lastX);
    o.startY = std::clamp(seedY, b, o.lastY);
    // The backward sweep starts at the raster predecessor of the seed. With first 1 and lastX 118,
    // a seed at (1, 30) gives (118, 29). A seed at the very first block gives a row above the
    // area, and that sweep is empty.
    o.backX = o.startX - 1;
    o.backY = o.startY;
    if (o.backX < b) {
        o.backX = o.lastX;
        o.backY = o.startY - 1;
    }
    return o;
}

// The forward sweep must run first: the backward one takes its predictors from the seed and the
// blocks after it.
void MotionSearch::SearchField() {
    ClearFlags();
    const FieldOrder o = SearchOrder();
    if (!o.searched) return;
    for (int by = o.startY; by <= o.lastY; ++by)
        for (int bx = by == o.startY ? o.startX : o.first; bx <= o.lastX; ++bx) SearchGridBlock(bx, by, true);
    for (int by = o.backY; by >= o.first; --by)
        for (int bx = by == o.backY ? o.backX : o.lastX; bx >= o.first; --bx) SearchGridBlock(bx, by, false);
}

// Moves each reliable vector to the block it points at, along it for sign 1 and against it for
// sign -1; the stored vector keeps its own sign. Adding 8 rounds to the nearest block: column 5
// with mvx -9 and sign 1 gives 79 / 16 = 4, while -8 stays in 5.
void MotionSearch::ProjectField(int sign) {
    const int b = borderBlocks;
    for (int i = 0; i < blockCount; ++i) projected[i].flags = kEmpty;
    for (int by = b; by < blocksDown - b; ++by) {
        for (int bx = b; bx < blocksAcross - b; ++bx) {
            const BlockRecord& rec = current[by * blocksAcross + bx];
            if (rec.flags & kUnreliable) continue;
            // Integer division rounds toward zero: -15..-1 lands in column 0.
            const int tx = (16 * bx + sign * rec.mvx + 8) / 16;
            const int ty = (16 * by + sign * rec.mvy + 8) / 16;
            if (tx < 0 || tx >= blocksAcross || ty < 0 || ty >= blocksDown) continue;
            BlockRecord& target = projected[ty * blocksAcross + tx];
            // When several blocks land on one target the lowest cost wins, and of equals the first
            // in raster order. Targets that none reaches stay empty and offer no candidate.
            if (target.flags & kEmpty) {
                target.flags = 0;
            } else if (rec.cost >= target.cost) {
                continue;
            }
            target.mvx = rec.mvx;
            target.mvy = rec.mvy;
            target.cost = rec.cost;
        }
    }
}

} // namespace qz
