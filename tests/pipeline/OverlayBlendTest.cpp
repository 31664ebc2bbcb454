// Overlay blends: the per-pixel formula, where rows and chroma samples land,
// the compare-view clip and shift, the stereo offset, and a randomised run
// against a per-pixel model with guard bytes around every target.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pipeline/OverlayBitmap.h"
#include "pipeline/OverlayBlend.h"
#include "pipeline/OverlayPreparation.h"
#include "pipeline/OverlayTestImages.h"

namespace qz::test {
namespace {

constexpr Isa kIsas[] = {Isa::Scalar, Isa::SSE2};
constexpr uint8_t kGuard = 0xA7;

int Mix(int d, int s, int a) { return (d * (256 - a) + s * a) >> 8; }

// A picture of w x h (luma pitch `pitch`) inside guard bytes on every side.
struct Picture {
    int w, h, pitch, margin;
    std::vector<uint8_t> y, u, v;
    Picture(int width, int height, uint8_t luma = 16, int extraPitch = 0, int m = 64)
        : w(width), h(height), pitch(((width + 1) & ~1) + extraPitch), margin(m) {
        y.assign(static_cast<size_t>(pitch) * (h + 2 * margin) + 2 * margin, kGuard);
        u.assign(static_cast<size_t>(pitch / 2) * (h / 2 + 2 * margin) + 2 * margin, kGuard);
        v = u;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) Y(c, r) = luma;
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) U(c, r) = V(c, r) = 128;
    }
    uint8_t* Y0() { return &y[static_cast<size_t>(margin) * pitch + margin]; }
    uint8_t* U0() { return &u[static_cast<size_t>(margin) * (pitch / 2) + margin]; }
    uint8_t* V0() { return &v[static_cast<size_t>(margin) * (pitch / 2) + margin]; }
    uint8_t& Y(int c, int r) { return Y0()[static_cast<ptrdiff_t>(r) * pitch + c]; }
    uint8_t& U(int c, int r) { return U0()[static_cast<ptrdiff_t>(r) * (pitch / 2) + c]; }
    uint8_t& V(int c, int r) { return V0()[static_cast<ptrdiff_t>(r) * (pitch / 2) + c]; }
    OverlayTarget Target() { return {Y0(), U0(), V0(), pitch, w, h}; }
    // Every byte outside the w x h picture (and its chroma) still a guard.
    std::string Guards() {
        auto check = [](std::vector<uint8_t>& buf, uint8_t* origin, int pitchOf, int cols, int rows,
                        const char* name) -> std::string {
            for (size_t i = 0; i < buf.size(); ++i) {
                const ptrdiff_t off = &buf[i] - origin;
                const ptrdiff_t r = off >= 0 ? off / pitchOf : -1 - (-off - 1) / pitchOf;
                const ptrdiff_t c = off - r * pitchOf;
                const bool inside = r >= 0 && r < rows && c >= 0 && c < cols;
                if (!inside && buf[i] != kGuard)
                    return std::string(name) + " written outside at row " + std::to_string(r) + " column " +
                           std::to_string(c);
            }
            return "";
        };
        std::string s = check(y, Y0(), pitch, w, h, "luma");
        if (s.empty()) s = check(u, U0(), pitch / 2, w / 2, h / 2, "U");
        if (s.empty()) s = check(v, V0(), pitch / 2, w / 2, h / 2, "V");
        return s;
    }
};

OverlayBitmap& Load(OverlayBitmap& e, const OverlayImage& img, int dw = 0, int dh = 0) {
    EXPECT_TRUE(e.SetGeometry(Geometry(img.w, img.h, dw ? dw : img.w, dh ? dh : img.h)));
    const OverlayImageRecord r = img.Record();
    e.Load(&r);
    return e;
}

