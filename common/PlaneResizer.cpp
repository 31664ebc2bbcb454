#include "common/PlaneResizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/CompareView.h"
#include "common/CpuCount.h"
#include "common/PlaneResizerKernels.h"

namespace qz {

namespace {

constexpr int kOne = 16384; // Q14

// Left-aligned mapping of output sample x onto the source axis, in single
// precision: f = x * srcSize / dstSize, i = trunc(f), frac = f - i.
struct Mapping {
    float f;
    int i;
    float frac;
};

Mapping MapPosition(int x, int srcSize, int dstSize) {
    Mapping m;
    // The product is formed in 64 bits because column times size can exceed an int. With srcSize 4
    // and dstSize 8, x = 3 gives f = 1.5, i = 1 and frac = 0.5.
    m.f = static_cast<float>(static_cast<int64_t>(x) * srcSize) / static_cast<float>(dstSize);
    m.i = static_cast<int>(m.f);
    m.frac = m.f - static_cast<float>(m.i);
    return m;
}

int RoundQ(float v) { return static_cast<int>(std::lrintf(v)); }

// The single-precision sine, taken as the correctly rounded value of the
// double result so that the tables do not depend on the float libm.
float SinF(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }

// Evaluates sin(pi d) sin(pi d / 2) / (pi^2 d^2 / 2), a sinc windowed by a wider sinc. At d = 0
// this is 0 / 0, so the caller has to treat a position that falls on a source sample separately.
float Lanczos2(float d) {
    constexpr float kPi = 3.1415927f;
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kPiSqHalf = 4.9348025f;
    const float num = SinF(kPi * d) * SinF(kHalfPi * d);
    const float den = kPiSqHalf * (d * d);
    return num / den;
}

void BuildBilinearAxis(int srcSize, int dstSize, int32_t* taps, int16_t* weights) {
    for (int x = 0; x < dstSize; ++x) {
        const Mapping m = MapPosition(x, srcSize, dstSize);
        // The pair must start at srcSize - 2 or earlier so that its second tap stays on the axis.
        // With srcSize 4 and dstSize 8, x = 7 gives i = 3: the pair starts at 2 with weights 0 and
        // 16384, so sample 3 is repeated.
        taps[x] = std::min(srcSize - 2, m.i);
        // Past the last pair the clamped index gives the last sample all.
        const int w1 = m.i < srcSize - 1 ? RoundQ(16384.0f * m.frac) : kOne;
        weights[2 * x] = static_cast<int16_t>(kOne - w1);
        weights[2 * x + 1] = static_cast<int16_t>(w1);
    }
}

void BuildLanczosAxis(int srcSize, int dstSize, int32_t* taps, int16_t* weights) {
    for (int x = 0; x < dstSize; ++x) {
        const Mapping m = MapPosition(x, srcSize, dstSize);
        // The window starts one sample before i, and the clamp keeps all four taps within
        // 0..srcSize - 1. With srcSize 8, i = 0 and i = 1 both start at 0, and i = 5, 6 and 7 all
        // start at 4.
        taps[x] = std::clamp(m.i, 1, srcSize - 3) - 1;
        float w[4];
        float sum;
        if (m.frac < 0.000001f) {
            w[0] = 0.0f, w[1] = 1.0f, w[2] = 0.0f, w[3] = 0.0f;
            sum = 1.0f;
        } else {
            for (int k = 0; k < 4; ++k)
                w[k] = Lanczos2(std::fabs(static_cast<float>(m.i - 1 + k) - m.f));
            sum = (w[0] + w[2]) + (w[1] + w[3]);
        }
        // Fold the weights of positions the clamped index moved off the edge.
        const float last = static_cast<float>(srcSize - 1);
        // Where the window hangs over the start, positions -1 and 0 both read sample 0, so their
        // weights add up there and the rest move down a slot. The two branches below do the same
        // at the far end.
        if (m.f < 1.0f) {
            const float a = w[0] + w[1];
            w[0] = a, w[1] = w[2], w[2] = w[3], w[3] = 0.0f;
        } else if (m.f >= last) {
            const float c = w[1] + w[2] + w[3];
            w[2] = w[0], w[3] = c, w[0] = 0.0f, w[1] = 0.0f;
        } else if (m.f >= last - 1.0f) {
            const float c = w[2] + w[3];
            w[3] = c, w[2] = w[1], w[1] = w[0], w[0] = 0.0f;
        }
        int q[4];
        for (int k = 0; k < 3; ++k) q[k] = RoundQ(w[k] * 16384.0f / sum);
        // Taking the last weight as the remainder makes the four sum to exactly 16384, so rounding
        // cannot brighten or darken a flat area. Halfway between two inner samples the weights
        // come out as -1024, 9216, 9216, -1024.
        q[3] = kOne - q[0] - q[1] - q[2];
        for (int k = 0; k < 4; ++k) weights[4 * x + k] = static_cast<int16_t>(q[k]);
    }
}

} // namespace

// ---- PlaneResizer ----

PlaneResizer::~PlaneResizer() { FreeBuffers(); }

void PlaneResizer::Init(int srcWidth_, int srcHeight_, int srcStride_, int compareStride_,
                        int dstWidth_, int dstHeight_, int dstStride_) {
    srcWidth = srcWidth_;
    srcHeight = srcHeight_;
    srcStride = srcStride_;
    compareStride = compareStride_;
    dstWidth = dstWidth_;
    dstHeight = dstHeight_;
    dstStride = dstStride_;
    kernels_ = &PlaneResizerKernelsFor(GlobalCpu().Level());
    temp.reset();
    tempRows_ = 0;
    // The tables come first: they say how many intermediate rows a strip
    // spans, which is all the intermediate has to hold.
    const bool sized = srcHeight > 0 && dstWidth > 0;
    BuildBilinearTables(sized);
    BuildLanczos2Tables(sized);
    if (!sized) return;
    const int span = std::max(StripSpan(bilinearY.get(), 2), StripSpan(lanczosY.get(), 4));
    // Room for a few strips: the rows still needed move to the start only
    // when the next strip would run past the end.
    tempRows_ = std::min(srcHeight, 2 * span);
    if (tempRows_ > 0) temp = Allocate<int16_t>(static_cast<size_t>(TempStride()) * static_cast<size_t>(tempRows_));
    if (!temp) {
        tempRows_ = 0;
        FreeBilinearTables();
        FreeLanczos2Tables();
    }
}

// Intermediate rows the widest strip of output rows reads, 0 without tables.
int PlaneResizer::StripSpan(const int32_t* rowTaps, int taps) const {
    if (!rowTaps) return 0;
    int span = 0;
    for (int r0 = 0; r0 < dstHeight; r0 += kStripRows) {
        const int r1 = std::min(dstHeight, r0 + kStripRows);
        int lo = srcHeight, hi = 0;
        for (int y = r0; y < r1; ++y) {
            lo = std::min(lo, rowTaps[y]);
            hi = std::max(hi, std::min(rowTaps[y] + taps, srcHeight));
        }
        span = std::max(span, hi - lo);
    }
    return span;
}

void PlaneResizer::FreeBuffers() {
    srcWidth = srcHeight = srcStride = compareStride = 0;
    dstWidth = dstHeight = dstStride = 0;
    temp.reset();
    tempRows_ = 0;
    FreeBilinearTables();
    FreeLanczos2Tables();
}

void PlaneResizer::FreeBilinearTables() {
    bilinearX.reset();
    bilinearXWeights.reset();
    bilinearY.reset();
    bilinearYWeights.reset();
}

void PlaneResizer::FreeLanczos2Tables() {
    lanczosX.reset();
    lanczosXWeights.reset();
    lanczosXWeightsSimd.reset();
    lanczosXShuffle.reset();
    lanczosXShuffleBase.reset();
    lanczosY.reset();
    lanczosYWeights.reset();
}

void PlaneResizer::BuildBilinearTables(bool sized) {
    FreeBilinearTables();
    // Two taps need two source samples on each axis.
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth < 2 || srcHeight < 2 || !sized) return;
    bilinearX = Allocate<int32_t>(dstWidth);
    bilinearXWeights = Allocate<int16_t>(2 * static_cast<size_t>(dstWidth));
    bilinearY = Allocate<int32_t>(dstHeight);
    bilinearYWeights = Allocate<int16_t>(2 * static_cast<size_t>(dstHeight));
    BuildBilinearAxis(srcWidth, dstWidth, bilinearX.get(), bilinearXWeights.get());
    BuildBilinearAxis(srcHeight, dstHeight, bilinearY.get(), bilinearYWeights.get());
}

