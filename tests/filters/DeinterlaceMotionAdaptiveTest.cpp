// The motion-adaptive deinterlacer on a moving picture against a model of
// it written from the rules alone: which field is woven in for each rate
// and parity, which block vectors make the still map, the map's neighbour
// and history conditions, the edge rows, the chroma, the input denoise at
// double rate and the smoothing cut-off. The block vectors come from the
// shared block search and the input denoise from the artifact reducer, both
// run here on the model's own fields; everything else is modelled.
//
// Each behaviour is also shown to matter: a model that gets that one rule
// wrong must disagree with the engine on the same frames, so a picture that
// cannot tell the rule apart fails the test instead of passing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/MotionSearch.h"
#include "filters/DeinterlaceEngine.h"
#include "pipeline/ArtifactReducer.h"

namespace qz {
namespace {

const uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
const uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');

int Avg(int a, int b) { return (a + b + 1) >> 1; }

// 16-byte aligned zeroed bytes, as the block search wants its planes.
struct Aligned {
    std::vector<uint8_t> raw;
    uint8_t* p = nullptr;
    explicit Aligned(size_t n = 0) { Resize(n); }
    void Resize(size_t n) {
        raw.assign(n + 16, 0);
        p = raw.data() + ((16 - reinterpret_cast<uintptr_t>(raw.data()) % 16) % 16);
    }
    uint8_t& operator[](size_t i) { return p[i]; }
    uint8_t operator[](size_t i) const { return p[i]; }
};

// A scene: a smooth background whose pixels flicker by 0 .. 2 from frame to
// frame (they stay still, yet each frame's fields differ from the last
// ones), and a smooth square that moves by (vx, vy) frame pixels a frame.
struct Scene {
    int w, h;
    int vx, vy;
    int x0 = 36;
    int stop = 1000; // the square stands from this frame on
    int size = 40;
    int Luma(int x, int y, int t) const {
        const int tm = std::min(t, stop);
        const int ox = x0 + vx * tm, oy = 24 + vy * tm;
        if (x >= ox && x < ox + size && y >= oy && y < oy + size) {
            const double u = x - ox, v = y - oy;
            return static_cast<int>(150 + 60 * std::sin(u * 0.21) * std::cos(v * 0.17) + 20 * std::sin((u + v) * 0.3));
        }
        const int base = static_cast<int>(110 + 45 * std::sin(x * 0.13 + 0.5) * std::cos(y * 0.11) + 25 * std::cos((x - y) * 0.07));
        return base + (x * 7 + y * 13 + t * 5) % 3;
    }
    // Chroma of frame row y (packed input has its own on every row).
    int U(int i, int y, int t) const { return 40 + (i * 3 + y * 5 + t * 11) % 150; }
    int V(int i, int y, int t) const { return 200 - (i * 7 + y * 3 + t * 13) % 120; }
};

// One host frame of the scene in a layout the engine reads.
struct HostFrame {
    uint32_t fourCC;
    int stride; // pixels for YUY2, bytes otherwise
    std::vector<uint8_t> bytes;
    HostFrame(const Scene& s, int t, uint32_t fcc) : fourCC(fcc), stride(s.w + 16) {
        if (fcc == kYUY2) {
            bytes.assign(static_cast<size_t>(2 * stride) * s.h, 0);
            for (int y = 0; y < s.h; ++y)
                for (int i = 0; i < s.w / 2; ++i) {
                    uint8_t* q = &bytes[static_cast<size_t>(y) * 2 * stride + 4 * i];
                    q[0] = static_cast<uint8_t>(s.Luma(2 * i, y, t));
                    q[1] = static_cast<uint8_t>(s.U(i, y, t));
                    q[2] = static_cast<uint8_t>(s.Luma(2 * i + 1, y, t));
                    q[3] = static_cast<uint8_t>(s.V(i, y, t));
                }
        } else {
            const size_t luma = static_cast<size_t>(stride) * s.h;
            bytes.assign(luma * 3 / 2, 0);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) bytes[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(s.Luma(x, y, t));
            for (int r = 0; r < s.h / 2; ++r)
                for (int i = 0; i < s.w / 2; ++i) {
                    bytes[luma + static_cast<size_t>(r) * (stride / 2) + i] = static_cast<uint8_t>(s.V(i, r, t));
                    bytes[luma * 5 / 4 + static_cast<size_t>(r) * (stride / 2) + i] = static_cast<uint8_t>(s.U(i, r, t));
                }
        }
    }
};

// One rule of the model got wrong on purpose.
enum class Wrong {
    None,
    OtherField,  // the other field of the opposite rate
    Vectors,     // always the current frame's two fields' vectors
    Neighbours,  // the still map ignores the neighbouring blocks
    History,     // ... or the two previous raw maps
    Denoise,     // no input denoise
    Chroma,      // double rate: the other field's chroma; single: field A's
    EdgeRows,    // double rate: edge rows from the current fields only
    Cutoff,      // smoothing up to a largest vector of 11
};

struct Picture {
    std::vector<int> y; // pitch x height, -1 where the model leaves it open
    std::vector<int> u, v;
};

// The motion-adaptive mode of the deinterlacer, from its rules.
class Model {
public:
    Model(int w, int h, bool doubleRate, bool denoise, Wrong wrong)
        : w_(w), h_(h), P_((w + 15) & ~15), n_(h / 2), pfh_((h / 2 + 15) & ~15), bx_(P_ / 16),
          by_((h / 2 + 15) / 16), double_(doubleRate), denoise_(denoise), wrong_(wrong), search_(7u) {
        for (auto& f : fields_) f.Resize(static_cast<size_t>(P_) * pfh_ * 3 / 2);
        for (int i = 0; i < 2; ++i) {
            fu_[i].assign(static_cast<size_t>(P_ / 2) * n_, 0);
            fv_[i] = fu_[i];
        }
        const size_t blocks = static_cast<size_t>(bx_) * by_;
        for (auto& v : vec_) v.assign(blocks, {0, 0});
        for (auto& m : hist_) m.assign(blocks, 255);
        filt_.assign(blocks, 255);
        motion_.assign(static_cast<size_t>(P_) * pfh_, 0);
        prevOut_.assign(static_cast<size_t>(P_) * h_, 0);
        EXPECT_TRUE(search_.Configure(128, 0, P_, pfh_));
        for (auto& r : reducers_) r.SetSize(w_, pfh_);
    }