// A prepared entry whose display planes are filled by the test.
struct PreparedEntry {
    OverlayBitmap e;
    PreparedEntry(int dw, int dh) {
        EXPECT_TRUE(e.SetGeometry(Geometry(dw, dh, dw, dh)));
        // No Load fills it: its buffers are made here.
        EXPECT_TRUE(e.AllocateBuffers());
        e.transparent = 0;
        e.prepared = 1;
    }
    void AddBand(int x0, int y0, int x1, int y1) {
        e.bandTopLeft.push_back({x0, y0});
        e.bandBottomRight.push_back({x1, y1});
        e.displayTopLeft.push_back({x0, y0});
        e.displayBottomRight.push_back({x1, y1});
        e.displayRowOffset.push_back(e.displayWidth * y0);
        ++e.bandCount;
    }
    size_t At(int x, int y) const { return static_cast<size_t>(y) * e.displayWidth + x; }
    void Set(int x, int y, uint8_t Y, uint8_t a, uint8_t U = 128, uint8_t V = 128) {
        e.displayY[At(x, y)] = Y;
        e.displayAlpha[At(x, y)] = a;
        e.displayU[At(x, y)] = U;
        e.displayV[At(x, y)] = V;
    }
};

// alpha 255: 235 over 16 gives 234 and 255 over 0 gives 254; alpha 0
// leaves the destination; every kernel of the table, in runs long enough
// for the vector paths.
TEST(OverlayBlend, KernelsBlendByTheFormula) {
    struct Case {
        uint8_t d, s, a, want;
    };
    const Case cases[] = {{16, 235, 255, 234}, {0, 255, 255, 254}, {16, 235, 0, 16},
                          {16, 235, 128, 125}, {255, 0, 255, 0},   {200, 100, 64, 175}};
    for (Isa isa : kIsas)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(isa)) + ": " + std::to_string(c.d) + " " +
                         std::to_string(c.s) + " " + std::to_string(c.a));
            const OverlayBlendKernels& k = OverlayBlendKernelsFor(isa);
            const int n = 21;
            std::vector<uint8_t> px(static_cast<size_t>(4 * 2 * n)), plane(2 * n, c.s), alpha(2 * n, c.a);
            for (int i = 0; i < 2 * n; ++i) {
                px[4 * i + 0] = c.s;
                px[4 * i + 1] = c.s;
                px[4 * i + 2] = c.s;
                px[4 * i + 3] = c.a;
            }
            std::vector<uint8_t> d(n, c.d), d2(n, c.d);
            k.blendLumaPacked(d.data(), px.data(), n);
            for (uint8_t x : d) ASSERT_EQ(x, c.want);
            d.assign(n, c.d);
            k.blendChromaPacked(d.data(), d2.data(), px.data(), n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(d[i], c.want);
                ASSERT_EQ(d2[i], c.want);
            }
            d.assign(n, c.d);
            k.blendLumaPlanar(d.data(), plane.data(), alpha.data(), n);
            for (uint8_t x : d) ASSERT_EQ(x, c.want);
            d.assign(n, c.d);
            d2.assign(n, c.d);
            k.blendChromaPlanar(d.data(), d2.data(), plane.data(), plane.data(), alpha.data(), n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(d[i], c.want);
                ASSERT_EQ(d2[i], c.want);
            }
        }
}

// An overlay of height 4 on a frame of 10 rows covers only the top 4; its
// first stored row lands on row 3.
TEST(OverlayBlend, TallerFrameGetsOnlyTheTopRows) {
    OverlayImage img(8, 4);
    for (int y = 0; y < 4; ++y) img.Fill(0, y, 7, y, static_cast<uint8_t>(100 + 10 * y), 255);
    OverlayBitmap e;
    Load(e, img);
    for (Isa isa : kIsas) {
        Picture p(8, 10, 16);
        OverlayBlend(isa).Spans(e, p.Target());
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 8; ++c) {
                const int want = r < 4 ? Mix(16, 100 + 10 * (3 - r), 255) : 16;
                ASSERT_EQ(p.Y(c, r), want) << "row " << r << " column " << c;
            }
        EXPECT_EQ(p.Guards(), "");
    }
}

