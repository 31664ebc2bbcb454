// Scene-change test: statistics worked out by hand from the sample grid
// (every 4th pixel of every 4th row, divided by the pixel count).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "stereo/SceneChangeDetector.h"

namespace qz {
namespace {

struct Picture {
    int width, height, pitch;
    std::vector<uint8_t> bytes;
    Picture(int w, int h, int p, uint8_t v) : width(w), height(h), pitch(p), bytes(static_cast<size_t>(p) * h, v) {}
    uint8_t& At(int x, int y) { return bytes[static_cast<size_t>(y) * pitch + x]; }
    const uint8_t* data() const { return bytes.data(); }
};

SceneChangeDetector For(const Picture& p) {
    SceneChangeDetector d;
    d.SetGeometry(p.width, p.height, p.pitch);
    return d;
}

TEST(SceneChangeDetector, IdenticalPicturesAreOneScene) {
    Picture a(64, 360, 80, 0);
    std::mt19937 rng(7);
    for (auto& v : a.bytes) v = static_cast<uint8_t>(rng());
    SceneChangeDetector d = For(a);
    EXPECT_EQ(d.MeanAbsDifference(a.data(), a.data()), 0);
    EXPECT_EQ(d.HistogramDifference(a.data(), a.data()), 0);
    EXPECT_FALSE(d.IsSceneChange(a.data(), a.data()));
}

// Uniform 100 against uniform 120: every sample differs by 20 and every
// sample changes bin (histogram difference 2 x samples = 200 %).
TEST(SceneChangeDetector, UniformPicturesTwentyApartDependOnHeight) {
    struct Case {
        int height;
        bool change;
    };
    for (Case c : {Case{360, true}, Case{321, true}, Case{320, false}, Case{240, false}}) {
        SCOPED_TRACE(c.height);
        Picture a(64, c.height, 64, 100), b(64, c.height, 64, 120);
        SceneChangeDetector d = For(a);
        // 321 rows sample 81 rows of 16: 1296 x 20 x 16 / 20544 = 20.18.
        EXPECT_EQ(d.MeanAbsDifference(a.data(), b.data()), 20);
        EXPECT_EQ(d.HistogramDifference(a.data(), b.data()), c.height % 4 ? 201 : 200);
        EXPECT_EQ(d.IsSceneChange(a.data(), b.data()), c.change);
        EXPECT_EQ(d.IsSceneChange(b.data(), a.data()), c.change);
    }
}

// 64 x 360 has 16 x 90 = 1440 samples over 23040 pixels. Raising k samples
// by 128: mean = k x 128 x 16 / 23040, histogram = 2k x 1600 / 23040.
// k = 180: mean exactly 16, histogram exactly 25: no change.
// k = 188: mean 16 (16.7), histogram 26 (26.1): a change.
TEST(SceneChangeDetector, HistogramDecidesAtTheMeanThreshold) {
    struct Case {
        int raised, mean, histogram;
        bool change;
    };
    for (Case c : {Case{180, 16, 25, false}, Case{188, 16, 26, true}, Case{179, 15, 24, false}}) {
        SCOPED_TRACE(c.raised);
        Picture a(64, 360, 64, 50), b(64, 360, 64, 50);
        int k = 0;
        for (int y = 0; y < 360 && k < c.raised; y += 4)
            for (int x = 0; x < 64 && k < c.raised; x += 4, ++k) b.At(x, y) = 178;
        SceneChangeDetector d = For(a);
        EXPECT_EQ(d.MeanAbsDifference(a.data(), b.data()), c.mean);
        EXPECT_EQ(d.HistogramDifference(a.data(), b.data()), c.histogram);
        EXPECT_EQ(d.IsSceneChange(a.data(), b.data()), c.change);
    }
}

// 10 x 10 at pitch 16 samples columns 0, 4, 8 of rows 0, 4, 8: a difference
// of 100 in one sampled column (3 samples) gives 300 x 16 / 100 = 48; in
// column 9, row 9 or the padding it is not seen.
TEST(SceneChangeDetector, SamplesStopAtTheLastMultipleOfFour) {
    struct Case {
        int column, row; // -1: the whole column or row
        int mean;
    };
    for (Case c : {Case{8, -1, 48}, Case{9, -1, 0}, Case{12, -1, 0}, Case{-1, 8, 48}, Case{-1, 9, 0}, Case{4, 4, 16}}) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
        Picture a(10, 10, 16, 30), b(10, 10, 16, 30);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 16; ++x)
                if ((c.column < 0 || x == c.column) && (c.row < 0 || y == c.row)) b.At(x, y) = 130;
        SceneChangeDetector d = For(a);
        EXPECT_EQ(d.MeanAbsDifference(a.data(), b.data()), c.mean);
    }
}

TEST(SceneChangeDetector, EmptyGeometryIsNoChange) {
    Picture a(64, 64, 64, 0), b(64, 64, 64, 255);
    struct Case {
        int w, h;
    };
    for (Case c : {Case{0, 0}, Case{0, 360}, Case{64, 0}, Case{-4, 360}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        SceneChangeDetector d;
        d.SetGeometry(c.w, c.h, 64);
        EXPECT_EQ(d.MeanAbsDifference(a.data(), b.data()), 0);
        EXPECT_EQ(d.HistogramDifference(a.data(), b.data()), 0);
        EXPECT_FALSE(d.IsSceneChange(a.data(), b.data()));
    }
    SceneChangeDetector fresh;
    EXPECT_FALSE(fresh.IsSceneChange(a.data(), b.data()));
}

// Black against white: the sums times 16 (at 4K) and times 1600 (above about
// 10.7 million pixels) pass 2^31.
TEST(SceneChangeDetector, LargePicturesDoNotOverflow) {
    {
        Picture a(4096, 2160, 4096, 0), b(4096, 2160, 4096, 255);
        SceneChangeDetector d = For(a);
        EXPECT_EQ(d.MeanAbsDifference(a.data(), b.data()), 255);
        EXPECT_TRUE(d.IsSceneChange(a.data(), b.data()));
    }
    {
        Picture a(4096, 2816, 4096, 0), b(4096, 2816, 4096, 255);
        SceneChangeDetector d = For(a);
        EXPECT_EQ(d.HistogramDifference(a.data(), b.data()), 200);
        EXPECT_TRUE(d.IsSceneChange(b.data(), a.data()));
    }
}

} // namespace
} // namespace qz
