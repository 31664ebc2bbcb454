#pragma once
// The queued path's output scaler and split-screen compare view. One per
// pipeline worker; an instance is used by one thread at a time.
//
// Per output frame, in this order, on the worker that owns the instance:
//   ScaleFrame(frame, params, region);
//   ... overlay blend into the working picture ...
//   ComposeCompareView(frame, region, divider);
//
// The frame's working picture on entry is the plane starts of `planes`
// (Y, U, V) at the pitch given to Init as srcPitch (chroma srcPitch / 2).
// Its compare source (CompareSource) keeps the unprocessed picture in the
// inner pointers of `unprocessedPlanes`, read at the compare stride given to
// Init (chroma half of it) -- the bordered padded width, never a host pitch,
// whatever the source frame's own `info.pitch` says.
#include <cstdint>

#include "common/PlaneResizer.h"
#include "common/VideoFrame.h"

namespace qz {

class FrameResizer {
public:
    // Luma samples, x1 and y1 exclusive.
    struct Rect {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    FrameResizer() = default;
    ~FrameResizer();
    FrameResizer(const FrameResizer&) = delete;
    FrameResizer& operator=(const FrameResizer&) = delete;

    // srcWidth x srcHeight at srcPitch: the output frames' working picture
    // before scaling. compareStride: luma row distance of the compare
    // source's unprocessed picture. dstWidth x dstHeight at dstPitch: the
    // output-size set. Chroma uses every value halved. False, and nothing
    // initialised, when a size is not positive or a stride is below its width.
    bool Init(int srcWidth, int srcHeight, int srcPitch, int compareStride, int dstWidth,
              int dstHeight, int dstPitch);
    void Release();

    // Equal sizes: points the working picture at the plane starts of
    // `planes`; otherwise scales it into the output-size set (luma with
    // params[2]: 0 the 4-tap kernel, 1 bilinear; chroma bilinear) over the
    // processed columns of `region`, and points the working picture there.
    // Also sets info width, height and pitch. Nothing happens before Init, or
    // when the sizes differ and the frame has no output-size set.
    void ScaleFrame(VideoFrame* frame, const uint32_t* params, int region);
    // ScaleFrame for a source job, straight from its bordered source frame
    // (stride the compare stride) instead of from a copy of it in the job's
    // planes, which are then left unwritten: the same picture comes out.
    // False, and nothing done, unless the sizes differ and the source holds
    // a whole picture of the input size.
    bool ScaleFrameFromSource(VideoFrame* frame, const VideoFrame* source, const uint32_t* params, int region);
    // Fills the unprocessed columns of `region` from the compare source
    // (scaled bilinearly, or copied at equal sizes) and, in regions 1 and 2,
    // draws the divider: luma columns w/2 - 1 and w/2 set to 255.
    void ComposeCompareView(VideoFrame* frame, int region, bool divider);

    // Copies rectangle a of src's picture to b's origin in dst's working
    // picture; with src == dst a move within the working picture (may
    // overlap), otherwise from src's unprocessed picture at the compare
    // stride. Chroma: the columns under the destination luma columns,
    // (rows + 1) / 2 rows.
    void CopyRect(const VideoFrame* src, VideoFrame* dst, const Rect& a, const Rect& b) const;
    void CopyRectFromSource(VideoFrame* frame, const Rect& a, const Rect& b) const;

    // The nearer source: prevSource when prevDistance < nextDistance.
    static const VideoFrame* CompareSource(const VideoFrame* frame);

    bool SameSize() const { return srcWidth == dstWidth && srcHeight == dstHeight; }
    int ComparePitch() const { return compareStride; }
    const PlaneResizer& LumaResizer() const { return lumaResizer; }
    const PlaneResizer& ChromaResizer() const { return chromaResizer; }

private:
    PlaneResizer lumaResizer;
    PlaneResizer chromaResizer;
    int32_t srcWidth = 0, srcHeight = 0, srcPitch = 0;
    int32_t compareStride = 0;
    int32_t dstWidth = 0, dstHeight = 0, dstPitch = 0;
};

} // namespace qz