// Chroma comes from the pixel at an even column of the odd row of each pair.
TEST(OverlayBlend, ChromaSamplesTheOddRowAndEvenColumn) {
    OverlayImage img(8, 4);
    img.Set(2, 1, 100, 255, 200, 50); // supplies chroma (1, 1)
    img.Set(3, 1, 100, 255, 0, 0);    // odd column: luma only
    img.Set(4, 2, 100, 255, 0, 0);    // even row: luma only
    OverlayBitmap e;
    Load(e, img);
    Picture p(8, 4, 16);
    OverlayBlend().Spans(e, p.Target());
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) {
            const bool hit = r == 1 && c == 1;
            EXPECT_EQ(p.U(c, r), hit ? Mix(128, 200, 255) : 128) << r << "," << c;
            EXPECT_EQ(p.V(c, r), hit ? Mix(128, 50, 255) : 128) << r << "," << c;
        }
    EXPECT_EQ(p.Y(2, 2), Mix(16, 100, 255));
    EXPECT_EQ(p.Y(3, 2), Mix(16, 100, 255));
    EXPECT_EQ(p.Y(4, 1), Mix(16, 100, 255));
}

// Compare mode 3 with sizes that differ: a full-width overlay is drawn only
// from its columns q .. 3q - 1, moved left by q; mode 4 moves it right.
TEST(OverlayBlend, CompareModesDrawTheCentreHalfShifted) {
    const int W = 32, H = 4, q = W / 4;
    PreparedEntry pe(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) pe.Set(x, y, static_cast<uint8_t>(40 + x), 255, static_cast<uint8_t>(100 + x));
    pe.AddBand(0, 0, W - 1, H - 1);
    for (Isa isa : kIsas)
        for (uint32_t mode : {3u, 4u, 1u}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            Picture p(W, H, 16);
            OverlayBlend(isa).ScaledOutput(pe.e, p.Target(), mode);
            const int shift = mode == 3 ? -q : mode == 4 ? q : 0;
            const int lo = mode == 1 ? 0 : q, hi = mode == 1 ? W - 1 : 3 * q; // x < hi
            for (int c = 0; c < W; ++c) {
                const int x = c - shift;
                const bool drawn = x >= lo && x < hi;
                for (int r = 0; r < H; ++r) ASSERT_EQ(p.Y(c, r), drawn ? Mix(16, 40 + x, 255) : 16) << c;
            }
            // Chroma: overlay columns xe, xe + 2, ... below x1 from (xe + shift) / 2 on.
            for (int cx = 0; cx < W / 2; ++cx) {
                const int x = lo + 2 * (cx - (lo + shift) / 2);
                const bool drawn = x >= lo && x < hi;
                ASSERT_EQ(p.U(cx, 0), drawn ? Mix(128, 100 + x, 255) : 128) << cx;
            }
            EXPECT_EQ(p.Guards(), "");
        }
}

// The prepared blends leave the band's right column alone in luma; the
// stereo variant includes it in chroma, the output one does not.
TEST(OverlayBlend, PreparedBlendsStopBeforeTheRightColumn) {
    PreparedEntry pe(16, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) pe.Set(x, y, 200, 255, 30);
    pe.AddBand(2, 0, 8, 3);
    Picture p(16, 4, 16);
    OverlayBlend().Prepared(pe.e, p.Target(), OverlayPlacement{});
    EXPECT_EQ(p.Y(1, 0), 16);
    EXPECT_EQ(p.Y(2, 0), Mix(16, 200, 255));
    EXPECT_EQ(p.Y(7, 0), Mix(16, 200, 255));
    EXPECT_EQ(p.Y(8, 0), 16);
    EXPECT_EQ(p.U(3, 0), Mix(128, 30, 255)); // x = 6
    EXPECT_EQ(p.U(4, 0), 128);               // x = 8 = x1
    Picture s(32, 4, 16);
    OverlayBlend().Stereo(pe.e, s.Target(), 0);
    EXPECT_EQ(s.Y(8, 0), 16);
    EXPECT_EQ(s.U(4, 0), Mix(128, 30, 255));
    EXPECT_EQ(s.U(8 + 4, 0), Mix(128, 30, 255)); // the right view
    EXPECT_EQ(s.Guards(), "");
}

