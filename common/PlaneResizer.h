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

struct PlaneResizerKernels;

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
// `region` is a CompareView (common/CompareView.h).
// The processed picture's columns: every view but kCompareUnprocessedOnly
// (that and anything else: none).
CompareBand ProcessedBand(int width, int region);
// The unprocessed picture's columns: every view but kCompareOff (that and
// anything else: none).
CompareBand UnprocessedBand(int width, int region);

class PlaneResizer {
public:
    enum Kernel : int { KernelLanczos2 = 0, KernelBilinear = 1 };

    PlaneResizer() = default;
    ~PlaneResizer();
    PlaneResizer(const PlaneResizer&) = delete;
    PlaneResizer& operator=(const PlaneResizer&) = delete;

    // Stores the geometry, takes the pass kernels of the processor and
    // rebuilds the intermediate and every table.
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
    // The same from a source read with `stride` instead of srcStride.
    void Scale(const uint8_t* src, int stride, uint8_t* dst, int kernel, int region);
    // Fills the columns Scale left to the other picture, bilinearly, reading
    // `src` with compareStride.
    void ScaleRegionBilinear(const uint8_t* src, uint8_t* dst, int region);

    int SrcWidth() const { return srcWidth; }
    int SrcHeight() const { return srcHeight; }
    int DstWidth() const { return dstWidth; }
    int DstHeight() const { return dstHeight; }
    int TempStride() const { return (dstWidth + 7) & ~7; }
    // Intermediate rows held: the widest strip's span twice, at most srcHeight.
    int TempRows() const { return tempRows_; }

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
    void RunStrips(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int taps, int x0, int x1, int dstOffset);

    struct AlignedDeleter {
        void operator()(void* p) const { AlignedFree(p); }
    };
    template <typename T> using Buffer = std::unique_ptr<T[], AlignedDeleter>;
    template <typename T> static Buffer<T> Allocate(size_t count) {
        return Buffer<T>(static_cast<T*>(AlignedAlloc(count * sizeof(T), 16)));
    }

    static constexpr int kStripRows = 32; // output rows per strip
    int StripSpan(const int32_t* rowTaps, int taps) const;
    void BuildBilinearTables(bool sized);
    void BuildLanczos2Tables(bool sized);
    void FreeBilinearTables();
    void FreeLanczos2Tables();
    void Run(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int kernel, int x0, int x1,
             int dstOffset);

    const PlaneResizerKernels* kernels_ = nullptr; // taken in Init, with the tables
    int32_t srcWidth = 0, srcHeight = 0;
    int32_t srcStride = 0;
    int32_t compareStride = 0;
    int32_t dstWidth = 0, dstHeight = 0;
    int32_t dstStride = 0;
    Buffer<int16_t> temp;
    int32_t tempRows_ = 0;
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
