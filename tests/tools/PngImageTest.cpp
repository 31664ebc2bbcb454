// PNG files of every colour type, written here with libpng and read back
// as RGBA; the one-line messages for files that cannot be read.
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/RgbaTestImage.h"
#include "tools/OverlayPicture.h"
#include "tools/PngImage.h"

namespace qz::cli {
namespace {

using test::At;
using test::Pixel;

// Gives each test a temporary directory of its own, writes PNG files into it with libpng and
// checks what ReadPng makes of them. A layout describing samples, palette and transparency is
// built by the free helpers, written to disk by the fixture, then read back and compared pixel by
// pixel or by error message. File names go through the fixture so that they are recorded for
// removal, which has to leave the directory empty before it can be deleted. The tests cover the
// sample formats, the further conversion to bottom-up VUYA bytes, and files that must be refused.
class QzvornPngFile : public ::testing::Test {
public:
    // One PNG to be written. An empty palette or alpha list, or a false transparentGrey, means
    // that the matching chunk is left out of the file.
    struct FileLayout {
        int width = 0, height = 0, colorType = 0, bitDepth = 0;
        std::vector<uint8_t> samples; // rows of packed samples as libpng takes them
        std::vector<png_color> palette;
        // Alpha by palette index. It may be shorter than the palette: {0, 99} over three colours
        // leaves the third opaque.
        std::vector<uint8_t> paletteAlpha;
        bool transparentGrey = false;
        png_color_16 transparent{};
        // The samples stay in plain row order either way; libpng splits them into the Adam7 passes
        // while writing.
        bool interlaced = false;
    };

protected:
    void SetUp() override {
        std::string base = ::testing::TempDir() + "qzvorn_png_XXXXXX";
        // mkdtemp replaces the XXXXXX inside the string's own buffer, so dir_ takes the name only
        // after the call has succeeded.
        ASSERT_NE(::mkdtemp(base.data()), nullptr);
        dir_ = base;
    }
    void TearDown() override {
        // rmdir deletes only an empty directory, so the files go first. A recorded name that was
        // never created just makes remove fail, which is ignored.
        for (const auto& f : files_) std::remove(f.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) {
        // Recorded before the file exists, so a file left half written by a failed test is removed
        // too.
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

    // Writes `s` with libpng; false on any error.
    static bool Write(const std::string& path, const FileLayout& s) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports errors by jumping back here, so the jump point is set before the first
        // call that writes. The branch frees both structs and closes the file.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            return false;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                     s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
        if (!s.paletteAlpha.empty())
            png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
        // For grey images the chunk holds one colour rather than a list of alphas, hence the null
        // array and the zero count.
        if (s.transparentGrey) png_set_tRNS(png, info, nullptr, 0, &s.transparent);
        png_write_info(png, info);
        // Needs a height above zero and samples that fill whole rows: a 2x2 RGBA file at 8 bits
        // has 16 / 2 = 8 bytes a row.
        const size_t rowBytes = s.samples.size() / s.height;
        std::vector<png_bytep> rows;
        for (int y = 0; y < s.height; ++y) rows.push_back(const_cast<png_bytep>(s.samples.data() + y * rowBytes));
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        // Buffered bytes may reach the disk only at the close, so its result counts as part of the
        // write.
        return std::fclose(f) == 0;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

QzvornPngFile::FileLayout Plain(int w, int h, int colorType, int bitDepth, std::vector<uint8_t> samples) {
    QzvornPngFile::FileLayout s;
    s.width = w;
    s.height = h;
    s.colorType = colorType;
    s.bitDepth = bitDepth;
    s.samples = std::move(samples);
    return s;
}
QzvornPngFile::FileLayout Palette(int w, int bitDepth, std::vector<uint8_t> samples, std::vector<png_color> palette,
                            std::vector<uint8_t> alpha) {
    // The height follows from the sample count, with each row padded to whole bytes. Three 2-bit
    // indices take (6 + 7) / 8 = 1 byte, so one byte of samples is one row.
    const int h = static_cast<int>(samples.size()) / ((w * bitDepth + 7) / 8);
    QzvornPngFile::FileLayout s = Plain(w, h, PNG_COLOR_TYPE_PALETTE, bitDepth, std::move(samples));
    s.palette = std::move(palette);
    s.paletteAlpha = std::move(alpha);
    return s;
}
QzvornPngFile::FileLayout GreyKey(QzvornPngFile::FileLayout s, uint16_t grey) {
    s.transparentGrey = true;
    // Given at the file's own bit depth. Pixels of exactly this grey read back with alpha 0, their
    // colour kept.
    s.transparent.gray = grey;
    return s;
}

// Every colour type comes back as 8-bit straight RGBA, rows top-down.
TEST_F(QzvornPngFile, EveryColourTypeReadsAsRgba) {
    struct Case {
        const char* name;
        FileLayout file;
        std::vector<Pixel> want;
    } cases[] = {
        {"rgba 8", Plain(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255}),
         {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {255, 255, 255, 255}}},
        {"rgb 8, opaque", Plain(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 251, 252}),
         {{1, 2, 3, 255}, {250, 251, 252, 255}}},
        // 16 bits round to the nearest level: 0x12FF is 18.9 levels of 255.
        {"rgba 16", Plain(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80}),
         {{19, 255, 0, 128}}},
        {"grey alpha 16", Plain(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x40, 0x40, 0xFF, 0xFF}), {{64, 64, 64, 255}}},
        {"grey 8", Plain(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}), {{7, 7, 7, 255}, {200, 200, 200, 255}}},
        // 1 bit per sample, 0b10 in the top bits: white, black.
        {"grey 1", Plain(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}), {{255, 255, 255, 255}, {0, 0, 0, 255}}},
        {"palette with alpha", Palette(2, 8, {0, 1, 2, 1}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0, 99}),
         {{10, 20, 30, 0}, {40, 50, 60, 99}, {70, 80, 90, 255}, {40, 50, 60, 99}}},
        // Indices 0, 2, 1 in two bits each: 0b00100100.
        {"palette 2 bit", Palette(3, 2, {0x24}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {}),
         {{1, 1, 1, 255}, {3, 3, 3, 255}, {2, 2, 2, 255}}},
        {"grey with transparent colour", GreyKey(Plain(3, 1, PNG_COLOR_TYPE_GRAY, 8, {5, 6, 5}), 5),
         {{5, 5, 5, 0}, {6, 6, 6, 255}, {5, 5, 5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".png");
        ASSERT_TRUE(Write(path, c.file));
        RgbaImage im;
        ASSERT_EQ(ReadPng(path, &im), "");
        ASSERT_EQ(im.width, c.file.width);
        ASSERT_EQ(im.height, c.file.height);
        // The sizes are asserted before the loop so that each index in `want` maps to a pixel
        // inside the image: at width 2, index 3 is x 1, y 1.
        ASSERT_EQ(im.pixels.size(), c.want.size() * 4);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(At(im, static_cast<int>(i) % im.width, static_cast<int>(i) / im.width), c.want[i]) << i;
    }
}

