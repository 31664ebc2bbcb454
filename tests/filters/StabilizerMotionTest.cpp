// The stabiliser's global motion and rotation from block vectors, against
// hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/Stabilizer.h"

namespace qz {
namespace {

using Vec = Stabilizer::Vec;

struct Field {
    std::vector<Vec> v;
    std::vector<uint8_t> mask;
    std::vector<Vec> gathered;
    void Add(int n, Vec at) {
        for (int i = 0; i < n; ++i) {
            v.push_back(at);
            mask.push_back(1);
        }
        gathered.resize(v.size());
    }
};

TEST(StabilizerMotion, TheMajorityModeIsExactAndAWeakMinorityIsIgnored) {
    struct Case {
        int minority;
        float dx, dy;
    };
    // 100 blocks at (3, -2); T = 100 / 5 = 20. A minority of 7 at (10, 10)
    // weighs trunc(7 * 0.35 * 0.35) = 0 (7^3 < 20^2): exact. One of 15 weighs
    // trunc(15 * 0.75^2) = 8: (3 * 100 + 10 * 8) / 108, (-2 * 100 + 10 * 8) / 108.
    // One of 25 is not below T and weighs its support: (300 + 250) / 125.
    const Case cases[] = {{0, 3.0f, -2.0f},
                          {7, 3.0f, -2.0f},
                          {15, 380.0f / 108.0f, -120.0f / 108.0f},
                          {25, 550.0f / 125.0f, 50.0f / 125.0f}};
    for (const Case& c : cases) {
        Field f;
        f.Add(100, {3, -2});
        f.Add(c.minority, {10, 10});
        // Blocks outside the mask count for nothing.
        f.v.push_back({-50, 60});
        f.mask.push_back(0);
        f.gathered.resize(f.v.size());
        float dx = 99, dy = 99;
        Stabilizer::EstimateGlobalMotion(f.v.data(), f.mask.data(), static_cast<int32_t>(f.v.size()), f.gathered.data(),
                                         &dx, &dy);
        EXPECT_NEAR(dx, c.dx, 1e-5) << "minority " << c.minority;
        EXPECT_NEAR(dy, c.dy, 1e-5) << "minority " << c.minority;
    }
}

TEST(StabilizerMotion, NoMaskedBlockMeansNoMotion) {
    Field f;
    f.Add(20, {5, 5});
    for (auto& m : f.mask) m = 0;
    float dx = 1, dy = 1;
    Stabilizer::EstimateGlobalMotion(f.v.data(), f.mask.data(), 20, f.gathered.data(), &dx, &dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    Stabilizer::MeanShiftTranslation(f.v.data(), f.mask.data(), 20, f.gathered.data(), &dx, &dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    Stabilizer::EstimateGlobalMotion(f.v.data(), f.mask.data(), 0, f.gathered.data(), &dx, &dy);
    EXPECT_EQ(dx, 0.0f);
}

// A mode near a spread of vectors: the mean shift settles on the densest
// cluster, not on the mean of all.
TEST(StabilizerMotion, MeanShiftFindsTheDenseCluster) {
    Field f;
    f.Add(30, {-7, 4});
    f.Add(10, {40, -30});
    float x, y;
    Stabilizer::MeanShift(f.v.data(), static_cast<int32_t>(f.v.size()), &x, &y);
    EXPECT_EQ(x, -7.0f);
    EXPECT_EQ(y, 4.0f);
}

// Vectors of a turn by theta about the grid centre (a block at p relative to
// the centre finds its match at R p, R = [[c, s], [-s, c]]), rounded to whole
// pixels, plus a translation that is passed in.
TEST(StabilizerMotion, RotationFromTheMiddleThirdOfTheAngles) {
    const int across = 40, down = 30;
    for (const double theta : {0.01, -0.02, 0.0}) {
        for (const Vec t : {Vec{0, 0}, Vec{3, -2}}) {
            std::vector<Vec> v(across * down);
            std::vector<uint8_t> mask(across * down, 0);
            std::vector<double> angles(across * down);
            const double cx = 16 * across / 2, cy = 16 * down / 2;
            for (int row = 2; row < down - 2; ++row)
                for (int col = 2; col < across - 2; ++col) {
                    const double x = 16 * col - cx + 8, y = 16 * row - cy + 8;
                    const double rx = x * std::cos(theta) + y * std::sin(theta);
                    const double ry = -x * std::sin(theta) + y * std::cos(theta);
                    v[row * across + col] = {static_cast<int>(std::lround(rx - x)) + t.x,
                                             static_cast<int>(std::lround(ry - y)) + t.y};
                    mask[row * across + col] = 1;
                }
            const double a = Stabilizer::EstimateRotation(v.data(), mask.data(), across, down, t.x, t.y, angles.data());
            EXPECT_NEAR(a, theta, 0.0015) << theta << " with translation " << t.x << "," << t.y;
        }
    }
}

// The middle third of n sorted angles is positions n / 3 .. 2n / 3 - 1: empty
// for a single angle (rotation 0), the lower one of two.
TEST(StabilizerMotion, TooFewAnglesGiveNoRotation) {
    const int across = 8, down = 8;
    std::vector<Vec> v(across * down, Vec{0, 0});
    std::vector<uint8_t> mask(across * down, 0);
    std::vector<double> angles(across * down);
    EXPECT_EQ(Stabilizer::EstimateRotation(v.data(), mask.data(), across, down, 0, 0, angles.data()), 0.0);
    // Block (row 1, column 6): x = 40, y = -40, vector (0, 2): s = (40 * -1 - (2 - 40)) / 80 = -1 / 40.
    v[14] = {0, 2};
    mask[14] = 1;
    EXPECT_EQ(Stabilizer::EstimateRotation(v.data(), mask.data(), across, down, 0, 0, angles.data()), 0.0);
    // Block (row 6, column 6): x = 40, y = 40, vector (0, 0): s = 0.
    mask[54] = 1;
    EXPECT_DOUBLE_EQ(Stabilizer::EstimateRotation(v.data(), mask.data(), across, down, 0, 0, angles.data()),
                     std::asin(-1.0 / 40));
}

} // namespace
} // namespace qz
