/*
 * Smooths an 8-bit plane in two stages: rows are first summed horizontally into the 16-bit buffer,
 * then three neighbouring rows of sums are combined into each output row. Allocate must have
 * covered the plane's size beforehand.
 */
#include "pipeline/BlurBuffer.h"

#include <cstddef>
#include <new>

#include "pipeline/Upscaler2xKernels.h"
#include "platform/System.h"

namespace qz {

BlurBuffer::BlurBuffer() : k_(&Upscaler2xKernelsFor(GlobalCpu().Level())) {}

BlurBuffer::~BlurBuffer() { Free(); }

void BlurBuffer::Free() {
    AlignedFree(rows);
    rows = nullptr;
    width_ = height_ = 0;
}

void BlurBuffer::Allocate(int32_t w, int32_t h) {
    Free();
    if (w < 1 || h < 1) return;
    rows = static_cast<uint16_t*>(AlignedAlloc(static_cast<size_t>(w) * (static_cast<size_t>(h) + 4) * sizeof(uint16_t)));
    // Free has already zeroed the recorded size, so after this throw Smooth121 returns false.
    if (!rows) throw std::bad_alloc();
    width_ = w;
    height_ = h;
}

bool BlurBuffer::Smooth121(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t srcStride,
                           int32_t dstStride) {
    if (w < 1 || h < 1 || w > width_ || h > height_) return false;
    // Sums of row y in buffer row y + 1; rows 0 and h + 1 repeat the edges.
    const auto row = [&](int i) { return rows + static_cast<ptrdiff_t>(i) * w; };
    // Completing the sums before any output is written lets dst be src.
    for (int y = 0; y < h; ++y) k_->SmoothRow(src + static_cast<ptrdiff_t>(y) * srcStride, row(y + 1), w);
    for (int y = 0; y < h; ++y) {
        // With h = 3, y = 0 combines buffer rows 1, 1, 2 and y = 2 combines 2, 3, 3.
        const int above = y > 0 ? y : 1, below = y + 1 < h ? y + 2 : h;
        k_->SmoothColumns(row(above), row(y + 1), row(below), dst + static_cast<ptrdiff_t>(y) * dstStride, w);
    }
    return true;
}

} // namespace qz
