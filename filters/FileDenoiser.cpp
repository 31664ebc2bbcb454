/*
 * Denoises planar 4:2:0 frames in place: luma is filtered spatially into work planes, the work
 * planes are blended block by block with the previous denoised picture along motion vectors, and
 * the result is mixed back into the caller's frame by strength. Process drives these steps. Each
 * row stage gives every worker a job and waits for all of them, so the jobs and the stage number
 * need no lock. After the blend the work and history planes change places, which makes each result
 * the reference for the next frame until ResetHistory cuts the link.
 */
#include "filters/FileDenoiser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/CpuCount.h"
#include "common/FrameInfo.h"
#include "platform/System.h"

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
    // The tasks keep pointers into this array, so it must stay where it is for as long as they
    // exist.
    jobs_ = std::make_unique<DenoiseJob[]>(static_cast<size_t>(workerCount_));
    tasks_ = std::make_unique<PoolTask[]>(static_cast<size_t>(workerCount_));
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

// Frees first and again on failure, so that it ends with either all six planes or none.
bool FileDenoiser::Allocate() {
    FreeBuffers();
    if (width_ < kMinSide || height_ < kMinSide) return false;
    if (!search_.Configure(kSearchRange, 0, paddedWidth_, paddedHeight_)) return false;
    const size_t luma = static_cast<size_t>(paddedWidth_) * paddedHeight_, chroma = luma / 4;
    uint8_t** planes[6] = {&workY_, &workU_, &workV_, &historyY_, &historyU_, &historyV_};
    for (int i = 0; i < 6; ++i) {
        // Planes 0 and 3 are luma, the others chroma at a quarter of the size.
        const size_t bytes = i % 3 == 0 ? luma : chroma;
        *planes[i] = static_cast<uint8_t*>(AlignedAlloc(bytes));
        if (!*planes[i]) {
            FreeBuffers();
            return false;
        }
    }
    // Blocks that reach into the margins beyond the picture read them: the
    // reset zeroes them, so that every run gives the same output.
    ResetHistory();
    return true;
}

void FileDenoiser::FreeBuffers() {
    // The search's own buffers go when it is configured again.
    search_.Configure(0, 0, 0, 0);
    // Setting the pointers to null keeps a second call from freeing twice and lets ResetHistory
    // skip the planes.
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
    // A new size reallocates everything, which also clears the history.
    if (width != width_ || height != height_ || !Allocated()) {
        if (!SetSize(width, height) || !Allocate()) return false;
    }
    // Read once per frame, so that the pre-filter and the final mix use the same value even if
    // SetStrength is called meanwhile.
    const int s = Strength();
    PreFilterLuma(y, pitch, s);

    const int cw = width_ / 2, ch = height_ / 2, cp = pitch / 2, wc = paddedWidth_ / 2;
    // Chroma gets no spatial filter; it enters the temporal blend as it came.
    for (int r = 0; r < ch; ++r) {
        std::memcpy(workU_ + static_cast<ptrdiff_t>(r) * wc, u + static_cast<ptrdiff_t>(r) * cp, cw);
        std::memcpy(workV_ + static_cast<ptrdiff_t>(r) * wc, v + static_cast<ptrdiff_t>(r) * cp, cw);
    }

    EstimateAndBlend();

    // The denoised picture is the history now.
    for (int k = 0; k < workerCount_; ++k) {
        DenoiseJob& j = jobs_[k];
        // These pointers must be taken after EstimateAndBlend, because its exchange of planes
        // would leave earlier ones pointing at the wrong picture.
        j.sourceY = historyY_;
        j.destY = y;
        j.frameU = u;
        j.workU = historyU_;
        j.frameV = v;
        j.workV = historyV_;
        j.height = height_;
        j.width = width_;
        j.sourceStride = paddedWidth_;
        j.destStride = pitch;
        j.strength = s;
    }
    RunStage(Stage::StrengthBlend);
    return true;
}

