// Format converter: colour values, every format against a per-pixel model
// of the layouts at odd sizes, flips, layout refusal, the doubled YUY2
// buffer and the band split of the pooled 24-bit conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "common/ThreadPool.h"
#include "pipeline/FormatConverter.h"

namespace qz {
namespace {

using Bytes = std::vector<uint8_t>;
using FC = FormatConverter;

// Destinations are filled with this before a conversion. Where model and converter both start from
// it, comparing whole buffers also shows bytes written outside the picture, such as in the
// padding.
constexpr uint8_t kSentinel = 0x5A;

// ---- the model: the layouts and formulas written out pixel by pixel ----------

int Y601(int r, int g, int b) { return ((8421 * r + 16515 * g + 3211 * b) >> 15) + 16; }
// The three factors add up to 1, as they do in V601, so greys land on exactly 128: grey 128 gives
// 128 >> 15 = 0. Negative sums rely on the shift rounding down: red 255 gives -1236495 >> 15 =
// -38, so U is 90, where a division would give 91.
int U601(int r, int g, int b) { return ((-4849 * r - 9535 * g + 14385 * b) >> 15) + 128; }
int V601(int r, int g, int b) { return ((14385 * r - 12058 * g - 2326 * b) >> 15) + 128; }

struct Rgb {
    int r, g, b;
};

// Strides count pixels, while the result is in bytes. 24-bit rows are rounded up to a multiple of
// 4: a stride of 37 gives 111 bytes and a pitch of 112.
size_t RgbPitch(uint32_t fourCC, int stride) {
    return fourCC == FC::kRG32 ? size_t(stride) * 4 : (size_t(stride) * 3 + 3) & ~size_t(3);
}

// Samples are stored blue, green, red, so the result reverses them. Row counts from the start of
// the buffer; flipping is left to the callers.
Rgb PixelAt(uint32_t fourCC, const Bytes& src, int stride, int row, int col) {
    const int bpp = fourCC == FC::kRG32 ? 4 : 3;
    const uint8_t* p = &src[RgbPitch(fourCC, stride) * size_t(row) + size_t(col) * bpp];
    return {p[2], p[1], p[0]};
}

// Expected 4:2:0 output: dst holds what was there before and gets what a
// conversion of a w x h picture writes.
void ModelPlanar(uint32_t fourCC, const Bytes& src, int w, int h, int s, bool flip, int pw, int ph, Bytes& dst) {
    // V follows luma directly and U comes a quarter plane later. With pw = 32 and ph = 16, V
    // starts at 512 and U at 640. The offsets use the padded size, so they don't move when the
    // picture is smaller than the converter.
    uint8_t* Y = dst.data();
    uint8_t* V = Y + size_t(pw) * ph;
    uint8_t* U = Y + size_t(pw) * ph * 5 / 4;
    const int cp = pw / 2;
    if (fourCC == FC::kRG32 || fourCC == FC::kRG24) {
        // Mirrors within the picture height h, not the padded height: with h = 8, output row 0
        // reads source row 7.
        auto srow = [&](int r) { return flip ? h - 1 - r : r; };
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                Rgb p = PixelAt(fourCC, src, s, srow(r), c);
                Y[r * pw + c] = uint8_t(Y601(p.r, p.g, p.b));
            }
        // Halves are rounded down, so an odd last row or column gets luma but no chroma: a 17x5
        // picture has 2 chroma rows of 8 samples.
        for (int k = 0; k < h / 2; ++k)
            for (int c = 0; c < w / 2; ++c) {
                // The four pixels are averaged first, with the fraction dropped, and then
                // converted. Converting each pixel and averaging the results would round
                // differently and break the byte-exact comparison.
                int R = 0, G = 0, B = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        Rgb p = PixelAt(fourCC, src, s, srow(2 * k + dy), 2 * c + dx);
                        R += p.r, G += p.g, B += p.b;
                    }
                U[k * cp + c] = uint8_t(U601(R >> 2, G >> 2, B >> 2));
                V[k * cp + c] = uint8_t(V601(R >> 2, G >> 2, B >> 2));
            }
        return;
    }
    // Flip has no effect from here on: the YUV formats are modelled top-down, and the check
    // helpers skip their flipped cases.
    if (fourCC == FC::kYUY2) {
        const size_t pitch = size_t(s) * 2;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) Y[r * pw + c] = src[pitch * r + 2 * c];
        for (int k = 0; k < h / 2; ++k)
            for (int c = 0; c < w / 2; ++c) {
                // Each 4 bytes hold Y, U, Y, V for two pixels. The row offset pitch * 2 * k picks
                // the upper row of a pair, so the lower row's chroma is ignored rather than
                // averaged.
                U[k * cp + c] = src[pitch * 2 * k + 4 * c + 1];
                V[k * cp + c] = src[pitch * 2 * k + 4 * c + 3];
            }
        return;
    }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) Y[r * pw + c] = src[size_t(s) * r + c];
    // The product is formed before the division, so the quarter is truncated once: s = 3 and h = 3
    // give 9 and 45 / 4 = 11. Rounding s or h first would move the second plane.
    const size_t first = size_t(s) * h, second = size_t(s) * 5 * h / 4;
    for (int k = 0; k < h / 2; ++k)
        for (int c = 0; c < w / 2; ++c) {
            if (fourCC == FC::kNV12) {
                // Chroma is interleaved with U first, and its rows are a full s bytes apart,
                // unlike the s / 2 of the planar formats below.
                U[k * cp + c] = src[first + size_t(s) * k + 2 * c];
                V[k * cp + c] = src[first + size_t(s) * k + 2 * c + 1];
            } else {
                // The two planar formats differ in nothing but which chroma plane comes first: V
                // for YV12, U for IYUV.
                const size_t vAt = fourCC == FC::kYV12 ? first : second, uAt = fourCC == FC::kYV12 ? second : first;
                V[k * cp + c] = src[vAt + size_t(s / 2) * k + c];
                U[k * cp + c] = src[uAt + size_t(s / 2) * k + c];
            }
        }
}

