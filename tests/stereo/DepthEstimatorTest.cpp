// Depth estimator on hand-built analysis frames and slots: the 480 x 360
// analysis picture in its padded 512 x 400 plane (picture at 16, 16, edges
// and the unwritten rows 360..367 replicated), its block records filled by
// the test, and cluster tables set by hand where one step is under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/CpuCount.h"
#include "common/MotionSearch.h"
#include "common/VideoFrame.h"
#include "stereo/DepthEstimator.h"
#include "stereo/DepthSlot.h"

namespace qz {
namespace {

constexpr int kAw = 480, kAh = 360, kPw = 512, kPh = 400, kHw = 256, kHh = 200;
constexpr int kBx = kPw / 16, kBy = kPh / 16;

struct Fixture {
    FrameInfo info;
    VideoFrame analysis;
    DepthSlot slot;
    VideoFrame job;
    DepthEstimator est;

    Fixture() {
        info.width = kAw;
        info.height = kAh;
        info.pitch = kPw;
        info.bufferStride = kAw;
        info.bufferHeight = 368;
        analysis.info = info;
        analysis.paddedWidth = kPw;
        analysis.paddedHeight = kPh;
        EXPECT_TRUE(analysis.Allocate(true, false, 16, kPw, kPh));
        EXPECT_TRUE(slot.AllocBuffers(kPw, kPh));
        job.depthSlot = &slot;
        job.analysisCur = &analysis;
        EXPECT_TRUE(est.AllocBuffers(&info, kPw, kPh));
    }

    // Luma by analysis pixel, chroma by analysis chroma sample; the border
    // and rows past the picture repeat its edges.
    void Paint(const std::function<uint8_t(int, int)>& luma, const std::function<std::pair<uint8_t, uint8_t>(int, int)>& chroma) {
        for (int y = 0; y < kPh; ++y)
            for (int x = 0; x < kPw; ++x)
                analysis.planes.y[y * kPw + x] = luma(std::clamp(x - 16, 0, kAw - 1), std::clamp(y - 16, 0, kAh - 1));
        for (int y = 0; y < kHh; ++y)
            for (int x = 0; x < kHw; ++x) {
                const auto [u, v] = chroma(std::clamp(x - 8, 0, kAw / 2 - 1), std::clamp(y - 8, 0, kAh / 2 - 1));
                analysis.planes.u[y * kHw + x] = u;
                analysis.planes.v[y * kHw + x] = v;
            }
    }
    void PaintUniform(uint8_t y, uint8_t u, uint8_t v) {
        Paint([y](int, int) { return y; }, [u, v](int, int) { return std::make_pair(u, v); });
    }
    BlockRecord& Record(int bx, int by) { return slot.records[by * kBx + bx]; }
    void SetRecords(const std::function<void(int, int, BlockRecord&)>& f) {
        for (int by = 0; by < kBy; ++by)
            for (int bx = 0; bx < kBx; ++bx) {
                BlockRecord& r = Record(bx, by);
                r = BlockRecord{0, 0, 0, 0, 0, 0};
                f(bx, by, r);
            }
    }
    uint8_t& Label(int x, int y) { return est.labels[y * kHw + x]; }
    uint8_t Depth(int x, int y) const { return slot.depthInterior[y * kPw + x]; }
    uint8_t& Edge(int x, int y) { return est.edgeMap[y * kAw + x]; }

    // Distinct segments with samples among the labels of the band. (A
    // cluster left without grid samples keeps its seed and may still take
    // final labels: a fragment that scores 0 and is never merged.)
    std::set<int> Segments() {
        std::set<int> s;
        for (int y = est.activeTop + 8; y <= est.activeBottom - 8; ++y)
            for (int x = 8; x <= kHw - 9; ++x)
                if (HasSamples(Label(x, y))) s.insert(Label(x, y));
        return s;
    }
    bool HasSamples(uint8_t label) const { return label < DepthEstimator::kClusters && est.samples[label] > 0; }

    // Band, dominant motion and features of the current picture and records.
    void Prepare(uint8_t scene) {
        est.FindActiveRows(analysis.planes.y);
        est.activeTop = est.bandTop / 2;
        est.activeBottom = est.bandBottom / 2;
        est.FindDominantMotion(&job);
        est.sceneChange = scene;
        est.MakeHalfResPlanes(&job);
    }

