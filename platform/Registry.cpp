/*
 * Turns a value name into an environment variable and parses its text strictly; the key is only
 * checked for null, so the same value name under two keys reads one variable.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace qz {

bool ReadRegistryU32(const wchar_t* key, const wchar_t* valueName, uint32_t* out) {
    if (!key || !valueName || !out) return false;
    std::string var = "QZVORN_";
    for (const wchar_t* p = valueName; *p; ++p) {
        wchar_t c = *p;
        if (c >= L'a' && c <= L'z') c = c - L'a' + L'A';
        if (!((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) return false;
        var.push_back(static_cast<char>(c));
    }
    const char* text = std::getenv(var.c_str());
    if (!text || !*text) return false;
    int base = 10;
    const char* digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
        if (!*digits) return false;
    }
    // strtoull alone would accept leading blanks, a sign or trailing text; this check refuses "-1"
    // and "12ms".
    for (const char* p = digits; *p; ++p) {
        bool ok = base == 10 ? (*p >= '0' && *p <= '9')
                             : ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'));
        if (!ok) return false;
    }
    // An error left in errno by an earlier call would otherwise make a good number fail.
    errno = 0;
    unsigned long long v = std::strtoull(digits, nullptr, base);
    if (errno != 0 || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

} // namespace qz
