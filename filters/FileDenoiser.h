#pragma once
// Temporal denoiser of 8-bit 4:2:0 frames, in place. Each frame is smoothed
// spatially (edge-adaptive, luma only), matched block by block against the
// previous denoised picture (the history), blended recursively with it per
// block by match quality, and finally mixed into the frame by the strength.
// The denoised picture becomes the next frame's history whatever the
// strength, so the strength only sets how much of it reaches the output.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/MotionSearch.h"
#include "common/ThreadPool.h"
#include "filters/FileDenoiserKernels.h"

namespace qz {

class FileDenoiser;

// One pool task of a frame: its worker number (its search lane).
struct DenoiseJob {
    int32_t index = 0; // worker number k of n
    FileDenoiser* owner = nullptr;
};

class FileDenoiser {
public:
    static constexpr int kSearchRange = 31;
    static constexpr int kBlockLimit = 8;
    // Smaller frames have no rows to filter between the copied edge rows.
    static constexpr int kMinSide = 8;
    static constexpr int kMaxSide = 8192;

    enum class LumaBlend : uint8_t { None, Still, Normal, Weak };
    enum class ChromaBlend : uint8_t { None, Still, Near, Mc, Weak };
    struct BlendChoice {
        LumaBlend luma = LumaBlend::None;
        ChromaBlend chroma = ChromaBlend::None;
        bool atVector = false; // history taken at the vector, else at the block
        int lumaLimit = 0;
        int chromaLimit = 0;
        bool operator==(const BlendChoice&) const = default;
    };
    // The temporal blend of one searched block.
    static BlendChoice ChooseBlend(const BlockRecord& block, int limit = kBlockLimit);

    // workers < 1: the processor's worker count.
    explicit FileDenoiser(int workers = 0);
    virtual ~FileDenoiser();
    FileDenoiser(const FileDenoiser&) = delete;
    FileDenoiser& operator=(const FileDenoiser&) = delete;

    // Sizes from kMinSide to kMaxSide; false (and nothing changed) otherwise.
    // Buffers are made by Allocate.
    [[nodiscard]] bool SetSize(int width, int height);
    // Search state and planes for the set size, zeroed, then ResetHistory.
    [[nodiscard]] bool Allocate();
    void FreeBuffers();
    // History to black luma and neutral chroma, no temporal candidates.
    void ResetHistory();
    void SetStrength(int strength);
    int Strength() const { return strength_.load(std::memory_order_relaxed); }
    void SetThreadPool(ThreadPool* pool);

    // Denoises one width x height frame in place (luma rows `pitch` apart,
    // chroma rows pitch / 2) at one reading of the strength. A size other
    // than the set one resizes and restarts the history; a size out of range
    // leaves the frame untouched and returns false.
    [[nodiscard]] bool Process(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, int pitch);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int WorkerCount() const { return workerCount_; }
    bool Allocated() const { return workY_ != nullptr; }
    // The history planes (padded width x padded height; chroma a quarter).
    const uint8_t* HistoryY() const { return historyY_; }
    const uint8_t* HistoryU() const { return historyU_; }
    const uint8_t* HistoryV() const { return historyV_; }
    int PaddedWidth() const { return paddedWidth_; }
    int PaddedHeight() const { return paddedHeight_; }
    const MotionSearch& Search() const { return search_; }

private:
    // A frame's work is a set of steps with claims: every task claims steps
    // in an order of its own (the luma steps and blends of its share of the
    // bands first, so that a band's rows stay on one core from step to step
    // and frame to frame), and a step that needs another waits for it when
    // it is claimed, else claims and runs it itself. A step needs only steps
    // that come before it in the one order the stages run in, so whatever
    // tasks run, and however few pool threads (one included), the frame gets
    // through, with the output of the stages run one after another.
    //
    // Luma step t of a band: smoothing pass t, and for the two-pass strengths
    // one more step, the frame copy; the block costs of the search follow
    // the last step in the same claim, the chroma copy the first pass.
    //
    // A search slot: one block row, or the part of the seed's row on one
    // side of the seed, searched forward (+1) or backward (-1); 0: nothing.
    struct Slot {
        int8_t direction;
        int32_t row;
    };
    struct Pass {
        const uint8_t* src;
        int srcStride;
        uint8_t* dst;
        int dstStride;
        int threshold;
    };

