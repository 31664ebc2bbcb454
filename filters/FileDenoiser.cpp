#include "filters/FileDenoiser.h"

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

FileDenoiser::BlendChoice FileDenoiser::ChooseBlend(const BlockRecord& b, int limit) {
    BlendChoice c;
    if (!(b.flags & MotionSearch::kDone)) return c;
    const int64_t mx = b.mvx, my = b.mvy;
    // A vector this long is more likely a false match than motion.
    if (mx * mx + my * my >= 256) return c;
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
    if (b.zeroCost < kZeroCost) return pick(LumaBlend::Normal, ChromaBlend::Mc, false);
    if (cost >= kLostCost) return BlendChoice{};
    return pick(LumaBlend::Weak, ChromaBlend::Weak, true);
}

FileDenoiser::FileDenoiser(int workers)
    : kernels_(&FileDenoiserKernelsFor(GlobalCpu().Level())),
      workerCount_(workers >= 1 ? workers : GlobalCpu().WorkerCount()) {
    jobs_ = std::make_unique<DenoiseJob[]>(static_cast<size_t>(workerCount_));
    tasks_ = std::make_unique<PoolTask[]>(static_cast<size_t>(workerCount_));
    lanes_ = std::make_unique<MotionSearch[]>(static_cast<size_t>(workerCount_));
    for (int k = 0; k < workerCount_; ++k) {
        jobs_[k].index = k;
        jobs_[k].owner = this;
        tasks_[k].Init(&FileDenoiser::WorkerJob, &jobs_[k]);
    }
}

FileDenoiser::~FileDenoiser() { FreeBuffers(); }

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
        if (!lanes_[k].ShareFieldOf(search_)) {
            FreeBuffers();
            return false;
        }
    bandRows_ = paddedHeight_ / 16;
    const int B = bandRows_;
    list_ = std::make_unique<Band[]>(static_cast<size_t>(8 * B + 4));
    done_ = std::make_unique<Flag[]>(static_cast<size_t>(6 * B));
    forward_ = std::make_unique<Flag[]>(static_cast<size_t>(B));
    backward_ = std::make_unique<Flag[]>(static_cast<size_t>(B));
    // Blocks that reach into the margins beyond the picture read them: the
    // reset zeroes them, so that every run gives the same output.
    ResetHistory();
    return true;
}

void FileDenoiser::FreeBuffers() {
    // The search's own buffers go when it is configured again.
    search_.Release();
    for (int k = 0; k < workerCount_; ++k) lanes_[k].Release();
    for (uint8_t** p : {&workY_, &workU_, &workV_, &historyY_, &historyU_, &historyV_}) {
        AlignedFree(*p);
        *p = nullptr;
    }
}

void FileDenoiser::ResetHistory() {
    if (search_.projected)
        for (int i = 0; i < search_.blockCount; ++i) search_.projected[i].flags = MotionSearch::kEmpty;
    const size_t luma = static_cast<size_t>(paddedWidth_) * paddedHeight_;
    // The work margins carry blends from frame to frame too: a reset starts
    // exactly as a fresh engine does.
    for (uint8_t* p : {workY_, workU_, workV_})
        if (p) std::memset(p, 0, p == workY_ ? luma : luma / 4);
    if (historyY_) std::memset(historyY_, 0, luma);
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

    // The list in an order in which every band comes after those it waits for.
    int n = 0;
    const int B = bandRows_;
    for (int i = 0; i < B; ++i) list_[n++] = {Kind::ChromaCopy, 0, i};
    for (int p = 0; p < passCount_; ++p)
        for (int i = 0; i < B; ++i) list_[n++] = {Kind::Spatial, static_cast<uint8_t>(p), i};
    if (frameCopy_)
        for (int i = 0; i < B; ++i) list_[n++] = {Kind::FrameCopy, 0, i};
    for (int i = 0; i < B; ++i) list_[n++] = {Kind::Prepare, 0, i};
    list_[n++] = {Kind::Seed, 0, 0};
    // Every block row once, the seed's row twice (forward and backward).
    for (int i = 0; i <= B; ++i) list_[n++] = {Kind::Search, 0, i};
    list_[n++] = {Kind::Project, 0, 0};
    for (int i = 0; i < B; ++i) list_[n++] = {Kind::Blend, 0, i};
    for (int i = 0; i < B; ++i) list_[n++] = {Kind::Strength, 0, i};
    listSize_ = n;
    for (int i = 0; i < 6 * B; ++i) done_[i].v.store(0, std::memory_order_relaxed);
    next_.v.store(0, std::memory_order_relaxed);
    prepared_.v.store(0, std::memory_order_relaxed);
    searched_.v.store(0, std::memory_order_relaxed);
    seeded_.v.store(0, std::memory_order_relaxed);
    for (int k = 0; k < workerCount_; ++k) lanes_[k].SetPlanes(historyY_, workY_);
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
    // The calling thread only hands out the tasks and waits for them. A
    // task that cannot be queued runs here; it then takes every band left.
    RunBands(tasks_.get(), workerCount_);
}

