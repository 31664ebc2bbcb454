/*
 * Scales one 8-bit plane by precomputed tap positions and Q14 weights. Init stores the geometry,
 * picks the kernels for the CPU and builds a table per axis and filter; the resample methods then
 * only check that the tables they need exist and hand them to the kernels. A full scale goes
 * through temp, which is as wide as the source and as high as the destination, because the
 * vertical pass runs first. Init must therefore precede any resample, and two resamples on one
 * instance must not overlap, as both would write temp.
 */
#include "common/FrameResampler.h"

#include <algorithm>
#include <cmath>

#include "common/CpuCount.h"

namespace qz {

namespace {

// A weight of 1.0 is 16384. An int16_t weight can thus reach just under 2.0, which leaves room for
// the values above one that extrapolation at an edge produces.
constexpr int kOne = 16384; // Q14

int RoundQ(float v) { return static_cast<int>(std::lrintf(v)); } // ties to even

// The single-precision sine, taken as the correctly rounded value of the
// double result so that the tables do not depend on the float libm.
float SinF(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }

// This is sinc(a) * sinc(a / 3) with the two denominators merged. Zero is handled first because
// the quotient would be 0 / 0 there.
float Lanczos3(float a) {
    constexpr float kPi = 3.1415927f;
    constexpr float kPiSq = 9.869605f;
    if (a == 0.0f) return 1.0f;
    if (a <= -3.0f || a >= 3.0f) return 0.0f;
    return 3.0f * SinF(kPi * a) * SinF(kPi * a / 3.0f) / (kPiSq * (a * a));
}

// Maps output centres to source positions and splits each position into a sample index and a
// fraction. Going from 4 to 8 samples, x = 1 gives f = 0.25, so i = 0 and the weights are 12288
// and 4096. At x = 0, f = -0.25 gives 20480 and -4096.
void BilinearAxis(int srcSize, int dstSize, int32_t* taps, int16_t* weights) {
    for (int x = 0; x < dstSize; ++x) {
        const float f = ((static_cast<float>(x) + 0.5f) * static_cast<float>(srcSize)) / static_cast<float>(dstSize) - 0.5f;
        const int i = static_cast<int>(f);
        // At or past the last sample there is no right neighbour. The pair steps back by one and
        // puts the full weight on its second tap, so the kernel still reads two samples inside the
        // picture. From 4 to 8 samples, x = 7 gives i = 3, hence taps 2 and 3 with weights 0 and
        // 16384.
        if (i >= srcSize - 1) {
            taps[x] = srcSize - 2;
            weights[2 * x] = 0;
            weights[2 * x + 1] = kOne;
            continue;
        }
        // Enlarging gives -1 < f < 0 at the left edge: i = 0 and a negative
        // w1 extrapolate from samples 0 and 1.
        const int w1 = RoundQ((f - static_cast<float>(i)) * 16384.0f);
        taps[x] = i;
        weights[2 * x] = static_cast<int16_t>(kOne - w1);
        weights[2 * x + 1] = static_cast<int16_t>(w1);
    }
}

// N taps around each output centre, the kernel stretched by 1 / ratio when
// reducing; the window is moved inside the picture at the edges and the
// weights renormalised.
void LanczosAxis(int srcSize, int dstSize, int taps, int half, int32_t* first, int16_t* weights) {
    const float ratio = static_cast<float>(dstSize) / static_cast<float>(srcSize);
    const float scale = std::min(ratio, 1.0f);
    for (int x = 0; x < dstSize; ++x) {
        // The centre c is in source units with sample j centred at j + 0.5. Halving 16 samples
        // with 8 taps, x = 4 gives c = 9, start = 5 and end = 13, so taps 5 to 12 lie at distances
        // -3.5 to 3.5, which scale = 0.5 shrinks to -1.75 to 1.75.
        const float c = (static_cast<float>(x) + 0.5f) / ratio;
        const int start = static_cast<int>(c - static_cast<float>(half) + 0.5f);
        const int end = static_cast<int>(c + static_cast<float>(half) + 0.5f);
        const int f0 = std::clamp(start, 0, std::max(srcSize - taps, 0));
        first[x] = f0;
        float w[8];
        float sum = 0.0f;
        for (int k = 0; k < taps; ++k) {
            const int j = f0 + k;
            float v = Lanczos3(scale * (static_cast<float>(j) + 0.5f - c));
            // A window pushed inward at an edge covers samples that the unshifted one would not
            // have reached; they get weight zero. In the same halving, x = 0 has start = -2 and
            // end = 5, so the window becomes 0 to 7 and taps 5 to 7 are dropped.
            if ((start <= 0 && j >= end) || (end > srcSize && j < start)) v = 0.0f;
            w[k] = v;
            sum += v;
        }
        for (int k = 0; k < taps; ++k) {
            // Dividing by the sum brings the weights to a total of 16384, apart from rounding, so
            // flat areas keep their brightness. The test on zero avoids a division by zero.
            const int q = (sum == 0.0f || sum == 1.0f) ? RoundQ(w[k] * 16384.0f) : RoundQ(w[k] * 16384.0f / sum);
            weights[taps * x + k] = static_cast<int16_t>(q);
        }
    }
}

// Per group of four columns: pair (w0, w1) of each column, then (w2, w3), ...
void Regroup(const int16_t* weights, int taps, int columns, int16_t* out) {
    // Each run of eight output values fills one 128-bit register, holding the same tap pair for
    // four columns, as Sum4x4 and Sum4x8 load it. The column count must be a multiple of four.
    for (int g = 0; g < columns; g += 4)
        for (int p = 0; p < taps / 2; ++p)
            for (int i = 0; i < 4; ++i) {
                int16_t* o = out + taps * g + 8 * p + 2 * i;
                o[0] = weights[taps * (g + i) + 2 * p];
                o[1] = weights[taps * (g + i) + 2 * p + 1];
            }
}

} // namespace

FrameResampler::FrameResampler() : kernels_(&FrameResamplerKernelsFor(GlobalCpu().Level())) {}

FrameResampler::~FrameResampler() { FreeTables(); }

void FrameResampler::Init(int sw, int sh, int ss, int dw, int dh, int ds) {
    srcWidth = sw, srcHeight = sh, srcStride = ss;
    dstWidth = dw, dstHeight = dh, dstStride = ds;
    // Init selects the kernels afresh, so a table set through UseKernels has to be set after it.
    kernels_ = &FrameResamplerKernelsFor(GlobalCpu().Level());
    temp.reset();
    if (sw > 0 && dh > 0) temp = Allocate<int16_t>(static_cast<size_t>(TempStride()) * dh);
    BuildBilinearTables();
    Build4TapTables();
    BuildLanczos3Tables();
}

// The geometry stays, but the table-based resamples return early until Init has run again.
// ResampleNearest keeps working.
void FrameResampler::FreeTables() {
    temp.reset();
    bilinearX.reset(), bilinearXWeights.reset(), bilinearY.reset(), bilinearYWeights.reset();
    tap4X.reset(), tap4XWeights.reset(), tap4XWeightsSimd.reset(), tap4Y.reset(), tap4YWeights.reset();
    tap8X.reset(), tap8XWeights.reset(), tap8XWeightsSimd.reset(), tap8Y.reset(), tap8YWeights.reset();
}

void FrameResampler::BuildBilinearTables() {
    bilinearX.reset(), bilinearXWeights.reset(), bilinearY.reset(), bilinearYWeights.reset();
    if (dstWidth <= 0 || dstHeight <= 0) return;
    if (srcWidth >= 2) {
        bilinearX = Allocate<int32_t>(dstWidth);
        bilinearXWeights = Allocate<int16_t>(2 * static_cast<size_t>(dstWidth));
        BilinearAxis(srcWidth, dstWidth, bilinearX.get(), bilinearXWeights.get());
    }
    if (srcHeight >= 2) {
        bilinearY = Allocate<int32_t>(dstHeight);
        bilinearYWeights = Allocate<int16_t>(2 * static_cast<size_t>(dstHeight));
        BilinearAxis(srcHeight, dstHeight, bilinearY.get(), bilinearYWeights.get());
    }
}

void FrameResampler::Build4TapTables() {
    tap4X.reset(), tap4XWeights.reset(), tap4XWeightsSimd.reset(), tap4Y.reset(), tap4YWeights.reset();
    if (dstWidth <= 0 || dstHeight <= 0) return;
    if (srcWidth >= 4) {
        tap4X = Allocate<int32_t>(dstWidth);
        tap4XWeights = Allocate<int16_t>(4 * static_cast<size_t>(dstWidth));
        // Only whole groups of eight columns are regrouped, since the vector loops take eight at a
        // time and the remaining columns read the plain weights. For dstWidth = 30 that is 24
        // columns.
        tap4XWeightsSimd = Allocate<int16_t>(4 * static_cast<size_t>(dstWidth & ~7));
        LanczosAxis(srcWidth, dstWidth, 4, 2, tap4X.get(), tap4XWeights.get());
        Regroup(tap4XWeights.get(), 4, dstWidth & ~7, tap4XWeightsSimd.get());
    }
    if (srcHeight >= 4) {
        tap4Y = Allocate<int32_t>(dstHeight);
        tap4YWeights = Allocate<int16_t>(4 * static_cast<size_t>(dstHeight));
        LanczosAxis(srcHeight, dstHeight, 4, 2, tap4Y.get(), tap4YWeights.get());
    }
}

void FrameResampler::BuildLanczos3Tables() {
    tap8X.reset(), tap8XWeights.reset(), tap8XWeightsSimd.reset(), tap8Y.reset(), tap8YWeights.reset();
    if (dstWidth <= 0 || dstHeight <= 0) return;
    if (srcWidth >= 8) {
        tap8X = Allocate<int32_t>(dstWidth);
        tap8XWeights = Allocate<int16_t>(8 * static_cast<size_t>(dstWidth));
        tap8XWeightsSimd = Allocate<int16_t>(8 * static_cast<size_t>(dstWidth & ~7));
        LanczosAxis(srcWidth, dstWidth, 8, 4, tap8X.get(), tap8XWeights.get());
        Regroup(tap8XWeights.get(), 8, dstWidth & ~7, tap8XWeightsSimd.get());
    }
    if (srcHeight >= 8) {
        tap8Y = Allocate<int32_t>(dstHeight);
        tap8YWeights = Allocate<int16_t>(8 * static_cast<size_t>(dstHeight));
        LanczosAxis(srcHeight, dstHeight, 8, 4, tap8Y.get(), tap8YWeights.get());
    }
}

void FrameResampler::ResampleBilinear(const uint8_t* src, uint8_t* dst) {
    if (!bilinearX || !src || !dst) return;
    const FrameResamplerKernels& k = *kernels_;
    // With equal heights neither temp nor the vertical table is used, so a missing bilinearY
    // matters only inside this branch.
    if (srcHeight != dstHeight) {
        if (!bilinearY) return;
        k.vertical2(src, srcStride, srcWidth, temp.get(), TempStride(), dstHeight, bilinearY.get(), bilinearYWeights.get());
        k.horizontal2(temp.get(), TempStride(), dstHeight, dst, dstStride, dstWidth, bilinearX.get(),
                      bilinearXWeights.get(), nullptr);
    } else if (2 * dstWidth == srcWidth) {
        // At exactly 2:1 each centre falls midway between samples 2x and 2x + 1, so both weights
        // are 8192 and a rounded average gives the same result without the tables.
        k.halveWidth(src, srcStride, dstHeight, dst, dstStride, dstWidth);
    } else {
        k.horizontalOnly2(src, srcStride, dstHeight, dst, dstStride, dstWidth, bilinearX.get(), bilinearXWeights.get(),
                          nullptr);
    }
}

void FrameResampler::Resample4Tap(const uint8_t* src, uint8_t* dst) {
    // Both passes run here even when the height is unchanged, so both axis tables are required.
    if (!tap4X || !tap4Y || !src || !dst) return;
    const FrameResamplerKernels& k = *kernels_;
    k.vertical4(src, srcStride, srcWidth, temp.get(), TempStride(), dstHeight, tap4Y.get(), tap4YWeights.get());
    k.horizontal4(temp.get(), TempStride(), dstHeight, dst, dstStride, dstWidth, tap4X.get(), tap4XWeights.get(),
                  tap4XWeightsSimd.get());
}

void FrameResampler::ResampleNearest(const uint8_t* src, uint8_t* dst) {
    if (!src || !dst || srcWidth < 1 || srcHeight < 1) return;
    for (int y = 0; y < dstHeight; ++y) {
        // The index is rounded down and stays below the source size because y < dstHeight. The
        // product is taken in 64 bits so that it cannot overflow. From 2 rows to 5, the rows read
        // are 0, 0, 0, 1, 1.
        const uint8_t* s = src + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * srcHeight / dstHeight) * srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < dstWidth; ++x) d[x] = s[static_cast<int64_t>(x) * srcWidth / dstWidth];
    }
}

void FrameResampler::Resample8Tap(const uint8_t* src, uint8_t* dst) {
    if (!tap8X || !src || !dst) return;
    const FrameResamplerKernels& k = *kernels_;
    if (srcHeight != dstHeight) {
        if (!tap8Y) return;
        k.vertical8(src, srcStride, srcWidth, temp.get(), TempStride(), dstHeight, tap8Y.get(), tap8YWeights.get());
        k.horizontal8(temp.get(), TempStride(), dstHeight, dst, dstStride, dstWidth, tap8X.get(), tap8XWeights.get(),
                      tap8XWeightsSimd.get());
    } else if (2 * dstWidth == srcWidth) {
        // The tables are still passed because the columns near both edges use them; the fixed
        // halving weights serve only the interior.
        k.halveWidth8Tap(src, srcStride, dstHeight, dst, dstStride, dstWidth, tap8X.get(), tap8XWeights.get());
    } else {
        k.horizontalOnly8(src, srcStride, dstHeight, dst, dstStride, dstWidth, tap8X.get(), tap8XWeights.get(),
                          tap8XWeightsSimd.get());
    }
}

} // namespace qz
