/*
 * Copies planar 4:2:0 pictures, resizing by nearest sample where the sizes differ. RenderFlat
 * chooses the destination planes, records their size and pitch in the job, and then hands both
 * pictures to CopyPictureNearest, which runs the same plane copy for luma and both chroma planes.
 */
#include "pipeline/PipelineStandIns.h"

#include <cstring>

namespace qz::standin {

namespace {

// A null plane or a size below 1 makes this do nothing, so the destination keeps its contents.
void CopyPlaneNearest(const uint8_t* s, int ss, int sw, int sh, uint8_t* d, int ds, int dw, int dh) {
    if (!s || !d || sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
    if (sw == dw && sh == dh) {
        for (int y = 0; y < dh; ++y)
            std::memcpy(d + static_cast<ptrdiff_t>(y) * ds, s + static_cast<ptrdiff_t>(y) * ss, static_cast<size_t>(dw));
        return;
    }
    for (int y = 0; y < dh; ++y) {
        // Rounding down keeps the index below sh: going from 2 rows to 4, y = 0..3 reads rows 0,
        // 0, 1, 1. The 64-bit product avoids overflow.
        const uint8_t* row = s + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * sh / dh) * ss;
        uint8_t* out = d + static_cast<ptrdiff_t>(y) * ds;
        for (int x = 0; x < dw; ++x) out[x] = row[static_cast<int64_t>(x) * sw / dw];
    }
}

int BufferStride(const VideoFrame* f) { return f->info.bufferStride > 0 ? f->info.bufferStride : f->info.pitch; }

void PointAtPlaneStarts(VideoFrame* f) {
    f->planes.innerY = f->planes.y;
    f->planes.innerU = f->planes.u;
    f->planes.innerV = f->planes.v;
}

} // namespace

// Halving rounds down, so a 5 x 5 picture copies 2 x 2 chroma samples, and one that is 1 sample
// wide or high copies luma only.
void CopyPictureNearest(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, int srcStride, int sw, int sh,
                        uint8_t* dy, uint8_t* du, uint8_t* dv, int dstStride, int dw, int dh) {
    CopyPlaneNearest(sy, srcStride, sw, sh, dy, dstStride, dw, dh);
    // h / 2 chroma rows: what a w x h picture's chroma planes hold.
    CopyPlaneNearest(su, srcStride / 2, sw / 2, sh / 2, du, dstStride / 2, dw / 2, dh / 2);
    CopyPlaneNearest(sv, srcStride / 2, sw / 2, sh / 2, dv, dstStride / 2, dw / 2, dh / 2);
}

void RenderFlat(VideoFrame* job) {
    const VideoFrame* s = job ? job->nextSource : nullptr;
    if (!s) return;
    const int sw = s->info.width, sh = s->info.height;
    if (job->outputPlanes.buffer) {
        const int dw = job->info.outputWidth, dh = job->info.outputHeight;
        job->info.width = dw;
        job->info.height = dh;
        // The output-size planes are packed, so the pitch equals the width.
        job->info.pitch = dw;
        job->planes.innerY = job->outputPlanes.y;
        job->planes.innerU = job->outputPlanes.u;
        job->planes.innerV = job->outputPlanes.v;
    } else {
        job->info.width = sw;
        job->info.height = sh;
        job->info.pitch = BufferStride(job);
        PointAtPlaneStarts(job);
    }
    // The destination size and pitch are read back from job->info, so the branches above must fill
    // them first.
    CopyPictureNearest(s->planes.innerY, s->planes.innerU, s->planes.innerV, s->paddedWidth, sw, sh,
                       job->planes.innerY, job->planes.innerU, job->planes.innerV, job->info.pitch, job->info.width,
                       job->info.height);
}

} // namespace qz::standin