void FileDenoiser::RunStage(Stage stage) {
    // Set before any task starts and left alone until the waits are over, since the workers read
    // it.
    stage_ = stage;
    // The calling thread only hands out the bands and waits for them.
    for (int k = 0; k < workerCount_; ++k)
        if (!tasks_[k].Run()) WorkerJob(&jobs_[k]);
    for (int k = 0; k < workerCount_; ++k) tasks_[k].Wait();
}

void FileDenoiser::WorkerJob(void* arg) {
    auto* job = static_cast<DenoiseJob*>(arg);
    const FileDenoiser* d = job->owner;
    switch (d->stage_) {
    case Stage::TemporalBlend: d->TemporalBlendRows(*job); break;
    case Stage::SpatialFilter: d->SpatialFilterRows(*job); break;
    case Stage::StrengthBlend: d->StrengthBlendRows(*job); break;
    }
}

// src and dst must be different planes: the workers' rows interleave, and a row's filter reads
// neighbouring source rows that another worker would be overwriting.
void FileDenoiser::SpatialPass(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int threshold) {
    for (int k = 0; k < workerCount_; ++k) {
        DenoiseJob& j = jobs_[k];
        j.sourceY = src;
        j.destY = dst;
        j.sourceStride = srcStride;
        j.destStride = dstStride;
        j.width = width_;
        j.height = height_;
        j.threshold = threshold;
    }
    RunStage(Stage::SpatialFilter);
}

// Leaves the filtered luma in workY_. From strength 128 on, the frame itself serves as the
// intermediate plane, so the final strength mix then meets luma that is already filtered.
void FileDenoiser::PreFilterLuma(uint8_t* y, int pitch, int s) {
    const int w = width_, h = height_, P = paddedWidth_;
    auto frameRow = [y, pitch](int r) { return y + static_cast<ptrdiff_t>(r) * pitch; };
    auto workRow = [this, P](int r) { return workY_ + static_cast<ptrdiff_t>(r) * P; };
    // The spatial filter covers rows 2 to h - 4 only. For h = 480 that is 2 to 476, and rows 0, 1,
    // 477, 478 and 479 have to come from the frame.
    for (int r : {0, 1, h - 3, h - 2, h - 1}) std::memcpy(workRow(r), frameRow(r), w);

    if (s < kOnePassBelow) {
        SpatialPass(y, pitch, workY_, P, kThreshold4);
    } else if (s < kThreePassStrength) {
        SpatialPass(y, pitch, workY_, P, kThreshold4);
        SpatialPass(workY_, P, y, pitch, kThreshold4);
        // The strides may differ, so only the bytes both rows have are copied.
        const int n = std::min(P, pitch);
        for (int r = 0; r < h; ++r) std::memcpy(workRow(r), frameRow(r), n);
    } else {
        // At 255 the picture goes frame, work, frame, work; the odd number of passes ends in
        // workY_ without a copy.
        SpatialPass(y, pitch, workY_, P, kThreshold6);
        SpatialPass(workY_, P, y, pitch, kThreshold4);
        SpatialPass(y, pitch, workY_, P, kThreshold4);
    }
}

void FileDenoiser::SpatialFilterRows(const DenoiseJob& j) const {
    const int n = workerCount_;
    const int end = j.height - std::max(kReach, 2);
    // Rows are dealt out in turn: with four workers, worker 1 filters rows 3, 7, 11 and so on.
    for (int r = kFirstFilteredRow + j.index; r < end; r += n)
        kernels_->spatialRow(j.destY + static_cast<ptrdiff_t>(r) * j.destStride,
                             j.sourceY + static_cast<ptrdiff_t>(r) * j.sourceStride, j.sourceStride, j.width,
                             j.threshold);
}

