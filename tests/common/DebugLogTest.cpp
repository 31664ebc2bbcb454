/*
 * Checks what the debug logger writes and returns, how debug settings are read from environment
 * variables, and how a path splits into directory and title. For the logger, the fixture empties a
 * shared vector and installs Capture as the sink, so a logged line lands there as one entry and
 * can be compared at once. The other two tests are tables of inputs and need no fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/DebugLog.h"
#include "common/PathNames.h"
#include "platform/DebugOutput.h"
#include "platform/Thread.h"

namespace qz {
namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void Capture(const std::string& line) {
    std::lock_guard<std::mutex> g(g_linesMutex);
    g_lines.push_back(line);
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        SetDebugSink(&Capture);
    }
    void TearDown() override { SetDebugSink(nullptr); }
    std::string Prefix() { return "[QZVorn6.5][" + std::to_string(CurrentThreadId()) + "] "; }
};

TEST_F(DebugLogTest, WritesPrefixedLineWithLineFeed) {
    int n = DebugLog(L"VornProcess::SetFrameRate(%d)", 60);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], Prefix() + "VornProcess::SetFrameRate(60)\n");
    // The result counts the 29 characters of the message, without the prefix or the added line
    // feed.
    EXPECT_EQ(n, static_cast<int>(std::string("VornProcess::SetFrameRate(60)").size()));
}

TEST_F(DebugLogTest, KeepsAnExistingLineFeed) {
    DebugLog(L"done\n");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], Prefix() + "done\n");
}

TEST_F(DebugLogTest, TranslatesWideStringAnd64BitFormats) {
    // In standard wide formats %s takes a narrow string and I64 is no length modifier, so both
    // need translating before a standard formatter sees them.
    DebugLog(L"MOTION type = %s, interval = %I64d", L"FRCVT_TYPE_1TO2", static_cast<long long>(400000));
    DebugLog(L"VornProcess::SetFrameInfo Input %dx%d, Output %dx%d, %d thread(s), queuing %d frames", 1920, 1080,
             1280, 720, 4, 7);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], Prefix() + "MOTION type = FRCVT_TYPE_1TO2, interval = 400000\n");
    EXPECT_EQ(g_lines[1], Prefix() + "VornProcess::SetFrameInfo Input 1920x1080, Output 1280x720, 4 thread(s), queuing 7 frames\n");
}

TEST_F(DebugLogTest, TruncatesLongMessages) {
    std::wstring big(10000, L'x');
    int n = DebugLog(L"%s", big.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(n, 4095);
    // The 4095 characters include prefix and line feed, so fewer than 4095 of the 10000 x's
    // survive.
    EXPECT_EQ(g_lines[0].size(), 4095u);
    EXPECT_EQ(g_lines[0].back(), '\n');
}

TEST(DebugSettings, ReadFromEnvironment) {
    struct Row { const char* dump; uint32_t expected; };
    // The whole text must be a number: 0x1F gives 31, but the trailing x of 12x gives 0, and so
    // does 99999999999, which exceeds 32 bits.
    const Row rows[] = {{"1", 1}, {"0x1F", 31}, {"42", 42}, {"abc", 0}, {"12x", 0}, {"", 0}, {"0x", 0},
                        {"99999999999", 0}};
    for (const Row& r : rows) {
        setenv("QZVORN_DUMPINFO", r.dump, 1);
        setenv("QZVORN_TESTP2P", "7", 1);
        unsetenv("QZVORN_SCANLINE");
        DebugSettings s;
        ReadDebugSettings(&s);
        EXPECT_EQ(s.dumpInfo, r.expected) << r.dump;
        EXPECT_EQ(s.testP2P, 7u);
        EXPECT_EQ(s.scanLine, 0u);
    }
    unsetenv("QZVORN_DUMPINFO");
    unsetenv("QZVORN_TESTP2P");
}

TEST(PathNames, SplitsWindowsPaths) {
    struct Row { const wchar_t* path; const wchar_t* dir; const wchar_t* title; };
    // The directory keeps its final separator, which may be a backslash, slash or colon. Only the
    // last extension is dropped, and a dot inside a directory name is not one.
    const Row rows[] = {{L"C:\\video\\clip.mkv", L"C:\\video\\", L"clip"},
                        {L"clip.part.ts", L"", L"clip.part"},
                        {L"/home/u/a.b/movie", L"/home/u/a.b/", L"movie"},
                        {L"D:name.avi", L"D:", L"name"},
                        {L"", L"", L""}};
    for (const Row& r : rows) {
        EXPECT_EQ(GetPathDirectory(r.path), r.dir);
        EXPECT_EQ(GetPathTitle(r.path), r.title);
    }
    // The directory part has 3 + 400 + 1 = 404 characters and must come back cut to the limit.
    std::wstring longPath = L"C:\\" + std::wstring(400, L'd') + L"\\f.x";
    EXPECT_EQ(GetPathDirectory(longPath.c_str()).size(), kMaxPath - 1);
}

} // namespace
} // namespace qz