// Expected packed YUY2 rows of 2 * pw bytes (only the pairs are compared).
Bytes ModelYuy2(uint32_t fourCC, const Bytes& src, int w, int rows, int s, bool flip, int pw) {
    Bytes out(size_t(rows) * 2 * pw, kSentinel);
    for (int r = 0; r < rows; ++r) {
        // Here the output row is mirrored, while ModelPlanar mirrors the source row. The count is
        // rows, so a doubled picture is turned over as a whole and not in two halves.
        uint8_t* o = &out[size_t(flip ? rows - 1 - r : r) * 2 * pw];
        // An odd width rounds up to a full pair that repeats the last pixel: with w = 3, pair 1
        // takes column 2 twice.
        for (int c = 0; c < (w + 1) / 2; ++c) {
            Rgb a = PixelAt(fourCC, src, s, r, 2 * c);
            Rgb b = PixelAt(fourCC, src, s, r, 2 * c + 1 < w ? 2 * c + 1 : 2 * c);
            // Chroma averages two neighbours of the same row. Unlike the 4:2:0 model, no second
            // row is mixed in.
            const int R = (a.r + b.r) >> 1, G = (a.g + b.g) >> 1, B = (a.b + b.b) >> 1;
            o[4 * c] = uint8_t(Y601(a.r, a.g, a.b));
            o[4 * c + 1] = uint8_t(U601(R, G, B));
            o[4 * c + 2] = uint8_t(Y601(b.r, b.g, b.b));
            o[4 * c + 3] = uint8_t(V601(R, G, B));
        }
    }
    return out;
}

// First differing sample among those a w x h conversion writes.
std::string WrittenDiff(const uint8_t* want, const uint8_t* got, int w, int h, int pw, int ph) {
    // Padding and the chroma of an odd last row or column are not looked at. An empty result means
    // that all samples inside the picture agree.
    const size_t plane = size_t(pw) * ph;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (want[size_t(r) * pw + c] != got[size_t(r) * pw + c])
                return "Y(" + std::to_string(r) + "," + std::to_string(c) + ")";
    for (size_t at : {plane, plane * 5 / 4})
        for (int k = 0; k < h / 2; ++k)
            for (int c = 0; c < w / 2; ++c)
                if (want[at + size_t(k) * (pw / 2) + c] != got[at + size_t(k) * (pw / 2) + c])
                    return std::string(at == plane ? "V(" : "U(") + std::to_string(k) + "," + std::to_string(c) + ")";
    return "";
}

// Compares whole pairs, so w = 3 covers 8 bytes of a row; the remaining bytes up to 2 * pw may
// differ. An empty result means no difference.
std::string Yuy2Diff(const Bytes& want, const uint8_t* got, int w, int rows, int pw) {
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < 4 * ((w + 1) / 2); ++i)
            if (want[size_t(r) * 2 * pw + i] != got[size_t(r) * 2 * pw + i])
                return "row " + std::to_string(r) + " byte " + std::to_string(i);
    return "";
}

// The C++ standard fixes the sequence of mt19937 for a given seed, so a failing case gets the same
// bytes on every run and platform.
Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Runs a body at every instruction-set level the processor has.
template <class F>
void AtEveryIsa(F body) {
    // The forced level is process-wide state. The destructor puts it back at the end of each pass,
    // even when the body throws, so later tests don't run at a lowered level.
    struct Restore {
        ~Restore() { GlobalCpu().RestoreIsa(); }
    };
    // Read once, before a level is forced; levels above it are skipped because the processor could
    // not run their instructions.
    const int have = int(GlobalCpu().Level());
    for (Isa level : {Isa::Scalar, Isa::SSE2, Isa::SSSE3}) {
        if (int(level) > have) continue;
        Restore restore;
        GlobalCpu().ForceIsa(level);
        SCOPED_TRACE("isa " + std::to_string(int(level)));
        // A fatal assertion inside the body returns from the body alone, so the remaining levels
        // still run.
        body();
    }
}