    // 64 bytes apart, so never two on one cache line: tasks wait on one
    // while others publish the next. (Padding rather than alignment: the
    // engine is a member of objects that are not allocated over-aligned.)
    // A waiter counts itself in `sleepers` before it sleeps, so that a
    // publication wakes only flags someone sleeps on.
    struct Flag {
        std::atomic<int> v{0};
        std::atomic<int> sleepers{0};
        char pad[64 - 2 * sizeof(std::atomic<int>)];
    };

    static void WorkerJob(void* job);
    void RunFrame();
    void RunTask(MotionSearch& lane);
    static bool Claim(std::atomic<uint8_t>& claim) {
        return claim.load(std::memory_order_relaxed) == 0 && claim.exchange(1, std::memory_order_acq_rel) == 0;
    }
    // Luma step t of band b: runs it if unclaimed; NeedLuma also waits for it.
    bool TryLuma(int t, int b);
    void NeedLuma(int t, int b);
    void RunLuma(int t, int b);
    void NeedSeed();
    // The share of the bands for the calling thread's task.
    int ClaimShare();
    bool RowSearched(int row) const;
    bool TryBlend(int row);
    void FinishFrame(int first, int end);
    void PlanSearch();
    void SearchSlot(int slot, MotionSearch& lane);
    // Waits until blocks lo..hi of block row `row` are searched.
    void WaitSearched(int row, int lo, int hi);
    void TemporalBlendRow(int by) const;
    void StrengthRows(int band) const;
    static void CopyMargins(const uint8_t* from, uint8_t* to, int stride, int width, int height, int rows);

    MotionSearch search_;
    const FileDenoiserKernels* kernels_;
    std::atomic<int> strength_{0};
    int width_ = 0, height_ = 0;
    int paddedWidth_ = 0, paddedHeight_ = 0;
    uint8_t* workY_ = nullptr;
    uint8_t* workU_ = nullptr;
    uint8_t* workV_ = nullptr;
    uint8_t* historyY_ = nullptr;
    uint8_t* historyU_ = nullptr;
    uint8_t* historyV_ = nullptr;
    int workerCount_;
    std::unique_ptr<DenoiseJob[]> jobs_;
    std::unique_ptr<PoolTask[]> tasks_;
    // One search lane per worker, each on cache lines of its own (the array
    // is allocated here, so aligned): a lane writes its stamp and candidates
    // at every block, and a neighbour sharing the line would lose it as often.
    struct alignas(64) Lane {
        MotionSearch search;
    };
    std::unique_ptr<Lane[]> lanes_;

    // The frame being denoised (set before the tasks start, read by them).
    uint8_t* frameY_ = nullptr;
    uint8_t* frameU_ = nullptr;
    uint8_t* frameV_ = nullptr;
    int pitch_ = 0, frameStrength_ = 0, passCount_ = 0;
    bool frameCopy_ = false;
    int lumaSteps_ = 0; // passes, and the frame copy
    Pass passes_[3] = {};
    MotionSearch::FieldOrder order_{};

    // What is claimed and done of a frame, sized per frame size.
    int bandRows_ = 0; // bands of 16 luma rows: padded height / 16
    std::unique_ptr<Slot[]> slots_;       // bandRows_ + 1, set by the seed
    std::unique_ptr<int32_t[]> rowOrder_; // block rows in the order their search ends
    std::unique_ptr<MotionSearch::SeedPick[]> seedPicks_; // per band, by its last luma step
    std::unique_ptr<std::atomic<uint8_t>[]> lumaClaims_; // per luma step and band
    std::unique_ptr<std::atomic<uint8_t>[]> blendClaims_; // per block row
    // Shares of the bands, one per task: a thread takes the share it had the
    // frame before when it can, so that it finds the history of its rows
    // where it wrote them.
    std::unique_ptr<std::atomic<uint8_t>[]> shareClaims_;
    std::unique_ptr<std::atomic<uint32_t>[]> shareThreads_; // the thread of each share last frame
    std::atomic<uint8_t> seedClaim_{0}, projectClaim_{0};
    // Keeps the pointers above, which every task reads all the time, off the
    // line of the slot counter, which every task bumps.
    char flagsApart_[64] = {};
    Flag nextSlot_, prepared_, searched_, seeded_;
    Flag sharesDecided_; // tasks that have claimed their own share or have none
    std::unique_ptr<Flag[]> lumaDone_;           // per luma step and band
    std::unique_ptr<Flag[]> forward_, backward_; // search frontier per block row
    std::unique_ptr<Flag[]> rowSearched_;        // parts of a block row searched
};

} // namespace qz