    // Cluster tables by hand: the full band, no segments yet, no labels.
    void ClearTables() {
        est.bandTop = 0;
        est.bandBottom = kPh - 1;
        est.activeTop = 0;
        est.activeBottom = kHh - 1;
        est.dominantX = est.dominantY = 0.0f;
        est.sceneChange = 0;
        std::memset(est.labels, DepthEstimator::kNoLabel, static_cast<size_t>(kHw) * kHh);
        for (int c = 0; c < DepthEstimator::kClusters; ++c) {
            est.identity[c] = c;
            est.samples[c] = 0;
            est.border[c] = 0;
            est.reference[c] = 0;
            est.activity[c] = 0;
            est.row[c] = 0;
            est.lanes.column[c] = est.lanes.u[c] = est.lanes.v[c] = est.lanes.y[c] = 0;
            est.lanes.mvx[c] = est.lanes.mvy[c] = 0;
        }
    }
    void SetCluster(int c, int samples, int column, int row, int u, int v, int y, int activity = 0, int reference = 0) {
        est.samples[c] = samples;
        est.lanes.column[c] = static_cast<int16_t>(column);
        est.row[c] = static_cast<int16_t>(row);
        est.lanes.u[c] = static_cast<int16_t>(u);
        est.lanes.v[c] = static_cast<int16_t>(v);
        est.lanes.y[c] = static_cast<int16_t>(y);
        est.activity[c] = static_cast<uint16_t>(activity);
        est.reference[c] = reference;
    }
};

// ---- active band ----

// Rows darker than an average of 17 are letterbox; a row at exactly 17
// still is.
TEST(DepthEstimatorBand, LetterboxRowsAndAllDarkPictures) {
    struct Case {
        int bar;      // picture rows of bar at top and bottom
        uint8_t dark; // bar value
        uint8_t body; // value of the rows between
        int top, bottom;
    };
    for (Case c : {Case{60, 17, 18, 76, 315}, Case{60, 0, 128, 76, 315}, Case{0, 0, 128, 0, kPh - 1},
                   Case{180, 17, 17, 0, kPh - 1}, Case{180, 0, 0, 0, kPh - 1}}) {
        SCOPED_TRACE(testing::Message() << "bar " << c.bar << " dark " << int(c.dark) << " body " << int(c.body));
        auto f = std::make_unique<Fixture>();
        f->Paint([&](int, int y) { return y < c.bar || y >= kAh - c.bar ? c.dark : c.body; },
                 [](int, int) { return std::make_pair(uint8_t{128}, uint8_t{128}); });
        f->SetRecords([](int, int, BlockRecord&) {});
        f->slot.activeTop = f->slot.activeBottom = -1;
        f->est.Estimate(&f->job);
        EXPECT_EQ(f->est.bandTop, c.top);
        EXPECT_EQ(f->est.bandBottom, c.bottom);
        EXPECT_EQ(f->slot.activeTop, c.top / 2);
        EXPECT_EQ(f->slot.activeBottom, c.bottom / 2);
    }
}

// ---- dominant motion ----

TEST(DepthEstimatorMotion, MeanShiftFindsTheMajorityVector) {
    auto f = std::make_unique<Fixture>();
    int n = 0;
    f->SetRecords([&](int bx, int by, BlockRecord& r) {
        const bool inner = bx >= 3 && bx < kBx - 3 && by >= 3 && by < kBy - 3;
        if (!inner) {
            r.mvx = r.mvy = 50; // the outer ring never counts
            return;
        }
        if (bx == 10 && by == 10) {
            r.flags = MotionSearch::kUnreliable;
            r.mvx = r.mvy = -90;
            return;
        }
        const bool majority = n++ % 10 < 7;
        r.mvx = majority ? 4 : -10;
        r.mvy = majority ? -2 : 6;
    });
    f->est.FindDominantMotion(&f->job);
    EXPECT_EQ(f->est.dominantX, 4.0f);
    EXPECT_EQ(f->est.dominantY, -2.0f);

    // Nothing usable, and a static scene.
    f->SetRecords([](int, int, BlockRecord& r) {
        r.flags = MotionSearch::kUnreliable;
        r.mvx = 7;
        r.mvy = 7;
    });
    f->est.FindDominantMotion(&f->job);
    EXPECT_EQ(f->est.dominantX, 0.0f);
    EXPECT_EQ(f->est.dominantY, 0.0f);
    f->SetRecords([](int, int, BlockRecord&) {});
    f->est.FindDominantMotion(&f->job);
    EXPECT_EQ(f->est.dominantX, 0.0f);
    EXPECT_EQ(f->est.dominantY, 0.0f);
}

// ---- constants, seeds, features ----

TEST(DepthEstimatorClustering, ConstantsAndSeedsOfThe480WidePicture) {
    auto f = std::make_unique<Fixture>();
    EXPECT_EQ(f->est.columnWeight, 6881);
    EXPECT_NEAR(f->est.stopThreshold, 682.6667f, 0.001f);
    EXPECT_EQ(f->est.mergeThreshold, 5688);
    EXPECT_EQ(f->est.hw, kHw);
    EXPECT_EQ(f->est.hh, kHh);

    f->PaintUniform(100, 90, 160);
    f->SetRecords([](int, int, BlockRecord&) {});
    f->est.MakeHalfResPlanes(&f->job);
    struct Case {
        int activeTop, activeBottom, rowMin, rowMax;
    };
    for (Case c : {Case{0, 199, 29, 168}, Case{38, 157, 38, 157}}) {
        f->est.activeTop = c.activeTop;
        f->est.activeBottom = c.activeBottom;
        f->est.SeedClusters();
        EXPECT_EQ(f->est.seedRowMin, c.rowMin);
        EXPECT_EQ(f->est.seedRowMax, c.rowMax);
        EXPECT_EQ(f->est.seedColumnStep, 26);
        const int sy = static_cast<int>((c.rowMax - c.rowMin - 15) / 4);
        EXPECT_EQ(f->est.seedRowStep, sy);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 8; ++i) {
                const int k = 8 * j + i;
                EXPECT_EQ(f->est.lanes.column[k], 34 + 26 * i) << k;
                EXPECT_EQ(f->est.row[k], c.rowMin + 8 + (j + 1) * sy) << k;
                EXPECT_EQ(f->est.lanes.u[k], 90);
                EXPECT_EQ(f->est.lanes.v[k], 160);
                EXPECT_EQ(f->est.lanes.y[k], 100);
                EXPECT_EQ(f->est.identity[k], k);
            }
    }
}

// Luma: vertical pairs averaged first, then the two averages. Vectors are
// saturated to signed bytes: the search allows +128, whose low byte would
// point left.
TEST(DepthEstimatorClustering, HalfResolutionFeatures) {
    auto f = std::make_unique<Fixture>();
    f->PaintUniform(0, 128, 128);
    uint8_t* y = f->analysis.planes.y;
    // Sample (20, 30): a b / c d at padded (40, 60).
    y[60 * kPw + 40] = 10, y[60 * kPw + 41] = 13, y[61 * kPw + 40] = 11, y[61 * kPw + 41] = 20;
    // Sample (21, 30): 0 1 / 0 2: (0 + 2 + 1) >> 1 = 1 after vertical pairs 0 and 2.
    y[60 * kPw + 42] = 0, y[60 * kPw + 43] = 1, y[61 * kPw + 42] = 0, y[61 * kPw + 43] = 2;
    f->SetRecords([](int bx, int by, BlockRecord& r) {
        if (bx == 5 && by == 6) r.mvx = 128, r.mvy = -128, r.activity = 70000;
        if (bx == 6 && by == 6) r.mvx = -7, r.mvy = 127, r.activity = 40000;
    });
    f->est.MakeHalfResPlanes(&f->job);
    EXPECT_EQ(f->est.halfLuma[30 * kHw + 20], 14); // (11 + 17 + 1) >> 1
    EXPECT_EQ(f->est.halfLuma[30 * kHw + 21], 1);
    for (int sy = 48; sy < 56; ++sy)
        for (int sx = 40; sx < 48; ++sx) {
            EXPECT_EQ(f->est.halfMvx[sy * kHw + sx], 127);
            EXPECT_EQ(f->est.halfMvy[sy * kHw + sx], -128);
            EXPECT_EQ(f->est.halfActivity[sy * kHw + sx], 65535);
            EXPECT_EQ(f->est.halfMvx[sy * kHw + sx + 8], -7);
            EXPECT_EQ(f->est.halfMvy[sy * kHw + sx + 8], 127);
            EXPECT_EQ(f->est.halfActivity[sy * kHw + sx + 8], 40000);
        }
    EXPECT_EQ(f->est.halfMvx[47 * kHw + 40], 0);
}

// ---- segmentation of whole pictures ----

// One colour; the left half still, the right half moving 6 to the right.
// The background motion is (3, 0), so both halves move and their motions
// are 6 apart: two segments. A scene change leaves motion out: one.
TEST(DepthEstimatorSegmentation, SameColouredHalvesSplitByMotionUnlessTheSceneChanged) {
    for (uint8_t scene : {0, 1}) {
        SCOPED_TRACE(int(scene));
        auto f = std::make_unique<Fixture>();
        f->PaintUniform(120, 110, 140);
        f->SetRecords([](int bx, int, BlockRecord& r) { r.mvx = bx < kBx / 2 ? 0 : 6; });
        f->slot.sceneChange = scene;
        f->est.Estimate(&f->job);
        EXPECT_EQ(f->est.dominantX, 3.0f);
        EXPECT_EQ(f->est.dominantY, 0.0f);
        const std::set<int> segments = f->Segments();
        EXPECT_EQ(segments.size(), scene ? 1u : 2u);
        if (!scene && segments.size() == 2) {
            // Each half is one segment.
            EXPECT_NE(f->Label(40, 100), f->Label(200, 100));
            for (int y = 8; y <= kHh - 9; ++y)
                for (int x = 8; x <= kHw - 9; ++x) {
                    const uint8_t l = f->Label(x, y);
                    if (!f->HasSamples(l)) continue;
                    ASSERT_EQ(l, x < kHw / 2 ? f->Label(40, 100) : f->Label(200, 100)) << x << "," << y;
                }
        }
    }
}

// Every clustering variant labels as the plain one does, on noise and on
// blobs, with and without motion in the distance.
TEST(DepthEstimatorClustering, EveryVariantLabelsAsThePlainOne) {
    if (!GlobalCpu().HasSSSE3()) GTEST_SKIP() << "no SSSE3 here";
    for (uint32_t seed : {1u, 2u, 3u, 4u})
        for (uint8_t scene : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " scene " << int(scene));
            auto f = std::make_unique<Fixture>();
            std::mt19937 rng(seed);
            const bool blobs = seed % 2 == 0;
            std::vector<uint8_t> palette(3 * 64);
            for (auto& p : palette) p = static_cast<uint8_t>(rng());
            auto blob = [&](int x, int y) { return ((x / 37 + 3 * (y / 29)) * 7) % 64; };
            f->Paint([&](int x, int y) { return blobs ? static_cast<uint8_t>(palette[3 * blob(x, y)] + (rng() & 7)) : static_cast<uint8_t>(rng()); },
                     [&](int x, int y) {
                         if (!blobs) return std::make_pair(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
                         const int b = blob(2 * x, 2 * y);
                         return std::make_pair(palette[3 * b + 1], palette[3 * b + 2]);
                     });
            f->SetRecords([&](int, int, BlockRecord& r) {
                r.flags = (rng() & 7) == 0 ? MotionSearch::kUnreliable : 0;
                r.mvx = static_cast<int32_t>(rng() % 257) - 128;
                r.mvy = static_cast<int32_t>(rng() % 257) - 128;
                r.activity = static_cast<int32_t>(rng() % 80000);
            });
            f->Prepare(scene);
            f->est.UseKernels(Isa::Scalar);
            f->est.Cluster();
            const std::vector<uint8_t> labels(f->est.labels, f->est.labels + kHw * kHh);
            const DepthClusterLanes lanes = f->est.lanes;
            const std::vector<int32_t> samples(f->est.samples, f->est.samples + DepthEstimator::kClusters);
            const std::vector<int32_t> reference(f->est.reference, f->est.reference + DepthEstimator::kClusters);
            const int rounds = f->est.rounds;
            for (const Isa isa : {Isa::SSE2, Isa::SSSE3}) {
                SCOPED_TRACE(testing::Message() << "isa " << static_cast<int>(isa));
                std::memset(f->est.labels, 0, static_cast<size_t>(kHw) * kHh);
                f->est.UseKernels(isa);
                f->est.Cluster();
                EXPECT_EQ(std::memcmp(labels.data(), f->est.labels, labels.size()), 0);
                EXPECT_EQ(std::memcmp(&lanes, &f->est.lanes, sizeof(lanes)), 0);
                EXPECT_EQ(samples, std::vector<int32_t>(f->est.samples, f->est.samples + DepthEstimator::kClusters));
                EXPECT_EQ(reference, std::vector<int32_t>(f->est.reference, f->est.reference + DepthEstimator::kClusters));
                EXPECT_EQ(rounds, f->est.rounds);
            }
            // Every sample of the band that the labelling reaches has a segment.
            EXPECT_NE(f->Label(10, f->est.activeTop + 10), DepthEstimator::kNoLabel);
        }
}

// ---- merging ----

// A chain of 21 units, all at one place and still, whose colours agree
// only with the group as it stands when their turn comes: one merge a pass.
// After 19 merging passes the threshold is 5688 x 2^19, past 2^31; the
// 20th pass still merges the last unit, as unbounded doubling does.
TEST(DepthEstimatorMerging, ThresholdDoublesPast32BitsWithoutStoppingTheCascade) {
    static constexpr int kChain[21][3] = {
        {128, 128, 0},   {127, 129, 17},  {129, 128, 25},  {128, 126, 38},  {126, 127, 48},  {127, 129, 54},
        {129, 128, 63},  {128, 126, 75},  {128, 129, 88},  {130, 128, 98},  {129, 126, 103}, {127, 127, 118},
        {128, 125, 128}, {130, 126, 138}, {129, 128, 147}, {127, 127, 157}, {128, 125, 166}, {130, 126, 176},
        {129, 128, 187}, {127, 127, 190}, {128, 125, 197}};
    auto f = std::make_unique<Fixture>();
    f->ClearTables();
    for (int c = 0; c < 21; ++c) f->SetCluster(c, 1 + c, 100, 90, kChain[c][0], kChain[c][1], kChain[c][2], 1000 + c);
    f->est.MergeSegments();
    EXPECT_EQ(f->est.mergePasses, 20);
    for (int c = 0; c < 21; ++c) EXPECT_EQ(f->est.identity[c], 0) << c;
    for (int c = 21; c < DepthEstimator::kClusters; ++c) EXPECT_EQ(f->est.identity[c], c);
    // The group's values, held by every member: the last pass averaged the
    // group after 19 passes, (128, 127, 183), with the last unit.
    for (int c = 0; c < 21; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(f->est.samples[c], 21 * 22 / 2);
        EXPECT_EQ(f->est.lanes.u[c], f->est.lanes.u[0]);
        EXPECT_EQ(f->est.lanes.v[c], f->est.lanes.v[0]);
        EXPECT_EQ(f->est.lanes.y[c], f->est.lanes.y[0]);
        EXPECT_EQ(f->est.activity[c], f->est.activity[0]);
    }
    EXPECT_EQ(f->est.lanes.u[0], 128);
    EXPECT_EQ(f->est.lanes.v[0], 126);
    EXPECT_EQ(f->est.lanes.y[0], 190);
}

// Units merged in one pass average without weights; members copy the
// group; labels of the band take the group's identity. Activity is
// unsigned: 40000 and 50000 average to 45000.
TEST(DepthEstimatorMerging, GroupsHoldUnweightedMeansAndLabelsTakeTheIdentity) {
    auto f = std::make_unique<Fixture>();
    f->ClearTables();
    f->SetCluster(0, 10, 50, 60, 120, 130, 100, 40000, 400);
    f->SetCluster(1, 90, 70, 60, 121, 131, 110, 50000, 800);
    f->SetCluster(2, 5, 52, 62, 200, 30, 100, 100, 0); // other colour: stays
    f->SetCluster(3, 0, 50, 60, 120, 130, 100);         // no samples: never merges
    for (int x = 8; x <= kHw - 9; ++x) f->Label(x, 50) = static_cast<uint8_t>(x % 4);
    f->est.MergeSegments();
    EXPECT_EQ(f->est.identity[1], 0);
    EXPECT_EQ(f->est.identity[2], 2);
    EXPECT_EQ(f->est.identity[3], 3);
    for (int c : {0, 1}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(f->est.samples[c], 100);
        EXPECT_EQ(f->est.lanes.column[c], 60);
        EXPECT_EQ(f->est.lanes.u[c], 120);
        EXPECT_EQ(f->est.lanes.v[c], 130);
        EXPECT_EQ(f->est.lanes.y[c], 105);
        EXPECT_EQ(f->est.activity[c], 45000);
        EXPECT_EQ(f->est.reference[c], 600);
    }
    for (int x = 8; x <= kHw - 9; ++x) {
        const int l = x % 4;
        EXPECT_EQ(f->Label(x, 50), l == 1 ? 0 : l) << x;
    }
}

// A background moving +128 (the search's widest rightward vector) is +127
// as a byte: two still-looking segments of different colours there do not
// count as moving, so they do not merge.
TEST(DepthEstimatorMerging, RightwardBackgroundOf128IsNotFlipped) {
    auto f = std::make_unique<Fixture>();
    f->ClearTables();
    f->SetCluster(0, 10, 50, 60, 60, 200, 100);
    f->SetCluster(1, 10, 60, 60, 200, 60, 180);
    f->est.lanes.mvx[0] = f->est.lanes.mvx[1] = 127;
    f->est.dominantX = 128.0f;
    f->est.MergeSegments();
    EXPECT_EQ(f->est.identity[1], 1);
    // Moving against the background, the same pair does merge.
    f->ClearTables();
    f->SetCluster(0, 10, 50, 60, 60, 200, 100);
    f->SetCluster(1, 10, 60, 60, 200, 60, 180);
    f->est.lanes.mvx[0] = f->est.lanes.mvx[1] = 20;
    f->est.dominantX = 128.0f;
    f->est.MergeSegments();
    EXPECT_EQ(f->est.identity[1], 0);
}

// ---- scoring ----

TEST(DepthEstimatorScoring, SkinTable) {
    struct Case {
        int u, v, y;
        float want;
    };
    const Case cases[] = {
        {115, 147, 80, 1.0f},  // box A
        {115, 147, 64, 1.0f},  {115, 147, 100, 1.0f}, {115, 147, 101, 0.0f}, {115, 147, 63, 0.0f},
        {120, 136, 70, 1.0f},  // box B
        {120, 136, 74, 1.0f},  {120, 136, 80, 0.0f},  // box B's luma ends at 74
        {111, 147, 80, 0.6f},  // 1 level outside box A
        {110, 147, 80, 0.5f},  // 2
        {108, 147, 80, 0.3f},  // 4
        {107, 147, 80, 0.0f},  // 5
        {120, 130, 70, 0.5f},  // 2 below box B
        {128, 128, 80, 0.3f},  // 4 beside box B
        {130, 128, 80, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(DepthEstimator::SkinTerm(c.u, c.v, c.y), c.want, 1e-6f) << c.u << "," << c.v << "," << c.y;
}

// Painted band rows 8..191 of labels; segment 0 on the left half, 1 on the
// right, 2 on a strip at the top.
void PaintLabels(Fixture& f) {
    for (int y = 8; y <= kHh - 9; ++y)
        for (int x = 8; x <= kHw - 9; ++x) f.Label(x, y) = y < 20 ? 2 : x < kHw / 2 ? 0 : 1;
}

// Centre and motion terms 0 (far from the reference point, still), no
// skin: scores are 0.1 x texture. The textured segment (activity 40000:
// texture 1) scores 0.1 and becomes 1; a half-textured one (0.05) becomes
// (0.05 + 1 - 0.1)^3; a flat one touching the border is filtered to 0 and
// becomes 0.9^3.
TEST(DepthEstimatorScoring, TexturedSegmentNearestOthersByTheCube) {
    auto f = std::make_unique<Fixture>();
    f->ClearTables();
    const int far = 1000000;
    f->SetCluster(0, 50, 64, 100, 100, 100, 50, 40000, far);
    f->SetCluster(1, 50, 190, 100, 100, 100, 50, 1950, far);
    f->SetCluster(2, 50, 128, 12, 100, 100, 50, 0, far);
    f->est.border[2] = 100;
    PaintLabels(*f);
    std::memset(f->slot.depthMap, 77, static_cast<size_t>(kPw) * kPh);
    f->est.ScoreSegments(&f->slot);
    const int other = static_cast<int>(std::pow(0.05 + 1.0 - 0.1, 3.0) * 255.0);
    const int flat = static_cast<int>(std::pow(0.9, 3.0) * 255.0);
    EXPECT_EQ(other, 218);
    EXPECT_EQ(f->est.depth[0], 255);
    EXPECT_EQ(f->est.depth[1], other);
    EXPECT_EQ(f->est.depth[2], flat);
    EXPECT_EQ(f->est.depth[3], 0);
    EXPECT_EQ(f->slot.focusX, 128);
    EXPECT_EQ(f->slot.focusY, 200);
    // Sample (8 + i, 8 + r) paints interior pixels 2i, 2i + 1 of rows 2r, 2r + 1.
    EXPECT_EQ(f->Depth(0, 24), 255);
    EXPECT_EQ(f->Depth(239, 25), 255);
    EXPECT_EQ(f->Depth(240, 24), other);
    EXPECT_EQ(f->Depth(479, 359), other);
    EXPECT_EQ(f->Depth(100, 23), flat);
    EXPECT_EQ(f->Depth(100, 0), flat);
    // Unlabelled samples keep the map: column 248 + is past the labels.
    EXPECT_EQ(f->Depth(480, 100), 77);
}

// Flat, touching the border, not reddish: every score 0, depths 0, the
// focus at segment 0. A scene change keeps the scores (0.3 each, from the
// centre term), and the best becomes 0.3 + 1 - 0.3 = 0.99999994 in single
// precision: 254.
TEST(DepthEstimatorScoring, EverythingFilteredGivesZeroDepthAndFocusOnSegmentZero) {
    for (uint8_t scene : {0, 1}) {
        SCOPED_TRACE(int(scene));
        auto f = std::make_unique<Fixture>();
        f->ClearTables();
        f->SetCluster(0, 50, 77, 55, 140, 100, 50);
        f->SetCluster(1, 50, 190, 100, 140, 100, 50);
        f->SetCluster(2, 50, 128, 12, 140, 100, 50);
        for (int c = 0; c < 3; ++c) f->est.border[c] = 10; // (256 + 400) >> 6
        f->est.sceneChange = scene;
        PaintLabels(*f);
        std::memset(f->slot.depthMap, 77, static_cast<size_t>(kPw) * kPh);
        f->est.ScoreSegments(&f->slot);
        EXPECT_EQ(f->slot.focusX, 154);
        EXPECT_EQ(f->slot.focusY, 110);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(f->est.depth[c], scene ? 254 : 0) << c;
        EXPECT_EQ(f->Depth(10, 100), scene ? 254 : 0);
        EXPECT_EQ(f->Depth(400, 100), scene ? 254 : 0);
    }
}

// Letterboxed band (T 76, B 315): the rows between the band edge and the
// first labelled rows copy the nearest painted row.
TEST(DepthEstimatorScoring, BandEdgeRowsCopyTheNearestPaintedRow) {
    auto f = std::make_unique<Fixture>();
    f->ClearTables();
    f->est.bandTop = 76, f->est.bandBottom = 315, f->est.activeTop = 38, f->est.activeBottom = 157;
    f->SetCluster(0, 50, 77, 100, 140, 100, 50, 40000);
    for (int y = 46; y <= 149; ++y)
        for (int x = 8; x <= kHw - 9; ++x) f->Label(x, y) = 0;
    std::memset(f->slot.depthMap, 9, static_cast<size_t>(kPw) * kPh);
    for (int x = 0; x < kPw; ++x) f->slot.depthMap[96 * kPw + x] = static_cast<uint8_t>(x), f->slot.depthMap[295 * kPw + x] = static_cast<uint8_t>(x / 2);
    f->est.ScoreSegments(&f->slot);
    const uint8_t* map = f->slot.depthMap;
    // Row 96 is not painted (samples of row 48 start at 46 + ... are painted), so check it as copied source.
    for (int y : {76, 80, 95})
        EXPECT_EQ(std::memcmp(map + y * kPw, map + 96 * kPw, kPw), 0) << y;
    for (int y : {296, 300, 315})
        EXPECT_EQ(std::memcmp(map + y * kPw, map + 295 * kPw, kPw), 0) << y;
    EXPECT_EQ(map[75 * kPw + 200], 9);
    EXPECT_EQ(map[316 * kPw + 200], 9);
}

// ---- edges ----

// A vertical luma step gives marks on both sides of it in the columns where
// the smoothed gradient passes 60, none on flat ground or outside the band.
TEST(DepthEstimatorEdges, VerticalStepIsMarkedOnlyAroundIt) {
    auto f = std::make_unique<Fixture>();
    f->Paint([](int x, int) { return x < 200 ? uint8_t{40} : uint8_t{200}; },
             [](int, int) { return std::make_pair(uint8_t{128}, uint8_t{128}); });
    f->est.bandTop = 0;
    f->est.bandBottom = kPh - 1;
    f->est.DetectEdges(&f->analysis);
    // Float model of the 5 x 5 binomial blur across the step and of the
    // [1 2 1] column sum of the central difference.
    auto smooth = [](int x) {
        static const int w[5] = {1, 4, 6, 4, 1};
        int s = 0;
        for (int i = -2; i <= 2; ++i) s += w[i + 2] * (x + i < 200 ? 40 : 200);
        return (16 * s + 128) >> 8;
    };
    for (int x = 32; x < kAw - 32; ++x) {
        const int g = smooth(x - 1) - smooth(x + 1);
        const uint8_t want = std::abs(4 * g) > 60 ? 1 : 0;
        for (int r : {0, 100, 359}) EXPECT_EQ(f->Edge(x, r), want) << x << "," << r;
    }
    EXPECT_EQ(f->Edge(199, 100), 1);
    EXPECT_EQ(f->Edge(190, 100), 0);
    EXPECT_EQ(f->Edge(20, 100), 0); // columns below 32 are never marked
}

// The depth smoothing looks at 4 x 32 windows: 80 marks leave everything
// alone, 81 flatten the window. Depth 240 on columns 100..103, 0 elsewhere.
TEST(DepthEstimatorEdges, WindowOf81MarksIsFlattenedAndOf80IsNot) {
    for (int marks : {80, 81}) {
        SCOPED_TRACE(marks);
        auto f = std::make_unique<Fixture>();
        f->est.bandTop = 0;
        f->est.bandBottom = kPh - 1;
        std::memset(f->est.edgeMap, 0, static_cast<size_t>(kAw) * kAh);
        std::memset(f->slot.depthMap, 0, static_cast<size_t>(kPw) * kPh);
        for (int y = 0; y < kAh; ++y)
            for (int x = 100; x < 104; ++x) f->slot.depthInterior[y * kPw + x] = 240;
        for (int y = 96; y < 116; ++y)
            for (int x = 100; x < 104; ++x) f->Edge(x, y) = 1;
        if (marks == 81) f->Edge(100, 116) = 1;
        const std::vector<uint8_t> before(f->slot.depthMap, f->slot.depthMap + kPw * kPh);
        f->est.SmoothDepthAtEdges(&f->slot);
        int left = 0;
        for (int y = 0; y < kAh; ++y)
            for (int x = 0; x < kAw; ++x) left += f->Edge(x, y);
        if (marks == 80) {
            EXPECT_EQ(left, 80);
            EXPECT_EQ(std::memcmp(before.data(), f->slot.depthMap, before.size()), 0);
            continue;
        }
        // Window rows 88..119 at column 100 (the first to pass 80): marks
        // cleared, the mean depth 240 set at each and spread 8 pixels
        // either way; the first pixel swept is (0 x 5 + 240) / 6.
        EXPECT_EQ(left, 0);
        for (int y = 96; y <= 116; ++y) EXPECT_EQ(f->Depth(92, y), 40) << y;
        EXPECT_EQ(f->Depth(92, 95), 0);
        EXPECT_EQ(f->Depth(92, 117), 0);
        EXPECT_EQ(f->Depth(100, 117), 240);
        EXPECT_NE(f->Depth(104, 100), 0);
        for (int y = 0; y < kAh; ++y)
            for (int x = 0; x < kAw; ++x) {
                if (y >= 96 && y <= 116 && x >= 92 && x <= 111) continue;
                ASSERT_EQ(f->Depth(x, y), x >= 100 && x < 104 ? 240 : 0) << x << "," << y;
            }
    }
}

// ---- the whole estimate ----

// A textured skin-coloured square in the middle of a flat bluish picture:
// the square is nearest (255), the background lower, the focus inside the
// square.
TEST(DepthEstimatorEstimate, TexturedSquareComesForward) {
    auto f = std::make_unique<Fixture>();
    const int x0 = 160, x1 = 320, y0 = 100, y1 = 260; // analysis pixels
    f->Paint([&](int x, int y) { return x >= x0 && x < x1 && y >= y0 && y < y1 ? uint8_t{70} : uint8_t{150}; },
             [&](int x, int y) {
                 const bool in = 2 * x >= x0 && 2 * x < x1 && 2 * y >= y0 && 2 * y < y1;
                 return in ? std::make_pair(uint8_t{120}, uint8_t{136}) : std::make_pair(uint8_t{150}, uint8_t{100});
             });
    f->SetRecords([&](int bx, int by, BlockRecord& r) {
        const int px = 16 * bx - 16, py = 16 * by - 16;
        r.activity = px >= x0 && px + 16 <= x1 && py >= y0 && py + 16 <= y1 ? 5000 : 0;
    });
    std::memset(f->slot.depthMap, 0, static_cast<size_t>(kPw) * kPh);
    f->est.Estimate(&f->job);
    EXPECT_EQ(f->Depth(240, 180), 255);
    EXPECT_EQ(f->Depth(x0 + 20, y0 + 20), 255);
    EXPECT_LT(f->Depth(60, 180), 255);
    EXPECT_LT(f->Depth(400, 60), 255);
    EXPECT_GE(f->slot.focusX - 16, x0);
    EXPECT_LT(f->slot.focusX - 16, x1);
    EXPECT_GE(f->slot.focusY - 16, y0);
    EXPECT_LT(f->slot.focusY - 16, y1);
}

// Buffers follow the size; without a slot or analysis frame nothing happens.
TEST(DepthEstimatorEstimate, MissingInputsChangeNothing) {
    auto f = std::make_unique<Fixture>();
    std::memset(f->slot.depthMap, 33, static_cast<size_t>(kPw) * kPh);
    VideoFrame job;
    f->est.Estimate(&job);
    job.depthSlot = &f->slot;
    f->est.Estimate(&job);
    f->est.Estimate(nullptr);
    EXPECT_EQ(f->slot.depthMap[1000], 33);
    DepthSlot small;
    ASSERT_TRUE(small.AllocBuffers(256, 208));
    f->job.depthSlot = &small;
    std::memset(small.depthMap, 33, 256 * 208);
    f->est.Estimate(&f->job);
    EXPECT_EQ(small.depthMap[1000], 33);
    f->est.FreeBuffers();
    f->job.depthSlot = &f->slot;
    f->est.Estimate(&f->job);
    EXPECT_EQ(f->slot.depthMap[1000], 33);
}

// Analysis pictures the engine may pass besides 480 x 360: a source at most
// half the output width is analysed itself, in its own padded plane. Random
// content and vectors; the sanitizers see any access outside the buffers.
TEST(DepthEstimatorEstimate, OtherAnalysisSizesStayInsideTheirBuffers) {
    struct Size {
        int w, h;
    };
    for (Size z : {Size{720, 480}, Size{720, 576}, Size{352, 288}, Size{960, 540}, Size{100, 60}, Size{64, 32}}) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        const int pw = Pad16(z.w) + 32, ph = Pad16(z.h) + 32;
        FrameInfo info = MakeFrameInfo(z.w, z.h);
        VideoFrame analysis;
        analysis.info = info;
        analysis.paddedWidth = pw;
        analysis.paddedHeight = ph;
        ASSERT_TRUE(analysis.Allocate(true, false, 16, pw, ph));
        std::mt19937 rng(static_cast<uint32_t>(z.w * 7 + z.h));
        for (int i = 0; i < pw * ph; ++i) analysis.planes.y[i] = static_cast<uint8_t>((i % pw) / 9 * 23 + (rng() & 15));
        for (int i = 0; i < pw * ph / 4; ++i) {
            analysis.planes.u[i] = static_cast<uint8_t>(rng());
            analysis.planes.v[i] = static_cast<uint8_t>(100 + (i % (pw / 2)) / 8);
        }
        DepthSlot slot;
        ASSERT_TRUE(slot.AllocBuffers(pw, ph));
        for (int i = 0; i < (pw / 16) * (ph / 16); ++i) {
            BlockRecord& r = slot.records[i];
            r.flags = (rng() & 3) == 0 ? MotionSearch::kUnreliable : 0;
            r.mvx = static_cast<int32_t>(rng() % 257) - 128;
            r.mvy = static_cast<int32_t>(rng() % 257) - 128;
            r.activity = static_cast<int32_t>(rng() % 130000);
        }
        VideoFrame job;
        job.depthSlot = &slot;
        job.analysisCur = &analysis;
        DepthEstimator est;
        ASSERT_TRUE(est.AllocBuffers(&info, pw, ph));
        for (uint8_t scene : {0, 1}) {
            slot.sceneChange = scene;
            est.Estimate(&job);
            EXPECT_EQ(est.bandTop, 0);
            EXPECT_EQ(est.bandBottom, ph - 1);
            EXPECT_GE(slot.focusX, 0);
            EXPECT_LT(slot.focusX, pw);
            EXPECT_GE(slot.focusY, 0);
            EXPECT_LT(slot.focusY, ph);
        }
    }
}

// ---- one estimator per worker ----

// Estimators share nothing: four of them on four threads, each on its own
// job, give what one thread gives for the same jobs.
TEST(DepthEstimatorThreaded, EstimatorsOnSeparateWorkersMatchOneThread) {
    constexpr int kJobs = 4;
    std::vector<std::unique_ptr<Fixture>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(std::make_unique<Fixture>());
        Fixture& f = *jobs.back();
        std::mt19937 rng(40 + i);
        f.Paint([&](int x, int y) { return static_cast<uint8_t>(((x / (20 + i)) * 37 + (y / 25) * 59 + (rng() & 3)) & 255); },
                [&](int x, int y) { return std::make_pair(static_cast<uint8_t>(100 + (x / 30) * 5), static_cast<uint8_t>(150 - (y / 20) * 3)); });
        f.SetRecords([&](int bx, int, BlockRecord& r) {
            r.mvx = bx < 10 + i ? 2 : -3;
            r.activity = static_cast<int32_t>(rng() % 6000);
        });
        f.slot.sceneChange = static_cast<uint8_t>(i & 1);
    }
    std::vector<std::vector<uint8_t>> want;
    for (auto& f : jobs) {
        f->est.Estimate(&f->job);
        want.emplace_back(f->slot.depthMap, f->slot.depthMap + kPw * kPh);
        std::memset(f->slot.depthMap, 0, static_cast<size_t>(kPw) * kPh);
    }
    std::vector<std::thread> workers;
    for (auto& f : jobs) {
        Fixture* p = f.get();
        workers.emplace_back([p] { p->est.Estimate(&p->job); });
    }
    for (auto& t : workers) t.join();
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(std::memcmp(want[static_cast<size_t>(i)].data(), jobs[static_cast<size_t>(i)]->slot.depthMap, want[0].size()), 0) << i;
}

} // namespace
} // namespace qz
