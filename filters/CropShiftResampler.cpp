/*
 * Scales the window in two passes driven by one index and weight table per axis. Configure
 * allocates the tables and the intermediate and fills the tables for a zero offset; Run refills
 * them only when the held offset changes. The horizontal pass must finish before the vertical one
 * starts, since the second reads the rows the first has written. Bands share the tables, pointers
 * and stage_ read-only and write separate rows.
 */
#include "filters/CropShiftResampler.h"

#include <algorithm>
#include <cmath>

#include "common/CpuCount.h"
#include "common/ThreadPool.h"

namespace qz {
namespace {

// Index and Q14 weight pairs of one axis: output i samples the window from
// `start` (margin + offset) of `span` source samples, scaled to `size`.
void BuildAxis(float start, int32_t span, int32_t size, int32_t* index, uint16_t* weights) {
    // Indices count from the whole part of start, which HorizontalPass adds back through col0 and
    // row0. With start 10.25, span 80 and size 100, output 5 is at 4.25: index 4, weights 12288
    // and 4096.
    const float base = std::trunc(start);
    for (int32_t i = 0; i < size; ++i) {
        const float pos = start - base + static_cast<float>(int64_t{i} * span) / static_cast<float>(size);
        const int32_t idx = static_cast<int32_t>(pos);
        index[i] = std::min(span - 2, idx);
        // Past the last pair, the index stays at span - 2 and the full weight goes to the second
        // sample. In the same example output 99 is at 79.45, giving index 78 with weights 0 and
        // 16384, which is sample 79 alone.
        const float frac = idx < span - 1 ? pos - static_cast<float>(idx) : 1.0f;
        const int32_t w1 = static_cast<int32_t>(std::rint(frac * 16384.0f));
        weights[2 * i] = static_cast<uint16_t>(16384 - w1);
        weights[2 * i + 1] = static_cast<uint16_t>(w1);
    }
}

// Keeps margin + offset between 0 and twice the margin. For a side of 100 and margin 10 the window
// of 80 starts at 20 at most and ends on sample 99.
float HoldWithin(float v, int32_t margin) {
    if (!(v == v)) return 0.0f;
    return std::clamp(v, -static_cast<float>(margin), static_cast<float>(margin));
}

} // namespace

CropShiftResampler::CropShiftResampler(int workers)
    : kernels_(&StabilizerWarpKernelsFor(GlobalCpu().Level())),
      workerCount_(workers >= 1 ? workers : GlobalCpu().WorkerCount()) {
    jobs_ = std::make_unique<Job[]>(static_cast<size_t>(workerCount_));
    tasks_ = std::make_unique<PoolTask[]>(static_cast<size_t>(workerCount_));
    for (int k = 0; k < workerCount_; ++k) {
        jobs_[k].index = k;
        jobs_[k].owner = this;
        tasks_[k].Init(&CropShiftResampler::WorkerJob, &jobs_[k]);
    }
}

CropShiftResampler::~CropShiftResampler() { FreeTables(); }

void CropShiftResampler::SetThreadPool(ThreadPool* pool) {
    for (int k = 0; k < workerCount_; ++k) tasks_[k].SetPool(pool);
}

// A null temp_ is what makes Run return early, so the object stays idle until the next successful
// Configure.
void CropShiftResampler::FreeTables() {
    AlignedFree(temp_);
    AlignedFree(colIndex_);
    AlignedFree(colWeights_);
    AlignedFree(rowIndex_);
    AlignedFree(rowWeights_);
    temp_ = nullptr;
    colIndex_ = rowIndex_ = nullptr;
    colWeights_ = rowWeights_ = nullptr;
    width_ = height_ = 0;
}

bool CropShiftResampler::Configure(int32_t width, int32_t height, int32_t srcStride, int32_t dstStride,
                                   int32_t marginX, int32_t marginY) {
    FreeTables();
    if (width < 2 || height < 2 || srcStride < width || dstStride < width) return false;
    width_ = width;
    height_ = height;
    srcStride_ = srcStride;
    dstStride_ = dstStride;
    // At least 2 samples remain in the window, so span - 2 in BuildAxis cannot go negative.
    marginX_ = std::clamp(marginX, 0, (width - 2) / 2);
    marginY_ = std::clamp(marginY, 0, (height - 2) / 2);
    // Run compares against these values, so they must match the offset the tables are built for.
    offsetX_ = offsetY_ = 0.0f;
    tempStride_ = (width + 7) & ~7;
    // The intermediate holds only the window's rows, but at full output width, because the
    // horizontal pass has already scaled them.
    const size_t rows = static_cast<size_t>(height - 2 * marginY_);
    temp_ = static_cast<int16_t*>(AlignedAlloc(static_cast<size_t>(tempStride_) * rows * sizeof(int16_t)));
    colIndex_ = static_cast<int32_t*>(AlignedAlloc(static_cast<size_t>(width) * sizeof(int32_t)));
    colWeights_ = static_cast<uint16_t*>(AlignedAlloc(static_cast<size_t>(width) * 2 * sizeof(uint16_t)));
    rowIndex_ = static_cast<int32_t*>(AlignedAlloc(static_cast<size_t>(height) * sizeof(int32_t)));
    rowWeights_ = static_cast<uint16_t*>(AlignedAlloc(static_cast<size_t>(height) * 2 * sizeof(uint16_t)));
    if (!temp_ || !colIndex_ || !colWeights_ || !rowIndex_ || !rowWeights_) {
        FreeTables();
        return false;
    }
    BuildTables();
    return true;
}

void CropShiftResampler::BuildTables() {
    BuildAxis(static_cast<float>(marginX_) + offsetX_, width_ - 2 * marginX_, width_, colIndex_, colWeights_);
    BuildAxis(static_cast<float>(marginY_) + offsetY_, height_ - 2 * marginY_, height_, rowIndex_, rowWeights_);
}

void CropShiftResampler::Run(const uint8_t* src, uint8_t* dst, float offsetX, float offsetY) {
    if (!temp_ || !src || !dst) return;
    offsetX = HoldWithin(offsetX, marginX_);
    offsetY = HoldWithin(offsetY, marginY_);
    // The tables depend only on the geometry and the offsets, so an unchanged offset reuses them.
    if (offsetX != offsetX_ || offsetY != offsetY_) {
        offsetX_ = offsetX;
        offsetY_ = offsetY;
        BuildTables();
    }
    src_ = src;
    dst_ = dst;
    for (int32_t stage = 1; stage <= 2; ++stage) {
        stage_ = stage;
        RunBands(tasks_.get(), workerCount_);
    }
}

void CropShiftResampler::WorkerJob(void* job) {
    Job* j = static_cast<Job*>(job);
    if (j->owner->stage_ == 1)
        j->owner->HorizontalPass(j->index);
    else
        j->owner->VerticalPass(j->index);
}

void CropShiftResampler::HorizontalPass(int k) {
    const int32_t ch = height_ - 2 * marginY_;
    // This cut must match the one in BuildAxis, or the relative indices would start from the wrong
    // sample. Row j of the intermediate is source row row0 + j.
    const int32_t row0 = static_cast<int32_t>(static_cast<float>(marginY_) + offsetY_);
    const int32_t col0 = static_cast<int32_t>(static_cast<float>(marginX_) + offsetX_);
    for (int32_t j = k; j < ch; j += workerCount_)
        kernels_->shiftHorizontal(src_ + static_cast<ptrdiff_t>(row0 + j) * srcStride_ + col0,
                                  temp_ + static_cast<ptrdiff_t>(j) * tempStride_, width_, colIndex_, colWeights_);
}

void CropShiftResampler::VerticalPass(int k) {
    for (int32_t j = k; j < height_; j += workerCount_) {
        // rowIndex_ is at most the window height less 2, so the row after top is also inside the
        // intermediate.
        const int16_t* top = temp_ + static_cast<ptrdiff_t>(rowIndex_[j]) * tempStride_;
        kernels_->shiftVertical(top, top + tempStride_, dst_ + static_cast<ptrdiff_t>(j) * dstStride_, width_,
                                rowWeights_[2 * j], rowWeights_[2 * j + 1]);
    }
}

} // namespace qz
