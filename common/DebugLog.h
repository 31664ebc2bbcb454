#pragma once
// Diagnostic settings read at load and the diagnostic line writer.
#include <cstdint>

namespace qz {

struct DebugSettings {
    uint32_t dumpInfo = 0;
    uint32_t noQualityControl = 0;
    uint32_t scanLine = 0;
    uint32_t testP2P = 0;
};

inline constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Velmorant\\QZVorn";

// Reads the four values; missing ones read 0.
void ReadDebugSettings(DebugSettings* settings);
// The settings read when the library was loaded.
const DebugSettings& GlobalDebugSettings();
// "DumpInfo" as read at load; tests may override it.
bool DumpInfo();
void SetDumpInfoForTest(uint32_t value);

// Writes "[QZVorn6.5][<thread id>] <message>\n" to the debugger output.
// The format follows the wide-string conventions of the original platform:
// %s is a wide string and %I64d a 64-bit integer. Returns the message length.
int DebugLog(const wchar_t* format, ...);

} // namespace qz
