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

// One pool task of a frame: its worker number and search lane.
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
    // A frame is one list of bands that the tasks take in order; a band
    // waits only for bands earlier in the list, so any number of pool
    // threads (one included) gets through it, and it gives the output of
    // the stages run one after another.
    enum class Kind : uint8_t { ChromaCopy, Spatial, FrameCopy, Prepare, Seed, Search, Project, Blend, Strength };
    struct Band {
        Kind kind;
        uint8_t pass;  // spatial pass 0..2
        int32_t index; // band (16 luma rows, 8 chroma rows) or search slot
    };
    struct Pass {
        const uint8_t* src;
        int srcStride;
        uint8_t* dst;
        int dstStride;
        int threshold;
    };

    static void WorkerJob(void* job);
    void RunFrame();
    void RunBand(const Band& band, MotionSearch& lane);
    void SearchSlot(int slot, MotionSearch& lane);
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
    std::unique_ptr<MotionSearch[]> lanes_; // one per worker

    // The frame being denoised (set before the tasks start, read by them).
    uint8_t* frameY_ = nullptr;
    uint8_t* frameU_ = nullptr;
    uint8_t* frameV_ = nullptr;
    int pitch_ = 0, frameStrength_ = 0, passCount_ = 0;
    bool frameCopy_ = false;
    Pass passes_[3] = {};
    MotionSearch::FieldOrder order_{};
    int forwardRows_ = 0;

    // The band list and what is done of it, sized per frame size.
    int bandRows_ = 0; // bands of 16 luma rows: padded height / 16
    std::unique_ptr<Band[]> list_;
    int listSize_ = 0;
    // 64 bytes apart, so never two on one cache line: tasks wait on one
    // while others publish the next. (Padding rather than alignment: the
    // engine is a member of objects that are not allocated over-aligned.)
    struct Flag {
        std::atomic<int> v{0};
        char pad[64 - sizeof(std::atomic<int>)];
    };
    Flag next_, prepared_, searched_, seeded_;
    std::unique_ptr<Flag[]> done_;              // per kind and band, see Done()
    std::unique_ptr<Flag[]> forward_, backward_; // search frontier per block row
    std::atomic<int>& Done(Kind kind, int pass, int band) const;
};

} // namespace qz