// Labels for failure messages. A code without a case of its own prints as NV12, so a new format
// under test needs a case here.
const char* Name(uint32_t f) {
    switch (f) {
    case FC::kRG32: return "RG32";
    case FC::kRG24: return "RG24";
    case FC::kYUY2: return "YUY2";
    case FC::kIYUV: return "IYUV";
    case FC::kYV12: return "YV12";
    default: return "NV12";
    }
}

// The converter size fixes the padded planes, the picture size what is written into them. The
// picture may not exceed the converter in either direction.
struct Size {
    int cw, ch; // converter
    int w, h;   // picture
};
// Odd and even sizes, pictures smaller than the converter, and widths that
// leave SIMD tails.
constexpr Size kSizes[] = {{1, 1, 1, 1},     {3, 3, 3, 3},     {17, 5, 17, 5},   {37, 23, 37, 23},
                           {64, 30, 64, 30}, {48, 20, 33, 17}, {40, 16, 16, 15}, {100, 9, 99, 7}};

// Every 4:2:0 conversion of a FourCC into a caller's buffer against the model.
void CheckPlanarAgainstModel(uint32_t fourCC, FC& conv) {
    uint32_t seed = 1;
    for (const Size& z : kSizes)
        for (int extra : {0, 3})
            for (int flip = 0; flip < 2; ++flip) {
                // The model ignores flip for the YUV formats, so a flipped pass would add nothing
                // to the comparison.
                if (flip && fourCC != FC::kRG32 && fourCC != FC::kRG24) continue;
                // One converter is resized through the whole list, growing and shrinking, so state
                // left over from an earlier size would show up as a difference.
                ASSERT_TRUE(conv.SetSize(z.cw, z.ch));
                const int s = z.w + extra, pw = conv.PaddedWidth(), ph = conv.PaddedHeight();
                SCOPED_TRACE(std::string(Name(fourCC)) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) +
                             " stride " + std::to_string(s) + " flip " + std::to_string(flip));
                // Exact sizes: a sanitizer build catches any access beyond.
                const Bytes src = Random(FC::SourceBytes(fourCC, z.w, z.h, s), seed++);
                Bytes got(conv.PlanarBytes(), kSentinel), want = got;
                ModelPlanar(fourCC, src, z.w, z.h, s, flip, pw, ph, want);
                ASSERT_TRUE(conv.ConvertToPlanar(src.data(), z.w, z.h, s, got.data(), fourCC, uint8_t(flip)));
                // Whole buffers are compared, padding included. If the message shows no position,
                // the samples inside the picture agree and the stray byte lies outside them.
                ASSERT_EQ(want, got) << WrittenDiff(want.data(), got.data(), z.w, z.h, pw, ph);
            }
}

// The conversions into the own buffer: a picture of the converter's size.
void CheckBufferAgainstModel(uint32_t fourCC, FC& conv) {
    uint32_t seed = 100;
    for (const Size& z : kSizes)
        for (int flip = 0; flip < 2; ++flip) {
            if (flip && fourCC != FC::kRG32 && fourCC != FC::kRG24) continue;
            ASSERT_TRUE(conv.SetSize(z.cw, z.ch));
            // The buffer conversions take no picture size, so the source is laid out for the
            // converter's own cw x ch and the w and h of the table are unused.
            const int s = z.cw + 1, pw = conv.PaddedWidth(), ph = conv.PaddedHeight();
            SCOPED_TRACE(std::string(Name(fourCC)) + " " + std::to_string(z.cw) + "x" + std::to_string(z.ch));
            const Bytes src = Random(FC::SourceBytes(fourCC, z.cw, z.ch, s), seed++);
            Bytes want(conv.PlanarBytes(), kSentinel);
            ModelPlanar(fourCC, src, z.cw, z.ch, s, flip, pw, ph, want);
            const uint8_t* got = conv.ConvertToBuffer(src.data(), fourCC, s, uint8_t(flip));
            ASSERT_EQ(got, conv.Buffer());
            // The test doesn't fill the converter's own buffer beforehand, so its padding is
            // unknown and the check stays inside the picture.
            ASSERT_EQ(WrittenDiff(want.data(), got, z.cw, z.ch, pw, ph), "");
        }
}

