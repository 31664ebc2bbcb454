/*
 * Turns a depth map and a source frame into two views side by side in the job's planes.
 * SetFrameInfo sizes the buffers and resamplers, and Render does nothing until that has succeeded.
 * For each frame Render snapshots the strength values, brings depth and source to view size, and
 * lets the filter and the sharpening work on the source in place. Rows are then drawn in pairs:
 * MapRow records which shift lands on each column, and RenderRows fetches the left view from 4x
 * upsampled rows through those records. The lock guards the strength values against host threads,
 * and atomics publish the rendered span.
 */
#include "stereo/StereoRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/CpuCount.h"
#include "common/VideoFrame.h"
#include "platform/System.h"
#include "stereo/DepthSlot.h"

namespace qz {

namespace {

template <typename T> T* AllocArray(size_t count) {
    // A count of 0 still asks for one element. The result can be null; SetFrameInfo gathers those
    // failures in one flag.
    return static_cast<T*>(AlignedAlloc((count ? count : 1) * sizeof(T), 16));
}

template <typename T> void Free(T*& p) {
    AlignedFree(p);
    // Cleared because a null depthBuffer is also how Render knows that the depth map is used
    // unscaled.
    p = nullptr;
}

inline void Fill(uint8_t* p, int32_t from, int32_t to, uint8_t value) {
    // An empty or reversed range writes nothing, which covers bars of width 0 and strides with no
    // columns left over.
    if (to > from) std::memset(p + from, value, static_cast<size_t>(to - from));
}

// The resampler has no tables for an axis shorter than a kernel's taps (8,
// or 2 for bilinear) and then writes nothing: such a source takes the
// bilinear kernel, and one sample across or down is repeated.
void ScaleSourcePlane(FrameResampler& r, bool eightTap, const uint8_t* src, uint8_t* dst) {
    if (eightTap && r.Tap8X() && r.Tap8Y()) r.Resample8Tap(src, dst);
    else if (r.BilinearX() && r.BilinearY()) r.ResampleBilinear(src, dst);
    else r.ResampleNearest(src, dst);
}

} // namespace

StereoRenderer::StereoRenderer() : kernels_(&StereoRenderKernelsFor(GlobalCpu().Level())) {}

StereoRenderer::~StereoRenderer() { FreeBuffers(); }

void StereoRenderer::SetFrameInfo(const FrameInfo* analysis, int32_t paddedWidth, int32_t paddedHeight,
                                  int32_t outHeight, int32_t outStride, int32_t srcWidth, int32_t srcHeight,
                                  int32_t srcPitch) {
    // The old set-up goes first, so each early return below leaves setUp_ false and Render without
    // effect.
    FreeBuffers();
    if (!analysis) return;
    analysisHeight = analysis->height;
    analysisWidth = analysis->width;
    analysisPitch = analysis->pitch;
    paddedAnalysisWidth = paddedAnalysisWidth2 = paddedWidth;
    paddedAnalysisHeight = paddedHeight;
    outputStride = outStride;
    sourceWidth = srcWidth;
    sourceHeight = srcHeight;
    sourcePitch = srcPitch;
    outputHeight = outHeight;
    renderHeight = outHeight > 0 ? outHeight & ~1 : 0;
    {
        // Host threads read viewWidth through SetStrength, so it changes under the lock, and the
        // disparities, which scale with the width, are recomputed in the same step.
        std::lock_guard<CriticalSection> g(lock);
        viewWidth = std::max(outStride, 0) / 2;
        ApplyStrength();
    }
    viewPitch = Pad16(viewWidth);
    kernels_ = &StereoRenderKernelsFor(GlobalCpu().Level());
    // Nothing to render into, or a map that does not fit its padded plane.
    if (viewWidth < 1 || renderHeight < 2 || analysisWidth < 2 || analysisHeight < 2 ||
        paddedWidth < analysisWidth + 32 || paddedHeight < analysisHeight + 32 || srcWidth < 1 || srcHeight < 1)
        return;

    // The map and the source are used as they are only when they already
    // have the view's size; either dimension differing scales them.
    const bool depthDirect = analysisWidth == viewWidth && analysisHeight == outputHeight;
    sourceDirect_ = srcWidth == viewWidth && srcHeight == outputHeight;
    bool ok = true;
    if (!depthDirect) {
        depthBuffer = AllocArray<uint8_t>(static_cast<size_t>(outputHeight) * viewPitch);
        ok = ok && depthBuffer;
        depthResizer.Init(analysisWidth, analysisHeight, paddedWidth, paddedWidth, viewWidth, outputHeight,
                          viewPitch);
    }
    if (!sourceDirect_) {
        // The target stride is that of the output frame, because Render scales straight into its
        // right half with no buffer in between.
        lumaResampler.Init(srcWidth, srcHeight, srcPitch, viewWidth, outputHeight, outputStride);
        chromaResampler.Init(srcWidth / 2, srcHeight / 2, srcPitch / 2, viewWidth / 2, outputHeight / 2,
                             outputStride / 2);
    }
    // Two rows of shift targets, since luma rows are drawn in pairs that share one chroma row.
    targetRows = AllocArray<int16_t>(2 * static_cast<size_t>(viewPitch));
    holeRow = AllocArray<int16_t>(static_cast<size_t>(viewPitch));
    if (holeRow) std::fill(holeRow, holeRow + viewPitch, kStereoHole);
    lumaRow = AllocArray<uint8_t>(4 * static_cast<size_t>(viewPitch));
    // U takes the first half and V the second: viewWidth / 2 samples upsampled four times need 2 *
    // viewWidth bytes each.
    chromaRows = AllocArray<uint8_t>(4 * static_cast<size_t>(viewPitch));
    // Row sums and binomial sums carry one column on either side.
    sharpenStride = (viewPitch + 2 + 7) & ~7;
    sharpenRows = AllocArray<int16_t>(6 * static_cast<size_t>(sharpenStride));
    ok = ok && targetRows && holeRow && lumaRow && chromaRows && sharpenRows;
    lumaUpsampler.SetGeometry(viewWidth, 4 * viewWidth);
    chromaUpsampler.SetGeometry(viewWidth / 2, 2 * viewWidth);
    // One failed allocation drops them all, so a true setUp_ means that the needed buffers exist.
    if (!ok) {
        FreeBuffers();
        return;
    }
    setUp_ = true;
}

// The caller holds the lock, as this reads and writes params_ together with viewWidth.
void StereoRenderer::ApplyStrength() {
    StereoParams& p = params_;
    const int32_t s = p.strength;
    const int32_t w = std::min(viewWidth, 1920);
    // Two slopes meet at strength 128: up to there m climbs from 0 to 18, above it more slowly to
    // 28 at 256. m is the disparity for a view 720 wide and is scaled by the real width, capped at
    // 1920: strength 128 at 1920 gives 18 * 1920 / 720 = 48 pixels.
    const int32_t m = s <= 128 ? std::max(0, (18 * s) / 128) : std::min(28, (10 * s - 1280) / 128 + 18);
    p.maxDisparity = (m * w) / 720;
    // Subtracted from the shift of each depth value, so far pixels move left and near ones right.
    // With 48 this is 144 / 5 = 28, which leaves 20 pixels of movement to the right at depth 255.
    p.zeroParallax = (3 * p.maxDisparity) / 5;
}

void StereoRenderer::SetStrength(uint32_t s) {
    // A host's u32 taken as signed: anything above 256, or negative, would
    // only push the disparities past their cap of 28 (reached at 256).
    const int32_t v = std::clamp(static_cast<int32_t>(s), 0, 256);
    std::lock_guard<CriticalSection> g(lock);
    // A frame already being rendered keeps the snapshot it took; the new value applies from the
    // next one.
    params_.strength = v;
    ApplyStrength();
}

int32_t StereoRenderer::GetDisparitySpan() {
    // The acquire load pairs with the release store in Render: once the flag reads true, the span
    // stored before it is visible too.
    if (rendered_.load(std::memory_order_acquire)) return lastSpan_.load(std::memory_order_relaxed);
    std::lock_guard<CriticalSection> g(lock);
    return params_.maxDisparity - params_.zeroParallax;
}

StereoParams StereoRenderer::Params() {
    std::lock_guard<CriticalSection> g(lock);
    return params_;
}

void StereoRenderer::FreeBuffers() {
    setUp_ = false;
    sourceDirect_ = false;
    sourceScaled = 0;
    // GetDisparitySpan answers from params_ again until the next frame. The strength itself is
    // kept across set-ups.
    rendered_.store(false, std::memory_order_release);
    Free(depthBuffer);
    Free(chromaRows);
    Free(sharpenRows);
    Free(targetRows);
    Free(holeRow);
    Free(lumaRow);
    depthResizer.FreeBuffers();
    lumaResampler.FreeTables();
    chromaResampler.FreeTables();
}

void StereoRenderer::Render(VideoFrame* job) {
    if (!setUp_ || !job) return;
    const DepthSlot* slot = job->depthSlot;
    const VideoFrame* src = job->nextSource;
    // The depth is read with paddedAnalysisWidth as its stride, so a slot of another width would
    // come out skewed, and one with too few rows would be read past its end.
    if (!slot || !slot->depthInterior || slot->width != paddedAnalysisWidth || slot->height < paddedAnalysisHeight)
        return;
    if (!src || !src->planes.innerY || !src->planes.innerU || !src->planes.innerV) return;
    if (!job->planes.innerY || !job->planes.innerU || !job->planes.innerV) return;

    // One snapshot serves the whole frame and the overlay offset after it,
    // so a frame never mixes two strengths.
    {
        std::lock_guard<CriticalSection> g(lock);
        frame_ = params_;
    }
    // Bars as wide as the largest shift hide the border columns where the shifted view lacks
    // source pixels. MapRow also needs this margin to keep its stores inside the row.
    frame_.edgeWidth = std::max(frame_.maxDisparity, frame_.zeroParallax);
    lastSpan_.store(frame_.maxDisparity - frame_.zeroParallax, std::memory_order_relaxed);
    rendered_.store(true, std::memory_order_release);

    const uint8_t* depth = slot->depthInterior;
    int32_t depthStride = paddedAnalysisWidth;
    if (depthBuffer) {
        depthResizer.Scale(slot->depthInterior, depthBuffer, PlaneResizer::KernelBilinear, 0);
        depth = depthBuffer;
        depthStride = viewPitch;
    }

    uint8_t* sy;
    uint8_t* su;
    uint8_t* sv;
    int32_t stride;
    if (sourceDirect_) {
        // The view is the source itself here: the filter and the sharpening write into the source
        // frame's planes, and RenderRows copies the result to the right half.
        sourceScaled = 0;
        sy = src->planes.innerY;
        su = src->planes.innerU;
        sv = src->planes.innerV;
        stride = sourcePitch;
    } else {
        // The scaled source goes directly to its final place, the right half of the output, so
        // RenderRows has no copy to make.
        sy = job->planes.innerY + viewWidth;
        su = job->planes.innerU + viewWidth / 2;
        sv = job->planes.innerV + viewWidth / 2;
        ScaleSourcePlane(lumaResampler, true, src->planes.innerY, sy);
        ScaleSourcePlane(chromaResampler, false, src->planes.innerU, su);
        ScaleSourcePlane(chromaResampler, false, src->planes.innerV, sv);
        sourceScaled = 1;
        stride = outputStride;
    }

    // The lighting passes work on 2 x 2 blocks.
    if (preFilterB) preFilterB->ProcessPlanes(sy, su, sv, viewWidth & ~1, renderHeight, stride);
    // The limit looks at the full output height, so 576 rows are sharpened and 577 are not, though
    // both render 576. It has to run before RenderView so that both views show the same pixels.
    if (outputHeight < 577) SharpenAtDepthEdges(sy, depth, frame_.strength, depthStride, stride);
    RenderView(depth, depthStride, sy, su, sv, job, stride);

    // The row an odd height leaves over has no chroma row: black.
    if (renderHeight < outputHeight)
        std::memset(job->planes.innerY + static_cast<ptrdiff_t>(renderHeight) * outputStride, 0,
                    static_cast<size_t>(outputStride));
}

void StereoRenderer::SharpenAtDepthEdges(uint8_t* y, const uint8_t* depth, int32_t strength, int32_t depthStride,
                                         int32_t yStride) {
    const int32_t w = viewWidth, h = renderHeight;
    if (strength <= 128 || h < 3) return;
    // Strength 192 gives 64 / 127 * 32 = 16.1, cut to 16; strength 256 gives 32.25, cut to 32, the
    // largest gain the kernel takes.
    const int gain = static_cast<int>(static_cast<float>(strength - 128) / 127.0f * 32.0f);
    const StereoRenderKernels& k = *kernels_;
    // Three rows of horizontal sums and three of binomial sums, by row mod 3:
    // sums of row y + 1 are made before row y changes, from rows not yet
    // changed.
    int16_t* rows[3];
    int16_t* sums[3];
    for (int i = 0; i < 3; ++i) {
        // The pointers start one column in, so that index -1 is a valid element.
        rows[i] = sharpenRows + static_cast<ptrdiff_t>(i) * sharpenStride + 1;
        sums[i] = sharpenRows + static_cast<ptrdiff_t>(3 + i) * sharpenStride + 1;
    }
    auto rowSums = [&](int32_t r) {
        k.binomialRow(y + static_cast<ptrdiff_t>(r) * yStride, rows[r % 3], w);
    };
    auto binomial = [&](int32_t r) {
        // At the first and the last row the row itself stands in for the neighbour it lacks.
        const int16_t* a = rows[std::max(r - 1, 0) % 3];
        const int16_t* c = rows[std::min(r + 1, h - 1) % 3];
        int16_t* s = sums[r % 3];
        k.binomialColumn(a, rows[r % 3], c, s, w);
        // sharpenRow reads s[w] at the last column; repeating the edge sum gives it a defined
        // value there.
        s[-1] = s[0];
        s[w] = s[w - 1];
    };
    rowSums(0);
    rowSums(1);
    binomial(0);
    rowSums(2);
    binomial(1);
    // For r = 1, the sums of row 3 replace those of row 0, which binomial(1) was the last to need;
    // binomial(2) then reads rows 1 to 3, and row 1 is sharpened with the binomial sums of rows 0
    // to 2. The kernel needs the sums of the row below, so it comes last. Rows 0 and h - 1 have no
    // neighbour on one side and stay unchanged.
    for (int32_t r = 1; r <= h - 2; ++r) {
        if (r + 2 <= h - 1) rowSums(r + 2);
        binomial(r + 1);
        k.sharpenRow(y + static_cast<ptrdiff_t>(r) * yStride, sums[(r - 1) % 3], sums[r % 3], sums[(r + 1) % 3],
                     depth + static_cast<ptrdiff_t>(r) * depthStride, w, gain);
    }
}

void StereoRenderer::RenderView(const uint8_t* depth, int32_t depthStride, const uint8_t* srcY, const uint8_t* srcU,
                                const uint8_t* srcV, VideoFrame* job, int32_t srcStride) {
    const float step = static_cast<float>(frame_.maxDisparity) / 255.0f;
    const float zero = static_cast<float>(frame_.zeroParallax);
    // The whole shift in the high half, the quarter shift in the low half.
    for (int d = 0; d < 256; ++d) {
        const float v = static_cast<float>(d) * step - zero;
        // With maxDisparity 48 and zeroParallax 28, depth 200 gives v = 9.65, a whole shift of 10
        // and a quarter shift of 39. The pixel at x lands on column x + 10, and the later fetch at
        // 4 * (x + 10) - 39 = 4 * x + 1 makes up for the rounding of the whole shift.
        const int32_t whole = static_cast<int32_t>(v - 0.125f + 1.0f);
        const int32_t quarter = static_cast<int32_t>(std::lrintf(4.0f * v));
        // Both halves are signed: MapRow recovers the whole shift by shifting right and the
        // quarter shift by narrowing to int16_t.
        shiftPacked_[d] = static_cast<int32_t>(static_cast<uint32_t>(whole) << 16) | (quarter & 0xFFFF);
    }
    uint8_t* dy = job->planes.innerY;
    uint8_t* du = job->planes.innerU;
    uint8_t* dv = job->planes.innerV;
    const int32_t chromaOut = outputStride / 2, chromaSrc = srcStride / 2;
    for (int32_t r = 0; r + 1 < renderHeight; r += 2) {
        MapRow(depth + static_cast<ptrdiff_t>(r) * depthStride, targetRows);
        MapRow(depth + static_cast<ptrdiff_t>(r + 1) * depthStride, targetRows + viewPitch);
        RenderRows(srcY + static_cast<ptrdiff_t>(r) * srcStride, srcU + static_cast<ptrdiff_t>(r / 2) * chromaSrc,
                   srcV + static_cast<ptrdiff_t>(r / 2) * chromaSrc, dy + static_cast<ptrdiff_t>(r) * outputStride,
                   du + static_cast<ptrdiff_t>(r / 2) * chromaOut, dv + static_cast<ptrdiff_t>(r / 2) * chromaOut,
                   srcStride);
    }
}

void StereoRenderer::MapRow(const uint8_t* depth, int16_t* target) {
    const int32_t l = viewWidth, e = frame_.edgeWidth, from = frame_.zeroParallax;
    // Each column starts as a hole, so whatever no pixel lands on can be told apart afterwards.
    std::memcpy(target, holeRow, static_cast<size_t>(l) * sizeof(int16_t));
    // Locals, so that the stores are not taken to change the tables.
    const int32_t* shift = shiftPacked_;
    // Right to left, so where two pixels land on one column the one further
    // left wins: it moved further right, so it is the nearer.
    int32_t x = l - e - 1;
    // Starting edgeWidth in from the right and stopping zeroParallax from the left keeps the
    // targets inside the row: with 48 and 28 the shifts run from -27 to 20. The four stores must
    // keep the right-to-left order of the single-step loop below, as their targets can collide.
    for (; x - 3 >= from; x -= 4) {
        const int32_t p0 = shift[depth[x]], p1 = shift[depth[x - 1]];
        const int32_t p2 = shift[depth[x - 2]], p3 = shift[depth[x - 3]];
        target[x + (p0 >> 16)] = static_cast<int16_t>(p0 & 0xFFFF);
        target[x - 1 + (p1 >> 16)] = static_cast<int16_t>(p1 & 0xFFFF);
        target[x - 2 + (p2 >> 16)] = static_cast<int16_t>(p2 & 0xFFFF);
        target[x - 3 + (p3 >> 16)] = static_cast<int16_t>(p3 & 0xFFFF);
    }
    for (; x >= from; --x) {
        const int32_t p = shift[depth[x]];
        target[x + (p >> 16)] = static_cast<int16_t>(p & 0xFFFF);
    }
    // Columns under the right bar are not filled, since LeftLuma and the chroma loop stop before
    // them.
    kernels_->fillHoles(target, l - e);
}

void StereoRenderer::LeftLuma(const int16_t* target, uint8_t* dstY) {
    const int32_t l = viewWidth, last = 4 * l - 1;
    const uint8_t* row = lumaRow;
    int32_t x = 0;
    // After the fill only leading holes remain, as they have no left neighbour to borrow a shift
    // from.
    for (; x < l && target[x] == kStereoHole; ++x) dstY[x] = 0;
    for (const int32_t end = l - frame_.edgeWidth; x < end; ++x) {
        // Undoes the shift in quarter samples to find where the pixel came from. A filled hole
        // applies its neighbour's shift at its own column, so a gap shows further source samples
        // and not one sample repeated.
        int32_t at = 4 * x - target[x];
        // Never taken: the mapping keeps every fetch inside the row.
        if (static_cast<uint32_t>(at) > static_cast<uint32_t>(last)) at = at < 0 ? 0 : last;
        dstY[x] = row[at];
    }
}

void StereoRenderer::Bars(uint8_t* y, uint8_t* u, uint8_t* v) {
    const int32_t l = viewWidth, e = frame_.edgeWidth, c = l / 2, ce = e / 2;
    Fill(y, 0, std::min(e, l), 0);
    Fill(y, std::max(l - e, 0), l, 0);
    // A null u marks the second row of a pair, whose chroma is already drawn.
    if (!u) return;
    Fill(u, 0, std::min(ce, c), 128);
    Fill(u, std::max(c - ce, 0), c, 128);
    Fill(v, 0, std::min(ce, c), 128);
    Fill(v, std::max(c - ce, 0), c, 128);
}

void StereoRenderer::RenderRows(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                                uint8_t* dstU, uint8_t* dstV, int32_t srcStride) {
    const int32_t l = viewWidth, c = l / 2, e = frame_.edgeWidth;
    const int16_t* t0 = targetRows;
    const int16_t* t1 = targetRows + viewPitch;
    uint8_t* upU = chromaRows;
    uint8_t* upV = chromaRows + 2 * static_cast<ptrdiff_t>(viewPitch);
    // Upsampling has to come before the bars: with a scaled source, srcY, srcU and srcV are the
    // right half of the output itself, and the bars drawn there would otherwise end up in the left
    // view.
    lumaUpsampler.Run(srcY, lumaRow);
    chromaUpsampler.Run(srcU, upU);
    chromaUpsampler.Run(srcV, upV);

    // Left view, first row, with the chroma of its even columns.
    LeftLuma(t0, dstY);
    // Takes the k whose luma column 2k lies left of the right bar. A view 1920 wide with bars of
    // 48 gives 936, which is also where the chroma bar begins.
    const int32_t chromaEnd = std::min(c, (l - e + 1) / 2), chromaLast = 4 * c - 1;
    const uint8_t* upU_ = upU;
    const uint8_t* upV_ = upV;
    for (int32_t k = 0; k < chromaEnd; ++k) {
        const int16_t q = t0[2 * k];
        if (q == kStereoHole) {
            dstU[k] = dstV[k] = 128;
            continue;
        }
        // Chroma has half the columns, so half the luma shift is the same distance: q = 39 is 9.75
        // luma pixels, and 39 / 2 = 19 moves the fetch back by 4.75 chroma samples.
        const int32_t at = std::clamp(4 * k - q / 2, 0, chromaLast);
        dstU[k] = upU_[at];
        dstV[k] = upV_[at];
    }
    Bars(dstY, dstU, dstV);

    // Right view.
    if (!sourceScaled) {
        std::memcpy(dstY + l, srcY, static_cast<size_t>(l));
        std::memcpy(dstU + c, srcU, static_cast<size_t>(c));
        std::memcpy(dstV + c, srcV, static_cast<size_t>(c));
    }
    Bars(dstY + l, dstU + c, dstV + c);

    // Second row: luma only.
    uint8_t* dstY1 = dstY + outputStride;
    // lumaRow is reused, so the first row's left view must be finished by now.
    lumaUpsampler.Run(srcY + srcStride, lumaRow);
    LeftLuma(t1, dstY1);
    Bars(dstY1, nullptr, nullptr);
    if (!sourceScaled) std::memcpy(dstY1 + l, srcY + srcStride, static_cast<size_t>(l));
    Bars(dstY1 + l, nullptr, nullptr);

    // An odd stride leaves columns past both views: black.
    Fill(dstY, 2 * l, outputStride, 0);
    Fill(dstY1, 2 * l, outputStride, 0);
    Fill(dstU, 2 * c, outputStride / 2, 128);
    Fill(dstV, 2 * c, outputStride / 2, 128);
}

} // namespace qz
