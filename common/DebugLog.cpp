/*
 * Builds one UTF-8 line from a printf-style wide message and sends it to the debug output.
 * DebugLog translates the format, formats the arguments, adds a prefix with the thread id and cuts
 * the result to fit kBufferChars with a closing newline. The settings are read from the registry
 * once, at first use; DumpInfo reads a separate atomic copy of one of them, which DebugLog itself
 * does not consult.
 */
#include "common/DebugLog.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Registry.h"
#include "platform/Thread.h"

namespace qz {

void ReadDebugSettings(DebugSettings* s) {
    *s = DebugSettings{};
    ReadRegistryU32(kSettingsKey, L"DumpInfo", &s->dumpInfo);
    ReadRegistryU32(kSettingsKey, L"NoQualityControl", &s->noQualityControl);
    ReadRegistryU32(kSettingsKey, L"ScanLine", &s->scanLine);
    ReadRegistryU32(kSettingsKey, L"TestP2P", &s->testP2P);
}

const DebugSettings& GlobalDebugSettings() {
    static const DebugSettings settings = [] {
        DebugSettings s;
        ReadDebugSettings(&s);
        return s;
    }();
    return settings;
}

static std::atomic<uint32_t> g_dumpInfo{GlobalDebugSettings().dumpInfo};

bool DumpInfo() { return g_dumpInfo.load(std::memory_order_relaxed) != 0; }
void SetDumpInfoForTest(uint32_t value) { g_dumpInfo.store(value, std::memory_order_relaxed); }

namespace {

constexpr size_t kBufferChars = 4096;

// Translates the original platform's wide format conventions for this C library.
std::wstring TranslateFormat(const wchar_t* f) {
    // For example, %5I64d becomes %5lld, %s becomes %ls and %hs becomes %s.
    std::wstring out;
    for (const wchar_t* p = f; *p; ++p) {
        if (*p != L'%') {
            out.push_back(*p);
            continue;
        }
        out.push_back(L'%');
        ++p;
        if (*p == L'%') {
            out.push_back(L'%');
            continue;
        }
        // flags, width, precision
        while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out.push_back(*p++);
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            out += L"ll";
            p += 3;
        } else if (p[0] == L'h' && (p[1] == L's' || p[1] == L'S')) {
            out += L"s"; // narrow string
            ++p;
            continue;
        }
        // A format that ends inside a conversion stops here; the loop's ++p would otherwise step
        // past the terminator.
        if (!*p) break;
        if (*p == L's' || *p == L'S') {
            out += L"ls";
        } else {
            // The l of %ls is copied here and its s then passes as plain text, so %ls stays as it
            // is.
            out.push_back(*p);
        }
    }
    return out;
}

// Formats into a buffer of kBufferChars, truncating what does not fit.
std::wstring FormatTruncated(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buf(kBufferChars);
    for (;;) {
        va_list copy;
        // Each attempt consumes its argument list, so args is copied to stay usable for the next.
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0) return std::wstring(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= (1u << 20)) // whatever fitted, cut below
            return std::wstring(buf.data(), ::wcsnlen(buf.data(), buf.size()));
        // vswprintf reports a short buffer only as a negative result, without the needed length,
        // so the size grows fourfold from 4096 up to 1048576.
        buf.resize(buf.size() * 4);
    }
}

std::string ToUtf8(const std::wstring& w) {
    std::string s;
    for (wchar_t wc : w) {
        // Each wchar_t is taken as a whole code point: U+20AC becomes E2 82 AC.
        uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
            s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return s;
}

} // namespace

int DebugLog(const wchar_t* format, ...) {
    if (!format) return 0;
    const std::wstring f = TranslateFormat(format);
    va_list args;
    va_start(args, format);
    std::wstring message = FormatTruncated(f.c_str(), args);
    va_end(args);
    if (message.size() > kBufferChars - 1) message.resize(kBufferChars - 1);

    std::wstring line = L"[QZVorn6.5][" + std::to_wstring(CurrentThreadId()) + L"] " + message;
    if (line.size() > kBufferChars - 1) line.resize(kBufferChars - 1);
    if (line.empty() || line.back() != L'\n') {
        // At the limit the newline replaces the last character; a shorter line has room for one
        // more.
        if (line.size() == kBufferChars - 1) line.back() = L'\n';
        else line.push_back(L'\n');
    }
    WriteDebugOutput(ToUtf8(line));
    // Length of the message after its own cut, in wide characters, without prefix or added
    // newline.
    return static_cast<int>(message.size());
}

} // namespace qz
