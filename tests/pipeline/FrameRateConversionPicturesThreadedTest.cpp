// Pictures of 24 to 60 frames per second through the whole pipeline: each
// output frame lies 1/5 to 4/5 of the way between its sources, so every one
// samples a source between whole pixels and blends with unequal weights, and
// the ones in the newer half take the older field.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/pipeline/PipelineTestHost.h"

namespace qz::test {
namespace {

// Smooth enough for the search to walk to the true vector, detailed enough
// that every block has one best match.
int Texture(int x, int y) {
    const double v = 128 + 55 * std::sin(x * 0.17) + 35 * std::cos(y * 0.23 + x * 0.05) + 20 * std::sin((x + 2 * y) * 0.11);
    return static_cast<int>(std::lround(v));
}

std::unique_ptr<VideoFrame> TextureFrame(int w, int h, int shift, int64_t start, int64_t duration) {
    auto f = MakeChainFrame(w, h, 0, start);
    f->stopTime = start + duration;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f->planes.innerY[y * f->info.pitch + x] = static_cast<uint8_t>(Texture(x - shift, y));
    return f;
}

// A source sample at a position in samples: down to the quarter sample at
// or below it, bilinear between its two columns, truncated.
int QuarterSample(int shift, double px, int y) {
    const double q = std::floor(px * 4) / 4, ix = std::floor(q), f = q - ix;
    const int x = static_cast<int>(ix);
    return static_cast<int>(std::floor((1 - f) * Texture(x - shift, y) + f * Texture(x + 1 - shift, y)));
}

TEST(FrameRateConversionPicturesThreadedTest, TwentyFourToSixtyRendersEveryPhaseOfThePan) {
    // Content moves 10 pixels right per input frame.
    constexpr int W = 1600, H = 32, kShift = 10, kFrames = 5;
    constexpr int64_t T = 416667;
    for (int workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s)");
        PipelineHost host(workers);
        host.recorder.capture = true;
        host.Size(W, H, W, H);
        host.vp->SetFrameRate(60);
        for (int k = 0; k < kFrames; ++k) {
            auto f = TextureFrame(W, H, kShift * k, T * k, T);
            host.Feed(f.get());
        }
        host.vp->Drain();
        const auto d = host.recorder.Take();
        // The first frame, then per pair two or three frames in turn.
        ASSERT_EQ(d.size(), 1u + 2 + 3 + 2 + 3);
        int interpolated = 0;
        bool seen[6][6] = {};
        for (const Delivery& out : d) {
            if (!out.interpolated) continue;
            ++interpolated;
            ASSERT_EQ(out.luma.size(), static_cast<size_t>(W * H));
            const int pd = static_cast<int>(out.prevDistance), nd = static_cast<int>(out.nextDistance);
            ASSERT_EQ(pd + nd, 5);
            seen[pd][nd] = true;
            const int k = static_cast<int>(out.start / T) + 1; // the pair (k - 1, k)
            const int olderShift = kShift * (k - 1), newerShift = kShift * k;
            // The vector at the output time: pd/5 of the way back to the
            // older frame and nd/5 on to the newer one, each fraction of 2^16
            // truncated on its own, so one side falls just short of a whole
            // pixel and samples three quarters of the way from the pixel
            // before it.
            const int64_t t16 = (int64_t{pd} << 16) / 5, u16 = (int64_t{nd} << 16) / 5;
            const double back = static_cast<double>(-t16 * kShift) / 65536, on = static_cast<double>(u16 * kShift) / 65536;
            const int64_t wNext = (int64_t{pd} << 15) / 5, wPrev = 32768 - wNext;
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 32; x < W - 32; ++x) {
                    const int a = QuarterSample(olderShift, x + back, y), b = QuarterSample(newerShift, x + on, y);
                    const int want = static_cast<int>((a * wPrev + b * wNext) >> 15);
                    const int got = out.luma[static_cast<size_t>(y * W + x)];
                    if (got != want && ++wrong <= 3)
                        ADD_FAILURE() << pd << "/" << nd << " of pair " << k << " at " << x << "," << y << ": " << got
                                      << " != " << want;
                }
            EXPECT_EQ(wrong, 0) << pd << "/" << nd << " of pair " << k;
        }
        EXPECT_EQ(interpolated, 8);
        for (int pd = 1; pd <= 4; ++pd) EXPECT_TRUE(seen[pd][5 - pd]) << pd;
    }
}

} // namespace
} // namespace qz::test
