#pragma once
// Cuts a shifted and rotated window out of a 4:2:0 picture (Y, then V at
// stride * height, then U at 5/4 of it, chroma at half stride) and scales it
// back to the full size. A zero angle takes bilinear shift maps on the
// calling thread (luma interpolated, chroma picked); any other angle warps
// the three planes in Q10 fixed point over the pool, a stage per plane.
#include <atomic>
#include <cstdint>
#include <memory>

#include "filters/StabilizerWarpKernels.h"

namespace qz {

class PoolTask;
class ThreadPool;

class CropRotateWarper {
public:
    explicit CropRotateWarper(int workers = 0); // 0: the processor's worker count
    ~CropRotateWarper();
    CropRotateWarper(const CropRotateWarper&) = delete;
    CropRotateWarper& operator=(const CropRotateWarper&) = delete;

    // word3 / word4 describe the picture's aspect: -1 / -1 takes the
    // picture's own (width / height), another pair with a word below 1
    // counts as square pixels. False when a size is below 2 or an
    // allocation fails (nothing is warped then).
    [[nodiscard]] bool Configure(int32_t width, int32_t height, int32_t srcStride, int32_t srcHeight, int32_t dstStride,
                   int32_t dstHeight, int32_t marginX, int32_t marginY, int32_t word3, int32_t word4, double strength);
    void Warp(const uint8_t* src, uint8_t* dst, float offsetX, float offsetY, float angle);
    void SetThreadPool(ThreadPool* pool);
    void FreeMaps();

    // Whether the window, placed at (ox, oy) and turned by `angle`, reaches
    // past the plane's usable area (the last column and row are only read
    // as right or lower neighbours).
    bool CornersOutside(int32_t w, int32_t h, float ox, float oy, int32_t mx, int32_t my, float angle) const;

    int32_t MarginX() const { return marginX_; }
    int32_t MarginY() const { return marginY_; }
    float AspectFactor() const { return aspect_; }
    // Rows sampled with clamped positions since Configure: the window left
    // the plane (an offset or angle past what the margins were fitted for).
    int64_t ClampedRows() const { return clampedRows_.load(); }

private:
    struct Job {
        int index = 0;
        CropRotateWarper* owner = nullptr;
    };
    struct MapEntry {
        int32_t pos, frac;
    };
    static void WorkerJob(void* job);
    void FitMargins(int32_t marginX, int32_t marginY, double strength);
    void BuildShiftMaps();
    void BilinearShift();
    void WarpRotated();
    void WarpRotateRows(int k);

    int32_t stage_ = 0;
    const StabilizerWarpKernels* kernels_;
    int workerCount_;
    std::unique_ptr<Job[]> jobs_;
    std::unique_ptr<PoolTask[]> tasks_;
    const uint8_t* src_ = nullptr;
    uint8_t* dst_ = nullptr;
    int32_t width_ = 0, height_ = 0, srcStride_ = 0, srcHeight_ = 0, dstStride_ = 0, dstHeight_ = 0;
    int32_t marginX_ = 0, marginY_ = 0;
    float offsetX_ = 0.0f, offsetY_ = 0.0f, angle_ = 0.0f;
    float horizontalAspect_ = 1.0f;
    float aspect_ = 1.0f;
    MapEntry* columnMap_ = nullptr;
    MapEntry* rowMap_ = nullptr;
    std::atomic<int64_t> clampedRows_{0};
};

} // namespace qz
