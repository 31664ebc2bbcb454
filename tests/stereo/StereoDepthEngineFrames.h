#pragma once
// Source frames as the pipeline's input queue holds them (bordered, pitch
// the padded width, the picture padded to whole blocks) and an engine set up
// to analyse them at their own size.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "common/VideoFrame.h"
#include "stereo/StereoDepthEngine.h"

namespace qz::depthtest {

using LumaAt = std::function<uint8_t(int x, int y)>;

inline int PaddedOf(int v) { return Pad16(v) + 32; }

// Fills the w x h picture of a bordered frame and pads it to multiples of 16
// by repeating its last column and row, as the queue's copy does.
inline void FillSource(VideoFrame* f, const LumaAt& luma, uint8_t chroma = 128) {
    const int w = f->info.width, h = f->info.height, pw = f->paddedWidth;
    const int W = Pad16(w), H = Pad16(h);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) f->planes.innerY[y * pw + x] = luma(x < w ? x : w - 1, y < h ? y : h - 1);
    for (int y = 0; y < H / 2; ++y) {
        std::memset(f->planes.innerU + y * (pw / 2), chroma, static_cast<size_t>(W / 2));
        std::memset(f->planes.innerV + y * (pw / 2), chroma, static_cast<size_t>(W / 2));
    }
    f->analysisReady = 0;
}

inline std::unique_ptr<VideoFrame> MakeSource(int w, int h, const LumaAt& luma, uint8_t chroma = 128) {
    auto f = std::make_unique<VideoFrame>();
    const int pw = PaddedOf(w), ph = PaddedOf(h);
    f->info = MakeFrameInfo(w, h);
    f->info.pitch = pw;
    f->paddedWidth = pw;
    f->paddedHeight = ph;
    f->Allocate(true, false, 16, pw, ph);
    std::memset(f->planes.buffer, 0, f->PlaneBufferBytes());
    FillSource(f.get(), luma, chroma);
    return f;
}

// The source frames' own FrameInfo as the analysis picture.
inline FrameInfo SourceInfo(int w, int h) {
    FrameInfo fi = MakeFrameInfo(w, h);
    fi.pitch = PaddedOf(w);
    return fi;
}

// Analysis at the source size (an output twice as wide), reset.
inline void SetUpAtSourceSize(StereoDepthEngine& e, int w, int h) {
    const FrameInfo a = SourceInfo(w, h);
    e.SetFrameInfo(&a, PaddedOf(w), PaddedOf(h), 2 * w, h, 2 * w, w, h, PaddedOf(w));
    e.EnableAnalysisScalers(false, &a, &a);
    e.Reset();
}

// A texture steep enough that a pixel of motion costs more than the search's
// acceptance level, and smooth enough that the matching cost falls steadily
// toward any displacement below half its periods (18 across, 15 down).
inline uint8_t Texture(int x, int y) {
    constexpr double kTwoPi = 6.283185307179586;
    const double v = 128.0 + 60.0 * std::sin(kTwoPi * x / 36.0) + 50.0 * std::sin(kTwoPi * y / 30.0) +
                     12.0 * std::sin(kTwoPi * (x + 2 * y) / 71.0);
    return static_cast<uint8_t>(std::lround(v < 0 ? 0 : (v > 255 ? 255 : v)));
}

} // namespace qz::depthtest
