// Aspect stretch: geometry worked by hand, maps against a float64 model of
// their formulas, pictures against values computed here from the 7-bit
// interpolation rule, the crop against a resizer run on the same rectangle,
// and the bad settings that used to read outside the buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/PlaneResizer.h"
#include "filters/DPF_Quenteline.h"

namespace qz {
namespace {

// A frame laid out like the library's: luma at `pitch` over the padded
// height, V then U at half the pitch.
struct TestFrame {
    // Pitch and luma rows are both padded, so the chroma offsets follow the padded luma size and
    // not w * h.
    int w, h, pitch;
    std::vector<uint8_t> bytes;
    VideoFrame frame;
    TestFrame(int width, int height) : w(width), h(height), pitch(Pad16(width)) {
        const size_t luma = static_cast<size_t>(pitch) * Pad16(h);
        bytes.assign(luma * 3 / 2, 0);
        frame.info = MakeFrameInfo(w, h);
        // Both plane sets point into `bytes`, so the filter works in place on the vector's
        // storage. Anything that reallocates `bytes` leaves these pointers dangling.
        frame.planes.buffer = frame.planes.y = frame.planes.innerY = bytes.data();
        frame.planes.v = frame.planes.innerV = bytes.data() + luma;
        frame.planes.u = frame.planes.innerU = bytes.data() + luma * 5 / 4;
    }
    // The vector owns the memory. The planes are cleared before the members are destroyed, so
    // `frame` goes away holding no pointer into it.
    ~TestFrame() { frame.planes = PlaneSet{}; }
    uint8_t& Y(int x, int y) { return frame.planes.innerY[y * pitch + x]; }
    uint8_t& U(int x, int y) { return frame.planes.innerU[y * (pitch / 2) + x]; }
    uint8_t& V(int x, int y) { return frame.planes.innerV[y * (pitch / 2) + x]; }
    // Fills the padding as well as the picture, so a comparison of whole buffers also notices
    // writes outside the visible area. A fixed seed repeats the same picture on each run.
    void Random(uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    }
};

struct Stretch {
    DPF_Quenteline filter;
    Stretch(int w, int h) {
        const FrameInfo fi = MakeFrameInfo(w, h);
        filter.SetFrameInfo(&fi);
    }
    // The order matters: SetParams only stores the settings, and ComputeGeometry turns them into
    // margins, slope and active strength.
    void Set(int ax, int ay, int s, int amount, int balance, int w, int h) {
        filter.SetParams(ax, ay, s, amount, balance);
        filter.ComputeGeometry(w, h);
    }
};

// Floor, not integer division, which would round a falling edge the other way: from 255 to 0 at
// fraction 1, -255 / 128 is -1.99, floored to -2, giving 253 where truncation would give 254.
int Lerp7(int a, int b, int f) { return a + static_cast<int>(std::floor((b - a) * f / 128.0)); }

// The column map formula in float64, as positions in 1/256 pixel.
std::vector<int32_t> ColumnModel(int iw, int width, int s, double slope) {
    std::vector<int32_t> p(width);
    // a and b are the source and output centres, s0 the uniform slope between them. 1920 to 1920
    // has a = b = 959.5 and s0 = 1.
    const double a = (iw - 1) / 2.0, b = (width - 1) / 2.0, s0 = a / b;
    // s1 moves from s0 towards `slope` by s percent, and c is the distance still missing at the
    // edge: with slope 0.75 and s 50, s1 = 0.875 and c = 959.5 * 0.125 = 119.9375. D scales the
    // quadratic term to exactly c at d = b.
    const double s1 = s0 + s * (slope - s0) / 100, c = a - s1 * b, D = (1 + b) * b;
    for (int i = 0; i < width; ++i) {
        const double d = std::fabs(i - b);
        // At the outermost column d = b, so off = s1 * b + c = a. The ends therefore land on
        // source 0 and iw - 1 whatever the slope is.
        const double off = s1 * d + c * d * (d + 1) / D;
        p[i] = static_cast<int32_t>(std::trunc((i < b ? a - off : a + off) * 256));
    }
    return p;
}

// Codes of positions: whole-pixel steps and 7-bit fractions.
std::vector<uint16_t> Codes(const std::vector<int64_t>& p, bool odd) {
    std::vector<uint16_t> c(p.size());
    // Starting from 0 makes the first code's step the absolute position of the first entry.
    int64_t prev = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        // The high byte is the whole-pixel step from the previous entry, the low seven bits the
        // fraction, with the last of the eight fraction bits dropped. Position 384 (1.5 pixels)
        // after 0 gives step 1 and fraction 64, code 320, or 321 with `odd`. That forced bit means
        // a column fraction is at least 1.
        c[i] = static_cast<uint16_t>((((p[i] >> 8) - (prev >> 8)) << 8) | ((p[i] >> 1) & 127) | (odd ? 1 : 0));
        prev = p[i];
    }
    return c;
}

// Source position and fraction of each entry of a map.
struct Decoded {
    std::vector<int> at, frac;
};
// Undoes Codes by summing the steps, so one wrong step shifts each later position too. The result
// is relative to the inner picture, without the margins.
Decoded Decode(const uint16_t* codes, int n) {
    Decoded d;
    int x = 0;
    for (int i = 0; i < n; ++i) {
        x += codes[i] >> 8;
        d.at.push_back(x);
        d.frac.push_back(codes[i] & 127);
    }
    return d;
}

// `s` is the strength passed in and `active` the one expected in use after clamping to 0..100.
struct GeometryCase {
    const char* name;
    int ax, ay, s, amount, balance;
    StretchMargins margins;
    double slope;
    int active;
};

TEST(StretchGeometry, MarginsSlopeAndStrengthAt1080p) {
    // 21:9 content: P = 22680 > Q = 17280; M = trunc(1080 * (1 - 17280 /
    // 22680)) = 257, top = bottom = 128 & ~3; slope = 824 / 1080 * 1.3125.
    const GeometryCase cases[] = {
        {"4:3 zoom", 4, 3, 50, 100, 0, {240, 0, 240, 0}, 0.75, 50},
        {"4:3 no cut", 4, 3, 50, 0, 0, {0, 0, 0, 0}, 0.75, 50},
        {"margins right", 4, 3, 50, 100, 100, {0, 0, 480, 0}, 0.75, 50},
        {"margins left", 4, 3, 50, 100, -100, {480, 0, 0, 0}, 0.75, 50},
        {"half cut", 4, 3, 50, 50, 0, {112, 0, 112, 0}, 0.75, 50},
        {"stretch off", 4, 3, 0, 100, 0, {0, 0, 0, 0}, 1.0, 0},
        {"wide content", 21, 9, 100, 100, 0, {0, 128, 0, 128}, 824.0 / 1080.0 * 1.3125, 100},
        {"strength above range", 4, 3, 150, 100, 0, {240, 0, 240, 0}, 0.75, 100},
        {"strength below range", 4, 3, -20, 100, 0, {240, 0, 240, 0}, 0.75, 0},
        {"balance above range", 4, 3, 50, 100, 300, {0, 0, 480, 0}, 0.75, 50},
        {"balance below range", 4, 3, 50, 100, INT32_MIN, {480, 0, 0, 0}, 0.75, 50},
    };
    // For 4:3, P = 4 * 1080 = 4320 and Q = 3 * 1920 = 5760, so the slope is 0.75 and the full cut
    // 1920 * 0.25 = 480, or 240 a side. Half the cut would be 120 a side, but 112 is expected, a
    // multiple of 16. Balance 100 puts the whole cut on the right, -100 on the left.
    for (const auto& c : cases) {
        Stretch st(1920, 1080);
        st.Set(c.ax, c.ay, c.s, c.amount, c.balance, 1920, 1080);
        const StretchMargins m = st.filter.Margins();
        EXPECT_EQ(m.left, c.margins.left) << c.name;
        EXPECT_EQ(m.top, c.margins.top) << c.name;
        EXPECT_EQ(m.right, c.margins.right) << c.name;
        EXPECT_EQ(m.bottom, c.margins.bottom) << c.name;
        EXPECT_DOUBLE_EQ(st.filter.CentreSlope(), c.slope) << c.name;
        EXPECT_EQ(st.filter.ActiveStrength(), c.active) << c.name;
        int32_t got[5];
        st.filter.GetParams(&got[0], &got[1], &got[2], &got[3], &got[4]);
        EXPECT_EQ(got[2], c.s) << c.name << ": the stored strength is what was set";
        // A strength of exactly 0 switches the stretch off and reads back as aspect 0. A strength
        // of -20 is different: it clamps to 0 but keeps its aspect and margins.
        EXPECT_EQ(got[0], c.s == 0 ? 0 : c.ax) << c.name;
    }
}

TEST(StretchGeometry, TargetSizeReplacesTheArguments) {
    Stretch st(1920, 1080);
    // Has to come before the geometry is computed. With 1440 as the width, P = 4 * 1080 equals Q =
    // 3 * 1440, so nothing is cut. The 1920 passed below would have given slope 0.75 and 480
    // columns of margin.
    st.filter.SetTargetSize(1440, 1080); // a 4:3 display for 4:3 content
    st.Set(4, 3, 50, 100, 0, 1920, 1080);
    const StretchMargins m = st.filter.Margins();
    EXPECT_EQ(m.left + m.right + m.top + m.bottom, 0);
    EXPECT_DOUBLE_EQ(st.filter.CentreSlope(), 1.0);
}

TEST(StretchGeometry, NoFrameSizeGivesSlopeOneNotNaN) {
    DPF_Quenteline filter; // no SetFrameInfo: height 0
    filter.SetParams(4, 3, 50, 100, 0);
    filter.ComputeGeometry(1920, 1080);
    EXPECT_EQ(filter.CentreSlope(), 1.0);
    filter.SetParams(4, 0, 50, 100, 0); // Q = 0
    filter.ComputeGeometry(1920, 1080);
    EXPECT_TRUE(std::isfinite(filter.CentreSlope()));
    // Starts at a value that is neither 0 nor 1, so a call that writes nothing fails the check.
    uint8_t needs = 9;
    filter.NeedsProcessing(&needs);
    EXPECT_EQ(needs, 1);
    // No margins, slope 1: every pixel takes 1/128 of its right neighbour
    // (the last column its own value), rows stay in place.
    TestFrame f(64, 32);
    f.Random(3);
    TestFrame before(64, 32);
    // Equal sizes let the assignment reuse the existing storage, which the plane pointers of
    // `before` rely on. Swapping the vectors would leave each frame pointing at the other's bytes.
    before.bytes = f.bytes;
    filter.Process(&f.frame);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(f.Y(x, y), Lerp7(before.Y(x, y), before.Y(std::min(x + 1, 63), y), 1)) << x << "," << y;
}

TEST(StretchMaps, AgreeWithTheFloat64FormulasBitForBit) {
    struct MapCase {
        int iw, width, s;
        double slope;
    };
    // Covers shrinking and enlarging, slopes on both sides of the uniform one, and both ends of
    // the size range, 4 and 4096. The 4-wide case with slope 0 gives positions 0, 1.2, 1.8 and 3,
    // so source column 1 is used twice and column 2 is skipped as a base.
    const MapCase cases[] = {{1440, 1920, 50, 0.75}, {1920, 1920, 50, 0.75}, {1920, 1920, 100, 1.0},
                             {1920, 1920, 100, 2.0}, {4, 4, 100, 0.0},       {720, 1280, 37, 1.3},
                             {4096, 4096, 75, 0.5},  {333, 1001, 100, 0.3}};
    std::vector<uint16_t> codes(kStretchMapSize);
    for (const auto& c : cases) {
        ASSERT_TRUE(BuildStretchColumnMap(codes.data(), c.iw, c.width, c.s, c.slope));
        const std::vector<int32_t> p = ColumnModel(c.iw, c.width, c.s, c.slope);
        const std::vector<uint16_t> want = Codes(std::vector<int64_t>(p.begin(), p.end()), true);
        for (int i = 0; i < c.width; ++i) ASSERT_EQ(codes[i], want[i]) << c.iw << "->" << c.width << " column " << i;
        const Decoded d = Decode(codes.data(), c.width);
        // The ends are checked apart from the model: the inner width must be covered exactly, with
        // no base column past iw - 1.
        EXPECT_EQ(d.at.front(), 0);
        EXPECT_EQ(d.at.back(), c.iw - 1);
    }
    // Rows: linear, in 64 bits (4000 * 4095 * 256 passes 2^31).
    for (auto [ih, height] : {std::pair{824, 1080}, std::pair{4000, 4096}, std::pair{4, 4}, std::pair{3000, 2998}}) {
        ASSERT_TRUE(BuildStretchRowMap(codes.data(), ih, height));
        std::vector<int64_t> p(height);
        for (int j = 0; j < height; ++j) p[j] = static_cast<int64_t>(std::floor(j * (ih - 1.0) * 256.0 / (height - 1)));
        // Rows carry no forced low bit, so the last one, (ih - 1) * 256, has fraction 0 and takes
        // nothing from a row below it.
        const std::vector<uint16_t> want = Codes(p, false);
        for (int j = 0; j < height; ++j) ASSERT_EQ(codes[j], want[j]) << ih << "->" << height << " row " << j;
        const Decoded d = Decode(codes.data(), height);
        EXPECT_EQ(d.at.back(), ih - 1);
        EXPECT_EQ(d.frac.back(), 0);
    }
    // Each call is one step outside the range accepted above: an inner width of 3, an output width
    // of 4097 and an output height of 3.
    EXPECT_FALSE(BuildStretchColumnMap(codes.data(), 3, 1920, 50, 1.0));
    EXPECT_FALSE(BuildStretchColumnMap(codes.data(), 1920, 4097, 50, 1.0));
    EXPECT_FALSE(BuildStretchRowMap(codes.data(), 1080, 3));
}

TEST(StretchMaps, CentreSlopeAtHalfStrength) {
    // 4:3 without margins: uniform slope 1, centre slope 0.75; strength 50
    // advances 0.875 source pixels per output pixel at the centre.
    Stretch st(1920, 1080);
    st.Set(4, 3, 50, 0, 0, 1920, 1080);
    // A black frame will do, since only the column map is examined, and Process is what builds
    // that map.
    TestFrame f(1920, 1080);
    st.filter.Process(&f.frame);
    const Decoded d = Decode(st.filter.ColumnCodes(), 1920);
    auto pos = [&](int i) { return d.at[i] + d.frac[i] / 128.0; };
    // Columns 955 and 964 lie 4.5 either side of the centre 959.5. The quadratic term adds little
    // there: 2 * (3.9375 + 0.0032) / 9 = 0.8757. The tolerance covers that and the 7-bit
    // fractions.
    EXPECT_NEAR((pos(964) - pos(955)) / 9.0, 0.875, 0.003);
    // Faster towards the edges, the whole width still covered.
    EXPECT_GT((pos(1919) - pos(1910)) / 9.0, 1.05);
    EXPECT_EQ(d.at[1919], 1919);
}

TEST(StretchWarp, ZoomMapsColumnZeroToSourceColumn240) {
    Stretch st(1920, 1080);
    st.Set(4, 3, 50, 100, 0, 1920, 1080);
    TestFrame f(1920, 1080);
    // A step every eight columns keeps 1919 >> 3 = 239 within a byte and makes the value name the
    // source column to within eight.
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) f.Y(x, y) = static_cast<uint8_t>(x >> 3);
    st.filter.Process(&f.frame);
    const Decoded d = Decode(st.filter.ColumnCodes(), 1920);
    // Map positions start at the inner picture, so entry 0 is 0 although the pixel comes from
    // frame column 240. The left margin is added when the picture is read.
    EXPECT_EQ(d.at[0], 0);
    EXPECT_EQ(d.frac[0], 1);
    EXPECT_EQ(d.at[1919], 1439);
    // Source columns 240 and 241 are both 30; column 1919 reads 1679 (209).
    for (int y : {0, 539, 1079}) {
        EXPECT_EQ(f.Y(0, y), 30) << y;
        EXPECT_EQ(f.Y(1919, y), 209) << y;
    }
}

