/*
 * Keeps the host's settings as one array of atomic integers, described by a constant table of
 * defaults, ranges and rules. A value passes through Set, which applies the IsOne rule and stores
 * the result, and is clamped to its range only when Level reads it. Take runs the frame settings
 * through Level and converts them to their final types. Table rows and array slots share the index
 * given by Setting, so the two orders must agree.
 */
#include "pipeline/PipelineSettings.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <limits>
#include <string>

#include "common/PathNames.h"

namespace qz {

namespace {

// The limits are 64-bit so that one row type can hold both the largest uint32_t and the smallest
// int32_t.
constexpr int64_t kU8 = std::numeric_limits<uint8_t>::max();
constexpr int64_t kU32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min(), kI32Max = std::numeric_limits<int32_t>::max();

using R = SettingRule;
// Add a row whenever Setting gains a value, at the same position: a short list still compiles and
// leaves the last rows zeroed, with a null name and a 0..0 range.
constexpr SettingRow kRows[kSettingCount] = {
    {"sourceMode", 0, 0, kU32, R::Keep},
    {"frameRate", 0, kI32Min, kI32Max, R::Keep}, // 0 or less: no conversion
    {"filmMode", 0, 0, 1, R::IsOne},
    {"compareDivider", 1, 0, 1, R::IsOne},
    {"enhanceEnabled", 0, 0, kU8, R::Keep},
    {"sharpenLevel", 128, 0, 255, R::Clamp},
    {"artifactLevel", 96, 0, 255, R::Clamp},
    {"deinterlaceMode", 0, 0, kU32, R::Keep},
    {"resizerKernel", 0, 0, 0, R::Clamp}, // no host operation sets it
    {"stereoRequested", 0, 0, kU8, R::Keep},
    {"stereoMode", StereoModeWarp, 0, kU32, R::Keep},
    {"flatOverlay", 0, 0, kU8, R::Keep},
    {"rendererFlag", 0, 0, kU8, R::Keep},
    {"exPairA", 0, 0, kU32, R::Keep},
    {"exPairB", 0, 0, kU32, R::Keep},
    {"exFlag2", 0, 0, kU8, R::Keep},
    {"exFlag3", 0, 0, kU8, R::Keep},
    {"exFlag4", 0, 0, kU8, R::Keep},
    {"exFlag5", 0, 0, kU8, R::Keep},
};

} // namespace

const SettingRow& SettingInfo(Setting s) { return kRows[static_cast<int>(s)]; }

PipelineSettings::PipelineSettings() {
    for (int i = 0; i < kSettingCount; ++i) values_[i].store(kRows[i].defaultValue);
}

// Under Clamp the raw value is stored and only the result is limited: sharpenLevel 300 is kept as
// 300 for Request, while the return value and Level give 255.
int64_t PipelineSettings::Set(Setting s, int64_t value) {
    const SettingRow& row = SettingInfo(s);
    if (row.rule == SettingRule::IsOne) value = value == 1;
    values_[Index(s)].store(value);
    return std::clamp(value, row.minimum, row.maximum);
}

int64_t PipelineSettings::Level(Setting s) const {
    const SettingRow& row = SettingInfo(s);
    return std::clamp(values_[Index(s)].load(), row.minimum, row.maximum);
}

// Each setting is loaded separately, so a Set running at the same time may show up in one field
// while another still has its earlier value.
PipelineSettings::Snapshot PipelineSettings::Take() const {
    Snapshot t;
    t.sourceMode = static_cast<uint32_t>(Level(Setting::SourceMode));
    t.frameRate = static_cast<int32_t>(Level(Setting::FrameRate));
    t.filmMode = Level(Setting::FilmMode) != 0;
    t.compareDivider = Level(Setting::CompareDivider) != 0;
    t.enhanceEnabled = Level(Setting::EnhanceEnabled) != 0;
    t.sharpenLevel = static_cast<int32_t>(Level(Setting::Sharpen));
    t.artifactLevel = static_cast<int32_t>(Level(Setting::Artifact));
    t.resizerKernel = static_cast<int32_t>(Level(Setting::ResizerKernel));
    t.deinterlaceMode = static_cast<uint32_t>(Level(Setting::DeinterlaceMode));
    t.stereoMode = static_cast<uint32_t>(Level(Setting::StereoMode));
    t.flatOverlay = Level(Setting::FlatOverlay) != 0;
    return t;
}

void PipelineSettings::SetSourceName(const wchar_t* path) {
    // A null path leaves the previous name in place.
    if (!path) return;
    // The directory and title are each at most 259 characters; the joined
    // name is cut to the buffer.
    const std::wstring name = GetPathDirectory(path) + L"_" + GetPathTitle(path);
    // Two parts of 259 characters and the underscore make 519; 259 are kept, leaving the last of
    // the 260 places for the terminator.
    const size_t n = std::min(name.size(), std::size(sourceName_) - 1);
    std::wmemcpy(sourceName_, name.data(), n);
    sourceName_[n] = 0;
}

} // namespace qz
