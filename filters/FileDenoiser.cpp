#include "filters/FileDenoiser.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/CpuCount.h"
#include "common/FrameInfo.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace qz {

namespace {
constexpr int kReach = 3; // rows and columns the edge measure looks ahead
constexpr int kFirstFilteredRow = 2;
constexpr int kOnePassBelow = 128;
constexpr int kThreePassStrength = 255;
constexpr int kThreshold4 = 48, kThreshold6 = 72; // 12 x the filter parameter

// Decision costs of the temporal blend.
constexpr int kStillCost = 672, kMovingCost = 384, kNearCost = 1152, kZeroCost = 768, kLostCost = 3072;
} // namespace

// Picks how a block is blended with the history and from which position. The first matching case
// wins, so the order of the tests is part of the rule. limit must be at least 2, the lower bound
// of both clamps.
FileDenoiser::BlendChoice FileDenoiser::ChooseBlend(const BlockRecord& b, int limit) {
    BlendChoice c;
    if (!(b.flags & MotionSearch::kDone)) return c;
    const int64_t mx = b.mvx, my = b.mvy;
    // A vector this long is more likely a false match than motion.
    if (mx * mx + my * my >= 256) return c;
    // An activity of 640 gives 10, which is then held between 2 and the limit. Chroma may go half
    // as far again as luma.
    const int a = std::max(b.activity, 0) / 64;
    c.lumaLimit = std::clamp(a, 2, limit);
    c.chromaLimit = std::clamp(a, 2, limit * 3 / 2);
    const int64_t m = (mx < 0 ? -mx : mx) + (my < 0 ? -my : my);
    const int cost = b.cost;
    auto pick = [&c](LumaBlend l, ChromaBlend ch, bool atVector) {
        c.luma = l;
        c.chroma = ch;
        c.atVector = atVector;
        return c;
    };
    if (cost < kStillCost && m == 0) return pick(LumaBlend::Still, ChromaBlend::Still, false);
    if (cost < kStillCost && m == 1) return pick(LumaBlend::Normal, ChromaBlend::Near, true);
    if (cost < kMovingCost && m >= 2) return pick(LumaBlend::Normal, ChromaBlend::Mc, true);
    if (cost >= kStillCost && cost < kNearCost && m <= 1) return pick(LumaBlend::Normal, ChromaBlend::Near, true);
    // Reached by vectors with m >= 2 from cost 384 and by shorter ones from 1152. Vector (3, 1)
    // with cost 500 and zeroCost 700 is blended at its own position; with zeroCost 900 it falls
    // through to the weak blend at the vector.
    if (b.zeroCost < kZeroCost) return pick(LumaBlend::Normal, ChromaBlend::Mc, false);
    // Comes after the zero-vector test, so a block whose vector matches badly can still be blended
    // in place.
    if (cost >= kLostCost) return BlendChoice{};
    return pick(LumaBlend::Weak, ChromaBlend::Weak, true);
}

FileDenoiser::FileDenoiser(int workers)
    : kernels_(&FileDenoiserKernelsFor(GlobalCpu().Level())),
      workerCount_(workers >= 1 ? workers : GlobalCpu().WorkerCount()) {
    jobs_ = std::make_unique<DenoiseJob[]>(static_cast<size_t>(workerCount_));
    tasks_ = std::make_unique<PoolTask[]>(static_cast<size_t>(workerCount_));
    lanes_ = std::make_unique<Lane[]>(static_cast<size_t>(workerCount_));
    shareClaims_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(workerCount_));
    shareThreads_ = std::make_unique<std::atomic<uint32_t>[]>(static_cast<size_t>(workerCount_));
    for (int k = 0; k < workerCount_; ++k) shareThreads_[k].store(0, std::memory_order_relaxed);
    for (int k = 0; k < workerCount_; ++k) {
        jobs_[k].index = k;
        jobs_[k].owner = this;
        tasks_[k].Init(&FileDenoiser::WorkerJob, &jobs_[k]);
    }
}

FileDenoiser::~FileDenoiser() { FreeBuffers(); }