    int maxMotion() const { return maxMotion_; }
    bool smoothedLast() const { return smoothed_; }

    Picture Process(const HostFrame& in, int o, int p) {
        if (!historyValid_) hist_[0].assign(hist_[0].size(), 255), hist_[1] = hist_[0];
        if (o == p) {
            std::swap(fields_[0], fields_[2]);
            std::swap(fields_[1], fields_[3]);
            std::swap(vec_[0], vec_[2]);
            std::swap(vec_[1], vec_[3]);
            Load(in);
            if (double_ && denoise_ && wrong_ != Wrong::Denoise) {
                const int32_t params[3] = {128, 96, 0};
                const size_t area = static_cast<size_t>(P_) * pfh_;
                for (int f = 0; f < 2; ++f) {
                    uint8_t* y = fields_[f].p;
                    reducers_[f].Process(y, y + area * 5 / 4, y + area, params, P_, w_, pfh_);
                }
            }
            Analyse();
        }
        Picture out;
        out.y.assign(static_cast<size_t>(P_) * h_, 0);
        if (double_)
            InterpolateField(out, o, p);
        else
            SingleRate(out, p);
        previousMode_ = 0;
        previousDouble_ = double_;
        historyValid_ = true;
        return out;
    }

    // The block vectors of the last frame (0 field A, 1 field B).
    const std::vector<MotionSearch::Vec>& Vectors(int f) const { return vec_[f]; }

private:
    uint8_t F(int f, int x, int y) const { return fields_[f][static_cast<size_t>(y) * P_ + x]; }

