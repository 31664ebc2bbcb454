// Depth stereo through a real shell across input and output sizes: the
// engine's set-up, the estimator, the finishing and the renderer must agree
// on every plane's geometry (ASan catches a read or write past one), every
// frame arrives at the output size, and a flat picture at strength 0 comes
// out as the source in both views.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "shell/IDPShell.h"
#include "support/FrameCapture.h"
#include "support/ThreadFixtures.h"

namespace qz {
namespace {

using hosttest::Capture;
using hosttest::PlanarHost;

struct SizeCase {
    int w, h, ow, oh;
};

// A host picture of one colour, in a buffer of exactly its bytes.
std::vector<uint8_t> FlatPicture(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
    std::vector<uint8_t> b(luma + 2 * chroma);
    std::fill(b.begin(), b.begin() + static_cast<ptrdiff_t>(luma), y);
    std::fill(b.begin() + static_cast<ptrdiff_t>(luma), b.begin() + static_cast<ptrdiff_t>(luma + chroma), u);
    std::fill(b.begin() + static_cast<ptrdiff_t>(luma + chroma), b.end(), v);
    return b;
}

void RunDepthStream(const SizeCase& s, uint32_t strength, int frames, Capture& out, const uint8_t* flat = nullptr,
                    bool extras = false) {
    uint32_t status = 1;
    IDPShell* shell = CreateVornShell(&status, 0);
    ASSERT_NE(shell, nullptr);
    shell->SetOutputCallback(&out, &Capture::Callback);
    shell->EnableStereo(1);
    shell->SetStereoMode(1);
    shell->SetStereoStrength(strength);
    if (extras) {
        // Lighting on the source view, enhancement at intake, the compare copy.
        shell->SetAutoLightEnabled(1);
        shell->SetAutoLightLevel(200);
        shell->SetSaturationEnabled(1);
        shell->SetSaturationLevel(200);
        shell->SetEnhanceEnabled(1);
        shell->SetEnhanceLevel(100);
        shell->SetCompareMode(1);
    }
    FrameInfo fi = MakeFrameInfo(s.w, s.h, s.ow, s.oh);
    ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
    shell->SetInputLayout(s.w, s.h, s.w);
    shell->Reset();
    std::vector<PlanarHost> in;
    for (int i = 0; i < 3; ++i) in.emplace_back(s.w, s.h, 11 * i);
    for (int i = 0; i < frames; ++i) {
        VideoFrame f;
        in[static_cast<size_t>(i % 3)].Fill(&f, int64_t(i) * 400000, int64_t(i + 1) * 400000);
        if (flat) f.planes.buffer = const_cast<uint8_t*>(flat);
        shell->DeliverProgressiveFrame(&f, 0);
        f.planes.buffer = nullptr;
    }
    shell->Drain();
    delete shell;
}

// Each case reaches its own mix of paths: analysis of the source itself
// (width at most half the output's) or of the fixed 480 x 360 picture, odd
// and tiny sizes, views wider than 1920 (the disparity's cap), the largest
// outputs (8192 wide, 8192 tall, 8192 x 4320) and the largest sources.
const SizeCase kCases[] = {
        {1920, 1080, 1920, 1080}, {1280, 720, 960, 540}, {960, 540, 1920, 1080}, {720, 576, 1440, 576},
        {720, 576, 720, 576},     {720, 480, 1920, 1080}, {64, 48, 128, 48},    {64, 48, 64, 48},
        {64, 48, 130, 97},        {33, 17, 66, 35},       {33, 17, 67, 34},     {2, 2, 2, 2},
        {2, 2, 4, 2},             {2, 2, 8, 8},           {64, 48, 8192, 2},    {64, 48, 2, 8192},
        {64, 48, 8192, 64},       {1921, 1081, 3842, 1081}, {481, 361, 962, 361},
        {7, 7, 14, 7},            {17, 9, 34, 9},           {3, 3, 8192, 6},      {4096, 2160, 8192, 2160},
        {4096, 2160, 4096, 2160}, {1920, 1080, 2, 2},       {1920, 1080, 8192, 4320}, {7, 7, 14, 8},
        {2, 40, 64, 80},          {40, 2, 64, 8},           {1920, 6, 1920, 12},
};

// Two frames reach every path of a stream: the first is its own previous
// frame, the second is analysed against the first, whose analysis picture
// and depth it reuses; later frames repeat the second's path.
constexpr int kFrames = 2;

TEST(StereoDepthShellSizesThreaded, EverySizeRendersWithinItsPlanes) {
    testsupport::Watchdog dog("depth sizes", 600);
    for (const SizeCase& s : kCases) {
        for (const uint32_t strength : {128u, 255u}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << s.ow << "x" << s.oh << " strength "
                                            << strength);
            Capture out;
            RunDepthStream(s, strength, kFrames, out, nullptr, strength == 255);
            std::lock_guard<std::mutex> g(out.m);
            ASSERT_EQ(out.frames.size(), static_cast<size_t>(kFrames));
            for (const hosttest::Picture& p : out.frames) {
                ASSERT_TRUE(p.hasPlanes);
                EXPECT_EQ(p.w, s.ow);
                EXPECT_EQ(p.h, s.oh);
            }
        }
    }
}

// A flat picture stays flat whatever its depth: each view is the source's
// colour between bars of the strength's width (Y 0, chroma 128), which the
// disparity table gives: 18 at 128, scaled by the view width (at most 1920)
// over 720; 0 at strength 0. Columns past both views of an odd width and the
// last row of an odd height are black.
TEST(StereoDepthShellSizesThreaded, FlatPictureFillsBothViewsBetweenTheBars) {
    testsupport::Watchdog dog("depth flat", 600);
    for (const SizeCase& s : kCases) {
        const std::vector<uint8_t> flat = FlatPicture(s.w, s.h, 140, 90, 170);
        for (const uint32_t strength : {0u, 128u}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << s.ow << "x" << s.oh << " strength "
                                            << strength);
            Capture out;
            RunDepthStream(s, strength, kFrames, out, flat.data());
            std::lock_guard<std::mutex> g(out.m);
            ASSERT_EQ(out.frames.size(), static_cast<size_t>(kFrames));
            const int l = s.ow / 2, cl = l / 2;
            const int e = strength == 0 ? 0 : 18 * std::min(l, 1920) / 720, ce = e / 2;
            for (const hosttest::Picture& p : out.frames) {
                ASSERT_TRUE(p.hasPlanes);
                ASSERT_EQ(p.w, s.ow);
                ASSERT_EQ(p.h, s.oh);
                int wrong = 0, firstX = -1, firstY = -1;
                auto check = [&](int x, int y, int got, int want) {
                    if (got == want) return;
                    if (wrong++ == 0) firstX = x, firstY = y;
                };
                for (int y = 0; y < p.h; ++y)
                    for (int x = 0; x < p.w; ++x) {
                        const int xv = x % std::max(l, 1);
                        const bool black = ((p.h & 1) && y == p.h - 1) || x >= 2 * l || xv < e || xv >= l - e;
                        check(x, y, p.Y(x, y), black ? 0 : 140);
                    }
                EXPECT_EQ(wrong, 0) << "luma, first at " << firstX << "," << firstY;
                wrong = 0;
                for (int y = 0; y < p.h / 2; ++y)
                    for (int x = 0; x < p.w / 2; ++x) {
                        const int kv = x % std::max(cl, 1);
                        const bool grey = x >= 2 * cl || kv < ce || kv >= cl - ce;
                        // An odd bar's last chroma column in the left view
                        // takes its colour from a luma column inside the bar,
                        // which may be a hole (neutral chroma).
                        if (x == ce && (e & 1) && (p.U(x, y) == 128 && p.V(x, y) == 128)) continue;
                        check(x, y, p.U(x, y), grey ? 128 : 90);
                        check(x, y, p.V(x, y), grey ? 128 : 170);
                    }
                EXPECT_EQ(wrong, 0) << "chroma, first at " << firstX << "," << firstY;
            }
        }
    }
}

