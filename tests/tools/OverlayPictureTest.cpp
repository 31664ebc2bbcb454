// The host's overlay pictures: PNG files of every colour type written here
// with libpng and read back, the RGBA to V, U, Y, alpha conversion against
// hand-worked values and a float model, the premultiplied scaler against
// hand-worked weights, and the schedule of records.
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/OverlayPicture.h"
#include "tools/OverlaySchedule.h"
#include "tools/PngImage.h"

namespace qz::cli {
namespace {

using Pixel = std::array<uint8_t, 4>;

RgbaImage Image(int w, int h, const std::vector<Pixel>& pixels) {
    RgbaImage im;
    im.width = w;
    im.height = h;
    for (const Pixel& p : pixels) im.pixels.insert(im.pixels.end(), p.begin(), p.end());
    return im;
}

Pixel At(const RgbaImage& im, int x, int y) {
    const uint8_t* p = im.pixels.data() + (static_cast<size_t>(y) * im.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// ---- conversion ----------------------------------------------------------

// Worked by hand from Y = ((8421 R + 16515 G + 3211 B) >> 15) + 16,
// U = ((-4849 R - 9535 G + 14385 B) >> 15) + 128 and
// V = ((14385 R - 12058 G - 2326 B) >> 15) + 128, the shift flooring:
// red gives Y = floor(2147355 / 32768) + 16 = 65 + 16, U = floor(-37.7) +
// 128 = 90, V = floor(111.9) + 128 = 239.
TEST(QzvornOverlayPicture, ConvertsToStudioRangeVuya) {
    struct Case {
        Pixel rgba;
        Pixel vuya;
    } cases[] = {
        {{255, 255, 255, 255}, {128, 128, 235, 255}},
        {{0, 0, 0, 255}, {128, 128, 16, 255}},
        {{255, 0, 0, 255}, {239, 90, 81, 255}},
        {{0, 255, 0, 255}, {34, 53, 144, 255}},
        {{0, 0, 255, 255}, {109, 239, 40, 255}},
        {{128, 128, 128, 128}, {128, 128, 125, 128}},
        // The alpha passes as it is, 0 included.
        {{255, 255, 255, 0}, {128, 128, 235, 0}},
        {{0, 0, 0, 0}, {128, 128, 16, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rgba));
        const std::vector<uint8_t> out = RgbaToVuya(Image(1, 1, {c.rgba}));
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ((Pixel{out[0], out[1], out[2], out[3]}), c.vuya);
    }
}

// The BT.601 studio-range equations in floating point: the integer
// formulas floor a Q15 approximation of them, so each sample lies up to a
// level below the exact value (and the weights' own rounding, under 0.1).
TEST(QzvornOverlayPicture, ConversionFollowsTheFloatModel) {
    std::vector<Pixel> pixels;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                pixels.push_back({uint8_t(r), uint8_t(g), uint8_t(b), uint8_t((r + g + b) & 255)});
    const std::vector<uint8_t> out = RgbaToVuya(Image(static_cast<int>(pixels.size()), 1, pixels));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double r = pixels[i][0], g = pixels[i][1], b = pixels[i][2];
        const double y = 16 + 219.0 * (0.299 * r + 0.587 * g + 0.114 * b) / 255;
        const double u = 128 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255;
        const double v = 128 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255;
        SCOPED_TRACE(::testing::PrintToString(pixels[i]));
        for (auto [got, exact] : {std::pair{out[4 * i + 2], y}, std::pair{out[4 * i + 1], u}, std::pair{out[4 * i], v}}) {
            EXPECT_GT(got - exact, -1.1) << exact;
            EXPECT_LT(got - exact, 0.1) << exact;
        }
        EXPECT_EQ(out[4 * i + 3], pixels[i][3]);
    }
}

// Image row y is stored as row height - 1 - y, each row exactly 4 x width
// bytes.
TEST(QzvornOverlayPicture, RowsAreStoredBottomUp) {
    const RgbaImage im = Image(2, 3,
                               {{255, 255, 255, 255}, {255, 255, 255, 1},   // row 0: white
                                {0, 0, 0, 255}, {0, 0, 0, 2},               // row 1: black
                                {255, 0, 0, 255}, {255, 0, 0, 3}});         // row 2: red
    const std::vector<uint8_t> out = RgbaToVuya(im);
    ASSERT_EQ(out.size(), 24u);
    const std::vector<uint8_t> want = {239, 90, 81, 255, 239, 90, 81, 3,        // red
                                       128, 128, 16, 255, 128, 128, 16, 2,      // black
                                       128, 128, 235, 255, 128, 128, 235, 1};   // white
    EXPECT_EQ(out, want);
}

// ---- scaling -------------------------------------------------------------

// 2x1 to 4x1, red beside transparent black: output x samples source
// (x + 0.5) / 2 - 0.5 = -0.25, 0.25, 0.75, 1.25 with the bilinear tent, so
// the alpha is 255, 0.75 * 255, 0.25 * 255 and 0 (at 1.25 only the
// transparent pixel is in reach). Premultiplied, every visible pixel stays
// pure red: straight-alpha filtering would darken them towards black.
TEST(QzvornOverlayPicture, EnlargingIsBilinearOnPremultipliedColour) {
    const RgbaImage wide = ScaleRgba(Image(2, 1, {{255, 0, 0, 255}, {0, 0, 0, 0}}), 4, 1);
    ASSERT_EQ(wide.pixels.size(), 16u);
    const Pixel want[4] = {{255, 0, 0, 255}, {255, 0, 0, 191}, {255, 0, 0, 64}, {0, 0, 0, 0}};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(wide, x, 0), want[x]) << x;
    // The same along the columns.
    const RgbaImage tall = ScaleRgba(Image(1, 2, {{255, 0, 0, 255}, {0, 0, 0, 0}}), 1, 4);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(At(tall, 0, y), want[y]) << y;
}

// 4x1 to 2x1: the tent widens to radius 2 around source 0.5 and 2.5, so
// output 0 weighs sources 0, 1, 2 as 0.75, 0.75, 0.25 and output 1 sources
// 1, 2, 3 as 0.25, 0.75, 0.75 (each over 1.75). Alpha 255, 255, 0, 0 gives
// 382.5 / 1.75 = 218.6 and 63.75 / 1.75 = 36.4; the colour stays green.
TEST(QzvornOverlayPicture, ReducingAveragesTheFootprint) {
    const RgbaImage small =
        ScaleRgba(Image(4, 1, {{0, 255, 0, 255}, {0, 255, 0, 255}, {9, 9, 9, 0}, {200, 0, 0, 0}}), 2, 1);
    EXPECT_EQ(At(small, 0, 0), (Pixel{0, 255, 0, 219}));
    EXPECT_EQ(At(small, 1, 0), (Pixel{0, 255, 0, 36}));
}

// A flat picture stays exactly flat at any size, larger or smaller, and a
// picture of the target size comes back unchanged.
TEST(QzvornOverlayPicture, FlatStaysFlatAndSameSizeIsCopied) {
    const RgbaImage flat = Image(3, 5, std::vector<Pixel>(15, Pixel{10, 200, 77, 130}));
    for (auto [w, h] : {std::pair{7, 2}, std::pair{1, 1}, std::pair{16, 40}, std::pair{3, 9}}) {
        const RgbaImage s = ScaleRgba(flat, w, h);
        ASSERT_EQ(s.pixels.size(), static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(At(s, x, y), (Pixel{10, 200, 77, 130})) << w << "x" << h;
    }
    std::vector<Pixel> mixed;
    for (int i = 0; i < 6; ++i) mixed.push_back({uint8_t(i * 40), uint8_t(255 - i), uint8_t(i), uint8_t(i * 51)});
    const RgbaImage m = Image(3, 2, mixed);
    EXPECT_EQ(ScaleRgba(m, 3, 2).pixels, m.pixels);
}

// ---- PNG files -----------------------------------------------------------

class QzvornPngFile : public ::testing::Test {
public:
    struct Spec {
        int width = 0, height = 0, colorType = 0, bitDepth = 0;
        std::vector<uint8_t> samples; // rows of packed samples as libpng takes them
        std::vector<png_color> palette;
        std::vector<uint8_t> paletteAlpha;
        bool transparentGrey = false;
        png_color_16 transparent{};
        bool interlaced = false;
    };

protected:
    void SetUp() override {
        std::string base = ::testing::TempDir() + "qzvorn_png_XXXXXX";
        ASSERT_NE(::mkdtemp(base.data()), nullptr);
        dir_ = base;
    }
    void TearDown() override {
        for (const auto& f : files_) std::remove(f.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

    // Writes `s` with libpng; false on any error.
    static bool Write(const std::string& path, const Spec& s) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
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
        if (s.transparentGrey) png_set_tRNS(png, info, nullptr, 0, &s.transparent);
        png_write_info(png, info);
        const size_t rowBytes = s.samples.size() / s.height;
        std::vector<png_bytep> rows;
        for (int y = 0; y < s.height; ++y) rows.push_back(const_cast<png_bytep>(s.samples.data() + y * rowBytes));
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return std::fclose(f) == 0;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

QzvornPngFile::Spec Plain(int w, int h, int colorType, int bitDepth, std::vector<uint8_t> samples) {
    QzvornPngFile::Spec s;
    s.width = w;
    s.height = h;
    s.colorType = colorType;
    s.bitDepth = bitDepth;
    s.samples = std::move(samples);
    return s;
}
QzvornPngFile::Spec Palette(int w, int bitDepth, std::vector<uint8_t> samples, std::vector<png_color> palette,
                            std::vector<uint8_t> alpha) {
    const int h = static_cast<int>(samples.size()) / ((w * bitDepth + 7) / 8);
    QzvornPngFile::Spec s = Plain(w, h, PNG_COLOR_TYPE_PALETTE, bitDepth, std::move(samples));
    s.palette = std::move(palette);
    s.paletteAlpha = std::move(alpha);
    return s;
}
QzvornPngFile::Spec GreyKey(QzvornPngFile::Spec s, uint16_t grey) {
    s.transparentGrey = true;
    s.transparent.gray = grey;
    return s;
}

// Every colour type comes back as 8-bit straight RGBA, rows top-down.
TEST_F(QzvornPngFile, EveryColourTypeReadsAsRgba) {
    struct Case {
        const char* name;
        Spec spec;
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
        ASSERT_TRUE(Write(path, c.spec));
        RgbaImage im;
        ASSERT_EQ(ReadPng(path, &im), "");
        ASSERT_EQ(im.width, c.spec.width);
        ASSERT_EQ(im.height, c.spec.height);
        ASSERT_EQ(im.pixels.size(), c.want.size() * 4);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(At(im, static_cast<int>(i) % im.width, static_cast<int>(i) / im.width), c.want[i]) << i;
    }
}

// A 2x2 RGBA file through the whole path: read, convert, bottom-up.
// Interlaced files give the same pixels.
TEST_F(QzvornPngFile, TwoByTwoToRecordPixels) {
    Spec s = Plain(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {255, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 128});
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        s.interlaced = interlaced;
        const std::string path = Path(interlaced ? "adam7.png" : "plain.png");
        ASSERT_TRUE(Write(path, s));
        RgbaImage im;
        ASSERT_EQ(ReadPng(path, &im), "");
        const std::vector<uint8_t> want = {128, 128, 16, 0, 34, 53, 144, 128,      // bottom row first
                                           128, 128, 235, 255, 239, 90, 81, 255};  // then the top row
        EXPECT_EQ(RgbaToVuya(im), want);
    }
}

TEST_F(QzvornPngFile, UnreadableFilesGiveOneLine) {
    const Spec good = Plain(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::vector<uint8_t>(16, 7));
    const std::string whole = Path("good.png");
    ASSERT_TRUE(Write(whole, good));
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = Path("cut.png"), text = Path("text.png"), wide = Path("wide.png");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 40);
    std::ofstream(text, std::ios::binary) << "not a picture at all\n";
    ASSERT_TRUE(Write(wide, Plain(8193, 1, PNG_COLOR_TYPE_GRAY, 1, std::vector<uint8_t>(1025, 0))));
    struct Case {
        std::string path;
        std::string message; // its start
    } cases[] = {
        {dir_ + "/missing.png", "cannot open overlay '" + dir_ + "/missing.png': No such file or directory"},
        {text, "overlay '" + text + "' is not a PNG file"},
        {cut, "overlay '" + cut + "' is unreadable: "},
        {wide, "overlay '" + wide + "' is 8193x1 pixels: at most 8192 on each side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RgbaImage im;
        const std::string err = ReadPng(c.path, &im);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        EXPECT_TRUE(im.pixels.empty());
    }
}

// ---- schedule ------------------------------------------------------------

constexpr int64_t kS = 10000000; // one second in 100 ns

OverlaySpec Timed(double a, double b) {
    return {"x.png", true, static_cast<int64_t>(a * kS), static_cast<int64_t>(b * kS)};
}
OverlaySpec Untimed() { return {"x.png", false, 0, 0}; }

TEST(QzvornOverlaySchedule, SegmentsShowOneOverlayAtATime) {
    constexpr int64_t kEnd = INT64_MAX;
    struct Case {
        const char* name;
        std::vector<OverlaySpec> specs;
        std::vector<OverlaySegment> want;
    } cases[] = {
        {"untimed", {Untimed()}, {{0, kEnd, 0}}},
        {"timed", {Timed(1, 2)}, {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, kEnd, -1}}},
        {"timed from 0", {Timed(0, 2)}, {{0, 2 * kS, 0}, {2 * kS, kEnd, -1}}},
        {"untimed fills the gaps", {Untimed(), Timed(1, 2)}, {{0, kS, 0}, {kS, 2 * kS, 1}, {2 * kS, kEnd, 0}}},
        {"the later start wins", {Timed(2, 4), Timed(1, 3)},
         {{0, kS, -1}, {kS, 2 * kS, 1}, {2 * kS, 4 * kS, 0}, {4 * kS, kEnd, -1}}},
        {"nested", {Timed(1, 4), Timed(2, 3)},
         {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, 3 * kS, 1}, {3 * kS, 4 * kS, 0}, {4 * kS, kEnd, -1}}},
        {"equal starts: the later option", {Timed(1, 2), Timed(1, 3)}, {{0, kS, -1}, {kS, 3 * kS, 1}, {3 * kS, kEnd, -1}}},
        {"a gap between", {Timed(1, 2), Timed(3, 4)},
         {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, 3 * kS, -1}, {3 * kS, 4 * kS, 1}, {4 * kS, kEnd, -1}}},
        {"touching", {Timed(1, 2), Timed(2, 3)}, {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, 3 * kS, 1}, {3 * kS, kEnd, -1}}},
        {"the last untimed", {Untimed(), Untimed()}, {{0, kEnd, 1}}},
        {"empty interval", {Timed(1, 1)}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OverlaySegment> got = OverlaySegments(c.specs);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.want[i].start) << i;
            EXPECT_EQ(got[i].end, c.want[i].end) << i;
            EXPECT_EQ(got[i].overlay, c.want[i].overlay) << i;
        }
    }
}

