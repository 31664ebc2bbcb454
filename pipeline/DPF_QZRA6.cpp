/*
 * Corrects the lighting and colour saturation of a planar 4:2:0 picture in place. Process and
 * ProcessPlanes both lead to ProcessPicture, which holds lock_, copies the settings, measures the
 * luma and builds the delta tables before any sample changes. It then runs the same jobs twice:
 * the first pass writes into the work planes, the second reads those together with the still
 * original picture and writes over it. The jobs share pass_, the picture size and the tables, so
 * these are set before RunBands.
 */
#include "pipeline/DPF_QZRA6.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <mutex>

#include "common/CpuCount.h"
#include "common/ThreadPool.h"
#include "platform/System.h"

namespace qz {

// Members are initialised in declaration order, so jobCount_ has to stay declared ahead of jobs_
// and tasks_, whose lengths come from it.
DPF_QZRA6::DPF_QZRA6(int jobCount)
    : IDPFilter(L"DPF_QZRA6"),
      saturationMapU_(new uint8_t[65536]),
      saturationMapV_(new uint8_t[65536]),
      chromaDeltaU_(new int16_t[65536]()),
      chromaDeltaV_(new int16_t[65536]()),
      kernels_(&LightingKernelsFor(GlobalCpu().Level())),
      jobCount_(jobCount >= 1 ? jobCount : std::max(1, GlobalCpu().WorkerCount())),
      jobs_(new LightingJob[static_cast<size_t>(jobCount_)]),
      tasks_(new PoolTask[static_cast<size_t>(jobCount_)]) {
    for (int k = 0; k < jobCount_; ++k) {
        jobs_[k].index = k;
        jobs_[k].owner = this;
        tasks_[k].Init(&DPF_QZRA6::RunJob, &jobs_[k]);
    }
    // Identity curves and zero deltas: if the first frame yields no histogram samples, AnalyseLuma
    // keeps these tables and the luma deltas stay 0.
    for (int i = 0; i < 256; ++i) {
        smoothedCurve_[i] = static_cast<float>(i);
        blendedCurve_[i] = static_cast<float>(i);
        lumaTable_[i] = static_cast<uint8_t>(i);
        lumaDelta_[i] = 0;
    }
    // The identity maps match the initial saturationGain_ of 1, so BuildSaturationMap can skip its
    // work until the gain differs. With the index u * 256 + v, u 100 and v 140 sit at 25740.
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            saturationMapU_[u * 256 + v] = static_cast<uint8_t>(u);
            saturationMapV_[u * 256 + v] = static_cast<uint8_t>(v);
        }
    curve_.heap.Reserve(256);
    Reset();
}

DPF_QZRA6::~DPF_QZRA6() { FreeWorkPlanes(); }

// The cast to IQZRA6 must come before the conversion to void*, because with several base classes
// that base may lie at another address than this. On failure out is left untouched.
bool DPF_QZRA6::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IQZRA6") != 0) return false;
    *out = static_cast<IQZRA6*>(this);
    return true;
}

void DPF_QZRA6::Process(VideoFrame* f) {
    if (!f) return;
    ProcessPicture(f->planes.innerY, f->planes.innerU, f->planes.innerV, f->info.width, f->info.height, f->info.pitch,
                   f);
}

// Waits on lock_ for a frame in progress. The bar heights restart from 0, while the curves and
// tables carry on.
void DPF_QZRA6::Reset() {
    std::lock_guard<CriticalSection> g(lock_);
    topBars_ = 0;
    bottomBars_ = 0;
}

// The lock keeps the pool from changing between the two passes of a frame.
void DPF_QZRA6::SetThreadPool(ThreadPool* pool) {
    std::lock_guard<CriticalSection> g(lock_);
    for (int k = 0; k < jobCount_; ++k) tasks_[k].SetPool(pool);
}

uint8_t DPF_QZRA6::GetEnabled(uint8_t* out) {
    const uint8_t v = enabled_.load();
    if (out) *out = v;
    return v;
}

int DPF_QZRA6::SetEnabled(uint8_t on) {
    enabled_.store(on);
    return 1;
}

uint32_t DPF_QZRA6::GetLevel(uint32_t* out) {
    const uint32_t v = static_cast<uint32_t>(level_.load());
    if (out) *out = v;
    return v;
}

int DPF_QZRA6::SetLevel(int32_t level) {
    level_.store(std::clamp(level, 0, 255));
    return 1;
}

void DPF_QZRA6::FreeWorkPlanes() {
    AlignedFree(workY_);
    AlignedFree(workU_);
    AlignedFree(workV_);
    workY_ = workU_ = workV_ = nullptr;
}

