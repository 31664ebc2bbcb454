#pragma once
// [1 2 1] x [1 2 1] smoothing of an 8-bit plane through a buffer of 16-bit
// horizontal sums, with the border samples repeated; the upscaler smooths its
// 2x image with it, in place.
#include <cstdint>

namespace qz {

struct Upscaler2xKernels;

class BlurBuffer {
public:
    BlurBuffer();
    ~BlurBuffer();
    BlurBuffer(const BlurBuffer&) = delete;
    BlurBuffer& operator=(const BlurBuffer&) = delete;

    // Rows for planes of up to w x h samples (w x (h + 4) sums); w or h below
    // 1 frees them.
    void Allocate(int32_t w, int32_t h);
    void Free();
    // dst = (sum of the 3x3 neighbourhood weighted 1 2 1 / 2 4 2 / 1 2 1
    // + 8) >> 4. src and dst may be the same plane. False, with nothing
    // written, for an empty plane or one larger than the allocation.
    bool Smooth121(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t srcStride, int32_t dstStride);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

private:
    const Upscaler2xKernels* k_;
    uint16_t* rows = nullptr;
    int32_t width_ = 0, height_ = 0;
};

} // namespace qz
