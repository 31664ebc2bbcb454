#pragma once
// Copies of the pictures a shell passes on, taken where a frame is seen
// (the output callback, or a filter spliced into the chain), so that tests
// can compare them with pictures worked out by hand afterwards.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "shell/IDPShell.h"

namespace qz::hosttest {

// A planar host picture of exactly w x h at stride w ("IYUV": Y, U, V, or
// "YV12": Y, V, U), its samples given by the three formulas below, in a
// buffer of exactly the picture's bytes so that a read past it is caught.
// The two fields' luma lies far apart (even rows 50..81, odd rows 170..201),
// so a frame built around the wrong field cannot pass for the right one.
struct PlanarHost {
    static uint8_t Y(int x, int y, int seed) {
        return static_cast<uint8_t>(((y & 1) ? 170 : 50) + ((3 * x + 5 * (y >> 1) + seed) & 31));
    }
    static uint8_t U(int x, int y, int seed) { return static_cast<uint8_t>(5 * x + 3 * y + 40 + seed); }
    static uint8_t V(int x, int y, int seed) { return static_cast<uint8_t>(200 - 2 * x + 7 * y + seed); }

    int w, h, seed;
    uint32_t fourCC;
    std::vector<uint8_t> bytes;
    PlanarHost(int width, int height, int s, uint32_t fcc = MakeFourCC('I', 'Y', 'U', 'V'))
        : w(width), h(height), seed(s), fourCC(fcc), bytes(static_cast<size_t>(width) * height * 3 / 2) {
        const size_t luma = static_cast<size_t>(w) * h;
        const bool yv12 = fourCC == MakeFourCC('Y', 'V', '1', '2');
        uint8_t* first = bytes.data() + luma;
        uint8_t* second = first + luma / 4;
        uint8_t* u = yv12 ? second : first;
        uint8_t* v = yv12 ? first : second;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * w + x] = Y(x, y, seed);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                u[static_cast<size_t>(y) * (w / 2) + x] = U(x, y, seed);
                v[static_cast<size_t>(y) * (w / 2) + x] = V(x, y, seed);
            }
    }
    // A host record over the picture; the caller clears planes.buffer after.
    void Fill(VideoFrame* f, int64_t start, int64_t stop) {
        f->planes.buffer = bytes.data();
        f->fourCC = fourCC;
        f->startTime = start;
        f->stopTime = stop;
    }
};

// One frame as seen: its description, times and working picture.
struct Picture {
    int32_t w = 0, h = 0, pitch = 0, fieldParity = 0;
    int64_t start = 0, stop = 0;
    bool hasPlanes = false;
    std::vector<uint8_t> y, u, v; // w x h, then (w / 2) x (h / 2) each

    uint8_t Y(int x, int yy) const { return y[static_cast<size_t>(yy) * w + x]; }
    uint8_t U(int x, int yy) const { return u[static_cast<size_t>(yy) * (w / 2) + x]; }
    uint8_t V(int x, int yy) const { return v[static_cast<size_t>(yy) * (w / 2) + x]; }
};

inline Picture Grab(const VideoFrame* f) {
    Picture p;
    p.w = f->info.width;
    p.h = f->info.height;
    p.pitch = f->info.pitch;
    p.fieldParity = f->info.fieldParity;
    p.start = f->startTime;
    p.stop = f->stopTime;
    const PlaneSet& s = f->planes;
    p.hasPlanes = s.innerY && s.innerU && s.innerV && p.w > 0 && p.h > 0 && p.pitch >= p.w;
    if (!p.hasPlanes) return p;
    const int cw = p.w / 2, ch = p.h / 2, cp = p.pitch / 2;
    p.y.resize(static_cast<size_t>(p.w) * p.h);
    p.u.resize(static_cast<size_t>(cw) * ch);
    p.v.resize(static_cast<size_t>(cw) * ch);
    for (int r = 0; r < p.h; ++r)
        std::memcpy(p.y.data() + static_cast<size_t>(r) * p.w, s.innerY + static_cast<ptrdiff_t>(r) * p.pitch, p.w);
    for (int r = 0; r < ch; ++r) {
        std::memcpy(p.u.data() + static_cast<size_t>(r) * cw, s.innerU + static_cast<ptrdiff_t>(r) * cp, cw);
        std::memcpy(p.v.data() + static_cast<size_t>(r) * cw, s.innerV + static_cast<ptrdiff_t>(r) * cp, cw);
    }
    return p;
}

// The output callback: keeps a copy of every delivered frame and releases it.
struct Capture {
    std::mutex m;
    std::vector<Picture> frames;
    static int Callback(void* ctx, VideoFrame* f) {
        auto* c = static_cast<Capture*>(ctx);
        Picture p = Grab(f);
        {
            std::lock_guard<std::mutex> g(c->m);
            c->frames.push_back(std::move(p));
        }
        f->freeEvent.Set();
        return 1;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return frames.size();
    }
};

// Spliced into the chain (after the shell's own step, before a filter) to
// keep a copy of what passes.
class ChainSpy : public IDPFilter {
public:
    ChainSpy() : IDPFilter(L"ChainSpy") {}
    void Process(VideoFrame* f) override {
        Picture p = Grab(f);
        {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(std::move(p));
        }
        if (next) next->Process(f);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return seen.size();
    }
    std::mutex m;
    std::vector<Picture> seen;
};

} // namespace qz::hosttest
