#pragma once
// YUV4MPEG2: the raw stream that video tools pipe to one another. A text
// header line, then per frame a "FRAME" line and the Y, U and V planes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qz::cli {

struct Rational {
    int64_t num = 0;
    int64_t den = 0;
};

struct Y4mHeader {
    int width = 0;
    int height = 0;
    Rational rate{25, 1};
    Rational aspect{0, 0};                // 0:0 is unknown
    char interlace = 'p';                 // p, t, b, m or ?
    std::string colorspace;               // text after 'C'; empty when absent
    std::vector<std::string> extensions;  // X tags, kept verbatim
};

// Parses the tags after the "YUV4MPEG2" magic. Empty on success, else the
// reason.
std::string ParseY4mTags(const std::string& tags, Y4mHeader* out);
// Refuses what the host cannot hand to the library: anything but 8-bit
// 4:2:0, odd or oversized frames, rates outside 1/1000 to 1000 frames per
// second, mixed interlacing.
std::string CheckSupported(const Y4mHeader& h);
// The header line, newline included.
std::string FormatY4mHeader(const Y4mHeader& h);

// Parses "N" or "N/D" or "N:D" with N, D positive.
bool ParseRational(const std::string& s, Rational* out);
Rational Reduce(Rational r);
// Largest numerator or denominator a header field takes (12 digits, as read).
inline constexpr int64_t kMaxRatioTerm = 999999999999;
// The sample aspect that keeps the display aspect of a w x h picture of
// sample aspect `a` once it is scaled to ow x oh: `a` itself at the same
// size, else reduced; unknown (0:0) stays unknown. Empty on success, else
// why a header cannot carry it (a term past kMaxRatioTerm).
std::string ScaleAspect(Rational a, int w, int h, int ow, int oh, Rational* out);

// Bytes of one 4:2:0 picture of even size.
inline size_t PictureBytes(int w, int h) {
    return static_cast<size_t>(w) * h + 2 * (static_cast<size_t>(w / 2) * (h / 2));
}

class Y4mReader {
public:
    enum class Status { Frame, End, Error };

    explicit Y4mReader(FILE* in) : in_(in) {}
    // Reads and checks the header; empty on success, else the message.
    std::string ReadHeader();
    const Y4mHeader& Header() const { return header_; }
    // Reads the next frame's planes (each of the header's size, stride w and
    // w / 2). End only at a clean frame boundary.
    Status ReadFrame(uint8_t* y, uint8_t* u, uint8_t* v);
    const std::string& Error() const { return error_; }
    int64_t FramesRead() const { return frames_; }

private:
    Status Fail(std::string message);
    size_t ReadFully(uint8_t* dst, size_t n);

    FILE* in_;
    Y4mHeader header_;
    std::string error_;
    int64_t frames_ = 0;
};

} // namespace qz::cli