void PlaneResizer::BuildLanczos2Tables(bool sized) {
    FreeLanczos2Tables();
    // Four taps need four source samples on each axis.
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth < 4 || srcHeight < 4 || !sized) return;
    lanczosX = Allocate<int32_t>(dstWidth);
    lanczosXWeights = Allocate<int16_t>(4 * static_cast<size_t>(dstWidth));
    lanczosY = Allocate<int32_t>(dstHeight);
    lanczosYWeights = Allocate<int16_t>(4 * static_cast<size_t>(dstHeight));
    BuildLanczosAxis(srcWidth, dstWidth, lanczosX.get(), lanczosXWeights.get());
    BuildLanczosAxis(srcHeight, dstHeight, lanczosY.get(), lanczosYWeights.get());

    // Per group of four columns c..c+3: (q0 q1) of c and c+2, (q2 q3) of c and
    // c+2, then the same for c+1 and c+3 -- the order the SIMD gather builds.
    const int groups = dstWidth / 4;
    lanczosXWeightsSimd = Allocate<int16_t>(16 * static_cast<size_t>(groups));
    const int16_t* q = lanczosXWeights.get();
    for (int g = 0; g < groups; ++g) {
        int16_t* out = lanczosXWeightsSimd.get() + 16 * g;
        const int c = 4 * g;
        for (int half = 0; half < 2; ++half) {
            const int16_t* a = q + 4 * (c + half);
            const int16_t* b = q + 4 * (c + half + 2);
            int16_t* o = out + 8 * half;
            o[0] = a[0], o[1] = a[1], o[2] = b[0], o[3] = b[1];
            o[4] = a[2], o[5] = a[3], o[6] = b[2], o[7] = b[3];
        }
    }

    // Per group of eight columns: the offset of one 16-byte load that holds
    // every tap (kept inside the row), then four pshufb masks and four weight
    // vectors: taps (0 1) of columns 0..3, taps (2 3) of columns 0..3, then
    // the same for columns 4..7, the taps zero-extended to i16.
    const int octets = dstWidth / 8;
    lanczosXShuffle = Allocate<uint8_t>(128 * static_cast<size_t>(octets));
    lanczosXShuffleBase = Allocate<int32_t>(std::max(octets, 1));
    const int32_t* j = lanczosX.get();
    for (int g = 0; g < octets; ++g) {
        const int c = 8 * g;
        const int base = std::min(j[c], srcWidth - 16);
        const bool fits = base >= 0 && j[c + 7] + 3 - base <= 15;
        lanczosXShuffleBase[g] = fits ? base : -1;
        uint8_t* m = lanczosXShuffle.get() + 128 * g;
        int16_t w[32];
        for (int v = 0; v < 4; ++v)
            for (int k = 0; k < 4; ++k)
                for (int h = 0; h < 2; ++h) {
                    const int col = c + 4 * (v >> 1) + k, tap = 2 * (v & 1) + h;
                    const int lane = 16 * v + 4 * k + 2 * h;
                    m[lane] = fits ? static_cast<uint8_t>(j[col] + tap - base) : 0x80;
                    m[lane + 1] = 0x80;
                    w[8 * v + 2 * k + h] = q[4 * col + tap];
                }
        std::memcpy(m + 64, w, sizeof w);
    }
}

