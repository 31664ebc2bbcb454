// The engine's finishing of one slot on the output thread: the job turned
// into the output picture, the focus, the blend skipped on a scene change,
// the history taken after the blend and before any blur, and the blurs at
// the radii of the output size. The test plays the output thread; the jobs
// carry no source frame, so the renderer leaves them alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/VideoFrame.h"
#include "stereo/DepthFinishing.h"
#include "stereo/DepthSlot.h"
#include "stereo/StereoDepthEngine.h"

namespace qz {
namespace {

// The fixed analysis picture: 480 x 360 in a 512 x 400 padded plane.
constexpr int kAw = 480, kAh = 360, kPw = 512, kPh = 400;
constexpr size_t kPlane = static_cast<size_t>(kPw) * kPh;

struct Fixture {
    StereoDepthEngine engine{1};
    VideoFrame job, analysis;
    std::vector<uint8_t> luma = std::vector<uint8_t>(kPlane), output;
    DepthSlot* slot = nullptr;

    Fixture(int outputWidth, int outputHeight) : output(static_cast<size_t>(outputWidth) * outputHeight * 3 / 2) {
        FrameInfo a = MakeFrameInfo(kAw, kAh);
        a.pitch = kPw;
        engine.SetFrameInfo(&a, kPw, kPh, outputWidth, outputHeight, outputWidth, 1920, 1080, 1952);
        engine.Reset();
        slot = engine.slots.At(0);
        job.depthSlot = slot;
        analysis.planes.y = luma.data();
        job.analysisCur = &analysis;
        job.info = MakeFrameInfo(1920, 1080, outputWidth, outputHeight);
        const size_t y = static_cast<size_t>(outputWidth) * outputHeight;
        job.outputPlanes.y = output.data();
        job.outputPlanes.v = output.data() + y;
        job.outputPlanes.u = output.data() + y * 5 / 4;
    }
    uint8_t* Map() { return slot->depthMap; }
    uint8_t& Last(int x, int y) { return engine.lastDepth[static_cast<size_t>(y) * kPw + x]; }
};

// What the finishing must leave, from the plane steps at the plain kernels:
// the history after prior and blend, and the final map.
struct Expected {
    std::vector<uint8_t> history, final;
};

Expected Model(const std::vector<uint8_t>& estimate, const std::vector<uint8_t>& last, const DepthSlot& s,
               int focusX, int focusY, const std::vector<uint8_t>& luma, DepthBlurRadii radii) {
    const DepthFilterKernels& k = DepthFilterKernelsFor(Isa::Scalar);
    std::vector<uint8_t> m = estimate;
    ApplyCentrePriorPlane(k, m.data() + 16 * kPw + 16, kPw, kAw, kAh, focusX - 16, focusY - 16, 32, 41);
    if (!s.sceneChange) {
        BlendAlongMotion(k, m.data(), last.data(), kPw, kPh, s.records, s.activeTop, s.activeBottom);
        FillDepthBorders(m.data(), kPw, kPh, s.activeTop, s.activeBottom);
    }
    Expected e{m, {}};
    std::vector<int16_t> sums(static_cast<size_t>(kPw) * (kPh + 4));
    std::vector<uint8_t> half(kPlane / 4);
    BlurDepthPlane(k, m.data(), kPw, kPh, radii.first, {sums.data(), kPw}, half.data());
    AddLumaCuePlane(k, m.data() + 16 * kPw + 16, kPw, luma.data() + 16 * kPw + 16, kPw, kAw, kAh);
    BlurDepthPlane(k, m.data(), kPw, kPh, radii.second, {sums.data(), kPw}, half.data());
    e.final = m;
    return e;
}

void Randomise(std::vector<uint8_t>& v, std::mt19937& rng) {
    for (auto& b : v) b = static_cast<uint8_t>(rng());
}

TEST(DepthFinishingEngine, JobBecomesTheOutputPicture) {
    Fixture f(1920, 1080);
    ASSERT_TRUE(f.engine.IsSetUp());
    // A job without a slot is left as it is.
    f.job.info.width = 480;
    f.job.depthSlot = nullptr;
    f.engine.FinishAndRender(&f.job);
    EXPECT_EQ(f.job.info.width, 480);
    EXPECT_EQ(f.job.planes.innerY, nullptr);
    f.job.depthSlot = f.slot;
    f.engine.FinishAndRender(&f.job);
    EXPECT_EQ(f.job.info.width, 1920);
    EXPECT_EQ(f.job.info.height, 1080);
    EXPECT_EQ(f.job.info.pitch, 1920);
    EXPECT_EQ(f.job.planes.innerY, f.job.outputPlanes.y);
    EXPECT_EQ(f.job.planes.innerU, f.job.outputPlanes.u);
    EXPECT_EQ(f.job.planes.innerV, f.job.outputPlanes.v);
}

TEST(DepthFinishingEngine, SceneChangeTakesTheEstimatorsFocusAndSkipsTheBlend) {
    Fixture f(1920, 1080);
    f.engine.focusX = 100;
    f.engine.focusY = 300;
    std::memset(f.engine.lastDepth, 200, kPlane);
    std::memset(f.Map(), 0, kPlane);
    f.slot->sceneChange = 1;
    f.slot->focusX = 256;
    f.slot->focusY = 196;
    f.slot->activeTop = 8;
    f.slot->activeBottom = 187;
    f.engine.FinishAndRender(&f.job);
    EXPECT_EQ(f.engine.focusX, 256);
    EXPECT_EQ(f.engine.focusY, 196);
    // The history holds the prior alone: 127 at the focus, 38 at 200
    // columns from it; nothing of the previous 200, no border fill.
    EXPECT_EQ(f.Last(256, 196), 127);
    EXPECT_EQ(f.Last(456, 196), 38);
    EXPECT_EQ(f.Last(56, 196), 38);
    EXPECT_EQ(f.Last(5, 196), 0);
    EXPECT_EQ(f.Last(256, 5), 0);
}

TEST(DepthFinishingEngine, FocusMovesATenthAndTheBlendKeeps250Of256) {
    Fixture f(1920, 1080);
    f.engine.focusX = 246;
    f.engine.focusY = 196;
    std::memset(f.engine.lastDepth, 200, kPlane);
    std::memset(f.Map(), 0, kPlane);
    f.slot->sceneChange = 0;
    f.slot->focusX = 346; // (346 + 9 x 246 + 5) / 10 = 256
    f.slot->focusY = 196;
    f.slot->activeTop = 8;
    f.slot->activeBottom = 187;
    f.engine.FinishAndRender(&f.job);
    EXPECT_EQ(f.engine.focusX, 256);
    EXPECT_EQ(f.engine.focusY, 196);
    // Prior 127 at the focus, then (127 x 256 + 73 x 250) >> 8 = 198, and the
    // border columns and rows filled from it.
    EXPECT_EQ(f.Last(256, 196), 198);
    EXPECT_EQ(f.Last(0, 196), f.Last(20, 196));
    EXPECT_EQ(f.Last(511, 196), f.Last(491, 196));
    EXPECT_EQ(0, std::memcmp(&f.Last(0, 0), &f.Last(0, 36), kPw));
}

// The history equals the blended map before the blurs, and the final map the
// blurs at the output's radii around the luma cue.
TEST(DepthFinishingEngine, HistoryIsTakenBeforeTheBlursAtTheOutputsRadii) {
    struct Case {
        int ow, oh;
        DepthBlurRadii radii;
        bool sceneChange;
    };
    for (const Case& c : {Case{1920, 1080, {3, 1}, false}, Case{960, 540, {6, 2}, false},
                          Case{5760, 2160, {0, 1}, false}, Case{1920, 1080, {3, 1}, true}}) {
        SCOPED_TRACE(testing::Message() << c.ow << "x" << c.oh << (c.sceneChange ? " cut" : ""));
        Fixture f(c.ow, c.oh);
        ASSERT_TRUE(f.engine.IsSetUp());
        ASSERT_EQ(DepthBlurRadiiFor(DepthEnlargement(c.ow, c.oh, kAw, kAh)), c.radii);
        std::mt19937 rng(21);
        std::vector<uint8_t> estimate(kPlane), last(kPlane);
        Randomise(estimate, rng);
        Randomise(last, rng);
        Randomise(f.luma, rng);
        std::memcpy(f.Map(), estimate.data(), kPlane);
        std::memcpy(f.engine.lastDepth, last.data(), kPlane);
        const int blocks = (kPw / 16) * (kPh / 16);
        for (int i = 0; i < blocks; ++i) {
            BlockRecord& r = f.slot->records[i];
            r = BlockRecord{};
            r.mvx = static_cast<int>(rng() % 9) - 4;
            r.mvy = static_cast<int>(rng() % 9) - 4;
            r.flags = static_cast<int>(rng() & 3);
        }
        f.slot->sceneChange = c.sceneChange ? 1 : 0;
        f.slot->focusX = 200;
        f.slot->focusY = 150;
        f.slot->activeTop = 20;
        f.slot->activeBottom = 170;
        f.engine.focusX = 200;
        f.engine.focusY = 150;
        const Expected want = Model(estimate, last, *f.slot, 200, 150, f.luma, c.radii);
        f.engine.FinishAndRender(&f.job);
        EXPECT_EQ(0, std::memcmp(f.engine.lastDepth, want.history.data(), kPlane)) << "history";
        EXPECT_EQ(0, std::memcmp(f.Map(), want.final.data(), kPlane)) << "finished map";
        EXPECT_NE(0, std::memcmp(f.Map(), f.engine.lastDepth, kPlane)) << "the history must not be blurred";
    }
}

TEST(DepthFinishingEngine, StepsWorkAtTheEnginesGeometry) {
    Fixture f(1920, 1080);
    // A 255 impulse inside the map through the engine's own box filters:
    // full size 5x5, full size 3x3 and the half-size 3x3.
    for (int which = 0; which < 3; ++which) {
        std::vector<uint8_t> m(kPlane, 0);
        const int w = which == 2 ? kPw / 2 : kPw;
        m[static_cast<size_t>(100) * w + 100] = 255;
        if (which == 0) f.engine.BoxFilter5x5(m.data(), m.data());
        else f.engine.BoxFilter3x3(m.data(), m.data(), which == 2);
        const int reach = which == 0 ? 2 : 1, value = which == 0 ? 10 : 28;
        EXPECT_EQ(m[static_cast<size_t>(100 + reach) * w + 100 - reach], value) << which;
        EXPECT_EQ(m[static_cast<size_t>(100 + reach + 1) * w + 100], 0) << which;
    }
    // The luma cue reads the analysis luma at the same pixel of its padded
    // plane: 160 >> 4 = 10, up to the width rounded to 16 (480 already).
    std::memset(f.Map(), 50, kPlane);
    std::memset(f.luma.data(), 160, kPlane);
    f.engine.AddLumaCue(&f.job, f.slot);
    EXPECT_EQ(f.Map()[16 * kPw + 16], 60);
    EXPECT_EQ(f.Map()[375 * kPw + 495], 60);
    EXPECT_EQ(f.Map()[375 * kPw + 496], 50);
    EXPECT_EQ(f.Map()[15 * kPw + 16], 50);
    EXPECT_EQ(f.Map()[376 * kPw + 16], 50);
}

} // namespace
} // namespace qz