void CheckYuy2AgainstModel(uint32_t fourCC, FC& conv) {
    uint32_t seed = 200;
    for (const Size& z : kSizes)
        for (int flip = 0; flip < 2; ++flip)
            for (int doubled = 0; doubled < 2; ++doubled) {
                ASSERT_TRUE(conv.SetSize(z.cw, z.ch));
                // Doubled means that the source has twice the converter's height: a 17x5 converter
                // reads 10 rows and writes 10 packed rows.
                const int s = z.cw + 2, rows = z.ch * (doubled ? 2 : 1), pw = conv.PaddedWidth();
                SCOPED_TRACE(std::string(Name(fourCC)) + " " + std::to_string(z.cw) + "x" + std::to_string(z.ch) +
                             " flip " + std::to_string(flip) + " doubled " + std::to_string(doubled));
                const Bytes src = Random(FC::SourceBytes(fourCC, z.cw, rows, s), seed++);
                const Bytes want = ModelYuy2(fourCC, src, z.cw, rows, s, flip, pw);
                const uint8_t* got = conv.ConvertRgbInput(src.data(), fourCC, s, uint8_t(flip), uint8_t(doubled));
                ASSERT_NE(got, nullptr);
                // Checked before the comparison, which reads up to rows * 2 * pw bytes of the
                // returned buffer.
                ASSERT_GE(conv.Capacity(), size_t(rows) * 2 * pw);
                ASSERT_EQ(Yuy2Diff(want, got, z.cw, rows, pw), "");
            }
}

// ---- single-threaded conversions ------------------------------------------------

struct Colour {
    const char* name;
    int r, g, b; // input
    int y, u, v; // expected
};
// Expected values are written out as numbers, so they check the model's formulas as well as the
// converter. White gives (28147 * 255 >> 15) + 16 = 219 + 16 = 235, and blue's V is (-593130 >>
// 15) + 128 = -19 + 128 = 109.
constexpr Colour kColours[] = {{"grey", 128, 128, 128, 125, 128, 128}, {"red", 255, 0, 0, 81, 90, 239},
                               {"blue", 0, 0, 255, 40, 239, 109},      {"white", 255, 255, 255, 235, 128, 128},
                               {"black", 0, 0, 0, 16, 128, 128}};

// A solid picture in BGR(X) bytes, wide enough for the SIMD paths and a tail.
Bytes Solid(const Colour& c, int bpp, int w, int h, int stride) {
    // The same pitch rule as RgbPitch, chosen by bytes per pixel. Row padding and the fourth byte
    // of 32-bit pixels stay 0.
    const size_t pitch = bpp == 4 ? size_t(stride) * 4 : (size_t(stride) * 3 + 3) & ~size_t(3);
    Bytes b(pitch * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b[pitch * r + size_t(x) * bpp];
            p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
        }
    return b;
}

// In a solid picture the average of any pixels is the colour itself, so each chroma sample must
// match exactly, with no tolerance for rounding.
void CheckSolidPlanar(const Colour& c, const uint8_t* d, int w, int h, int pw, int ph) {
    SCOPED_TRACE(c.name);
    const size_t plane = size_t(pw) * ph;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) ASSERT_EQ(d[size_t(r) * pw + x], c.y);
    for (int k = 0; k < h / 2; ++k)
        for (int x = 0; x < w / 2; ++x) {
            ASSERT_EQ(d[plane + size_t(k) * (pw / 2) + x], c.v) << "V plane comes first";
            ASSERT_EQ(d[plane * 5 / 4 + size_t(k) * (pw / 2) + x], c.u);
        }
}

TEST(FormatConverterTest, ColourValues) {
    AtEveryIsa([] {
        FC conv(1);
        const int w = 38, h = 4;
        ASSERT_TRUE(conv.SetSize(w, h));
        for (const Colour& c : kColours) {
            const Bytes src = Solid(c, 4, w, h, w);
            Bytes dst(conv.PlanarBytes(), 0);
            ASSERT_TRUE(conv.Rgb32ToPlanar(src.data(), w, h, w, dst.data(), 0));
            CheckSolidPlanar(c, dst.data(), w, h, conv.PaddedWidth(), conv.PaddedHeight());
            const uint8_t* packed = conv.Rgb32ToYuy2(src.data(), w, 0, 0);
            ASSERT_NE(packed, nullptr);
            // Looks at the first packed row, 19 pairs; the model comparison in
            // CheckYuy2AgainstModel covers the other rows.
            for (int i = 0; i < w / 2; ++i) {
                ASSERT_EQ(packed[4 * i], c.y) << c.name;
                ASSERT_EQ(packed[4 * i + 1], c.u) << c.name;
                ASSERT_EQ(packed[4 * i + 2], c.y) << c.name;
                ASSERT_EQ(packed[4 * i + 3], c.v) << c.name;
            }
        }
    });
}

// RG24 is absent here because its planar conversion is split into bands; the pooled tests further
// down check it with the same helper.
TEST(FormatConverterTest, PlanarFormatsMatchModelAtOddSizes) {
    for (uint32_t f : {FC::kRG32, FC::kYUY2, FC::kIYUV, FC::kYV12, FC::kNV12})
        AtEveryIsa([f] {
            // A new converter for each level, so nothing it may have set up under one level is
            // carried into the next.
            FC conv(1);
            CheckPlanarAgainstModel(f, conv);
        });
}