void FileDenoiser::EstimateAndBlend() {
    // Set for each frame because the exchange below swaps the pointers. The search has to finish
    // before the blend, which changes the work luma it compares.
    search_.SetPlanes(historyY_, workY_);
    search_.PrepareField();
    search_.SearchField();
    search_.ProjectField(-1);
    RunStage(Stage::TemporalBlend);
    // The denoised picture becomes the history by exchange. Each frame
    // rewrites the whole picture area of the work planes, so only their
    // margins must carry over as a copy would carry them.
    std::swap(workY_, historyY_);
    std::swap(workU_, historyU_);
    std::swap(workV_, historyV_);
    CopyMargins(historyY_, workY_, paddedWidth_, width_, height_, paddedHeight_);
    CopyMargins(historyU_, workU_, paddedWidth_ / 2, width_ / 2, height_ / 2, paddedHeight_ / 2);
    CopyMargins(historyV_, workV_, paddedWidth_ / 2, width_ / 2, height_ / 2, paddedHeight_ / 2);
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

void FileDenoiser::TemporalBlendRows(const DenoiseJob& j) const {
    const int P = paddedWidth_, C = P / 2;
    const FileDenoiserKernels& k = *kernels_;
    // Indexed by the blend enums, so the entries must keep the enums' order.
    const BlendBlockFn luma[] = {nullptr, k.lumaStill, k.luma, k.lumaWeak};
    const BlendBlockFn chroma[] = {nullptr, k.chromaStill, k.chromaNear, k.chromaMc, k.chromaWeak};
    for (int by = j.index; by < search_.blocksDown; by += workerCount_) {
        for (int bx = 0; bx < search_.blocksAcross; ++bx) {
            const BlockRecord& rec = search_.current[by * search_.blocksAcross + bx];
            const BlendChoice c = ChooseBlend(rec);
            // A skipped block keeps its pre-filtered pixels and enters the history that way.
            if (c.luma == LumaBlend::None) continue;
            const int mx = c.atVector ? rec.mvx : 0, my = c.atVector ? rec.mvy : 0;
            const ptrdiff_t at = static_cast<ptrdiff_t>(16 * by) * P + 16 * bx;
            // The vector is not clipped here, so the search must supply vectors that keep the
            // block inside the history plane.
            const ptrdiff_t ref = static_cast<ptrdiff_t>(16 * by + my) * P + 16 * bx + mx;
            luma[static_cast<int>(c.luma)](workY_ + at, historyY_ + ref, P, c.lumaLimit);
            // Half the vector, rounded toward zero, on the half-size planes.
            const ptrdiff_t cat = static_cast<ptrdiff_t>(8 * by) * C + 8 * bx;
            // A vector of (-3, 5) becomes (-1, 2), because integer division drops the fraction.
            const ptrdiff_t cref = static_cast<ptrdiff_t>(8 * by + my / 2) * C + 8 * bx + mx / 2;
            const BlendBlockFn f = chroma[static_cast<int>(c.chroma)];
            f(workU_ + cat, historyU_ + cref, C, c.chromaLimit);
            f(workV_ + cat, historyV_ + cref, C, c.chromaLimit);
        }
    }
}

// Mixes the denoised planes into the frame, each worker taking every n-th row of luma and then of
// both chroma planes, whose strides are half the luma strides.
void FileDenoiser::StrengthBlendRows(const DenoiseJob& j) const {
    const int n = workerCount_;
    for (int r = j.index; r < j.height; r += n)
        kernels_->strengthRow(j.destY + static_cast<ptrdiff_t>(r) * j.destStride,
                              j.sourceY + static_cast<ptrdiff_t>(r) * j.sourceStride, j.width, j.strength);
    const int cs = j.sourceStride / 2, cd = j.destStride / 2;
    for (int r = j.index; r < j.height / 2; r += n) {
        kernels_->strengthRow(j.frameU + static_cast<ptrdiff_t>(r) * cd, j.workU + static_cast<ptrdiff_t>(r) * cs,
                              j.width / 2, j.strength);
        kernels_->strengthRow(j.frameV + static_cast<ptrdiff_t>(r) * cd, j.workV + static_cast<ptrdiff_t>(r) * cs,
                              j.width / 2, j.strength);
    }
}

} // namespace qz
