// The output thread's finishing of each depth map before rendering: position
// prior, temporal blend, the history copy, blurs and the luma cue.
#include "stereo/DepthFinishing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/VideoFrame.h"
#include "stereo/StereoDepthEngine.h"

namespace qz {

namespace {

// The row number is widened before the multiplication, so the offset is not computed in int.
inline uint8_t* Row(uint8_t* plane, int pitch, int y) { return plane + static_cast<ptrdiff_t>(y) * pitch; }
inline const uint8_t* Row(const uint8_t* plane, int pitch, int y) {
    return plane + static_cast<ptrdiff_t>(y) * pitch;
}

// Horizontal sums of every row from work row `guard` on, the guard rows above
// and below copied from the first and last, then the vertical pass.
template <int Guard>
void BoxFilterPlane(void (*rowSums)(const uint8_t*, int16_t*, int),
                    void (*columns)(const int16_t*, ptrdiff_t, uint8_t*, int), const uint8_t* src, uint8_t* dst,
                    int width, int height, int pitch, BoxWork work) {
    // The work area must hold height + 2 x Guard rows of at least width values. An empty plane has
    // no first or last row to copy into the guards, so it is left alone.
    if (width < 1 || height < 1) return;
    const ptrdiff_t ws = work.stride;
    int16_t* sums = work.sums;
    // All row sums are taken before the first output row is written; this is what lets src and dst
    // be the same plane.
    for (int y = 0; y < height; ++y) rowSums(Row(src, pitch, y), sums + (y + Guard) * ws, width);
    const size_t rowBytes = sizeof(int16_t) * static_cast<size_t>(width);
    // Copying finished sums equals replicating the source rows. With Guard 2 and height 10, the
    // picture's sums are in work rows 2 to 11, rows 0 and 1 repeat row 2, and rows 12 and 13
    // repeat row 11.
    for (int g = 0; g < Guard; ++g) {
        std::memcpy(sums + g * ws, sums + Guard * ws, rowBytes);
        std::memcpy(sums + (height + Guard + g) * ws, sums + (height + Guard - 1) * ws, rowBytes);
    }
    for (int y = 0; y < height; ++y) columns(sums + y * ws, ws, Row(dst, pitch, y), width);
}

} // namespace

// Height comes before width here and in DoublePlane, the reverse of the box filters. Both are
// source sizes, and an odd last row or column is dropped.
void HalvePlane(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int height, int width, int srcPitch,
                int dstPitch) {
    for (int y = 0; y < height / 2; ++y)
        k.HalveRow(Row(src, srcPitch, 2 * y), Row(src, srcPitch, 2 * y + 1), Row(dst, dstPitch, y), width / 2);
}

void DoublePlane(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int height, int width, int srcPitch,
                 int dstPitch) {
    for (int y = 0; y < height; ++y) {
        k.DoubleRow(Row(src, srcPitch, y), Row(dst, dstPitch, 2 * y), width);
        // The second row of each pair is a copy of the finished first, so the kernel runs once per
        // source row.
        std::memcpy(Row(dst, dstPitch, 2 * y + 1), Row(dst, dstPitch, 2 * y), 2 * static_cast<size_t>(width));
    }
}

// Never returns less than 1, not even for an empty analysis size, so DepthBlurRadiiFor can divide
// by the result. Output 3840 x 1080 over analysis 960 x 540 gives 1920 / 960 = 2 across and 2
// down, hence 2.
float DepthEnlargement(int outputWidth, int outputHeight, int analysisWidth, int analysisHeight) {
    if (analysisWidth < 1 || analysisHeight < 1) return 1.0f;
    const float across = static_cast<float>(outputWidth) * 0.5f / static_cast<float>(analysisWidth);
    const float down = static_cast<float>(outputHeight) / static_cast<float>(analysisHeight);
    return std::max(1.0f, std::min(across, down));
}

DepthBlurRadii DepthBlurRadiiFor(float s) {
    // The default rounding mode: nearest, ties to even.
    const int second = std::max(1, static_cast<int>(std::nearbyint(2.0f / s)));
    // For s >= 1 the reach is never below second, so first cannot be negative. At s = 4 the tie
    // 0.5 rounds to 0 and is raised to 1, while 8 / 4 = 2, which gives (1, 1).
    const int reach = std::max(1, static_cast<int>(std::nearbyint(8.0f / s)));
    return {reach - second, second};
}

void BoxFilterPlane5x5(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int width, int height,
                       int pitch, BoxWork work) {
    // The guard count must equal the kernels' reach: 2 for five rows, 1 for three.
    BoxFilterPlane<2>(k.BoxRow5, k.BoxColumns5, src, dst, width, height, pitch, work);
}

void BoxFilterPlane3x3(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int width, int height,
                       int pitch, BoxWork work) {
    BoxFilterPlane<1>(k.BoxRow3, k.BoxColumns3, src, dst, width, height, pitch, work);
}

void BlurDepthPlane(const DepthFilterKernels& k, uint8_t* map, int width, int height, int radius, BoxWork work,
                    uint8_t* half) {
    if (radius > 2) {
        // Half size: a quarter of the cost per pass and twice the reach.
        const int hw = width / 2, hh = height / 2;
        HalvePlane(k, map, half, height, width, width, hw);
        // One half-size step is two full pixels, so a pass here reaches as far as a 5 x 5 pass at
        // full size. Radius 6 runs four of these and then the two below.
        for (int i = 0; i < radius - 2; ++i) BoxFilterPlane3x3(k, half, half, hw, hh, hw, work);
        DoublePlane(k, half, map, hh, hw, hw, width);
        // The two full-size passes smooth the blocks of the doubling.
        radius = 2;
    }
    // Radius 0, which DepthBlurRadiiFor returns as first for large enlargements, leaves the map
    // unchanged.
    for (int i = 0; i < radius; ++i) BoxFilterPlane5x5(k, map, map, width, height, width, work);
}

void ApplyCentrePriorPlane(const DepthFilterKernels& k, uint8_t* interior, int pitch, int analysisWidth,
                           int analysisHeight, int cx, int cy, int kx, int ky) {
    // The focus lies in the plane; the clamp only keeps the kernels' 16-bit
    // column offsets exact for any value.
    cx = std::clamp(cx, -16384, 16384);
    cy = std::clamp(cy, -16384, 16384);
    // cy - y is positive above the focus and lowers the prior there. Below it the term is negative
    // and offsets the sideways distance, so the lower part of the picture counts as nearer.
    for (int y = 0; y < analysisHeight; ++y)
        k.CentrePriorRow(Row(interior, pitch, y), analysisWidth, cx, kx, cy - y, ky);
}

void BlendAlongMotion(const DepthFilterKernels& k, uint8_t* depth, const uint8_t* last, int width, int height,
                      const BlockRecord* records, int activeTop, int activeBottom) {
    const int blocksAcross = width / 16, blocksDown = height / 16;
    // Both bounds skip the block row that holds the band's own edge. With activeTop 8 and
    // activeBottom 127, full rows 16 and 254 lie in block rows 1 and 15, so rows 2 to 14 are
    // blended.
    const int firstRow = std::max(0, (2 * activeTop + 16) / 16);
    const int lastRow = std::min(blocksDown - 1, (2 * activeBottom - 15) / 16);
    for (int by = firstRow; by <= lastRow; ++by)
        for (int bx = 1; bx <= blocksAcross - 2; ++bx) {
            const BlockRecord& r = records[by * blocksAcross + bx];
            const int x = 16 * bx, y = 16 * by;
            // The search keeps every match inside the plane; the clamp holds
            // that for records from anywhere else.
            const int px = std::clamp(x + r.mvx, 0, width - 16), py = std::clamp(y + r.mvy, 0, height - 16);
            // The source is read from `last`, which must be a separate buffer: blending in one map
            // would fetch blocks that were already changed.
            k.BlendBlock16(Row(depth, width, y) + x, Row(last, width, py) + px, width, BlendWeight(r));
        }
}

void FillDepthBorders(uint8_t* depth, int width, int height, int activeTop, int activeBottom) {
    // Width 41 is the least at which columns 20 and width - 21 both lie outside the two filled
    // strips; there they are the same column.
    if (width < 41 || height < 1) return;
    // The sides come first, so that the rows copied below already carry their filled ends.
    for (int y = 16; y < height - 16; ++y) {
        uint8_t* row = Row(depth, width, y);
        std::memset(row, row[20], 20);
        std::memset(row + width - 20, row[width - 21], 20);
    }
    const size_t rowBytes = static_cast<size_t>(width);
    // The source rows lie inside blended blocks: for the band 8 to 127 they are 36 and 235, in
    // block rows 2 and 14. If the band is so narrow that top lies below bottom, the whole map ends
    // up as copies of row top.
    const int top = std::clamp(2 * activeTop + 20, 0, height - 1);
    for (int y = 0; y < top; ++y) std::memcpy(Row(depth, width, y), Row(depth, width, top), rowBytes);
    const int bottom = std::clamp(2 * activeBottom - 19, 0, height - 1);
    for (int y = bottom + 1; y < height; ++y) std::memcpy(Row(depth, width, y), Row(depth, width, bottom), rowBytes);
}

void AddLumaCuePlane(const DepthFilterKernels& k, uint8_t* interior, int pitch, const uint8_t* luma, int lumaPitch,
                     int width, int height) {
    // The rounding lets the kernel work in full sixteens; depth and luma must both have padding to
    // the right for the extra columns.
    const int columns = Pad16(width);
    for (int y = 0; y < height; ++y) k.LumaCueRow(Row(interior, pitch, y), Row(luma, lumaPitch, y), columns);
}

// ---- the engine's steps, with its geometry ----

void StereoDepthEngine::FinishAndRender(VideoFrame* job) {
    DepthSlot* slot = job ? job->depthSlot : nullptr;
    // Without a finished setup or a slot the job is left untouched and nothing is rendered.
    if (!setUp_ || !slot) return;
    // The job becomes the output picture: its working planes are the
    // output-size set, which the renderer writes.
    job->info.width = outputWidth;
    // From here on job->info describes the output, so the steps below take the analysis geometry
    // from the engine's own members.
    job->info.height = outputHeight;
    job->info.pitch = outputPitch;
    job->planes.innerY = job->outputPlanes.y;
    job->planes.innerU = job->outputPlanes.u;
    job->planes.innerV = job->outputPlanes.v;

    ApplyCentrePrior(slot);
    // The prior goes in before the blend, so the history carries it too. After a scene change the
    // old map is not mixed in, and the copy below replaces it, so the next picture blends with the
    // new scene.
    if (!slot->sceneChange) BlendPreviousDepth(slot);
    // The history is the map before any blur, so nothing is blurred twice.
    std::memcpy(lastDepth, slot->depthMap, static_cast<size_t>(paddedWidth) * paddedHeight);

    const DepthBlurRadii radii =
        DepthBlurRadiiFor(DepthEnlargement(outputWidth, outputHeight, analysisWidth, analysisHeight));
    BlurDepth(slot, radii.first);
    // Adding the cue between the blurs exposes it to the second, shorter run alone; the first
    // would smear the luma detail.
    AddLumaCue(job, slot);
    BlurDepth(slot, radii.second);
    renderer.Render(job);
}

void StereoDepthEngine::ApplyCentrePrior(DepthSlot* slot) {
    if (slot->sceneChange) {
        // The old focus belongs to another scene, so the new one is taken over at once.
        focusX = slot->focusX;
        focusY = slot->focusY;
    } else {
        // The integer step has a dead zone: from 100, an estimate of 200 gives 110, but estimates
        // from 95 to 104 leave it at 100.
        focusX = SmoothFocus(focusX, slot->focusX);
        focusY = SmoothFocus(focusY, slot->focusY);
    }
    // The focus is in padded coordinates while the interior starts at (16, 16), hence the two
    // subtractions.
    ApplyCentrePriorPlane(*depthFilters, slot->depthInterior, paddedWidth, analysisWidth, analysisHeight, focusX - 16,
                          focusY - 16, PriorWeight(paddedWidth), PriorWeight(paddedHeight));
}

void StereoDepthEngine::BlendPreviousDepth(DepthSlot* slot) {
    BlendAlongMotion(*depthFilters, slot->depthMap, lastDepth, paddedWidth, paddedHeight, slot->records,
                     slot->activeTop, slot->activeBottom);
    // Must follow the blend, since it spreads blended columns and rows over the parts that the
    // blend skipped.
    FillDepthBorders(slot->depthMap, paddedWidth, paddedHeight, slot->activeTop, slot->activeBottom);
}

void StereoDepthEngine::AddLumaCue(VideoFrame* job, DepthSlot* slot) {
    // The analysis luma at the same pixel: its padded plane has pitch paddedWidth.
    const uint8_t* luma = job->analysisCur->planes.y + 16 * static_cast<ptrdiff_t>(paddedWidth) + 16;
    AddLumaCuePlane(*depthFilters, slot->depthInterior, paddedWidth, luma, paddedWidth, analysisWidth,
                    analysisHeight);
}

// Covers the padding as well, so samples at the picture's edge are averaged with the border values
// around them. Calls share blurWork and halfPlane and must not overlap.
void StereoDepthEngine::BlurDepth(DepthSlot* slot, int radius) {
    BlurDepthPlane(*depthFilters, slot->depthMap, paddedWidth, paddedHeight, radius, {blurWork, blurWorkStride},
                   halfPlane);
}

void StereoDepthEngine::BoxFilter3x3(uint8_t* src, uint8_t* dst, bool halfSize) {
    // The pitch equals the chosen width, so a half-size plane has to be packed at paddedWidth / 2.
    const int w = halfSize ? paddedWidth / 2 : paddedWidth, h = halfSize ? paddedHeight / 2 : paddedHeight;
    BoxFilterPlane3x3(*depthFilters, src, dst, w, h, w, {blurWork, blurWorkStride});
}

void StereoDepthEngine::BoxFilter5x5(uint8_t* src, uint8_t* dst) {
    BoxFilterPlane5x5(*depthFilters, src, dst, paddedWidth, paddedHeight, paddedWidth, {blurWork, blurWorkStride});
}

} // namespace qz