// At strength 0 nothing shifts, so a source of the view's size comes out
// unchanged in both views: the rows the renderer draws are the source's own,
// not a rescaling of its rows into the even part of an odd height.
TEST(StereoDepthShellSizesThreaded, ViewSizedSourceAtStrengthZeroIsTheSourceInBothViews) {
    testsupport::Watchdog dog("depth view-sized source", 300);
    for (const SizeCase s : {SizeCase{720, 576, 1440, 576}, SizeCase{720, 577, 1440, 577}, SizeCase{64, 49, 128, 49},
                             SizeCase{34, 17, 68, 17}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << s.ow << "x" << s.oh);
        Capture out;
        RunDepthStream(s, 0, 3, out);
        std::lock_guard<std::mutex> g(out.m);
        ASSERT_EQ(out.frames.size(), 3u);
        const int rows = s.oh & ~1;
        for (size_t i = 0; i < out.frames.size(); ++i) {
            const hosttest::Picture& p = out.frames[i];
            const int seed = 11 * static_cast<int>(i % 3);
            int wrong = 0;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < 2 * s.w; ++x) wrong += p.Y(x, y) != PlanarHost::Y(x % s.w, y, seed);
            for (int x = 0; x < s.ow && rows < s.oh; ++x) wrong += p.Y(x, rows) != 0;
            for (int y = 0; y < rows / 2; ++y)
                for (int x = 0; x < s.w; ++x) {
                    wrong += p.U(x, y) != PlanarHost::U(x % (s.w / 2), y, seed);
                    wrong += p.V(x, y) != PlanarHost::V(x % (s.w / 2), y, seed);
                }
            EXPECT_EQ(wrong, 0) << "frame " << i;
        }
    }
}