    void Load(const HostFrame& in) {
        const int s = in.stride;
        for (int k = 0; k < n_; ++k)
            for (int a = 0; a < 2; ++a) {
                const int row = 2 * k + a;
                for (int x = 0; x < w_; ++x)
                    fields_[a][static_cast<size_t>(k) * P_ + x] =
                        in.fourCC == kYUY2 ? in.bytes[static_cast<size_t>(row) * 2 * s + 2 * x]
                                           : in.bytes[static_cast<size_t>(row) * s + x];
            }
        const size_t luma = static_cast<size_t>(s) * h_;
        for (int k = 0; k < n_; ++k)
            for (int a = 0; a < 2; ++a)
                for (int i = 0; i < w_ / 2; ++i) {
                    const size_t d = static_cast<size_t>(k) * (P_ / 2) + i;
                    if (in.fourCC == kYUY2) {
                        const size_t q = static_cast<size_t>(2 * k + a) * 2 * s + 4 * i;
                        fu_[a][d] = in.bytes[q + 1];
                        fv_[a][d] = in.bytes[q + 3];
                    } else {
                        fv_[a][d] = in.bytes[luma + static_cast<size_t>(k) * (s / 2) + i];
                        fu_[a][d] = in.bytes[luma * 5 / 4 + static_cast<size_t>(k) * (s / 2) + i];
                    }
                }
    }

    void Analyse() {
        for (int f = 0; f < 2; ++f) {
            search_.SetPlanes(fields_[2 + f].p, fields_[f].p);
            search_.PrepareField();
            search_.SearchField();
            search_.ProjectField(-1);
            for (size_t i = 0; i < vec_[f].size(); ++i) vec_[f][i] = {search_.current[i].mvx, search_.current[i].mvy};
        }
        for (size_t i = 0; i < motion_.size(); ++i)
            motion_[i] = static_cast<uint8_t>(
                std::max(std::abs(fields_[0][i] - fields_[2][i]), std::abs(fields_[1][i] - fields_[3][i])));
        if (double_) {
            maxMotion_ = 0;
            for (int f = 0; f < 2; ++f)
                for (const auto& v : vec_[f]) maxMotion_ = std::max({maxMotion_, std::abs(v.x), std::abs(v.y)});
        }
        if (!historyValid_) vec_[2] = vec_[0], vec_[3] = vec_[1];
    }

    // The still map of one output (or pass), filtered; returns the other field.
    int StillMap(int o, int p, bool doubleRate) {
        // Base field's vectors and the opposite field's just before it.
        int v1 = o ? 0 : (p ? 0 : 2);
        int v2 = o ? (p ? 3 : 1) : 1;
        if (wrong_ == Wrong::Vectors) v1 = 0, v2 = 1;
        const bool prevOther = (wrong_ == Wrong::OtherField) != doubleRate;
        int other = o ? 1 : 0;
        if (prevOther && (o ? p : !p)) other += 2;
        std::vector<uint8_t> raw(filt_.size());
        int64_t still = 0, moving = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            const bool s = vec_[v1][i] == MotionSearch::Vec{0, 0} && vec_[v2][i] == MotionSearch::Vec{0, 0};
            raw[i] = s ? 255 : 0;
            ++(s ? still : moving);
        }
        if (still >= 60 * moving)
            raw.assign(raw.size(), 255);
        else if (moving >= 60 * still)
            raw.assign(raw.size(), 0);
        for (int y = 0; y < by_; ++y)
            for (int x = 0; x < bx_; ++x) {
                const size_t i = static_cast<size_t>(y) * bx_ + x;
                uint8_t m = raw[i];
                if (y > 0 && y < by_ - 1 && x > 0 && x < bx_ - 1) {
                    if (wrong_ != Wrong::Neighbours) m &= raw[i - 1] & raw[i + 1] & raw[i - bx_] & raw[i + bx_];
                    if (wrong_ != Wrong::History) m &= hist_[0][i] & hist_[1][i];
                }
                filt_[i] = m;
            }
        hist_[1] = hist_[0];
        hist_[0] = raw;
        return other;
    }

