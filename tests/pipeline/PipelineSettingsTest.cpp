// The settings table of the main pipeline and the snapshot a frame takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pipeline/PipelineSettings.h"

namespace qz {
namespace {

TEST(PipelineSettings, EveryRowStartsAtItsDefaultInsideItsRange) {
    PipelineSettings s;
    // The cast relies on the settings being numbered from 0 without gaps up to kSettingCount - 1.
    for (int i = 0; i < kSettingCount; ++i) {
        const auto id = static_cast<Setting>(i);
        const SettingRow& row = SettingInfo(id);
        ASSERT_NE(row.name, nullptr) << i;
        EXPECT_LE(row.minimum, row.defaultValue) << row.name;
        EXPECT_LE(row.defaultValue, row.maximum) << row.name;
        // Nothing has been set yet, so the request must already equal the default.
        EXPECT_EQ(s.Request(id), row.defaultValue) << row.name;
    }
    // The values a fresh pipeline processes with.
    const PipelineSettings::Snapshot t = s.Take();
    EXPECT_EQ(t.sharpenLevel, 128);
    EXPECT_EQ(t.artifactLevel, 96);
    EXPECT_EQ(t.resizerKernel, 0);
    EXPECT_TRUE(t.compareDivider);
    EXPECT_FALSE(t.filmMode);
    EXPECT_FALSE(t.enhanceEnabled);
    EXPECT_FALSE(t.FrameRateOn());
    EXPECT_EQ(t.stereoMode, StereoModeWarp);
}

TEST(PipelineSettings, RulesMapTheHostValue) {
    struct Case {
        Setting id;
        int64_t value, request, level;
    };
    // Request is what the host asked for, level what processing uses. Sharpen 300 keeps 300 as its
    // request but gets level 255, and -5 gets level 0. FilmMode treats 2 as off in both values, so
    // it is not a plain clamp to 1. The SourceMode row needs all 32 low bits to come through as a
    // positive 64-bit number, not as -1.
    const Case cases[] = {
        {Setting::Sharpen, 300, 300, 255},   {Setting::Sharpen, -5, -5, 0},
        {Setting::Artifact, 90, 90, 90},     {Setting::FilmMode, 2, 0, 0},
        {Setting::FilmMode, 1, 1, 1},        {Setting::CompareDivider, 0, 0, 0},
        {Setting::FrameRate, -1, -1, -1},    {Setting::SourceMode, 0xFFFFFFFFll, 0xFFFFFFFFll, 0xFFFFFFFFll},
        {Setting::StereoMode, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // A fresh table for each case keeps an earlier one, such as the first FilmMode row, from
        // deciding a later result.
        PipelineSettings s;
        const std::string name = SettingInfo(c.id).name;
        EXPECT_EQ(s.Set(c.id, c.value), c.level) << name << " " << c.value;
        EXPECT_EQ(s.Request(c.id), c.request) << name << " " << c.value;
        EXPECT_EQ(s.Level(c.id), c.level) << name << " " << c.value;
    }
}

TEST(PipelineSettings, SnapshotKeepsTheValuesOfItsMoment) {
    PipelineSettings s;
    s.Set(Setting::Sharpen, 40);
    s.Set(Setting::FrameRate, 60);
    s.Set(Setting::StereoMode, StereoModeDepth);
    s.Set(Setting::DeinterlaceMode, 1);
    const PipelineSettings::Snapshot t = s.Take();
    // These changes come after Take, so t must still show 40, frame rate on and the depth mode.
    s.Set(Setting::Sharpen, 200);
    s.Set(Setting::FrameRate, 0);
    s.Set(Setting::StereoMode, StereoModeWarp);
    EXPECT_EQ(t.sharpenLevel, 40);
    EXPECT_TRUE(t.FrameRateOn());
    EXPECT_EQ(t.stereoMode, StereoModeDepth);
    EXPECT_EQ(t.deinterlaceMode, 1u);
    // A second snapshot sees 200, which proves the later change did land and t was not merely
    // reading an unchanged table.
    EXPECT_EQ(s.Take().sharpenLevel, 200);
}

} // namespace
} // namespace qz
