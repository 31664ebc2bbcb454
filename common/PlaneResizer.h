#pragma once
// Separable fixed-point scaling of one 8-bit plane: a horizontal pass into a
// 16-bit intermediate (Q6), then a vertical pass into the 8-bit destination.
// Two kernels share the structure: a 4-tap windowed sinc (a = 2) and
// bilinear, both with Q14 weights built once per geometry.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/System.h"

namespace qz {

// Pass kernels. Every pass works on destination columns [x0, x1); output
// column x is written at x + dstOffset. The SSE2 forms take the ragged start
// and end one column at a time and give the same results as the references.
//
// Horizontal: temp[row][x] = (sum of src taps * weights) >> 8 for `rows`
// source rows. `taps[x]` is the first source sample, `weights` holds 4 (or 2)
// i16 per column. The 4-tap SSE2 form also needs the regrouped table.
void ResizeHorizontal4Ref(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                          ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights, int x0,
                          int x1);
void ResizeHorizontal4SSE2(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                           ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights,
                           const int16_t* weightsSimd, int x0, int x1);
// SSSE3 form for groups of 8 columns whose taps lie within 16 source bytes
// (upscaling and mild reduction): one load, the taps spread by pshufb.
// `shuffle` holds 4 masks and 4 weight vectors per group of 8 columns (128
// bytes), `shuffleBase` the group's load offset, or -1 for a group served
// like the SSE2 form.
void ResizeHorizontal4SSSE3(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                            ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights,
                            const int16_t* weightsSimd, const uint8_t* shuffle,
                            const int32_t* shuffleBase, int x0, int x1);
void ResizeHorizontal2Ref(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                          ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights, int x0,
                          int x1);
void ResizeHorizontal2SSE2(const uint8_t* src, ptrdiff_t srcStride, int rows, int16_t* temp,
                           ptrdiff_t tempStride, const int32_t* taps, const int16_t* weights, int x0,
                           int x1);
// Vertical: dst[y][x + dstOffset] from temp rows taps[y].. with the row's
// weights, rounded (+0x80000 >> 20) and clamped to 0..255 (only 4-tap
// ringing can leave that range).
void ResizeVertical4Ref(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                        ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                        int x0, int x1, int dstOffset);
void ResizeVertical4SSE2(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                         ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                         int x0, int x1, int dstOffset);
void ResizeVertical2Ref(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                        ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                        int x0, int x1, int dstOffset);
void ResizeVertical2SSE2(const int16_t* temp, ptrdiff_t tempStride, uint8_t* dst,
                         ptrdiff_t dstStride, int rows, const int32_t* taps, const int16_t* weights,
                         int x0, int x1, int dstOffset);

// Columns of one picture in the split-screen compare view of a plane
// `width` samples wide: source columns [x0, x1), written at x + offset.
// Regions 3 and 4 show the centre [W/4, 3W/4) in each half; the two halves
// are W/2 and W - W/2 wide, so every column is written by exactly one picture
// at any width (a shift by W/4 for the right half would overlap the left half
// and leave the last column unwritten when W is not a multiple of 4).
struct CompareBand {
    int x0 = 0, x1 = 0, offset = 0;
    bool Empty() const { return x0 >= x1; }
};
// The processed picture's columns: regions 0..6 (7 and anything else: none).
CompareBand ProcessedBand(int width, int region);
// The unprocessed picture's columns: regions 1..7 (0 and anything else: none).
CompareBand UnprocessedBand(int width, int region);

class PlaneResizer {
public:
    enum Kernel : int { KernelLanczos2 = 0, KernelBilinear = 1 };

    PlaneResizer() = default;
    ~PlaneResizer();
    PlaneResizer(const PlaneResizer&) = delete;
    PlaneResizer& operator=(const PlaneResizer&) = delete;

    // Stores the geometry and rebuilds the intermediate and every table.
    void Init(int srcWidth, int srcHeight, int srcStride, int compareStride, int dstWidth,
              int dstHeight, int dstStride);
    void FreeBuffers();

