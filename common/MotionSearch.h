#pragma once
// Predictive 16x16 block matching: each block tries the vectors of its
// already searched neighbours and one carried over from the previous field,
// then descends through single-pixel moves. A stamp per position keeps any
// displacement from being costed twice for one block.
#include <cstddef>
#include <cstdint>

namespace qz {

struct BlockMetricsKernels;

// Result of one 16x16 block.
struct BlockRecord {
    // Bit 0: searched in the current pass. Bit 1: in a current field the
    // chosen cost is above 2048 (unreliable); in a projected field nothing
    // was projected here (empty).
    int32_t flags;
    int32_t mvx; // whole pixels from the current block to its match; + is right
    int32_t mvy; // + is down
    int32_t cost;     // SAD at (mvx, mvy)
    int32_t zeroCost; // SAD at (0, 0)
    int32_t activity; // CalcBlockActivity of the current block, size 16
};
static_assert(sizeof(BlockRecord) == 24);

class MotionSearch {
public:
    enum : int32_t { kDone = 1, kUnreliable = 2, kEmpty = 2 };
    static constexpr int kAcceptCost = 1024;     // ends the search at once
    static constexpr int kReliableCost = 2048;   // above: flagged unreliable
    static constexpr int kSeedActivity = 2048;   // least activity of a seed block
    static constexpr int kSeedZeroCost = 4096;   // most zero-motion cost of a seed block
    static constexpr int kMaxCandidates = 8;

    struct Vec {
        int32_t x, y;
        bool operator==(const Vec&) const = default;
    };
    struct Window {
        int32_t minX, maxX, minY, maxY;
    };

    // Stamp seeded from the high-resolution counter.
    MotionSearch();
    // Stamp seeded from `seed`; results never depend on it.
    explicit MotionSearch(uint32_t seed);
    ~MotionSearch();
    MotionSearch(const MotionSearch&) = delete;
    MotionSearch& operator=(const MotionSearch&) = delete;

    // Sizes the stamp map and both fields (all zeroed, every projected record
    // empty). Both plane sizes must be positive multiples of 16; on a bad size
    // or a failed allocation the instance is left unconfigured and false is
    // returned.
    [[nodiscard]] bool Configure(int range, int borderBlocks, int planeWidth, int planeHeight);
    // Frees the stamp map and both fields (an empty size).
    void Release() { (void)Configure(0, 0, 0, 0); }

    // Planes are planeWidth x planeHeight with stride planeWidth, 16-byte aligned.
    void SetPlanes(const uint8_t* reference, const uint8_t* currentPlane) {
        refPlane = reference;
        curPlane = currentPlane;
    }

    void BeginBlock();
    void AddCandidate(int x, int y);
    void GatherCandidates(int bx, int by, bool forward);
    // Searches the block at pixel (start.x, start.y) of the current plane
    // whose record is current[index]; writes its cost (and bit 1 of its
    // flags), not its vector.
    Vec& SearchBlock(Vec& out, Vec start, int index);
    void SearchGridBlock(int bx, int by, bool forward);

    // The field procedure: PrepareField once per pair of planes, then
    // SearchField and ProjectField (sign +1 or -1).
    void PrepareField();
    void SearchField();
    void ProjectField(int sign);

    // PrepareField in parts: the costs and activities of block rows
    // [firstRow, endRow) (any order, any thread), then the seed from all.
    void PrepareRows(int firstRow, int endRow);
    void ChooseSeed();
    // ChooseSeed in parts: the seed ChooseSeed would pick among rows
    // [firstRow, endRow) alone (`found` false when none of them can be
    // one), then the seed from such picks of consecutive row ranges, given
    // in row order, the same as ChooseSeed over them all.
    struct SeedPick {
        bool found;
        int32_t activity, x, y;
    };
    SeedPick PickSeedInRows(int firstRow, int endRow) const;
    void ChooseSeedFrom(const SeedPick* picks, int count);
    // The order SearchField visits blocks in: forward from (startX, startY)
    // to (lastX, lastY) in raster order, then backward from (backX, backY)
    // to (first, first). `searched` is false when there is nothing to search.
    struct FieldOrder {
        int32_t first, lastX, lastY, startX, startY, backX, backY;
        bool searched;
    };
    FieldOrder SearchOrder() const;
    void ClearFlags();
    void ClearFlagsInRows(int firstRow, int endRow);

    // Makes this instance a lane of `owner`: it searches blocks of the
    // owner's field (planes, sizes and records shared, not owned) with
    // stamps and candidates of its own, so that several lanes can search
    // different blocks at once. Planes set on the owner later must be set
    // on the lane too. False when its stamp map cannot be made.
    bool ShareFieldOf(const MotionSearch& owner);

    // Test aid: called with every position (top-left in the reference plane)
    // that SearchBlock costs, and the cost.
    using CostObserver = void (*)(void* context, int x, int y, int cost);
    void SetCostObserver(CostObserver observer, void* context) {
        costObserver_ = observer;
        costObserverContext_ = context;
    }

    int32_t range = 0;
    int32_t borderBlocks = 0;
    int32_t blockCount = 0;
    int32_t planeWidth = 0;
    int32_t planeHeight = 0;
    int32_t blocksAcross = 0;
    int32_t blocksDown = 0;
    uint16_t visitStamp = 1;
    const uint8_t* refPlane = nullptr;
    const uint8_t* curPlane = nullptr;
    uint16_t* stampMap = nullptr; // StampCount() entries: one block's search window
    size_t StampCount() const { return stampCount_; }
    Window window{0, 0, 0, 0};
    Vec candidates[kMaxCandidates] = {};
    int32_t candidateCount = 0;
    int32_t maxCandidateMagnitude = 0;
    int32_t seedX = 0;
    int32_t seedY = 0;
    BlockRecord* current = nullptr;
    BlockRecord* projected = nullptr;

private:
    void Free();
    // The map holds one block's window, at the window's origin.
    uint16_t& StampAt(int x, int y) {
        return stampMap[static_cast<ptrdiff_t>(y - stampOriginY_) * stampStride_ + (x - stampOriginX_)];
    }
    bool InWindow(int x, int y) const {
        return x >= window.minX && x <= window.maxX && y >= window.minY && y <= window.maxY;
    }
    // Stamps and costs (x, y) when it is inside the window and not yet
    // stamped for this block; false when it was skipped.
    bool TryPosition(int x, int y, const uint8_t* block, int* cost);

    const BlockMetricsKernels* metrics_; // taken once, at construction
    bool ownsField_ = true;
    int32_t stampOriginX_ = 0, stampOriginY_ = 0, stampStride_ = 0;
    size_t stampCount_ = 0;
    CostObserver costObserver_ = nullptr;
    void* costObserverContext_ = nullptr;
};

} // namespace qz
