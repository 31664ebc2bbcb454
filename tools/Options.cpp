/*
 * Turns the command line into an Options record, or into one line of text saying why it cannot.
 * Small parsers for numbers, sizes, lists and times do the checking. ParseOptions calls them from
 * two passes: the first sorts the arguments into options, values and positionals, the second
 * applies the options in order, and rules that span several options follow at the end. An empty
 * returned string means success, and the caller's record is written only then.
 * ResolveEnhanceLevels is a separate step on a parsed record, since three options feed the same
 * two levels.
 */
#include "tools/Options.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/Printable.h"

namespace qz::cli {

namespace {

// These sides bound both --size and --synthetic through ToSize, and kMaxSide bounds each crop
// margin too. The error messages and the help text spell the numbers out, so a change here has to
// be repeated there.
constexpr int kMinSide = 16, kMaxSide = 8192;
constexpr int kMaxFps = 240;

// Takes digits only, with no sign, blank or decimal point; leading zeros pass, so "007" is 7. On
// failure *out is left as it was.
bool ToInt(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
    // Twelve digits stay below 10^12, so the sum below cannot overflow an int64_t and the range
    // check can wait until the end.
    if (s.empty() || s.size() > 12) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// "WxH" with even sides within the library's limits.
bool ToSize(const std::string& s, int* w, int* h) {
    // Splits at the first 'x'. In "640x480x2" the second part is then "480x2", which ToInt
    // refuses. Both outputs are written only after both sides pass, so a bad height does not leave
    // a new width behind.
    const size_t x = s.find('x');
    int64_t a = 0, b = 0;
    if (x == std::string::npos || !ToInt(s.substr(0, x), kMinSide, kMaxSide, &a) ||
        !ToInt(s.substr(x + 1), kMinSide, kMaxSide, &b) || a % 2 || b % 2)
        return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

// A whole number with an optional leading minus.
bool ToSigned(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
    // Only one minus is taken off: "--5" reaches ToInt as "-5" and fails there, and a lone "-"
    // fails as empty text.
    const bool negative = !s.empty() && s[0] == '-';
    int64_t v = 0;
    // The magnitude is read against INT32_MAX and the caller's range is applied after the sign.
    // For -100 to 100, "-101" is read as 101, becomes -101 and is refused by the second check.
    if (!ToInt(negative ? s.substr(1) : s, 0, INT32_MAX, &v)) return false;
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Empty fields are kept: "a,,b" gives three parts and "a," gives two. Even an empty string gives
// one part, which is why ToStretch may read parts[0] without a size check.
std::vector<std::string> SplitCommas(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t c = s.find(',', start);
        parts.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos) return parts;
        start = c + 1;
    }
}

// "X:Y[,STRENGTH[,AMOUNT[,BALANCE]]]".
bool ToStretch(const std::string& s, Options* o) {
    const std::vector<std::string> parts = SplitCommas(s);
    if (parts.size() > 4) return false;
    const size_t colon = parts[0].find(':');
    // These starting values are the defaults of the fields that may be left off the end. "4:3,50"
    // gives x 4, y 3 and strength 50, with amount and balance 0.
    int64_t x = 0, y = 0, strength = 100, amount = 0, balance = 0;
    if (colon == std::string::npos || !ToInt(parts[0].substr(0, colon), 1, 10000, &x) ||
        !ToInt(parts[0].substr(colon + 1), 1, 10000, &y))
        return false;
    // A field can be left out only from the end. "16:9,,20" has an empty second part, which ToInt
    // refuses instead of falling back to 100.
    if (parts.size() > 1 && !ToInt(parts[1], 0, 100, &strength)) return false;
    if (parts.size() > 2 && !ToInt(parts[2], 0, 100, &amount)) return false;
    if (parts.size() > 3 && !ToSigned(parts[3], -100, 100, &balance)) return false;
    // Nothing is stored before every field has passed, so a refused value does not change the
    // options.
    o->stretchX = static_cast<int>(x);
    o->stretchY = static_cast<int>(y);
    o->stretchStrength = static_cast<int>(strength);
    o->stretchAmount = static_cast<int>(amount);
    o->stretchBalance = static_cast<int>(balance);
    return true;
}

// "L,T,R,B", each 0 to 8192.
bool ToCrop(const std::string& s, Options* o) {
    const std::vector<std::string> parts = SplitCommas(s);
    int64_t v[4];
    // The count has to be checked before the loop, which reads exactly four parts and fills v,
    // which has no starting values.
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!ToInt(parts[i], 0, kMaxSide, &v[i])) return false;
    // A separate flag records that the option was given, so "0,0,0,0" can be told from no --crop
    // at all. The margins are only checked one by one here, not against a picture size.
    o->crop = true;
    o->cropLeft = static_cast<int>(v[0]);
    o->cropTop = static_cast<int>(v[1]);
    o->cropRight = static_cast<int>(v[2]);
    o->cropBottom = static_cast<int>(v[3]);
    return true;
}

// The outcomes are kept apart so that ParseOverlay can name the actual reason, and can let a
// malformed time win over a negative or too large one.
enum class TimeText { Ok, Malformed, Negative, TooLarge };

// Seconds with an optional fraction to 100 ns units, rounded half up.
TimeText ToUnits(const std::string& s, int64_t* units) {
    // The rest is parsed only to tell a negative number from nonsense: "-2" is Negative, while "-"
    // and "-x" are Malformed. A negative time that is also too large still counts as Negative, and
    // *units is not written in any of these cases.
    if (!s.empty() && s[0] == '-') {
        int64_t magnitude = 0;
        return ToUnits(s.substr(1), &magnitude) == TimeText::Malformed ? TimeText::Malformed : TimeText::Negative;
    }
    // Without a dot, substr(0, npos) takes the whole text. Either side of the dot may be empty, so
    // ".5" and "5." are valid but "." is not. A second dot lands in the fraction and fails the
    // digit check.
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return TimeText::Malformed;
    for (char c : whole + fraction)
        if (c < '0' || c > '9') return TimeText::Malformed;
    int64_t seconds = 0;
    for (char c : whole) {
        seconds = seconds * 10 + (c - '0');
        // Checking after each digit, not after the loop, keeps a very long run of digits from
        // overflowing seconds.
        if (seconds > kMaxOverlaySeconds) return TimeText::TooLarge;
    }
    int64_t sub = 0;
    // Seven decimals make 100 ns units, and missing ones count as zero: "1.5" gives sub 5000000
    // and a total of 15000000.
    for (size_t i = 0; i < 7; ++i) sub = sub * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    // The eighth decimal alone decides the rounding: "0.12345675" becomes 1234568. For
    // "0.99999995" sub reaches 10000000, which simply adds one full second in the sum below.
    if (fraction.size() > 7 && fraction[7] >= '5') ++sub;
    const int64_t v = seconds * 10000000 + sub;
    // The loop above lets the limit itself through, so a fraction on top of it, or a carry from
    // rounding, has to be caught here.
    if (v > kMaxOverlaySeconds * 10000000) return TimeText::TooLarge;
    *units = v;
    return TimeText::Ok;
}

} // namespace

// Returns an empty string on success, otherwise the text that ParseOptions puts in the brackets of
// its message: either the expected form or a specific reason. *out is written only on success.
std::string ParseOverlay(const std::string& text, OverlaySpec* out) {
    static const char* kForm = "FILE.png[@START-END], START and END in seconds, e.g. logo.png@1.5-4";
    OverlaySpec o;
    const size_t at = text.rfind('@');
    o.path = text.substr(0, at);
    if (o.path.empty()) return kForm;
    const std::string times = at == std::string::npos ? std::string() : text.substr(at + 1);
    if (!times.empty()) {
        // The search starts at the second character so that a leading minus stays with START:
        // "-1-4" splits into "-1" and "4" and is reported as negative. With a search from 0, START
        // would be empty and only the general form would be shown.
        const size_t dash = times.find('-', 1);
        if (dash == std::string::npos) return kForm;
        const std::string a = times.substr(0, dash), b = times.substr(dash + 1);
        const TimeText ta = ToUnits(a, &o.start), tb = ToUnits(b, &o.end);
        // The order matters. The times in o are set only when ToUnits returns Ok, so each failure
        // has to return before START and END are compared.
        if (ta == TimeText::Malformed || tb == TimeText::Malformed) return kForm;
        if (ta == TimeText::Negative || tb == TimeText::Negative) return "times cannot be negative";
        if (ta == TimeText::TooLarge || tb == TimeText::TooLarge)
            return "times up to " + std::to_string(kMaxOverlaySeconds) + " s";
        // Equal times are accepted; only a START later than END is refused.
        if (o.start > o.end) return "START " + a + " is after END " + b;
        o.timed = true;
    }
    *out = o;
    return {};
}

// The ranges and defaults in this text are written by hand and not taken from the constants or
// checks, so it has to be edited together with ParseOptions.
const char* HelpText() {
    return "Usage: qzvorn [options] INPUT OUTPUT\n"
           "       qzvorn [options] --synthetic WxH@FPS OUTPUT\n"
           "\n"
           "Runs a YUV4MPEG2 stream (8-bit 4:2:0) through the qzvorn library and writes\n"
           "the result as YUV4MPEG2. INPUT or OUTPUT '-' is standard input or output.\n"
           "An option's value is the next argument or follows '=' (--fps=60). A value\n"
           "option given last, before another option, or before the last argument\n"
           "when the line would then lack INPUT or OUTPUT (that argument is the\n"
           "OUTPUT) is refused as needing a value.\n"
           "\n"
           "Processing:\n"
           "  --fps N             target frame rate, 1 to 240 (frame-rate conversion)\n"
           "  --film              film mode: treat 24 fps input as film for the conversion\n"
           "  --size WxH          output size, even, 16 to 8192 on each side\n"
           "  --compare N         split-screen compare view, 0 (off) to 7\n"
           "  --denoise N         temporal denoising at strength N, 0 to 255 (0 smooths\n"
           "                      only the history the next frames are matched against)\n"
           "  --enhance N         artifact reduction and sharpening on, at the shell's\n"
           "                      enhance level N, 0 to 255 (sharpen N, artifact 3N/4)\n"
           "  --sharpen N         sharpening at level 0 to 255; artifact reduction stays\n"
           "                      at 0 unless --artifact or --enhance sets it\n"
           "  --artifact N        artifact reduction at level 0 to 255; sharpening stays\n"
           "                      at 0 unless --sharpen or --enhance sets it. Each of\n"
           "                      the two overrides its own half of --enhance\n"
           "  --light N           automatic lighting (tone curve from each picture's\n"
           "                      histogram) at level 0 to 255\n"
           "  --saturation N      colour saturation boost at level 0 to 255\n"
           "  --stretch X:Y[,STRENGTH[,AMOUNT[,BALANCE]]]\n"
           "                      aspect stretch for content of aspect X:Y shown on the\n"
           "                      frame: STRENGTH 0 to 100 (default 100) bends the\n"
           "                      columns towards the content's aspect at the centre,\n"
           "                      AMOUNT 0 to 100 (default 0) percent of the aspect\n"
           "                      excess cut as margins, BALANCE -100 to 100 (default\n"
           "                      0) their split between the two sides\n"
           "  --crop L,T,R,B      scale the rectangle inside these margins (pixels,\n"
           "                      rounded down to even) back to the whole frame; it\n"
           "                      must leave at least 4x4 pixels\n"
           "  --stabilize[=CROP,STRENGTH]  stabilise camera shake: crop CROP per mille of\n"
           "                      the width on each side, 0 to 100 (default 50), and\n"
           "                      rotation strength 0 to 0.05, or auto (the default,\n"
           "                      which also trims the crop by a quarter)\n"
           "  --overlay FILE.png[@START-END]\n"
           "                      blend a PNG picture (any colour type; its alpha\n"
           "                      channel or transparent colour is kept) into the\n"
           "                      frames from START to END seconds of the input's\n"
           "                      time (decimals allowed), or without times on every\n"
           "                      frame; repeatable. A picture of another size is\n"
           "                      scaled to the frame. One overlay shows at a time:\n"
           "                      of the timed ones that cover a frame, the one that\n"
           "                      starts last; else the last one without times. A\n"
           "                      FILE with '@' in its name is given as FILE@. With\n"
           "                      --size the library draws overlays only while\n"
           "                      enhancement is on (it prepares them for that size)\n"
           "  --stereo[=MODE]     2D to 3D, side by side. MODE warp (the default): the\n"
           "                      left view is the previous frame stretched row by row\n"
           "                      about its centre, the right view the current frame\n"
           "                      unscaled, clipped to the view. MODE depth: the right\n"
           "                      view is the current frame scaled to the view, the left\n"
           "                      view the same shifted by a disparity from an estimated\n"
           "                      depth map, inside black bars. The output frame is\n"
           "                      twice the input width at the input height, or the\n"
           "                      --size given (each view half its width). Keeps the\n"
           "                      input rate\n"
           "  --stereo-strength N depth of the stretch or the disparities, 0 (none) to\n"
           "                      255; default 128\n"
           "  --interlaced[=ORDER]  treat the input as interlaced and deinterlace it\n"
           "                      (motion-adaptive, one frame per input frame); ORDER\n"
           "                      tff (top field first) or bff; the default is the\n"
           "                      header's order, else tff. Without this option the\n"
           "                      header decides (It, Ib interlaced; Ip progressive)\n"
           "  --double-rate       interlaced input: one frame per field, by frame-rate\n"
           "                      conversion to the field rate (the output header's\n"
           "                      rate is twice the input's); not with --fps or blend\n"
           "  --deinterlace-mode M  motion (default) or blend: blend the two fields\n"
           "                      1-2-1 vertically (the film source mode, which also\n"
           "                      turns frame-rate conversion off). With enhancement\n"
           "                      at double rate the fields are first denoised at the\n"
           "                      artifact level plus 64\n"
           "\n"
           "Source:\n"
           "  --synthetic WxH@FPS built-in moving test picture instead of INPUT;\n"
           "                      FPS is N or N/D (e.g. 30000/1001)\n"
           "  --frames N          stop after N input frames (default 48 with --synthetic)\n"
           "\n"
           "Output:\n"
           "  --no-retime         write every delivered frame once, in delivery order;\n"
           "                      by default frames are placed by their start times at\n"
           "                      the output rate, repeating or dropping as needed\n"
           "  --progress          show progress on standard error even when it is not a\n"
           "                      terminal\n"
           "  --quiet             no summary line (and no progress unless --progress)\n"
           "  --help              this text\n"
           "\n"
           "The output header carries the output size and rate: the --fps rate when\n"
           "given, else the input rate. Input rates from 1/1000 to 1000 fps are taken;\n"
           "retimed, an input frame becomes at most 1000 output frames.\n";
}

namespace {

// How an option takes its value: none, one (the next argument or after
// '='), or only after '='.
enum class Takes { Nothing, Value, InlineValue };

// InlineValue exists because the next argument cannot be claimed when the value is optional: in
// "--stereo depth" the word "depth" is a positional argument, and only "--stereo=depth" sets the
// mode.
struct OptionEntry {
    const char* name;
    Takes takes;
};

// A new option needs both an entry here and a branch in ParseOptions. Without the entry it is
// refused as unknown before its branch is reached; without the branch it is accepted and has no
// effect.
constexpr OptionEntry kOptions[] = {
    {"--help", Takes::Nothing},
    {"-h", Takes::Nothing},
    {"--fps", Takes::Value},
    {"--film", Takes::Nothing},
    {"--size", Takes::Value},
    {"--compare", Takes::Value},
    {"--denoise", Takes::Value},
    {"--enhance", Takes::Value},
    {"--sharpen", Takes::Value},
    {"--artifact", Takes::Value},
    {"--light", Takes::Value},
    {"--saturation", Takes::Value},
    {"--stretch", Takes::Value},
    {"--crop", Takes::Value},
    {"--overlay", Takes::Value},
    {"--stereo", Takes::InlineValue},
    {"--stereo-strength", Takes::Value},
    {"--synthetic", Takes::Value},
    {"--frames", Takes::Value},
    {"--stabilize", Takes::InlineValue},
    {"--interlaced", Takes::InlineValue},
    {"--double-rate", Takes::Nothing},
    {"--deinterlace-mode", Takes::Value},
    {"--no-retime", Takes::Nothing},
    {"--progress", Takes::Nothing},
    {"--quiet", Takes::Nothing},
    {"-q", Takes::Nothing},
};

// Names must match in full, so abbreviations are not found. The result points into the constant
// table and stays valid; null means an unknown name.
const OptionEntry* FindOption(const std::string& name) {
    for (const OptionEntry& s : kOptions)
        if (name == s.name) return &s;
    return nullptr;
}

// An argument that is an option, never another option's value: "--"
// followed by anything, or a known short option.
bool IsOptionLike(const std::string& arg) {
    // Unknown names that begin with "--" count too, so a mistyped option is not swallowed as the
    // value of the one before it. A lone "-" and a number like "-5" do not count and can be
    // values.
    return arg.compare(0, 2, "--") == 0 || (arg.size() == 2 && arg[0] == '-' && FindOption(arg));
}

// One option as written: its name, its value (after '=' or the next
// argument) and why it has none where it needs one.
struct Given {
    // The argument is kept whole beside its name so that an unknown option can be quoted as typed,
    // with any '=' part.
    std::string arg;
    std::string name;
    std::string value;
    bool inlineValue = false;
    int valueIndex = 0; // argv index of a separate value, 0 for none
    // For BeforeOption and IsOutput, value holds the argument that stood in the way, for use in
    // the message only.
    enum class Missing { No, AtEnd, BeforeOption, IsOutput } missing = Missing::No;
};

std::string OutOfRange(const std::string& name, const std::string& value, const char* what) {
    return name + " " + Printable(value) + " is out of range (" + what + ")";
}

} // namespace

// A negative level means the option was not given, so 0 is a real setting. The result does not
// depend on the order of the three options on the command line.
EnhanceLevels ResolveEnhanceLevels(const Options& o) {
    EnhanceLevels e;
    // With --enhance 100 alone, sharpen is 100, artifact is 75 and shellLevel stays 100. It is not
    // worked back from artifact, because the truncation loses steps: levels 4 and 5 both give
    // artifact 3.
    if (o.enhance >= 0) {
        e.sharpen = o.enhance;
        e.artifact = o.enhance * 3 / 4;
    }
    if (o.sharpen >= 0) e.sharpen = o.sharpen;
    // An artifact level of 50 set here gives shellLevel (200 + 2) / 3 = 67, and 67 * 3 / 4 is 50
    // again, while 66 would give 49. An artifact level of 255 gives 340, so shellLevel can go
    // above 255.
    if (o.artifact >= 0) e.artifact = o.artifact;
    // The smallest level whose three quarters, truncated, are the artifact
    // level: the shell hands those to the deinterlacer's input denoise too.
    e.shellLevel = o.enhance >= 0 && o.artifact < 0 ? o.enhance : (4 * e.artifact + 2) / 3;
    return e;
}

std::string ParseOptions(int argc, char** argv, Options* out) {
    // First the shape of the line: which arguments are options, which their
    // values and which INPUT and OUTPUT; then each option in order.
    std::vector<Given> given;
    std::vector<std::string> positional;
    bool endOfOptions = false, synthetic = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is positional, since it stands for standard input or output, and so is an
        // empty argument. After "--" everything is positional, which lets a file name begin with a
        // dash.
        if (endOfOptions || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        Given g;
        g.arg = arg;
        g.name = arg;
        // The split is at the first '=', so a value may contain more of them. inlineValue is
        // needed because "--stereo" and "--stereo=" both have an empty value, but only the second
        // is an error.
        if (const size_t eq = arg.find('='); eq != std::string::npos) {
            g.name = arg.substr(0, eq);
            g.value = arg.substr(eq + 1);
            g.inlineValue = true;
        }
        const OptionEntry* entry = FindOption(g.name);
        // An unknown option does not claim the next argument; it is stored here and refused in the
        // second pass. When the next argument looks like an option it is copied for the message
        // but i does not move, so it is still parsed by itself.
        if (entry && entry->takes == Takes::Value && !g.inlineValue) {
            if (i + 1 >= argc) g.missing = Given::Missing::AtEnd;
            else if (IsOptionLike(argv[i + 1])) g.missing = Given::Missing::BeforeOption, g.value = argv[i + 1];
            else g.value = argv[g.valueIndex = ++i];
        }
        // Noted by name, before its value is checked, because the number of positional arguments
        // expected depends on it.
        synthetic |= g.name == "--synthetic";
        given.push_back(g);
    }
    // OUTPUT is the last argument. An option that took it as its value while
    // the line comes short of INPUT and OUTPUT was given without one.
    const size_t want = synthetic ? 1 : 2;
    // In "in.y4m --size out.y4m" there is one positional argument where two are wanted, and --size
    // took the last one, so --size is reported and not a missing OUTPUT. Only the last option can
    // have taken the last argument. An option without a separate value has index 0, which cannot
    // equal argc - 1 once an option is present.
    if (positional.size() < want && !given.empty() && given.back().valueIndex == argc - 1) {
        given.back().missing = Given::Missing::IsOutput;
        positional.push_back(given.back().value);
    }

    Options o;
    // The first option with an error ends the parse. A repeated option generally replaces the
    // earlier setting, but overlays add up.
    for (const Given& g : given) {
        const std::string& name = g.name;
        const std::string& value = g.value;
        const bool inlineValue = g.inlineValue;
        const OptionEntry* entry = FindOption(name);
        // This has to come before entry->takes is read below, since entry is null for an unknown
        // name.
        if (!entry) return "unknown option '" + Printable(g.arg) + "' (see qzvorn --help)";
        switch (g.missing) {
        case Given::Missing::No: break;
        case Given::Missing::AtEnd: return name + " needs a value";
        case Given::Missing::BeforeOption: return name + " needs a value ('" + Printable(value) + "' is an option)";
        case Given::Missing::IsOutput:
            return name + " needs a value ('" + Printable(value) + "', the last argument, is the OUTPUT)";
        }
        // An option that needs a value but is written as "--fps=" gets past this point with empty
        // text, which its own range check then refuses.
        if (entry->takes == Takes::Nothing && inlineValue && name != "--help" && name != "-h")
            return name + " takes no value";
        const std::string& v = value;
        int64_t n = 0;
        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--fps") {
            if (!ToInt(v, 1, kMaxFps, &n)) return OutOfRange(name, v, "a whole number, 1 to 240");
            o.fps = static_cast<int>(n);
        } else if (name == "--film") {
            o.film = true;
        } else if (name == "--size") {
            if (!ToSize(v, &o.outWidth, &o.outHeight))
                return OutOfRange(name, v, "WxH, even, 16 to 8192 on each side");
        } else if (name == "--compare") {
            if (!ToInt(v, 0, 7, &n)) return OutOfRange(name, v, "0 to 7");
            o.compare = static_cast<int>(n);
        } else if (name == "--denoise") {
            if (!ToInt(v, 0, 255, &n)) return OutOfRange(name, v, "0 to 255");
            o.denoise = static_cast<int>(n);
        } else if (name == "--enhance" || name == "--sharpen" || name == "--artifact") {
            if (!ToInt(v, 0, 255, &n)) return OutOfRange(name, v, "0 to 255");
            // The three levels are stored separately and not merged here, so that
            // ResolveEnhanceLevels can let --sharpen and --artifact override --enhance wherever
            // they stand.
            int* level = name == "--enhance" ? &o.enhance : name == "--sharpen" ? &o.sharpen : &o.artifact;
            *level = static_cast<int>(n);
        } else if (name == "--light") {
            if (!ToInt(v, 0, 255, &n)) return OutOfRange(name, v, "0 to 255");
            o.light = static_cast<int>(n);
        } else if (name == "--saturation") {
            if (!ToInt(v, 0, 255, &n)) return OutOfRange(name, v, "0 to 255");
            o.saturation = static_cast<int>(n);
        } else if (name == "--stretch") {
            if (!ToStretch(v, &o))
                return OutOfRange(name, v,
                                  "X:Y with X and Y 1 to 10000, then STRENGTH and AMOUNT 0 to 100, BALANCE -100 to 100");
        } else if (name == "--crop") {
            if (!ToCrop(v, &o)) return OutOfRange(name, v, "L,T,R,B, each 0 to 8192");
        } else if (name == "--overlay") {
            OverlaySpec overlay;
            // The reason ends up in the brackets: "logo.png@4-1" is refused with "START 4 is after
            // END 1".
            if (std::string why = ParseOverlay(v, &overlay); !why.empty())
                return OutOfRange(name, v, why.c_str());
            // Command-line order is kept, which the help text's rule about the last overlay
            // without times relies on.
            o.overlays.push_back(overlay);
        } else if (name == "--stereo") {
            if (inlineValue && value != "warp" && value != "depth")
                return "--stereo=" + Printable(value) + " is out of range (warp or depth)";
            o.stereo = true;
            // Set on every use, so a later plain --stereo goes back to warp after --stereo=depth.
            o.stereoDepth = inlineValue && value == "depth";
        } else if (name == "--stereo-strength") {
            if (!ToInt(v, 0, 255, &n)) return OutOfRange(name, v, "0 to 255");
            o.stereoStrength = static_cast<int>(n);
        } else if (name == "--synthetic") {
            const size_t at = v.find('@');
            Rational r;
            // The limits of 1 and 240 fps are compared by multiplying with the denominator, so
            // fractions stay exact: for 30000/1001, 30000 lies between 1001 and 240240. The rate
            // is reduced only after these checks.
            if (at == std::string::npos || !ToSize(v.substr(0, at), &o.synWidth, &o.synHeight) ||
                !ParseRational(v.substr(at + 1), &r) || r.num > static_cast<int64_t>(kMaxFps) * r.den ||
                r.num < r.den || r.den > 1000000)
                return OutOfRange(name, v, "WxH@FPS, even sides 16 to 8192, FPS 1 to 240");
            o.synthetic = true;
            o.synRate = Reduce(r);
        } else if (name == "--frames") {
            if (!ToInt(v, 1, 100000000, &n)) return OutOfRange(name, v, "1 to 100000000");
            o.frames = n;
        } else if (name == "--stabilize") {
            // Both settings return to their defaults first, so a repeated --stabilize does not
            // inherit from the earlier one. A strength of -1 stands for auto.
            o.stabilizeCrop = 50;
            o.stabilizeStrength = -1.0f;
            if (inlineValue) {
                const size_t comma = value.find(',');
                const std::string crop = value.substr(0, comma);
                const std::string strength = comma == std::string::npos ? "auto" : value.substr(comma + 1);
                char* end = nullptr;
                const double r = std::strtod(strength.c_str(), &end);
                // The whole text must be a number, hence the check that *end is the terminator;
                // "2e-2" passes, "0.02x" does not. "nan" fails because its comparison with 0 is
                // false. "30" alone means crop 30 with auto strength, but "30," has an empty
                // strength and is refused.
                const bool strengthOk = strength == "auto" ||
                                        (!strength.empty() && end && *end == 0 && r >= 0.0 && r <= 0.05);
                if (!ToInt(crop, 0, 100, &n) || !strengthOk)
                    return "--stabilize=" + Printable(value) +
                           " is out of range (CROP 0 to 100, STRENGTH 0 to 0.05 or auto)";
                o.stabilizeCrop = static_cast<int>(n);
                if (strength != "auto") o.stabilizeStrength = static_cast<float>(r);
            }
        } else if (name == "--interlaced") {
            // Without an ORDER, fieldOrder is left alone, so the order from an earlier
            // --interlaced=bff still holds.
            o.interlaced = 1;
            if (inlineValue) {
                if (value == "tff") o.fieldOrder = 1;
                else if (value == "bff") o.fieldOrder = 0;
                else return "--interlaced=" + Printable(value) + " is out of range (tff or bff)";
            }
        } else if (name == "--double-rate") {
            o.doubleRate = true;
        } else if (name == "--deinterlace-mode") {
            // Both words assign the flag, so a later "motion" undoes an earlier "blend".
            if (v == "blend") o.blend = true;
            else if (v == "motion") o.blend = false;
            else return OutOfRange(name, v, "motion or blend");
        } else if (name == "--no-retime") {
            o.retime = false;
        } else if (name == "--progress") {
            o.progress = true;
        } else if (name == "--quiet" || name == "-q") {
            o.quiet = true;
        }
    }
    // Help skips the checks on combinations and on INPUT and OUTPUT, so "--help" works alone. It
    // is looked at only after the loop, so an invalid option elsewhere on the line is still
    // reported instead.
    if (o.help) {
        *out = o;
        return {};
    }
    // These rules run after the loop so that the order of the options does not matter. An fps
    // above 0 means --fps was given, as ToInt refuses 0 there.
    if (o.doubleRate && o.fps > 0) return "--double-rate sets the rate itself: it cannot be combined with --fps";
    if (o.doubleRate && o.blend)
        return "--double-rate cannot be combined with --deinterlace-mode blend (blending turns frame-rate conversion off)";
    // A strength of 0 counts as given here, because the unset value is negative.
    if (o.stereoStrength >= 0 && !o.stereo) return "--stereo-strength needs --stereo";
    if (o.stereo && o.fps > 0) return "--stereo keeps the input rate: it cannot be combined with --fps";
    if (o.stereo && o.doubleRate) return "--stereo keeps the input rate: it cannot be combined with --double-rate";
    // By now o.synthetic agrees with the flag from the first pass that set want, since a
    // --synthetic with a bad value has already returned. The indexing below relies on this exact
    // count.
    if (positional.size() != want)
        return o.synthetic ? "expected one OUTPUT with --synthetic (see qzvorn --help)"
                           : "expected INPUT and OUTPUT (see qzvorn --help)";
    if (o.synthetic) {
        o.output = positional[0];
        // The default applies only when --frames was not given, and only to the built-in picture;
        // with an INPUT the negative value is passed on unchanged.
        if (o.frames < 0) o.frames = 48;
    } else {
        o.input = positional[0];
        o.output = positional[1];
    }
    *out = o;
    return {};
}

} // namespace qz::cli