namespace {
// Waits for bands that other tasks hold; they are running, since they were
// taken earlier. Most waits are short (a band under way on another core):
// a spin, then a few yields (for a holder that shares the core), then the
// thread sleeps until the value changes (for a holder that lost its core).
template <typename Ready> void WaitOn(std::atomic<int>& value, Ready ready) {
    for (int spins = 0; spins < 4096; ++spins)
        if (ready(value.load(std::memory_order_acquire))) return;
    for (int yields = 0; yields < 16; ++yields) {
        if (ready(value.load(std::memory_order_acquire))) return;
        YieldThread();
    }
    for (;;) {
        const int v = value.load(std::memory_order_acquire);
        if (ready(v)) return;
        value.wait(v, std::memory_order_acquire);
    }
}
// A full fence before the wake-up's check for sleepers: a release store may
// pass that load, and a waiter that just went to sleep would be missed.
void Publish(std::atomic<int>& value, int v) {
    value.store(v, std::memory_order_seq_cst);
    value.notify_all();
}
void CountUp(std::atomic<int>& value) {
    value.fetch_add(1, std::memory_order_acq_rel);
    value.notify_all();
}
bool Set(int v) { return v != 0; }

// The search publishes its progress along a row every few blocks: each
// publication moves a cache line between cores, which costs about as much
// as searching a block.
constexpr int kPublishEvery = 8;
} // namespace

std::atomic<int>& FileDenoiser::Done(Kind kind, int pass, int band) const {
    int slot = 0;
    switch (kind) {
    case Kind::ChromaCopy: slot = 0; break;
    case Kind::Spatial: slot = 1 + pass; break;
    case Kind::FrameCopy: slot = 4; break;
    default: slot = 5; break; // Blend
    }
    return done_[slot * bandRows_ + band].v;
}

void FileDenoiser::WorkerJob(void* arg) {
    auto* job = static_cast<DenoiseJob*>(arg);
    FileDenoiser* d = job->owner;
    MotionSearch& lane = d->lanes_[job->index];
    for (;;) {
        const int k = d->next_.v.fetch_add(1, std::memory_order_relaxed);
        if (k >= d->listSize_) return;
        d->RunBand(d->list_[k], lane);
    }
}

