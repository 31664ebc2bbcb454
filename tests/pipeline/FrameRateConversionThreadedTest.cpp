// Frame-rate conversion through the whole pipeline: the jobs each input frame
// produces, the type line, and pictures synthesised from estimated motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "common/DebugLog.h"
#include "pipeline/FrameRateConversion.h"
#include "platform/DebugOutput.h"
#include "tests/pipeline/PipelineTestHost.h"

namespace qz::test {
namespace {

constexpr int kW = 64, kH = 48;

struct Out {
    int64_t start, stop;
    uint8_t interpolated;
    uint32_t prevDistance, nextDistance;
    bool operator==(const Out&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{" << o.start << ".." << o.stop << (o.interpolated ? " interpolated " : " source ") << o.prevDistance
              << "/" << o.nextDistance << "}";
}

std::vector<Out> Outputs(const std::vector<Delivery>& d) {
    std::vector<Out> v;
    for (const Delivery& x : d) v.push_back({x.start, x.stop, x.interpolated, x.prevDistance, x.nextDistance});
    return v;
}

// Feeds frames of `luma` starting at `starts`, each lasting `duration`.
void FeedAt(PipelineHost& host, const std::vector<int64_t>& starts, int64_t duration, uint8_t luma = 90) {
    auto f = MakeChainFrame(kW, kH, luma, 0);
    for (int64_t s : starts) {
        f->startTime = s;
        f->stopTime = s + duration;
        host.Feed(f.get());
    }
    host.vp->Drain();
}

TEST(FrameRateConversionThreadedTest, TwentyFourToSixtyDeliversTheFiveJobCycle) {
    PipelineHost host(3);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(60);
    constexpr int64_t T = 416667, t = 10000000;
    FeedAt(host, {t, t + T, t + 2 * T}, T);
    EXPECT_EQ(host.vp->FrcvtType(), kFrcvt2To5);
    const int64_t d = 166666;
    const int64_t t0 = t + 2 * T; // the third frame's time
    const std::vector<Out> expected = {
        {t, t + T, 0, 0, 0},                              // first frame: no pair yet
        {t + d, t + 2 * d, 1, 2, 3},                      // c = 2: from t1 + d
        {t + 333332, t + 333332 + d, 1, 4, 1},            // and t1 + 2d
        {t0 - 333332, t0 - 333332 + d, 1, 1, 4},          // c = 3: from t0 - 2d
        {t0 - d, t0, 1, 3, 2},                            // t0 - d
        {t0, t0 + d, 0, 0, 0},                            // then the input frame
    };
    EXPECT_EQ(Outputs(host.recorder.Take()), expected);
}

TEST(FrameRateConversionThreadedTest, OutputsPerInputFollowTheTypeFilmRuleAndNoConversion) {
    struct Case {
        int64_t interval;
        int32_t rate;
        int32_t film;
        uint8_t noConversion;
        int32_t type; // FrcvtType() after the frames; -1 when never classified
        int perFrame; // outputs of every frame after the first
    };
    const Case cases[] = {
        {400000, 50, 0, 0, 5, 2},  // 25 to 50
        {333333, 60, 0, 0, 5, 2},  // 30 to 60
        {416667, 60, 1, 0, 5, 2},  // film 24 to 60 converts as 1TO2
        {416667, 30, 1, 0, 0, 1},  // film 24 to 30: none
        {1200000, 60, 0, 0, 0, 1}, // below 9 fps: none
        {400000, 50, 0, 1, -1, 1}, // the frame asks for none
    };
    for (const Case& c : cases) {
        PipelineHost host(2);
        host.Size(kW, kH, kW, kH);
        host.vp->SetFrameRate(c.rate);
        host.vp->SetFilmMode(c.film);
        auto f = MakeChainFrame(kW, kH, 90, 0);
        f->noConversion = c.noConversion;
        constexpr int kFrames = 6;
        for (int i = 0; i < kFrames; ++i) {
            f->startTime = i * c.interval;
            f->stopTime = f->startTime + c.interval;
            host.Feed(f.get());
        }
        host.vp->Drain();
        const auto out = Outputs(host.recorder.Take());
        const std::string label = std::to_string(c.interval) + " at " + std::to_string(c.rate);
        EXPECT_EQ(host.vp->FrcvtType(), c.type) << label;
        ASSERT_EQ(static_cast<int>(out.size()), 1 + (kFrames - 1) * c.perFrame) << label;
        if (c.perFrame == 2) {
            // Each pair: the midpoint with distances (1, 1), then the newer frame.
            for (int i = 1; i < kFrames; ++i) {
                const int64_t t1 = (i - 1) * c.interval, t0 = i * c.interval, d = c.interval / 2;
                EXPECT_EQ(out[static_cast<size_t>(2 * i - 1)], (Out{t1 + d, t1 + 2 * d, 1, 1, 1})) << label;
                EXPECT_EQ(out[static_cast<size_t>(2 * i)], (Out{t0, t0 + d, 0, 0, 0})) << label;
            }
        } else {
            for (int i = 0; i < kFrames; ++i)
                EXPECT_EQ(out[static_cast<size_t>(i)], (Out{i * c.interval, (i + 1) * c.interval, 0, 0, 0})) << label;
        }
    }
}

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void CaptureLine(const std::string& line) {
    std::lock_guard<std::mutex> g(g_linesMutex);
    g_lines.push_back(line);
}

TEST(FrameRateConversionThreadedTest, OneTypeLinePerChange) {
    {
        std::lock_guard<std::mutex> g(g_linesMutex);
        g_lines.clear();
    }
    SetDumpInfoForTest(1);
    SetDebugSink(&CaptureLine);
    {
        PipelineHost host(2);
        host.Size(kW, kH, kW, kH);
        host.vp->SetFrameRate(50);
        // Three pairs at 25 fps, two at 1,200,000, then 25 fps again.
        FeedAt(host, {0, 400000, 800000, 1200000, 2400000, 3600000, 4000000, 4400000}, 400000);
    }
    SetDebugSink(nullptr);
    SetDumpInfoForTest(GlobalDebugSettings().dumpInfo);

    std::vector<std::string> motion;
    for (const std::string& l : g_lines) {
        const size_t at = l.find("] MOTION");
        if (at != std::string::npos) motion.push_back(l.substr(at + 2));
    }
    EXPECT_EQ(motion, (std::vector<std::string>{"MOTION type = FRCVT_TYPE_1TO2, interval = 400000\n",
                                                "MOTION type = FRCVT_TYPE_1TO1, interval = 1200000\n",
                                                "MOTION type = FRCVT_TYPE_1TO2, interval = 400000\n"}));
}

TEST(FrameRateConversionThreadedTest, SentinelAndOverflowingTimesPassThroughUnconverted) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    PipelineHost host(2);
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto f = MakeChainFrame(kW, kH, 90, 0);
    struct Frame {
        int64_t start, stop;
    };
    // A sentinel start, a normal frame after it, a jump that overflows the
    // interval, and a sentinel after a normal frame.
    const Frame frames[] = {{kMin, kMin}, {0, 400000}, {kMax, kMax}, {kMin + 1, 0}, {400000, 800000}, {kMin, 0}};
    for (const Frame& x : frames) {
        f->startTime = x.start;
        f->stopTime = x.stop;
        host.Feed(f.get());
        EXPECT_EQ(host.vp->FrcvtType(), host.vp->InputCount() >= 2 ? 0 : -1);
    }
    host.vp->Drain();
    std::vector<Out> expected;
    for (const Frame& x : frames) expected.push_back({x.start, x.stop, 0, 0, 0});
    EXPECT_EQ(Outputs(host.recorder.Take()), expected);
}

// ---- pictures ----

// Smooth enough for the four-point descent to walk from zero to the true
// vector, detailed enough that every block has one best match.
uint8_t Texture(int x, int y) {
    const double v = 128 + 55 * std::sin(x * 0.17) + 35 * std::cos(y * 0.23 + x * 0.05) + 20 * std::sin((x + 2 * y) * 0.11);
    return static_cast<uint8_t>(std::lround(v));
}

std::unique_ptr<VideoFrame> TextureFrame(int w, int h, int shift, int64_t start) {
    auto f = MakeChainFrame(w, h, 0, start);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f->planes.innerY[y * f->info.pitch + x] = Texture(x - shift, y);
    return f;
}

// 25 -> 50: `frames` frames, each shifted `shift` further right, drained.
void FeedPan(PipelineHost& host, int w, int h, int shift, int frames) {
    host.vp->SetFrameRate(50);
    for (int k = 0; k < frames; ++k) {
        auto f = TextureFrame(w, h, shift * k, 400000 * k);
        host.Feed(f.get());
    }
    host.vp->Drain();
}

TEST(FrameRateConversionThreadedTest, FlatFramesOfDifferentBrightnessRepeatTheNearerSource) {
    PipelineHost host(2);
    host.recorder.capture = true;
    host.Size(kW, kH, kW, kH);
    host.vp->SetFrameRate(50);
    auto dark = MakeChainFrame(kW, kH, 40, 0);
    auto bright = MakeChainFrame(kW, kH, 200, 400000);
    host.Feed(dark.get());
    host.Feed(bright.get());
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 3u);
    ASSERT_EQ(d[1].interpolated, 1);
    ASSERT_EQ(d[1].luma.size(), static_cast<size_t>(kW * kH));
    // Every block's match costs far too much and the histograms differ: a cut.
    // Equal distances make the newer frame the nearer one; a blend would be 120.
    for (uint8_t v : d[1].luma) ASSERT_EQ(v, 200);
}

TEST(FrameRateConversionThreadedTest, EightPixelPanInterpolatesExactlyAtTheMidpoint) {
    // Wide enough that the one column of blocks whose content leaves the
    // picture stays at 1 % of the blocks, which keeps full confidence.
    constexpr int W = 1600, H = 32, kShift = 8, kFrames = 4;
    for (int workers : {1, 3}) {
        PipelineHost host(workers);
        host.recorder.capture = true;
        host.Size(W, H, W, H);
        FeedPan(host, W, H, kShift, kFrames);
        const auto d = host.recorder.Take();
        ASSERT_EQ(d.size(), static_cast<size_t>(1 + 2 * (kFrames - 1)));
        for (int k = 1; k < kFrames; ++k) {
            const Delivery& mid = d[static_cast<size_t>(2 * k - 1)];
            ASSERT_EQ(mid.interpolated, 1);
            ASSERT_EQ(mid.width, W);
            ASSERT_EQ(mid.luma.size(), static_cast<size_t>(W * H));
            // Half way between shifts 8(k-1) and 8k; the columns where
            // content enters or leaves are left out.
            const int shift = kShift * (k - 1) + kShift / 2;
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 16; x < W - 32; ++x)
                    if (mid.luma[static_cast<size_t>(y * W + x)] != Texture(x - shift, y)) ++wrong;
            EXPECT_EQ(wrong, 0) << "pair " << k << ", " << workers << " worker(s)";
        }
    }
}

// The input frames keep the motion found between them: the newer frame of
// each pair its forward vector (the older block found in it), the older one
// its backward vector. The two directions are searched and written on
// different threads once more than one worker runs, and the rows prepared
// in halves; the vectors are the pan's whatever the count.
TEST(FrameRateConversionThreadedTest, InputFramesCarryThePansVectorsInBothDirections) {
    constexpr int W = 320, H = 64, kShift = 6, kFrames = 4;
    for (int workers : {1, 2, 4}) {
        PipelineHost host(workers);
        host.Size(W, H, W, H);
        FeedPan(host, W, H, kShift, kFrames);
        FrameQueue& q = host.vp->InputQueue();
        const int across = host.vp->PaddedWidth() / 16, down = host.vp->PaddedHeight() / 16;
        for (int k = 0; k < kFrames; ++k) {
            const VideoFrame* f = q.At(kFrames - 1 - k);
            ASSERT_EQ(f->startTime, 400000 * k);
            ASSERT_EQ(f->blockRecordCount, across * down);
            // Blocks two away from the picture's edges see the pan.
            for (int by = 3; by < down - 3; ++by)
                for (int bx = 3; bx < across - 3; ++bx) {
                    const MotionBlockRecord& r = f->blockRecords[by * across + bx];
                    if (k > 0) {
                        EXPECT_EQ(r.forwardVector.x, kShift) << workers << " workers, frame " << k << " " << bx << "," << by;
                        EXPECT_EQ(r.forwardVector.y, 0);
                    }
                    if (k < kFrames - 1) {
                        EXPECT_EQ(r.backwardVector.x, -kShift) << workers << " workers, frame " << k << " " << bx << "," << by;
                        EXPECT_EQ(r.backwardVector.y, 0);
                    }
                }
            // The border ring is never searched: no motion.
            for (int i : {0, across - 1, (down - 1) * across}) {
                EXPECT_EQ(f->blockRecords[i].forwardVector.x, 0);
                EXPECT_EQ(f->blockRecords[i].backwardCost, 0);
            }
        }
    }
}

} // namespace
} // namespace qz::test
