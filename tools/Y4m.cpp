/*
 * Parses, checks and formats YUV4MPEG2 headers, and reads the frames behind them. ReadHeader
 * collects the first line, has ParseY4mTags turn it into a Y4mHeader and CheckSupported judge it;
 * ReadFrame takes its plane sizes from that stored header, so it must follow a successful
 * ReadHeader. ScaleAspect and FormatY4mHeader serve the header of the output. Functions that
 * return text report success as an empty string, while ReadFrame returns a status and leaves its
 * message in Error().
 */
#include "tools/Y4m.h"

#include <cerrno>
#include <cstring>
#include <numeric>
#include <sstream>

#include "tools/Printable.h"

namespace qz::cli {

namespace {

// Bounds the memory a stream without a newline can take.
constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxFrameLine = 1024;
constexpr int kMaxSide = 8192;
constexpr int kMinSide = 16;
// Rates beyond these are no video: retimed at any output rate they would
// write (or drop) without bound, and their frame times pass 64 bits.
constexpr int64_t kMinRateDen = 1000; // 1/1000 fps
constexpr int64_t kMaxRate = 1000;    // fps

// Takes decimal digits only: a sign, a space or an empty string fails. At most 12 digits, leading
// zeros included, keep the value to 999999999999, so the multiplication cannot overflow. `out` is
// untouched on failure.
bool ParseInt(const std::string& s, int64_t* out) {
    if (s.empty() || s.size() > 12) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Zero terms pass here because the tags treat them differently: F refuses them, A reads them as
// unknown. "1:2:3" fails, as the second part still holds a colon.
bool ParsePair(const std::string& s, Rational* out) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    Rational r;
    if (!ParseInt(s.substr(0, colon), &r.num) || !ParseInt(s.substr(colon + 1), &r.den)) return false;
    *out = r;
    return true;
}

} // namespace

// "30000/1001" gives 30000 and 1001; "25" keeps the preset denominator 1.
bool ParseRational(const std::string& s, Rational* out) {
    size_t sep = s.find_first_of("/:");
    Rational r{0, 1};
    if (sep == std::string::npos) {
        if (!ParseInt(s, &r.num)) return false;
    } else if (!ParseInt(s.substr(0, sep), &r.num) || !ParseInt(s.substr(sep + 1), &r.den)) {
        return false;
    }
    if (r.num < 1 || r.den < 1) return false;
    *out = r;
    return true;
}

Rational Reduce(Rational r) {
    // A zero term is returned as it stands, which also keeps 0:0 from dividing by a gcd of 0.
    if (r.num == 0 || r.den == 0) return r;
    const int64_t g = std::gcd(r.num, r.den);
    return {r.num / g, r.den / g};
}

std::string ScaleAspect(Rational a, int w, int h, int ow, int oh, Rational* out) {
    if (a.num <= 0 || a.den <= 0 || w <= 0 || h <= 0 || ow <= 0 || oh <= 0) {
        *out = {0, 0};
        return {};
    }
    if (w == ow && h == oh) {
        *out = a;
        return {};
    }
    // a.num * w * oh : a.den * h * ow. Every term is cancelled against every
    // term of the other side first: the products are then already reduced,
    // and none is formed larger than the result.
    int64_t n[3] = {a.num, w, oh}, d[3] = {a.den, h, ow};
    // For 16:15 at 720x576 scaled to 1280x720, n = {16, 720, 720} and d = {15, 576, 1280} end as
    // {1, 1, 3} and {1, 1, 4}: the new sample aspect is 3:4.
    for (int64_t& x : n)
        for (int64_t& y : d) {
            const int64_t g = std::gcd(x, y);
            x /= g;
            y /= g;
        }
    int64_t num = 1, den = 1;
    bool fits = true;
    // Even cancelled terms can pass 64 bits: 999999999999 x 8192 x 8192 is about 6.7e19. The loop
    // stops at the first overflow, and `fits` is tested before the wrapped product is looked at.
    for (int i = 0; i < 3 && fits; ++i)
        fits = !__builtin_mul_overflow(num, n[i], &num) && !__builtin_mul_overflow(den, d[i], &den);
    if (!fits || num > kMaxRatioTerm || den > kMaxRatioTerm)
        return "the display aspect A" + std::to_string(a.num) + ":" + std::to_string(a.den) + " cannot be kept at " +
               std::to_string(ow) + "x" + std::to_string(oh) + ": its sample aspect would need more than 12 digits";
    *out = {num, den};
    return {};
}

// Tags may come in any order; a repeated one replaces the earlier value, except X, which
// accumulates. Without F or A the defaults of Y4mHeader stay. `out` is written only when every tag
// parsed.
std::string ParseY4mTags(const std::string& tags, Y4mHeader* out) {
    Y4mHeader h;
    bool haveW = false, haveH = false;
    std::istringstream is(tags);
    std::string tok;
    while (is >> tok) {
        const char tag = tok[0];
        const std::string value = tok.substr(1);
        int64_t n = 0;
        switch (tag) {
        case 'W':
            // This limit only keeps the value well inside int. A width of 10000 parses and is
            // refused by CheckSupported, with the whole frame size in the message.
            if (!ParseInt(value, &n) || n < 1 || n > 1 << 20) return "bad header: bad width '" + Printable(tok) + "'";
            h.width = static_cast<int>(n);
            haveW = true;
            break;
        case 'H':
            if (!ParseInt(value, &n) || n < 1 || n > 1 << 20) return "bad header: bad height '" + Printable(tok) + "'";
            h.height = static_cast<int>(n);
            haveH = true;
            break;
        case 'F':
            if (!ParsePair(value, &h.rate) || h.rate.num < 1 || h.rate.den < 1)
                return "bad header: bad frame rate '" + Printable(tok) + "'";
            break;
        case 'A':
            if (!ParsePair(value, &h.aspect)) return "bad header: bad aspect '" + Printable(tok) + "'";
            // One zero term is enough for unknown: A1:0 becomes 0:0, which ScaleAspect passes on
            // as unknown.
            if (h.aspect.num == 0 || h.aspect.den == 0) h.aspect = {0, 0};
            break;
        case 'I':
            if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr)
                return "bad header: bad interlacing '" + Printable(tok) + "'";
            h.interlace = value[0];
            break;
        case 'C':
            h.colorspace = value;
            break;
        case 'X':
            h.extensions.push_back(tok);
            break;
        default:
            return "bad header: unknown tag '" + Printable(tok) + "'";
        }
    }
    if (!haveW) return "bad header: no width (W)";
    if (!haveH) return "bad header: no height (H)";
    *out = h;
    return {};
}

