#pragma once
// Scales one band of an overlay plane to the display size: edge-directed 2x
// magnification, a [1 2 1] smoothing, then a bilinear resampling (skipped at
// exactly 2x); luma is sharpened afterwards. One set of buffers, sized per
// overlay geometry, so preparing an overlay allocates nothing.
//
// Nothing is read or written outside the buffers whatever Init is given:
// Init accepts a band only when it fits them (see Fits) and clamps the
// display size of the band to them; until a band is accepted Process,
// Sharpen and HighlightKeyValue do nothing.
#include <cstdint>

#include "pipeline/BlurBuffer.h"
#include "pipeline/EdgeMagnifier2x.h"

namespace qz {

struct Upscaler2xKernels;

class Upscaler2x {
public:
    Upscaler2x();
    ~Upscaler2x();
    Upscaler2x(const Upscaler2x&) = delete;
    Upscaler2x& operator=(const Upscaler2x&) = delete;

    // Buffers for bands of up to bufferStride x bufferHeight samples and a
    // displayWidth x displayHeight display; the scale factors are the 2x
    // image's positions per display column and row. A size below 1 or above
    // 65536 leaves no buffers (no band is accepted then).
    void InitBuffers(int32_t bufferStride, int32_t bufferHeight, int32_t displayWidth, int32_t displayHeight,
                     float scaleX, float scaleY);
    // The band: width x height source samples (stride srcStride) into
    // outWidth x outHeight display samples (stride dstStride). Accepted when
    // Fits(width, height, srcStride, dstStride) and outWidth, outHeight >= 1;
    // the display size is then clamped to min(dstStride, displayWidth) x
    // displayHeight (OutWidth, OutHeight give what Process writes).
    void Init(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight, int32_t srcStride,
              int32_t dstStride);
    // Reads height rows of width samples at srcStride from src; writes
    // OutHeight() rows of OutWidth() samples at dstStride into dst.
    void Process(const uint8_t* src, uint8_t* dst);
    // Unsharp mask in place on OutWidth() x OutHeight() samples at dstStride,
    // level 0..255 (clamped; 128 adds the detail once, rounded to nearest, so
    // flat areas keep their value); the first and last rows stay as they are.
    void Sharpen(uint8_t* plane, int32_t level);
    // In place on the width x height source band at srcStride: samples equal
    // to key gain 32 (at most 235), all others lose 32 (at least 16). Nothing
    // when key == other.
    void HighlightKeyValue(uint8_t* plane, int32_t key, int32_t other);

    // The luma band before sharpening, displayWidth x displayHeight.
    uint8_t* OutputBuffer() const { return outputBuffer; }

    // Whether a band of width x height samples read at srcStride, written at
    // dstStride, fits the buffers: 1 <= width <= bufferStride, 1 <= height <=
    // bufferHeight, srcStride >= width, 1 <= dstStride <= displayWidth.
    bool Fits(int32_t width, int32_t height, int32_t srcStride, int32_t dstStride) const;
    // Whether the last Init accepted its band.
    bool Accepted() const { return accepted_; }
    // The accepted band's display size, after clamping (0 when none).
    int32_t OutWidth() const { return outWidth; }
    int32_t OutHeight() const { return outHeight; }
    // True when the accepted band is scaled by exactly 2 (no bilinear pass).
    bool ExactDouble() const { return exactDouble_; }

    // The bilinear tables of the band (valid for OutWidth() columns and
    // OutHeight() rows unless ExactDouble()); weights are (w0, w1) pairs.
    const int32_t* XIndex() const { return xIndex; }
    const int16_t* XWeights() const { return xWeights; }
    const int32_t* YIndex() const { return yIndex; }
    const int16_t* YWeights() const { return yWeights; }

    uint8_t* outputBuffer = nullptr;

private:
    void BuildTables();
    void FreeBuffers();

    const Upscaler2xKernels* k_;
    uint8_t* magnified = nullptr;
    float scaleX = 0.0f, scaleY = 0.0f;
    int32_t* xIndex = nullptr;
    int16_t* xWeights = nullptr;
    int32_t* yIndex = nullptr;
    int16_t* yWeights = nullptr;
    int16_t* horizontalTemp = nullptr;
    int32_t width = 0, height = 0, srcStride = 0, width2 = 0, height2 = 0;
    int32_t outWidth = 0, outHeight = 0, dstStride = 0;
    uint16_t* sharpenRows = nullptr;
    EdgeMagnifier2x magnifier;
    BlurBuffer blur;

    // The sizes the buffers were made for.
    int32_t bufferStride_ = 0, bufferHeight_ = 0, displayWidth_ = 0, displayHeight_ = 0;
    int32_t rowStride_ = 0; // round8(displayWidth): horizontalTemp and sharpenRows
    bool accepted_ = false, exactDouble_ = false;
    int32_t rowsNeeded_ = 0; // rows of the 2x image the vertical pass reads
};

} // namespace qz