// IYUV and NV12 are left out because ConvertToBuffer hands their source pointer back instead of
// filling the buffer, as the dispatch test checks.
TEST(FormatConverterTest, OwnBufferConversionsMatchModel) {
    for (uint32_t f : {FC::kRG32, FC::kYUY2, FC::kYV12})
        AtEveryIsa([f] {
            FC conv(1);
            CheckBufferAgainstModel(f, conv);
        });
}

TEST(FormatConverterTest, RgbToPackedYuy2MatchesModel) {
    for (uint32_t f : {FC::kRG32, FC::kRG24})
        AtEveryIsa([f] {
            FC conv(1);
            CheckYuy2AgainstModel(f, conv);
        });
}

// A bottom-up picture smaller than the converter: luma and chroma both count
// from the picture's height, so row 0 of the source lands on the picture's
// last row and chroma rows below the picture stay untouched.
TEST(FormatConverterTest, FlipCountsLumaAndChromaFromThePictureHeight) {
    FC conv(1);
    ASSERT_TRUE(conv.SetSize(16, 16));
    const int w = 16, h = 8, pw = 16, ph = 16;
    Bytes src(size_t(w) * 4 * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) src[size_t(r) * w * 4 + size_t(x) * 4 + 2] = uint8_t(r * 30); // red ramp
    Bytes dst(conv.PlanarBytes(), kSentinel);
    ASSERT_TRUE(conv.Rgb32ToPlanar(src.data(), w, h, w, dst.data(), 1));
    for (int r = 0; r < h; ++r) EXPECT_EQ(dst[size_t(r) * pw], Y601((h - 1 - r) * 30, 0, 0)) << "row " << r;
    const size_t vAt = size_t(pw) * ph;
    for (int k = 0; k < h / 2; ++k) {
        // Chroma row k averages source rows h - 1 - 2k and h - 2 - 2k, each counted twice for its
        // two columns. For k = 0 these are rows 7 and 6: (420 + 360) >> 2 = 195.
        const int red = (((h - 1 - 2 * k) * 30) * 2 + ((h - 2 - 2 * k) * 30) * 2) >> 2;
        EXPECT_EQ(dst[vAt + size_t(k) * (pw / 2)], V601(red, 0, 0)) << "chroma row " << k;
    }
    for (int k = h / 2; k < ph / 2; ++k) EXPECT_EQ(dst[vAt + size_t(k) * (pw / 2)], kSentinel) << "chroma row " << k;
    for (int r = h; r < ph; ++r) EXPECT_EQ(dst[size_t(r) * pw], kSentinel) << "row " << r;
}

TEST(FormatConverterTest, Yuy2TakesTheChromaOfTheFirstRowOfAPair) {
    FC conv(1);
    ASSERT_TRUE(conv.SetSize(2, 2));
    // Row 1 carries 99 and 98 as chroma, values that must not reach the output; its luma 12 and 13
    // must.
    const Bytes src = {10, 20, 11, 30, /* row 1 */ 12, 99, 13, 98};
    Bytes dst(conv.PlanarBytes(), 0);
    ASSERT_TRUE(conv.Yuy2ToPlanar(src.data(), 2, 2, 2, dst.data()));
    // A 2x2 converter is padded to 16x16, so luma row 1 starts at 16, V at 256 and U at 320.
    const size_t plane = 16 * 16;
    EXPECT_EQ(dst[0], 10);
    EXPECT_EQ(dst[1], 11);
    EXPECT_EQ(dst[16], 12);
    EXPECT_EQ(dst[17], 13);
    EXPECT_EQ(dst[plane], 30);         // V
    EXPECT_EQ(dst[plane * 5 / 4], 20); // U
}

TEST(FormatConverterTest, IyuvAndYv12WithTheSamePlanesGiveTheSameOutput) {
    FC conv(1);
    const int w = 22, h = 10, s = 24;
    ASSERT_TRUE(conv.SetSize(w, h));
    const Bytes yv12 = Random(FC::SourceBytes(FC::kYV12, w, h, s), 9);
    Bytes iyuv = yv12; // swap the chroma planes
    // With s = 24 and h = 10 the chroma planes start at 240 and 300 and take 60 bytes each,
    // including the bytes between the picture width and the stride.
    const size_t first = size_t(s) * h, second = size_t(s) * 5 * h / 4, n = size_t(h / 2) * (s / 2);
    // Both copies read from yv12, so the second isn't disturbed by the first having overwritten a
    // plane in iyuv.
    std::memcpy(&iyuv[first], &yv12[second], n);
    std::memcpy(&iyuv[second], &yv12[first], n);
    Bytes a(conv.PlanarBytes(), 0), b(conv.PlanarBytes(), 0);
    ASSERT_TRUE(conv.Yv12ToPlanar(yv12.data(), w, h, s, a.data()));
    ASSERT_TRUE(conv.IyuvToPlanar(iyuv.data(), w, h, s, b.data()));
    EXPECT_EQ(a, b);
}