// Display planes of another height than the picture: overlay row y lands on
// picture row H - 1 - y with H the picture's height, not the display's. A
// display of 8 rows on a picture of 12 draws its rows 1, 2 on rows 10, 9 and
// its first chroma row on (11 - 1) / 2 = 5; a display of 12 rows on a
// picture of 8 draws rows 1, 2 on rows 6, 5 (chroma (7 - 1) / 2 = 3) and its
// rows 9, 10 would go to rows -2, -3: outside, nothing drawn.
TEST(OverlayBlend, DisplayPlanesFlipByThePictureHeight) {
    struct Case {
        int displayHeight, pictureHeight;
        std::vector<int> lumaRows;   // picture rows of overlay rows 1, 2 (or none)
        int chromaRow;               // of the band at rows 1..2
    };
    const Case cases[] = {{8, 12, {10, 9}, 5}, {12, 8, {6, 5}, 3}, {8, 8, {6, 5}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("display height " + std::to_string(c.displayHeight) + " on " + std::to_string(c.pictureHeight));
        PreparedEntry pe(16, c.displayHeight);
        for (int y = 0; y < c.displayHeight; ++y)
            for (int x = 0; x < 16; ++x) pe.Set(x, y, static_cast<uint8_t>(100 + 10 * y), 255, static_cast<uint8_t>(60 + y));
        pe.AddBand(2, 1, 9, 2);
        if (c.displayHeight > 10) pe.AddBand(2, 9, 9, 10);
        // Luma of overlay row y at columns 2..8 (x1 = 9 is not blended).
        const auto lumaAt = [&](int col, int row) {
            for (int k = 0; k < 2; ++k)
                if (row == c.lumaRows[static_cast<size_t>(k)] && col >= 2 && col <= 8) return Mix(16, 100 + 10 * (1 + k), 255);
            return 16;
        };
        for (Isa isa : kIsas) {
            Picture p(16, c.pictureHeight, 16);
            OverlayBlend(isa).ScaledOutput(pe.e, p.Target(), 0);
            for (int r = 0; r < c.pictureHeight; ++r)
                for (int x = 0; x < 16; ++x) ASSERT_EQ(p.Y(x, r), lumaAt(x, r)) << "output, column " << x << " row " << r;
            // Chroma of overlay row 1 at columns 2, 4, 6, 8: chroma columns 1..4.
            for (int r = 0; r < c.pictureHeight / 2; ++r)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(p.U(x, r), r == c.chromaRow && x >= 1 && x <= 4 ? Mix(128, 61, 255) : 128)
                        << "output, chroma column " << x << " row " << r;
            EXPECT_EQ(p.Guards(), "");

            // Both views of a side-by-side picture, 16 wide each.
            Picture s(32, c.pictureHeight, 16);
            OverlayBlend(isa).Stereo(pe.e, s.Target(), 0);
            for (int r = 0; r < c.pictureHeight; ++r)
                for (int x = 0; x < 16; ++x) {
                    ASSERT_EQ(s.Y(x, r), lumaAt(x, r)) << "left view, column " << x << " row " << r;
                    ASSERT_EQ(s.Y(16 + x, r), lumaAt(x, r)) << "right view, column " << x << " row " << r;
                }
            for (int r = 0; r < c.pictureHeight / 2; ++r)
                for (int x = 0; x < 8; ++x) {
                    const int want = r == c.chromaRow && x >= 1 && x <= 4 ? Mix(128, 61, 255) : 128;
                    ASSERT_EQ(s.U(x, r), want) << "left view, chroma column " << x << " row " << r;
                    ASSERT_EQ(s.U(8 + x, r), want) << "right view, chroma column " << x << " row " << r;
                }
            EXPECT_EQ(s.Guards(), "");
        }
    }
}

// A stereo offset is tested against the view: a band that the offset would
// push to or past the view's edge drops the offset for both views.
TEST(OverlayBlend, StereoOffsetCrossingAnEdgeIsDropped) {
    const int W = 32, V2 = 16;
    struct Case {
        int x0, x1, offset, used;
    };
    // Opaque columns x0 .. x1 of a 16-wide image (band x0 - 1 .. x1 + 1).
    const Case cases[] = {{3, 10, 2, 2}, {3, 12, 2, 2}, {3, 13, 2, 0}, {3, 14, 1, 0}, {2, 9, -2, 0},
                          {3, 9, -2, -2}, {0, 15, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x0) + ".." + std::to_string(c.x1) + " offset " + std::to_string(c.offset));
        OverlayImage img(V2, 4);
        img.Fill(c.x0, 1, c.x1, 2, 200, 255);
        OverlayBitmap e;
        Load(e, img, V2, 4);
        Picture p(W, 4, 16);
        EXPECT_EQ(OverlayBlend().Stereo(e, p.Target(), c.offset), c.used);
        for (int x = 0; x < V2; ++x) {
            const bool opaque = x >= c.x0 && x <= c.x1;
            const int want = opaque ? Mix(16, 200, 255) : 16;
            const int lx = x + c.used;
            if (lx >= 0 && lx < V2) {
                EXPECT_EQ(p.Y(lx, 1), want) << "left view column " << lx;
            }
            EXPECT_EQ(p.Y(V2 + x, 1), want) << "right view column " << V2 + x;
        }
        // Nothing of the left view reaches the right one.
        for (int x = 0; x < c.used; ++x) {
            EXPECT_EQ(p.Y(V2 + x, 2), c.x0 <= x && x <= c.x1 ? Mix(16, 200, 255) : 16);
        }
        EXPECT_EQ(p.Guards(), "");
    }
}

