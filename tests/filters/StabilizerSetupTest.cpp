// The stabiliser engine's set-up numbers and its path smoothing, worked out
// by hand (the engine thread is never started here).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/Stabilizer.h"

namespace qz {
namespace {

TEST(StabilizerSetup, InitSizesTheEngineForTheFrame) {
    struct Case {
        int crop;
        float strength;
        int w, h, sideBySide;
        int mode, mx, my;
        bool half;
        int aw, ah, pitch, alignedH;
        int frameBytes;
    };
    const Case cases[] = {
        // 1080p: half-size analysis, 1920 * 3 * 1088 / 2 bytes a frame.
        {50, 0.0f, 1920, 1080, 0, 1, 96, 54, true, 960, 540, 960, 544, 3133440},
        // What SetLevel(50, automatic) makes of 720p: crop 38, strength 0.025.
        {38, 0.025f, 1280, 720, 0, 2, 48, 27, false, 1280, 720, 1280, 720, 1280 * 3 * 720 / 2},
        // The half-size threshold.
        {50, 0.0f, 1280, 959, 0, 1, 64, 47, false, 1280, 959, 1280, 960, 1280 * 3 * 960 / 2},
        {50, 0.0f, 1280, 960, 0, 1, 64, 48, true, 640, 480, 640, 480, 1280 * 3 * 960 / 2},
        // No crop: copy.
        {0, 0.02f, 640, 480, 0, 0, 0, 0, false, 640, 480, 640, 480, 640 * 3 * 480 / 2},
        // Side-by-side: the margins of one view, the left view analysed.
        {50, 0.0f, 1920, 1080, 1, 1, 48, 54, true, 480, 540, 480, 544, 3133440},
        {50, 0.01f, 1000, 500, 1, 2, 25, 25, false, 500, 500, 512, 512, 1008 * 3 * 512 / 2},
    };
    for (const Case& c : cases) {
        Stabilizer s;
        s.SetStereo(c.sideBySide);
        ASSERT_TRUE(s.Init(c.crop, c.strength, c.w, c.h, -1, -1)) << c.w << "x" << c.h;
        int32_t pitch = 0, alignedH = 0, frameBytes = 0;
        s.GetLayout(&pitch, &alignedH, &frameBytes);
        EXPECT_EQ(s.Mode(), c.mode) << c.w << "x" << c.h;
        EXPECT_EQ(s.MarginX(), c.mx) << c.w << "x" << c.h;
        EXPECT_EQ(s.MarginY(), c.my) << c.w << "x" << c.h;
        EXPECT_EQ(frameBytes, c.frameBytes) << c.w << "x" << c.h;
        EXPECT_EQ(s.Ring().BufferSize(), static_cast<size_t>((c.frameBytes + 255) & ~15)) << c.w << "x" << c.h;
        EXPECT_EQ(s.HalfSizeAnalysis(), c.half) << c.w << "x" << c.h;
        EXPECT_EQ(s.AnalysisWidth(), c.aw) << c.w << "x" << c.h;
        EXPECT_EQ(s.AnalysisHeight(), c.ah) << c.w << "x" << c.h;
        EXPECT_EQ(s.AnalysisPitch(), c.pitch) << c.w << "x" << c.h;
        EXPECT_EQ(s.AnalysisAlignedHeight(), c.alignedH) << c.w << "x" << c.h;
    }
}

TEST(StabilizerSetup, InitBuffersAndRefusals) {
    Stabilizer s;
    ASSERT_TRUE(s.Init(50, 0.0f, 1920, 1080, -1, -1));
    EXPECT_EQ(s.Ring().BufferSize(), 3133680u);
    EXPECT_FALSE(s.Init(50, 0.0f, 0, 1080, -1, -1));
    EXPECT_FALSE(s.Init(50, 0.0f, 1920, 0, -1, -1));
    // A side-by-side frame too narrow to split into views is refused, so
    // that the filter sends it on unstabilised.
    s.SetStereo(1);
    EXPECT_FALSE(s.Init(50, 0.0f, 1, 16, -1, -1));
    EXPECT_FALSE(s.Init(50, 0.0f, 63, 16, -1, -1));
    EXPECT_TRUE(s.Init(50, 0.0f, 64, 16, -1, -1));
}

// Rotation strength 0 leaves the warper's margins as Init computed them; a
// zero aspect word with a strength no longer stalls Init.
TEST(StabilizerSetup, WarperMarginsFollowTheStrength) {
    Stabilizer s;
    ASSERT_TRUE(s.Init(38, 0.0f, 1280, 720, -1, -1));
    EXPECT_EQ(s.Warper().MarginX(), 48);
    EXPECT_EQ(s.Warper().MarginY(), 27);
    ASSERT_TRUE(s.Init(38, 0.025f, 1280, 720, 0, 9));
    EXPECT_GE(s.Warper().MarginX(), 50);
    EXPECT_EQ(s.MarginX(), 48) << "the path keeps the margins it was given";
}

TEST(StabilizerSmoothing, TrajectoryTable) {
    struct Case {
        std::vector<float> in;
        int margin;
        bool flush;
        std::vector<float> out;
        int adjustments;
    };
    const Case cases[] = {
        // A drift within the margin: the corrections hold the camera still.
        {{0, 4, 4}, 10, false, {0, -4, -8}, 0},
        // With flush the path ends where the camera is.
        {{0, 4, 4}, 10, true, {0, 0, 0}, 0},
        // A jump past the margin: the end trails by margin - 0.1 and two
        // points are anchored at that slack.
        {{0, 0, 10, 0, 0}, 2, false, {0, 1.9f, -1.9f, -1.9f, -1.9f}, 2},
        // A single frame, or a margin under a pixel: no correction.
        {{7}, 10, false, {0}, 0},
        {{0, 3, -2, 5}, 0, false, {0, 0, 0, 0}, 0},
        // A drift past the margin followed smoothly: no anchor needed.
        {{0, 3, 3, 3, 3}, 5, false, {0, -1.225f, -2.45f, -3.675f, -4.9f}, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> v = c.in;
        EXPECT_EQ(Stabilizer::SmoothTrajectory(v.data(), static_cast<int32_t>(v.size()), c.margin, c.flush),
                  c.adjustments);
        for (size_t k = 0; k < v.size(); ++k) {
            EXPECT_NEAR(v[k], c.out[k], 1e-5) << "entry " << k << " of case with margin " << c.margin;
            if (c.margin >= 1) {
                EXPECT_LE(std::fabs(v[k]), static_cast<float>(c.margin) + 1e-5f);
            }
        }
    }
    // No values: nothing is touched.
    float untouched = 3.0f;
    EXPECT_EQ(Stabilizer::SmoothTrajectory(&untouched, 0, 10, false), 0);
    EXPECT_EQ(untouched, 3.0f);
}

TEST(StabilizerSmoothing, AngleStepDecaysAddsAndHolds) {
    // v = 0.975 * 0.02 + 0.01 = 0.0295, held at the strength.
    EXPECT_DOUBLE_EQ(Stabilizer::SmoothAngleStep(0.025, 0.02, 0.01, 0), 0.025);
    EXPECT_DOUBLE_EQ(Stabilizer::SmoothAngleStep(0.025, 0.02, 0.01, 30), 0.025);
    // From 31 same-sign frames on only the decay is left: 0.975 * 0.02.
    EXPECT_NEAR(Stabilizer::SmoothAngleStep(0.025, 0.02, 0.01, 31), 0.0195, 1e-12);
    // Below the strength the value passes; the negative side is held too.
    EXPECT_NEAR(Stabilizer::SmoothAngleStep(0.025, 0.01, -0.004, 0), 0.00575, 1e-12);
    EXPECT_DOUBLE_EQ(Stabilizer::SmoothAngleStep(0.025, -0.02, -0.01, 0), -0.025);
}

} // namespace
} // namespace qz
