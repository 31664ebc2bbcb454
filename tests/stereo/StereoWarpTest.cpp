// Stereo row warp: tables, strength and whole side-by-side frames against
// pictures worked out by hand (strength 0 makes every stretch a plain ratio
// of the widths) and against a float model of the row stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "common/VideoFrame.h"
#include "stereo/RowWarper.h"
#include "stereo/StereoWarp.h"
#include "stereo/StereoWarpModel.h"

namespace qz {
namespace {

// A 4:2:0 input picture in three exactly sized planes (the sanitizer sees
// any read past a plane), pitch `pitch`, chroma pitch pitch / 2.
struct Source {
    int width, height, pitch;
    std::vector<uint8_t> y, u, v;
    VideoFrame frame;
    Source(int w, int h, int p)
        : width(w), height(h), pitch(p), y(static_cast<size_t>(p) * h), u(static_cast<size_t>(p / 2) * (h / 2)),
          v(u.size()) {
        frame.info.width = w;
        frame.info.height = h;
        frame.info.pitch = p;
        frame.planes.innerY = y.data();
        frame.planes.innerU = u.data();
        frame.planes.innerV = v.data();
    }
    void FillRandom(uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = static_cast<uint8_t>(rng());
    }
    void FillUniform(uint8_t luma, uint8_t cu, uint8_t cv) {
        std::fill(y.begin(), y.end(), luma);
        std::fill(u.begin(), u.end(), cu);
        std::fill(v.begin(), v.end(), cv);
    }
    uint8_t Y(int x, int r) const { return y[static_cast<size_t>(r) * pitch + x]; }
    uint8_t U(int x, int r) const { return u[static_cast<size_t>(r) * (pitch / 2) + x]; }
    uint8_t V(int x, int r) const { return v[static_cast<size_t>(r) * (pitch / 2) + x]; }
};

// An output frame with its own output-size set of ow x oh, filled with a
// guard value so that any byte left unwritten shows.
struct Job {
    VideoFrame frame;
    int ow, oh;
    Job(int w, int h, int ow_, int oh_) : ow(ow_), oh(oh_) {
        frame.info.width = w;
        frame.info.height = h;
        frame.info.pitch = w;
        frame.info.outputWidth = ow;
        frame.info.outputHeight = oh;
        EXPECT_TRUE(frame.Allocate(false, true, 16, w, h));
        std::fill(frame.outputPlanes.buffer, frame.outputPlanes.buffer + static_cast<size_t>(ow) * oh * 3 / 2, 0xA5);
    }
    void Link(Source& prev, Source& next) {
        frame.prevSource = &prev.frame;
        frame.nextSource = &next.frame;
    }
    uint8_t Y(int x, int r) const { return frame.outputPlanes.y[static_cast<size_t>(r) * ow + x]; }
    uint8_t U(int x, int r) const { return frame.outputPlanes.u[static_cast<size_t>(r) * (ow / 2) + x]; }
    uint8_t V(int x, int r) const { return frame.outputPlanes.v[static_cast<size_t>(r) * (ow / 2) + x]; }
};

void Configure(StereoWarp& w, const Source& s, const Job& j, uint32_t strength) {
    w.SetStrength(strength);
    w.SetFrameInfo(s.width, s.height, s.pitch, j.ow, j.oh, j.ow);
}

// ---- tables and strength ----

TEST(RowWarper, ScalesFollowTheStrength) {
    RowWarper w;
    EXPECT_EQ(w.TopScale(), 0.9155f);
    EXPECT_EQ(w.BottomScale(), 0.974f);
    w.SetGeometry(64, 8, 64, 64, 8, 64);
    std::vector<uint8_t> src(64 * 8, 50), dst(64 * 8);
    struct Case {
        int strength;
        double top, bottom;
    };
    for (Case c : {Case{255, 0.8317, 0.9482}, Case{128, 0.9155, 0.974}, Case{0, 1.0, 1.0}, Case{64, 0.95775, 0.987}}) {
        SCOPED_TRACE(c.strength);
        w.SetStrength(c.strength);
        w.WarpPlane(src.data(), dst.data());
        EXPECT_EQ(w.AppliedStrength(), c.strength);
        EXPECT_NEAR(w.TopScale(), c.top, 5e-5);
        EXPECT_NEAR(w.BottomScale(), c.bottom, 5e-5);
    }
}

TEST(RowWarper, OnlyThirdsOccurAsWeights) {
    const std::set<int> allowed = {0, 5461, 10923, 16384};
    struct Geometry {
        int srcW, viewW, rows;
    };
    for (Geometry g : {Geometry{1920, 1920, 1080}, Geometry{1280, 960, 720}, Geometry{720, 960, 480}, Geometry{37, 50, 3}})
        for (int s : {0, 1, 77, 128, 200, 255}) {
            SCOPED_TRACE(testing::Message() << g.srcW << "/" << g.viewW << " s " << s);
            RowWarper w;
            w.SetStrength(s);
            std::vector<uint8_t> src(static_cast<size_t>(g.srcW) * g.rows), dst(static_cast<size_t>(g.viewW) * g.rows);
            w.SetGeometry(g.srcW, g.rows, g.srcW, g.viewW, g.rows, g.viewW);
            w.WarpPlane(src.data(), dst.data());
            const size_t n = static_cast<size_t>(w.HalfViewWidth()) * g.rows;
            std::set<int> seen;
            for (size_t i = 0; i < n; ++i) {
                const int w0 = w.WeightTable()[2 * i], w1 = w.WeightTable()[2 * i + 1];
                ASSERT_EQ(w0 + w1, 16384);
                ASSERT_TRUE(allowed.count(w1)) << w1;
                // Both taps inside the source half: index + 1 <= half width - 1.
                ASSERT_LE(static_cast<int32_t>(w.IndexTable()[i]), g.srcW / 2 - 2);
                ASSERT_GE(static_cast<int32_t>(w.IndexTable()[i]), 0);
                seen.insert(w1);
            }
            EXPECT_TRUE(seen.count(0));
        }
}

// Strength 0 and equal widths: every pair is (16384, 0), except the
// outermost column, which takes the last sample through (0, 16384); the
// plane comes out unchanged.
TEST(RowWarper, StrengthZeroWithEqualWidthsIsTheIdentity) {
    const int w = 720, h = 16, pitch = 752;
    RowWarper rw;
    rw.SetStrength(0);
    rw.SetGeometry(w, h, pitch, w, h, w);
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * h), dst(static_cast<size_t>(w) * h, 0xA5);
    std::mt19937 rng(11);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    rw.WarpPlane(src.data(), dst.data());
    const int cv = w / 2;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < cv; ++c) {
            const size_t e = static_cast<size_t>(r) * cv + c;
            const bool outer = c == cv - 1;
            ASSERT_EQ(rw.IndexTable()[e], static_cast<uint32_t>(outer ? cv - 2 : c)) << r << "," << c;
            ASSERT_EQ(rw.WeightTable()[2 * e + 1], outer ? 16384 : 0) << r << "," << c;
        }
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(dst[static_cast<size_t>(r) * w + x], src[static_cast<size_t>(r) * pitch + x]) << x << "," << r;
}

