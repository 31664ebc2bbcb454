// The --overlay option as the parser reads it: file name and times (exact
// 100 ns units, rounded), the '@' rule for names, and one message per kind
// of refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/Options.h"

namespace qz::cli {
namespace {

constexpr int64_t kSecond = 10000000;

// Puts the program name in front and returns ParseOptions' message, empty on success. The name
// must go in before the pointers are gathered, because the insertion moves the strings. The
// pointers refer to this function's own copy of args, which lives until the call has returned.
std::string Parse(std::vector<std::string> args, Options* o) {
    args.insert(args.begin(), "qzvorn");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
}

TEST(QzvornOverlayOption, ReadsFileAndTimes) {
    struct Case {
        const char* text;
        const char* path;
        bool timed;
        int64_t start, end;
    } cases[] = {
        {"logo.png", "logo.png", false, 0, 0},
        {"logo.png@1.5-4", "logo.png", true, 15000000, 4 * kSecond},
        {"a.png@0-0", "a.png", true, 0, 0},
        {"a.png@.5-2.", "a.png", true, 5000000, 2 * kSecond},
        {"a.png@0.0000001-0.25", "a.png", true, 1, 2500000},
        // The eighth decimal rounds half up to 100 ns.
        {"a.png@1.23456789-2", "a.png", true, 12345679, 2 * kSecond},
        {"a.png@1.23456784-2", "a.png", true, 12345678, 2 * kSecond},
        {"a.png@1.99999995-2", "a.png", true, 2 * kSecond, 2 * kSecond},
        {"dir/a b.png@3-1000000000", "dir/a b.png", true, 3 * kSecond, 1000000000 * kSecond},
        // The times follow the last '@'; an empty time part is none.
        {"x@2x.png@", "x@2x.png", false, 0, 0},
        {"x@2x.png@1-2", "x@2x.png", true, kSecond, 2 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OverlaySpec s;
        ASSERT_EQ(ParseOverlay(c.text, &s), "");
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.timed, c.timed);
        EXPECT_EQ(s.start, c.start);
        EXPECT_EQ(s.end, c.end);
    }
}

TEST(QzvornOverlayOption, RefusesWithOneReason) {
    const std::string form = "FILE.png[@START-END], START and END in seconds, e.g. logo.png@1.5-4";
    struct Case {
        const char* text;
        std::string reason;
    } cases[] = {
        {"", form},
        {"@1-2", form},
        {"a.png@1", form},
        {"a.png@1-", form},
        {"a.png@-3", form},
        {"a.png@x-3", form},
        {"a.png@1:2-3", form},
        {"a.png@1.2.3-4", form},
        {"a.png@.-1", form},
        {"a.png@+1-2", form},
        {"a.png@1e3-2000", form},
        {"a.png@1-2-3", form},
        {"x@2x.png", form},
        {"a.png@-1-3", "times cannot be negative"},
        {"a.png@1--3", "times cannot be negative"},
        {"a.png@1000000001-1000000002", "times up to 1000000000 s"},
        {"a.png@5-3", "START 5 is after END 3"},
        {"a.png@2.5-2.4999999", "START 2.5 is after END 2.4999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OverlaySpec s;
        // A marker value: a refused text must leave the caller's path as it was.
        s.path = "untouched";
        EXPECT_EQ(ParseOverlay(c.text, &s), c.reason);
        EXPECT_EQ(s.path, "untouched");
    }
}

// Repeated options keep their order; the refusals read like the other
// options'.
TEST(QzvornOverlayOption, CommandLine) {
    Options o;
    // Mixes the two spellings, value as the next argument and value after '=', and expects one
    // list in command-line order. The two bare "-" are not options; the input comes from them.
    ASSERT_EQ(Parse({"--overlay", "a.png@1-2", "--overlay=b.png", "--overlay", "c.png@0-1", "-", "-"}, &o), "");
    ASSERT_EQ(o.overlays.size(), 3u);
    EXPECT_EQ(o.overlays[0].path, "a.png");
    EXPECT_TRUE(o.overlays[0].timed);
    EXPECT_EQ(o.overlays[1].path, "b.png");
    EXPECT_FALSE(o.overlays[1].timed);
    EXPECT_EQ(o.overlays[2].end, kSecond);
    EXPECT_EQ(o.input, "-");

    Options none;
    ASSERT_EQ(Parse({"-", "-"}, &none), "");
    EXPECT_TRUE(none.overlays.empty());

    // ParseOptions wraps the reason from ParseOverlay in brackets after the option and its full
    // value. An option at the very end of the line has no value to take and gets a different
    // message.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--overlay"}, "--overlay needs a value"},
        {{"--overlay=a.png@5-3", "-", "-"}, "--overlay a.png@5-3 is out of range (START 5 is after END 3)"},
        {{"--overlay", "a.png@-1-2", "-", "-"}, "--overlay a.png@-1-2 is out of range (times cannot be negative)"},
        {{"--overlay", "a.png@1", "-", "-"},
         "--overlay a.png@1 is out of range (FILE.png[@START-END], START and END in seconds, e.g. logo.png@1.5-4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Options bad;
        EXPECT_EQ(Parse(c.args, &bad), c.message);
    }
}

} // namespace
} // namespace qz::cli
