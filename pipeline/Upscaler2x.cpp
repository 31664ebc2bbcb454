/*
 * Turns one band of samples into its display-size version and can sharpen the result or highlight
 * a value in the source. InitBuffers must come first, since it sets the limits that Init checks a
 * band against; Init then fixes the sizes and builds the resampling tables. Process magnifies into
 * a shared 2x image, smooths it, and then writes it directly, cuts it, or resamples it rows first
 * and columns second. The work buffers are reused between calls, so one object handles one band at
 * a time.
 */
#include "pipeline/Upscaler2x.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "pipeline/Upscaler2xKernels.h"
#include "platform/System.h"

namespace qz {
namespace {

// Larger sizes are refused: every product of two sizes stays far inside
// the index types.
constexpr int32_t kMaxSize = 1 << 16;

template <class T> T* Allocate(size_t count) {
    auto* p = static_cast<T*>(AlignedAlloc(count * sizeof(T)));
    if (!p) throw std::bad_alloc();
    return p;
}

// Takes the pointer by reference and clears it, so a repeated FreeBuffers does not see a stale
// address.
template <class T> void Release(T*& p) {
    AlignedFree(p);
    p = nullptr;
}

// Index and Q14 weight pair of output position n: the source position
// n * scale (single precision) between samples i and i + 1 of a line of
// `count` samples; past the last pair the last sample takes all the weight.
void TableEntry(int n, float scale, int count, int32_t* index, int16_t* weights) {
    float p = static_cast<float>(n) * scale;
    int i;
    if (!(p > 0.0f)) { // negative or not a number: the first sample
        p = 0.0f;
        i = 0;
    } else if (p >= static_cast<float>(count)) {
        // Converting p to int only below count keeps huge or infinite positions away from an
        // out-of-range cast.
        i = count;
    } else {
        i = static_cast<int>(p);
    }
    *index = std::min(i, count - 2);
    // With count 8, p = 2.25 gives index 2 and weights 12288, 4096. p = 7.5 gives index 6 and
    // weights 0, 16384, so sample 7 is used alone and index + 1 stays inside the line.
    const float f = i < count - 1 ? p - static_cast<float>(i) : 1.0f;
    const int w1 = static_cast<int>(std::nearbyint(f * 16384.0f)); // ties to even
    weights[0] = static_cast<int16_t>(16384 - w1);
    weights[1] = static_cast<int16_t>(w1);
}

} // namespace

Upscaler2x::Upscaler2x() : k_(&Upscaler2xKernelsFor(GlobalCpu().Level())) {}

Upscaler2x::~Upscaler2x() { FreeBuffers(); }

// Zeroing the buffer sizes matters as much as freeing: Fits then refuses any band, so nothing
// reaches the null buffers.
void Upscaler2x::FreeBuffers() {
    Release(outputBuffer);
    Release(magnified);
    Release(xIndex);
    Release(xWeights);
    Release(yIndex);
    Release(yWeights);
    Release(horizontalTemp);
    Release(sharpenRows);
    blur.Free();
    bufferStride_ = bufferHeight_ = displayWidth_ = displayHeight_ = rowStride_ = 0;
    accepted_ = exactDouble_ = false;
    outWidth = outHeight = 0;
}

void Upscaler2x::InitBuffers(int32_t bufferStride, int32_t bufferHeight, int32_t displayWidth,
                             int32_t displayHeight, float scaleX_, float scaleY_) {
    FreeBuffers();
    scaleX = scaleX_;
    scaleY = scaleY_;
    const auto ok = [](int32_t v) { return v >= 1 && v <= kMaxSize; };
    if (!ok(bufferStride) || !ok(bufferHeight) || !ok(displayWidth) || !ok(displayHeight)) return;
    const size_t bs = static_cast<size_t>(bufferStride), bh = static_cast<size_t>(bufferHeight);
    const size_t dw = static_cast<size_t>(displayWidth), dh = static_cast<size_t>(displayHeight);
    // Rounds up to a multiple of 8: 13 becomes 16.
    const size_t rowStride = (dw + 7) & ~size_t{7};
    magnified = Allocate<uint8_t>(bs * bh * 4);
    blur.Allocate(2 * bufferStride, 2 * bufferHeight);
    xIndex = Allocate<int32_t>(dw);
    xWeights = Allocate<int16_t>(2 * dw);
    yIndex = Allocate<int32_t>(dh);
    yWeights = Allocate<int16_t>(2 * dh);
    horizontalTemp = Allocate<int16_t>(rowStride * 2 * bh);
    sharpenRows = Allocate<uint16_t>(rowStride * (dh + 2));
    outputBuffer = Allocate<uint8_t>(dw * dh);
    // The sizes are recorded only after the allocations succeed. If one throws, they stay 0, no
    // band fits, and the next FreeBuffers releases what was obtained.
    bufferStride_ = bufferStride;
    bufferHeight_ = bufferHeight;
    displayWidth_ = displayWidth;
    displayHeight_ = displayHeight;
    rowStride_ = static_cast<int32_t>(rowStride);
}

bool Upscaler2x::Fits(int32_t width_, int32_t height_, int32_t srcStride_, int32_t dstStride_) const {
    return width_ >= 1 && width_ <= bufferStride_ && height_ >= 1 && height_ <= bufferHeight_ &&
           srcStride_ >= width_ && dstStride_ >= 1 && dstStride_ <= displayWidth_;
}

void Upscaler2x::Init(int32_t width_, int32_t height_, int32_t outWidth_, int32_t outHeight_, int32_t srcStride_,
                      int32_t dstStride_) {
    // Clears the old band first, so a refused Init leaves the object idle instead of running with
    // earlier sizes.
    accepted_ = exactDouble_ = false;
    outWidth = outHeight = 0;
    if (!Fits(width_, height_, srcStride_, dstStride_) || outWidth_ < 1 || outHeight_ < 1) {
        magnifier.SetParams(0, 0, 0);
        return;
    }
    width = width_;
    height = height_;
    srcStride = srcStride_;
    dstStride = dstStride_;
    width2 = 2 * width;
    height2 = 2 * height;
    // Compared before clamping, so a band cut at the display still counts as exactly 2x: 100
    // samples wanted as 200 but limited to 150 are copied, not resampled.
    exactDouble_ = outWidth_ == width2 && outHeight_ == height2;
    // A band reaching past the display (or the destination rows) is cut
    // there; the caller clips further to its own position in the display.
    outWidth = std::min(outWidth_, dstStride);
    outHeight = std::min(outHeight_, displayHeight_);
    magnifier.SetParams(width, height, srcStride);
    // The tables depend on the clamped output size and on width2 and height2, so this comes after
    // them.
    if (!exactDouble_) BuildTables();
    accepted_ = true;
}

void Upscaler2x::BuildTables() {
    for (int x = 0; x < outWidth; ++x) TableEntry(x, scaleX, width2, xIndex + x, xWeights + 2 * x);
    rowsNeeded_ = 0;
    for (int y = 0; y < outHeight; ++y) {
        TableEntry(y, scaleY, height2, yIndex + y, yWeights + 2 * y);
        // An index is at most height2 - 2, so the count never passes the 2x image. The horizontal
        // pass can skip the rows below it.
        rowsNeeded_ = std::max(rowsNeeded_, yIndex[y] + 2);
    }
}

void Upscaler2x::Process(const uint8_t* src, uint8_t* dst) {
    if (!accepted_ || !src || !dst) return;
    magnifier.Magnify(src, magnified);
    if (exactDouble_ && outWidth == width2 && outHeight == height2) {
        // The smoothed 2x image is the band: straight into dst.
        blur.Smooth121(magnified, dst, width2, height2, width2, dstStride);
        return;
    }
    // Smoothing in place leaves the finished 2x image in magnified, where both remaining paths
    // read it.
    blur.Smooth121(magnified, magnified, width2, height2, width2, width2);
    if (exactDouble_) { // cut at the display
        for (int y = 0; y < outHeight; ++y)
            std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, magnified + static_cast<ptrdiff_t>(y) * width2,
                        static_cast<size_t>(outWidth));
        return;
    }
    const auto temp = [&](int r) { return horizontalTemp + static_cast<ptrdiff_t>(r) * rowStride_; };
    // Each needed row is resampled horizontally once, even when several display rows use it; the
    // column pass then blends two stored rows for each display row.
    for (int r = 0; r < rowsNeeded_; ++r)
        k_->ResampleRow(magnified + static_cast<ptrdiff_t>(r) * width2, xIndex, xWeights, temp(r), outWidth);
    for (int y = 0; y < outHeight; ++y)
        k_->ResampleColumns(temp(yIndex[y]), temp(yIndex[y] + 1), yWeights[2 * y], yWeights[2 * y + 1],
                            dst + static_cast<ptrdiff_t>(y) * dstStride, outWidth);
}