TEST(StretchWarp, OwnAspectAtFullStrengthKeepsEveryColumnInPlace) {
    Stretch st(1920, 1080);
    // 16 * 1080 equals 9 * 1920, so there are no margins and the slope is 1. Even full strength
    // then has no curve to add, and the rounding of the interpolation is all that can change a
    // pixel.
    st.Set(16, 9, 100, 100, 0, 1920, 1080);
    TestFrame f(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) f.Y(x, y) = static_cast<uint8_t>(x < 960 ? 0 : 255);
    for (int y = 0; y < 540; ++y)
        for (int x = 0; x < 960; ++x) f.U(x, y) = f.V(x, y) = 77;
    st.filter.Process(&f.frame);
    const Decoded d = Decode(st.filter.ColumnCodes(), 1920);
    for (int i = 0; i < 1920; ++i) {
        ASSERT_EQ(d.at[i], i);
        ASSERT_EQ(d.frac[i], 1); // an exact position still takes 1/128 of the right neighbour
    }
    // Flat content stays; the 0|255 edge gives 0 + 255 / 128 = 1.
    for (int y : {0, 700, 1079}) {
        EXPECT_EQ(f.Y(0, y), 0);
        EXPECT_EQ(f.Y(958, y), 0);
        EXPECT_EQ(f.Y(959, y), 1);
        EXPECT_EQ(f.Y(960, y), 255);
        EXPECT_EQ(f.Y(1919, y), 255);
        EXPECT_EQ(f.U(100, y / 2), 77);
    }
    // 255|0: 255 + floor(-255 / 128) = 253.
    TestFrame g(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) g.Y(x, y) = static_cast<uint8_t>(x < 960 ? 255 : 0);
    // The same filter runs again without a new geometry, so this frame goes through the maps
    // checked above.
    st.filter.Process(&g.frame);
    EXPECT_EQ(g.Y(959, 500), 253);
    EXPECT_EQ(g.Y(958, 500), 255);
}