    // Scales `src` (read with srcStride) into the columns of `dst` (dstStride)
    // that `region` gives the processed picture; kernel 0 is the 4-tap kernel,
    // 1 bilinear. Regions: 0 whole width; 1, 5 left half; 2, 6 right half;
    // 3 the centre half into the left half; 4 the centre half into the right
    // half (see CompareBand); 7 nothing. Anything else, or a source smaller
    // than the kernel's taps, writes nothing.
    void Scale(const uint8_t* src, uint8_t* dst, int kernel, int region);
    // Fills the columns Scale left to the other picture, bilinearly, reading
    // `src` with compareStride.
    void ScaleRegionBilinear(const uint8_t* src, uint8_t* dst, int region);

    // Per-kernel passes over destination columns [x0, x1).
    void HorizontalPass4(const uint8_t* src, ptrdiff_t srcStride, int x0, int x1);
    void VerticalPass4(uint8_t* dst, int x0, int x1, int dstOffset);
    void HorizontalPass2(const uint8_t* src, ptrdiff_t srcStride, int x0, int x1);
    void VerticalPass2(uint8_t* dst, int x0, int x1, int dstOffset);

    int SrcWidth() const { return srcWidth; }
    int SrcHeight() const { return srcHeight; }
    int DstWidth() const { return dstWidth; }
    int DstHeight() const { return dstHeight; }
    int TempStride() const { return (dstWidth + 7) & ~7; }

    // Tables, read-only; null when absent.
    const int32_t* BilinearX() const { return bilinearX.get(); }
    const int16_t* BilinearXWeights() const { return bilinearXWeights.get(); }
    const int32_t* BilinearY() const { return bilinearY.get(); }
    const int16_t* BilinearYWeights() const { return bilinearYWeights.get(); }
    const int32_t* LanczosX() const { return lanczosX.get(); }
    const int16_t* LanczosXWeights() const { return lanczosXWeights.get(); }
    const int16_t* LanczosXWeightsSimd() const { return lanczosXWeightsSimd.get(); }
    const uint8_t* LanczosXShuffle() const { return lanczosXShuffle.get(); }
    const int32_t* LanczosXShuffleBase() const { return lanczosXShuffleBase.get(); }
    const int32_t* LanczosY() const { return lanczosY.get(); }
    const int16_t* LanczosYWeights() const { return lanczosYWeights.get(); }

private:
    struct AlignedDeleter {
        void operator()(void* p) const { AlignedFree(p); }
    };
    template <typename T> using Buffer = std::unique_ptr<T[], AlignedDeleter>;
    template <typename T> static Buffer<T> Allocate(size_t count) {
        return Buffer<T>(static_cast<T*>(AlignedAlloc(count * sizeof(T), 16)));
    }

    void BuildBilinearTables();
    void BuildLanczos2Tables();
    void FreeBilinearTables();
    void FreeLanczos2Tables();
    void Run(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int kernel, int x0, int x1,
             int dstOffset);

    int32_t srcWidth = 0, srcHeight = 0;
    int32_t srcStride = 0;
    int32_t compareStride = 0;
    int32_t dstWidth = 0, dstHeight = 0;
    int32_t dstStride = 0;
    Buffer<int16_t> temp;
    Buffer<int32_t> bilinearX;
    Buffer<int16_t> bilinearXWeights;
    Buffer<int32_t> bilinearY;
    Buffer<int16_t> bilinearYWeights;
    Buffer<int32_t> lanczosX;
    Buffer<int16_t> lanczosXWeights;
    Buffer<int16_t> lanczosXWeightsSimd;
    Buffer<uint8_t> lanczosXShuffle;
    Buffer<int32_t> lanczosXShuffleBase;
    Buffer<int32_t> lanczosY;
    Buffer<int16_t> lanczosYWeights;
};

} // namespace qz