void Upscaler2x::Sharpen(uint8_t* plane, int32_t level) {
    level = std::clamp(level, 0, 255);
    // Fewer than 3 rows leave no row with neighbours both above and below.
    if (!accepted_ || !plane || level == 0 || outHeight < 3) return;
    const auto sums = [&](int i) { return sharpenRows + static_cast<ptrdiff_t>(i) * rowStride_; };
    const auto row = [&](int y) { return plane + static_cast<ptrdiff_t>(y) * dstStride; };
    // Row y's sums in sharpenRows row y + 1; all of them before any row changes.
    for (int y = 0; y < outHeight; ++y) k_->SmoothRow(row(y), sums(y + 1), outWidth);
    // The offset of one means row 1 takes sharpenRows rows 1, 2 and 3, which hold the sums of
    // picture rows 0, 1 and 2.
    for (int y = 1; y + 1 < outHeight; ++y) k_->SharpenRow(row(y), sums(y), sums(y + 1), sums(y + 2), outWidth, level);
}

// Uses the source width, height and stride, not the display ones, so it applies to a band before
// Process scales it.
void Upscaler2x::HighlightKeyValue(uint8_t* plane, int32_t key, int32_t other) {
    if (!accepted_ || !plane || key == other) return;
    for (int y = 0; y < height; ++y) k_->HighlightRow(plane + static_cast<ptrdiff_t>(y) * srcStride, width, key);
}

} // namespace qz