TEST(StretchWarp, StrengthZeroLeavesTheFrame) {
    Stretch st(640, 360);
    st.Set(4, 3, 0, 100, 0, 640, 360);
    uint8_t needs = 9;
    st.filter.NeedsProcessing(&needs);
    EXPECT_EQ(needs, 0);
    TestFrame f(640, 360);
    // Random content in the padding as well, so the comparison below shows that no byte of the
    // buffer was written.
    f.Random(5);
    const std::vector<uint8_t> before = f.bytes;
    st.filter.Process(&f.frame);
    EXPECT_EQ(f.bytes, before);
}

// Chroma of both kernels, with pictures constant along rows so that only
// the row map and the chroma row rules decide each value.
TEST(StretchWarp, ChromaRowMHoldsTheValueOfLumaRow2mPlus1) {
    for (bool general : {false, true}) {
        Stretch st(1920, 1080);
        st.Set(21, 9, 100, 100, 0, 1920, 1080); // top = bottom = 128, ih = 824
        st.filter.ForceGeneralKernel(general);
        TestFrame f(1920, 1080);
        // 37 is odd, so 256 consecutive rows get distinct values and a wrong source row shows. V
        // uses the same pattern three rows on, which also exposes swapped planes.
        auto value = [](int row) { return static_cast<uint8_t>((row * 37 + 11) & 255); };
        for (int y = 0; y < 540; ++y)
            for (int x = 0; x < 960; ++x) f.U(x, y) = value(y), f.V(x, y) = value(y + 3);
        st.filter.Process(&f.frame);
        // cLast = 823 / 2 = 411 is the last inner chroma row. Rows are clamped to it, so the
        // bottom margin is not blended in.
        const int ih = 824, top = 128, cTop = top / 2, cLast = (ih - 1) / 2;
        auto source = [&](int r, int shift) { return static_cast<int>(value(cTop + r + shift)); };
        // The chroma value of source luma row r in the main kernel.
        auto lumaRowChroma = [&](int r, int shift) {
            if (r % 2 == 0) return source(r / 2, shift);
            return (source((r - 1) / 2, shift) + source(std::min((r + 1) / 2, cLast), shift) + 1) / 2;
        };
        int fromOdd = 0;
        for (int m = 0; m < 540; ++m) {
            // The main kernel interpolates between the chroma of two luma rows, the general one
            // between two chroma rows with the same fraction. For m = 1, j = 3: p = 585, y = 2, fy
            // = 36, and the source rows hold 112 and 149. Main blends 112 with their average 131
            // and gives 117; general blends 112 with 149 and gives 122.
            auto expect = [&](int j, int shift) {
                const int64_t p = static_cast<int64_t>(j) * (ih - 1) * 256 / 1079;
                const int y = static_cast<int>(p >> 8), fy = static_cast<int>((p >> 1) & 127);
                const int y1 = std::min(y + 1, ih - 1);
                if (!general) return Lerp7(lumaRowChroma(y, shift), lumaRowChroma(y1, shift), fy);
                return Lerp7(source(std::min(y >> 1, cLast), shift), source(std::min((y >> 1) + 1, cLast), shift), fy);
            };
            // One column for each plane is enough: the picture is constant along rows, so
            // horizontal interpolation returns its input.
            ASSERT_EQ(f.U(0, m), expect(2 * m + 1, 0)) << (general ? "general" : "main") << " row " << m;
            ASSERT_EQ(f.V(957, m), expect(2 * m + 1, 3)) << (general ? "general" : "main") << " row " << m;
            // Counts the rows where using luma row 2m would give another value. If there were few,
            // the assertions above could pass with the wrong row choice.
            fromOdd += expect(2 * m + 1, 0) != expect(2 * m, 0);
        }
        EXPECT_GT(fromOdd, 50) << "the fixture must tell luma rows 2m and 2m + 1 apart";
    }
}