// A 2x2 RGBA file through the whole path: read, convert, bottom-up.
// Interlaced files give the same pixels.
TEST_F(QzvornPngFile, TwoByTwoToRecordPixels) {
    FileLayout s = Plain(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {255, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 128});
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        s.interlaced = interlaced;
        const std::string path = Path(interlaced ? "adam7.png" : "plain.png");
        ASSERT_TRUE(Write(path, s));
        RgbaImage im;
        ASSERT_EQ(ReadPng(path, &im), "");
        // Four bytes a pixel in the order V, U, Y, A. Opaque red, at the top right, is 239, 90,
        // 81, 255 and so comes last.
        const std::vector<uint8_t> want = {128, 128, 16, 0, 34, 53, 144, 128,      // bottom row first
                                           128, 128, 235, 255, 239, 90, 81, 255};  // then the top row
        EXPECT_EQ(RgbaToVuya(im), want);
    }
}

TEST_F(QzvornPngFile, UnreadableFilesGiveOneLine) {
    const FileLayout good = Plain(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::vector<uint8_t>(16, 7));
    const std::string whole = Path("good.png");
    ASSERT_TRUE(Write(whole, good));
    std::ifstream in(whole, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = Path("cut.png"), text = Path("text.png"), wide = Path("wide.png");
    // The signature (8 bytes) and the IHDR chunk (25) end at byte 33, so the cut falls inside the
    // next chunk: the file still passes as a PNG and fails later.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 40);
    std::ofstream(text, std::ios::binary) << "not a picture at all\n";
    // One pixel past the limit; 8193 one-bit samples need 1025 bytes.
    ASSERT_TRUE(Write(wide, Plain(8193, 1, PNG_COLOR_TYPE_GRAY, 1, std::vector<uint8_t>(1025, 0))));
    // Names are quoted with their control bytes escaped.
    const std::string crafted = Path("t\x1b]0;owned\x07.png");
    std::ofstream(crafted, std::ios::binary) << "text";
    struct Case {
        std::string path;
        std::string message; // its start
    } cases[] = {
        {dir_ + "/missing.png", "cannot open overlay '" + dir_ + "/missing.png': No such file or directory"},
        {text, "overlay '" + text + "' is not a PNG file"},
        {cut, "overlay '" + cut + "' is unreadable: "},
        {wide, "overlay '" + wide + "' is 8193x1 pixels: at most 8192 on each side"},
        {crafted, "overlay '" + dir_ + "/t\\x1b]0;owned\\x07.png' is not a PNG file"},
        {dir_ + "/gone\n\x9b.png", "cannot open overlay '" + dir_ + "/gone\\x0a\\x9b.png': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RgbaImage im;
        const std::string err = ReadPng(c.path, &im);
        // Matches the start only, since the text after "is unreadable: " is left open.
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        // Newlines count as control bytes here, so the message has to be a single line without a
        // line end. The cast keeps bytes from 0x80 up from comparing as negative where char is
        // signed.
        for (char ch : err) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << err;
        EXPECT_TRUE(im.pixels.empty());
    }
}

} // namespace
} // namespace qz::cli
