/*
 * Maps each output pixel back to a source position and samples there, through per-axis tables when
 * the angle is zero and through a fixed-point matrix otherwise. Configure settles the geometry,
 * widens the margins until the turned window fits and allocates the tables; until it has
 * succeeded, Warp returns without writing. Warp stores the picture pointers, offsets and angle as
 * members before picking a path. On the turned path the workers read those members and stage_
 * without a lock and each writes rows of its own.
 */
#include "filters/CropRotateWarper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/CpuCount.h"
#include "common/ThreadPool.h"
#include "platform/System.h"

namespace qz {
namespace {

// A float that may be NaN or far out of range, as an int within [lo, hi].
int32_t ToInt(float v, int32_t lo, int32_t hi) {
    // Converting a NaN or an out-of-range float to an integer is undefined in C++, so those cases
    // return before the cast. NaN is unequal to itself and yields the lower bound.
    if (!(v == v)) return lo;
    if (v <= static_cast<float>(lo)) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(v);
}

// One plane of a warp stage.
struct PlaneView {
    const uint8_t* src;
    uint8_t* dst;
    int32_t w, h, srcStride, dstStride, mx, my;
    float ox, oy;
};

// The bilinear sample of the rotated rows with the position held inside the
// plane, for rows whose window reaches past it.
uint8_t ClampedSample(const PlaneView& p, int32_t xp, int32_t yp, bool main) {
    // The upper bound keeps xp >> 10 at w - 2 or less, so the right neighbour s[1] exists; yp does
    // the same for the row below. For w = 8 the largest xp is 7167, which is column 6 with
    // fraction 1023.
    xp = std::clamp(xp, 0, ((p.w - 1) << 10) - 1);
    yp = std::clamp(yp, 0, ((p.h - 1) << 10) - 1);
    const uint8_t* s = p.src + static_cast<ptrdiff_t>(yp >> 10) * p.srcStride + (xp >> 10);
    const ptrdiff_t st = p.srcStride;
    if (main) {
        const int fx = (xp & 1023) >> 3, fy = (yp & 1023) >> 3;
        // The fractions are cut to 7 bits and the four weights sum to 16384, so a flat area keeps
        // its value after the shift by 14. With fx = 64 and fy = 32 the weights are wa 6144, wb
        // 6144, wc 2048 and wd 2048.
        const int wd = fx * fy, wb = 128 * fx - wd, wc = 128 * fy - wd, wa = 16384 - wb - wc - wd;
        return static_cast<uint8_t>(std::clamp((s[0] * wa + s[1] * wb + s[st] * wc + s[st + 1] * wd) >> 14, 0, 255));
    }
    // The last w % 4 columns keep the full 10-bit fractions. These weights sum to 1 << 20, and 255
    // times that still fits a 32-bit int.
    const int fx = xp & 1023, fy = yp & 1023;
    return static_cast<uint8_t>((s[0] * (1024 - fx) * (1024 - fy) + s[1] * fx * (1024 - fy) +
                                 s[st] * (1024 - fx) * fy + s[st + 1] * fx * fy) >>
                                20);
}

} // namespace

CropRotateWarper::CropRotateWarper(int workers)
    : kernels_(&StabilizerWarpKernelsFor(GlobalCpu().Level())),
      workerCount_(workers >= 1 ? workers : GlobalCpu().WorkerCount()) {
    jobs_ = std::make_unique<Job[]>(static_cast<size_t>(workerCount_));
    tasks_ = std::make_unique<PoolTask[]>(static_cast<size_t>(workerCount_));
    for (int k = 0; k < workerCount_; ++k) {
        jobs_[k].index = k;
        jobs_[k].owner = this;
        // The task is given the address of its job, which points back to this object, so both
        // arrays are made once and must stay in place while tasks can run.
        tasks_[k].Init(&CropRotateWarper::WorkerJob, &jobs_[k]);
    }
}

CropRotateWarper::~CropRotateWarper() { FreeMaps(); }

void CropRotateWarper::SetThreadPool(ThreadPool* pool) {
    for (int k = 0; k < workerCount_; ++k) tasks_[k].SetPool(pool);
}

void CropRotateWarper::FreeMaps() {
    AlignedFree(columnMap_);
    AlignedFree(rowMap_);
    columnMap_ = rowMap_ = nullptr;
}

bool CropRotateWarper::Configure(int32_t width, int32_t height, int32_t srcStride, int32_t srcHeight,
                                 int32_t dstStride, int32_t dstHeight, int32_t marginX, int32_t marginY,
                                 int32_t word3, int32_t word4, double strength) {
    // Dropping the maps and sizes first means a rejected call leaves Warp idle instead of running
    // on the previous geometry.
    FreeMaps();
    width_ = height_ = 0;
    // A side of at least 4 also keeps width / 2 - 2 and height / 2 - 2 from going negative, which
    // the margin clamps below need for a valid range.
    if (width < 4 || height < 4 || srcStride < width || dstStride < width || srcHeight < height || dstHeight < height)
        return false;
    width_ = width;
    height_ = height;
    srcStride_ = srcStride;
    srcHeight_ = srcHeight;
    dstStride_ = dstStride;
    dstHeight_ = dstHeight;
    horizontalAspect_ = 1.0f;
    // -1 / -1 is the picture's own aspect (width / height), as hosts have
    // always had it; any other pair with a word below 1 means square pixels.
    aspect_ = 1.0f;
    if (word3 == -1 && word4 == -1) {
        aspect_ = static_cast<float>(width) / static_cast<float>(height);
    } else if (word3 >= 1 && word4 >= 1) {
        const float qx = static_cast<float>(width) / static_cast<float>(word3);
        const float qy = static_cast<float>(height) / static_cast<float>(word4);
        // For 720 x 480 with words 4 and 3, qx is 180 and qy is 160, giving 1.125; 1920 x 1080
        // with 16 and 9 gives 120 twice and stays at 1.
        if (qx != qy) aspect_ = qx / qy;
    }
    if (!std::isfinite(aspect_) || aspect_ <= 0.0f) aspect_ = 1.0f;
    FitMargins(std::clamp(marginX, 0, width / 2 - 2), std::clamp(marginY, 0, height / 2 - 2), strength);
    // One entry more than the side, because BuildShiftMaps fills index n as well.
    columnMap_ = static_cast<MapEntry*>(AlignedAlloc(static_cast<size_t>(width + 1) * sizeof(MapEntry)));
    rowMap_ = static_cast<MapEntry*>(AlignedAlloc(static_cast<size_t>(height + 1) * sizeof(MapEntry)));
    clampedRows_.store(0);
    if (!columnMap_ || !rowMap_) {
        FreeMaps();
        width_ = height_ = 0;
        return false;
    }
    return true;
}

// Turns the window's top left corner about the plane centre, then reaches the other corners by
// adding the turned side vectors. Vertical distances are multiplied by the aspect before turning
// and divided by it afterwards, so the turn happens in equal units. The left corners are taken as
// the leftmost, which holds while cos(angle) is not negative.
bool CropRotateWarper::CornersOutside(int32_t w, int32_t h, float ox, float oy, int32_t mx, int32_t my,
                                      float angle) const {
    const float s = std::sin(angle), c = std::cos(angle), a = aspect_;
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    const float hx = W / 2, hy = a * H / 2;
    const float L = static_cast<float>(mx) - hx, T = a * static_cast<float>(my) - hy;
    const float kx = (W - 2 * static_cast<float>(mx)) / W, ky = (H - 2 * static_cast<float>(my)) / H;
    const float x0 = ox + hx - T * s + L * c, y0 = oy + (hy + T * c + L * s) / a;
    const float x1 = x0 - s * ky * a * H, y1 = y0 + c * ky * H;
    const float cw = c * kx * W, sh = s * kx * W / a;
    const int32_t big = 1 << 30;
    // ToInt cuts toward zero, hence the - 1: a leftmost x of 0.25 becomes -0.75, is cut to 0 and
    // passes, while exactly 0 becomes -1 and counts as outside.
    return ToInt(std::min(x0, x1) - 1, -big, big) < 0 || ToInt(std::max(x0, x1) + cw, -big, big) >= w - 1 ||
           ToInt(std::min(y0, y0 + sh) - 1, -big, big) < 0 || ToInt(std::max(y1, y1 + sh), -big, big) >= h - 1;
}

void CropRotateWarper::FitMargins(int32_t marginX, int32_t marginY, double strength) {
    marginX_ = marginX;
    marginY_ = marginY;
    if (strength == 0.0) return;
    const float r = static_cast<float>(strength);
    // The requested margins double as the offset to withstand: the window must still fit when
    // moved right and down by them and turned by strength.
    const float ox = static_cast<float>(marginX), oy = static_cast<float>(marginY);
    // Growth stops where the window would vanish.
    const int32_t limit = width_ / 2 - 2;
    const auto grow = [&] {
        ++marginX_;
        // Once growth starts, the vertical margin follows the picture's proportions and the
        // requested one is dropped. At 1920 x 1080 a marginX_ of 33 gives 18.
        marginY_ = static_cast<int32_t>(int64_t{marginX_} * height_ / width_);
    };
    while (marginX_ < limit && CornersOutside(width_, height_, ox, oy, marginX_, marginY_, r)) grow();
    // Chroma with the halves the warp itself takes.
    while (marginX_ < limit &&
           CornersOutside(width_ / 2, height_ / 2, ox * 0.5f, oy * 0.5f, marginX_ / 2, marginY_ / 2, r))
        grow();
}

void CropRotateWarper::Warp(const uint8_t* src, uint8_t* dst, float offsetX, float offsetY, float angle) {
    if (!columnMap_ || !src || !dst) return;
    src_ = src;
    dst_ = dst;
    // A NaN offset counts as no shift. Other offsets are not limited here; the maps or
    // ClampedSample hold the resulting positions.
    offsetX_ = offsetX == offsetX ? offsetX : 0.0f;
    offsetY_ = offsetY == offsetY ? offsetY : 0.0f;
    // Angles are in radians and held to one either way, so the cosine stays positive.
    angle_ = angle == angle ? std::clamp(angle, -1.0f, 1.0f) : 0.0f;
    if (angle_ == 0.0f) {
        BuildShiftMaps();
        BilinearShift();
    } else {
        WarpRotated();
    }
}

void CropRotateWarper::BuildShiftMaps() {
    const auto build = [](MapEntry* map, int32_t n, int32_t margin, float offset) {
        const float k = static_cast<float>(n - 2 * margin) / static_cast<float>(n);
        const float top = static_cast<float>(n - 2);
        for (int32_t i = 0; i <= n; ++i) {
            // With n = 100, margin 10 and offset 0.5, k is 0.8 and output 5 lands on 14.5, stored
            // as pos 14 and frac 512.
            const float p = std::clamp(static_cast<float>(margin) + offset + static_cast<float>(i) * k, 0.0f, top + 1.0f);
            const float whole = std::trunc(p);
            // Stopping at n - 2 leaves a right or lower neighbour for BilinearShift to read.
            map[i].pos = std::min(static_cast<int32_t>(whole), n - 2);
            map[i].frac = static_cast<int32_t>((p - whole) * 1024.0f);
        }
    };
    build(columnMap_, width_, marginX_, offsetX_);
    build(rowMap_, height_, marginY_, offsetY_);
}

void CropRotateWarper::BilinearShift() {
    for (int32_t y = 0; y < height_; ++y) {
        const int32_t iy = rowMap_[y].pos, fy = rowMap_[y].frac;
        const uint8_t* s0 = src_ + static_cast<ptrdiff_t>(iy) * srcStride_;
        const uint8_t* s1 = s0 + srcStride_;
        uint8_t* d = dst_ + static_cast<ptrdiff_t>(y) * dstStride_;
        for (int32_t x = 0; x < width_; ++x) {
            const int32_t ix = columnMap_[x].pos, fx = columnMap_[x].frac;
            // The weights sum to 1 << 20 and the shift drops the remainder: halfway between 10 and
            // 13 gives 11.
            d[x] = static_cast<uint8_t>((s0[ix] * (1024 - fx) * (1024 - fy) + s0[ix + 1] * fx * (1024 - fy) +
                                         s1[ix] * (1024 - fx) * fy + s1[ix + 1] * fx * fy) >>
                                        20);
        }
    }
    // Chroma is picked, not interpolated; only the rows the output has.
    const int32_t rows = std::min((height_ + 1) / 2, dstHeight_ / 2), cols = width_ / 2;
    const ptrdiff_t srcLuma = static_cast<ptrdiff_t>(srcStride_) * srcHeight_;
    const ptrdiff_t dstLuma = static_cast<ptrdiff_t>(dstStride_) * dstHeight_;
    const int32_t sc = srcStride_ / 2, dc = dstStride_ / 2;
    for (const ptrdiff_t at : {ptrdiff_t{4}, ptrdiff_t{5}}) {
        const uint8_t* s = src_ + srcLuma * at / 4;
        uint8_t* d = dst_ + dstLuma * at / 4;
        for (int32_t r = 0; r < rows; ++r) {
            // Chroma reuses the luma maps at every second entry and halves the position, so a luma
            // position of 31 picks chroma sample 15.
            const uint8_t* sr = s + static_cast<ptrdiff_t>(rowMap_[2 * r].pos >> 1) * sc;
            uint8_t* dr = d + static_cast<ptrdiff_t>(r) * dc;
            for (int32_t c = 0; c < cols; ++c) dr[c] = sr[columnMap_[2 * c].pos >> 1];
        }
    }
}

void CropRotateWarper::WarpRotated() {
    for (int32_t stage = 1; stage <= 3; ++stage) {
        // The bands read stage_ to choose their plane, so it may change only between runs; this
        // relies on RunBands returning after the last band has finished.
        stage_ = stage;
        RunBands(tasks_.get(), workerCount_);
    }
}

void CropRotateWarper::WorkerJob(void* job) {
    Job* j = static_cast<Job*>(job);
    j->owner->WarpRotateRows(j->index);
}

// Warps every workerCount_-th row of the current plane from row k on: with 4 workers, band 1 takes
// rows 1, 5, 9 and so on. No two bands write the same row.
void CropRotateWarper::WarpRotateRows(int k) {
    PlaneView p{src_, dst_, width_, height_, srcStride_, dstStride_, marginX_, marginY_, offsetX_, offsetY_};
    if (stage_ > 1) {
        const ptrdiff_t at = stage_ == 2 ? 4 : 5;
        p.src = src_ + static_cast<ptrdiff_t>(srcStride_) * srcHeight_ * at / 4;
        p.dst = dst_ + static_cast<ptrdiff_t>(dstStride_) * dstHeight_ * at / 4;
        p = PlaneView{p.src, p.dst, width_ / 2, height_ / 2, srcStride_ / 2, dstStride_ / 2,
                      marginX_ / 2, marginY_ / 2, offsetX_ * 0.5f, offsetY_ * 0.5f};
    }
    const float s = std::sin(angle_), c = std::cos(angle_), a = aspect_;
    const float W = static_cast<float>(p.w), H = static_cast<float>(p.h);
    const float kx = (W - 2 * static_cast<float>(p.mx)) / W, ky = (H - 2 * static_cast<float>(p.my)) / H;
    // The matrix is the same for every band of a stage; each band works it
    // out itself rather than share it.
    const int32_t m0 = static_cast<int32_t>(c * kx * 1024), m1 = static_cast<int32_t>(s * kx * 1024 / a);
    const int32_t m2 = -static_cast<int32_t>(s * ky * 1024 * a), m3 = static_cast<int32_t>(c * ky * 1024);
    // L and T run from the plane centre to the window's top left corner; turned and shifted, they
    // give baseX and baseY, the source position of output pixel (0, 0).
    const float L = static_cast<float>(p.mx) - W / 2, T = static_cast<float>(p.my) * a - H * a / 2;
    const float baseX = (L * c - T * s) + W / 2 + p.ox, baseY = (T * c + L * s + H * a / 2) / a + p.oy;
    // Holding row starts to this bound leaves int32 headroom for the per-column steps added to
    // them.
    const int32_t limit = 1 << 28;
    const int32_t xEnd = ((p.w - 1) << 10) - 1, yEnd = ((p.h - 1) << 10) - 1;
    const int main = p.w & ~3;
    for (int32_t y = k; y < p.h; y += workerCount_) {
        const int32_t X = ToInt(static_cast<float>(m2) * static_cast<float>(y) + baseX * 1024, -limit, limit);
        const int32_t Y = ToInt(static_cast<float>(m3) * static_cast<float>(y) + baseY * 1024, -limit, limit);
        uint8_t* d = p.dst + static_cast<ptrdiff_t>(y) * p.dstStride;
        // Positions change linearly along a row, so if both ends lie inside the plane, every
        // sample between does too and the row can go to the kernel unclamped.
        const int32_t xl = X + m0 * (p.w - 1), yl = Y + m1 * (p.w - 1);
        if (std::min(X, xl) >= 0 && std::max(X, xl) <= xEnd && std::min(Y, yl) >= 0 && std::max(Y, yl) <= yEnd) {
            kernels_->rotateRow(p.src, p.srcStride, d, p.w, X, Y, m0, m1);
            continue;
        }
        // Bands count concurrently, and nothing is ordered by the counter, so a relaxed add is
        // enough. Chroma rows count too.
        clampedRows_.fetch_add(1, std::memory_order_relaxed);
        for (int32_t x = 0; x < p.w; ++x) d[x] = ClampedSample(p, X + m0 * x, Y + m1 * x, x < main);
    }
}

} // namespace qz
