// Letterbox detection and sharpening against a model of the sharpener
// written from its rule, for the plain and the SSE2 kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "common/CpuCount.h"
#include "pipeline/PictureEnhancer.h"

namespace qz {
namespace {

struct Luma {
    int w, h, pitch;
    std::vector<uint8_t> p; // exactly the picture: pitch * (h - 1) + w bytes
    Luma(int w_, int h_, int pitch_, uint8_t fill) : w(w_), h(h_), pitch(pitch_), p(static_cast<size_t>(pitch_) * (h_ - 1) + w_, fill) {}
    uint8_t& at(int x, int y) { return p[static_cast<size_t>(y) * pitch + x]; }
};

// The sharpener's rule between active rows top..bottom: a [1 2 1] x [1 2 1]
// blur (16 times the blurred value, edges replicated within the active rows),
// detail 16p - blur, weight max(256 - |e - 256|, 192) from the larger blurred
// gradient at distance two, p + detail * weight * (g / 4) / 65536 rounded to
// nearest, first and last active rows kept.
Luma Model(Luma in, int gain, int top, int bottom) {
    const int q = gain / 4;
    if (q < 1 || bottom - top < 2) return in;
    auto px = [&](int x, int y) { return static_cast<int>(in.at(std::clamp(x, 0, in.w - 1), std::clamp(y, top, bottom))); };
    auto blur = [&](int x, int y) {
        int s = 0;
        const int wts[3] = {1, 2, 1};
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                // Columns replicate at the picture edge, rows at the active rows.
                s += wts[i + 1] * wts[j + 1] * px(x + i, y + j);
            }
        return s;
    };
    Luma out = in;
    for (int y = top + 1; y < bottom; ++y)
        for (int x = 0; x < in.w; ++x) {
            const int xl = std::max(x - 1, 0), xr = std::min(x + 1, in.w - 1);
            const int e = std::max(std::abs(blur(x, y - 1) - blur(x, y + 1)), std::abs(blur(xl, y) - blur(xr, y)));
            const int w = std::max(256 - std::abs(e - 256), 192);
            const double detail = 16.0 * in.at(x, y) - blur(x, y);
            const int delta = static_cast<int>(std::floor(detail * w * q / 65536.0 + 0.5));
            out.at(x, y) = static_cast<uint8_t>(std::clamp(in.at(x, y) + delta, 0, 255));
        }
    return out;
}

Luma Textured(int w, int h, int pitch, uint32_t seed) {
    Luma l(w, h, pitch, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            l.at(x, y) = static_cast<uint8_t>(std::clamp(
                static_cast<int>(120 + 80 * std::sin(x / 3.0) * std::cos(y / 4.0)) + static_cast<int>(rng() % 21) - 10, 0, 255));
    return l;
}

class Enhancer : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        if (static_cast<int>(GetParam()) > static_cast<int>(GlobalCpu().Level())) GTEST_SKIP() << "no such processor level";
        GlobalCpu().ForceIsa(GetParam());
        enhancer = std::make_unique<PictureEnhancer>(); // takes its kernels now
        GlobalCpu().RestoreIsa();
    }
    std::unique_ptr<PictureEnhancer> enhancer;
};

INSTANTIATE_TEST_SUITE_P(Levels, Enhancer, ::testing::Values(Isa::Scalar, Isa::SSE2),
                         [](const auto& info) { return info.param == Isa::Scalar ? "Ref" : "Sse2"; });

TEST_P(Enhancer, SharpensAsTheModelSays) {
    struct Size {
        int w, h, pitch;
    } sizes[] = {{64, 64, 64}, {50, 34, 64}, {17, 9, 17}, {1920 / 4, 40, 496}, {3, 5, 16}};
    for (const Size& s : sizes)
        for (int gain : {4, 64, 128, 171, 200, 255, 300}) {
            enhancer->SetSize(64, 64);
            Luma l = Textured(s.w, s.h, s.pitch, static_cast<uint32_t>(gain + s.w));
            const Luma want = Model(l, std::min(gain, 255), 0, s.h - 1);
            enhancer->DetectActiveRows(l.p.data(), l.pitch, l.w, l.h);
            ASSERT_EQ(enhancer->ActiveTop(), 0);
            ASSERT_EQ(enhancer->ActiveBottom(), s.h - 1);
            enhancer->Sharpen(l.p.data(), gain, l.pitch, l.w, l.h);
            ASSERT_EQ(l.p, want.p) << s.w << "x" << s.h << " gain " << gain;
        }
}