    // One interpolated pixel between base rows a (above) and b (below);
    // -1 where a direction would read beyond the row.
    int Pixel(const uint8_t* a, const uint8_t* b, int x, int otherPixel, int mm, bool still, bool masked) const {
        if (x < 2 || x > P_ - 3) return -1;
        const int d0 = std::abs(a[x] - b[x]), m0 = Avg(a[x], b[x]);
        const int d4 = std::abs(a[x - 2] - b[x + 2]), m4 = Avg(a[x - 2], b[x + 2]);
        const int d2 = std::abs(a[x - 1] - b[x + 1]), m2 = Avg(a[x - 1], b[x + 1]);
        const int d1 = std::abs(a[x + 1] - b[x - 1]), m1 = Avg(a[x + 1], b[x - 1]);
        const int d3 = std::abs(a[x + 2] - b[x - 2]), m3 = Avg(a[x + 2], b[x - 2]);
        const int t = d0 >> 1;
        int D = d0, E = m0, C = 0;
        const int cand[4][3] = {{d4, m4, std::min(d1, d3)}, {d2, m2, std::min(d1, d3)}, {d1, m1, std::min(d2, d4)},
                                {d3, m3, std::min(d2, d4)}};
        for (const auto& c : cand)
            if (c[0] < D && std::abs(c[1] - m0) < t) {
                D = c[0];
                E = c[1];
                C = std::clamp(c[2] - c[0] - 40, 0, 7);
            }
        int Fv;
        switch ((7 - C) >> 1) {
        case 0: Fv = E; break;
        case 1: Fv = Avg(E, Avg(E, m0)); break;
        case 2: Fv = Avg(E, m0); break;
        default: Fv = Avg(Avg(E, m0), m0); break;
        }
        int G;
        if (!still)
            G = mm >= 4 ? Fv : Avg(Fv, otherPixel);
        else {
            const int wgt = std::clamp(mm - 3, 0, 8);
            G = (Fv * wgt + otherPixel * (8 - wgt)) >> 3;
        }
        return masked ? Avg(G, otherPixel) : G;
    }

    // Frame rows 2y + o (y < n) from the base field o ? A : B around them.
    void Rows(Picture& out, int o, int other, bool masked) const {
        const int base = o ? 0 : 1;
        for (int y = 0; y < n_; ++y) {
            if ((y == 0 && !o) || (y == n_ - 1 && o)) continue;
            const uint8_t* a = fields_[base].p + static_cast<size_t>(o ? y : y - 1) * P_;
            const uint8_t* b = a + P_;
            for (int x = 0; x < P_; ++x) {
                const bool still = filt_[static_cast<size_t>(y >> 4) * bx_ + (x >> 4)] != 0;
                out.y[static_cast<size_t>(2 * y + o) * P_ + x] =
                    Pixel(a, b, x, F(other, x, y), motion_[static_cast<size_t>(y) * P_ + x], still, masked);
            }
        }
    }

    void SingleRate(Picture& out, int p) {
        for (int pass : {p, 1 - p}) {
            const int other = StillMap(pass, p, false);
            Rows(out, pass, other, true);
        }
        const int n = n_ - 1;
        for (int x = 0; x < P_; ++x) {
            out.y[x] = Avg(F(0, x, 0), Avg(F(1, x, 0), F(0, x, 0)));
            out.y[static_cast<size_t>(h_ - 1) * P_ + x] = Avg(Avg(F(0, x, n), F(1, x, n)), F(1, x, n));
        }
        Chroma(out, [&](int a, size_t i) {
            if (wrong_ == Wrong::Chroma) return a ? int(fv_[0][i]) : int(fu_[0][i]);
            return a ? Avg(fv_[0][i], fv_[1][i]) : Avg(fu_[0][i], fu_[1][i]);
        });
    }