// Records the size and its padded form but touches no buffer; Allocate must follow before the
// planes are used at the new size.
bool FileDenoiser::SetSize(int width, int height) {
    if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide) return false;
    width_ = width;
    height_ = height;
    paddedWidth_ = Pad16(width);
    paddedHeight_ = Pad16(height);
    return true;
}

bool FileDenoiser::Allocate() {
    FreeBuffers();
    if (width_ < kMinSide || height_ < kMinSide) return false;
    if (!search_.Configure(kSearchRange, 0, paddedWidth_, paddedHeight_)) return false;
    const size_t luma = static_cast<size_t>(paddedWidth_) * paddedHeight_, chroma = luma / 4;
    uint8_t** planes[6] = {&workY_, &workU_, &workV_, &historyY_, &historyU_, &historyV_};
    for (int i = 0; i < 6; ++i) {
        const size_t bytes = i % 3 == 0 ? luma : chroma;
        *planes[i] = static_cast<uint8_t*>(AlignedAlloc(bytes));
        if (!*planes[i]) {
            FreeBuffers();
            return false;
        }
    }
    for (int k = 0; k < workerCount_; ++k)
        if (!lanes_[k].search.ShareFieldOf(search_)) {
            FreeBuffers();
            return false;
        }
    bandRows_ = paddedHeight_ / 16;
    const int B = bandRows_;
    slots_ = std::make_unique<Slot[]>(static_cast<size_t>(B + 1));
    rowOrder_ = std::make_unique<int32_t[]>(static_cast<size_t>(B));
    seedPicks_ = std::make_unique<MotionSearch::SeedPick[]>(static_cast<size_t>(B));
    lumaClaims_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(3 * B));
    blendClaims_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(B));
    lumaDone_ = std::make_unique<Flag[]>(static_cast<size_t>(3 * B));
    forward_ = std::make_unique<Flag[]>(static_cast<size_t>(B));
    backward_ = std::make_unique<Flag[]>(static_cast<size_t>(B));
    rowSearched_ = std::make_unique<Flag[]>(static_cast<size_t>(B));
    // Blocks that reach into the margins beyond the picture read them: the
    // reset zeroes them, so that every run gives the same output.
    ResetHistory();
    return true;
}

void FileDenoiser::FreeBuffers() {
    // The search's own buffers go when it is configured again.
    search_.Release();
    for (int k = 0; k < workerCount_; ++k) lanes_[k].search.Release();
    for (uint8_t** p : {&workY_, &workU_, &workV_, &historyY_, &historyU_, &historyV_}) {
        AlignedFree(*p);
        *p = nullptr;
    }
}

void FileDenoiser::ResetHistory() {
    // The projected vectors were found against the old history, so they are dropped with it.
    if (search_.projected)
        for (int i = 0; i < search_.blockCount; ++i) search_.projected[i].flags = MotionSearch::kEmpty;
    const size_t luma = static_cast<size_t>(paddedWidth_) * paddedHeight_;
    // The work margins carry blends from frame to frame too: a reset starts
    // exactly as a fresh engine does.
    for (uint8_t* p : {workY_, workU_, workV_})
        if (p) std::memset(p, 0, p == workY_ ? luma : luma / 4);
    if (historyY_) std::memset(historyY_, 0, luma);
    // 128 is neutral chroma, so the empty history is colourless.
    if (historyU_) std::memset(historyU_, 128, luma / 4);
    if (historyV_) std::memset(historyV_, 128, luma / 4);
}

void FileDenoiser::SetStrength(int s) { strength_.store(std::clamp(s, 0, 255), std::memory_order_relaxed); }

void FileDenoiser::SetThreadPool(ThreadPool* pool) {
    for (int k = 0; k < workerCount_; ++k) tasks_[k].SetPool(pool);
}

