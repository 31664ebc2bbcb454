#pragma once
// The host settings of the main pipeline, as one table: each has a name, the
// value it starts with, the range a frame sees and the rule that maps the
// host's value onto it. Host threads write them while frames flow; a frame
// (and every job it dispatches) works from one Snapshot taken when the chain
// thread starts on it.
#include <atomic>
#include <cstdint>

namespace qz {

enum StereoMode : uint32_t { StereoModeWarp = 0, StereoModeDepth = 1 };

enum class Setting : uint8_t {
    SourceMode,
    FrameRate,
    FilmMode,
    CompareDivider,
    EnhanceEnabled,
    Sharpen,
    Artifact,
    DeinterlaceMode,
    ResizerKernel,
    StereoRequested,
    StereoMode,
    FlatOverlay,
    RendererFlag,
    ExPairA,
    ExPairB,
    ExFlag2,
    ExFlag3,
    ExFlag4,
    ExFlag5,
    Count,
};
inline constexpr int kSettingCount = static_cast<int>(Setting::Count);

enum class SettingRule : uint8_t {
    Keep,  // stored and seen as given (the range is the setter's type)
    Clamp, // the request is kept and reported; frames see it clamped
    IsOne, // 1 for exactly 1, else 0
};

struct SettingRow {
    const char* name;
    int64_t defaultValue;
    int64_t minimum, maximum;
    SettingRule rule;
};

// Row of a setting; rows are in the order of `Setting`.
const SettingRow& SettingInfo(Setting s);

class PipelineSettings {
public:
    // What one frame and its jobs work from.
    struct Snapshot {
        uint32_t sourceMode = 0;
        int32_t frameRate = 0;
        bool filmMode = false;
        bool compareDivider = true;
        bool enhanceEnabled = false;
        int32_t sharpenLevel = 128, artifactLevel = 96, resizerKernel = 0;
        uint32_t deinterlaceMode = 0;
        uint32_t stereoMode = StereoModeWarp;
        bool flatOverlay = false;

        bool FrameRateOn() const { return frameRate > 0; }
    };

    PipelineSettings();
    PipelineSettings(const PipelineSettings&) = delete;
    PipelineSettings& operator=(const PipelineSettings&) = delete;

    // Stores the host's value by the row's rule and returns what frames see.
    int64_t Set(Setting s, int64_t value);
    // The value as the host set it (or the rule made it).
    int64_t Request(Setting s) const { return values_[Index(s)].load(); }
    // The value frames see: the request clamped to the row's range.
    int64_t Level(Setting s) const;

    Snapshot Take() const;

    // The joined "directory_title" of the host's source path.
    void SetSourceName(const wchar_t* path);
    const wchar_t* SourceName() const { return sourceName_; }

private:
    static int Index(Setting s) { return static_cast<int>(s); }

    std::atomic<int64_t> values_[kSettingCount];
    wchar_t sourceName_[260] = {};
};

} // namespace qz
