#pragma once
// Cuts a window, smaller than the plane by a margin on every side and
// shifted by a sub-pixel offset, out of one 8-bit plane and scales it back to
// the full plane size: a horizontal Q14 pass into a 16-bit intermediate, then
// a vertical one, each spread over the pool by rows.
#include <cstdint>
#include <memory>

#include "filters/StabilizerWarpKernels.h"
#include "platform/System.h"

namespace qz {

class PoolTask;
class ThreadPool;

class CropShiftResampler {
public:
    explicit CropShiftResampler(int workers = 0); // 0: the processor's worker count
    ~CropShiftResampler();
    CropShiftResampler(const CropShiftResampler&) = delete;
    CropShiftResampler& operator=(const CropShiftResampler&) = delete;

    // False when a size is below 2 or an allocation fails (nothing runs
    // then). Margins that leave a window under 2 pixels are cut to fit.
    [[nodiscard]] bool Configure(int32_t width, int32_t height, int32_t srcStride, int32_t dstStride, int32_t marginX,
                   int32_t marginY);
    // Offsets are held within plus or minus the margins (NaN: 0), so every
    // read stays inside the source plane.
    void Run(const uint8_t* src, uint8_t* dst, float offsetX, float offsetY);
    void SetThreadPool(ThreadPool* pool);
    void FreeTables();

    int32_t MarginX() const { return marginX_; }
    int32_t MarginY() const { return marginY_; }
    int WorkerCount() const { return workerCount_; }

private:
    struct Job {
        int index = 0;
        CropShiftResampler* owner = nullptr;
    };
    static void WorkerJob(void* job);
    void BuildTables();
    void HorizontalPass(int k);
    void VerticalPass(int k);

    int32_t width_ = 0, height_ = 0, srcStride_ = 0, dstStride_ = 0, marginX_ = 0, marginY_ = 0;
    float offsetX_ = 0.0f, offsetY_ = 0.0f;
    int32_t tempStride_ = 0;
    int16_t* temp_ = nullptr;
    int32_t* colIndex_ = nullptr;
    uint16_t* colWeights_ = nullptr;
    int32_t* rowIndex_ = nullptr;
    uint16_t* rowWeights_ = nullptr;
    int32_t stage_ = 0;
    const uint8_t* src_ = nullptr;
    uint8_t* dst_ = nullptr;
    const StabilizerWarpKernels* kernels_;
    int workerCount_;
    std::unique_ptr<Job[]> jobs_;
    std::unique_ptr<PoolTask[]> tasks_;
};

} // namespace qz
