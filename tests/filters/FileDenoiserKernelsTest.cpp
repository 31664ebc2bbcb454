// The denoiser's kernels: hand-worked values at every processor level and
// the smoothing row against the plain model (the kernel suite checks every
// SIMD path against the plain reference).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/FrameInfo.h"
#include "filters/DenoiseModel.h"
#include "filters/FileDenoiserKernels.h"

namespace qz {
namespace {

using denoisetest::LumaPlane;

constexpr Isa kLevels[] = {Isa::Scalar, Isa::SSE2};

std::string LevelName(Isa l) { return l == Isa::Scalar ? "ref" : "sse2"; }

// ---- blends of one block ----

enum class Kind { LumaStill, Luma, LumaWeak, ChromaStill, ChromaNear, ChromaMc, ChromaWeak };

BlendBlockFn Pick(const FileDenoiserKernels& k, Kind kind) {
    switch (kind) {
    case Kind::LumaStill: return k.lumaStill;
    case Kind::Luma: return k.luma;
    case Kind::LumaWeak: return k.lumaWeak;
    case Kind::ChromaStill: return k.chromaStill;
    case Kind::ChromaNear: return k.chromaNear;
    case Kind::ChromaMc: return k.chromaMc;
    default: return k.chromaWeak;
    }
}
int BlockSize(Kind k) { return k <= Kind::LumaWeak ? 16 : 8; }

struct BlendCase {
    Kind kind;
    int p, r, limit, want;
    const char* why;
};

// Worked by hand from the kernel rules.
const BlendCase kBlendCases[] = {
    {Kind::LumaStill, 100, 110, 8, 108, "low (p+7r+4)>>3 = 109, held to p+8"},
    {Kind::LumaStill, 100, 103, 8, 103, "low 825>>3"},
    {Kind::LumaStill, 100, 120, 12, 110, "d 20 > 16: (p+r+1)>>1"},
    {Kind::LumaStill, 100, 120, 8, 108, "middle held to p+8"},
    {Kind::LumaStill, 20, 26, 8, 23, "dark: middle (46+1)>>1"},
    {Kind::LumaStill, 100, 132, 20, 116, "d 32 still blends"},
    {Kind::LumaStill, 100, 133, 20, 100, "d 33 keeps p"},
    {Kind::LumaStill, 100, 67, 20, 100, "d 33 below keeps p"},
    {Kind::LumaStill, 250, 220, 8, 242, "middle 235 held to p-8"},
    {Kind::Luma, 100, 105, 8, 104, "low (p+3r+2)>>2"},
    {Kind::Luma, 101, 110, 8, 105, "d 9 > 8: (p+r)>>1 without rounding"},
    {Kind::Luma, 20, 23, 8, 21, "dark: (43)>>1"},
    {Kind::Luma, 100, 90, 2, 98, "low 93 held to p-2"},
    {Kind::Luma, 255, 250, 8, 251, "low (255+750+2)>>2 = 251"},
    {Kind::LumaWeak, 100, 104, 8, 102, "low (p+r+1)>>1"},
    {Kind::LumaWeak, 100, 110, 8, 103, "middle (3p+r+2)>>2"},
    {Kind::LumaWeak, 20, 23, 8, 22, "no dark rule: low"},
    {Kind::ChromaStill, 100, 110, 12, 109, "low (p+15r+8)>>4"},
    {Kind::ChromaStill, 100, 120, 12, 112, "middle (p+7r+4)>>3 = 118, held to p+12"},
    {Kind::ChromaStill, 100, 120, 20, 118, "middle unheld"},
    {Kind::ChromaNear, 100, 105, 12, 104, "low (p+7r+4)>>3"},
    {Kind::ChromaNear, 100, 112, 12, 109, "middle (p+3r+2)>>2"},
    {Kind::ChromaMc, 100, 105, 12, 104, "low (p+3r+2)>>2"},
    {Kind::ChromaMc, 100, 112, 12, 106, "middle (p+r+1)>>1"},
    {Kind::ChromaWeak, 100, 112, 12, 103, "middle (3p+r+2)>>2"},
    {Kind::ChromaWeak, 100, 106, 12, 103, "low (p+r+1)>>1"},
    {Kind::ChromaWeak, 0, 30, 12, 8, "middle (0+30+2)>>2"},
    {Kind::ChromaMc, 128, 161, 12, 128, "d 33 keeps p"},
};

TEST(FileDenoiserKernels, BlendsMatchHandWorkedValues) {
    for (Isa level : kLevels) {
        const FileDenoiserKernels& k = FileDenoiserKernelsFor(level);
        for (const BlendCase& c : kBlendCases) {
            const int n = BlockSize(c.kind), stride = 40;
            // The block sits inside a guarded plane: nothing around it may change.
            std::vector<uint8_t> p(static_cast<size_t>(stride) * (n + 4), 77), r(p.size(), 0);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    p[static_cast<size_t>((y + 2) * stride + x + 3)] = static_cast<uint8_t>(c.p);
                    r[static_cast<size_t>((y + 2) * stride + x + 3)] = static_cast<uint8_t>(c.r);
                }
            Pick(k, c.kind)(p.data() + 2 * stride + 3, r.data() + 2 * stride + 3, stride, c.limit);
            for (int y = 0; y < n + 4; ++y)
                for (int x = 0; x < stride; ++x) {
                    const bool in = y >= 2 && y < n + 2 && x >= 3 && x < n + 3;
                    ASSERT_EQ(p[static_cast<size_t>(y * stride + x)], in ? c.want : 77)
                        << LevelName(level) << " " << c.why << " at (" << x << "," << y << ")";
                }
        }
    }
}

TEST(FileDenoiserKernels, StrengthRowIsTheWeightedMean) {
    struct Case {
        int f, w, s, want;
    };
    // (f (256 - s) + w s) >> 8, by hand.
    const Case cases[] = {{100, 200, 128, 150}, {100, 200, 0, 100}, {100, 200, 255, 199},
                          {200, 100, 64, 175},  {0, 255, 255, 254}, {255, 0, 1, 254}, {255, 255, 200, 255}};
    for (Isa level : kLevels)
        for (const Case& c : cases)
            for (int count : {1, 7, 8, 15, 16, 37}) {
                std::vector<uint8_t> f(static_cast<size_t>(count) + 1, static_cast<uint8_t>(c.f));
                std::vector<uint8_t> w(f.size(), static_cast<uint8_t>(c.w));
                f[static_cast<size_t>(count)] = 9; // guard
                FileDenoiserKernelsFor(level).strengthRow(f.data(), w.data(), count, c.s);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(f[static_cast<size_t>(i)], c.want) << LevelName(level) << " count " << count << " s " << c.s;
                ASSERT_EQ(f[static_cast<size_t>(count)], 9);
            }
}

// ---- the smoothing row ----

// Runs the row kernel over rows 2 .. h-4 of `in` into a copy of it.
LumaPlane SmoothRows(Isa level, const LumaPlane& in, int threshold) {
    LumaPlane out = in;
    for (int y = 2; y < in.h - 3; ++y)
        FileDenoiserKernelsFor(level).spatialRow(out.s.data() + y * in.pitch, in.s.data() + y * in.pitch, in.pitch,
                                                 in.w, threshold);
    return out;
}

TEST(FileDenoiserKernels, FlatPictureStaysFlatInEveryColumn) {
    // The sixteen-wide byte averages and the single-column mean both give a
    // flat area back unchanged, at every level and threshold. Width 1000:
    // 992 columns in groups, 8 past them; width 40: 32 and 8.
    for (Isa level : kLevels)
        for (int w : {1000, 40, 16})
            for (int v : {0, 1, 2, 99, 100, 101, 128, 254, 255})
                for (int threshold : {1, 48, 72, 255}) {
                    LumaPlane in(w, 12, Pad16(w) + 16);
                    std::fill(in.s.begin(), in.s.end(), static_cast<uint8_t>(v));
                    const LumaPlane out = SmoothRows(level, in, threshold);
                    for (int y = 0; y < 12; ++y)
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(out.At(x, y), v) << LevelName(level) << " w " << w << " t " << threshold
                                                       << " at (" << x << "," << y << ")";
                }
}

TEST(FileDenoiserKernels, LastColumnsOfWidth1000UseTheSingleColumnFormula) {
    // An impulse of 200 on 100 is an edge and stays; its left neighbour
    // sees no edge and takes the mean: 112 in a group (byte averages), 113
    // past the last group (weights 1 and 2 over sixteen).
    for (Isa level : kLevels) {
        LumaPlane in(1000, 16, 1008);
        std::fill(in.s.begin(), in.s.end(), 100);
        in.Ref(500, 8) = 200;
        in.Ref(995, 8) = 200;
        const LumaPlane out = SmoothRows(level, in, 48);
        EXPECT_EQ(out.At(500, 8), 200) << LevelName(level);
        EXPECT_EQ(out.At(499, 8), 112) << LevelName(level);
        EXPECT_EQ(out.At(995, 8), 200) << LevelName(level);
        EXPECT_EQ(out.At(994, 8), 113) << LevelName(level);
    }
}

TEST(FileDenoiserKernels, ThresholdDecidesBetweenMeanAndKeep) {
    // A bump of 10 at (20, 8) and a step of 20 three columns to its right
    // give an edge measure of 3 x (10 + 10) = 60. Below the threshold the
    // sample mixes with the flat mean 100: (196 x 100 + 60 x 110 + 128) >> 8
    // = 102; at 60 and above it stays.
    for (Isa level : kLevels) {
        LumaPlane in(64, 16, 64);
        std::fill(in.s.begin(), in.s.end(), 100);
        in.Ref(20, 8) = 110;
        in.Ref(23, 8) = 120;
        EXPECT_EQ(SmoothRows(level, in, 72).At(20, 8), 102) << LevelName(level);
        EXPECT_EQ(SmoothRows(level, in, 48).At(20, 8), 110) << LevelName(level);
        EXPECT_EQ(SmoothRows(level, in, 61).At(20, 8), 102) << LevelName(level);
        EXPECT_EQ(SmoothRows(level, in, 60).At(20, 8), 110) << LevelName(level);
    }
}

TEST(FileDenoiserKernels, SmoothingRowFollowsTheModelOnRandomPictures) {
    std::mt19937 rng(11);
    for (Isa level : kLevels)
        for (int w : {8, 15, 16, 17, 31, 32, 33, 47, 64, 1000})
            for (int threshold : {48, 72, 0, 255}) {
                const int pitch = (w + 15) / 16 * 16 + 16;
                LumaPlane in(w, 12, pitch);
                // Smooth-ish noise so that both branches of the threshold occur.
                for (auto& v : in.s) v = static_cast<uint8_t>(100 + rng() % 24);
                const LumaPlane out = SmoothRows(level, in, threshold);
                for (int y = 2; y < 9; ++y)
                    for (int x = 0; x < w; ++x) {
                        const bool copied = x < 2 || x > w - 3;
                        const int want = copied ? in.At(x, y)
                                                : denoisetest::SmoothSample(in, x, y, threshold, x < w / 16 * 16);
                        ASSERT_EQ(out.At(x, y), want)
                            << LevelName(level) << " w " << w << " t " << threshold << " at (" << x << "," << y << ")";
                    }
            }
}

} // namespace
} // namespace qz