bool FileDenoiser::Process(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, int pitch) {
    if (!y || !u || !v || width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide ||
        pitch < width || pitch > 2 * kMaxSide)
        return false;
    if (width != width_ || height != height_ || !Allocated()) {
        if (!SetSize(width, height) || !Allocate()) return false;
    }
    const int s = Strength();
    const int h = height_, P = paddedWidth_;
    frameY_ = y;
    frameU_ = u;
    frameV_ = v;
    pitch_ = pitch;
    frameStrength_ = s;
    // The rows the smoothing leaves as they are.
    for (int r : {0, 1, h - 3, h - 2, h - 1})
        std::memcpy(workY_ + static_cast<ptrdiff_t>(r) * P, y + static_cast<ptrdiff_t>(r) * pitch, width_);
    const Pass toWork4{y, pitch, workY_, P, kThreshold4}, toFrame4{workY_, P, y, pitch, kThreshold4};
    frameCopy_ = false;
    if (s < kOnePassBelow) {
        passCount_ = 1;
        passes_[0] = toWork4;
    } else if (s < kThreePassStrength) {
        // Two passes, then the twice smoothed frame copied whole to work.
        passCount_ = 2;
        passes_[0] = toWork4;
        passes_[1] = toFrame4;
        frameCopy_ = true;
    } else {
        passCount_ = 3;
        passes_[0] = Pass{y, pitch, workY_, P, kThreshold6};
        passes_[1] = toFrame4;
        passes_[2] = toWork4;
    }

    lumaSteps_ = passCount_ + (frameCopy_ ? 1 : 0);
    const int B = bandRows_;
    for (int i = 0; i < lumaSteps_ * B; ++i) {
        lumaClaims_[i].store(0, std::memory_order_relaxed);
        lumaDone_[i].v.store(0, std::memory_order_relaxed);
    }
    for (int k = 0; k < workerCount_; ++k) shareClaims_[k].store(0, std::memory_order_relaxed);
    sharesDecided_.v.store(0, std::memory_order_relaxed);
    for (int i = 0; i < B; ++i) {
        blendClaims_[i].store(0, std::memory_order_relaxed);
        rowSearched_[i].v.store(0, std::memory_order_relaxed);
    }
    seedClaim_.store(0, std::memory_order_relaxed);
    projectClaim_.store(0, std::memory_order_relaxed);
    nextSlot_.v.store(0, std::memory_order_relaxed);
    prepared_.v.store(0, std::memory_order_relaxed);
    searched_.v.store(0, std::memory_order_relaxed);
    seeded_.v.store(0, std::memory_order_relaxed);
    for (int k = 0; k < workerCount_; ++k) lanes_[k].search.SetPlanes(historyY_, workY_);
    search_.SetPlanes(historyY_, workY_);

    RunFrame();

    // The denoised picture becomes the history by exchange. Each frame
    // rewrites the whole picture area of the work planes, so only their
    // margins must carry over as a copy would carry them.
    std::swap(workY_, historyY_);
    std::swap(workU_, historyU_);
    std::swap(workV_, historyV_);
    CopyMargins(historyY_, workY_, paddedWidth_, width_, height_, paddedHeight_);
    CopyMargins(historyU_, workU_, paddedWidth_ / 2, width_ / 2, height_ / 2, paddedHeight_ / 2);
    CopyMargins(historyV_, workV_, paddedWidth_ / 2, width_ / 2, height_ / 2, paddedHeight_ / 2);
    return true;
}

void FileDenoiser::RunFrame() {
    // Any tasks on any threads get a frame through (they claim its steps),
    // so the caller's, run at once, and one taken back late are as good as
    // those on pool threads.
    RunBands(tasks_.get(), workerCount_);
}