TEST(FormatConverterTest, DispatchReturnsTheSourceForFormatsItDoesNotConvert) {
    FC conv(1);
    ASSERT_TRUE(conv.SetSize(16, 16));
    // Sized for 32-bit pixels, which need the most bytes of the formats tried here, so one source
    // serves them all.
    const Bytes src(FC::SourceBytes(FC::kRG32, 16, 16, 16), 7);
    const uint32_t other = MakeFourCC('U', 'Y', 'V', 'Y');
    // Getting the source pointer back means "not converted", while null means refused; callers
    // have to tell the two apart.
    for (uint32_t f : {FC::kNV12, FC::kIYUV, other}) EXPECT_EQ(conv.ConvertToBuffer(src.data(), f, 16, 0), src.data());
    for (uint32_t f : {FC::kYUY2, FC::kIYUV, FC::kYV12, FC::kNV12, other})
        EXPECT_EQ(conv.ConvertRgbInput(src.data(), f, 16, 0, 0), src.data());
    // With a caller's buffer there is no pointer to hand back, so an unknown format is reported as
    // false and the buffer stays as it was.
    Bytes dst(conv.PlanarBytes(), kSentinel);
    EXPECT_FALSE(conv.ConvertToPlanar(src.data(), 16, 16, 16, dst.data(), other, 0));
    EXPECT_EQ(dst, Bytes(conv.PlanarBytes(), kSentinel));
}

