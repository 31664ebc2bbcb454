// Input bytes as messages show them: control bytes, C1 controls, bytes
// outside well-formed UTF-8 and the backslash escaped, printable UTF-8 kept;
// and, over random bytes, a result that holds nothing a terminal obeys,
// is well-formed UTF-8 and reads back to the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tools/Printable.h"

namespace qz::cli {
namespace {

using namespace std::string_literals;

TEST(QzvornPrintable, EscapesWhatATerminalWouldObey) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"empty", "", ""},
        {"plain ASCII", "W64 H48 F25:1 ~!@#$%^&*()_+{}|:\"<>?'", "W64 H48 F25:1 ~!@#$%^&*()_+{}|:\"<>?'"},
        {"the crafted header", "W32\x1b]0;owned\x07\x1b[2J", "W32\\x1b]0;owned\\x07\\x1b[2J"},
        {"NUL", "a\0b"s, "a\\x00b"},
        {"tab, newline, return", "\t\n\r", "\\x09\\x0a\\x0d"},
        {"edges of C0", "\x01\x1f\x20", "\\x01\\x1f "},
        {"DEL", "x\x7fy", "x\\x7fy"},
        // So that the text \x1b and the byte 0x1b read differently.
        {"backslash", "a\\b", "a\\\\b"},
        {"an escape's text", "\\x1b", "\\\\x1b"},
        {"two-byte UTF-8", "caf\xc3\xa9 \xc2\xa0 \xdf\xbf", "caf\xc3\xa9 \xc2\xa0 \xdf\xbf"},
        {"three-byte UTF-8", "\xe6\x97\xa5\xe6\x9c\xac \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd",
         "\xe6\x97\xa5\xe6\x9c\xac \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd"},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        // U+0080-U+009F are controls too: U+009B is the one-character CSI.
        {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\xc2\\x80\\xc2\\x85\\xc2\\x9b\\xc2\\x9f"},
        {"raw 8-bit CSI", "\x9b" "2J", "\\x9b" "2J"},
        {"stray continuation bytes", "\x80\xbf", "\\x80\\xbf"},
        {"Latin-1 text", "caf\xe9.png", "caf\\xe9.png"},
        {"bytes never in UTF-8", "\xc0\xc1\xf5\xff\xfe", "\\xc0\\xc1\\xf5\\xff\\xfe"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three-byte", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut at the end", "ab\xe6\x97", "ab\\xe6\\x97"},
        {"cut before ASCII", "\xe6\x97z", "\\xe6\\x97z"},
        {"cut before a whole character", "\xc3\xc3\xa9", "\\xc3\xc3\xa9"},
        {"cut four-byte before an escape", "\xf0\x9f\x98\x1b", "\\xf0\\x9f\\x98\\x1b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printable(c.in), c.out);
    }
}

// The code points of well-formed UTF-8, or false: read the plain way, by
// value ranges, apart from the escaper's table of lead bytes.
bool DecodeUtf8(const std::string& s, std::u32string* out) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const uint8_t c = static_cast<uint8_t>(s[i + k]);
            if ((c >> 6) != 2) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out->push_back(cp);
        i += n;
    }
    return true;
}

// The inverse of the escapes.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
        } else if (s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            EXPECT_EQ(s[i + 1], 'x');
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
    }
    return out;
}

TEST(QzvornPrintable, RandomBytesComeOutSafeAndReadBack) {
    std::mt19937 rng(20270104);
    // Bytes drawn to hit the UTF-8 boundaries often.
    const uint8_t pool[] = {0x00, 0x07, 0x1b, 0x1f, ' ', 'a', '\\', 'x', '1', 0x7f, 0x80, 0x8f, 0x90, 0x9b, 0x9f, 0xa0,
                            0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i)
            in += static_cast<char>(rng() % 2 ? pool[rng() % sizeof pool] : static_cast<uint8_t>(rng()));
        const std::string out = Printable(in);
        std::u32string cps;
        ASSERT_TRUE(DecodeUtf8(out, &cps)) << "round " << round;
        for (char32_t cp : cps) ASSERT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "round " << round;
        ASSERT_EQ(Unescape(out), in) << "round " << round;
        // Well-formed printable input is kept as it is.
        std::u32string inCps;
        bool plain = DecodeUtf8(in, &inCps);
        for (char32_t cp : inCps) plain &= !(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '\\');
        if (plain) {
            ASSERT_EQ(out, in) << "round " << round;
        }
    }
}

} // namespace
} // namespace qz::cli
