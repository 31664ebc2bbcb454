// The two lighting passes on hand-worked blocks, at every level: skin
// protection of luma and chroma, the fade of brightening near white, the
// pull-back of bright bluish blocks, in place and with the last row standing
// in for its partner (the kernel suite checks each SIMD path against the
// plain one).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/LightingKernels.h"

namespace qz {
namespace {

const Isa kIsas[] = {Isa::Scalar, Isa::SSE2};

struct Tables {
    std::vector<int16_t> luma = std::vector<int16_t>(256, 0);
    std::vector<int16_t> u = std::vector<int16_t>(65536, 0), v = std::vector<int16_t>(65536, 0);
    LightingDeltas Deltas() const { return {luma.data(), u.data(), v.data()}; }
};

// A row pair of `width` luma columns filled with one 2x2 block value.
struct RowPair {
    int width;
    std::vector<uint8_t> y0, y1, u, v;
    RowPair(int w, int y, int uu, int vv)
        : width(w), y0(size_t(w), uint8_t(y)), y1(size_t(w), uint8_t(y)), u(size_t(w / 2), uint8_t(uu)),
          v(size_t(w / 2), uint8_t(vv)) {}
    LightingRows Rows() { return {y0.data(), y1.data(), u.data(), v.data()}; }
    LightingConstRows Const() const { return {y0.data(), y1.data(), u.data(), v.data()}; }
};

// Widths that reach the SIMD loop and its scalar tail.
const int kWidths[] = {2, 16, 34, 40};

struct ColourCase {
    const char* what;
    int y, u, v, lumaDelta, du, dv;
    int wantY, wantU, wantV;
};

TEST(LightingColourPass, HandWorkedBlocks) {
    const ColourCase cases[] = {
        // Well inside the skin box (w = 0): +20 becomes +10, chroma a quarter.
        {"skin", 120, 100, 160, 20, 8, -12, 130, 102, 157},
        // Far outside (w = 32): -1 >> 2 and -96 >> 7 are -1 each; dV 5 gives 1 + 3.
        {"far, dU -1", 100, 200, 60, -7, -1, 5, 93, 198, 64},
        // Near white with w = 32: (4 x ((32 + 5 + 1) >> 1)) >> 5 = 2.
        {"near white", 250, 200, 60, 4, 0, 0, 252, 200, 60},
        // Darkening applies whole even on skin.
        {"skin, darker", 120, 100, 160, -9, 0, 0, 111, 100, 160},
        // On the box's edge (margin 0): w = 8; +16 gives (16 x 20) >> 5 = 10,
        // dU 40 gives 10 + (40 x 24) >> 7 = 17.
        {"edge", 54, 100, 160, 16, 40, 0, 64, 117, 160},
        // Chroma clamps.
        {"clamp", 100, 250, 5, 0, 40, -40, 100, 255, 0},
    };
    for (Isa isa : kIsas)
        for (const ColourCase& c : cases)
            for (int w : kWidths) {
                Tables t;
                t.luma[c.y] = int16_t(c.lumaDelta);
                t.u[c.u * 256 + c.v] = int16_t(c.du);
                t.v[c.u * 256 + c.v] = int16_t(c.dv);
                const RowPair src(w, c.y, c.u, c.v);
                RowPair dst(w, 0, 0, 0);
                LightingKernelsFor(isa).ColourPass(dst.Rows(), src.Const(), w, t.Deltas());
                const std::string where = std::string(c.what) + " width " + std::to_string(w) + " isa " +
                                          std::to_string(int(isa));
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(dst.y0[x], c.wantY) << where << " x " << x;
                    ASSERT_EQ(dst.y1[x], c.wantY) << where << " x " << x;
                }
                for (int x = 0; x < w / 2; ++x) {
                    ASSERT_EQ(dst.u[x], c.wantU) << where;
                    ASSERT_EQ(dst.v[x], c.wantV) << where;
                }
            }
}

TEST(LightingColourPass, SkinIsJudgedOnTheTopLeftSampleOfEachBlock) {
    for (Isa isa : kIsas) {
        Tables t;
        for (int i = 0; i < 256; ++i) t.luma[i] = i < 236 ? 20 : 0;
        RowPair src(16, 120, 100, 160);
        src.y0[2] = 30; // block 1 outside the box by luma: w = 32 for all four
        RowPair dst(16, 0, 0, 0);
        LightingKernelsFor(isa).ColourPass(dst.Rows(), src.Const(), 16, t.Deltas());
        EXPECT_EQ(dst.y0[0], 130);
        EXPECT_EQ(dst.y0[2], 50);
        EXPECT_EQ(dst.y0[3], 140);
        EXPECT_EQ(dst.y1[2], 140);
        EXPECT_EQ(dst.y1[4], 130);
    }
}

TEST(LightingSecondPass, BrightBluishBlockReturnsPartWayAndOthersStay) {
    struct Case {
        int ty, tu, tv, sy, su, sv, wantY, wantU, wantV;
    } cases[] = {
        {200, 170, 100, 180, 150, 110, 190, 155, 108}, // lw = 32 everywhere
        {150, 170, 100, 180, 150, 110, 150, 170, 100}, // not bright: lw = 0
        {200, 130, 100, 180, 150, 110, 200, 130, 100}, // not bluish: cw = 0
        // cw = min(10, 18) = 10 caps lw 16: bY = (10 x 100 + 22 x 176 + 16) >> 5 = 152,
        // Y = (152 + 176 + 1) >> 1 = 164; bU = (10 x 150 + 22 x 148 + 16) >> 5 = 149 = aU,
        // U = (((149 + 148 + 1) >> 1) + 149 + 1) >> 1 = 149.
        {176, 148, 120, 100, 150, 120, 164, 149, 120},
    };
    for (Isa isa : kIsas)
        for (const Case& c : cases)
            for (int w : kWidths)
                for (bool inPlace : {false, true}) {
                    const RowPair work(w, c.ty, c.tu, c.tv);
                    RowPair un(w, c.sy, c.su, c.sv), out(w, 0, 0, 0);
                    RowPair& dst = inPlace ? un : out;
                    LightingKernelsFor(isa).SecondPass(dst.Rows(), work.Const(), un.Const(), w);
                    for (int x = 0; x < w; ++x) {
                        ASSERT_EQ(dst.y0[x], c.wantY) << c.ty << " width " << w;
                        ASSERT_EQ(dst.y1[x], c.wantY) << c.ty << " width " << w;
                    }
                    for (int x = 0; x < w / 2; ++x) {
                        ASSERT_EQ(dst.u[x], c.wantU) << c.ty << " width " << w;
                        ASSERT_EQ(dst.v[x], c.wantV) << c.ty << " width " << w;
                    }
                }
}

TEST(LightingSecondPass, ChromaAveragesTheFourSamplesOfItsBlock) {
    for (Isa isa : kIsas) {
        // One block with luma 150, 200, 200, 200: lw 0, 32, 32, 32.
        RowPair work(16, 200, 170, 100), un(16, 180, 150, 110), out(16, 0, 0, 0);
        work.y0[0] = 150;
        LightingKernelsFor(isa).SecondPass(out.Rows(), work.Const(), un.Const(), 16);
        // bU 170, 150, 150, 150: aU = (620 + 2) >> 2 = 155; U = ((163 + 155 + 1) >> 1) = 159.
        EXPECT_EQ(out.u[0], 159);
        EXPECT_EQ(out.y0[0], 150);
        EXPECT_EQ(out.y0[1], 190);
        EXPECT_EQ(out.u[1], 155);
    }
}

TEST(LightingSecondPass, ReplicatedLastRowInPlace) {
    for (Isa isa : kIsas) {
        RowPair work(34, 200, 170, 100), un(34, 180, 150, 110);
        const LightingConstRows w1{work.y0.data(), work.y0.data(), work.u.data(), work.v.data()};
        const LightingRows d1{un.y0.data(), un.y0.data(), un.u.data(), un.v.data()};
        const LightingConstRows s1{un.y0.data(), un.y0.data(), un.u.data(), un.v.data()};
        LightingKernelsFor(isa).SecondPass(d1, w1, s1, 34);
        for (int x = 0; x < 34; ++x) ASSERT_EQ(un.y0[x], 190) << x;
        for (int x = 0; x < 17; ++x) ASSERT_EQ(un.u[x], 155) << x;
    }
}

} // namespace
} // namespace qz
