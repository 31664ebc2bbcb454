// Depth stereo renderer: the strength table, whole side-by-side frames from
// hand-built jobs (a source, a depth slot, an output frame) checked byte by
// byte against pictures worked out by hand, the sharpening at rising depth
// edges against an integer model of its formula, the view sizes the
// renderer must scale to, and a strength changed from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/CpuCount.h"
#include "common/VideoFrame.h"
#include "pipeline/DPF_QZRA6.h"
#include "stereo/DepthSlot.h"
#include "stereo/RowUpsampler.h"
#include "stereo/StereoRenderKernels.h"
#include "stereo/StereoRenderer.h"

namespace qz {
namespace {

constexpr uint8_t kGuard = 0xA5;

// A 4:2:0 picture in three exactly sized planes (the sanitizer sees any
// access past a plane): luma pitch `pitch`, chroma pitch pitch / 2 and
// h / 2 rows.
struct Planes {
    int w, h, pitch;
    std::vector<uint8_t> y, u, v;
    Planes(int w_, int h_, int pitch_, uint8_t fill)
        : w(w_), h(h_), pitch(pitch_), y(static_cast<size_t>(pitch_) * h_, fill),
          u(static_cast<size_t>(pitch_ / 2) * (h_ / 2), fill), v(u.size(), fill) {}
    uint8_t& Y(int x, int r) { return y[static_cast<size_t>(r) * pitch + x]; }
    uint8_t Y(int x, int r) const { return y[static_cast<size_t>(r) * pitch + x]; }
    uint8_t& U(int x, int r) { return u[static_cast<size_t>(r) * (pitch / 2) + x]; }
    uint8_t& V(int x, int r) { return v[static_cast<size_t>(r) * (pitch / 2) + x]; }
    void Uniform(uint8_t ly, uint8_t cu, uint8_t cv) {
        std::fill(y.begin(), y.end(), ly);
        std::fill(u.begin(), u.end(), cu);
        std::fill(v.begin(), v.end(), cv);
    }
    void Random(uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = static_cast<uint8_t>(rng());
    }
    void Point(VideoFrame& f) {
        f.planes.innerY = y.data();
        f.planes.innerU = u.data();
        f.planes.innerV = v.data();
    }
};

// A stereo job as the engine hands it over: the source frame (pitch of the
// padded analysis plane when the source is the analysis picture), the
// depth slot, the output frame of ow x oh at stride ow, and with `child` a
// 480 x 360 analysis picture of other content that must never show.
struct Rig {
    int sw, sh, ow, oh, pw, ph;
    Planes src, out, childPicture;
    VideoFrame source, job, child;
    FrameInfo analysis;
    DepthSlot slot;
    StereoRenderer renderer;

