// The stabiliser engine's motion analysis, driven through its ring and
// thread: pictures moved by known whole-pixel steps, cuts and flashes; what
// the analysis found is read from each frame's record at output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "filters/FrameSlotRecord.h"
#include "filters/Stabilizer.h"
#include "support/ThreadFixtures.h"

namespace qz {
namespace {

using testsupport::Watchdog;

// Value noise on two lattices (12 and 5 pixels), smoothly interpolated: no
// repeat anywhere, so the only good match of a block is its true one.
double Lattice(int i, int j, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u + salt * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double Noise(double x, double y, double cell, uint32_t salt) {
    const double gx = x / cell, gy = y / cell;
    const int i = static_cast<int>(std::floor(gx)), j = static_cast<int>(std::floor(gy));
    const double fx = gx - i, fy = gy - j;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = Lattice(i, j, salt) * (1 - sx) + Lattice(i + 1, j, salt) * sx;
    const double bottom = Lattice(i, j + 1, salt) * (1 - sx) + Lattice(i + 1, j + 1, salt) * sx;
    return top * (1 - sy) + bottom * sy;
}
uint8_t Texture(double x, double y) {
    const double v = 150 * Noise(x, y, 12, 1) + 105 * Noise(x, y, 5, 2);
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

class Engine {
public:
    // word3, word4: the frame description's aspect words (-1, -1: the
    // picture's own aspect; the width and height: square pixels).
    Engine(int w, int h, int crop = 50, float strength = 0.0f, int sideBySide = 0, int word3 = -1, int word4 = -1)
        : w_(w), h_(h) {
        s.SetStereo(sideBySide);
        EXPECT_TRUE(s.Init(crop, strength, w, h, word3, word4));
        s.GetLayout(&pitch_, &rows_, &frameBytes_);
        out_.resize(static_cast<size_t>(frameBytes_));
        s.SetOutputBuffer(out_.data());
        s.SetOutputCallback(&Engine::OnOutput, this);
        EXPECT_TRUE(s.StartThread());
    }
    ~Engine() { s.Close(); }
    // Luma from `luma(x, y)`, grey chroma.
    void Feed(const std::function<uint8_t(int, int)>& luma, int k, uint8_t chroma = 128) {
        int32_t count = 1, index = 0;
        uint8_t* b = s.GetWriteBuffer(&count, &index);
        ASSERT_NE(b, nullptr);
        std::memset(b, chroma, static_cast<size_t>(frameBytes_));
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) b[static_cast<size_t>(y) * pitch_ + x] = luma(x, y);
        auto* rec = reinterpret_cast<FrameSlotRecord*>(b + frameBytes_);
        std::memset(rec, 0, sizeof(*rec));
        rec->startTime = k;
        s.CommitWrite(1);
    }
    std::vector<FrameSlotRecord> DrainAll() {
        s.Drain();
        std::lock_guard<std::mutex> g(m_);
        return seen_;
    }
    Stabilizer s;

private:
    static void OnOutput(void* c, uint8_t* ring, uint8_t* out, int32_t frameBytes, int64_t, int64_t,
                         const StabilizerFrameValues*) {
        auto* e = static_cast<Engine*>(c);
        std::lock_guard<std::mutex> g(e->m_);
        e->seen_.push_back(*reinterpret_cast<const FrameSlotRecord*>(ring + frameBytes));
        e->inputs.emplace_back(ring, ring + frameBytes);
        e->outputs.emplace_back(out, out + frameBytes);
    }

public:
    std::vector<std::vector<uint8_t>> inputs, outputs; // read after DrainAll
    int32_t Pitch() const { return pitch_; }
    int32_t Rows() const { return rows_; }

private:
    int w_, h_;
    int32_t pitch_ = 0, rows_ = 0, frameBytes_ = 0;
    std::vector<uint8_t> out_;
    std::mutex m_;
    std::vector<FrameSlotRecord> seen_;
};

// The engine keeps the last frame of a drained sequence (read while the
// engine idles: the drain has returned).
bool WaitUntilSaved(Stabilizer& s) {
    for (int i = 0; i < 2000 && !s.HasLastFrame(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s.HasLastFrame();
}

struct Step {
    int x, y;
};

// Frame k shows the texture moved by the sum of the steps so far; a block
// of frame k is found in frame k - 1 displaced by minus the step.
void ExpectStepsRecovered(int w, int h, const std::vector<Step>& steps) {
    Watchdog dog("stabiliser analysis", 60);
    Engine e(w, h);
    int px = 0, py = 0;
    e.Feed([&](int x, int y) { return Texture(x, y); }, 0);
    for (size_t k = 0; k < steps.size(); ++k) {
        px += steps[k].x, py += steps[k].y;
        e.Feed([&](int x, int y) { return Texture(x - px, y - py); }, static_cast<int>(k) + 1);
    }
    const std::vector<FrameSlotRecord> seen = e.DrainAll();
    ASSERT_EQ(seen.size(), steps.size() + 1);
    EXPECT_EQ(seen[0].sceneCut, 1) << "the first frame of a sequence starts a shot";
    for (size_t k = 0; k < steps.size(); ++k) {
        const FrameSlotRecord& r = seen[k + 1];
        EXPECT_EQ(r.sequence, k + 1);
        EXPECT_EQ(r.sceneCut, 0) << "frame " << k + 1;
        EXPECT_EQ(r.dx, static_cast<float>(-steps[k].x)) << w << "x" << h << " frame " << k + 1;
        EXPECT_EQ(r.dy, static_cast<float>(-steps[k].y)) << w << "x" << h << " frame " << k + 1;
        EXPECT_LE(std::fabs(r.offsetX), 16.0f);
    }
}

TEST(StabilizerAnalysisThreaded, WholePixelStepsAreRecoveredExactly) {
    ExpectStepsRecovered(320, 240, {{3, -2}, {-4, 1}, {0, 0}, {2, 4}, {-1, -3}, {1, 0}});
}

// 960 lines are searched at half size: odd steps come from the full-size
// refinement around twice the half-size vector.
TEST(StabilizerAnalysisThreaded, OddStepsAtHalfSizeThroughTheRefinement) {
    ExpectStepsRecovered(1280, 960, {{3, -1}, {-5, 3}, {1, 1}, {-2, 0}});
}

// A A F A: the flash frame and the frame after it are both cleared of their
// cut marks, and the motion over the flash adds up to none.
TEST(StabilizerAnalysisThreaded, AFlashClearsBothCutMarks) {
    Watchdog dog("stabiliser flash", 60);
    Engine e(320, 240);
    const auto a = [](int x, int y) { return Texture(x, y); };
    const auto flash = [](int, int) { return static_cast<uint8_t>(250); };
    e.Feed(a, 0);
    e.Feed(a, 1);
    e.Feed(flash, 2);
    // A full look-ahead window behind, so that the re-test finds the frame
    // before the flash still queued.
    for (int k = 3; k < 40; ++k) e.Feed(a, k);
    const std::vector<FrameSlotRecord> seen = e.DrainAll();
    ASSERT_EQ(seen.size(), 40u);
    EXPECT_EQ(seen[1].sceneCut, 0);
    EXPECT_EQ(seen[2].sceneCut, 0) << "the flash frame";
    EXPECT_EQ(seen[3].sceneCut, 0) << "the frame after the flash";
    EXPECT_EQ(seen[2].dx + seen[3].dx, 0.0f);
    EXPECT_EQ(seen[2].dy + seen[3].dy, 0.0f);
}

// A A B B B: the re-tests against the frames before the cut confirm it.
TEST(StabilizerAnalysisThreaded, AConfirmedCutStays) {
    Watchdog dog("stabiliser cut", 60);
    Engine e(320, 240);
    const auto a = [](int x, int y) { return Texture(x, y); };
    const auto b = [](int x, int y) { return static_cast<uint8_t>(180 + Texture(x, y) / 4); };
    e.Feed(a, 0);
    e.Feed(a, 1);
    for (int k = 2; k < 5; ++k) e.Feed(b, k);
    // A later flash is still recognised: the counter went back to 0.
    const auto flash = [](int, int) { return static_cast<uint8_t>(5); };
    e.Feed(b, 5);
    e.Feed(flash, 6);
    for (int k = 7; k < 45; ++k) e.Feed(b, k);
    const std::vector<FrameSlotRecord> seen = e.DrainAll();
    ASSERT_EQ(seen.size(), 45u);
    const uint8_t want[8] = {1, 0, 1, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(seen[k].sceneCut, want[k]) << "frame " << k;
}

// A flat picture has no block worth measuring: no motion, and no division
// by the empty count.
TEST(StabilizerAnalysisThreaded, NoBlockLeftMeansNoMotion) {
    Watchdog dog("stabiliser flat", 60);
    Engine e(320, 240, 50, 0.02f);
    for (int k = 0; k < 4; ++k) e.Feed([](int, int) { return static_cast<uint8_t>(90); }, k);
    const std::vector<FrameSlotRecord> seen = e.DrainAll();
    ASSERT_EQ(seen.size(), 4u);
    for (const FrameSlotRecord& r : seen) {
        EXPECT_EQ(r.dx, 0.0f);
        EXPECT_EQ(r.dy, 0.0f);
        EXPECT_EQ(r.angle, 0.0);
    }
}

// After a drain the next sequence joins the saved last frame: its first
// frame's correction is the saved one less the motion to it, held within
// the margins on either side (a negative one stays negative).
TEST(StabilizerAnalysisThreaded, ANewSequenceJoinsTheSavedFrame) {
    Watchdog dog("stabiliser join", 60);
    Engine e(320, 240); // margins 16 x 12
    for (int k = 0; k < 6; ++k) e.Feed([](int x, int y) { return Texture(x, y); }, k);
    ASSERT_EQ(e.DrainAll().size(), 6u);
    EXPECT_TRUE(WaitUntilSaved(e.s));
    // The camera moves by (-3, 2): blocks are found at (+3, -2).
    for (int k = 6; k < 10; ++k) e.Feed([](int x, int y) { return Texture(x + 3, y - 2); }, k);
    const std::vector<FrameSlotRecord> seen = e.DrainAll();
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen[5].offsetX, 0.0f) << "a drain ends the path at the camera";
    EXPECT_EQ(seen[6].sceneCut, 0);
    EXPECT_EQ(seen[6].dx, 3.0f);
    EXPECT_EQ(seen[6].dy, -2.0f);
    EXPECT_EQ(seen[6].offsetX, -3.0f);
    EXPECT_EQ(seen[6].offsetY, 2.0f);
}

// Crop 0 is copy mode: every output byte is the input's, motion or not.
TEST(StabilizerAnalysisThreaded, CopyModeOutputIsByteExact) {
    Watchdog dog("stabiliser copy mode", 60);
    Engine e(320, 240, 0);
    EXPECT_EQ(e.s.Mode(), 0);
    for (int k = 0; k < 6; ++k) e.Feed([k](int x, int y) { return Texture(x - 2 * k, y + k); }, k, static_cast<uint8_t>(60 + k));
    const std::vector<FrameSlotRecord> seen = e.DrainAll();
    ASSERT_EQ(e.outputs.size(), 6u);
    for (size_t k = 0; k < 6; ++k) EXPECT_TRUE(e.outputs[k] == e.inputs[k]) << "frame " << k;
}

// Side-by-side, 162 columns (views of 81, off the 16-column grid): each
// view is cropped by itself and lands where it came from. Flat views stay
// flat under any crop, so every sample shows which view it came from.
TEST(StabilizerAnalysisThreaded, SideBySideViewsAreCorrectedEachInPlace) {
    Watchdog dog("stabiliser side by side", 60);
    const int W = 162, H = 90;
    for (const float strength : {0.0f, 0.02f}) {
        Engine e(W, H, 50, strength, 1);
        for (int k = 0; k < 5; ++k) e.Feed([](int x, int) { return static_cast<uint8_t>(x < W / 2 ? 50 : 200); }, k, 90);
        e.DrainAll();
        ASSERT_EQ(e.outputs.size(), 5u);
        const int P = e.Pitch();
        for (const auto& out : e.outputs) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < 2 * (W / 2); ++x)
                    ASSERT_EQ(out[static_cast<size_t>(y) * P + x], x < W / 2 ? 50 : 200) << x << "," << y << " strength " << strength;
            const size_t plane = static_cast<size_t>(P) * e.Rows();
            for (int y = 0; y < H / 2; ++y)
                for (int x = 0; x < W / 2; ++x) {
                    ASSERT_EQ(out[plane + static_cast<size_t>(y) * (P / 2) + x], 90) << "chroma " << x << "," << y;
                    ASSERT_EQ(out[plane * 5 / 4 + static_cast<size_t>(y) * (P / 2) + x], 90) << "chroma " << x << "," << y;
                }
        }
    }
}


// The luma of an output frame as doubles, for the measures below.
struct Luma {
    int w, h;
    std::vector<double> v;
    Luma(const std::vector<uint8_t>& frame, int w_, int h_, int pitch) : w(w_), h(h_), v(static_cast<size_t>(w_) * h_) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = frame[static_cast<size_t>(y) * pitch + x];
    }
    double At(double x, double y) const {
        const int ix = std::clamp(static_cast<int>(std::floor(x)), 0, w - 2), iy = std::clamp(static_cast<int>(std::floor(y)), 0, h - 2);
        const double fx = std::clamp(x - ix, 0.0, 1.0), fy = std::clamp(y - iy, 0.0, 1.0);
        const double* p = &v[static_cast<size_t>(iy) * w + ix];
        return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w] * (1 - fx) + p[w + 1] * fx) * fy;
    }
};