// Each segment's record goes in once, before the first frame that can
// start inside it: an untimed picture from the start is sticky, a later
// return of it is not, and a stretch without overlay is a transparent
// picture of the frame's size.
TEST(QzvornOverlaySchedule, RecordsGoInBeforeTheirStart) {
    const int w = 4, h = 2;
    const std::vector<uint8_t> a(w * h * 4, 1), b(w * h * 4, 2);
    OverlaySchedule s({Untimed(), Timed(1, 2), Timed(3, 4)}, {a, b, b}, w, h);
    std::vector<OverlayImageRecord> got;
    auto add = [&](const OverlayImageRecord* r) { got.push_back(*r); };

    s.AddBefore(400000, add);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(got[0].image, got[0].image + a.size()), a);
    EXPECT_EQ(got[0].sticky, 1);
    EXPECT_EQ(got[0].startTime, 0);
    EXPECT_EQ(got[0].endTime, kS);
    s.AddBefore(kS, add); // a frame that stops at 1 s starts before it
    EXPECT_EQ(got.size(), 1u);
    s.AddBefore(kS + 1, add);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(got[1].image, got[1].image + b.size()), b);
    EXPECT_EQ(got[1].sticky, 0);
    EXPECT_EQ(got[1].startTime, kS);
    EXPECT_EQ(got[1].endTime, 2 * kS);
    s.AddBefore(INT64_MAX, add);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].image, got[0].image);
    EXPECT_EQ(got[2].sticky, 0);
    EXPECT_EQ(got[2].startTime, 2 * kS);
    EXPECT_EQ(got[4].startTime, 4 * kS);
    EXPECT_EQ(got[4].endTime, INT64_MAX);
    EXPECT_EQ(got[4].image, got[0].image);
    s.AddBefore(INT64_MAX, add);
    EXPECT_EQ(got.size(), 5u);

    // Before the first picture, a transparent one from 0: the library shows
    // the oldest record in use whatever its start.
    OverlaySchedule timed({Timed(0.5, 1)}, {a}, w, h);
    got.clear();
    timed.AddBefore(1, add);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t> clear(a.size(), 0);
    EXPECT_EQ(std::vector<uint8_t>(got[0].image, got[0].image + a.size()), clear);
    EXPECT_EQ(got[0].sticky, 0);
    EXPECT_EQ(got[0].startTime, 0);
    EXPECT_EQ(got[0].endTime, kS / 2);
    timed.AddBefore(INT64_MAX, add);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(got[1].image, got[1].image + a.size()), a);
    EXPECT_EQ(got[1].sticky, 0);
    EXPECT_EQ(got[2].startTime, kS);
    EXPECT_EQ(got[2].image, got[0].image);
}

} // namespace
} // namespace qz::cli