// A ramp (sample = column) shows where each output column samples: the
// right half at column cs + c * A_r / cv, the left half mirrored, with A_r
// falling linearly from cs * top to cs * bottom; fractions in thirds and the
// truncating shift keep the result within one level of the float model.
TEST(RowWarper, RowsStretchAboutTheCentreAsModelled) {
    const int w = 240, h = 9, cs = w / 2, cv = w / 2;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h), dst(src.size(), 0xA5);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) src[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>(x);
    for (int s : {128, 255}) {
        SCOPED_TRACE(s);
        RowWarper rw;
        rw.SetStrength(s);
        rw.SetGeometry(w, h, w, w, h, w);
        rw.WarpPlane(src.data(), dst.data());
        const double top = 1.0 - 0.00066015637 * s, bottom = 1.0 - 0.00020312518 * s;
        for (int r = 0; r < h; ++r) {
            const double a = cs * (top + (bottom - top) * r / (h - 1));
            for (int c = 0; c < cv; ++c) {
                const double p = c * a / cv;
                const uint8_t* row = &dst[static_cast<size_t>(r) * w];
                // The last columns keep both taps inside the source: one more level there.
                const double tol = p < a - 2 ? 1.01 : 2.05;
                ASSERT_NEAR(row[cv + c], cs + p, tol) << r << "," << c;
                ASSERT_NEAR(row[cv - 1 - c], cs - 1 - p, tol) << r << "," << c;
            }
            // The centre pair comes straight from the source centre pair.
            EXPECT_EQ(dst[static_cast<size_t>(r) * w + cv], cs);
            EXPECT_EQ(dst[static_cast<size_t>(r) * w + cv - 1], cs - 1);
        }
        // The outermost column of the top row reaches about cs * (1 - top) from the edge.
        EXPECT_NEAR(dst[static_cast<size_t>(w - 1)], cs + cs * top, 2.05);
    }
}

