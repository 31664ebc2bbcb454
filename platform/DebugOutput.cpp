#include "platform/DebugOutput.h"

#include <atomic>
#include <unistd.h>

namespace qz {

static std::atomic<DebugSink> g_sink{nullptr};

static void WriteStderr(const std::string& line) {
    // One write call per line keeps lines of different threads whole.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void WriteDebugOutput(const std::string& line) {
    DebugSink s = g_sink.load(std::memory_order_acquire);
    if (s) s(line); else WriteStderr(line);
}

void SetDebugSink(DebugSink sink) { g_sink.store(sink, std::memory_order_release); }

} // namespace qz