// Mean absolute difference between b and a seen rotated by `angle` about
// the centre and moved by (dx, dy), over every second sample of the middle
// half of the picture.
double Mismatch(const Luma& a, const Luma& b, double angle, double dx, double dy) {
    const double cx = a.w / 2.0, cy = a.h / 2.0, c = std::cos(angle), s = std::sin(angle);
    double sum = 0;
    int n = 0;
    for (int y = b.h / 4; y < 3 * b.h / 4; y += 2)
        for (int x = b.w / 4; x < 3 * b.w / 4; x += 2) {
            const double u = x - cx - dx, v = y - cy - dy;
            sum += std::fabs(b.v[static_cast<size_t>(y) * b.w + x] - a.At(cx + c * u + s * v, cy - s * u + c * v));
            ++n;
        }
    return sum / n;
}

// The whole-pixel move from a to b that matches best (rotation none).
Step BestShift(const Luma& a, const Luma& b, int range) {
    Step best{0, 0};
    double least = 1e30;
    for (int dy = -range; dy <= range; ++dy)
        for (int dx = -range; dx <= range; ++dx) {
            const double m = Mismatch(a, b, 0.0, dx, dy);
            if (m < least) least = m, best = {dx, dy};
        }
    return best;
}

// A hand-held clip: the camera jumps by up to 9 pixels from frame to frame
// around a fixed point, always within the crop margins (16 x 12). Cropped
// and shifted, consecutive output frames line up to a pixel (the path
// glides only where the drain ends it at the last camera position).
TEST(StabilizerAnalysisThreaded, AShakenClipComesOutSteady) {
    Watchdog dog("stabiliser shaken clip", 120);
    const int w = 320, h = 240, frames = 40;
    Engine e(w, h);
    std::vector<Step> camera;
    uint32_t seed = 12345;
    auto next = [&](int span) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % (2 * span + 1)) - span;
    };
    for (int k = 0; k < frames; ++k) camera.push_back(k == 0 ? Step{0, 0} : Step{next(5), next(4)});
    for (int k = 0; k < frames; ++k)
        e.Feed([&](int x, int y) { return Texture(x - camera[k].x, y - camera[k].y); }, k);
    ASSERT_EQ(e.DrainAll().size(), static_cast<size_t>(frames));
    int shaken = 0;
    for (int k = 1; k < frames; ++k) {
        const Luma a(e.inputs[k - 1], w, h, e.Pitch()), b(e.inputs[k], w, h, e.Pitch());
        const Step in = BestShift(a, b, 10);
        ASSERT_EQ(in.x, camera[k].x - camera[k - 1].x) << "the measure must see the input's own steps";
        ASSERT_EQ(in.y, camera[k].y - camera[k - 1].y);
        shaken += std::abs(in.x) >= 4 || std::abs(in.y) >= 4;
        const Luma c(e.outputs[k - 1], w, h, e.Pitch()), d(e.outputs[k], w, h, e.Pitch());
        const Step out = BestShift(c, d, 3);
        EXPECT_LE(std::abs(out.x), 1) << "frame " << k << ": input step " << in.x << "," << in.y;
        EXPECT_LE(std::abs(out.y), 1) << "frame " << k << ": input step " << in.x << "," << in.y;
    }
    EXPECT_GE(shaken, frames / 2) << "the clip must shake";
}

