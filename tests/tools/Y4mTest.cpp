// The YUV4MPEG2 header messages that quote the header: the tag as written,
// with the bytes a terminal would obey escaped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/Y4m.h"

namespace qz::cli {
namespace {

TEST(QzvornY4mMessages, QuoteTheTagEscaped) {
    struct Case {
        const char* line; // after the magic
        const char* message;
    } cases[] = {
        {" W32\x1b]0;owned\x07\x1b[2J H16", "bad header: bad width 'W32\\x1b]0;owned\\x07\\x1b[2J'"},
        {" W64 H4\x9b" "8", "bad header: bad height 'H4\\x9b8'"},
        {" W64 H48 F25:1\x7f", "bad header: bad frame rate 'F25:1\\x7f'"},
        {" W64 H48 A1:\xc2\x9b" "1", "bad header: bad aspect 'A1:\\xc2\\x9b1'"},
        {" W64 H48 I\x1b", "bad header: bad interlacing 'I\\x1b'"},
        {" W64 H48 \x1b[31mred", "bad header: unknown tag '\\x1b[31mred'"},
        // Printable UTF-8 stays; a backslash is doubled.
        {" W64 H48 \xc3\xa9t\xc3\xa9", "bad header: unknown tag '\xc3\xa9t\xc3\xa9'"},
        {" W6\\4 H48", "bad header: bad width 'W6\\\\4'"},
        {" W64 H48 C420\x1b[2J", "unsupported format C420\\x1b[2J: only 8-bit 4:2:0"},
        {" W64 H48 Cmono\xff", "unsupported format Cmono\\xff: only 8-bit 4:2:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string stream = std::string("YUV4MPEG2") + c.line + "\n";
        FILE* in = fmemopen(const_cast<char*>(stream.data()), stream.size(), "rb");
        ASSERT_NE(in, nullptr);
        Y4mReader reader(in);
        const std::string err = reader.ReadHeader();
        std::fclose(in);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    }
}

} // namespace
} // namespace qz::cli
