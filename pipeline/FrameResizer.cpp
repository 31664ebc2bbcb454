/*
 * Brings a frame's Y, U and V planes to the output size and lays the unprocessed picture beside
 * the processed one for comparison. Init fixes the geometry, and a srcWidth of 0 marks an instance
 * without one, on which the scaling, compose and copy calls do nothing. The scaling calls point
 * the frame's inner pointers and info at the picture they place. ComposeCompareView checks exactly
 * those fields before it overwrites columns in that picture, so it has to run after one of them.
 */
#include "pipeline/FrameResizer.h"

#include <cstddef>
#include <cstring>

#include "common/CompareView.h"

namespace qz {

FrameResizer::~FrameResizer() { Release(); }

// Releases before it checks, so a refused call leaves the instance unconfigured instead of on its
// previous geometry.
bool FrameResizer::Init(int sw, int sh, int sp, int cs, int dw, int dh, int dp) {
    Release();
    // The chroma planes are half size: every stride must cover its row at
    // both sizes, and a plane needs at least two samples per axis.
    if (sw < 2 || sh < 2 || dw < 2 || dh < 2 || sp < sw || cs < sw || dp < dw) return false;
    srcWidth = sw, srcHeight = sh, srcPitch = sp;
    compareStride = cs;
    dstWidth = dw, dstHeight = dh, dstPitch = dp;
    lumaResizer.Init(sw, sh, sp, cs, dw, dh, dp);
    // Halves round down: a luma width of 1921 gives 960 chroma columns.
    chromaResizer.Init(sw / 2, sh / 2, sp / 2, cs / 2, dw / 2, dh / 2, dp / 2);
    return true;
}

void FrameResizer::Release() {
    lumaResizer.FreeBuffers();
    chromaResizer.FreeBuffers();
    srcWidth = srcHeight = srcPitch = 0;
    compareStride = 0;
    dstWidth = dstHeight = dstPitch = 0;
}

// A tie goes to nextSource: distances 5 and 5 fail the strict comparison. The result may be null.
const VideoFrame* FrameResizer::CompareSource(const VideoFrame* f) {
    if (!f) return nullptr;
    return f->prevDistance < f->nextDistance ? f->prevSource : f->nextSource;
}

void FrameResizer::ScaleFrame(VideoFrame* f, const uint32_t* params, int region) {
    // The srcWidth test has to come before SameSize(), which is also true after Release, when 0
    // equals 0.
    if (!f || srcWidth == 0) return;
    PlaneSet& p = f->planes;
    if (SameSize()) {
        // Nothing to scale: the working picture is the frame's own planes.
        f->info.width = srcWidth, f->info.height = srcHeight, f->info.pitch = srcPitch;
        p.innerY = p.y, p.innerU = p.u, p.innerV = p.v;
        return;
    }
    const OutputPlaneSet& o = f->outputPlanes;
    // Tested before anything is written, so a frame lacking a plane keeps its earlier info and
    // inner pointers.
    if (!o.y || !o.u || !o.v || !p.y || !p.u || !p.v) return;
    f->info.width = dstWidth, f->info.height = dstHeight, f->info.pitch = dstPitch;
    p.innerY = o.y, p.innerU = o.u, p.innerV = o.v;
    // Only luma follows params; null selects Lanczos2, and chroma is bilinear either way.
    const int kernel = params ? static_cast<int>(params[2]) : PlaneResizer::KernelLanczos2;
    lumaResizer.Scale(p.y, o.y, kernel, region);
    chromaResizer.Scale(p.u, o.u, PlaneResizer::KernelBilinear, region);
    chromaResizer.Scale(p.v, o.v, PlaneResizer::KernelBilinear, region);
}

// Every test precedes the first write, so after false the frame is unchanged and can still go
// through ScaleFrame. The padding test wants 32 samples beyond the picture on each axis: 1920x1080
// needs a padded size of at least 1952x1112.
bool FrameResizer::ScaleFrameFromSource(VideoFrame* f, const VideoFrame* s, const uint32_t* params, int region) {
    if (!f || !s || srcWidth == 0 || SameSize()) return false;
    const PlaneSet& sp = s->planes;
    const OutputPlaneSet& o = f->outputPlanes;
    if (!o.y || !o.u || !o.v || !sp.innerY || !sp.innerU || !sp.innerV) return false;
    // A bordered frame of the compare stride holding the whole picture.
    if (s->info.pitch != compareStride || s->paddedWidth != compareStride || s->paddedWidth - 32 < srcWidth ||
        s->paddedHeight - 32 < srcHeight || s->info.width != srcWidth || s->info.height != srcHeight)
        return false;
    PlaneSet& p = f->planes;
    f->info.width = dstWidth, f->info.height = dstHeight, f->info.pitch = dstPitch;
    p.innerY = o.y, p.innerU = o.u, p.innerV = o.v;
    const int kernel = params ? static_cast<int>(params[2]) : PlaneResizer::KernelLanczos2;
    // The source's rows lie compareStride apart, not srcPitch as set in Init, hence the overload
    // that takes a stride.
    lumaResizer.Scale(sp.innerY, compareStride, o.y, kernel, region);
    chromaResizer.Scale(sp.innerU, compareStride / 2, o.u, PlaneResizer::KernelBilinear, region);
    chromaResizer.Scale(sp.innerV, compareStride / 2, o.v, PlaneResizer::KernelBilinear, region);
    return true;
}

void FrameResizer::ComposeCompareView(VideoFrame* f, int region, bool divider) {
    if (!f || region < kCompareProcessedLeft || region > kCompareUnprocessedOnly || srcWidth == 0) return;
    // Only a frame that ScaleFrame has placed: its working picture has the
    // geometry this instance knows.
    const bool same = SameSize();
    const PlaneSet& p = f->planes;
    // A frame placed by ScaleFrameFromSource passes the second branch too, since it sets the same
    // pointers and info.
    if (same ? (p.innerY != p.y || !p.y || f->info.pitch != srcPitch || f->info.width != srcWidth ||
                f->info.height != srcHeight)
             : (p.innerY != f->outputPlanes.y || !p.innerY || f->info.pitch != dstPitch ||
                f->info.width != dstWidth || f->info.height != dstHeight))
        return;

    const VideoFrame* s = CompareSource(f);
    const PlaneSet* u = s ? &s->unprocessedPlanes : nullptr;
    // With no complete compare source the fill is skipped, but the divider below is still drawn.
    if (u && u->innerY && u->innerU && u->innerV) {
        if (!same) {
            lumaResizer.ScaleRegionBilinear(u->innerY, p.innerY, region);
            chromaResizer.ScaleRegionBilinear(u->innerU, p.innerU, region);
            chromaResizer.ScaleRegionBilinear(u->innerV, p.innerV, region);
        } else {
            const int w = srcWidth, h = srcHeight;
            // Regions 3 and 4 first move the processed centre into its half.
            const CompareBand pb = ProcessedBand(w, region);
            // The move reads the processed centre in place, so it must come before the unprocessed
            // fill, which would overwrite part of it.
            if (!pb.Empty() && pb.offset != 0) CopyRect(f, f, {pb.x0, 0, pb.x1, h}, {pb.x0 + pb.offset, 0, 0, 0});
            const CompareBand ub = UnprocessedBand(w, region);
            if (!ub.Empty()) CopyRectFromSource(f, {ub.x0, 0, ub.x1, h}, {ub.x0 + ub.offset, 0, 0, 0});
        }
    }

    if (divider && (region == kCompareProcessedLeft || region == kCompareProcessedRight)) {
        const int w = f->info.width;
        if (w < 2) return;
        for (int y = 0; y < f->info.height; ++y) {
            uint8_t* row = p.innerY + static_cast<ptrdiff_t>(y) * f->info.pitch;
            // For w = 1920 these are columns 959 and 960. Chroma is left alone, so the line keeps
            // the tint beneath it.
            row[w / 2 - 1] = 255;
            row[w / 2] = 255;
        }
    }
}

// Only the origin of b is used; the size comes from a.
void FrameResizer::CopyRect(const VideoFrame* src, VideoFrame* dst, const Rect& a, const Rect& b) const {
    if (!src || !dst || srcWidth == 0) return;
    const int n = a.x1 - a.x0, rows = a.y1 - a.y0;
    // Rectangles of the input-size picture only; anything else is refused.
    if (n <= 0 || rows <= 0 || a.x0 < 0 || a.y0 < 0 || a.x1 > srcWidth || a.y1 > srcHeight || b.x0 < 0 ||
        b.y0 < 0 || b.x0 + n > srcWidth || b.y0 + rows > srcHeight)
        return;
    const bool within = src == dst;
    const PlaneSet& sp = within ? dst->planes : src->unprocessedPlanes;
    const PlaneSet& dp = dst->planes;
    if (!sp.innerY || !sp.innerU || !sp.innerV || !dp.innerY || !dp.innerU || !dp.innerV) return;
    const ptrdiff_t sStride = within ? srcPitch : compareStride;
    // The destination is always stepped by srcPitch, which fits the working picture only at equal
    // sizes, the one case in which ComposeCompareView copies.
    const ptrdiff_t dStride = srcPitch;

    for (int k = 0; k < rows; ++k) {
        const uint8_t* s = sp.innerY + (a.y0 + k) * sStride + a.x0;
        uint8_t* d = dp.innerY + (b.y0 + k) * dStride + b.x0;
        // A sideways move within one picture can overlap its own row, which memcpy does not allow.
        std::memmove(d, s, static_cast<size_t>(n));
    }

    // The chroma columns under the destination's luma columns, so that
    // neighbouring bands of an odd-width chroma plane meet without a gap.
    const int cw = srcWidth / 2, sx = a.x0 / 2, dx = b.x0 / 2;
    // Taken from the band's end, not as n / 2. At width 10, bands 0-5 and 5-10 get chroma columns
    // 0-1 and 2-4; n / 2 would leave column 4 unfilled.
    const int cn = (b.x0 + n) / 2 - dx;
    // A single luma column at an even x gives cn = 0: its luma is copied and chroma has nothing to
    // do.
    if (cn <= 0 || sx + cn > cw || dx + cn > cw) return;
    // Odd row counts round up, so 5 luma rows take 3 chroma rows; the limit below rounds the same
    // way.
    const int sy = a.y0 / 2, dy = b.y0 / 2, crows = (rows + 1) / 2;
    if (dy + crows > (srcHeight + 1) / 2 || sy + crows > (srcHeight + 1) / 2) return;
    for (const auto plane : {&PlaneSet::innerU, &PlaneSet::innerV}) {
        for (int k = 0; k < crows; ++k) {
            const uint8_t* s = sp.*plane + (sy + k) * (sStride / 2) + sx;
            uint8_t* d = dp.*plane + (dy + k) * (dStride / 2) + dx;
            std::memmove(d, s, static_cast<size_t>(cn));
        }
    }
}

void FrameResizer::CopyRectFromSource(VideoFrame* frame, const Rect& a, const Rect& b) const {
    const VideoFrame* s = CompareSource(frame);
    // A frame that is its own source is skipped: CopyRect would treat it as a move within the
    // working picture and never read the unprocessed planes.
    if (s && s != frame) CopyRect(s, frame, a, b);
}

} // namespace qz