TEST(StretchWarp, MainAndGeneralKernelsShareLumaNotChroma) {
    TestFrame a(1920, 1080), b(1920, 1080);
    a.Random(11);
    // Both kernels must start from identical bytes, because each overwrites its own frame in
    // place.
    b.bytes = a.bytes;
    for (bool general : {false, true}) {
        Stretch st(1920, 1080);
        st.Set(4, 3, 50, 100, 0, 1920, 1080);
        st.filter.ForceGeneralKernel(general);
        st.filter.Process(general ? &b.frame : &a.frame);
    }
    // Counts only the visible rows. The second comparison therefore spans the luma padding and
    // both chroma planes, and a single differing byte satisfies it.
    const size_t luma = static_cast<size_t>(a.pitch) * 1080;
    EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + luma, b.bytes.begin()));
    EXPECT_FALSE(std::equal(a.bytes.begin() + luma, a.bytes.end(), b.bytes.begin() + luma));
}

TEST(StretchWarp, OddLastInnerRowOfTheMainKernelStaysInThePlane) {
    // 1280x720 with 4:3 content and no bottom margin: the last inner row
    // (719) is odd, and its chroma is chroma row 359 alone, not an average
    // with row 360 past the plane (here the start of U behind V; for U, past
    // the buffer, which ASan reports).
    Stretch st(1280, 720);
    st.Set(4, 3, 50, 100, 0, 1280, 720);
    // 720 is already a multiple of 16, so no padding row separates the end of V from the start of
    // U. Averaging with the row past the plane would give (200 + 0 + 1) / 2 = 100, and the check
    // for 200 catches it.
    TestFrame f(1280, 720);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) f.V(x, y) = 100, f.U(x, y) = 0;
    for (int x = 0; x < 640; ++x) f.V(x, 359) = 200;
    st.filter.Process(&f.frame);
    for (int x : {0, 100, 639}) EXPECT_EQ(f.V(x, 359), 200) << x;
}

