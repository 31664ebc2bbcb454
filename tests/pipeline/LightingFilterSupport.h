#pragma once
// Pictures for the lighting filter tests, in exactly sized planes (chroma of
// ceil(h/2) rows at half the stride), and a per-block model of both passes
// over a whole picture, written from the tables the filter built.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/DPF_QZRA6.h"

namespace qz::lighting_test {

struct Yuv {
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> y, u, v;
    Yuv() = default;
    Yuv(int w_, int h_, int stride_)
        : w(w_), h(h_), stride(stride_), y(size_t(h_) * stride_), u(size_t((h_ + 1) / 2) * (stride_ / 2)),
          v(u.size()) {}
    int cs() const { return stride / 2; }
    uint8_t& Y(int x, int r) { return y[size_t(r) * stride + x]; }
    uint8_t& U(int c, int r) { return u[size_t(r) * cs() + c]; }
    uint8_t& V(int c, int r) { return v[size_t(r) * cs() + c]; }
    void Process(DPF_QZRA6& f) { f.ProcessPlanes(y.data(), u.data(), v.data(), w, h, stride); }
    bool operator==(const Yuv& o) const { return y == o.y && u == o.u && v == o.v; }
};

// Ramps with noise over skin-toned, bluish and neutral chroma, and `bars`
// dark rows at top and bottom; `seed` moves the content.
inline Yuv MakePicture(int w, int h, int stride, int bars, uint32_t seed) {
    Yuv p(w, h, stride);
    std::mt19937 rng(seed);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < stride; ++x) {
            const bool dark = r < bars || r >= h - bars || x >= w;
            p.Y(x, r) = dark ? 16 : uint8_t(std::clamp(30 + (x * 3 + r * 2 + int(seed) * 5) % 200 + int(rng() % 9), 0, 255));
        }
    for (int r = 0; r < (h + 1) / 2; ++r)
        for (int c = 0; c < stride / 2; ++c) {
            p.U(c, r) = uint8_t(70 + (c * 5 + int(seed)) % 110);
            p.V(c, r) = uint8_t(60 + (r * 7 + c) % 150);
        }
    return p;
}

inline int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Both passes block by block from the filter's tables; the last row of an
// odd height stands in for its missing partner.
inline Yuv ModelPasses(const Yuv& in, const DPF_QZRA6& f) {
    Yuv s = in, t = in, out = in;
    const int16_t* dl = f.LumaDelta();
    const int16_t* du = f.ChromaDeltaU();
    const int16_t* dv = f.ChromaDeltaV();
    for (int p = 0; p < (in.h + 1) / 2; ++p) {
        const int rows[2] = {2 * p, std::min(2 * p + 1, in.h - 1)};
        for (int c = 0; c < in.w / 2; ++c) {
            const int U = s.U(c, p), V = s.V(c, p), y00 = s.Y(2 * c, rows[0]);
            const int margin = std::min({U - 64, 126 - U, V - 134, 196 - V, y00 - 54, 240 - y00});
            const int w = std::clamp(136 - std::clamp(margin + 128, 0, 255), 0, 32);
            const int a = du[U * 256 + V], b = dv[U * 256 + V];
            t.U(c, p) = uint8_t(std::clamp(U + FloorDiv(a, 4) + FloorDiv(a * 3 * w, 128), 0, 255));
            t.V(c, p) = uint8_t(std::clamp(V + FloorDiv(b, 4) + FloorDiv(b * 3 * w, 128), 0, 255));
            for (int r : rows)
                for (int x = 2 * c; x < 2 * c + 2; ++x) {
                    const int y = s.Y(x, r), d = dl[y];
                    t.Y(x, r) = uint8_t(d > 0 ? y + d * ((w + std::min(255 - y, 32) + 1) / 2) / 32 : y + d);
                }
        }
    }
    for (int p = 0; p < (in.h + 1) / 2; ++p) {
        const int rows[2] = {2 * p, std::min(2 * p + 1, in.h - 1)};
        for (int c = 0; c < in.w / 2; ++c) {
            const int tu = t.U(c, p), tv = t.V(c, p);
            const int cw = std::min(std::clamp(tu - 138, 0, 32), std::clamp(138 - tv, 0, 32));
            int sumU = 0, sumV = 0;
            for (int r : rows)
                for (int x = 2 * c; x < 2 * c + 2; ++x) {
                    const int ty = t.Y(x, r), lw = std::min(std::clamp(ty - 160, 0, 32), cw);
                    const int by = (lw * s.Y(x, r) + (32 - lw) * ty + 16) / 32;
                    out.Y(x, r) = uint8_t((by + ty + 1) / 2);
                    sumU += (lw * s.U(c, p) + (32 - lw) * tu + 16) / 32;
                    sumV += (lw * s.V(c, p) + (32 - lw) * tv + 16) / 32;
                }
            const int au = (sumU + 2) / 4, av = (sumV + 2) / 4;
            out.U(c, p) = uint8_t(((au + tu + 1) / 2 + au + 1) / 2);
            out.V(c, p) = uint8_t(((av + tv + 1) / 2 + av + 1) / 2);
        }
    }
    return out;
}

} // namespace qz::lighting_test