TEST(FormatConverterTest, LayoutFits) {
    FC conv(1);
    EXPECT_FALSE(conv.LayoutFits(FC::kRG32, 1, 1, 1)) << "no size yet";
    // Both sides are multiples of 16, so padding adds nothing and the oversize cases exceed the
    // picture size and the padded size alike. The stride limit itself is still accepted; one more
    // is refused.
    ASSERT_TRUE(conv.SetSize(32, 16));
    struct Case {
        uint32_t fourCC;
        int w, h, s;
        bool fits;
    } cases[] = {
        {FC::kRG32, 32, 16, 32, true},
        {FC::kNV12, 31, 15, 31, true},
        {FC::kYV12, 1, 1, 1, true},
        {FC::kRG24, 32, 16, FC::kMaxStride, true},
        {FC::kRG32, 33, 16, 33, false},                // wider than the converter
        {FC::kYUY2, 32, 17, 32, false},                // taller than the converter
        {FC::kIYUV, 32, 16, 31, false},                // stride below the width
        {FC::kRG32, 0, 16, 32, false},
        {FC::kRG32, 32, 0, 32, false},
        {FC::kRG32, -1, 16, 32, false},
        {FC::kRG32, 32, 16, FC::kMaxStride + 1, false},
        {MakeFourCC('U', 'Y', 'V', 'Y'), 32, 16, 32, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conv.LayoutFits(c.fourCC, c.w, c.h, c.s), c.fits) << c.w << "x" << c.h << " stride " << c.s;
}

// Layouts that do not fit are refused by the conversions themselves: the
// destination stays as it was and the buffer operations return null.
TEST(FormatConverterTest, ConversionsRefuseLayoutsThatDoNotFit) {
    FC conv(1);
    ASSERT_TRUE(conv.SetSize(32, 16));
    // Large enough for the 64x16 and 32x32 layouts below even at 4 bytes per pixel, so the
    // refusals can't be put down to a short source.
    const Bytes big(FC::SourceBytes(FC::kRG32, 64, 32, 64), 200);
    const Bytes untouched(conv.PlanarBytes(), kSentinel);
    Bytes dst = untouched;
    for (uint32_t f : {FC::kRG32, FC::kYUY2, FC::kIYUV, FC::kYV12, FC::kNV12}) {
        // The five calls each break one condition: width, height, stride below the width, null
        // source, null destination.
        EXPECT_FALSE(conv.ConvertToPlanar(big.data(), 64, 16, 64, dst.data(), f, 0)) << Name(f);
        EXPECT_FALSE(conv.ConvertToPlanar(big.data(), 32, 32, 32, dst.data(), f, 1)) << Name(f);
        EXPECT_FALSE(conv.ConvertToPlanar(big.data(), 32, 16, 8, dst.data(), f, 0)) << Name(f);
        EXPECT_FALSE(conv.ConvertToPlanar(nullptr, 32, 16, 32, dst.data(), f, 0)) << Name(f);
        EXPECT_FALSE(conv.ConvertToPlanar(big.data(), 32, 16, 32, nullptr, f, 0)) << Name(f);
    }
    // One buffer is shared by all the refused calls, so a single comparison at the end covers
    // every format.
    EXPECT_EQ(dst, untouched);
    // A stride of 31 is one short of the converter's width of 32, which is the picture width for
    // calls that take no size.
    for (uint32_t f : {FC::kRG32, FC::kYUY2, FC::kYV12}) EXPECT_EQ(conv.ConvertToBuffer(big.data(), f, 31, 0), nullptr);
    for (uint32_t f : {FC::kRG32, FC::kRG24}) {
        EXPECT_EQ(conv.ConvertRgbInput(big.data(), f, 31, 0, 1), nullptr);
        EXPECT_EQ(conv.ConvertRgbInput(nullptr, f, 32, 0, 0), nullptr);
    }
}

TEST(FormatConverterTest, SizesBeyondTheLimitAreRefused) {
    FC conv(1);
    // On a new converter a refused size leaves width 0 and no buffer, so the conversion below has
    // nowhere to write and returns null. A valid size afterwards still works.
    EXPECT_FALSE(conv.SetSize(FC::kMaxSide + 1, 16));
    EXPECT_EQ(conv.Width(), 0u);
    EXPECT_EQ(conv.Buffer(), nullptr);
    const Bytes src(64, 0);
    EXPECT_EQ(conv.Rgb32ToBuffer(src.data(), 4, 0), nullptr);
    ASSERT_TRUE(conv.SetSize(20, 10));
    EXPECT_EQ(conv.PaddedWidth(), 32u);
    EXPECT_EQ(conv.PaddedHeight(), 16u);
    // Two bytes for each padded pixel hold a packed YUY2 picture, 1024 here, and so also the 768
    // bytes of the three 4:2:0 planes.
    EXPECT_EQ(conv.Capacity(), size_t(2) * 32 * 16);
}

// The doubled mode writes 2 x height rows of 2 x pw bytes: the own buffer
// grows to exactly that when it is short, and is kept when it is not.
TEST(FormatConverterTest, DoubledYuy2BufferIsSizedForWhatIsWritten) {
    FC conv(1);
    // 1 x 9: pw = ph = 16; 4 * width * height (36) would fit the 512 bytes,
    // but 4 * pw * height (576) are written.
    ASSERT_TRUE(conv.SetSize(1, 9));
    ASSERT_EQ(conv.Capacity(), 512u);
    const Bytes src = Random(FC::SourceBytes(FC::kRG32, 1, 18, 1), 3);
    const uint8_t* out = conv.Rgb32ToYuy2(src.data(), 1, 0, 1);
    ASSERT_NE(out, nullptr);
    // 18 rows of 2 * 16 bytes make 576, more than the 512 that SetSize provides for a 16x16 padded
    // picture.
    EXPECT_EQ(conv.Capacity(), 576u);
    EXPECT_EQ(Yuy2Diff(ModelYuy2(FC::kRG32, src, 1, 18, 1, false, 16), out, 1, 18, 16), "");
    EXPECT_EQ(conv.Rgb32ToYuy2(src.data(), 1, 1, 1), out) << "a second doubled call fits";

    // Setting a size also brings the capacity back from 576 to 512, as the last check shows.
    // Doubled output is 8 rows of 32 bytes, so the buffer must neither move nor grow.
    ASSERT_TRUE(conv.SetSize(16, 4)); // 512 bytes; doubled writes 256
    const uint8_t* before = conv.Buffer();
    const Bytes small = Random(FC::SourceBytes(FC::kRG24, 16, 8, 16), 4);
    EXPECT_EQ(conv.Rgb24ToYuy2(small.data(), 16, 0, 1), before);
    EXPECT_EQ(conv.Capacity(), 512u);
}

TEST(FormatConverterTest, BandSplit) {
    // The remainder goes to the first bands, one pair each: 540 pairs on 8 bands are 67 each with
    // 4 left over, so four bands get 68. With fewer pairs than bands the later ones are empty, yet
    // their start is still defined.
    struct Case {
        int n, pairs;
        std::vector<std::pair<int, int>> bands; // first, count
    } cases[] = {
        {3, 7, {{0, 3}, {3, 2}, {5, 2}}},
        {1, 7, {{0, 7}}},
        {3, 2, {{0, 1}, {1, 1}, {2, 0}}},
        {4, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {8, 540, {{0, 68}, {68, 68}, {136, 68}, {204, 68}, {272, 67}, {339, 67}, {406, 67}, {473, 67}}},
    };
    for (const Case& c : cases)
        for (int k = 0; k < c.n; ++k) {
            // Starts at -1, which no expected band contains, so an output that was not written
            // fails the comparison.
            int first = -1, count = -1;
            FC::BandRows(k, c.n, c.pairs, &first, &count);
            EXPECT_EQ(std::make_pair(first, count), c.bands[size_t(k)]) << c.pairs << " pairs, band " << k << "/" << c.n;
        }
}

// ---- the pooled 24-bit conversion -------------------------------------------------

TEST(FormatConverterThreadedTest, Rgb24MatchesModelOnThreeWorkers) {
    // Declared outside the body, so the pool outlives every converter that holds a pointer to it.
    ThreadPool pool;
    ASSERT_TRUE(pool.Create(3, 0));
    AtEveryIsa([&pool] {
        FC conv(3);
        conv.SetThreadPool(&pool);
        // The size list includes 1x1 and 3x3 pictures with no or one row pair, so some of the
        // three bands have no pairs to convert.
        CheckPlanarAgainstModel(FC::kRG24, conv);
        CheckBufferAgainstModel(FC::kRG24, conv);
    });
}

TEST(FormatConverterThreadedTest, Rgb24ColourValues) {
    ThreadPool pool;
    ASSERT_TRUE(pool.Create(2, 0));
    AtEveryIsa([&pool] {
        FC conv(2);
        conv.SetThreadPool(&pool);
        const int w = 35, h = 6, s = 37;
        ASSERT_TRUE(conv.SetSize(w, h));
        for (const Colour& c : kColours) {
            const Bytes src = Solid(c, 3, w, h, s);
            Bytes dst(conv.PlanarBytes(), 0);
            // Flipped on purpose: a solid picture looks the same upside down, so the expected
            // values hold. The stride of 37 gives 112-byte rows, 7 bytes more than the 105 of the
            // picture.
            ASSERT_TRUE(conv.Rgb24ToYuv(src.data(), w, h, s, dst.data(), 1));
            CheckSolidPlanar(c, dst.data(), w, h, conv.PaddedWidth(), conv.PaddedHeight());
        }
    });
}

// 15 rows: 7 pairs on 3 bands (3, 2, 2) plus the odd row on the last band.
TEST(FormatConverterThreadedTest, SevenRowPairsOnThreeWorkers) {
    ThreadPool pool;
    ASSERT_TRUE(pool.Create(3, 0));
    FC conv(3);
    conv.SetThreadPool(&pool);
    const int w = 21, h = 15;
    ASSERT_TRUE(conv.SetSize(w, h));
    // When flipped, the odd row without chroma is source row 0, which lands on output row 14;
    // upright it is source row 14.
    for (int flip = 0; flip < 2; ++flip) {
        const Bytes src = Random(FC::SourceBytes(FC::kRG24, w, h, w), 11 + flip);
        Bytes got(conv.PlanarBytes(), kSentinel), want = got;
        ModelPlanar(FC::kRG24, src, w, h, w, flip, 32, 16, want);
        ASSERT_TRUE(conv.Rgb24ToYuv(src.data(), w, h, w, got.data(), uint8_t(flip)));
        EXPECT_EQ(want, got) << WrittenDiff(want.data(), got.data(), w, h, 32, 16);
    }
}

TEST(FormatConverterThreadedTest, OneAndEightWorkersGiveIdenticalOutput) {
    // 181 rows give 90 pairs, which 8 bands split into two of 12 and six of 11, so a result that
    // depended on the band borders would differ from the single-band run.
    const int w = 323, h = 181, s = 330;
    const Bytes src = Random(FC::SourceBytes(FC::kRG24, w, h, s), 5);
    Bytes out[2];
    const uint8_t* own[2];
    Bytes ownCopy[2];
    ThreadPool pools[2];
    FC one(1), eight(8);
    FC* convs[2] = {&one, &eight};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pools[i].Create(i == 0 ? 1 : 8, 0));
        convs[i]->SetThreadPool(&pools[i]);
        ASSERT_TRUE(convs[i]->SetSize(w, h));
        out[i].assign(convs[i]->PlanarBytes(), kSentinel);
        ASSERT_TRUE(convs[i]->ConvertToPlanar(src.data(), w, h, s, out[i].data(), FC::kRG24, 1));
        own[i] = convs[i]->ConvertToBuffer(src.data(), FC::kRG24, s, 0);
        ASSERT_NE(own[i], nullptr);
        ownCopy[i].assign(own[i], own[i] + convs[i]->PlanarBytes());
    }
    // Both buffers began with the sentinel, so all bytes are comparable; the converters' own
    // buffers did not, so the next check is limited to the picture.
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(WrittenDiff(ownCopy[0].data(), ownCopy[1].data(), w, h, one.PaddedWidth(), one.PaddedHeight()), "");
}

// Without a shared pool the tasks start their own and the output is the same.
TEST(FormatConverterThreadedTest, WithoutAPoolTheBandsStillRun) {
    // SetThreadPool is left out on purpose. Seven rows give 3 pairs, split 2 and 1 over the two
    // bands, plus an odd last row.
    FC conv(2);
    const int w = 18, h = 7;
    ASSERT_TRUE(conv.SetSize(w, h));
    const Bytes src = Random(FC::SourceBytes(FC::kRG24, w, h, w), 21);
    Bytes got(conv.PlanarBytes(), kSentinel), want = got;
    ModelPlanar(FC::kRG24, src, w, h, w, false, 32, 16, want);
    ASSERT_TRUE(conv.Rgb24ToYuv(src.data(), w, h, w, got.data(), 0));
    EXPECT_EQ(want, got);
}

} // namespace
} // namespace qz