TEST(StretchWarp, GeometryThatDoesNotFitPassesTheFrameUnwarped) {
    Stretch st(1920, 1080);
    st.Set(4, 3, 50, 100, 0, 1920, 1080); // margins 240 / 240
    TestFrame ok(1920, 1080);
    ok.Random(1);
    st.filter.Process(&ok.frame); // maps built for this geometry
    // Margins wider than the frame.
    TestFrame narrow(400, 64);
    narrow.Random(4);
    std::vector<uint8_t> before = narrow.bytes;
    // The frame's own size decides whether the geometry fits, so one that does not match the
    // computed geometry has to come back unchanged, padding included.
    st.filter.Process(&narrow.frame);
    EXPECT_EQ(narrow.bytes, before);
    // An inner width of 2: no map can be built, the old maps must not run.
    TestFrame tiny(482, 64);
    tiny.Random(6);
    before = tiny.bytes;
    st.filter.Process(&tiny.frame);
    EXPECT_EQ(tiny.bytes, before);
}

TEST(StretchCrop, NeedsProcessingFollowsTheCrop) {
    Stretch st(1920, 1080);
    const struct {
        int l, t, r, b;
        uint8_t want;
    } cases[] = {{0, 0, 0, 0, 0},       {2, 0, 0, 0, 1},          {1, 0, 1, 0, 0},    {-8, -8, 0, 0, 0},
                 {1916, 0, 0, 0, 1},    {1918, 0, 0, 0, 0},       {0, 0, 0, 1076, 1}, {2000, 0, -2000, 8, 0},
                 {958, 538, 958, 538, 1}, {960, 540, 958, 538, 0}};
    // No stretch is set, so the crop alone decides. Offsets are taken down to even values, which
    // makes 1 + 1 no crop, and at least 4 x 4 must remain: 1916 leaves 4 columns, 1918 only 2. The
    // pair 2000 and -2000 adds up to 0, so looking at the remaining width alone would not reject
    // it.
    for (const auto& c : cases) {
        st.filter.SetCrop(c.l, c.t, c.r, c.b);
        uint8_t needs = 9;
        st.filter.NeedsProcessing(&needs);
        EXPECT_EQ(needs, c.want) << c.l << "," << c.t << "," << c.r << "," << c.b;
    }
    // An odd frame: 3 x 3 is too small for the 4-tap kernel, 4 x 4 is not.
    Stretch odd(323, 243);
    uint8_t needs = 9;
    odd.filter.SetCrop(160, 120, 160, 120);
    odd.filter.NeedsProcessing(&needs);
    EXPECT_EQ(needs, 0);
    odd.filter.SetCrop(160, 120, 158, 118);
    odd.filter.NeedsProcessing(&needs);
    EXPECT_EQ(needs, 1);
}