namespace {
// Waits for steps that other tasks hold; they are running, since they
// claimed them. Most waits are short (a band or a few blocks under way on
// another core): a spin, then a few yields (for a holder that shares the
// core), then the thread sleeps until the value changes (for a holder that
// lost its core). Returns the value that was ready.
constexpr int kSpins = 2048; // about 50 us
constexpr int kShareSpins = 2048;
constexpr int kYields = 16;
template <typename F, typename Ready> int WaitOn(F& flag, Ready ready) {
    int v = flag.v.load(std::memory_order_acquire);
    if (ready(v)) return v;
    for (int spins = 0; spins < kSpins; ++spins) {
        _mm_pause();
        v = flag.v.load(std::memory_order_acquire);
        if (ready(v)) return v;
    }
    for (int yields = 0; yields < kYields; ++yields) {
        YieldThread();
        v = flag.v.load(std::memory_order_acquire);
        if (ready(v)) return v;
    }
    for (;;) {
        // Counted before the last look, so that a publication after it
        // sees the sleeper (both sequentially consistent).
        flag.sleepers.fetch_add(1, std::memory_order_seq_cst);
        v = flag.v.load(std::memory_order_seq_cst);
        if (!ready(v)) flag.v.wait(v, std::memory_order_acquire);
        flag.sleepers.fetch_sub(1, std::memory_order_relaxed);
        v = flag.v.load(std::memory_order_acquire);
        if (ready(v)) return v;
    }
}
template <typename F> void Publish(F& flag, int v) {
    flag.v.store(v, std::memory_order_seq_cst);
    if (flag.sleepers.load(std::memory_order_seq_cst) > 0) flag.v.notify_all();
}
template <typename F> void CountUp(F& flag) {
    flag.v.fetch_add(1, std::memory_order_seq_cst);
    if (flag.sleepers.load(std::memory_order_seq_cst) > 0) flag.v.notify_all();
}
bool Set(int v) { return v != 0; }

// The search publishes its progress along a row every few blocks: each
// publication moves a cache line between cores, which costs about as much
// as searching a block.
constexpr int kPublishEvery = 8;
} // namespace

void FileDenoiser::WorkerJob(void* arg) {
    auto* job = static_cast<DenoiseJob*>(arg);
    job->owner->RunTask(job->owner->lanes_[job->index].search);
}

int FileDenoiser::ClaimShare() {
    const uint32_t me = CurrentThreadId();
    const int n = workerCount_;
    int share = -1;
    for (int s = 0; s < n && share < 0; ++s)
        if (shareThreads_[s].load(std::memory_order_relaxed) == me && Claim(shareClaims_[s])) share = s;
    // A thread with no share of its own (it sat the frame before out) takes
    // the share of one that sits this frame out, which is the one left once
    // every other task has taken its own: taking the first free share at
    // once would take a late task's, which would then take another's, and
    // so on down the line, and every band would move to another core. A
    // task that is slow to start (no processor yet) is waited for only
    // briefly, and not at all once the search has begun: tasks that start
    // then run after the others on one thread (taken back by the caller, or
    // on a pool that never started), and would wait for tasks behind them.
    sharesDecided_.v.fetch_add(1, std::memory_order_acq_rel);
    if (share < 0)
        for (int spins = 0; spins < kShareSpins && sharesDecided_.v.load(std::memory_order_acquire) < n &&
                            !seeded_.v.load(std::memory_order_acquire);
             ++spins)
            _mm_pause();
    for (int s = 0; s < n && share < 0; ++s)
        if (Claim(shareClaims_[s])) share = s;
    // One share per task, so one is always left.
    if (share >= 0) shareThreads_[share].store(me, std::memory_order_relaxed);
    return std::max(share, 0);
}

// A task's share s of n: the bands [s B / n, (s + 1) B / n).
void FileDenoiser::RunTask(MotionSearch& lane) {
    const int B = bandRows_, n = workerCount_, k = ClaimShare();
    const int first = static_cast<int>(static_cast<int64_t>(k) * B / n);
    const int end = static_cast<int>(static_cast<int64_t>(k + 1) * B / n);
    // The luma steps of its bands, step by step; then whatever no task has
    // claimed (of a task that started late, or not at all), so that every
    // luma step is claimed before the seed waits for them.
    for (int t = 0; t < lumaSteps_; ++t)
        for (int b = first; b < end; ++b) TryLuma(t, b);
    for (int t = 0; t < lumaSteps_; ++t)
        for (int b = 0; b < B; ++b) TryLuma(t, b);
    // A task that comes this far only after the search has begun (all the
    // luma work done without it) searches nothing: it was slow to get a
    // processor, and every row after one it held would wait for it.
    const bool late = seeded_.v.load(std::memory_order_acquire) != 0;
    NeedSeed();
    // Search slots in their order, the blends of its own rows as their search
    // ends, then its own rows' blends and everyone's that are left.
    auto ownBlends = [&] {
        for (int j = 0; j < B; ++j) {
            const int row = rowOrder_[j];
            if (row >= first && row < end) TryBlend(row);
        }
    };
    while (!late) {
        const int slot = nextSlot_.v.fetch_add(1, std::memory_order_relaxed);
        if (slot > B) break;
        SearchSlot(slot, lane);
        CountUp(searched_);
        ownBlends();
    }
    FinishFrame(first, end);
}