TEST(StereoWarp, StrengthIsKeptAsSetAndUsedClamped) {
    struct Case {
        uint32_t set;
        int used;
    };
    for (Case c : {Case{300, 255}, Case{static_cast<uint32_t>(-1), 0}, Case{0, 0}, Case{200, 200}, Case{255, 255}}) {
        SCOPED_TRACE(c.set);
        StereoWarp w;
        uint32_t got = 7;
        EXPECT_EQ(w.GetStrength(&got), 128u);
        w.SetStrength(c.set);
        EXPECT_EQ(w.GetStrength(&got), c.set);
        EXPECT_EQ(got, c.set);
        EXPECT_EQ(w.LumaWarper().RequestedStrength(), c.used);
        EXPECT_EQ(w.ChromaWarper().RequestedStrength(), c.used);
    }
    // 300 warps exactly as 255 does.
    Source s(64, 16, 64);
    s.FillRandom(3);
    Job a(64, 16, 128, 16), b(64, 16, 128, 16);
    a.Link(s, s);
    b.Link(s, s);
    StereoWarp wa, wb;
    Configure(wa, s, a, 300);
    Configure(wb, s, b, 255);
    wa.Process(&a.frame);
    wb.Process(&b.frame);
    EXPECT_TRUE(std::equal(a.frame.outputPlanes.buffer, a.frame.outputPlanes.buffer + 128 * 16 * 3 / 2,
                           b.frame.outputPlanes.buffer));
}

// ---- whole frames ----

// Strength 0, input 720 x 480 into 1440 x 480: the left view is the previous
// frame unchanged, the right view the current one, every byte written.
TEST(StereoWarp, StrengthZeroSideBySideIsPreviousThenCurrent) {
    Source prev(720, 480, 752), next(720, 480, 752);
    prev.FillRandom(1);
    next.FillRandom(2);
    // Close enough to be one scene: the previous frame stays the left source.
    for (size_t i = 0; i < next.y.size(); ++i) next.y[i] = static_cast<uint8_t>(prev.y[i] ^ 1);
    Job j(720, 480, 1440, 480);
    j.Link(prev, next);
    StereoWarp w;
        Configure(w, prev, j, 0);
    w.Process(&j.frame);
    EXPECT_EQ(j.frame.info.width, 1440);
    EXPECT_EQ(j.frame.info.height, 480);
    EXPECT_EQ(j.frame.info.pitch, 1440);
    EXPECT_EQ(j.frame.planes.innerY, j.frame.outputPlanes.y);
    EXPECT_EQ(j.frame.planes.innerU, j.frame.outputPlanes.u);
    EXPECT_EQ(j.frame.planes.innerV, j.frame.outputPlanes.v);
    for (int r = 0; r < 480; ++r)
        for (int x = 0; x < 720; ++x) {
            ASSERT_EQ(j.Y(x, r), prev.Y(x, r)) << x << "," << r;
            ASSERT_EQ(j.Y(720 + x, r), next.Y(x, r)) << x << "," << r;
        }
    for (int r = 0; r < 240; ++r)
        for (int x = 0; x < 360; ++x) {
            ASSERT_EQ(j.U(x, r), prev.U(x, r));
            ASSERT_EQ(j.V(x, r), prev.V(x, r));
            ASSERT_EQ(j.U(360 + x, r), next.U(x, r));
            ASSERT_EQ(j.V(360 + x, r), next.V(x, r));
        }
}

// Uniform pictures show which frame the left view came from.
TEST(StereoWarp, LeftViewSourceFollowsTheSceneTest) {
    struct Case {
        const char* what;
        uint8_t prev, next;
        bool sameFrame;
        uint8_t left;
    };
    for (Case c : {Case{"one scene", 100, 110, false, 100}, Case{"a cut", 20, 200, false, 200},
                   Case{"first frame", 60, 60, true, 60}}) {
        SCOPED_TRACE(c.what);
        Source prev(320, 360, 352), next(320, 360, 352);
        prev.FillUniform(c.prev, 90, 160);
        next.FillUniform(c.next, 91, 161);
        Job j(320, 360, 640, 360);
        j.Link(c.sameFrame ? next : prev, next);
        if (c.sameFrame) next.FillUniform(c.prev, 90, 160);
        StereoWarp w;
        Configure(w, prev, j, 128);
        w.Process(&j.frame);
        const bool fromNext = c.left == c.next && !c.sameFrame;
        for (int r = 0; r < 360; r += 7)
            for (int x = 0; x < 320; x += 3) ASSERT_EQ(j.Y(x, r), c.left) << x << "," << r;
        EXPECT_EQ(j.U(5, 5), fromNext ? 91 : 90);
        EXPECT_EQ(j.V(100, 100), fromNext ? 161 : 160);
        EXPECT_EQ(j.Y(320, 0), c.sameFrame ? c.prev : c.next);
    }
}