// Builds the expected picture by scaling the rectangle back to the full frame size. It needs the
// bytes from before the crop, since `out` was overwritten in place, and even l and t, since chroma
// starts at half of them. A failed ASSERT ends this helper only, not the calling test.
void ExpectResizerCrop(const std::vector<uint8_t>& original, TestFrame& out, int l, int t, int r, int b) {
    const int w = out.w, h = out.h, pitch = out.pitch, cw = w - l - r, ch = h - t - b;
    const size_t luma = static_cast<size_t>(pitch) * Pad16(h);
    std::vector<uint8_t> want(original.size());
    PlaneResizer y, c;
    y.Init(cw, ch, pitch, pitch, w, h, pitch);
    // The kernels must match the filter's: Lanczos2 for luma, bilinear for chroma. Visible pixels
    // alone are compared below, because the padding of `want` stays 0.
    y.Scale(original.data() + t * pitch + l, want.data(), PlaneResizer::KernelLanczos2, 0);
    c.Init(cw / 2, ch / 2, pitch / 2, pitch / 2, w / 2, h / 2, pitch / 2);
    for (size_t plane : {luma, luma * 5 / 4})
        c.Scale(original.data() + plane + (pitch / 2) * (t / 2) + l / 2, want.data() + plane,
                PlaneResizer::KernelBilinear, 0);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) ASSERT_EQ(out.Y(i, j), want[j * pitch + i]) << i << "," << j;
    for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i) {
            ASSERT_EQ(out.V(i, j), want[luma + j * (pitch / 2) + i]) << i << "," << j;
            ASSERT_EQ(out.U(i, j), want[luma * 5 / 4 + j * (pitch / 2) + i]) << i << "," << j;
        }
}