// With no search slot left: the rows' blends as their search ends, a row of
// its own before any other (the core that smoothed a band has its rows at
// hand; another takes several times as long over them), and the projection
// once the search is through. Nothing is waited for while something else is
// ready. Whatever can come ready (a row, the search's end) comes with a slot
// counted in `searched_`, so that is what a task with nothing to do waits on.
void FileDenoiser::FinishFrame(int first, int end) {
    const int B = bandRows_;
    for (;;) {
        const int seen = searched_.v.load(std::memory_order_acquire);
        bool left = false, done = false;
        for (int pass = 0; pass < 2 && !done; ++pass)
            for (int j = 0; j < B && !done; ++j) {
                const int row = rowOrder_[j];
                if ((row >= first && row < end) != (pass == 0)) continue;
                if (blendClaims_[row].load(std::memory_order_relaxed) != 0) continue;
                // One that another task claims meanwhile is its to finish.
                if (!RowSearched(row)) left = true;
                else done = TryBlend(row);
            }
        if (!done && seen == B + 1 && Claim(projectClaim_)) {
            search_.ProjectField(-1);
            done = true;
        }
        if (done) continue;
        if (!left && projectClaim_.load(std::memory_order_relaxed) != 0) return;
        WaitOn(searched_, [seen](int v) { return v != seen; });
    }
}

bool FileDenoiser::TryLuma(int t, int b) {
    if (!Claim(lumaClaims_[t * bandRows_ + b])) return false;
    RunLuma(t, b);
    return true;
}

void FileDenoiser::NeedLuma(int t, int b) {
    if (!TryLuma(t, b)) WaitOn(lumaDone_[t * bandRows_ + b], Set);
}

void FileDenoiser::RunLuma(int t, int i) {
    const int B = bandRows_, h = height_, P = paddedWidth_;
    // Bands i-1, i and i+1 of the step before: the rows a smoothed band reads
    // and the rows it overwrites that the step before still read.
    if (t > 0)
        for (int j = std::max(i - 1, 0); j <= std::min(i + 1, B - 1); ++j) NeedLuma(t - 1, j);
    if (t == 0) {
        const int cw = width_ / 2, cp = pitch_ / 2, wc = P / 2;
        for (int r = 8 * i; r < std::min(8 * i + 8, h / 2); ++r) {
            std::memcpy(workU_ + static_cast<ptrdiff_t>(r) * wc, frameU_ + static_cast<ptrdiff_t>(r) * cp, cw);
            std::memcpy(workV_ + static_cast<ptrdiff_t>(r) * wc, frameV_ + static_cast<ptrdiff_t>(r) * cp, cw);
        }
    }
    if (t < passCount_) {
        const Pass& p = passes_[t];
        const int last = std::min(16 * i + 16, h - std::max(kReach, 2));
        for (int r = std::max(16 * i, kFirstFilteredRow); r < last; ++r)
            kernels_->spatialRow(p.dst + static_cast<ptrdiff_t>(r) * p.dstStride,
                                 p.src + static_cast<ptrdiff_t>(r) * p.srcStride, p.srcStride, width_, p.threshold);
    } else {
        // The twice smoothed frame, copied whole to work.
        const int n = std::min(P, pitch_);
        for (int r = 16 * i; r < std::min(16 * i + 16, h); ++r)
            std::memcpy(workY_ + static_cast<ptrdiff_t>(r) * P, frameY_ + static_cast<ptrdiff_t>(r) * pitch_, n);
    }
    Publish(lumaDone_[t * B + i], 1);
    // The block costs of a band read only its own rows of the final luma.
    if (t == lumaSteps_ - 1) {
        search_.PrepareRows(i, i + 1);
        // The band's part of the seed and of the flags' clearing, so that
        // the seed itself only compares the bands' picks.
        seedPicks_[i] = search_.PickSeedInRows(i, i + 1);
        search_.ClearFlagsInRows(i, i + 1);
        CountUp(prepared_);
    }
}

