// Lighting on every pipeline path: the direct path, the queued path, the
// row-warp stereo path (lit on the chain thread) and the depth stereo path
// (lit on the output thread, on the view the renderer makes): each
// delivered picture is what a lone lighting filter makes of the same
// sequence.
#include <gtest/gtest.h>

#include "common/ThreadPool.h"
#include "pipeline/DPF_QZRA6.h"
#include "pipeline/PipelineSettings.h"
#include "tests/pipeline/PipelineTestHost.h"

namespace qz::test {
namespace {

constexpr int kW = 64, kH = 32;

// What a lone filter makes of frames of one luma value, frame by frame.
std::vector<uint8_t> LoneLumas(int frames, uint8_t luma) {
    ThreadPool pool;
    EXPECT_TRUE(pool.Create(2, 0));
    DPF_QZRA6 f(2);
    f.SetThreadPool(&pool);
    f.SetEnabled(1);
    f.SetLevel(255);
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> y(kW * kH, luma), u(kW * kH / 4, 128), v(kW * kH / 4, 128);
        f.ProcessPlanes(y.data(), u.data(), v.data(), kW, kH, kW);
        for (uint8_t s : y) EXPECT_EQ(s, y[0]);
        out.push_back(y[0]);
    }
    return out;
}

TEST(VornProcessLightingThreaded, EveryPathDeliversLitPictures) {
    const int frames = 3;
    const std::vector<uint8_t> want = LoneLumas(frames, 77);
    ASSERT_NE(want[0], 77);
    struct Case {
        const char* path;
        bool stereo;
        uint32_t mode;
        int fps;
    } cases[] = {{"direct", false, 0, 0},
                 {"queued", false, 0, 25},
                 {"stereo warp", true, StereoModeWarp, 0},
                 {"stereo depth", true, StereoModeDepth, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PipelineHost host(2);
        host.recorder.capture = true;
        IQZRA6* lighting = nullptr;
        ASSERT_TRUE(host.vp->QueryInterface(L"IQZRA6", reinterpret_cast<void**>(&lighting)));
        lighting->SetEnabled(1);
        lighting->SetLevel(255);
        host.vp->EnableStereo(c.stereo);
        host.vp->SetStereoMode(c.mode);
        if (c.fps) host.vp->SetFrameRate(c.fps);
        host.Size(kW, kH, kW, kH);
        for (int i = 0; i < frames; ++i) {
            auto f = MakeChainFrame(kW, kH, 77, int64_t(i) * 400000);
            host.Feed(f.get());
            host.vp->Drain();
        }
        const auto d = host.recorder.Take();
        ASSERT_GE(d.size(), size_t(frames));
        for (const Delivery& o : d) {
            ASSERT_EQ(o.luma.size(), size_t(kW * kH));
            const size_t i = size_t(o.start / 400000);
            ASSERT_LT(i, want.size());
            for (uint8_t v : o.luma) ASSERT_EQ(v, want[i]) << "frame " << i;
        }
    }
}

// Frame-rate conversion estimates motion on the picture as it entered: each
// queued input frame's bordered copy (set 2) keeps it while set 1 is lit or
// enhanced. With neither on, the copy is set 1 itself and is never made;
// otherwise it is made before set 1 changes.
TEST(VornProcessLightingThreaded, UnlitCopyKeepsThePictureAsItEntered) {
    const int frames = 3;
    const std::vector<uint8_t> lit = LoneLumas(frames, 77);
    enum Change { kNone, kLight, kEnhance };
    for (const Change change : {kNone, kLight, kEnhance}) {
        SCOPED_TRACE(change == kNone ? "neither" : change == kLight ? "lighting" : "enhancement");
        PipelineHost host(2);
        IQZRA6* lighting = nullptr;
        ASSERT_TRUE(host.vp->QueryInterface(L"IQZRA6", reinterpret_cast<void**>(&lighting)));
        lighting->SetEnabled(change == kLight ? 1 : 0);
        lighting->SetLevel(255);
        host.vp->SetEnhanceEnabled(change == kEnhance ? 1 : 0);
        host.vp->SetFrameRate(50);
        host.Size(kW, kH, kW, kH);
        for (int i = 0; i < frames; ++i) {
            auto f = MakeChainFrame(kW, kH, 77, int64_t(i) * 400000);
            host.Feed(f.get());
            host.vp->Drain();
            VideoFrame* in = host.vp->InputQueue().At(0);
            ASSERT_EQ(in->hasBorderPlanes, 1);
            EXPECT_EQ(in->BorderPlanesShared(), change == kNone);
            EXPECT_EQ(in->borderPlanes.buffer == in->planes.buffer, change == kNone);
            const int S = in->paddedWidth;
            // Set 2's inner picture: 16 rows and columns into its luma.
            const uint8_t* copy = in->borderPlanes.y + 16 * S + 16;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    ASSERT_EQ(copy[y * S + x], 77) << "frame " << i << " at " << x << "," << y;
                    if (change == kLight) {
                        ASSERT_EQ(in->planes.innerY[y * S + x], lit[size_t(i)]);
                    }
                }
        }
    }
}

} // namespace
} // namespace qz::test
