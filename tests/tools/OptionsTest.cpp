// The command line as the parser reads it: the --overlay option (file name
// and times in exact 100 ns units, rounded, the '@' rule for names, one
// message per kind of refusal), options given without their value, quoted
// values escaped, and the levels the enhancement options come to.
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

// Every option that takes a value, with one it accepts.
struct ValueOption {
    const char* name;
    const char* value;
    std::vector<std::string> alsoNeeds; // for a line that parses
};
const ValueOption kValueOptions[] = {
    {"--fps", "30", {}},           {"--size", "32x32", {}},         {"--compare", "1", {}},
    {"--denoise", "5", {}},        {"--enhance", "5", {}},          {"--sharpen", "5", {}},
    {"--artifact", "5", {}},       {"--light", "5", {}},            {"--saturation", "5", {}},
    {"--stretch", "4:3", {}},      {"--crop", "0,0,0,0", {}},       {"--overlay", "a.png", {}},
    {"--stereo-strength", "5", {"--stereo"}}, {"--synthetic", "64x48@24", {}},
    {"--frames", "5", {}},         {"--deinterlace-mode", "blend", {}},
};

// A value option without its value says so, whether it ends the line, is
// followed by another option or by the OUTPUT that ends the line; given a
// value, the same lines parse.
TEST(QzvornOptions, ValueOptionWithoutItsValue) {
    for (const ValueOption& opt : kValueOptions) {
        const std::string name = opt.name;
        SCOPED_TRACE(name);
        const bool synthetic = name == "--synthetic";
        // INPUT and OUTPUT, or OUTPUT alone with the built-in source.
        const std::vector<std::string> positionals =
            synthetic ? std::vector<std::string>{"out.y4m"} : std::vector<std::string>{"in.y4m", "out.y4m"};
        const std::vector<std::string> input(positionals.begin(), positionals.end() - 1);
        auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        const struct {
            std::vector<std::string> args;
            std::string message;
        } cases[] = {
            {join(positionals, {name}), name + " needs a value"},
            {join({name, "--quiet"}, positionals), name + " needs a value ('--quiet' is an option)"},
            {join({name, "-q"}, positionals), name + " needs a value ('-q' is an option)"},
            {join({name, "--"}, positionals), name + " needs a value ('--' is an option)"},
            {join(input, {name, "out.y4m"}), name + " needs a value ('out.y4m', the last argument, is the OUTPUT)"},
        };
        for (const auto& c : cases) {
            std::string trace;
            for (const auto& a : c.args) trace += a + " ";
            SCOPED_TRACE(trace);
            Options o;
            EXPECT_EQ(Parse(c.args, &o), c.message);
        }
        // With the built-in source too: OUTPUT is then the only positional.
        if (!synthetic) {
            Options o;
            EXPECT_EQ(Parse({"--synthetic", "64x48@24", name, "out.y4m"}, &o),
                      name + " needs a value ('out.y4m', the last argument, is the OUTPUT)");
        }
        // Given its value, before, between or after the positionals.
        std::vector<std::vector<std::string>> good;
        if (synthetic) {
            good = {{name, opt.value, "out.y4m"}, {"out.y4m", name, opt.value}, {name + "=" + opt.value, "out.y4m"}};
        } else {
            good = {{name, opt.value, "in.y4m", "out.y4m"},
                    {"in.y4m", name, opt.value, "out.y4m"},
                    {"in.y4m", "out.y4m", name, opt.value},
                    {"in.y4m", name + "=" + opt.value, "out.y4m"}};
        }
        for (auto args : good) {
            args.insert(args.begin(), opt.alsoNeeds.begin(), opt.alsoNeeds.end());
            Options o;
            EXPECT_EQ(Parse(args, &o), "") << args[0] << " " << args[1];
            EXPECT_EQ(o.output, "out.y4m");
        }
    }
}

// The last argument is OUTPUT only when the line needs it to be one.
TEST(QzvornOptions, LastArgumentTakenAsOutputOnlyWhenMissing) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        // A plausible value all the same: OUTPUT is what is missing.
        {{"in.y4m", "--fps", "60"}, "--fps needs a value ('60', the last argument, is the OUTPUT)"},
        // No INPUT, but the last argument is no option's value.
        {{"--fps", "60", "out.y4m"}, "expected INPUT and OUTPUT (see qzvorn --help)"},
        // An error earlier on the line comes first.
        {{"--fps", "0", "in.y4m", "--enhance", "out.y4m"}, "--fps 0 is out of range (a whole number, 1 to 240)"},
        {{"--bogus", "in.y4m", "--enhance", "out.y4m"}, "unknown option '--bogus' (see qzvorn --help)"},
        // After "--" every argument is a positional.
        {{"--enhance", "5", "--", "in.y4m"}, "expected INPUT and OUTPUT (see qzvorn --help)"},
        {{"--synthetic", "64x48@24", "--fps", "60"}, "--fps needs a value ('60', the last argument, is the OUTPUT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Options o;
        EXPECT_EQ(Parse(c.args, &o), c.message);
    }
    // "-" is standard input or output, and a value like any other.
    Options o;
    EXPECT_EQ(Parse({"--sharpen", "-", "-", "-"}, &o), "--sharpen - is out of range (0 to 255)");
}

