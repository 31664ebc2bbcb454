#pragma once
// Scales one band of an overlay plane to the display size: edge-directed 2x
// magnification, a [1 2 1] smoothing, then a bilinear resampling (skipped at
// exactly 2x); luma is sharpened afterwards. One set of buffers, sized per
// overlay geometry, so preparing an overlay allocates nothing.
#include <cstdint>

namespace qz {

class Upscaler2x {
public:
    Upscaler2x();
    ~Upscaler2x();
    Upscaler2x(const Upscaler2x&) = delete;
    Upscaler2x& operator=(const Upscaler2x&) = delete;

    // Buffers for bands of up to bufferStride x bufferHeight samples and a
    // displayWidth x displayHeight display; the scale factors are the 2x
    // image's positions per display column and row.
    void InitBuffers(int32_t bufferStride, int32_t bufferHeight, int32_t displayWidth, int32_t displayHeight,
                     float scaleX, float scaleY);
    // The band: width x height source samples (stride srcStride) into
    // outWidth x outHeight display samples (stride dstStride).
    void Init(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight, int32_t srcStride,
              int32_t dstStride);
    void Process(const uint8_t* src, uint8_t* dst);
    void Sharpen(uint8_t* plane, int32_t level);
    void HighlightKeyValue(uint8_t* plane, int32_t key, int32_t other);

    // The luma band before sharpening, displayWidth x displayHeight.
    uint8_t* OutputBuffer() const { return outputBuffer; }

    uint8_t* outputBuffer = nullptr;
};

} // namespace qz
