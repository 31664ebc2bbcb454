// Every forwarding operation of the host interface, against recording fakes
// of the feature interfaces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filters/DPF_Deinterlace.h"
#include "filters/DPF_FileDenoiser.h"
#include "filters/DPF_Stabilizer2.h"
#include "filters/FilterInterfaces.h"
#include "pipeline/LightingInterfaces.h"
#include "pipeline/PipelineInterfaces.h"
#include "pipeline/VornProcess.h"
#include "shell/DPShell.h"

namespace qz {
namespace {

using Log = std::vector<std::string>;

// Builds the text form that the expected lists are written in: the name, then the arguments in
// decimal with commas and no spaces. Call("SetOutputSize", {1920, 540}) gives
// "SetOutputSize(1920,540)", and an empty list gives "SetOutputSize()". Arguments are widened to
// long long, so -3 keeps its sign and 0xffffffff from a uint32_t prints as 4294967295.
std::string Call(const char* name, std::initializer_list<long long> args) {
    std::string s = std::string(name) + "(";
    bool first = true;
    for (long long a : args) {
        if (!first) s += ",";
        s += std::to_string(a);
        first = false;
    }
    return s + ")";
}

// Needs a member named log in scope. __func__ is the bare name of the enclosing method, without
// its class, so two fakes with a method of the same name write identical entries; inside a lambda
// it would not be the method's name. Braces around the arguments reject narrowing, so a float has
// to be cast first.
#define REC(...) log->push_back(Call(__func__, {__VA_ARGS__}))

// Logs the call and answers with fixed values, so a row can check both what the shell passed on
// and what it returned. The log is borrowed from the fixture, which keeps it alive longer than the
// fake.
struct FakeDvd : IVornProcessDVD {
    Log* log;
    explicit FakeDvd(Log* l) : log(l) {}
    void SetSourceMode(uint32_t m) override { REC(m); }
    void SetFrameRate(int32_t f) override { REC(f); }
    uint8_t SetFilmMode(int32_t v) override { REC(v); return 1; }
    uint8_t SetCompareDivider(int32_t v) override { REC(v); return 1; }
    void SetEnhanceEnabled(uint8_t on) override { REC(on); }
    uint32_t SetOutputSize(int32_t w, int32_t h) override { REC(w, h); return 1; }
    // Width and height differ, and the width is also the return value, which is what the "get
    // output size" row compares with 640.
    uint32_t GetOutputSize(uint32_t* w, uint32_t* h) override { REC(); *w = 640; *h = 360; return 640; }
    int32_t SetSharpenLevel(int32_t v) override { REC(v); return v; }
    // 11 here and 12 in GetArtifactLevel: different answers, so a shell that mixed up the two
    // getters would fail on the value as well as on the log.
    uint32_t GetSharpenLevel(uint32_t* o) override { REC(); *o = 11; return 11; }
    int32_t SetArtifactLevel(int32_t v) override { REC(v); return v; }
    uint32_t GetArtifactLevel(uint32_t* o) override { REC(); *o = 12; return 12; }
    void SetDeinterlaceMode(uint32_t m) override { REC(m); }
    bool IsFrameRateOn() override { REC(); return frameRateOn; }
    bool IsEnhanceOn() override { REC(); return enhanceOn; }
    // Image pointers are left out of the entry, since addresses change from run to run. Only the
    // numbers can be compared, and nothing is converted.
    uint8_t* ConvertToBuffer(const uint8_t*, uint32_t f, int32_t s, uint8_t fl) override { REC(f, s, fl); return nullptr; }
    void ConvertToPlanar(const uint8_t*, int32_t w, int32_t h, int32_t s, uint8_t*, uint32_t f, uint8_t fl) override { REC(w, h, s, f, fl); }
    uint8_t* ConvertRgbInput(const uint8_t*, uint32_t f, int32_t s, uint8_t fl, uint8_t d) override { REC(f, s, fl, d); return nullptr; }
    VideoFrame* AlignFrame(VideoFrame*) override { REC(); return nullptr; }
    // Reads through the pointer, so callers must pass a real geometry. One member is enough to
    // show that the same record arrived: 320 in the table.
    void SetOverlayRect(const OverlayGeometry* g) override { REC(g->imageWidth); }
    void AddOverlay(const OverlayImageRecord*, bool replace) override { REC(replace); }
    void SetStereoRendererFlag(uint8_t f) override { REC(f); }
    // Not set by SetFrameRate or SetEnhanceEnabled: a test writes these directly to choose what
    // the two queries answer.
    bool frameRateOn = false, enhanceOn = false;
};

struct FakeDvdEx : IVornProcessDVDEx {
    Log* log;
    explicit FakeDvdEx(Log* l) : log(l) {}
    void SetExPair(uint32_t a, uint32_t b) override { REC(a, b); }
    void SetExFlag2(uint8_t v) override { REC(v); }
    void SetExFlag3(uint8_t v) override { REC(v); }
    void SetExFlag4(uint8_t v) override { REC(v); }
    void SetExFlag5(uint8_t v) override { REC(v); }
    // Logs the first character only, so the name must not be null. L"C:\\a.mkv" is logged as 67,
    // the code of 'C'.
    void SetSourceName(const wchar_t* p) override { REC(static_cast<long long>(p[0])); }
    void SetExOption7(uint32_t v) override { REC(v); }
};

struct FakeStabilizer : IStabilizer2 {
    Log* log;
    explicit FakeStabilizer(Log* l) : log(l) {}
    int SetEnabled(uint8_t on) override { REC(on); return 1; }
    // The log holds integers, so the float is recorded in thousandths: 0.02f times 1000 rounds to
    // 20 and is logged as 20. The cast drops any remaining fraction, so finer steps than a
    // thousandth would not show.
    void SetLevel(int32_t c, float s) override { REC(c, static_cast<long long>(s * 1000)); }
    // Accepts a null out pointer and gives the same answer as the return value, so it serves
    // callers that use either one.
    uint8_t GetEnabled(uint8_t* o) override { REC(); if (o) *o = enabled; return enabled; }
    void Placeholder3() override { REC(); }
    void SetSkipDrain(uint8_t v) override { REC(v); }
    void SetSideBySide(uint32_t v) override { REC(v); }
    uint8_t enabled = 0;
};

struct FakeFileDenoiser : IFileDenoiser {
    Log* log;
    explicit FakeFileDenoiser(Log* l) : log(l) {}
    int SetEnabled(uint8_t on) override { REC(on); return 1; }
    int SetStrength(int s) override { REC(s); return 1; }
    // This interface has no out pointer, while the host's getter has one. The "file denoiser" row
    // therefore checks that the shell itself writes the returned 1 to the host's variable.
    uint8_t GetEnabled() override { REC(); return 1; }
};

struct FakeQzsk : IQZSK {
    Log* log;
    explicit FakeQzsk(Log* l) : log(l) {}
    void ComputeGeometry(int32_t w, int32_t h) override { REC(w, h); }
    void SetParams(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override { REC(a, b, c, d, e); }
    // Fills only the first and last of the five values; the three between keep what the caller had
    // in them.
    void GetParams(int32_t* a, int32_t*, int32_t*, int32_t*, int32_t* e) override { REC(); *a = 1; *e = 5; }
    void SetTargetSize(int32_t w, int32_t h) override { REC(w, h); }
    void SetCrop(int32_t l, int32_t t, int32_t r, int32_t b) override { REC(l, t, r, b); }
    void NeedsProcessing(uint8_t* o) override { REC(); *o = 1; }
};

// Spells its names out with a prefix instead of using REC, because FakeRa6 has methods of the same
// names and the auto light rows must tell which of the two was called, and in which order.
struct FakeRa2 : IQZRA2 {
    Log* log;
    explicit FakeRa2(Log* l) : log(l) {}
    uint8_t GetEnabled(uint8_t* o) override { log->push_back("RA2.GetEnabled()"); *o = 1; return 1; }
    int SetEnabled(uint8_t on) override { log->push_back(Call("RA2.SetEnabled", {on})); return 1; }
    uint32_t GetLevel(uint32_t* o) override { log->push_back("RA2.GetLevel()"); *o = 42; return 42; }
    int SetLevel(int32_t l) override { log->push_back(Call("RA2.SetLevel", {l})); return 1; }
};

// The getters return 0 and leave the out value alone, unlike those of FakeRa2, which give 1 and
// 42. A shell that read auto light from this filter would fail the row on the values too.
struct FakeRa6 : IQZRA6 {
    Log* log;
    explicit FakeRa6(Log* l) : log(l) {}
    uint8_t GetEnabled(uint8_t*) override { log->push_back("RA6.GetEnabled()"); return 0; }
    int SetEnabled(uint8_t on) override { log->push_back(Call("RA6.SetEnabled", {on})); return 1; }
    uint32_t GetLevel(uint32_t*) override { log->push_back("RA6.GetLevel()"); return 0; }
    int SetLevel(int32_t l) override { log->push_back(Call("RA6.SetLevel", {l})); return 1; }
    void Reserved4() override {}
    void Reserved5() override {}
    void SetSaturationEnabled(uint8_t on) override { log->push_back(Call("RA6.SetSaturationEnabled", {on})); }
    void SetSaturationLevel(uint32_t l) override { log->push_back(Call("RA6.SetSaturationLevel", {l})); }
};

struct FakeStereo : IStereoProcess {
    Log* log;
    explicit FakeStereo(Log* l) : log(l) {}
    void EnableStereo(uint8_t on) override { REC(on); }
    bool IsStereoOn() override { REC(); return stereoOn; }
    void SetStereoStrength(uint32_t v) override { REC(v); }
    void GetStereoStrength(uint32_t* o) override { REC(); *o = 9; }
    void SetStereoMode(uint32_t m) override { REC(m); }
    void SetFlatOverlay(uint8_t f) override { REC(f); }
    bool stereoOn = false;
};

// Runs a real shell whose feature interfaces are replaced by the fakes. Calls that go through
// those interfaces end up in the log, while the filters reached through impl's accessors are the
// shell's own objects, so tests can also read the state they hold.
class HostInterface : public ::testing::Test {
protected:
    void SetUp() override {
        uint32_t status = 1;
        shell = CreateVornShell(&status, 0);
        ASSERT_NE(shell, nullptr);
        impl = static_cast<DPShell*>(shell);
        // Must be read before the swap below, as it is the only copy of the shell's own interfaces
        // that TearDown can put back.
        real = impl->Interfaces();
        impl->SetInterfacesForTest({&dvd, &dvdEx, &stab, &fd, &ra2, &ra6, &qzsk, &stereo});
    }
    void TearDown() override {
        // The shell gets its own interfaces back before it is deleted, so its destruction does not
        // run against the fakes, which belong to the fixture.
        impl->SetInterfacesForTest(real);
        delete shell;
    }
    // Declared before the fakes that hold its address, so it is built before them and destroyed
    // after them.
    Log log;
    FakeDvd dvd{&log};
    FakeDvdEx dvdEx{&log};
    FakeStabilizer stab{&log};
    FakeFileDenoiser fd{&log};
    FakeRa2 ra2{&log};
    FakeRa6 ra6{&log};
    FakeQzsk qzsk{&log};
    FakeStereo stereo{&log};
    IDPShell* shell = nullptr;
    DPShell* impl = nullptr;
    DPShell::FeatureInterfaces real{};
};

// Each row compares the whole log, so a missing, extra or reordered call fails it. All rows share
// one shell and run from top to bottom, so a setting made by one row is still there for the next;
// that is why the row with still mode 1 sets it back to 0 before "overlay" expects AddOverlay(0).
TEST_F(HostInterface, ForwardingSlots) {
    struct Row {
        const char* what;
        std::function<void(IDPShell*)> call;
        Log expected;
    };
    // Targets for the getters, captured by reference in the rows, so they have to be declared
    // before the table and outlive it.
    uint8_t u8 = 0;
    uint32_t u32a = 0, u32b = 0;
    int32_t i5[5] = {};
    OverlayGeometry geo{320, 0, 0, 0};
    OverlayImageRecord overlay;
    // Some rows expect changed numbers. Source mode 2 turns a rate of 60 into 0. Output for fields
    // halves the height, 1080 to 540. The artifact level is three quarters of the enhance level,
    // cut towards zero: 100 gives 75, and -3 gives -2 from -2.25. INT32_MAX gives 1610612735,
    // although three times that level does not fit in 32 bits, so a product that wrapped would
    // fail here.
    const Row rows[] = {
        {"frame rate, source mode 1", [](IDPShell* s) { s->SetSourceMode(1); s->SetFrameRate(60); },
         {"SetSourceMode(1)", "SetFrameRate(60)"}},
        {"frame rate, source mode 2", [](IDPShell* s) { s->SetSourceMode(2); s->SetFrameRate(60); },
         {"SetSourceMode(2)", "SetFrameRate(0)"}},
        {"film mode", [](IDPShell* s) { s->SetFilmMode(1); }, {"SetFilmMode(1)"}},
        {"compare divider", [](IDPShell* s) { s->SetCompareDivider(0); }, {"SetCompareDivider(0)"}},
        {"enhance enabled", [](IDPShell* s) { s->SetEnhanceEnabled(1); }, {"SetEnhanceEnabled(1)"}},
        {"output size, fields", [](IDPShell* s) { s->SetOutputSize(1920, 1080, true); }, {"SetOutputSize(1920,540)"}},
        {"output size, frames", [](IDPShell* s) { s->SetOutputSize(1280, 720, false); }, {"SetOutputSize(1280,720)"}},
        {"get output size", [&](IDPShell* s) { EXPECT_EQ(s->GetOutputSize(&u32a, &u32b), 640u); }, {"GetOutputSize()"}},
        {"enhance level 100", [](IDPShell* s) { s->SetEnhanceLevel(100); }, {"SetSharpenLevel(100)", "SetArtifactLevel(75)"}},
        {"enhance level -3", [](IDPShell* s) { s->SetEnhanceLevel(-3); }, {"SetSharpenLevel(-3)", "SetArtifactLevel(-2)"}},
        {"enhance level max", [](IDPShell* s) { s->SetEnhanceLevel(INT32_MAX); },
         {"SetSharpenLevel(2147483647)", "SetArtifactLevel(1610612735)"}},
        {"get sharpen", [&](IDPShell* s) { EXPECT_EQ(s->GetSharpenLevel(&u32a), 11u); }, {"GetSharpenLevel()"}},
        {"get artifact", [&](IDPShell* s) { EXPECT_EQ(s->GetArtifactLevel(&u32a), 12u); }, {"GetArtifactLevel()"}},
        {"is frame rate on", [](IDPShell* s) { s->IsFrameRateOn(); }, {"IsFrameRateOn()"}},
        {"is enhance on", [](IDPShell* s) { s->IsEnhanceOn(); }, {"IsEnhanceOn()"}},
        {"rgb input uses the input stride", [](IDPShell* s) { s->SetInputLayout(64, 32, 96); s->ConvertRgbInput(nullptr, 7, 1, 1); },
         {"ConvertRgbInput(7,96,1,1)"}},
        {"prepare frame", [](IDPShell* s) { s->PrepareOutputFrame(nullptr, 0, false); }, {"AlignFrame()"}},
        {"overlay rect", [&](IDPShell* s) { s->SetOverlayRect(&geo); }, {"SetOverlayRect(320)"}},
        {"overlay, still mode 1", [&](IDPShell* s) { s->SetStillMode(1); s->AddOverlay(&overlay); s->SetStillMode(0); },
         {"AddOverlay(1)"}},
        {"overlay", [&](IDPShell* s) { s->AddOverlay(&overlay); }, {"AddOverlay(0)"}},
        {"ex pair and flags", [](IDPShell* s) { s->SetExPair(3, 4); s->SetExFlag2(2); s->SetExFlag3(3); s->SetExFlag4(4); s->SetExFlag5(5); s->SetExOption7(7); },
         {"SetExPair(3,4)", "SetExFlag2(2)", "SetExFlag3(3)", "SetExFlag4(4)", "SetExFlag5(5)", "SetExOption7(7)"}},
        {"source name", [](IDPShell* s) { s->SetSourceName(L"C:\\a.mkv"); }, {"SetSourceName(67)"}},
        {"stabiliser", [](IDPShell* s) { s->SetStabilizerLevel(30, 0.02f); s->SetStabilizerEnabled(1); s->SetStabilizerSkipDrain(1); s->SetStabilizerSideBySide(1); },
         {"SetLevel(30,20)", "SetEnabled(1)", "SetSkipDrain(1)", "SetSideBySide(1)"}},
        {"get stabiliser", [&](IDPShell* s) { s->GetStabilizerEnabled(&u8); }, {"GetEnabled()"}},
        {"stretch", [&](IDPShell* s) { s->ComputeStretchGeometry(720, 576); s->SetStretchParams(16, 9, 1, 2, 3); s->SetStretchTargetSize(1920, 1080); s->SetStretchCrop(1, 2, 3, 4); },
         {"ComputeGeometry(720,576)", "SetParams(16,9,1,2,3)", "SetTargetSize(1920,1080)", "SetCrop(1,2,3,4)"}},
        {"get stretch", [&](IDPShell* s) { s->GetStretchParams(&i5[0], &i5[1], &i5[2], &i5[3], &i5[4]); s->StretchNeedsProcessing(&u8); },
         {"GetParams()", "NeedsProcessing()"}},
        {"auto light to both filters", [](IDPShell* s) { s->SetAutoLightEnabled(1); s->SetAutoLightLevel(80); },
         {"RA2.SetEnabled(1)", "RA6.SetEnabled(1)", "RA2.SetLevel(80)", "RA6.SetLevel(80)"}},
        {"auto light read from the first", [&](IDPShell* s) { EXPECT_EQ(s->GetAutoLightEnabled(&u8), 1); EXPECT_EQ(s->GetAutoLightLevel(&u32a), 42u); },
         {"RA2.GetEnabled()", "RA2.GetLevel()"}},
        {"saturation", [](IDPShell* s) { s->SetSaturationEnabled(1); s->SetSaturationLevel(140); },
         {"RA6.SetSaturationEnabled(1)", "RA6.SetSaturationLevel(140)"}},
        {"file denoiser", [&](IDPShell* s) { s->SetFileDenoiserEnabled(1); s->SetFileDenoiserStrength(90); u8 = 0; EXPECT_EQ(s->GetFileDenoiserEnabled(&u8), 1); EXPECT_EQ(u8, 1); },
         {"SetEnabled(1)", "SetStrength(90)", "GetEnabled()"}},
        {"stereo", [&](IDPShell* s) { s->EnableStereo(1); s->SetStereoStrength(5); s->GetStereoStrength(&u32a); s->SetStereoMode(1); s->SetFlatOverlay(1); },
         {"EnableStereo(1)", "SetStereoStrength(5)", "GetStereoStrength()", "SetStereoMode(1)", "SetFlatOverlay(1)"}},
        {"renderer flags", [](IDPShell* s) { s->SetStereoRendererFlag(1); s->SetStereoRendererFlagEx(0, 1); },
         {"SetStereoRendererFlag(1)", "SetStereoRendererFlag(0)"}},
    };
    for (const Row& r : rows) {
        log.clear();
        r.call(shell);
        // EXPECT rather than ASSERT, so one failing row is named by its text and the remaining
        // rows still run.
        EXPECT_EQ(log, r.expected) << r.what;
    }
}

// The threshold is three quarters of the level plus 64, held at 0 from below. Level 100 gives 75 +
// 64 = 139; level -300 would give -225 + 64 = -161 and ends at 0.
TEST_F(HostInterface, DeinterlacerReceivesItsShareOfTheSettings) {
    shell->SetEnhanceLevel(100);
    EXPECT_EQ(impl->Deinterlacer()->Threshold(), 75 + 64);
    shell->SetEnhanceLevel(-300);
    EXPECT_EQ(impl->Deinterlacer()->Threshold(), 0);
}

TEST_F(HostInterface, ProcessingActive) {
    // 7 is neither of the answers 0 and 1, so any write by the shell would show.
    uint32_t out = 7;
    shell->GetProcessingActive(&out);
    EXPECT_EQ(out, 7u); // nothing active: left as the host set it
    // Turns on exactly one of the four sources per pass and the other three off, so each has to be
    // enough by itself. Resetting out to 0 keeps the 1 of the previous pass from counting.
    for (int which = 0; which < 4; ++which) {
        dvd.enhanceOn = which == 0;
        dvd.frameRateOn = which == 1;
        stereo.stereoOn = which == 2;
        stab.enabled = which == 3;
        out = 0;
        shell->GetProcessingActive(&out);
        EXPECT_EQ(out, 1u) << which;
    }
}

// The filters that show the compare view read the mode the shell hands them,
// not the shell: each holds what the host set last.
TEST_F(HostInterface, CompareModeIsHandedDownToItsFilters) {
    EXPECT_EQ(impl->Stabilizer()->CompareMode(), 0u);
    // The values go up and down and include 0 after 7 and the largest uint32_t, so a filter that
    // clipped the mode, or ignored a return to 0, would fail.
    for (uint32_t mode : {5u, 1u, 7u, 0u, 0xffffffffu}) {
        shell->SetCompareMode(mode);
        EXPECT_EQ(impl->Stabilizer()->CompareMode(), mode);
        EXPECT_EQ(impl->FileDenoiser()->CompareMode(), mode);
        EXPECT_EQ(impl->Pipeline()->CompareMode(), mode);
    }
}

TEST_F(HostInterface, ShellStateAndPlaceholders) {
    uint32_t m = 0;
    shell->SetCompareMode(5);
    // The mode comes back twice, as the return value and through the pointer, and both must agree.
    EXPECT_EQ(shell->GetCompareMode(&m), 5u);
    EXPECT_EQ(m, 5u);
    EXPECT_EQ(shell->SetReservedFlag(1), 1);
    // Only the argument differs from the call before: 1 is answered with 1, and 2 with 0.
    EXPECT_EQ(shell->SetReservedFlag(2), 0);
    // Starts at 9 so that the zeros expected below can only come from the placeholder calls.
    uint8_t flags[4] = {9, 9, 9, 9};
    shell->Placeholder90(&flags[0]);
    shell->Placeholder93(&flags[1]);
    shell->Placeholder98(&flags[2]);
    shell->Placeholder118(&flags[3]);
    for (uint8_t f : flags) EXPECT_EQ(f, 0);
    // These three placeholders must reach none of the fakes, so the log is emptied first and has
    // to stay empty.
    log.clear();
    shell->Placeholder19();
    shell->Placeholder66(3);
    shell->Placeholder131();
    EXPECT_TRUE(log.empty());
}

// Interlaced intake picks the field-blend mode (1) for source mode 3 or still
// mode 1, and tells the pipeline the same mode first.
TEST_F(HostInterface, SourceModeThreeAndStillModeOneForceDeinterlaceModeOne) {
    struct Row { uint32_t source, still, mode; };
    // Source mode 3 is paired with still mode 0 and 1, and still mode 1 with source mode 0 and 3,
    // so either condition is shown to be enough alone and both together change nothing. Source
    // mode 4 and still mode 2 guard against a test for "at least" instead of "equal".
    const Row rows[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 1}, {4, 0, 0}, {0, 1, 1}, {3, 1, 1}, {0, 2, 0}};
    for (const Row& r : rows) {
        shell->SetSourceMode(r.source);
        shell->SetStillMode(r.still);
        // 7 is a mode no row expects, so a delivery that left the deinterlacer untouched would
        // fail even where the expected mode is 0.
        impl->Deinterlacer()->SetMode(7);
        // Cleared after the setters, because SetSourceMode is logged as well and would otherwise
        // be the first entry.
        log.clear();
        VideoFrame f; // no frame description yet: nothing is queued
        shell->DeliverFrame(&f);
        EXPECT_EQ(impl->Deinterlacer()->Mode(), r.mode) << r.source << "," << r.still;
        // Has to be an ASSERT: front() on an empty vector is undefined.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), Call("SetDeinterlaceMode", {r.mode})) << r.source << "," << r.still;
    }
}

TEST(HostInterfaceQuality, UpdateQualityLevel) {
    struct Row { int32_t level, allow, value, capacity, expectLevel; };
    // With capacity 20, a value of 21 raises the level by one, but 4 stays 4 even at 99. A value
    // of 6 lowers it by one and 7 leaves it. The lowest level is 1 when allow is 1 and otherwise
    // 2: level 2 at value 6 drops to 1 or stays 2 accordingly, and level 1 with allow 0 is lifted
    // to 2 even at the middling value 10.
    const Row rows[] = {{2, 0, 21, 20, 3}, {3, 0, 6, 20, 2}, {2, 1, 6, 20, 1}, {1, 0, 10, 20, 2},
                        {1, 1, 10, 20, 1}, {1, 1, 21, 20, 2}, {2, 0, 6, 20, 2},  {3, 0, 7, 20, 3},
                        {4, 0, 99, 20, 4}, {2, 1, 7, 20, 2}};
    uint32_t status = 0;
    IDPShell* s = CreateVornShell(&status, 0);
    ASSERT_NE(s, nullptr);
    for (const Row& r : rows) {
        // The order of the four numbers is what the call relies on. The level in state[0] is both
        // input and result, so each row builds a new array.
        int32_t state[4] = {r.level, r.allow, r.value, r.capacity};
        // The return value is 7 for these rows whether the level rises, falls or stays; the
        // outcome is read from state[0].
        EXPECT_EQ(s->UpdateQualityLevel(state), 7);
        EXPECT_EQ(state[0], r.expectLevel) << r.level << "," << r.allow << "," << r.value;
    }
    delete s;
}

} // namespace
} // namespace qz