    Rig(int sw_, int sh_, int ow_, int oh_, bool useChild, uint32_t strength = 128)
        : sw(sw_), sh(sh_), ow(ow_), oh(oh_), pw(useChild ? 512 : Pad16(sw_ + 32)),
          ph(useChild ? 400 : Pad16(sh_ + 32)), src(sw_, sh_, Pad16(sw_) + 32, 0), out(ow_, oh_, ow_, kGuard),
          childPicture(512, 368, 512, 200) {
        analysis = useChild ? MakeFrameInfo(480, 360) : MakeFrameInfo(sw, sh);
        analysis.pitch = useChild ? 512 : src.pitch;
        EXPECT_TRUE(slot.AllocBuffers(pw, ph));
        src.Point(source);
        out.Point(job);
        childPicture.Point(child);
        job.nextSource = job.prevSource = &source;
        job.analysisCur = job.analysisPrev = useChild ? &child : &source;
        job.depthSlot = &slot;
        renderer.SetStrength(strength);
        renderer.SetFrameInfo(&analysis, pw, ph, oh, ow, sw, sh, src.pitch);
    }
    int View() const { return ow / 2; }
    void FlatDepth(uint8_t d) { std::fill(slot.depthMap, slot.depthMap + static_cast<size_t>(pw) * ph, d); }
    uint8_t& Depth(int x, int r) { return slot.depthInterior[static_cast<ptrdiff_t>(r) * pw + x]; }
    void DepthBy(const std::function<uint8_t(int x, int r)>& f) {
        for (int r = 0; r < analysis.height; ++r)
            for (int x = 0; x < analysis.width; ++x) Depth(x, r) = f(x, r);
    }
    void Render() { renderer.Render(&job); }
};

// Every byte of a row of the output against the expectation of each column.
#define EXPECT_ROW(what, n, got, want)                                                                          \
    for (int x_ = 0; x_ < (n); ++x_) {                                                                          \
        const int g_ = (got), w_ = (want);                                                                      \
        if (g_ != w_) {                                                                                         \
            ADD_FAILURE() << what << " column " << x_ << ": got " << g_ << ", want " << w_;                     \
            break;                                                                                              \
        }                                                                                                       \
    }

TEST(StereoRendererStrength, TableOfDisparities) {
    struct Case {
        uint32_t strength;
        int view;
        int maxDisparity, zeroParallax;
    };
    const Case cases[] = {
        {128, 960, 24, 14},
        {255, 960, 36, 21},         // m = 27
        {0, 960, 0, 0},
        {128, 2560, 48, 28},        // views wider than 1920 count as 1920
        {255, 2560, 72, 43},
        {64, 960, 12, 7},           // m = 9
        {129, 960, 24, 14},         // same disparities as 128
        {256, 960, 37, 22},         // the cap of 28
        {300000000, 960, 37, 22},   // clamped to 256 (10 s would overflow)
        {4000000000u, 960, 0, 0},   // negative as signed: clamped to 0
        {0xFFFFFFFFu, 960, 0, 0},
    };
    for (const Case& c : cases) {
        Rig rig(64, 8, 2 * c.view, 2, false, c.strength);
        const StereoParams p = rig.renderer.Params();
        EXPECT_EQ(p.maxDisparity, c.maxDisparity) << c.strength << " on " << c.view;
        EXPECT_EQ(p.zeroParallax, c.zeroParallax) << c.strength << " on " << c.view;
        EXPECT_GE(p.strength, 0);
        EXPECT_LE(p.strength, 256);
        EXPECT_EQ(rig.renderer.GetDisparitySpan(), c.maxDisparity - c.zeroParallax);
    }
}

TEST(StereoRendererStrength, SurvivesASetUpAndFollowsTheNewView) {
    StereoRenderer r;
    EXPECT_EQ(r.GetDisparitySpan(), 8); // 18 - 10 before any set-up
    r.SetStrength(255);
    const FrameInfo a = MakeFrameInfo(960, 8);
    r.SetFrameInfo(&a, Pad16(960 + 32), Pad16(8 + 32), 8, 1920, 960, 8, Pad16(960 + 32));
    EXPECT_EQ(r.Params().maxDisparity, 36);
    r.FreeBuffers();
    r.SetFrameInfo(&a, Pad16(960 + 32), Pad16(8 + 32), 8, 5120, 960, 8, Pad16(960 + 32));
    EXPECT_EQ(r.Params().maxDisparity, 72);
    EXPECT_EQ(r.Params().zeroParallax, 43);
    EXPECT_EQ(r.GetDisparitySpan(), 29);
}

// Depth 255 everywhere, strength 128, a 960 view: v = 10, so the left view
// is the source ten columns to the right, inside bars of 24 columns.
TEST(StereoRendererPicture, FlatNearDepthShiftsTheLeftViewRightByTen) {
    Rig rig(960, 6, 1920, 6, false);
    rig.src.Random(1);
    Planes orig = rig.src;
    rig.FlatDepth(255);
    rig.Render();
    EXPECT_FALSE(rig.renderer.ScalesDepth());
    EXPECT_FALSE(rig.renderer.ScalesSource());
    EXPECT_EQ(rig.renderer.GetDisparitySpan(), 10);
    auto bar = [](int x, int e, int l) { return x < e || x >= l - e; };
    for (int r = 0; r < 6; ++r) {
        EXPECT_ROW("left Y row " << r, 960, rig.out.Y(x_, r), bar(x_, 24, 960) ? 0 : orig.Y(x_ - 10, r));
        EXPECT_ROW("right Y row " << r, 960, rig.out.Y(960 + x_, r), bar(x_, 24, 960) ? 0 : orig.Y(x_, r));
    }
    for (int r = 0; r < 3; ++r) {
        EXPECT_ROW("left U row " << r, 480, rig.out.U(x_, r), bar(x_, 12, 480) ? 128 : orig.U(x_ - 5, r));
        EXPECT_ROW("left V row " << r, 480, rig.out.V(x_, r), bar(x_, 12, 480) ? 128 : orig.V(x_ - 5, r));
        EXPECT_ROW("right U row " << r, 480, rig.out.U(480 + x_, r), bar(x_, 12, 480) ? 128 : orig.U(x_, r));
        EXPECT_ROW("right V row " << r, 480, rig.out.V(480 + x_, r), bar(x_, 12, 480) ? 128 : orig.V(x_, r));
    }
}

TEST(StereoRendererPicture, StrengthZeroGivesTheSourceTwiceWithoutBars) {
    for (uint8_t depth : {0, 128, 255}) {
        Rig rig(960, 4, 1920, 4, false, 0);
        rig.src.Random(2);
        rig.FlatDepth(depth);
        rig.Render();
        EXPECT_EQ(rig.renderer.GetDisparitySpan(), 0);
        for (int r = 0; r < 4; ++r) {
            EXPECT_ROW("left Y", 960, rig.out.Y(x_, r), rig.src.Y(x_, r));
            EXPECT_ROW("right Y", 960, rig.out.Y(960 + x_, r), rig.src.Y(x_, r));
        }
        for (int r = 0; r < 2; ++r) {
            EXPECT_ROW("left U", 480, rig.out.U(x_, r), rig.src.U(x_, r));
            EXPECT_ROW("right V", 480, rig.out.V(480 + x_, r), rig.src.V(x_, r));
        }
    }
}

// Strength 128 on 960: depth 255 gives v = 10 (the source at x - 10), depth
// 0 gives v = -14 (the source at x + 14). Where the near half lies left of
// the far half it covers the far pixels that land on it; where it lies right
// of the far half the columns nothing lands on, [467, 490), repeat the far
// shift of their left neighbour.
TEST(StereoRendererPicture, DepthEdgesOpenHolesOnlyWhereNearLiesRightOfFar) {
    for (bool nearLeft : {true, false}) {
        Rig rig(960, 2, 1920, 2, false);
        rig.src.Random(3);
        rig.DepthBy([&](int x, int) { return static_cast<uint8_t>((x < 480) == nearLeft ? 255 : 0); });
        rig.Render();
        for (int r = 0; r < 2; ++r) {
            EXPECT_ROW((nearLeft ? "near left of far" : "near right of far") << " row " << r, 960,
                       rig.out.Y(x_, r), [&](int x) -> int {
                           if (x < 24 || x >= 936) return 0;
                           const bool near = nearLeft ? x < 490 : x >= 490;
                           return rig.src.Y(near ? x - 10 : x + 14, r);
                       }(x_));
        }
    }
}

// The sharpening of the right view, worked out from its formula: the 3 x 3
// binomial sums S (+ 8) of the unsharpened picture, edges repeated; on rows
// 1 .. h - 2 every column from 1 whose depth rises moves by
// floor((16 Y - S) w g / 65536) - 2.
Planes SharpenModel(const Planes& p, int w, int h, const std::function<uint8_t(int, int)>& depth, int strength) {
    Planes out = p;
    if (strength <= 128) return out;
    const int g = static_cast<int>(std::trunc(static_cast<double>(strength - 128) / 127.0 * 32.0));
    auto at = [&](int x, int r) {
        return static_cast<int>(p.y[static_cast<size_t>(std::clamp(r, 0, h - 1)) * p.pitch + std::clamp(x, 0, w - 1)]);
    };
    auto s = [&](int x, int r) {
        x = std::clamp(x, 0, w - 1);
        int sum = 8;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * at(x + dx, r + dy);
        return sum;
    };
    for (int r = 1; r <= h - 2; ++r)
        for (int x = 1; x < w; ++x) {
            if (depth(x, r) <= depth(x - 1, r)) continue;
            const int grad = std::max(std::abs(s(x - 1, r) - s(x + 1, r)), std::abs(s(x, r - 1) - s(x, r + 1)));
            const int wt = std::max(256 - std::abs(grad - 256), 128);
            const int64_t prod = static_cast<int64_t>(16 * at(x, r) - s(x, r)) * wt * g;
            const int m = static_cast<int>(prod >= 0 ? prod / 65536 : -((-prod + 65535) / 65536));
            out.y[static_cast<size_t>(r) * p.pitch + x] = static_cast<uint8_t>(std::clamp(at(x, r) + m - 2, 0, 255));
        }
    return out;
}

// A smooth picture with steps, so that gradients near 256 occur too.
void Textured(Planes& p, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int r = 0; r < p.h; ++r)
        for (int x = 0; x < p.pitch; ++x)
            p.Y(x, r) = static_cast<uint8_t>(std::clamp(128 + 60 * std::sin(x * 0.3 + r * 0.2) + ((x / 5) % 2) * 30 +
                                                            static_cast<int>(rng() % 9) - 4, 0.0, 255.0));
    std::fill(p.u.begin(), p.u.end(), 100);
    std::fill(p.v.begin(), p.v.end(), 150);
}

// Strength 200 on a 64 view: m = 23, maxDisparity 2, zeroParallax 1, bars
// of 2. Depth rises at columns 8, 24, 40, 56 and, against the border of
// the map, would at column 0.
TEST(StereoRendererSharpen, RisingDepthEdgesAtHeight576ButNot577) {
    auto depth = [](int x, int) { return static_cast<uint8_t>((x / 8) % 2 ? 200 : 50); };
    for (int height : {576, 577}) {
        Rig rig(64, height, 128, height, false, 200);
        Textured(rig.src, 4);
        const Planes orig = rig.src;
        rig.FlatDepth(0);
        rig.DepthBy(depth);
        rig.Render();
        const Planes want = height < 577 ? SharpenModel(orig, 64, 576, depth, 200) : orig;
        int changed = 0;
        for (int r = 0; r < 576; ++r) {
            EXPECT_ROW("right Y, height " << height << " row " << r, 64, rig.out.Y(64 + x_, r),
                       (x_ < 2 || x_ >= 62) ? 0 : want.y[static_cast<size_t>(r) * want.pitch + x_]);
            for (int x = 2; x < 62; ++x) changed += want.y[static_cast<size_t>(r) * want.pitch + x] != orig.Y(x, r);
        }
        if (height == 576) {
            EXPECT_GT(changed, 500);
        } else {
            // The row an odd height leaves over is black in both views.
            EXPECT_ROW("last row", 128, rig.out.Y(x_, 576), 0);
        }
    }
}

// Strength 129 has the disparities of 128 and a sharpening gain of 0: only
// the luma at rising depth edges changes, by -2 (floored at 0); column 0,
// whose left neighbour lies outside the map, never counts as rising.
TEST(StereoRendererSharpen, Strength129DiffersFrom128ByMinusTwoAtRisingEdges) {
    auto depth = [](int x, int r) {
        if (x == 0) return static_cast<uint8_t>(255); // above the border's 0
        return static_cast<uint8_t>(((x + r) / 7) % 3 * 100);
    };
    Planes pictures[2] = {Planes(0, 0, 0, 0), Planes(0, 0, 0, 0)};
    Planes sharpened[2] = {Planes(0, 0, 0, 0), Planes(0, 0, 0, 0)};
    for (int i = 0; i < 2; ++i) {
        Rig rig(960, 16, 1920, 16, false, i == 0 ? 128 : 129);
        rig.src.Random(5);
        // Some dark samples, where the -2 floors at 0.
        for (int x = 0; x < 960; x += 13) rig.src.Y(x, 5) = static_cast<uint8_t>(x % 3);
        rig.FlatDepth(0);
        rig.DepthBy(depth);
        rig.Render();
        pictures[i] = rig.out;
        // At the view's size the source itself is the view, sharpened in place.
        sharpened[i] = rig.src;
    }
    // The whole view, bars included (they are drawn after), column 0 unchanged.
    for (int r = 0; r < 16; ++r) {
        EXPECT_ROW("sharpened source row " << r, 960, sharpened[1].Y(x_, r), [&](int x) -> int {
            const int y = sharpened[0].Y(x, r);
            const bool rising = r >= 1 && r <= 14 && x >= 1 && depth(x, r) > depth(x - 1, r);
            return rising ? std::max(y - 2, 0) : y;
        }(x_));
    }
    const Planes& a = pictures[0];
    const Planes& b = pictures[1];
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    int lowered = 0;
    for (int r = 0; r < 16; ++r) {
        EXPECT_ROW("right view row " << r, 960, b.y[static_cast<size_t>(r) * 1920 + 960 + x_],
                   [&](int x) -> int {
                       const int y = a.y[static_cast<size_t>(r) * 1920 + 960 + x];
                       const bool rising = r >= 1 && r <= 14 && x >= 1 && depth(x, r) > depth(x - 1, r);
                       const bool inBars = x < 24 || x >= 936;
                       return rising && !inBars ? std::max(y - 2, 0) : y;
                   }(x_));
        for (int x = 0; x < 960; ++x) {
            const int d = b.y[static_cast<size_t>(r) * 1920 + x] - a.y[static_cast<size_t>(r) * 1920 + x];
            if (d != 0) ++lowered;
            EXPECT_TRUE(d == 0 || d == -2 || d == -1) << "left view row " << r << " column " << x << ": " << d;
        }
    }
    EXPECT_GT(lowered, 100);
}

TEST(StereoRendererUpsampler, QuartersBetweenSamplesAndRepeatsTheLast) {
    for (Isa level : {Isa::Scalar, Isa::SSE2, Isa::SSSE3}) {
        if (static_cast<int>(level) > static_cast<int>(GlobalCpu().Level())) continue;
        const UpsampleRowFn up = StereoRenderKernelsFor(level).upsampleRow;
        const uint8_t two[2] = {0, 100};
        uint8_t out[8] = {};
        up(two, out, 2);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 25, 50, 75, 100, 100, 100, 100}));
        // Falling, odd sums, and the last sample of a long row.
        std::vector<uint8_t> row(40, 7);
        row[0] = 255;
        row[1] = 0;
        std::vector<uint8_t> wide(160);
        up(row.data(), wide.data(), 40);
        EXPECT_EQ(std::vector<uint8_t>(wide.begin(), wide.begin() + 8),
                  (std::vector<uint8_t>{255, 192, 128, 64, 0, 2, 4, 6}));
        EXPECT_EQ(std::vector<uint8_t>(wide.end() - 4, wide.end()), (std::vector<uint8_t>{7, 7, 7, 7}));
    }
    RowUpsampler r;
    r.SetGeometry(1, 4);
    const uint8_t one = 9;
    uint8_t four[4] = {};
    r.Run(&one, four);
    EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(r.OutputLength(), 4);
}

