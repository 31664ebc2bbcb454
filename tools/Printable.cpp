#include "tools/Printable.h"

#include <cstdint>

namespace qz::cli {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when
// there is none (a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF or a cut sequence).
size_t SequenceLength(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(0);
    if (lead < 0x80) return 1;
    size_t n = 0;
    uint8_t lo = 0x80, hi = 0xBF; // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead == 0xE0) n = 3, lo = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) n = 3;
    else if (lead == 0xED) n = 3, hi = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) n = 3;
    else if (lead == 0xF0) n = 4, lo = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) n = 4;
    else if (lead == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return n;
}

void PutByte(std::string* out, uint8_t v) {
    static const char kHex[] = "0123456789abcdef";
    *out += "\\x";
    *out += kHex[v >> 4];
    *out += kHex[v & 15];
}

} // namespace

std::string Printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t c = static_cast<uint8_t>(bytes[i]);
        const size_t n = SequenceLength(bytes.substr(i));
        if (n == 0 || c < 0x20 || c == 0x7F) {
            PutByte(&out, c);
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0) {
            // U+0080-U+009F: C1 controls, which some terminals obey.
            PutByte(&out, c);
            PutByte(&out, static_cast<uint8_t>(bytes[i + 1]));
            i += 2;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace qz::cli