// Both passes go down the picture in strips of output rows: each strip's
// vertical pass reads intermediate rows the horizontal pass has only just
// written, while they are still in the cache. Whole-picture passes sent the
// intermediate (8 MB at 3840 wide) out to memory and back, and threads
// scaling frames side by side then fought over the memory bus. The
// intermediate holds only a window of rows (tempRows_, rows from `base` on):
// a strip's taps are taken relative to it, and the rows a later strip still
// needs move to the window's start when it would overflow. Every row is
// computed exactly as before; rows no output row reads are skipped.
void PlaneResizer::RunStrips(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int taps, int x0, int x1,
                             int dstOffset) {
    const bool four = taps == 4;
    const int32_t* rowTaps = four ? lanczosY.get() : bilinearY.get();
    const int16_t* rowWeights = four ? lanczosYWeights.get() : bilinearYWeights.get();
    const ResizeTaps t = four ? ResizeTaps{lanczosX.get(), lanczosXWeights.get(), lanczosXWeightsSimd.get(),
                                           lanczosXShuffle.get(), lanczosXShuffleBase.get()}
                              : ResizeTaps{bilinearX.get(), bilinearXWeights.get()};
    const ResizeHorizontalFn horizontal = four ? kernels_->horizontal4 : kernels_->horizontal2;
    const ResizeVerticalFn vertical = four ? kernels_->vertical4 : kernels_->vertical2;
    const ptrdiff_t ts = TempStride();
    int16_t* window = temp.get();
    int base = 0, ready = 0; // intermediate rows [base, ready) are in the window
    int32_t local[kStripRows];
    for (int r0 = 0; r0 < dstHeight; r0 += kStripRows) {
        const int r1 = std::min(dstHeight, r0 + kStripRows);
        int lo = srcHeight, need = 0;
        for (int y = r0; y < r1; ++y) {
            lo = std::min(lo, rowTaps[y]);
            need = std::max(need, rowTaps[y] + taps);
        }
        need = std::min(need, srcHeight);
        if (need - base > tempRows_) {
            const int keep = std::max(0, ready - lo);
            if (keep > 0)
                std::memmove(window, window + static_cast<ptrdiff_t>(lo - base) * ts,
                             static_cast<size_t>(keep) * static_cast<size_t>(ts) * sizeof(int16_t));
            base = lo;
            ready = std::max(ready, lo);
        }
        if (need > ready) {
            horizontal(src + ready * stride, stride, need - ready, window + static_cast<ptrdiff_t>(ready - base) * ts,
                       ts, t, x0, x1);
            ready = need;
        }
        for (int y = r0; y < r1; ++y) local[y - r0] = rowTaps[y] - base;
        vertical(window, ts, dst + static_cast<ptrdiff_t>(r0) * dstStride, dstStride, r1 - r0, local,
                 rowWeights + static_cast<ptrdiff_t>(taps) * r0, x0, x1, dstOffset);
    }
}