// The rounding term of the blur is taken out of the detail and the scaled
// detail is rounded to nearest: a flat picture stays exactly flat.
TEST_P(Enhancer, FlatPicturesStayFlatAtEveryGain) {
    enhancer->SetSize(64, 64);
    for (int value : {0, 1, 100, 254, 255})
        for (int gain = 0; gain <= 255; ++gain) {
            Luma l(64, 64, 64, static_cast<uint8_t>(value));
            enhancer->DetectActiveRows(l.p.data(), 64, 64, 64);
            enhancer->Sharpen(l.p.data(), gain, 64, 64, 64);
            ASSERT_TRUE(std::all_of(l.p.begin(), l.p.end(), [&](uint8_t s) { return s == value; }))
                << "value " << value << " gain " << gain;
        }
}

TEST_P(Enhancer, GainsBelowFourChangeNothing) {
    enhancer->SetSize(64, 64);
    for (int gain : {-3, 0, 1, 2, 3}) {
        Luma l = Textured(64, 64, 64, 5), before = l;
        enhancer->DetectActiveRows(l.p.data(), 64, 64, 64);
        enhancer->Sharpen(l.p.data(), gain, 64, 64, 64);
        EXPECT_EQ(l.p, before.p) << gain;
    }
}

TEST_P(Enhancer, LetterboxBarsAndTheFirstAndLastPictureRowsStay) {
    enhancer->SetSize(64, 64);
    Luma l = Textured(64, 64, 64, 9);
    for (int x = 0; x < 64; ++x)
        for (int y : {0, 1, 2, 3, 4, 5, 6, 7, 56, 57, 58, 59, 60, 61, 62, 63}) l.at(x, y) = 16;
    Luma before = l;
    enhancer->DetectActiveRows(l.p.data(), 64, 64, 64);
    EXPECT_EQ(enhancer->ActiveTop(), 8);
    EXPECT_EQ(enhancer->ActiveBottom(), 55);
    enhancer->Sharpen(l.p.data(), 128, 64, 64, 64);
    EXPECT_EQ(l.p, Model(before, 128, 8, 55).p);
    for (int y : {0, 7, 8, 55, 56, 63})
        for (int x = 0; x < 64; ++x) ASSERT_EQ(l.at(x, y), before.at(x, y)) << "row " << y;
    EXPECT_NE(l.p, before.p);
}

TEST_P(Enhancer, RowMeansUpTo17CountAsBars) {
    enhancer->SetSize(64, 64);
    // Rows of mean exactly 17 are bars; a row of mean 17 + 1/64 is picture.
    Luma l(64, 64, 64, 17);
    for (int y = 20; y < 44; ++y)
        for (int x = 0; x < 64; ++x) l.at(x, y) = 90;
    l.at(5, 10) = 18;  // row 10: sum 17 * 64 + 1
    l.at(9, 60) = 18;  // row 60
    enhancer->DetectActiveRows(l.p.data(), 64, 64, 64);
    EXPECT_EQ(enhancer->ActiveTop(), 10);
    EXPECT_EQ(enhancer->ActiveBottom(), 60);
    // A top quarter that is dark throughout keeps the whole top.
    Luma dark(64, 64, 64, 90);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) dark.at(x, y) = 10;
    enhancer->DetectActiveRows(dark.p.data(), 64, 64, 64);
    EXPECT_EQ(enhancer->ActiveTop(), 0);
    EXPECT_EQ(enhancer->ActiveBottom(), 63);
}

TEST_P(Enhancer, APictureLargerThanTheSizeGrowsTheBufferAndStaysInside) {
    enhancer->SetSize(16, 16);
    Luma l = Textured(70, 40, 80, 3);
    for (int y = 0; y + 1 < 40; ++y)
        for (int x = 70; x < 80; ++x) l.at(x, y) = 0xA5;
    const Luma want = Model(l, 200, 0, 39);
    enhancer->DetectActiveRows(l.p.data(), 80, 70, 40);
    enhancer->Sharpen(l.p.data(), 200, 80, 70, 40);
    EXPECT_EQ(l.p, want.p);
}

} // namespace
} // namespace qz