    void InterpolateField(Picture& out, int o, int p) {
        const int base = o ? 0 : 1;
        for (int k = 0; k < n_; ++k)
            for (int x = 0; x < P_; ++x) out.y[static_cast<size_t>(2 * k + (o ? 0 : 1)) * P_ + x] = F(base, x, k);
        const int other = StillMap(o, p, true);
        Rows(out, o, other, false);
        const bool now = wrong_ == Wrong::EdgeRows;
        if (!o) {
            const int a = (p || now) ? 0 : 2;
            for (int x = 0; x < P_; ++x) out.y[x] = x < w_ ? Avg(F(a, x, 0), F(1, x, 0)) : out.y[P_ + x];
        } else {
            const int b = (p && !now) ? 3 : 1, n = n_ - 1;
            for (int x = 0; x < P_; ++x) {
                const size_t last = static_cast<size_t>(h_ - 1) * P_ + x;
                out.y[last] = x < w_ ? Avg(F(b, x, n), F(0, x, n)) : out.y[last - P_];
            }
        }
        const int limit = wrong_ == Wrong::Cutoff ? 11 : 10;
        smoothed_ = historyValid_ && previousMode_ != 1 && maxMotion_ <= limit && previousDouble_;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < P_; ++x) {
                const size_t i = static_cast<size_t>(y) * P_ + x;
                const int c = out.y[i], q = prevOut_[i];
                if (!smoothed_ || x >= w_) {
                    if (!smoothed_) prevOut_[i] = c;
                    continue;
                }
                prevOut_[i] = c;
                if (c < 0 || q < 0) {
                    out.y[i] = -1;
                    continue;
                }
                const int diff = std::abs(c - q);
                const int wgt = diff <= 18 ? 16 : (diff < 34 ? 34 - diff : 0);
                // An arithmetic shift: rounds toward minus infinity.
                out.y[i] = std::clamp(c + (((Avg(c, Avg(c, q)) - c) * wgt) >> 4), 0, 255);
            }
        const int own = (wrong_ == Wrong::Chroma) ? 1 - base : base;
        Chroma(out, [&](int a, size_t i) { return a ? int(fv_[own][i]) : int(fu_[own][i]); });
    }

    template <class Fn> void Chroma(Picture& out, Fn value) const {
        out.u.assign(static_cast<size_t>(w_ / 2) * n_, 0);
        out.v = out.u;
        for (int r = 0; r < n_; ++r)
            for (int i = 0; i < w_ / 2; ++i) {
                const size_t s = static_cast<size_t>(r) * (P_ / 2) + i, d = static_cast<size_t>(r) * (w_ / 2) + i;
                out.u[d] = value(0, s);
                out.v[d] = value(1, s);
            }
    }

    int w_, h_, P_, n_, pfh_, bx_, by_;
    bool double_, denoise_;
    Wrong wrong_;
    Aligned fields_[4]; // A, B, previous A, previous B (luma and a chroma area)
    std::vector<uint8_t> fu_[2], fv_[2];
    std::vector<MotionSearch::Vec> vec_[4];
    std::vector<uint8_t> hist_[2], filt_;
    std::vector<uint8_t> motion_;
    std::vector<int> prevOut_;
    int maxMotion_ = 0;
    bool historyValid_ = false, previousDouble_ = false, smoothed_ = false;
    int previousMode_ = 1;
    MotionSearch search_;
    ArtifactReducer reducers_[2]{ArtifactReducer(1), ArtifactReducer(1)};
};

// The engine's output frame: luma pitch x paddedHeight, V then U.
struct Output {
    int w, h, P, PH;
    Aligned buf;
    VideoFrame f;
    Output(int w_, int h_) : w(w_), h(h_), P((w_ + 15) & ~15), PH((h_ + 15) & ~15), buf(static_cast<size_t>(P) * PH * 3 / 2) {
        f.planes.buffer = buf.p;
    }
    ~Output() { f.planes.buffer = nullptr; }
};