// Another host thread changes the output size (analysed at the input's own
// size or scaled, odd heights, smaller than the input), the strength, the
// mode and the compare mode while frames flow: afterwards a stream at the
// last size comes through whole.
TEST(StereoDepthShellSizesThreaded, SizeAndSettingChangesWhileDepthFramesFlow) {
    testsupport::Watchdog dog("depth size changes", 240);
    const int w = 96, h = 64;
    uint32_t status = 1;
    IDPShell* shell = CreateVornShell(&status, 0);
    ASSERT_NE(shell, nullptr);
    Capture out;
    shell->SetOutputCallback(&out, &Capture::Callback);
    shell->EnableStereo(1);
    shell->SetStereoMode(1);
    FrameInfo fi = MakeFrameInfo(w, h, 2 * w, h);
    ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
    shell->SetInputLayout(w, h, w);
    std::vector<PlanarHost> in;
    for (int i = 0; i < 3; ++i) in.emplace_back(w, h, 13 * i);
    int64_t t = 0;
    auto feed = [&](int count) {
        for (int i = 0; i < count; ++i, t += 400000) {
            VideoFrame f;
            in[static_cast<size_t>(i % 3)].Fill(&f, t, t + 400000);
            shell->DeliverProgressiveFrame(&f, 0);
            f.planes.buffer = nullptr;
        }
    };
    const SizeCase sizes[] = {{w, h, 2 * w, h}, {w, h, w, h}, {w, h, 2 * w + 1, h + 1}, {w, h, 64, 33},
                              {w, h, 480, 271}};
    std::atomic<bool> done{false};
    std::thread host([&] {
        uint32_t k = 0;
        while (!done.load()) {
            const SizeCase& s = sizes[k % 5];
            shell->SetOutputSize(s.ow, s.oh, false);
            shell->SetStereoStrength(k * 37u);
            shell->SetStereoMode(k % 7 == 3 ? 0 : 1);
            shell->SetCompareMode(k % 3 == 1 ? 1 : 0);
            ++k;
            std::this_thread::yield();
        }
    });
    feed(60);
    done.store(true);
    host.join();

    shell->SetStereoMode(1);
    shell->SetCompareMode(0);
    shell->SetOutputSize(480, 271, false);
    shell->Drain();
    const size_t before = out.Count();
    feed(10);
    shell->Drain();
    {
        std::lock_guard<std::mutex> g(out.m);
        ASSERT_EQ(out.frames.size(), before + 10);
        for (size_t i = before; i < out.frames.size(); ++i) {
            ASSERT_TRUE(out.frames[i].hasPlanes);
            EXPECT_EQ(out.frames[i].w, 480);
            EXPECT_EQ(out.frames[i].h, 271);
            EXPECT_EQ(out.frames[i].Y(5, 270), 0); // the odd height's last row
        }
    }
    delete shell;
}

} // namespace
} // namespace qz