// Flat pictures through every geometry the engine can hand over: the right
// view is the source's colour (never the analysis child's), the left view
// the same inside its bars, the bars black, the row of an odd height black,
// and nothing read or written past a plane.
TEST(StereoRendererGeometry, EverySizeRendersInsideItsPlanes) {
    struct Case {
        int sw, sh, ow, oh;
        bool child;
        uint32_t strength;
        bool scalesDepth, scalesSource;
    };
    const Case cases[] = {
        {960, 540, 1920, 1080, false, 128, true, true},   // the height alone differs
        {1280, 720, 960, 540, true, 128, true, true},     // the child has the view's width
        {1920, 1080, 1920, 1080, true, 128, true, true},  // equal sizes
        {1920, 1080, 3840, 1080, false, 128, false, false},
        {960, 541, 1920, 541, false, 200, false, false},  // odd height, unscaled
        {1280, 720, 960, 541, true, 255, true, true},     // odd height, scaled
        {960, 540, 1923, 540, false, 255, true, true},    // odd stride: a column past both views
        {960, 540, 1920, 540, false, 4000000000u, false, false},
        {960, 540, 1920, 540, false, 300000000u, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.ow) + "x" +
                     std::to_string(c.oh) + " strength " + std::to_string(c.strength));
        Rig rig(c.sw, c.sh, c.ow, c.oh, c.child, c.strength);
        ASSERT_TRUE(rig.renderer.IsSetUp());
        EXPECT_EQ(rig.renderer.ScalesDepth(), c.scalesDepth);
        EXPECT_EQ(rig.renderer.ScalesSource(), c.scalesSource);
        rig.src.Uniform(60, 90, 170);
        rig.FlatDepth(255);
        rig.Render();
        const StereoParams p = rig.renderer.Params();
        const int e = std::max(p.maxDisparity, p.zeroParallax), l = c.ow / 2, cl = l / 2;
        const int rows = c.oh & ~1;
        for (int r = 0; r < rows; ++r) {
            EXPECT_ROW("left Y row " << r, l, rig.out.Y(x_, r), (x_ < e || x_ >= l - e) ? 0 : 60);
            EXPECT_ROW("right Y row " << r, l, rig.out.Y(l + x_, r), (x_ < e || x_ >= l - e) ? 0 : 60);
            EXPECT_ROW("stray Y row " << r, c.ow - 2 * l, rig.out.Y(2 * l + x_, r), 0);
        }
        // Chroma bars of e / 2; in the left view the chroma of the leading
        // luma holes [0, e) is grey too (an odd e leaves one more column).
        auto grey = [&](int view, int x) { return (view == 0 ? 2 * x < e : x < e / 2) || x >= cl - e / 2; };
        for (int r = 0; r < rows / 2; ++r)
            for (int view = 0; view < 2; ++view) {
                EXPECT_ROW("U view " << view << " row " << r, cl, rig.out.U(view * cl + x_, r),
                           grey(view, x_) ? 128 : 90);
                EXPECT_ROW("V view " << view << " row " << r, cl, rig.out.V(view * cl + x_, r),
                           grey(view, x_) ? 128 : 170);
                EXPECT_ROW("stray U row " << r, c.ow / 2 - 2 * cl, rig.out.U(2 * cl + x_, r), 128);
            }
        if (rows < c.oh) {
            EXPECT_ROW("last row", c.ow, rig.out.Y(x_, c.oh - 1), 0);
        }
    }
}

