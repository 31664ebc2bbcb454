#pragma once
// Test pictures for the denoiser: a planar frame at any pitch with guarded
// memory, and a detailed moving scene.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/FrameInfo.h"
#include "common/VideoFrame.h"
#include "filters/DenoiseModel.h"

namespace qz::denoisetest {

constexpr uint8_t kGuard = 0xEE;

// Y, then U, then V, each in its own exactly sized buffer; rows `pitch`
// apart (chroma pitch / 2), `rows` rows (chroma rows / 2), everything not
// written by the test left at the guard value.
struct TestFrame {
    int w, h, pitch, rows;
    std::vector<uint8_t> y, u, v;
    TestFrame(int width, int height, int rowPitch = 0, int bufferRows = 0)
        : w(width), h(height), pitch(rowPitch ? rowPitch : Pad16(width)), rows(bufferRows ? bufferRows : height),
          y(static_cast<size_t>(pitch) * rows, kGuard), u(static_cast<size_t>(pitch / 2) * (rows / 2), kGuard),
          v(u.size(), kGuard) {}
    uint8_t& Y(int x, int r) { return y[static_cast<size_t>(r) * pitch + x]; }
    uint8_t& U(int x, int r) { return u[static_cast<size_t>(r) * (pitch / 2) + x]; }
    uint8_t& V(int x, int r) { return v[static_cast<size_t>(r) * (pitch / 2) + x]; }
    int CY(int x, int r) const { return y[static_cast<size_t>(r) * pitch + x]; }
    int CU(int x, int r) const { return u[static_cast<size_t>(r) * (pitch / 2) + x]; }
    int CV(int x, int r) const { return v[static_cast<size_t>(r) * (pitch / 2) + x]; }
    // The luma plane with its memory, for the model.
    LumaPlane Luma() const {
        LumaPlane p(w, h, pitch);
        std::memcpy(p.s.data(), y.data(), p.s.size());
        return p;
    }
    // The picture alone: w x h luma, then both chroma planes.
    std::vector<uint8_t> Picture() const {
        std::vector<uint8_t> out;
        for (int r = 0; r < h; ++r) out.insert(out.end(), y.begin() + r * pitch, y.begin() + r * pitch + w);
        for (const auto* c : {&u, &v})
            for (int r = 0; r < h / 2; ++r)
                out.insert(out.end(), c->begin() + r * (pitch / 2), c->begin() + r * (pitch / 2) + w / 2);
        return out;
    }
    // Repeats the last column up to the padded width and the last row
    // down to the padded height, within the buffer.
    void Pad() {
        const int P = std::min(Pad16(w), pitch);
        for (int r = 0; r < h; ++r)
            for (int x = w; x < P; ++x) Y(x, r) = Y(w - 1, r);
        for (int r = h; r < std::min(rows, Pad16(h)); ++r)
            for (int x = 0; x < P; ++x) Y(x, r) = Y(x, h - 1);
    }
};

// A detailed scene: a textured background panned by (pan, pan / 2) per
// frame and a bright textured square moving the other way, plus noise.
inline void FillScene(TestFrame& f, int t, int noise = 0, uint32_t seed = 1) {
    std::mt19937 rng(seed + 977u * static_cast<uint32_t>(t));
    std::normal_distribution<double> n(0.0, noise);
    // Smooth enough for a block search to follow, with finer detail on top.
    auto tex = [](int x, int y) {
        const double a = 40.0 * std::sin(x * 0.15) * std::cos(y * 0.11) + 25.0 * std::sin((x + y) * 0.29) +
                         12.0 * std::sin(x * 0.61 - y * 0.37);
        return static_cast<int>(std::lround(a)) + 50;
    };
    const int ox = 2 * t, oy = t;
    const int sx = f.w - 24 - 3 * t, sy = 6 + t;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            int v = 60 + tex(x + ox, y + oy);
            if (x >= sx && x < sx + 20 && y >= sy && y < sy + 20) v = 150 + tex(x - sx, y - sy) / 2;
            if (noise) v += static_cast<int>(std::lround(n(rng)));
            f.Y(x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    for (int y = 0; y < f.h / 2; ++y)
        for (int x = 0; x < f.w / 2; ++x) {
            f.U(x, y) = static_cast<uint8_t>(110 + ((x + ox / 2) * 3 + y) % 30);
            f.V(x, y) = static_cast<uint8_t>(140 - ((y + oy / 2) * 5 + x) % 25);
        }
    f.Pad();
}

// A VideoFrame record over a test frame's planes.
inline void Aim(VideoFrame& vf, TestFrame& f) {
    vf.info = MakeFrameInfo(f.w, f.h);
    vf.info.pitch = f.pitch;
    vf.planes.buffer = f.y.data();
    vf.planes.y = vf.planes.innerY = f.y.data();
    vf.planes.u = vf.planes.innerU = f.u.data();
    vf.planes.v = vf.planes.innerV = f.v.data();
}

} // namespace qz::denoisetest