// Reuses the planes while width, height and stride all match; a new stride alone reallocates,
// since rows are addressed through it.
bool DPF_QZRA6::EnsureWorkPlanes(int32_t width, int32_t height, int32_t stride) {
    if (workY_ && workU_ && workV_ && width == width_ && height == height_ && stride == stride_) return true;
    FreeWorkPlanes();
    // An odd height has a last chroma row of its own.
    const size_t lumaBytes = static_cast<size_t>(height) * static_cast<size_t>(stride);
    const size_t chromaBytes = static_cast<size_t>((height + 1) / 2) * static_cast<size_t>(stride / 2);
    workY_ = static_cast<uint8_t*>(AlignedAlloc(lumaBytes));
    workU_ = static_cast<uint8_t*>(AlignedAlloc(chromaBytes));
    workV_ = static_cast<uint8_t*>(AlignedAlloc(chromaBytes));
    // The bar heights count rows of the previous picture, so they restart with the new planes.
    topBars_ = 0;
    bottomBars_ = 0;
    // The stored size stays as it was, but the null planes fail the test at the top, so the next
    // frame tries again.
    if (!workY_ || !workU_ || !workV_) {
        FreeWorkPlanes();
        return false;
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
    return true;
}

void DPF_QZRA6::ProcessPlanes(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height, int32_t stride) {
    ProcessPicture(y, u, v, width, height, stride, nullptr);
}

void DPF_QZRA6::ProcessPicture(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height, int32_t stride,
                               VideoFrame* frame) {
    std::lock_guard<CriticalSection> g(lock_);
    // The setters store without the lock, so one copy per frame keeps analysis and both passes on
    // the same values.
    frameEnabled_ = enabled_.load() != 0;
    frameSaturationEnabled_ = saturationEnabled_.load() != 0;
    frameLevel_ = level_.load();
    // Stored as given; a negative level would make the gain non-positive.
    frameSaturationLevel_ = std::clamp(static_cast<int32_t>(saturationLevel_.load()), 0, 255);
    if ((!frameEnabled_ && !frameSaturationEnabled_) || (frameLevel_ == 0 && frameSaturationLevel_ == 0)) {
        // Without work planes the next active frame goes through EnsureWorkPlanes in full and
        // starts with bar heights of 0.
        FreeWorkPlanes();
        return;
    }
    if (!y || !u || !v || width < 0 || height < 0 || stride < width) return;
    // Allocation failure: the frame is left as it is.
    if (!EnsureWorkPlanes(width, height, stride)) return;
    // The planes change from here on.
    if (frame) frame->SeparateBorderPlanes();

    // Has to follow EnsureWorkPlanes, which sets the size used here, and precede the passes, which
    // overwrite y and read the tables.
    AnalyseLuma(y);
    PrepareChroma();

    // The first pass leaves the picture untouched, because the second still needs the original
    // samples. It uses no temporary planes, hence the nulls.
    pass_ = 1;
    for (int k = 0; k < jobCount_; ++k) {
        LightingJob& j = jobs_[k];
        j.source[0] = y, j.source[1] = u, j.source[2] = v;
        j.destination[0] = workY_, j.destination[1] = workU_, j.destination[2] = workV_;
        j.temporary[0] = j.temporary[1] = j.temporary[2] = nullptr;
    }
    RunBands(tasks_.get(), jobCount_);

    pass_ = 2;
    for (int k = 0; k < jobCount_; ++k) {
        LightingJob& j = jobs_[k];
        j.source[0] = y, j.source[1] = u, j.source[2] = v;
        j.destination[0] = y, j.destination[1] = u, j.destination[2] = v;
        j.temporary[0] = workY_, j.temporary[1] = workU_, j.temporary[2] = workV_;
    }
    RunBands(tasks_.get(), jobCount_);
}

void DPF_QZRA6::AnalyseLuma(const uint8_t* y) {
    stats_.plane = y;
    const int w = width_, h = height_, s = stride_;
    const int top = lighting::DetectTopBars(y, w, h, s);
    const int bottom = lighting::DetectBottomBars(y, w, h, s);
    lighting::SmoothBars(top, bottom, h, &topBars_, &bottomBars_);
    // Rows topBars_ up to h - bottomBars_ are measured: 1080 rows with bars of 132 each leave rows
    // 132 to 947.
    activeRect_ = {0, topBars_, w, h - bottomBars_};
    MeasureHistogram(stats_);
    // Nothing sampled: the previous tables stay.
    if (stats_.samples <= 0) return;
    BuildToneCurve(stats_);
    lighting::BuildLumaTable(blendedCurve_, frameLevel_, frameEnabled_, lumaTable_);
    // A difference can run from -255 to 255, so it needs 16 bits: entry 120 mapped to 130 is
    // stored as 10.
    for (int i = 0; i < 256; ++i) lumaDelta_[i] = static_cast<int16_t>(lumaTable_[i] - i);
}

void DPF_QZRA6::MeasureHistogram(LumaStats& stats) { lighting::MeasureHistogram(stats.plane, stride_, activeRect_, stats); }

void DPF_QZRA6::BuildToneCurve(LumaStats& stats) {
    lighting::BuildToneCurve(stats, frameLevel_, smoothedCurve_, blendedCurve_, curve_);
}

void DPF_QZRA6::BuildSaturationMap() {
    const int level = frameSaturationEnabled_ ? frameSaturationLevel_ : 0;
    const float gain = lighting::SaturationGain(level, frameSaturationEnabled_);
    // Exact comparison is enough, as unchanged settings give the same gain again; it saves
    // rebuilding two maps of 65536 entries.
    if (gain == saturationGain_) return;
    saturationGain_ = gain;
    lighting::BuildSaturationMaps(level, gain, saturationMapU_.get(), saturationMapV_.get());
}

void DPF_QZRA6::PrepareChroma() {
    BuildSaturationMap();
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            const int at = u * 256 + v;
            chromaDeltaU_[at] = static_cast<int16_t>(saturationMapU_[at] - u);
            chromaDeltaV_[at] = static_cast<int16_t>(saturationMapV_[at] - v);
        }
}

