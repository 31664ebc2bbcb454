// The host's overlay pictures: the RGBA to V, U, Y, alpha conversion
// against hand-worked values and a float model, and the premultiplied
// scaler against hand-worked weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/tools/RgbaTestImage.h"
#include "tools/OverlayPicture.h"

namespace qz::cli {
namespace {

using test::At;
using test::Image;
using test::Pixel;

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

} // namespace
} // namespace qz::cli
