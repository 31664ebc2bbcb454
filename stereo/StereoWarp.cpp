#include "stereo/StereoWarp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/VideoFrame.h"

namespace qz {

namespace {

// Copies a picture of cols x rows, then fills the rest of the view (width
// viewCols from column `at`, viewRows rows) with `fill`.
void CopyIntoView(const uint8_t* src, int32_t srcPitch, int32_t cols, int32_t rows, uint8_t* dst, int32_t dstPitch,
                  int32_t at, int32_t viewCols, int32_t viewRows, uint8_t fill) {
    if (viewCols < 1) return;
    cols = std::max(0, std::min(cols, viewCols));
    rows = std::max(0, std::min(rows, viewRows));
    for (int32_t y = 0; y < viewRows; ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch + at;
        if (y < rows) {
            std::memcpy(d, src + static_cast<ptrdiff_t>(y) * srcPitch, static_cast<size_t>(cols));
            if (cols < viewCols) std::memset(d + cols, fill, static_cast<size_t>(viewCols - cols));
        } else {
            std::memset(d, fill, static_cast<size_t>(viewCols));
        }
    }
}

// Odd view widths leave a column after the left view and one after the
// right view that neither view covers: black, so that no stale byte shows.
void FillStrayColumns(uint8_t* dst, int32_t pitch, int32_t rows, int32_t width, int32_t leftCovered, int32_t view,
                      uint8_t fill) {
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = leftCovered; x < view; ++x) d[x] = fill;
        for (int32_t x = 2 * view; x < width; ++x) d[x] = fill;
    }
}

} // namespace

void StereoWarp::SetFrameInfo(int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t dstWidth,
                              int32_t dstHeight, int32_t dstPitch) {
    srcWidth_ = srcWidth;
    srcHeight_ = srcHeight;
    srcPitch_ = srcPitch;
    dstWidth_ = dstWidth;
    dstHeight_ = dstHeight;
    dstPitch_ = dstPitch;
    lumaWarper_.SetGeometry(srcWidth, srcHeight, srcPitch, dstWidth / 2, dstHeight, dstPitch);
    chromaWarper_.SetGeometry(srcWidth / 2, srcHeight / 2, srcPitch / 2, dstWidth / 4, dstHeight / 2, dstPitch / 2);
    sceneDetector_.SetGeometry(srcWidth, srcHeight, srcPitch);
}

void StereoWarp::ShareTables(RowWarpTables* luma, RowWarpTables* chroma) {
    lumaWarper_.ShareTables(luma);
    chromaWarper_.ShareTables(chroma);
}

void StereoWarp::SetStrength(uint32_t s) {
    if (s == strength_.load(std::memory_order_relaxed)) return;
    strength_.store(s, std::memory_order_relaxed);
    lumaWarper_.SetStrength(static_cast<int32_t>(s));
    chromaWarper_.SetStrength(static_cast<int32_t>(s));
}

uint32_t StereoWarp::GetStrength(uint32_t* out) const {
    const uint32_t s = strength_.load(std::memory_order_relaxed);
    if (out) *out = s;
    return s;
}

void StereoWarp::FreeTables() {
    lumaWarper_.FreeTables();
    chromaWarper_.FreeTables();
}

void StereoWarp::Process(VideoFrame* job) {
    if (!job || !job->outputPlanes.buffer || !job->prevSource || !job->nextSource) return;
    // The output-size set was made for the frame's own output size.
    if (job->info.outputWidth != dstWidth_ || job->info.outputHeight != dstHeight_ || dstWidth_ < 2 ||
        dstHeight_ < 1)
        return;
    job->info.width = dstWidth_;
    job->info.height = dstHeight_;
    job->info.pitch = dstPitch_;
    job->planes.innerY = job->outputPlanes.y;
    job->planes.innerU = job->outputPlanes.u;
    job->planes.innerV = job->outputPlanes.v;

    const VideoFrame* prev = job->prevSource;
    const VideoFrame* next = job->nextSource;
    // Across a cut the left view shows the new scene, never the old one.
    const VideoFrame* from = prev;
    if (prev != next && sceneDetector_.IsSceneChange(prev->planes.innerY, next->planes.innerY)) from = next;

    uint8_t* y = job->planes.innerY;
    uint8_t* u = job->planes.innerU;
    uint8_t* v = job->planes.innerV;
    lumaWarper_.WarpPlane(from->planes.innerY, y);
    chromaWarper_.WarpPlane(from->planes.innerU, u);
    chromaWarper_.WarpPlane(from->planes.innerV, v);

    // The right view is the current frame unscaled, clipped to the view and
    // the destination; what it does not cover is black.
    const int32_t cp = srcPitch_ / 2, dcp = dstPitch_ / 2;
    CopyIntoView(next->planes.innerY, srcPitch_, srcWidth_, srcHeight_, y, dstPitch_, dstWidth_ / 2, dstWidth_ / 2,
                 dstHeight_, 16);
    CopyIntoView(next->planes.innerU, cp, srcWidth_ / 2, srcHeight_ / 2, u, dcp, dstWidth_ / 4, dstWidth_ / 4,
                 dstHeight_ / 2, 128);
    CopyIntoView(next->planes.innerV, cp, srcWidth_ / 2, srcHeight_ / 2, v, dcp, dstWidth_ / 4, dstWidth_ / 4,
                 dstHeight_ / 2, 128);
    FillStrayColumns(y, dstPitch_, dstHeight_, dstWidth_, 2 * (dstWidth_ / 4), dstWidth_ / 2, 16);
    FillStrayColumns(u, dcp, dstHeight_ / 2, dstWidth_ / 2, 2 * (dstWidth_ / 8), dstWidth_ / 4, 128);
    FillStrayColumns(v, dcp, dstHeight_ / 2, dstWidth_ / 2, 2 * (dstWidth_ / 8), dstWidth_ / 4, 128);
}

} // namespace qz