// ---- randomised: sizes, bands, geometry, larger and smaller than the picture ----

// The span blend's result by pixels: every pixel of the picture (alpha 0
// outside the bands), even heights.
void ModelSpans(const OverlayImage& img, Picture& p, int shift, int cshift) {
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const int r = img.h - 1 - y, c = x + shift;
            const uint8_t* px = const_cast<OverlayImage&>(img).At(x, y);
            if (r >= 0 && r < p.h && c >= 0 && c < p.w) p.Y(c, r) = static_cast<uint8_t>(Mix(p.Y(c, r), px[2], px[3]));
            if (!(y & 1) || (x & 1)) continue;
            const int cr = (img.h - 1 - y) / 2, cc = x / 2 + cshift;
            if (cr < p.h / 2 && cc >= 0 && cc < p.w / 2) {
                p.U(cc, cr) = static_cast<uint8_t>(Mix(p.U(cc, cr), px[1], px[3]));
                p.V(cc, cr) = static_cast<uint8_t>(Mix(p.V(cc, cr), px[0], px[3]));
            }
        }
}

OverlayImage RandomImage(std::mt19937& rng, int w, int h) {
    OverlayImage img(w, h);
    for (auto& b : img.px) b = static_cast<uint8_t>(rng());
    // Mostly transparent, with random opaque rectangles and pixels.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.At(x, y)[3] = 0;
    const int rects = static_cast<int>(rng() % 5);
    for (int i = 0; i < rects; ++i) {
        const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
        const int x1 = std::min(w - 1, x0 + static_cast<int>(rng() % 40)), y1 = std::min(h - 1, y0 + static_cast<int>(rng() % 12));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) img.At(x, y)[3] = static_cast<uint8_t>(1 + rng() % 255);
    }
    if (rng() % 3 == 0) img.At(static_cast<int>(rng() % w), static_cast<int>(rng() % h))[3] = 255;
    return img;
}

