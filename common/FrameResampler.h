#pragma once
// Centre-aligned fixed-point scaling of one 8-bit plane to a fixed other
// size: a vertical pass into a 16-bit intermediate, then a horizontal pass.
// Three kernels with Q14 tables built once per geometry: bilinear, and 4-tap
// and 8-tap windows of the a = 3 Lanczos kernel, widened when reducing. When
// the height stays, the vertical pass is skipped, and an exact halving of
// the width has passes of its own.
//
// One thread at a time per instance (the intermediate is shared by the two
// passes); the tables are read-only after Init.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/FrameResamplerKernels.h"
#include "platform/System.h"

namespace qz {

class FrameResampler {
public:
    FrameResampler();
    ~FrameResampler();
    FrameResampler(const FrameResampler&) = delete;
    FrameResampler& operator=(const FrameResampler&) = delete;

    // Stores the geometry, replaces the intermediate and rebuilds every
    // table. A zero destination size leaves the tables absent; a source
    // axis shorter than a kernel's taps leaves that kernel's tables of the
    // axis absent. A resample that needs an absent table does nothing.
    void Init(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride);
    void FreeTables();

    void ResampleBilinear(const uint8_t* src, uint8_t* dst);
    void Resample4Tap(const uint8_t* src, uint8_t* dst);
    void Resample8Tap(const uint8_t* src, uint8_t* dst);
    // The nearest sample, needing no table: for a source too short for the
    // kernels.
    void ResampleNearest(const uint8_t* src, uint8_t* dst);

    int TempStride() const { return (srcWidth + 7) & ~7; }

    // Tables, read-only; null when absent.
    const int32_t* BilinearX() const { return bilinearX.get(); }
    const int16_t* BilinearXWeights() const { return bilinearXWeights.get(); }
    const int32_t* BilinearY() const { return bilinearY.get(); }
    const int16_t* BilinearYWeights() const { return bilinearYWeights.get(); }
    const int32_t* Tap4X() const { return tap4X.get(); }
    const int16_t* Tap4XWeights() const { return tap4XWeights.get(); }
    const int16_t* Tap4XWeightsSimd() const { return tap4XWeightsSimd.get(); }
    const int32_t* Tap4Y() const { return tap4Y.get(); }
    const int16_t* Tap4YWeights() const { return tap4YWeights.get(); }
    const int32_t* Tap8X() const { return tap8X.get(); }
    const int16_t* Tap8XWeights() const { return tap8XWeights.get(); }
    const int16_t* Tap8XWeightsSimd() const { return tap8XWeightsSimd.get(); }
    const int32_t* Tap8Y() const { return tap8Y.get(); }
    const int16_t* Tap8YWeights() const { return tap8YWeights.get(); }

    // Test aid: the kernel table the passes call through.
    void UseKernels(const FrameResamplerKernels* k) { kernels_ = k; }

private:
    struct AlignedDeleter {
        void operator()(void* p) const { AlignedFree(p); }
    };
    template <typename T> using Buffer = std::unique_ptr<T[], AlignedDeleter>;
    template <typename T> static Buffer<T> Allocate(size_t count) {
        return Buffer<T>(static_cast<T*>(AlignedAlloc((count ? count : 1) * sizeof(T), 16)));
    }

    void BuildBilinearTables();
    void Build4TapTables();
    void BuildLanczos3Tables();

    int32_t srcWidth = 0, srcHeight = 0, srcStride = 0;
    int32_t dstWidth = 0, dstHeight = 0, dstStride = 0;
    Buffer<int16_t> temp;
    Buffer<int32_t> bilinearX;
    Buffer<int16_t> bilinearXWeights;
    Buffer<int32_t> bilinearY;
    Buffer<int16_t> bilinearYWeights;
    Buffer<int32_t> tap4X;
    Buffer<int16_t> tap4XWeights;
    Buffer<int16_t> tap4XWeightsSimd;
    Buffer<int32_t> tap4Y;
    Buffer<int16_t> tap4YWeights;
    Buffer<int32_t> tap8X;
    Buffer<int16_t> tap8XWeights;
    Buffer<int16_t> tap8XWeightsSimd;
    Buffer<int32_t> tap8Y;
    Buffer<int16_t> tap8YWeights;
    const FrameResamplerKernels* kernels_;
};

} // namespace qz
