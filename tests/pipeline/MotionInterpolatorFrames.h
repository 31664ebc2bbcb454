#pragma once
// Frames for driving a MotionInterpolator step by step: bordered sources
// drawn from content that continues past the picture, a job between them,
// and hand-set block records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "pipeline/MotionInterpolator.h"

namespace qz::mitest {

// Sample of a plane at a picture position; defined beyond the picture, so
// that the border of a source holds the true neighbours.
using PixelFn = std::function<int(int x, int y)>;

struct Content {
    PixelFn y, u, v;
    const PixelFn& Plane(int p) const { return p == 0 ? y : p == 1 ? u : v; }
};

inline uint32_t Hash(int x, int y, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ salt;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Independent noise in each plane.
inline Content Noise(uint32_t salt) {
    return {[=](int x, int y) { return static_cast<int>(Hash(x, y, salt) & 255); },
            [=](int x, int y) { return static_cast<int>(Hash(x, y, salt + 1) & 255); },
            [=](int x, int y) { return static_cast<int>(Hash(x, y, salt + 2) & 255); }};
}

inline Content Flat(int y, int u, int v) {
    return {[=](int, int) { return y; }, [=](int, int) { return u; }, [=](int, int) { return v; }};
}

constexpr int kW = 176, kH = 144; // 11 x 9 picture blocks, a 13 x 11 grid

// A bordered source of the engine's padded size, both plane sets drawn.
inline std::unique_ptr<VideoFrame> MakeSource(const Content& c, int w = kW, int h = kH) {
    auto f = std::make_unique<VideoFrame>();
    const int pw = w + 32, ph = h + 32;
    f->info.width = w;
    f->info.height = h;
    f->info.pitch = pw;
    f->paddedWidth = pw;
    f->paddedHeight = ph;
    EXPECT_TRUE(f->Allocate(true, false, 16, pw, ph));
    for (PlaneSet* s : {&f->planes, &f->borderPlanes}) {
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) s->y[y * pw + x] = static_cast<uint8_t>(c.y(x - 16, y - 16));
        for (int y = 0; y < ph / 2; ++y)
            for (int x = 0; x < pw / 2; ++x) {
                s->u[y * (pw / 2) + x] = static_cast<uint8_t>(c.u(x - 8, y - 8));
                s->v[y * (pw / 2) + x] = static_cast<uint8_t>(c.v(x - 8, y - 8));
            }
    }
    f->hasBorderPlanes = 1;
    f->bordersExtended = 1;
    return f;
}

inline std::unique_ptr<VideoFrame> MakeJob(VideoFrame* older, VideoFrame* newer, uint32_t pd, uint32_t nd,
                                           int w = kW, int h = kH) {
    auto j = std::make_unique<VideoFrame>();
    j->info.width = w;
    j->info.height = h;
    j->info.pitch = w;
    j->info.bufferStride = w;
    j->info.bufferHeight = h;
    j->paddedWidth = w + 32;
    j->paddedHeight = h + 32;
    EXPECT_TRUE(j->Allocate(false, false, 16, w, h));
    std::memset(j->planes.buffer, 0, j->PlaneBufferBytes());
    j->interpolated = 1;
    j->prevSource = older;
    j->nextSource = newer;
    j->prevDistance = pd;
    j->nextDistance = nd;
    return j;
}

// Every record of the job: no refinement, every vector pointer at `v`.
inline void FillRecords(VideoFrame* job, const MotionVector16* v) {
    for (int64_t i = 0; i < job->blockRecordCount; ++i) {
        MotionBlockRecord& r = job->blockRecords[i];
        r.refineFlags = 0;
        r.blockClass = 0;
        r.baseVector = v;
        for (auto& s : r.subVectors) s = v;
        for (auto& c : r.subCosts) c = 0;
    }
}

inline int At(const VideoFrame& f, int plane, int x, int y) {
    const int W = f.info.bufferStride;
    const uint8_t* p = plane == 0 ? f.planes.y : plane == 1 ? f.planes.u : f.planes.v;
    return p[y * (plane == 0 ? W : W / 2) + x];
}

} // namespace qz::mitest
