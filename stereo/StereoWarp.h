#pragma once
#include <atomic>
#include <cstdint>

#include "stereo/RowWarper.h"
#include "stereo/SceneChangeDetector.h"

namespace qz {

class VideoFrame;

// Side-by-side stereo from the time offset between two input frames: the
// left view is the previous frame (the current one across a scene cut)
// stretched row by row about its centre, the right view the current frame
// unchanged. One per pipeline worker; the strength may be set from the
// host's thread while the worker warps.
class StereoWarp {
public:
    StereoWarp() = default;

    // Source size and pitch (luma; chroma uses halves), destination width
    // (both views), height and pitch.
    // With shared tables the sizes are only stored: the tables are made at
    // the first warp.
    void SetFrameInfo(int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t dstWidth, int32_t dstHeight,
                      int32_t dstPitch);
    // Luma and chroma tables taken from sets that every worker's StereoWarp
    // shares (null: this one's own). Call while nothing is warped.
    void ShareTables(RowWarpTables* luma, RowWarpTables* chroma);
    // Stored as given and returned by GetStrength; the warp uses it clamped
    // to 0..255 as a signed value.
    void SetStrength(uint32_t s);
    uint32_t GetStrength(uint32_t* out) const;
    void FreeTables();
    // Renders a stereo job into its output-size plane set and points its
    // working picture there; a job without that set is left untouched.
    void Process(VideoFrame* job);

    const RowWarper& LumaWarper() const { return lumaWarper_; }
    const RowWarper& ChromaWarper() const { return chromaWarper_; }

private:
    RowWarper lumaWarper_;
    RowWarper chromaWarper_;
    SceneChangeDetector sceneDetector_;
    int32_t srcWidth_ = 0, srcHeight_ = 0, srcPitch_ = 0, dstWidth_ = 0, dstHeight_ = 0, dstPitch_ = 0;
    std::atomic<uint32_t> strength_{128};
};

} // namespace qz