std::string CheckSupported(const Y4mHeader& h) {
    const std::string& c = h.colorspace;
    // A header without a C tag counts as 4:2:0.
    if (!(c.empty() || c == "420" || c == "420jpeg" || c == "420paldv" || c == "420mpeg2"))
        return "unsupported format C" + Printable(c) + ": only 8-bit 4:2:0 (C420, C420jpeg, C420paldv, C420mpeg2) is supported";
    // Even sides make the halved chroma planes in ReadFrame and PictureBytes exact.
    if (h.width % 2 || h.height % 2 || h.width < kMinSide || h.height < kMinSide || h.width > kMaxSide ||
        h.height > kMaxSide)
        return "unsupported frame size " + std::to_string(h.width) + "x" + std::to_string(h.height) +
               ": width and height must be even, 16 to 8192";
    // The limits are compared by cross-multiplication, so nothing is rounded, and 128 bits hold
    // the products of any 64-bit terms. 1:1001 is refused since 1 x 1000 < 1001; 30000:1001 passes
    // both tests.
    const __int128 num = h.rate.num, den = h.rate.den;
    if (num < 1 || den < 1 || num * kMinRateDen < den || num > kMaxRate * den)
        return "unsupported frame rate F" + std::to_string(h.rate.num) + ":" + std::to_string(h.rate.den) +
               ": the rate must be 1/1000 to 1000 frames per second";
    if (h.interlace == 'm') return "unsupported interlacing Im (mixed): use --interlaced to treat it as interlaced";
    return {};
}