TEST(StretchCrop, EqualsTheResizerOnTheSameRectangle) {
    Stretch st(320, 240);
    st.filter.SetCrop(16, 9, 33, 24); // stored as 16, 8, 32, 24
    TestFrame f(320, 240);
    f.Random(8);
    const std::vector<uint8_t> original = f.bytes;
    st.filter.Process(&f.frame);
    ExpectResizerCrop(original, f, 16, 8, 32, 24);
    // The smallest crop that still runs, 4 x 4.
    st.filter.SetCrop(100, 100, 216, 136);
    // A fresh frame, as `f` now holds the cropped picture. The 4 x 4 rectangle has chroma of just
    // 2 x 2, enlarged to 160 x 120.
    TestFrame g(320, 240);
    g.Random(9);
    const std::vector<uint8_t> second = g.bytes;
    st.filter.Process(&g.frame);
    ExpectResizerCrop(second, g, 100, 100, 216, 136);
}

TEST(StretchCrop, AfterTheWarpTheCropReadsTheWarpedPicture) {
    // Warped then cropped equals warped, then the resizer on the rectangle.
    TestFrame warped(640, 480), both(640, 480);
    warped.Random(12);
    both.bytes = warped.bytes;
    {
        Stretch st(640, 480);
        // The geometry is for a 640 x 360 display, not the 640 x 480 frame: 4 * 360 against 3 *
        // 640 gives slope 0.75. With 480 lines the aspects would agree and there would be hardly
        // any warp to test.
        st.Set(4, 3, 50, 100, 0, 640, 360);
        st.filter.Process(&warped.frame);
    }
    Stretch st(640, 480);
    st.Set(4, 3, 50, 100, 0, 640, 360);
    st.filter.SetCrop(32, 16, 64, 32);
    st.filter.Process(&both.frame);
    // Passing the warped bytes as the original proves the order. Cropping first would feed the
    // resizer unwarped pixels and give another picture.
    ExpectResizerCrop(warped.bytes, both, 32, 16, 64, 32);
}

TEST(StretchCrop, BadRectanglesLeaveTheFrame) {
    const struct {
        int l, t, r, b;
    } cases[] = {{-100, -50, 0, 0}, {2000, 0, -2000, 8}, {0, 2000, 0, -2000}, {318, 0, 0, 0}, {0, 0, 0, 238}};
    for (const auto& c : cases) {
        // A new filter for each rectangle, so no case depends on the crop left by another. The
        // last two leave 2 columns and 2 rows, below the minimum of 4.
        Stretch st(320, 240);
        st.filter.SetCrop(c.l, c.t, c.r, c.b);
        TestFrame f(320, 240);
        f.Random(7);
        const std::vector<uint8_t> before = f.bytes;
        st.filter.Process(&f.frame);
        EXPECT_EQ(f.bytes, before) << c.l << "," << c.t << "," << c.r << "," << c.b;
    }
}

} // namespace
} // namespace qz