// The camera turns by 0.03 radians between frames 39 and 40 and then
// holds. Without rotation output 40 is turned against output 39 as the
// input is; with a rotation strength of 0.02 it is turned back by up to that
// much (all of it here, the turn being larger), so 0.01 of the turn is left
// between the two outputs, in the same sense. (The angle of a frame is smoothed once it is the newest frame but
// two of a full window, so the turn comes after the first 31 frames.)
TEST(StabilizerAnalysisThreaded, RotationIsCorrectedAgainstTheTurn) {
    Watchdog dog("stabiliser rotation", 120);
    const int w = 320, h = 240, frames = 46, at = 40;
    const double turn = 0.03;
    // The residual turn from output at - 1 to output at, searched with small
    // moves as the crop may shift as well.
    auto residual = [&](float strength) {
        Engine e(w, h, 50, strength, 0, w, h);
        EXPECT_EQ(e.s.Mode(), strength > 0 ? 2 : 1);
        for (int k = 0; k < frames; ++k)
            e.Feed([&](int x, int y) {
                const double a = k < at ? 0.0 : turn, c = std::cos(a), s = std::sin(a);
                const double u = x - w / 2.0, v = y - h / 2.0;
                return Texture(w / 2.0 + c * u + s * v, h / 2.0 - s * u + c * v);
            }, k);
        const std::vector<FrameSlotRecord> seen = e.DrainAll();
        EXPECT_EQ(seen.size(), static_cast<size_t>(frames));
        if (strength > 0) {
            EXPECT_NEAR(seen[at].angle, turn, 0.005) << "the analysis must see the turn";
        }
        const Luma a(e.outputs[at - 1], w, h, e.Pitch()), b(e.outputs[at], w, h, e.Pitch());
        double best = 0, least = 1e30;
        for (int i = -24; i <= 24; ++i)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const double m = Mismatch(a, b, i * 0.0025, dx, dy);
                    if (m < least) least = m, best = i * 0.0025;
                }
        return best;
    };
    const double without = residual(0.0f), with = residual(0.02f);
    // The crop scales the picture about its centre, which leaves angles alone.
    EXPECT_NEAR(without, turn, 0.0026) << "the measure must see the input's own turn";
    // The correction is the strength itself: the turn exceeds it.
    EXPECT_NEAR(with, turn - 0.02, 0.0026) << "turned by " << with << " against " << without << " uncorrected";
}

} // namespace
} // namespace qz