std::string FormatY4mHeader(const Y4mHeader& h) {
    std::string s = "YUV4MPEG2 W" + std::to_string(h.width) + " H" + std::to_string(h.height) + " F" +
                    std::to_string(h.rate.num) + ":" + std::to_string(h.rate.den) + " I" + h.interlace + " A" +
                    std::to_string(h.aspect.num) + ":" + std::to_string(h.aspect.den);
    s += " C" + (h.colorspace.empty() ? std::string("420jpeg") : h.colorspace);
    // Each entry is the whole token with its X, so only the space is added.
    for (const auto& x : h.extensions) s += " " + x;
    s += "\n";
    return s;
}

Y4mReader::Status Y4mReader::Fail(std::string message) {
    error_ = std::move(message);
    return Status::Error;
}

// Returns less than `n` only at the end of the input or on a read error; the caller tells them
// apart with ferror.
size_t Y4mReader::ReadFully(uint8_t* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
        const size_t r = std::fread(dst + got, 1, n - got, in_);
        if (r == 0) break;
        got += r;
    }
    return got;
}

std::string Y4mReader::ReadHeader() {
    std::string line;
    for (;;) {
        const int c = std::getc(in_);
        if (c == EOF) {
            if (std::ferror(in_)) return std::string("cannot read the input: ") + std::strerror(errno);
            return line.empty() ? "bad header: empty input" : "bad header: the input ends inside the header";
        }
        if (c == '\n') break;
        // Tested after the newline check, so a line of exactly 4096 bytes is still accepted.
        if (line.size() >= kMaxHeaderLine) return "bad header: header line longer than 4096 bytes";
        line.push_back(static_cast<char>(c));
    }
    static const char kMagic[] = "YUV4MPEG2";
    // The magic must be followed by a space or the end of the line: "YUV4MPEG2x" is refused.
    if (line.compare(0, sizeof kMagic - 1, kMagic) != 0 ||
        (line.size() > sizeof kMagic - 1 && line[sizeof kMagic - 1] != ' '))
        return "bad header: not a YUV4MPEG2 stream (no \"YUV4MPEG2\" magic)";
    // A line holding only the magic gives an empty tag string, which is then refused for its
    // missing width.
    std::string err = ParseY4mTags(line.substr(sizeof kMagic - 1), &header_);
    if (!err.empty()) return err;
    return CheckSupported(header_);
}

Y4mReader::Status Y4mReader::ReadFrame(uint8_t* y, uint8_t* u, uint8_t* v) {
    const int64_t index = frames_;
    std::string line;
    for (;;) {
        const int c = std::getc(in_);
        if (c == EOF) {
            if (std::ferror(in_)) return Fail(std::string("cannot read the input: ") + std::strerror(errno));
            // Only an input that ends before the first byte of a FRAME line is a clean end; after
            // that byte it is a truncated frame.
            if (line.empty()) return Status::End;
            return Fail("truncated frame " + std::to_string(index) + ": the input ends inside its FRAME line");
        }
        if (c == '\n') break;
        if (line.size() >= kMaxFrameLine) return Fail("bad frame header at frame " + std::to_string(index));
        line.push_back(static_cast<char>(c));
    }
    // Parameters after "FRAME " are accepted and ignored.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
        return Fail("bad frame header at frame " + std::to_string(index) + " (no \"FRAME\" marker)");

    const size_t w = static_cast<size_t>(header_.width), h = static_cast<size_t>(header_.height);
    // At 1920x1080 the planes take 2073600, 518400 and 518400 bytes, 3110400 together, the same
    // sum as PictureBytes.
    const size_t planes[3] = {w * h, (w / 2) * (h / 2), (w / 2) * (h / 2)};
    // The stream's order is Y, U, V. Where each plane lands is the caller's choice: Pump passes
    // swapped chroma addresses for interlaced input.
    uint8_t* dst[3] = {y, u, v};
    size_t total = 0;
    for (int p = 0; p < 3; ++p) {
        const size_t got = ReadFully(dst[p], planes[p]);
        total += got;
        if (got < planes[p]) {
            if (std::ferror(in_)) return Fail(std::string("cannot read the input: ") + std::strerror(errno));
            return Fail("truncated frame " + std::to_string(index) + ": " + std::to_string(total) + " of " +
                        std::to_string(PictureBytes(header_.width, header_.height)) + " bytes");
        }
    }
    // Counted only when all three planes are complete, so a truncated frame is not in FramesRead
    // and the frame numbers in the messages start at 0.
    ++frames_;
    return Status::Frame;
}

} // namespace qz::cli