// The lighting filter works on the view the renderer renders from: at the
// view's size the source itself (as a filter of its own would light it),
// else the scaled right view; strength 0 then shows that lit picture in
// both views.
TEST(StereoRendererLighting, LightsTheSourceViewBeforeRendering) {
    auto dim = [](Planes& p) {
        for (int r = 0; r < p.h; ++r)
            for (int x = 0; x < p.pitch; ++x) p.Y(x, r) = static_cast<uint8_t>(20 + (x * 3 + r * 2) % 90);
        std::fill(p.u.begin(), p.u.end(), 110);
        std::fill(p.v.begin(), p.v.end(), 150);
    };
    auto lighting = [] {
        auto f = std::make_unique<DPF_QZRA6>(1);
        f->SetEnabled(1);
        f->SetLevel(220);
        return f;
    };
    {
        Rig rig(64, 32, 128, 32, false, 0);
        dim(rig.src);
        Planes want = rig.src;
        auto own = lighting(), reference = lighting();
        reference->ProcessPlanes(want.y.data(), want.u.data(), want.v.data(), 64, 32, want.pitch);
        ASSERT_NE(want.y, rig.src.y);
        rig.renderer.SetPreFilterB(own.get());
        rig.FlatDepth(128);
        rig.Render();
        for (int r = 0; r < 32; ++r)
            for (int view = 0; view < 2; ++view) {
                EXPECT_ROW("Y view " << view << " row " << r, 64, rig.out.Y(64 * view + x_, r), want.Y(x_, r));
            }
        for (int r = 0; r < 16; ++r) {
            EXPECT_ROW("U row " << r, 32, rig.out.U(32 + x_, r), want.U(x_, r));
            EXPECT_ROW("V row " << r, 32, rig.out.V(32 + x_, r), want.V(x_, r));
        }
    }
    {
        std::vector<uint8_t> plain;
        for (bool lit : {false, true}) {
            Rig rig(1280, 720, 960, 540, true, 0);
            dim(rig.src);
            auto own = lighting();
            if (lit) rig.renderer.SetPreFilterB(own.get());
            rig.FlatDepth(128);
            rig.Render();
            for (int r = 0; r < 540; ++r) {
                EXPECT_ROW("left and right row " << r, 480, rig.out.Y(x_, r), rig.out.Y(480 + x_, r));
            }
            if (!lit) {
                plain = rig.out.y;
            } else {
                EXPECT_NE(rig.out.y, plain);
            }
        }
    }
}