void FileDenoiser::RunBand(const Band& band, MotionSearch& lane) {
    const int i = band.index, B = bandRows_, h = height_, P = paddedWidth_;
    // Bands i-1, i and i+1 of the step before: the rows a smoothed band reads
    // and the rows it overwrites that the step before still read.
    auto waitAround = [&](Kind kind, int pass) {
        for (int j = std::max(i - 1, 0); j <= std::min(i + 1, B - 1); ++j)
            WaitOn(Done(kind, pass, j), Set);
    };
    auto finalLuma = [&](int j) -> std::atomic<int>& {
        return frameCopy_ ? Done(Kind::FrameCopy, 0, j) : Done(Kind::Spatial, passCount_ - 1, j);
    };
    switch (band.kind) {
    case Kind::ChromaCopy: {
        const int cw = width_ / 2, cp = pitch_ / 2, wc = P / 2;
        for (int r = 8 * i; r < std::min(8 * i + 8, h / 2); ++r) {
            std::memcpy(workU_ + static_cast<ptrdiff_t>(r) * wc, frameU_ + static_cast<ptrdiff_t>(r) * cp, cw);
            std::memcpy(workV_ + static_cast<ptrdiff_t>(r) * wc, frameV_ + static_cast<ptrdiff_t>(r) * cp, cw);
        }
        Publish(Done(Kind::ChromaCopy, 0, i), 1);
        break;
    }
    case Kind::Spatial: {
        if (band.pass > 0) waitAround(Kind::Spatial, band.pass - 1);
        const Pass& p = passes_[band.pass];
        const int end = std::min(16 * i + 16, h - std::max(kReach, 2));
        for (int r = std::max(16 * i, kFirstFilteredRow); r < end; ++r)
            kernels_->spatialRow(p.dst + static_cast<ptrdiff_t>(r) * p.dstStride,
                                 p.src + static_cast<ptrdiff_t>(r) * p.srcStride, p.srcStride, width_, p.threshold);
        Publish(Done(Kind::Spatial, band.pass, i), 1);
        break;
    }
    case Kind::FrameCopy: {
        waitAround(Kind::Spatial, 1);
        const int n = std::min(P, pitch_);
        for (int r = 16 * i; r < std::min(16 * i + 16, h); ++r)
            std::memcpy(workY_ + static_cast<ptrdiff_t>(r) * P, frameY_ + static_cast<ptrdiff_t>(r) * pitch_, n);
        Publish(Done(Kind::FrameCopy, 0, i), 1);
        break;
    }
    case Kind::Prepare:
        WaitOn(finalLuma(i), Set);
        search_.PrepareRows(i, i + 1);
        CountUp(prepared_.v);
        break;
    case Kind::Seed:
        WaitOn(prepared_.v, [B](int v) { return v == B; });
        search_.ChooseSeed();
        search_.ClearFlags();
        order_ = search_.SearchOrder();
        forwardRows_ = order_.searched ? order_.lastY - order_.startY + 1 : 0;
        for (int r = 0; r < B; ++r) {
            forward_[r].v.store(r == order_.startY ? order_.startX : order_.first, std::memory_order_relaxed);
            backward_[r].v.store(r == order_.backY ? order_.backX + 1 : order_.lastX + 1, std::memory_order_relaxed);
        }
        Publish(seeded_.v, 1);
        break;
    case Kind::Search:
        WaitOn(seeded_.v, Set);
        SearchSlot(i, lane);
        CountUp(searched_.v);
        break;
    case Kind::Project:
        WaitOn(searched_.v, [B](int v) { return v == B + 1; });
        search_.ProjectField(-1);
        break;
    case Kind::Blend:
        WaitOn(searched_.v, [B](int v) { return v == B + 1; });
        WaitOn(Done(Kind::ChromaCopy, 0, i), Set);
        TemporalBlendRow(i);
        Publish(Done(Kind::Blend, 0, i), 1);
        break;
    case Kind::Strength:
        WaitOn(Done(Kind::Blend, 0, i), Set);
        StrengthRows(i);
        break;
    }
}

// Slot k below the forward row count is forward row startY + k, the next
// ones the backward rows from backY up; the slots beyond do nothing. A block
// waits until the blocks it takes candidates from are searched: forward the
// row above up to the next column, backward the row below down to the
// column before. The row above the seed's forward part and every row below
// the backward part are searched, or not, as they are in one pass.
void FileDenoiser::SearchSlot(int slot, MotionSearch& lane) {
    const MotionSearch::FieldOrder& o = order_;
    if (!o.searched) return;
    if (slot < forwardRows_) {
        const int by = o.startY + slot;
        for (int bx = by == o.startY ? o.startX : o.first; bx <= o.lastX; ++bx) {
            if (by > o.startY) {
                const int need = std::min(bx + 1, o.lastX) + 1;
                WaitOn(forward_[by - 1].v, [need](int v) { return v >= need; });
            }
            lane.SearchGridBlock(bx, by, true);
            if ((bx + 1) % kPublishEvery == 0 || bx == o.lastX) Publish(forward_[by].v, bx + 1);
        }
        return;
    }
    // The backward pass starts once the forward one is through (only the
    // forward slots count up before this).
    const int forwardRows = forwardRows_;
    WaitOn(searched_.v, [forwardRows](int v) { return v >= forwardRows; });
    const int by = o.backY - (slot - forwardRows_);
    if (by < o.first) return;
    for (int bx = by == o.backY ? o.backX : o.lastX; bx >= o.first; --bx) {
        if (by + 1 <= o.backY) {
            const int need = std::max(bx - 1, o.first);
            WaitOn(backward_[by + 1].v, [need](int v) { return v <= need; });
        }
        lane.SearchGridBlock(bx, by, false);
        if (bx % kPublishEvery == 0 || bx == o.first) Publish(backward_[by].v, bx);
    }
}

void FileDenoiser::CopyMargins(const uint8_t* from, uint8_t* to, int stride, int width, int height, int rows) {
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
