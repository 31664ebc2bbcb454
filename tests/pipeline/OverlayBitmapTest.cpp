// Overlay entries: band analysis of a loaded picture, the packed planes of
// entries made for preparation, and entries without buffers.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pipeline/OverlayBitmap.h"
#include "pipeline/OverlayTestImages.h"

namespace qz::test {
namespace {

OverlayBitmap& Loaded(OverlayBitmap& e, const OverlayImage& img, bool forPreparation) {
    EXPECT_TRUE(e.SetGeometry(Geometry(img.w, img.h, img.w, img.h)));
    e.forPreparation = forPreparation;
    const OverlayImageRecord r = img.Record(5, 9);
    e.Load(&r);
    return e;
}

// Opaque pixels and the bands they make, margins clamped to the image.
TEST(OverlayBitmap, BandsFollowTheOpaqueRows) {
    struct Case {
        std::string name;
        std::vector<Band> opaque; // rectangles of alpha 255
        std::vector<Band> bands;
    };
    const std::vector<Case> cases = {
        {"one pixel inside", {{5, 7, 5, 7}}, {{4, 6, 6, 8}}},
        {"one pixel in the corner", {{0, 0, 0, 0}}, {{0, 0, 1, 1}}},
        {"one pixel at the far corner", {{19, 15, 19, 15}}, {{18, 14, 19, 15}}},
        {"a transparent row splits", {{2, 2, 4, 3}, {8, 5, 9, 6}}, {{1, 1, 5, 4}, {7, 4, 10, 7}}},
        {"two pixels of one row", {{3, 9, 3, 9}, {12, 9, 12, 9}}, {{2, 8, 13, 10}}},
        {"the whole picture", {{0, 0, 19, 15}}, {{0, 0, 19, 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayImage img(20, 16);
        for (const Band& o : c.opaque) img.Fill(o.x0, o.y0, o.x1, o.y1, 200, 255);
        OverlayBitmap e;
        Loaded(e, img, false);
        EXPECT_EQ(e.transparent, 0);
        EXPECT_EQ(BandsOf(e), c.bands);
        for (int i = 0; i < e.bandCount; ++i) {
            const Band& b = c.bands[static_cast<size_t>(i)];
            EXPECT_EQ(e.bandRowOffset[static_cast<size_t>(i)], 20 * b.y0);
            EXPECT_EQ(e.bandByteOffset[static_cast<size_t>(i)], (20 * b.y0 + b.x0) * 4);
        }
        EXPECT_EQ(e.startTime, 5);
        EXPECT_EQ(e.endTime, 9);
    }
}

TEST(OverlayBitmap, AllTransparentHasNoBand) {
    OverlayImage img(8, 8);
    img.Fill(0, 0, 7, 7, 235, 0, 10, 20); // colour, but alpha 0 everywhere
    OverlayBitmap e;
    Loaded(e, img, true);
    EXPECT_EQ(e.transparent, 1);
    EXPECT_EQ(e.bandCount, 0);
}

// Neighbouring bands share their margin row: with only row 50 of 100
// transparent the two bands cover rows 0..50 and 50..99, 101 packed rows.
// Every other row transparent is the worst case, h + ceil(h / 2) - 1.
TEST(OverlayBitmap, PackedPlanesHoldTheWorstCaseOfSharedMargins) {
    struct Case {
        int h;
        std::vector<int> transparentRows; // every other row when empty
        int packedRows;
    };
    for (const Case& c : std::vector<Case>{{100, {50}, 101}, {100, {}, 149}, {7, {}, 10}, {1, {}, 1}}) {
        SCOPED_TRACE("height " + std::to_string(c.h));
        OverlayImage img(24, c.h);
        for (int y = 0; y < c.h; ++y) {
            const bool clear = c.transparentRows.empty()
                                   ? (y & 1) != 0
                                   : std::find(c.transparentRows.begin(), c.transparentRows.end(), y) !=
                                         c.transparentRows.end();
            if (!clear) img.Fill(0, y, 23, y, static_cast<uint8_t>(16 + y), 255, static_cast<uint8_t>(y), 7);
        }
        OverlayBitmap e;
        Loaded(e, img, true);
        EXPECT_EQ(e.packedRows, c.h + (c.h + 1) / 2 - 1);
        int rows = 0;
        for (int i = 0; i < e.bandCount; ++i) {
            const OverlayPoint tl = e.bandTopLeft[static_cast<size_t>(i)];
            const OverlayPoint br = e.bandBottomRight[static_cast<size_t>(i)];
            ASSERT_EQ(e.PackedRow(i), rows);
            // Each packed row is its image row, alpha, Y, U and V apart.
            for (int r = 0; r <= br.y - tl.y; ++r) {
                const int y = tl.y + r;
                const uint8_t* px = img.At(0, y);
                const size_t at = static_cast<size_t>(rows + r) * e.packedStride;
                EXPECT_EQ(e.sourceAlpha[at], px[3]) << "row " << y;
                EXPECT_EQ(e.sourceY[at], px[2]) << "row " << y;
                EXPECT_EQ(e.sourceU[at], px[1]) << "row " << y;
                EXPECT_EQ(e.sourceV[at], px[0]) << "row " << y;
            }
            rows += br.y - tl.y + 1;
        }
        EXPECT_EQ(rows, c.packedRows);
    }
}

// A full-width band of a 1366-wide picture packs 1368 columns: the stride is
// 1368, so the two columns past the picture are zero and the next row starts
// with its own first pixel.
TEST(OverlayBitmap, PackedRowsDoNotOverlapAtWidthsOffEight) {
    OverlayImage img(1366, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 1366; ++x) img.Set(x, y, static_cast<uint8_t>(x), 255, static_cast<uint8_t>(y), 9);
    OverlayBitmap e;
    Loaded(e, img, true);
    ASSERT_EQ(e.packedStride, 1368);
    ASSERT_EQ(BandsOf(e), (std::vector<Band>{{0, 0, 1365, 3}}));
    for (int r = 0; r < 4; ++r) {
        const uint8_t* y = e.sourceY + static_cast<size_t>(r) * 1368;
        const uint8_t* a = e.sourceAlpha + static_cast<size_t>(r) * 1368;
        EXPECT_EQ(y[0], 0);
        EXPECT_EQ(y[1365], static_cast<uint8_t>(1365));
        EXPECT_EQ(a[1365], 255);
        EXPECT_EQ(a[1366], 0);
        EXPECT_EQ(a[1367], 0);
        EXPECT_EQ(y[1367], 0);
        EXPECT_EQ(e.sourceU[static_cast<size_t>(r) * 1368], r);
    }
    EXPECT_EQ(e.bandMaxLuma[0], 255u);
    EXPECT_EQ(e.bandMinLuma[0], 0u);
}

// A band whose width is a multiple of 8 plus one (x1 - x0 = 16) packs 24
// columns; the seven past the band that lie inside the image hold its
// pixels, and a stale load never shows through.
TEST(OverlayBitmap, PackedColumnsPastTheBandAreFilled) {
    OverlayImage img(40, 6);
    img.Fill(0, 0, 39, 5, 60, 0, 1, 2); // transparent colour everywhere
    img.Fill(11, 2, 25, 3, 200, 255);
    OverlayBitmap e;
    Loaded(e, img, true);
    ASSERT_EQ(BandsOf(e), (std::vector<Band>{{10, 1, 26, 4}}));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 24; ++c) {
            const size_t at = static_cast<size_t>(r) * e.packedStride + c;
            const uint8_t* px = img.At(10 + c, 1 + r);
            EXPECT_EQ(e.sourceY[at], px[2]) << r << "," << c;
            EXPECT_EQ(e.sourceAlpha[at], px[3]) << r << "," << c;
        }
    // Luma range over the opaque pixels only.
    EXPECT_EQ(e.bandMaxLuma[0], 200u);
    EXPECT_EQ(e.bandMinLuma[0], 200u);

    // A band at the right edge: columns past the image row are zero padding,
    // not the next row's pixels.
    OverlayImage edge(20, 4);
    edge.Fill(0, 0, 19, 3, 77, 0, 5, 5);
    edge.Fill(15, 1, 19, 2, 180, 255);
    OverlayBitmap f;
    Loaded(f, edge, true);
    ASSERT_EQ(BandsOf(f), (std::vector<Band>{{14, 0, 19, 3}}));
    for (int r = 0; r < 4; ++r)
        for (int c = 6; c < 8; ++c) {
            const size_t at = static_cast<size_t>(r) * f.packedStride + c;
            EXPECT_EQ(f.sourceY[at], 0) << r << "," << c;
            EXPECT_EQ(f.sourceAlpha[at], 0) << r << "," << c;
        }
}

// Negative, empty and oversize geometry: no buffers, and a load copies
// nothing (the sanitizers see any copy into a missing image).
TEST(OverlayBitmap, GeometryWithoutBuffersLoadsNothing) {
    const OverlayImage img(4, 4);
    for (const OverlayGeometry& g : {Geometry(-1, -1, 4, 4), Geometry(0, 4, 4, 4), Geometry(4, -3, 4, 4),
                                     Geometry(INT_MAX, 4, 4, 4), Geometry(8193, 2, 4, 4)}) {
        SCOPED_TRACE(std::to_string(g.imageWidth) + "x" + std::to_string(g.imageHeight));
        OverlayBitmap e;
        EXPECT_TRUE(e.SetGeometry(g));
        EXPECT_FALSE(e.HasBuffers());
        EXPECT_EQ(e.width, 0);
        EXPECT_EQ(e.height, 0);
        e.forPreparation = 1;
        const OverlayImageRecord r = img.Record();
        e.Load(&r);
        EXPECT_EQ(e.transparent, 1);
        EXPECT_EQ(e.bandCount, 0);
    }
}

TEST(OverlayBitmap, EachLoadAndClearIsANewGeneration) {
    OverlayImage img(4, 4);
    img.Set(1, 1, 100, 255);
    OverlayBitmap e;
    Loaded(e, img, false);
    const uint64_t g = e.generation;
    const OverlayImageRecord r = img.Record();
    e.Load(&r);
    EXPECT_NE(e.generation, g);
    const uint64_t g2 = e.generation;
    e.Clear();
    EXPECT_NE(e.generation, g2);
    EXPECT_EQ(e.transparent, 1);
}

} // namespace
} // namespace qz::test
