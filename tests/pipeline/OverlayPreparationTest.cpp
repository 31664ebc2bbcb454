// Overlay preparation's own steps: colour spreading, each band's display
// rectangle and upscaler size, and bands that do not fit the upscaler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/OverlayBitmap.h"
#include "pipeline/OverlayPreparation.h"
#include "pipeline/OverlayTestImages.h"
#include "pipeline/Upscaler2x.h"
#include "pipeline/VornProcess.h"

namespace qz::test {
namespace {

OverlayBitmap& Load(OverlayBitmap& e, const OverlayImage& img, int dw, int dh) {
    EXPECT_TRUE(e.SetGeometry(Geometry(img.w, img.h, dw, dh)));
    e.forPreparation = 1;
    const OverlayImageRecord r = img.Record();
    e.Load(&r);
    return e;
}

// Two opaque pixels of one row in a band of 10 x 3: each copies its colour
// up to two samples up, left, right and down into transparent neighbours
// inside the band; alpha and everything outside the band stay.
TEST(OverlayPreparation, ColourSpreadsTwoSamplesIntoTransparentNeighbours) {
    OverlayImage img(16, 6);
    img.Fill(0, 0, 15, 5, 50, 0, 1, 2);
    img.Set(2, 3, 200, 255, 90, 91);
    img.Set(9, 3, 210, 255, 60, 61);
    OverlayBitmap e;
    Load(e, img, 16, 6);
    ASSERT_EQ(BandsOf(e), (std::vector<Band>{{1, 2, 10, 4}}));
    const std::vector<uint8_t> alpha(e.sourceAlpha, e.sourceAlpha + e.packedStride * e.packedRows);
    SpreadOverlayColour(e, 0);
    // Packed (column, row) of the band: pixel (2, 3) is (1, 1), (9, 3) is (8, 1).
    const char* want[3] = {
        // columns 0..9 of each row: a = from (1, 1), b = from (8, 1), . = untouched
        ".a......b.",
        "aaaa..bbbb",
        ".a......b.",
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 16; ++c) {
            const size_t at = static_cast<size_t>(r) * e.packedStride + c;
            const char w = c < 10 ? want[r][c] : '.';
            const bool inImage = 1 + c < 16; // past it: zero padding
            const int u = w == 'a' ? 90 : w == 'b' ? 60 : inImage ? 1 : 0;
            const int v = w == 'a' ? 91 : w == 'b' ? 61 : inImage ? 2 : 0;
            EXPECT_EQ(e.sourceU[at], u) << c << "," << r;
            EXPECT_EQ(e.sourceV[at], v) << c << "," << r;
        }
    EXPECT_TRUE(std::equal(alpha.begin(), alpha.end(), e.sourceAlpha));
}

// A later opaque pixel overwrites what an earlier one spread, and spreading
// never passes an opaque neighbour.
TEST(OverlayPreparation, SpreadingStopsAtOpaqueNeighbours) {
    OverlayImage img(12, 5);
    img.Fill(0, 0, 11, 4, 50, 0, 1, 2);
    img.Set(3, 2, 200, 255, 90, 90);
    img.Set(4, 2, 200, 255, 70, 70);
    OverlayBitmap e;
    Load(e, img, 12, 5);
    ASSERT_EQ(BandsOf(e), (std::vector<Band>{{2, 1, 5, 3}}));
    SpreadOverlayColour(e, 0);
    const uint8_t* u = e.sourceU + static_cast<size_t>(1) * e.packedStride; // packed row 1
    EXPECT_EQ(u[0], 90); // left of (3, 2)
    EXPECT_EQ(u[1], 90); // opaque itself
    EXPECT_EQ(u[2], 70); // opaque itself: not overwritten
    EXPECT_EQ(u[3], 70); // right of (4, 2)
    EXPECT_EQ(e.sourceU[1], 90); // above (3, 2)
    EXPECT_EQ(e.sourceU[2], 70); // above (4, 2)
}

UpscalerLimits Roomy(int dw, int dh) { return {4096, 2048, dw, dh}; }

// The display rectangle and upscaler size of one band, worked by hand.
TEST(OverlayPreparation, DisplayBandsFollowTheScaleAndStayInsideTheDisplay) {
    struct Case {
        std::string name;
        int w, h, dw, dh;
        Band opaque;
        UpscalerLimits limits;
        OverlayDisplayBand want;
    };
    const std::vector<Case> cases = {
        // band (100, 50)-(300, 80): W1 201 (packed 208), H1 31
        {"equal size", 1920, 1080, 1920, 1080, {101, 51, 299, 79}, Roomy(1920, 1080), {100, 50, 300, 80, 208, 31}},
        // x 15, y 30; x1 = 15 + trunc(150) - 1; outW = rint(104 * 1.5)
        {"1280x720 to 1920x1080", 1280, 720, 1920, 1080, {11, 21, 108, 38}, Roomy(1920, 1080),
         {15, 30, 164, 59, 156, 30}},
        // a full-width band packs 1368 columns: outW clamped to the display
        {"1366 wide at equal size", 1366, 768, 1366, 768, {0, 0, 1365, 8}, Roomy(1366, 768),
         {0, 0, 1365, 9, 1366, 10}},
        {"1366 wide to 1920", 1366, 768, 1920, 1080, {0, 0, 1365, 8}, Roomy(1920, 1080), {0, 0, 1919, 13, 1920, 14}},
        // band (5, 7)-(10, 10): x0 2.5 and y0 3.5 round to even; x1 = 2 + 3 - 1,
        // outW = rint(8 * 0.5)
        {"ties to even", 40, 40, 20, 20, {6, 8, 9, 9}, Roomy(20, 20), {2, 4, 4, 5, 4, 2}},
        {"wider than the 2x buffer", 200, 20, 200, 20, {0, 2, 70, 4}, {64, 2048, 200, 20}, {}},
        {"taller than the 2x buffer", 20, 200, 20, 200, {2, 0, 4, 70}, {4096, 64, 20, 200}, {}},
        {"before any frame size", 64, 32, 64, 32, {2, 2, 9, 9}, {0, 0, 64, 32}, {}},
        {"starting past the display", 100, 10, 10, 10, {99, 2, 99, 3}, Roomy(10, 10), {}},
        {"no display", 64, 32, 0, 0, {2, 2, 9, 9}, Roomy(0, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayImage img(c.w, c.h);
        img.Fill(c.opaque.x0, c.opaque.y0, c.opaque.x1, c.opaque.y1, 200, 255);
        OverlayBitmap e;
        Load(e, img, c.dw, c.dh);
        ASSERT_EQ(e.bandCount, 1);
        const OverlayDisplayBand d = DisplayBandOf(e, 0, c.limits);
        if (c.want.Empty()) {
            EXPECT_TRUE(d.Empty());
            continue;
        }
        EXPECT_EQ(d.x0, c.want.x0);
        EXPECT_EQ(d.y0, c.want.y0);
        EXPECT_EQ(d.x1, c.want.x1);
        EXPECT_EQ(d.y1, c.want.y1);
        EXPECT_EQ(d.outWidth, c.want.outWidth);
        EXPECT_EQ(d.outHeight, c.want.outHeight);
        EXPECT_LE(d.x0 + d.outWidth, c.dw);
        EXPECT_LE(d.y0 + d.outHeight, c.dh);
    }
}

// Every band gets a display rectangle (empty when it does not fit), so the
// blends keep band i with rectangle i.
TEST(OverlayPreparation, EveryBandGetsARectangleAndTheEntryIsPrepared) {
    OverlayImage img(64, 32);
    img.Fill(2, 2, 9, 4, 200, 255);    // fits
    img.Fill(0, 10, 63, 12, 200, 255); // packs 64 columns: too wide for a 32-column buffer
    img.Fill(4, 20, 11, 22, 200, 255); // fits
    OverlayBitmap e;
    Load(e, img, 64, 32);
    ASSERT_EQ(e.bandCount, 3);
    Upscaler2x up;
    const UpscalerLimits lim{32, 32, 64, 32};
    up.InitBuffers(lim.bufferStride, lim.bufferHeight, 64, 32, 1.0f, 1.0f);
    PrepareOverlayEntry(e, up, lim, 128);
    EXPECT_EQ(e.prepared, 1);
    ASSERT_EQ(e.displayTopLeft.size(), 3u);
    ASSERT_EQ(e.displayRowOffset.size(), 3u);
    EXPECT_EQ(e.displayTopLeft[0].x, 1);
    EXPECT_EQ(e.displayBottomRight[0].x, 10);
    EXPECT_LT(e.displayBottomRight[1].x, e.displayTopLeft[1].x);
    EXPECT_EQ(e.displayTopLeft[2].y, 19);
    EXPECT_EQ(e.displayRowOffset[2], 64 * 19);

    // Nothing for an entry not loaded for preparation, or a transparent one.
    OverlayBitmap plain;
    ASSERT_TRUE(plain.SetGeometry(Geometry(64, 32, 64, 32)));
    const OverlayImageRecord r = img.Record();
    plain.Load(&r);
    PrepareOverlayEntry(plain, up, lim, 128);
    EXPECT_EQ(plain.prepared, 0);
}

// Through the pipeline: with enhancement on an admitted overlay is
// prepared, also one larger than the frame or added before any frame size
// (its bands then do not fit and are left out).
TEST(OverlayPreparation, AdmittedOverlaysArePreparedWhateverTheirSize) {
    struct Case {
        std::string name;
        bool frameInfo;
        int w, h;
    };
    for (const Case& c : std::vector<Case>{{"before SetFrameInfo", false, 64, 32},
                                           {"larger than the frame", true, 96, 80},
                                           {"the frame's size", true, 64, 32}}) {
        SCOPED_TRACE(c.name);
        VornProcess vp(1);
        vp.SetEnhanceEnabled(1);
        if (c.frameInfo) {
            const FrameInfo fi = MakeFrameInfo(64, 32);
            vp.SetFrameInfo(&fi);
        }
        const OverlayGeometry g = Geometry(c.w, c.h, 64, 32);
        vp.SetOverlayRect(&g);
        OverlayImage img(c.w, c.h);
        img.Fill(0, 0, c.w - 1, c.h / 2, 180, 255);
        img.Fill(3, c.h / 2 + 2, 20, c.h - 1, 60, 255);
        const OverlayImageRecord r = img.Record(0, 0, true);
        vp.AddOverlay(&r, false);
        std::lock_guard<std::mutex> lock(vp.Overlays().lock);
        const OverlayBitmap* e = vp.Overlays().At(0);
        EXPECT_EQ(e->prepared, 1);
        EXPECT_EQ(e->displayTopLeft.size(), static_cast<size_t>(e->bandCount));
        const bool fits = c.frameInfo && c.w <= 64 && c.h <= 32;
        EXPECT_EQ(e->displayBottomRight[0].x >= e->displayTopLeft[0].x, fits);
    }
}

} // namespace
} // namespace qz::test