// Positions where the engine's output differs from the model's (open
// pixels of the model not counted); the first one described in `where`.
int Mismatches(const Output& e, const Picture& m, std::string* where) {
    int bad = 0;
    auto note = [&](const char* what, int x, int y, int got, int want) {
        if (bad++ == 0 && where)
            *where = std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + ": engine " +
                     std::to_string(got) + ", model " + std::to_string(want);
    };
    for (int y = 0; y < e.h; ++y)
        for (int x = 0; x < e.w; ++x) {
            const int want = m.y[static_cast<size_t>(y) * e.P + x], got = e.buf[static_cast<size_t>(y) * e.P + x];
            if (want >= 0 && want != got) note("luma", x, y, got, want);
        }
    const size_t vOff = static_cast<size_t>(e.P) * e.PH, uOff = vOff * 5 / 4;
    for (int r = 0; r < e.h / 2; ++r)
        for (int i = 0; i < e.w / 2; ++i) {
            const size_t s = static_cast<size_t>(r) * (e.P / 2) + i, d = static_cast<size_t>(r) * (e.w / 2) + i;
            if (e.buf[vOff + s] != m.v[d]) note("V", i, r, e.buf[vOff + s], m.v[d]);
            if (e.buf[uOff + s] != m.u[d]) note("U", i, r, e.buf[uOff + s], m.u[d]);
        }
    return bad;
}

struct Clip {
    bool doubleRate;
    int p;
    uint32_t fourCC;
    bool denoise;
    int vx, vy;
    int frames;
    int x0 = 36;
    int stop = 1000;
};

std::string Describe(const Clip& r) {
    return std::string(r.doubleRate ? "double" : "single") + " rate, p " + std::to_string(r.p) + ", " +
           (r.fourCC == kYUY2 ? "YUY2" : "YV12") + (r.denoise ? ", denoise" : "") + ", motion " + std::to_string(r.vx) +
           "," + std::to_string(r.vy);
}

// Plays the run through the engine and through the model with `wrong`;
// returns the outputs that differed, and checks nothing on its own.
struct Result {
    int differing = 0, outputs = 0, maxMotion = 0;
    std::vector<std::pair<int, bool>> smoothing; // per output: largest vector, smoothed
    std::string first;
};

Result Play(const Clip& r, Wrong wrong) {
    const int w = 128, h = 112;
    const Scene scene{w, h, r.vx, r.vy, r.x0, r.stop};
    DeinterlaceEngine e(1);
    e.SetFormat(w, h, w, h, 0);
    e.SetMode(0);
    e.SetDoubleRate(r.doubleRate ? 1 : 0);
    e.SetInputDenoise(r.denoise ? 1 : 0);
    Model m(w, h, r.doubleRate, r.denoise, wrong);
    Result res;
    for (int t = 0; t < r.frames; ++t) {
        HostFrame host(scene, t, r.fourCC);
        VideoFrame in;
        in.planes.buffer = host.bytes.data();
        in.fourCC = host.fourCC;
        const std::vector<int> outs = r.doubleRate ? std::vector<int>{r.p, 1 - r.p} : std::vector<int>{r.p};
        for (int o : outs) {
            Output out(w, h);
            const bool ok = e.Process(&in, static_cast<uint32_t>(host.stride), h, &out.f, static_cast<uint8_t>(o),
                                      static_cast<uint8_t>(r.p));
            const Picture want = m.Process(host, o, r.p);
            ++res.outputs;
            res.smoothing.emplace_back(m.maxMotion(), m.smoothedLast());
            res.maxMotion = std::max(res.maxMotion, m.maxMotion());
            std::string where;
            if (!ok || Mismatches(out, want, &where)) {
                if (res.differing++ == 0)
                    res.first = "frame " + std::to_string(t) + " output " + std::to_string(o) + ": " + (ok ? where : "refused");
            }
        }
        in.planes.buffer = nullptr;
    }
    return res;
}