void PlaneResizer::Run(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int kernel, int x0,
                       int x1, int dstOffset) {
    if (!src || !dst || x0 >= x1) return;
    x0 = std::max(x0, 0), x1 = std::min(x1, dstWidth);
    if (x0 >= x1 || !temp) return;
    if (kernel == KernelLanczos2) {
        if (!lanczosX || !lanczosY) return;
        RunStrips(src, stride, dst, 4, x0, x1, dstOffset);
    } else if (kernel == KernelBilinear) {
        if (!bilinearX || !bilinearY) return;
        RunStrips(src, stride, dst, 2, x0, x1, dstOffset);
    }
}

CompareBand ProcessedBand(int w, int region) {
    switch (region) {
    case kCompareOff: return {0, w, 0};
    case kCompareProcessedLeft:
    case kCompareProcessedLeftStereo: return {0, w / 2, 0};
    case kCompareProcessedRight:
    case kCompareProcessedRightStereo: return {w / 2, w, 0};
    case kCompareCentreProcessedLeft: return {w / 4, w / 4 + w / 2, -(w / 4)};
    case kCompareCentreProcessedRight: return {w / 4, w / 4 + (w - w / 2), w / 2 - w / 4};
    default: return {}; // kCompareUnprocessedOnly: the other picture only
    }
}

CompareBand UnprocessedBand(int w, int region) {
    switch (region) {
    case kCompareProcessedLeft:
    case kCompareProcessedLeftStereo: return {w / 2, w, 0};
    case kCompareProcessedRight:
    case kCompareProcessedRightStereo: return {0, w / 2, 0};
    case kCompareCentreProcessedLeft: return {w / 4, w / 4 + (w - w / 2), w / 2 - w / 4};
    case kCompareCentreProcessedRight: return {w / 4, w / 4 + w / 2, -(w / 4)};
    case kCompareUnprocessedOnly: return {0, w, 0};
    default: return {}; // kCompareOff: the processed picture only
    }
}

void PlaneResizer::Scale(const uint8_t* src, uint8_t* dst, int kernel, int region) {
    Scale(src, srcStride, dst, kernel, region);
}

void PlaneResizer::Scale(const uint8_t* src, int stride, uint8_t* dst, int kernel, int region) {
    const CompareBand b = ProcessedBand(dstWidth, region);
    if (!b.Empty()) Run(src, stride, dst, kernel, b.x0, b.x1, b.offset);
}

void PlaneResizer::ScaleRegionBilinear(const uint8_t* src, uint8_t* dst, int region) {
    const CompareBand b = UnprocessedBand(dstWidth, region);
    if (!b.Empty()) Run(src, compareStride, dst, KernelBilinear, b.x0, b.x1, b.offset);
}

} // namespace qz
