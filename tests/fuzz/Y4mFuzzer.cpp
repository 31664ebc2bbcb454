// The YUV4MPEG2 reader of qzvorn on arbitrary bytes: the whole input is the
// stream. Besides the sanitizers' findings, a header the reader accepts must
// be one the command line can hand to the library, must survive being written
// and read back, and every frame is read into buffers of exactly the size
// the header declares.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/fuzz/FuzzCheck.h"
#include "tools/Y4m.h"

namespace {

using qz::cli::Y4mHeader;
using qz::cli::Y4mReader;

constexpr int kMaxFrames = 64;

// A message quotes input bytes escaped: one line, nothing a terminal obeys.
bool NoControlBytes(const std::string& message) {
    for (char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

void CheckHeaderRoundTrip(const Y4mHeader& h) {
    QZ_FUZZ_CHECK(h.width >= 16 && h.height >= 16 && h.width <= 8192 && h.height <= 8192 && h.width % 2 == 0 &&
                      h.height % 2 == 0,
                  "accepted %dx%d", h.width, h.height);
    QZ_FUZZ_CHECK(h.rate.num >= 1 && h.rate.den >= 1, "accepted rate %lld:%lld", static_cast<long long>(h.rate.num),
                  static_cast<long long>(h.rate.den));
    const std::string line = qz::cli::FormatY4mHeader(h);
    QZ_FUZZ_CHECK(line.size() > 10 && line.back() == '\n' && line.compare(0, 10, "YUV4MPEG2 ") == 0, "header '%s'",
                  line.c_str());
    Y4mHeader again;
    const std::string tags = line.substr(9, line.size() - 10);
    const std::string err = qz::cli::ParseY4mTags(tags, &again);
    QZ_FUZZ_CHECK(err.empty(), "written header '%s' does not parse: %s", line.c_str(), err.c_str());
    QZ_FUZZ_CHECK(qz::cli::CheckSupported(again).empty(), "written header '%s' is refused", line.c_str());
    QZ_FUZZ_CHECK(qz::cli::FormatY4mHeader(again) == line, "header '%s' changes when read back", line.c_str());
}

// The first line's words as rationals: the command line parses --fps and
// --size values with the same code.
void ParseWords(const uint8_t* data, size_t size) {
    std::string word;
    for (size_t i = 0; i <= size && i < 256; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : ' ';
        if (c == ' ' || c == '\n') {
            qz::cli::Rational r;
            if (qz::cli::ParseRational(word, &r)) {
                QZ_FUZZ_CHECK(r.num >= 1 && r.den >= 1, "'%s' parsed as %lld/%lld", word.c_str(),
                              static_cast<long long>(r.num), static_cast<long long>(r.den));
                const qz::cli::Rational reduced = qz::cli::Reduce(r);
                QZ_FUZZ_CHECK(reduced.num >= 1 && reduced.den >= 1 && reduced.num <= r.num && reduced.den <= r.den,
                              "'%s' reduced badly", word.c_str());
            }
            word.clear();
            if (c == '\n') break;
        } else {
            word.push_back(c);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseWords(data, size);
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    Y4mReader reader(in);
    const std::string err = reader.ReadHeader();
    if (err.empty()) {
        const Y4mHeader& h = reader.Header();
        CheckHeaderRoundTrip(h);
        const size_t w = static_cast<size_t>(h.width), hh = static_cast<size_t>(h.height);
        // Exactly sized, so a read past a plane is caught.
        std::unique_ptr<uint8_t[]> y(new uint8_t[w * hh]);
        std::unique_ptr<uint8_t[]> u(new uint8_t[(w / 2) * (hh / 2)]);
        std::unique_ptr<uint8_t[]> v(new uint8_t[(w / 2) * (hh / 2)]);
        for (int i = 0; i < kMaxFrames; ++i) {
            const Y4mReader::Status st = reader.ReadFrame(y.get(), u.get(), v.get());
            if (st == Y4mReader::Status::Frame) {
                QZ_FUZZ_CHECK(reader.FramesRead() == i + 1, "frame count %lld after %d frames",
                              static_cast<long long>(reader.FramesRead()), i + 1);
                continue;
            }
            if (st == Y4mReader::Status::Error)
                QZ_FUZZ_CHECK(!reader.Error().empty() && NoControlBytes(reader.Error()), "error message '%s'",
                              reader.Error().c_str());
            break;
        }
    } else {
        QZ_FUZZ_CHECK(NoControlBytes(err), "header message '%s' holds control bytes", err.c_str());
    }
    std::fclose(in);
    return 0;
}