// Static because the task takes a plain function and a void pointer; the job's owner leads back to
// the object.
void DPF_QZRA6::RunJob(void* job) {
    auto* j = static_cast<LightingJob*>(job);
    if (!j || !j->owner) return;
    j->owner->RunPass(*j);
}

void DPF_QZRA6::RunPass(const LightingJob& job) {
    if (pass_ == 1)
        ColourPass(job);
    else
        SecondPass(job);
}

// Row pairs cover an odd height too: the last row stands in for its
// missing partner, so nothing past the planes is read or written.
// Both passes give job k the same band of row pairs: the second pass then
// reads the rows its own core has just written, and no two jobs write rows
// side by side.
static void RowPairBand(int k, int n, int pairs, int* first, int* last) {
    *first = static_cast<int>(std::nearbyint(static_cast<float>(k * pairs) / static_cast<float>(n)));
    *last = std::min(pairs, static_cast<int>(std::nearbyint(static_cast<float>((k + 1) * pairs) / static_cast<float>(n))));
}

void DPF_QZRA6::ColourPass(const LightingJob& job) {
    const int h = height_, pairs = (h + 1) / 2;
    const ptrdiff_t s = stride_, cs = stride_ / 2;
    const LightingDeltas deltas{lumaDelta_, chromaDeltaU_.get(), chromaDeltaV_.get()};
    int first = 0, last = 0;
    // One band's end is computed like the next one's start, so bands neither overlap nor leave
    // gaps. With 540 pairs and 8 jobs, job 0 ends at 67.5, rounded to the even 68, and job 1 takes
    // 68 to 134.
    RowPairBand(job.index, jobCount_, pairs, &first, &last);
    for (int p = first; p < last; ++p) {
        // With h = 5 there are 3 pairs; pair 2 has r0 = 4 and r1 = min(5, 4) = 4, so both luma
        // pointers name row 4.
        const int r0 = 2 * p, r1 = std::min(r0 + 1, h - 1);
        const LightingConstRows src{job.source[0] + r0 * s, job.source[0] + r1 * s, job.source[1] + p * cs,
                                    job.source[2] + p * cs};
        const LightingRows dst{job.destination[0] + r0 * s, job.destination[0] + r1 * s, job.destination[1] + p * cs,
                               job.destination[2] + p * cs};
        kernels_->ColourPass(dst, src, width_, deltas);
    }
}

void DPF_QZRA6::SecondPass(const LightingJob& job) {
    const int h = height_, pairs = (h + 1) / 2;
    const ptrdiff_t s = stride_, cs = stride_ / 2;
    int first = 0, last = 0;
    RowPairBand(job.index, jobCount_, pairs, &first, &last);
    for (int p = first; p < last; ++p) {
        const int r0 = 2 * p, r1 = std::min(r0 + 1, h - 1);
        const LightingConstRows work{job.temporary[0] + r0 * s, job.temporary[0] + r1 * s, job.temporary[1] + p * cs,
                                     job.temporary[2] + p * cs};
        // These rows are the same memory as dst, so the kernel must read a sample before it
        // overwrites it.
        const LightingConstRows un{job.source[0] + r0 * s, job.source[0] + r1 * s, job.source[1] + p * cs,
                                   job.source[2] + p * cs};
        const LightingRows dst{job.destination[0] + r0 * s, job.destination[0] + r1 * s, job.destination[1] + p * cs,
                               job.destination[2] + p * cs};
        kernels_->SecondPass(dst, work, un, width_);
    }
}

} // namespace qz