TEST(OverlayBlend, RandomOverlaysWriteOnlyInsideTheTarget) {
    std::mt19937 rng(2026);
    for (int iter = 0; iter < 300; ++iter) {
        const int w = 1 + static_cast<int>(rng() % 70), h = 2 * (1 + static_cast<int>(rng() % 30));
        const int pw = 1 + static_cast<int>(rng() % 90), ph = 1 + static_cast<int>(rng() % 70);
        const int shift = static_cast<int>(rng() % 21) - 10;
        const int cshift = shift / 2;
        SCOPED_TRACE("iteration " + std::to_string(iter) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                     " on " + std::to_string(pw) + "x" + std::to_string(ph) + " shift " + std::to_string(shift));
        const OverlayImage img = RandomImage(rng, w, h);
        OverlayBitmap e;
        e.forPreparation = 1;
        Load(e, img);
        for (Isa isa : kIsas) {
            Picture got(pw, ph, 16, static_cast<int>(rng() % 3) * 2), want = got;
            OverlayBlend(isa).Spans(e, got.Target(), shift, cshift);
            ModelSpans(img, want, shift, cshift);
            ASSERT_EQ(got.Guards(), "");
            ASSERT_TRUE(got.y == want.y) << "luma differs from the model";
            ASSERT_TRUE(got.u == want.u && got.v == want.v) << "chroma differs from the model";
        }

        // Prepared: display planes at another size, rectangles from the
        // preparation's own geometry, random plane contents.
        const int dw = 1 + static_cast<int>(rng() % 100), dh = 1 + static_cast<int>(rng() % 80);
        OverlayBitmap d;
        d.forPreparation = 1;
        Load(d, img, dw, dh);
        if (d.transparent) continue;
        for (size_t i = 0; i < static_cast<size_t>(dw) * dh * 4; ++i) d.displayBlock[i] = static_cast<uint8_t>(rng());
        const UpscalerLimits lim{static_cast<int32_t>(rng() % 2 ? 80 : 8), 64, dw, dh};
        for (int i = 0; i < d.bandCount; ++i) {
            const OverlayDisplayBand b = DisplayBandOf(d, i, lim);
            if (!b.Empty()) {
                ASSERT_GE(b.x0, 0);
                ASSERT_GE(b.y0, 0);
                ASSERT_LE(b.x0 + b.outWidth, dw);
                ASSERT_LE(b.y0 + b.outHeight, dh);
                ASSERT_LT(b.x1, b.x0 + b.outWidth);
                ASSERT_LT(b.y1, b.y0 + b.outHeight);
            }
            d.displayTopLeft.push_back({b.x0, b.y0});
            d.displayBottomRight.push_back({b.x1, b.y1});
        }
        d.prepared = 1;
        for (Isa isa : kIsas) {
            Picture out(pw, ph, 16);
            OverlayBlend(isa).ScaledOutput(d, out.Target(), 1 + rng() % 4);
            ASSERT_EQ(out.Guards(), "");
            Picture sbs(2 * pw, ph, 16);
            OverlayBlend(isa).Stereo(d, sbs.Target(), static_cast<int>(rng() % 41) - 20);
            ASSERT_EQ(sbs.Guards(), "");
            Picture plain(2 * pw, ph, 16);
            OverlayBlend(isa).Stereo(e, plain.Target(), static_cast<int>(rng() % 41) - 20);
            ASSERT_EQ(plain.Guards(), "");
        }
    }
}

} // namespace
} // namespace qz::test
