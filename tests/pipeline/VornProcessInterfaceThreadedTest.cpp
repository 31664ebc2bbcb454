// The feature interfaces answered by the main pipeline.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline/LightingInterfaces.h"
#include "pipeline/VornProcess.h"
#include "support/HostFrames.h"

namespace qz {
namespace {

// Drives a VornProcess through its setters, interface lookup, frame alignment and source name, and
// checks what each call returns or leaves behind. The fixture builds a new object for each of its
// tests, so settings do not carry over. The log test at the end makes its own object and collects
// the lines it writes in a global vector through a debug sink.
class PipelineInterfaceThreaded : public ::testing::Test {
protected:
    VornProcess p{2};
};

TEST_F(PipelineInterfaceThreaded, LevelsAreStoredUnclampedAndUsedClamped) {
    uint32_t out = 0;
    EXPECT_EQ(p.SetSharpenLevel(300), 300);
    EXPECT_EQ(p.GetSharpenLevel(&out), 300u);
    EXPECT_EQ(out, 300u);
    EXPECT_EQ(p.SetSharpenLevel(-5), 0);
    // The getter hands back the raw -5 as uint32_t, hence the cast, although the setter answered
    // 0.
    EXPECT_EQ(static_cast<int32_t>(p.GetSharpenLevel(&out)), -5);
    EXPECT_EQ(p.SetArtifactLevel(90), 90);
    EXPECT_EQ(p.GetArtifactLevel(&out), 90u);
    EXPECT_EQ(p.SetFilmMode(2), 0);
    EXPECT_EQ(p.SetFilmMode(1), 1);
    EXPECT_EQ(p.SetCompareDivider(0), 0);
    for (int fps : {0, -1}) {
        p.SetFrameRate(fps);
        EXPECT_FALSE(p.IsFrameRateOn()) << fps;
    }
    p.SetFrameRate(60);
    EXPECT_TRUE(p.IsFrameRateOn());
}

TEST_F(PipelineInterfaceThreaded, QueryInterfaceIncludesTheLightingFilters) {
    void* out = nullptr;
    ASSERT_TRUE(p.QueryInterface(L"IQZRA6", &out));
    auto* ra6 = static_cast<IQZRA6*>(out);
    EXPECT_EQ(ra6->SetLevel(300), 1);
    uint32_t level = 0;
    // Unlike the sharpen level, this one is limited when stored: 300 reads back as 255.
    EXPECT_EQ(ra6->GetLevel(&level), 255u);
    ASSERT_TRUE(p.QueryInterface(L"IQZRA2", &out));
    auto* ra2 = static_cast<IQZRA2*>(out);
    EXPECT_EQ(ra2->GetLevel(&level), 128u); // reported until the host sets one
    // Cleared so that the failed lookup below can be seen to leave no pointer; names match by
    // exact case.
    out = nullptr;
    EXPECT_FALSE(p.QueryInterface(L"iqzra6", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(p.QueryInterface(L"IQZRA6", nullptr));
    for (const wchar_t* n : {L"IVornProcessDVD", L"IVornProcessDVDEx", L"IStereoProcess"})
        EXPECT_TRUE(p.QueryInterface(n, &out));
}

TEST_F(PipelineInterfaceThreaded, StereoSwitchTakesEffectAtTheNextFrameInfo) {
    p.EnableStereo(1);
    EXPECT_FALSE(p.IsStereoOn());
    FrameInfo fi = MakeFrameInfo(64, 32);
    ASSERT_EQ(p.SetFrameInfo(&fi), 1u);
    EXPECT_TRUE(p.IsStereoOn());
}

TEST_F(PipelineInterfaceThreaded, AlignFrame) {
    // A host frame of 20 x 6 at pitch 24 (not a multiple of 16).
    const int w = 20, h = 6, pitch = 24;
    // 144 luma and 36 bytes per chroma plane. U runs 100 to 135 and V 200 down to 165, so swapped
    // planes would show.
    std::vector<uint8_t> y(pitch * h), u(pitch / 2 * h / 2), v(pitch / 2 * h / 2);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(100 + i);
        v[i] = static_cast<uint8_t>(200 - i);
    }
    VideoFrame f;
    f.info.width = w;
    f.info.height = h;
    f.info.pitch = pitch;
    f.planes.innerY = y.data();
    f.planes.innerU = u.data();
    f.planes.innerV = v.data();
    VideoFrame* a = p.AlignFrame(&f);
    ASSERT_NE(a, &f);
    EXPECT_EQ(a->info.pitch, 32);
    EXPECT_EQ(a->info.width, w);
    for (int r = 0; r < h; ++r) EXPECT_EQ(0, std::memcmp(a->planes.innerY + r * 32, y.data() + r * pitch, w));
    for (int r = 0; r < h / 2; ++r) {
        EXPECT_EQ(0, std::memcmp(a->planes.innerU + r * 16, u.data() + r * pitch / 2, w / 2));
        EXPECT_EQ(0, std::memcmp(a->planes.innerV + r * 16, v.data() + r * pitch / 2, w / 2));
    }
    // Pitch 724 gives 736.
    std::vector<uint8_t> big(724 * 4 * 3 / 2);
    VideoFrame g;
    g.info.width = 720;
    g.info.height = 4;
    g.info.pitch = 724;
    g.planes.innerY = big.data();
    // V takes 2 rows of 362 bytes, 724 in all, so U starts at 724 * 5.
    g.planes.innerV = big.data() + 724 * 4;
    g.planes.innerU = big.data() + 724 * 5;
    EXPECT_EQ(p.AlignFrame(&g)->info.pitch, 736);
    // Aligned pitches and bad sizes come back unchanged.
    g.info.pitch = 720;
    EXPECT_EQ(p.AlignFrame(&g), &g);
    struct Row { int w, h, pitch; };
    // Except for the first row, whose pitch is below its width, the size itself is out of range.
    // No pitch here is a multiple of 16, so alignment cannot be why the frame comes back. The
    // planes still hold only 20 x 6 samples, so a copy at 9000 would overrun them.
    for (Row r : {Row{30, 6, 24}, Row{0, 6, 24}, Row{20, 0, 24}, Row{20, -2, 24}, Row{9000, 4, 9004}}) {
        f.info.width = r.w;
        f.info.height = r.h;
        f.info.pitch = r.pitch;
        EXPECT_EQ(p.AlignFrame(&f), &f) << r.w << "x" << r.h << "/" << r.pitch;
        EXPECT_EQ(f.info.width, r.w);
    }
    EXPECT_EQ(p.AlignFrame(nullptr), nullptr);
}

TEST_F(PipelineInterfaceThreaded, SourceName) {
    p.SetSourceName(L"C:\\video\\clip.mkv");
    // The folder stays, the extension goes and the file name gains an underscore.
    EXPECT_EQ(std::wstring(p.SourceName()), L"C:\\video\\_clip");
    std::wstring longPath = L"C:\\" + std::wstring(300, L'd') + L"\\" + std::wstring(300, L't') + L".mkv";
    p.SetSourceName(longPath.c_str());
    // Uncut, the result would have 605 characters; 259 plus the terminator is MAX_PATH.
    EXPECT_EQ(std::wstring(p.SourceName()).size(), 259u);
    p.SetSourceName(nullptr); // ignored
    EXPECT_EQ(std::wstring(p.SourceName()).size(), 259u);
}

} // namespace
} // namespace qz

#include "common/DebugLog.h"
#include "platform/DebugOutput.h"

namespace qz {
namespace {

std::vector<std::string> g_logLines;
void CaptureLine(const std::string& line) { g_logLines.push_back(line); }

TEST(PipelineLogThreaded, SettingsAndSizesAreLogged) {
    g_logLines.clear();
    SetDumpInfoForTest(1);
    SetDebugSink(&CaptureLine);
    {
        // The inner block destroys p while the sink is still set.
        VornProcess p(3);
        p.SetFrameRate(60);
        FrameInfo fi = MakeFrameInfo(64, 32);
        fi.outputWidth = 128;
        fi.outputHeight = 64;
        p.SetFrameInfo(&fi);
    }
    SetDebugSink(nullptr);
    SetDumpInfoForTest(GlobalDebugSettings().dumpInfo);
    auto has = [](const std::string& text) {
        // A match needs the text, the prefix at position 0 and a closing newline; what stands
        // between prefix and text is left open.
        for (const std::string& l : g_logLines)
            if (l.find(text) != std::string::npos && l.rfind("[QZVorn6.5][", 0) == 0 && l.back() == '\n') return true;
        return false;
    };
    EXPECT_TRUE(has("] VornProcess::SetFrameRate(60)\n"));
    // The 3 is the constructor argument. The text stops at "queuing", so the rest of the line may
    // vary.
    EXPECT_TRUE(has("] VornProcess::SetFrameInfo Input 64x32, Output 128x64, 3 thread(s), queuing"));
}

} // namespace
} // namespace qz
