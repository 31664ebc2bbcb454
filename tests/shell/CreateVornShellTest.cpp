// The factory's one diagnostic line.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/DebugLog.h"
#include "platform/DebugOutput.h"
#include "platform/Thread.h"
#include "shell/IDPShell.h"

namespace qz {
namespace {

// Guards the list in Keep, as log lines may come from several threads.
std::mutex gMutex;
std::vector<std::string> gLines;
void Keep(const std::string& line) {
    std::lock_guard<std::mutex> g(gMutex);
    gLines.push_back(line);
}

TEST(CreateVornShellLog, ThreadNumberLineOnlyWhenDumpInfoIsSet) {
    // The line carries the id of the thread that calls the factory.
    const std::string prefix = "[QZVorn6.5][" + std::to_string(CurrentThreadId()) + "] ";
    struct Row { uint32_t dumpInfo; int threads; };
    // The count is logged as it was passed in, so -3 appears as -3.
    for (const Row r : {Row{1, 7}, Row{1, -3}, Row{0, 5}}) {
        gLines.clear();
        SetDebugSink(&Keep);
        SetDumpInfoForTest(r.dumpInfo);
        uint32_t status = 9;
        IDPShell* s = CreateVornShell(&status, r.threads);
        // The sink and the setting are put back before the first ASSERT, which would leave the
        // test at once, and before the shell's destructor could log.
        SetDebugSink(nullptr);
        SetDumpInfoForTest(GlobalDebugSettings().dumpInfo);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(status, 0u);
        delete s;
        const std::string want = prefix + "CreateVornShell(VornDVD): thread num " + std::to_string(r.threads) + "\n";
        int found = 0;
        // Counts exact matches, so a repeated line fails too.
        for (const std::string& l : gLines) found += l == want;
        EXPECT_EQ(found, r.dumpInfo ? 1 : 0) << r.threads;
        if (!r.dumpInfo) {
            EXPECT_TRUE(gLines.empty());
        }
    }
}

} // namespace
} // namespace qz