void FileDenoiser::NeedSeed() {
    if (!Claim(seedClaim_)) {
        WaitOn(seeded_, Set);
        return;
    }
    // Every luma step is claimed by now (this task has looked at each).
    const int B = bandRows_;
    WaitOn(prepared_, [B](int v) { return v == B; });
    search_.ChooseSeedFrom(seedPicks_.get(), B);
    order_ = search_.SearchOrder();
    PlanSearch();
    Publish(seeded_, 1);
}

bool FileDenoiser::RowSearched(int row) const {
    const int parts = !order_.searched ? 0 : row == order_.startY && order_.backY == order_.startY ? 2 : 1;
    return rowSearched_[row].v.load(std::memory_order_acquire) >= parts;
}

// A row's blend once its search is through, if no task has it yet. The
// strength blend of the same rows follows.
bool FileDenoiser::TryBlend(int row) {
    if (!RowSearched(row) || !Claim(blendClaims_[row])) return false;
    TemporalBlendRow(row);
    StrengthRows(row);
    return true;
}

// The search in slots: the first two forward rows, then the backward rows
// in turn with the forward ones, so that both run at once. A block waits
// for the blocks it takes candidates from that come before it in the one
// pass order (forward from the seed, then backward); those after it are
// still unsearched when it reads them, since each of them in turn takes
// candidates from it and waits for it. Slots are taken in order, so every
// slot a block waits for is held by a running task.
void FileDenoiser::PlanSearch() {
    const MotionSearch::FieldOrder& o = order_;
    const int B = bandRows_;
    int s = 0;
    if (o.searched) {
        const int forwardRows = o.lastY - o.startY + 1, backwardRows = std::max(o.backY - o.first + 1, 0);
        int f = 0, k = 0;
        for (; f < std::min(forwardRows, 2); ++f) slots_[s++] = {1, o.startY + f};
        while (f < forwardRows || k < backwardRows) {
            if (k < backwardRows) slots_[s++] = {-1, o.backY - k++};
            if (f < forwardRows) slots_[s++] = {1, o.startY + f++};
        }
        for (int r = 0; r < B; ++r) {
            forward_[r].v.store(r == o.startY ? o.startX : o.first, std::memory_order_relaxed);
            backward_[r].v.store(r == o.backY ? o.backX + 1 : o.lastX + 1, std::memory_order_relaxed);
        }
    }
    const int searchedSlots = s;
    for (; s <= B; ++s) slots_[s] = {0, 0};
    // The rows in the order their last slot comes: the seed's forward part
    // leaves its row to the backward part when there is one.
    int j = 0;
    if (!o.searched)
        for (; j < B; ++j) rowOrder_[j] = j;
    for (int k = 0; k < searchedSlots; ++k) {
        const Slot sl = slots_[k];
        if (!(sl.direction > 0 && sl.row == o.startY && o.backY == o.startY)) rowOrder_[j++] = sl.row;
    }
}

void FileDenoiser::WaitSearched(int row, int lo, int hi) {
    const MotionSearch::FieldOrder& o = order_;
    // Blocks from this column on are searched forward, those before it backward.
    const int forwardFrom = row > o.startY ? o.first : row == o.startY ? o.startX : o.lastX + 1;
    if (hi >= forwardFrom) WaitOn(forward_[row], [hi](int v) { return v >= hi + 1; });
    if (lo < forwardFrom) WaitOn(backward_[row], [lo](int v) { return v <= lo; });
}