int ExpectedLeft(const std::vector<uint8_t>& plane, int pitch, int row, int x, int cs, int cv) {
    return stereotest::ExpectedLeftAt(&plane[static_cast<size_t>(row) * pitch], x, cs, cv);
}

// The host sets an output that is not twice the input: the right view is
// clipped to its half and to the output height, the left view repeats the
// last source row below the source, and the rest of the right view is black.
TEST(StereoWarp, OutputSizesOtherThanDoubleWidthStayInsideTheFrame) {
    struct Case {
        int w, h, ow, oh;
    };
    // 66 wide: views of 33, one column after the left view and one chroma
    // column after the right view are covered by neither: black.
    for (Case c : {Case{1920, 1080, 1920, 1080}, Case{1280, 720, 1920, 1080}, Case{720, 576, 1280, 480},
                   Case{64, 32, 66, 30}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh);
        const int pitch = ((c.w + 15) & ~15) + 32;
        Source prev(c.w, c.h, pitch), next(c.w, c.h, pitch);
        prev.FillRandom(5);
        next.y = prev.y;
        next.u = prev.u;
        next.v = prev.v;
        for (size_t i = 0; i < next.y.size(); i += 3) next.y[i] = static_cast<uint8_t>(next.y[i] + 1);
        Job j(c.w, c.h, c.ow, c.oh);
        j.Link(prev, next);
        StereoWarp w;
        Configure(w, prev, j, 0);
        w.Process(&j.frame);
        const int view = c.ow / 2, cols = std::min(c.w, view), rows = std::min(c.h, c.oh);
        for (int r = 0; r < c.oh; ++r) {
            const int sr = std::min(r, c.h - 1);
            for (int x = 2 * view; x < c.ow; ++x) ASSERT_EQ(j.Y(x, r), 16);
            for (int x = 0; x < view; ++x) {
                const int left = x < 2 * (view / 2) ? ExpectedLeft(prev.y, pitch, sr, x, c.w / 2, view / 2) : 16;
                ASSERT_EQ(j.Y(x, r), left) << x << "," << r;
                const int want = (r < rows && x < cols) ? next.Y(x, r) : 16;
                ASSERT_EQ(j.Y(view + x, r), want) << view + x << "," << r;
            }
        }
        const int cview = c.ow / 4, ccols = std::min(c.w / 2, cview), crows = std::min(c.h / 2, c.oh / 2);
        for (int r = 0; r < c.oh / 2; ++r) {
            const int sr = std::min(r, c.h / 2 - 1);
            for (int x = 2 * cview; x < c.ow / 2; ++x) {
                ASSERT_EQ(j.U(x, r), 128);
                ASSERT_EQ(j.V(x, r), 128);
            }
            for (int x = 0; x < cview; ++x) {
                const bool warped = x < 2 * (cview / 2);
                ASSERT_EQ(j.U(x, r), warped ? ExpectedLeft(prev.u, pitch / 2, sr, x, c.w / 4, cview / 2) : 128) << x << "," << r;
                ASSERT_EQ(j.V(x, r), warped ? ExpectedLeft(prev.v, pitch / 2, sr, x, c.w / 4, cview / 2) : 128) << x << "," << r;
                const bool inside = r < crows && x < ccols;
                ASSERT_EQ(j.U(cview + x, r), inside ? next.U(x, r) : 128);
                ASSERT_EQ(j.V(cview + x, r), inside ? next.V(x, r) : 128);
            }
        }
    }
}

TEST(StereoWarp, JobWithoutOutputSetIsLeftAlone) {
    Source s(64, 16, 64);
    VideoFrame job;
    job.info.width = 64;
    job.info.height = 16;
    job.info.outputWidth = 128;
    job.info.outputHeight = 16;
    job.prevSource = job.nextSource = &s.frame;
    StereoWarp w;
    w.SetFrameInfo(64, 16, 64, 128, 16, 128);
    w.Process(&job);
    EXPECT_EQ(job.info.width, 64);
    EXPECT_EQ(job.planes.innerY, nullptr);
}

} // namespace
} // namespace qz