TEST(StereoRendererGeometry, NothingHappensWithoutASetUpOrAJob) {
    Rig rig(960, 4, 1920, 4, false);
    rig.FlatDepth(255);
    VideoFrame empty;
    rig.renderer.Render(&empty); // no slot, no source
    rig.renderer.Render(nullptr);
    rig.renderer.FreeBuffers();
    rig.Render();
    EXPECT_TRUE(std::all_of(rig.out.y.begin(), rig.out.y.end(), [](uint8_t b) { return b == kGuard; }));
}

// The host changes the strength between 0 and 255 on every frame while the
// output thread renders: every frame is wholly one of the two pictures, and
// the overlay offset read after it is that frame's.
TEST(StereoRendererThreaded, StrengthChangedEveryFrameFromAnotherThread) {
    auto make = [](uint32_t s) {
        auto rig = std::make_unique<Rig>(960, 8, 1920, 8, false, s);
        rig->src.Random(6);
        rig->DepthBy([](int x, int r) { return static_cast<uint8_t>((x * 3 + r * 17) % 256); });
        return rig;
    };
    std::vector<uint8_t> want[2];
    for (int i = 0; i < 2; ++i) {
        auto rig = make(i == 0 ? 0 : 255);
        rig->Render();
        want[i] = rig->out.y;
        want[i].insert(want[i].end(), rig->out.u.begin(), rig->out.u.end());
    }
    auto rig = make(0);
    const Planes source = rig->src;
    std::atomic<bool> stop{false};
    std::thread host([&] {
        uint32_t s = 0;
        // Bounded: the renderer never waits on this thread.
        for (int i = 0; i < 50000000 && !stop.load(); ++i) {
            s = s == 0 ? 255 : 0;
            rig->renderer.SetStrength(s);
        }
    });
    int counts[2] = {0, 0};
    for (int f = 0; f < 300; ++f) {
        rig->src = source; // sharpening at 255 works on the source in place
        rig->src.Point(rig->source);
        rig->Render();
        const int span = rig->renderer.GetDisparitySpan();
        std::vector<uint8_t> got = rig->out.y;
        got.insert(got.end(), rig->out.u.begin(), rig->out.u.end());
        const int which = got == want[0] ? 0 : got == want[1] ? 1 : -1;
        ASSERT_NE(which, -1) << "frame " << f << " mixes two strengths";
        EXPECT_EQ(span, which == 0 ? 0 : 15) << "frame " << f;
        ++counts[which];
    }
    stop.store(true);
    host.join();
    EXPECT_GT(counts[0] + counts[1], 0);
}

} // namespace
} // namespace qz