// Forward a block waits for the row above up to the next column (the
// blocks of that row before the seed come later in the pass order and are
// not waited for: the row's frontier starts at the seed's column), backward
// for the row below down to the column before, and the seed's row part
// before the seed for the seed's block.
void FileDenoiser::SearchSlot(int slot, MotionSearch& lane) {
    const MotionSearch::FieldOrder& o = order_;
    const Slot sl = slots_[slot];
    if (sl.direction == 0) return;
    const int by = sl.row;
    if (sl.direction > 0) {
        int seen = 0; // the row above's frontier as last read
        for (int bx = by == o.startY ? o.startX : o.first; bx <= o.lastX; ++bx) {
            if (by > o.startY) {
                const int need = std::min(bx + 1, o.lastX) + 1;
                if (seen < need) seen = WaitOn(forward_[by - 1], [need](int v) { return v >= need; });
            }
            lane.SearchGridBlock(bx, by, true);
            if ((bx + 1) % kPublishEvery == 0 || bx == o.lastX) Publish(forward_[by], bx + 1);
        }
    } else {
        const int from = by == o.backY ? o.backX : o.lastX;
        for (int bx = from; bx >= o.first; --bx) {
            if (bx == from && bx < o.lastX) WaitSearched(by, bx + 1, bx + 1);
            if (by < o.lastY) WaitSearched(by + 1, std::max(bx - 1, o.first), bx);
            lane.SearchGridBlock(bx, by, false);
            if (bx % kPublishEvery == 0 || bx == o.first) Publish(backward_[by], bx);
        }
    }
    CountUp(rowSearched_[by]);
}

void FileDenoiser::CopyMargins(const uint8_t* from, uint8_t* to, int stride, int width, int height, int rows) {
    // The right margin is copied row by row inside the picture. The rows below it follow in one
    // block of full stride, corner included.
    if (width < stride)
        for (int r = 0; r < height; ++r) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(r) * stride + width;
            std::memcpy(to + at, from + at, static_cast<size_t>(stride - width));
        }
    if (height < rows) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(height) * stride;
        std::memcpy(to + at, from + at, static_cast<size_t>(rows - height) * stride);
    }
}

void FileDenoiser::TemporalBlendRow(int by) const {
    const int P = paddedWidth_, C = P / 2;
    const FileDenoiserKernels& k = *kernels_;
    const BlendBlockFn luma[] = {nullptr, k.lumaStill, k.luma, k.lumaWeak};
    const BlendBlockFn chroma[] = {nullptr, k.chromaStill, k.chromaNear, k.chromaMc, k.chromaWeak};
    for (int bx = 0; bx < search_.blocksAcross; ++bx) {
        const BlockRecord& rec = search_.current[by * search_.blocksAcross + bx];
        const BlendChoice c = ChooseBlend(rec);
        if (c.luma == LumaBlend::None) continue;
        const int mx = c.atVector ? rec.mvx : 0, my = c.atVector ? rec.mvy : 0;
        const ptrdiff_t at = static_cast<ptrdiff_t>(16 * by) * P + 16 * bx;
        const ptrdiff_t ref = static_cast<ptrdiff_t>(16 * by + my) * P + 16 * bx + mx;
        luma[static_cast<int>(c.luma)](workY_ + at, historyY_ + ref, P, c.lumaLimit);
        // Half the vector, rounded toward zero, on the half-size planes.
        const ptrdiff_t cat = static_cast<ptrdiff_t>(8 * by) * C + 8 * bx;
        const ptrdiff_t cref = static_cast<ptrdiff_t>(8 * by + my / 2) * C + 8 * bx + mx / 2;
        const BlendBlockFn f = chroma[static_cast<int>(c.chroma)];
        f(workU_ + cat, historyU_ + cref, C, c.chromaLimit);
        f(workV_ + cat, historyV_ + cref, C, c.chromaLimit);
    }
}

// The frame towards the denoised picture (the work planes, the history to be).
void FileDenoiser::StrengthRows(int band) const {
    const int P = paddedWidth_, s = frameStrength_;
    for (int r = 16 * band; r < std::min(16 * band + 16, height_); ++r)
        kernels_->strengthRow(frameY_ + static_cast<ptrdiff_t>(r) * pitch_, workY_ + static_cast<ptrdiff_t>(r) * P,
                              width_, s);
    const int cs = P / 2, cd = pitch_ / 2;
    for (int r = 8 * band; r < std::min(8 * band + 8, height_ / 2); ++r) {
        kernels_->strengthRow(frameU_ + static_cast<ptrdiff_t>(r) * cd, workU_ + static_cast<ptrdiff_t>(r) * cs,
                              width_ / 2, s);
        kernels_->strengthRow(frameV_ + static_cast<ptrdiff_t>(r) * cd, workV_ + static_cast<ptrdiff_t>(r) * cs,
                              width_ / 2, s);
    }
}

} // namespace qz