const char* Name(Wrong w) {
    switch (w) {
    case Wrong::None: return "none";
    case Wrong::OtherField: return "other field";
    case Wrong::Vectors: return "vectors compared";
    case Wrong::Neighbours: return "neighbour condition";
    case Wrong::History: return "history condition";
    case Wrong::Denoise: return "input denoise";
    case Wrong::Chroma: return "chroma";
    case Wrong::EdgeRows: return "edge rows";
    case Wrong::Cutoff: return "smoothing cut-off";
    }
    return "?";
}

// Every rate, parity and layout: each output equals the model, and the
// rules each case can tell apart are caught when the model breaks them.
TEST(DeinterlaceMotionModel, MovingPictureFollowsTheRules) {
    struct Case {
        Clip run;
        std::vector<Wrong> caught;
    };
    const std::vector<Wrong> common = {Wrong::OtherField, Wrong::Vectors, Wrong::Neighbours, Wrong::History,
                                       Wrong::Chroma};
    auto with = [&](std::vector<Wrong> extra) {
        std::vector<Wrong> all = common;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const Case cases[] = {
        {{true, 1, kYUY2, false, 4, 2, 7, 36, 4}, with({Wrong::EdgeRows})},
        {{true, 0, kYUY2, false, 4, 2, 7, 36, 4}, with({Wrong::EdgeRows})},
        {{false, 1, kYUY2, false, 4, 2, 7, 36, 4}, common},
        {{false, 0, kYUY2, false, 4, 2, 7, 36, 4}, common},
        {{true, 1, kYV12, false, -3, 4, 6}, {Wrong::OtherField, Wrong::Vectors, Wrong::EdgeRows}},
        {{false, 0, kYV12, false, -3, 4, 6}, {Wrong::OtherField, Wrong::Vectors}},
    };
    for (const Case& c : cases) {
        const Result right = Play(c.run, Wrong::None);
        EXPECT_EQ(right.differing, 0) << Describe(c.run) << ": " << right.first;
        for (Wrong w : c.caught)
            EXPECT_GT(Play(c.run, w).differing, 0) << Describe(c.run) << ": a model with the wrong " << Name(w)
                                                   << " gives the same pictures";
    }
}

// The input denoise cleans both new fields at double rate, each field
// parity as its own sequence, before anything else looks at them; at single
// rate it does nothing.
TEST(DeinterlaceMotionModel, InputDenoiseOnlyAtDoubleRate) {
    for (int p : {1, 0}) {
        const Clip twice{true, p, kYV12, true, 4, 2, 5};
        EXPECT_EQ(Play(twice, Wrong::None).differing, 0) << Describe(twice) << ": " << Play(twice, Wrong::None).first;
        EXPECT_GT(Play(twice, Wrong::Denoise).differing, 0) << Describe(twice) << ": the denoise changes nothing here";
        const Clip once{false, p, kYV12, true, 4, 2, 5};
        EXPECT_EQ(Play(once, Wrong::Denoise).differing, 0) << Describe(once) << ": " << Play(once, Wrong::Denoise).first;
    }
}

// Smoothing stays on while the largest block vector of the frame is 10 and
// goes off at 11: the square moves 10 and 11 pixels a frame.
TEST(DeinterlaceMotionModel, SmoothingCutOffBetween10And11) {
    for (int speed : {10, 11}) {
        const Clip run{true, 1, kYV12, false, speed, 0, 6, 4};
        const Result right = Play(run, Wrong::None);
        EXPECT_EQ(right.differing, 0) << Describe(run) << ": " << right.first;
        ASSERT_EQ(right.maxMotion, speed) << "the scene should give block vectors up to its speed";
        int atSpeed = 0, smoothed = 0;
        for (const auto& [largest, on] : right.smoothing)
            if (largest == speed) ++atSpeed, smoothed += on;
        // The first output of a frame follows the previous one's history.
        EXPECT_GE(atSpeed, 4);
        EXPECT_EQ(smoothed, speed == 10 ? atSpeed : 0);
        if (speed == 11) {
            EXPECT_GT(Play(run, Wrong::Cutoff).differing, 0) << "smoothing at 11 should show";
        }
    }
}

} // namespace
} // namespace qz