// Quoted input shows the bytes a terminal would obey escaped.
TEST(QzvornOptions, MessagesQuoteValuesEscaped) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--fps", "6\x1b[2J0", "-", "-"}, "--fps 6\\x1b[2J0 is out of range (a whole number, 1 to 240)"},
        {{"--size=\x07", "-", "-"}, "--size \\x07 is out of range (WxH, even, 16 to 8192 on each side)"},
        {{"--enhance", "9\n9", "-", "-"}, "--enhance 9\\x0a9 is out of range (0 to 255)"},
        {{"--stretch", "4\\3", "-", "-"}, "--stretch 4\\\\3 is out of range (X:Y with X and Y 1 to 10000, then "
                                          "STRENGTH and AMOUNT 0 to 100, BALANCE -100 to 100)"},
        {{"--overlay", "a.png@\x1b-2", "-", "-"},
         "--overlay a.png@\\x1b-2 is out of range (FILE.png[@START-END], START and END in seconds, e.g. "
         "logo.png@1.5-4)"},
        {{"--stereo=\x1b]0;x\x07", "-", "-"}, "--stereo=\\x1b]0;x\\x07 is out of range (warp or depth)"},
        {{"--stabilize=5\x9b", "-", "-"},
         "--stabilize=5\\x9b is out of range (CROP 0 to 100, STRENGTH 0 to 0.05 or auto)"},
        {{"--interlaced=\xff", "-", "-"}, "--interlaced=\\xff is out of range (tff or bff)"},
        {{"--deinterlace-mode", "\xc2\x9b", "-", "-"}, "--deinterlace-mode \\xc2\\x9b is out of range (motion or blend)"},
        {{"--synthetic", "64x48@\x1b", "-"},
         "--synthetic 64x48@\\x1b is out of range (WxH@FPS, even sides 16 to 8192, FPS 1 to 240)"},
        {{"--\x1b[2J", "-", "-"}, "unknown option '--\\x1b[2J' (see qzvorn --help)"},
        {{"-\x1b", "-", "-"}, "unknown option '-\\x1b' (see qzvorn --help)"},
        {{"in.y4m", "--fps", "\x1b[2J"}, "--fps needs a value ('\\x1b[2J', the last argument, is the OUTPUT)"},
        {{"--fps", "--\x1b", "-", "-"}, "--fps needs a value ('--\\x1b' is an option)"},
        // Printable UTF-8 as it is.
        {{"--fps", "\xe6\x97\xa5", "-", "-"}, "--fps \xe6\x97\xa5 is out of range (a whole number, 1 to 240)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Options o;
        EXPECT_EQ(Parse(c.args, &o), c.message);
    }
}

// Each of --sharpen and --artifact sets its own level, the other staying 0;
// --enhance N sets both (N and 3N/4), and either of the two overrides its
// half. The shell's level always carries the artifact level in its three
// quarters, and is N itself for --enhance N alone.
TEST(QzvornOptions, EnhanceLevels) {
    struct Case {
        int enhance, sharpen, artifact;
        int wantSharpen, wantArtifact;
    } cases[] = {
        {100, -1, -1, 100, 75}, {255, -1, -1, 255, 191}, {0, -1, -1, 0, 0},     {-1, 200, -1, 200, 0},
        {-1, -1, 255, 0, 255},  {-1, 0, 0, 0, 0},        {100, 50, -1, 50, 75}, {100, -1, 10, 100, 10},
        {100, 7, 9, 7, 9},      {-1, 128, 96, 128, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.enhance) + " " + std::to_string(c.sharpen) + " " + std::to_string(c.artifact));
        Options o;
        o.enhance = c.enhance;
        o.sharpen = c.sharpen;
        o.artifact = c.artifact;
        ASSERT_TRUE(o.Enhancing());
        const EnhanceLevels e = ResolveEnhanceLevels(o);
        EXPECT_EQ(e.sharpen, c.wantSharpen);
        EXPECT_EQ(e.artifact, c.wantArtifact);
        EXPECT_EQ(e.shellLevel * 3 / 4, c.wantArtifact);
        if (c.sharpen < 0 && c.artifact < 0) {
            EXPECT_EQ(e.shellLevel, c.enhance);
        }
    }
    for (int a = 0; a <= 255; ++a) {
        Options o;
        o.artifact = a;
        const EnhanceLevels e = ResolveEnhanceLevels(o);
        EXPECT_EQ(e.shellLevel * 3 / 4, a) << a;
        EXPECT_EQ(e.sharpen, 0);
    }
    // On the command line.
    Options o;
    ASSERT_EQ(Parse({"--artifact", "255", "-", "-"}, &o), "");
    EXPECT_EQ(ResolveEnhanceLevels(o).sharpen, 0);
    ASSERT_EQ(Parse({"--sharpen=200", "-", "-"}, &o), "");
    EXPECT_EQ(ResolveEnhanceLevels(o).artifact, 0);
}

} // namespace
} // namespace qz::cli
