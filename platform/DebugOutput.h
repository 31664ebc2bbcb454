#pragma once
// The debugger output: standard error here, one whole line per write.
#include <string>

namespace qz {

using DebugSink = void (*)(const std::string& line);

void WriteDebugOutput(const std::string& line);
// Tests capture the lines; nullptr restores standard error.
void SetDebugSink(DebugSink sink);

} // namespace qz
