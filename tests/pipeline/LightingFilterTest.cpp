// The lighting filter as a whole: the gate and its work planes, the bars
// through frames, whole pictures against a per-block model of both passes
// (odd heights and widths off the SIMD step included), lighting off with
// saturation on, an empty active rectangle, the settings and their clamps,
// and the settings holder the shell reads back.
#include <gtest/gtest.h>

#include <cstring>

#include "common/ThreadPool.h"
#include "pipeline/DPF_QZRA2.h"
#include "pipeline/DPF_QZRA6.h"
#include "tests/pipeline/LightingFilterSupport.h"

namespace qz {
namespace {

using lighting_test::MakePicture;
using lighting_test::ModelPasses;
using lighting_test::Yuv;

// Runs whole frames through DPF_QZRA6 in place and compares them with kept copies, with another
// filter's output or with ModelPasses. The fixture owns the thread pool, and the filters built on
// it are locals of the test bodies, so they are destroyed first. Bars, work planes and the
// smoothed curve persist in a filter between frames, so the order of frames matters within a test
// and separate cases build fresh filters. The model reads the delta tables the filter has just
// built, so it must run after Process and before the next frame. The last two tests process no
// pictures and check setters, getters and interface lookup.
struct LightingFilter : ::testing::Test {
    ThreadPool pool;
    void SetUp() override { ASSERT_TRUE(pool.Create(2, 0)); }
    // A negative level or saturation clears that flag and stores 0, while 0 leaves the flag set,
    // so "off" and "on at zero" can be tested apart.
    std::unique_ptr<DPF_QZRA6> Make(int jobs, int level, int saturation) {
        auto f = std::make_unique<DPF_QZRA6>(jobs);
        f->SetThreadPool(&pool);
        f->SetEnabled(level >= 0);
        f->SetLevel(std::max(level, 0));
        f->SetSaturationEnabled(saturation >= 0);
        f->SetSaturationLevel(uint32_t(std::max(saturation, 0)));
        return f;
    }
};

TEST_F(LightingFilter, ClosedGateLeavesThePictureAndFreesTheWorkPlanes) {
    const Yuv in = MakePicture(64, 48, 64, 4, 1);
    // Each half counts as open only with its flag set and its level above zero, and the four cases
    // close both halves in every mix. The frame at 128/128 comes first so that there are work
    // planes to free.
    struct Case {
        int level, saturation; // -1: flag clear
    } cases[] = {{-1, -1}, {0, 0}, {0, -1}, {-1, 0}};
    for (const Case& c : cases) {
        auto f = Make(1, 128, 128);
        Yuv p = in;
        p.Process(*f);
        ASSERT_TRUE(f->HasWorkPlanes());
        ASSERT_FALSE(p == in);
        f->SetEnabled(c.level >= 0);
        f->SetLevel(std::max(c.level, 0));
        f->SetSaturationEnabled(c.saturation >= 0);
        f->SetSaturationLevel(uint32_t(std::max(c.saturation, 0)));
        p = in;
        p.Process(*f);
        EXPECT_TRUE(p == in) << c.level << " " << c.saturation;
        EXPECT_FALSE(f->HasWorkPlanes());
    }
}

TEST_F(LightingFilter, LetterboxBarsGrowByOneStepPerFrame) {
    auto f = Make(2, 128, -1);
    // Bar rows hold 16, which is not above the bright-row threshold of 17, and the picture starts
    // at 30, so both detectors report 20.
    Yuv p = MakePicture(320, 1080, 320, 20, 2);
    for (int want : {9, 17, 20, 20}) {
        // Process writes in place, so each frame starts from a fresh copy and detection sees the
        // source bars again.
        Yuv q = p;
        q.Process(*f);
        EXPECT_EQ(f->TopBars(), want);
        EXPECT_EQ(f->BottomBars(), want);
        EXPECT_EQ(f->Active().top, want);
        EXPECT_EQ(f->Active().bottom, 1080 - want);
    }
    // Another stride: new work planes, the bars start again.
    Yuv wide = MakePicture(320, 1080, 352, 20, 2);
    wide.Process(*f);
    EXPECT_EQ(f->TopBars(), 9);
    // Black frames: the bars head for 270 and 269.
    Yuv black(320, 1080, 352);
    std::fill(black.u.begin(), black.u.end(), 128);
    std::fill(black.v.begin(), black.v.end(), 128);
    // The step is a 120th of the active height, so from 9 the bars climb by 8, then 7, 6, 5 and 4
    // rows a frame and need about 45 frames to reach 270.
    for (int i = 0; i < 60; ++i) {
        Yuv b = black;
        b.Process(*f);
    }
    EXPECT_EQ(f->TopBars(), 270);
    EXPECT_EQ(f->BottomBars(), 269);
}

TEST_F(LightingFilter, WholePicturesFollowTheModelOfBothPasses) {
    // 243 rows give 122 chroma rows, the last covering luma row 242 alone. 2x1 is a single block
    // whose only row serves as both of its rows.
    struct Size {
        int w, h, stride;
    } sizes[] = {{64, 48, 64}, {100, 243, 112}, {34, 7, 48}, {720, 486, 720}, {2, 1, 2}};
    for (const Size& s : sizes)
        for (int jobs : {1, 3}) {
            auto f = Make(jobs, 200, 200);
            for (uint32_t frame = 0; frame < 3; ++frame) {
                const Yuv in = MakePicture(s.w, s.h, s.stride, s.h / 20, 7 + frame);
                Yuv p = in;
                p.Process(*f);
                const Yuv want = ModelPasses(in, *f);
                ASSERT_TRUE(p == want) << s.w << "x" << s.h << " jobs " << jobs << " frame " << frame;
            }
            // The curve moved the picture at all.
            int moved = 0;
            // The model takes its deltas from the filter, so all-zero luma deltas would match it
            // too; this count rules that out for the taller sizes.
            for (int i = 0; i < 256; ++i) moved += f->LumaDelta()[i] != 0;
            if (s.h > 8) {
                EXPECT_GT(moved, 0) << s.w << "x" << s.h;
            }
        }
}

TEST_F(LightingFilter, OddHeightProcessesTheLastRowAndNothingPastIt) {
    // Exactly sized planes (the sanitizers see any stray access); the last
    // row's block is the same as the first row's, so it must come out the same.
    auto f = Make(2, 255, 255);
    Yuv in(48, 243, 48);
    for (int r = 0; r < 243; ++r)
        for (int x = 0; x < 48; ++x) in.Y(x, r) = uint8_t(60 + x);
    std::fill(in.u.begin(), in.u.end(), 170);
    std::fill(in.v.begin(), in.v.end(), 100);
    Yuv p = in;
    p.Process(*f);
    ASSERT_TRUE(p == ModelPasses(in, *f));
    // Without this flag the row comparison would also pass if both rows had been left untouched.
    bool changed = false;
    for (int x = 0; x < 48; ++x) {
        EXPECT_EQ(p.Y(x, 242), p.Y(x, 0)) << x;
        changed |= p.Y(x, 242) != in.Y(x, 242);
    }
    EXPECT_TRUE(changed);
    // Chroma row 121 belongs to luma row 242. U 170 is outside 64 to 126, so the margin is
    // negative, w reaches its cap of 32 and the saturation delta applies in full.
    EXPECT_NE(p.U(0, 121), 170);
}

TEST_F(LightingFilter, LightingOffSaturationOnLeavesLumaAndSaturatesChroma) {
    auto f = Make(1, -1, 200);
    f->SetLevel(200); // the level alone does not switch lighting on
    Yuv in = MakePicture(64, 32, 64, 0, 3);
    // Up to 160 the pass 2 weight clamp(y - 160, 0, 32) is 0, so luma comes back as (32 y + 16) /
    // 32 = y and chroma keeps its pass 1 value.
    for (auto& y : in.y) y = uint8_t(std::min<int>(y, 150)); // nothing bright: pass 2 keeps everything
    Yuv p = in;
    p.Process(*f);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(f->LumaTable()[i], i);
    EXPECT_EQ(p.y, in.y);
    EXPECT_NE(p.u, in.u);
    EXPECT_TRUE(p == ModelPasses(in, *f));
}

TEST_F(LightingFilter, LevelZeroWithSaturationGivesTheIdentityLumaTable) {
    auto f = Make(1, 0, 128);
    Yuv p = MakePicture(64, 32, 64, 0, 4);
    p.Process(*f);
    ASSERT_TRUE(f->HasWorkPlanes());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(f->LumaTable()[i], i);
    // The index is U * 256 + V. U 192 is halfway to the edge (p = 0.5) and level 128 gives
    // exponent 1.45: 128 + 128 (1 - 0.5^1.45) = 209.2, stored as 209.
    EXPECT_EQ(f->SaturationMapU()[192 * 256 + 128], 209);
}

TEST_F(LightingFilter, EmptyActiveRectangleKeepsThePreviousTables) {
    auto f = Make(1, 255, 255);
    Yuv p = MakePicture(64, 32, 64, 0, 5);
    p.Process(*f);
    std::vector<uint8_t> table(f->LumaTable(), f->LumaTable() + 256);
    std::vector<float> curve(f->SmoothedCurve(), f->SmoothedCurve() + 256);
    // Shows that the table is not the identity, so a reset to identity on the empty frame would be
    // noticed below.
    ASSERT_NE(table[40], 40);
    // Nothing to sample: no division by an empty count, the tables stay.
    Yuv empty(0, 32, 64);
    empty.Process(*f);
    EXPECT_EQ(f->Stats().samples, 0);
    EXPECT_EQ(std::vector<uint8_t>(f->LumaTable(), f->LumaTable() + 256), table);
    EXPECT_EQ(std::vector<float>(f->SmoothedCurve(), f->SmoothedCurve() + 256), curve);
    Yuv none(64, 0, 64);
    none.Process(*f);
    EXPECT_EQ(std::vector<uint8_t>(f->LumaTable(), f->LumaTable() + 256), table);
}

TEST_F(LightingFilter, SaturationLevelIsStoredAsGivenAndClampedForTheFrame) {
    const Yuv in = MakePicture(64, 32, 64, 0, 6);
    // Uses a new filter per reference, because the smoothed curve moves with every frame and a
    // reused filter would give another picture.
    auto reference = [&](int level) {
        auto f = Make(1, 128, level);
        Yuv p = in;
        p.Process(*f);
        return p;
    };
    const Yuv at0 = reference(0), at255 = reference(255);
    // The stored value is read as signed before clamping: uint32_t(-1) must act as 0, not 255. 256
    // must act as 255, which a cut to the low byte would turn into 0.
    struct Case {
        uint32_t stored;
        const Yuv* want;
    } cases[] = {{uint32_t(-285), &at0}, {uint32_t(-1), &at0}, {1000, &at255}, {256, &at255}};
    for (const Case& c : cases) {
        auto f = Make(1, 128, 0);
        f->SetSaturationLevel(c.stored);
        EXPECT_EQ(f->SaturationLevel(), c.stored);
        Yuv p = in;
        p.Process(*f);
        EXPECT_TRUE(p == *c.want) << int32_t(c.stored);
    }
}

TEST_F(LightingFilter, LevelSettersClamp) {
    DPF_QZRA6 f(1);
    // Preset to a value the getter must overwrite, so a skipped write shows up.
    uint32_t out = 7;
    EXPECT_EQ(f.GetLevel(&out), 0u);
    EXPECT_EQ(f.SetLevel(-5), 1);
    EXPECT_EQ(f.GetLevel(&out), 0u);
    EXPECT_EQ(out, 0u);
    f.SetLevel(300);
    EXPECT_EQ(f.GetLevel(nullptr), 255u);
    uint8_t on = 9;
    EXPECT_EQ(f.GetEnabled(&on), 0);
    EXPECT_EQ(on, 0);
    void* iface = nullptr;
    EXPECT_TRUE(f.QueryInterface(L"IQZRA6", &iface));
    // The cast matters because a base subobject may lie at a different address from the filter
    // itself.
    EXPECT_EQ(iface, static_cast<IQZRA6*>(&f));
    EXPECT_FALSE(f.QueryInterface(L"iqzra6", &iface));
    EXPECT_FALSE(f.QueryInterface(L"IQZRA6", nullptr));
    EXPECT_EQ(std::wcscmp(f.name, L"DPF_QZRA6"), 0);
}

TEST(LightingSettingsHolder, FreshReportsHalfLevelDisabledAndClamps) {
    DPF_QZRA2 f;
    uint32_t level = 0;
    uint8_t on = 9;
    // A new holder reports level 128, whereas a new DPF_QZRA6 reports 0; both start disabled.
    EXPECT_EQ(f.GetLevel(&level), 128u);
    EXPECT_EQ(level, 128u);
    EXPECT_EQ(f.GetEnabled(&on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(f.SetLevel(-5), 1);
    EXPECT_EQ(f.GetLevel(nullptr), 0u);
    f.SetLevel(300);
    EXPECT_EQ(f.GetLevel(nullptr), 255u);
    EXPECT_EQ(f.SetEnabled(1), 1);
    EXPECT_EQ(f.GetEnabled(nullptr), 1);
    void* iface = nullptr;
    EXPECT_TRUE(f.QueryInterface(L"IQZRA2", &iface));
    EXPECT_FALSE(f.QueryInterface(L"IQZRA6", &iface));
    EXPECT_EQ(std::wcscmp(f.name, L"DPF_QZRA2"), 0);
}

} // namespace
} // namespace qz
