// Depth stereo through a real shell while another host thread switches the
// stereo mode and the strength and the host resets mid-stream: the intake
// never waits for a slot nobody will free, and every frame arrives at the
// output size.
#include <gtest/gtest.h>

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

TEST(StereoDepthEngineShellThreaded, ModeAndStrengthChangesAndResetsWhileFramesFlow) {
    testsupport::Watchdog dog("depth stereo shell", 90);
    struct Size {
        int w, h, ow, oh;
    };
    // Analysed at the input's own size; scaled to 480 x 360 with an odd
    // output height.
    for (const Size s : {Size{96, 48, 192, 48}, Size{160, 90, 160, 91}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << s.ow << "x" << s.oh);
        uint32_t status = 1;
        IDPShell* shell = CreateVornShell(&status, 0);
        ASSERT_NE(shell, nullptr);
        Capture out;
        shell->SetOutputCallback(&out, &Capture::Callback);
        shell->EnableStereo(1);
        shell->SetStereoMode(1);
        FrameInfo fi = MakeFrameInfo(s.w, s.h, s.ow, s.oh);
        ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
        shell->SetInputLayout(s.w, s.h, s.w);
        shell->Reset();

        std::vector<PlanarHost> in;
        for (int i = 0; i < 4; ++i) in.emplace_back(s.w, s.h, 9 * i);
        int64_t t = 0;
        auto feed = [&](int count) {
            for (int i = 0; i < count; ++i, t += 400000) {
                VideoFrame f;
                in[static_cast<size_t>(i % 4)].Fill(&f, t, t + 400000);
                shell->DeliverProgressiveFrame(&f, 0);
                f.planes.buffer = nullptr;
            }
        };

        std::atomic<bool> done{false};
        std::thread host([&] {
            uint32_t k = 0;
            while (!done.load()) {
                shell->SetStereoMode(k % 5 == 0 ? 0 : 1); // mostly depth
                shell->SetStereoStrength(k * 977u);
                ++k;
                std::this_thread::yield();
            }
        });
        for (int round = 0; round < 3; ++round) {
            feed(15);
            shell->Reset(); // with depth jobs in flight
        }
        done.store(true);
        host.join();

        // After the storm, depth again: as many frames out as in.
        shell->SetStereoMode(1);
        shell->Drain();
        const size_t before = out.Count();
        feed(12);
        shell->Drain();
        EXPECT_EQ(out.Count(), before + 12);
        {
            std::lock_guard<std::mutex> g(out.m);
            for (const hosttest::Picture& p : out.frames) {
                ASSERT_TRUE(p.hasPlanes);
                ASSERT_EQ(p.w, s.ow);
                ASSERT_EQ(p.h, s.oh);
            }
        }
        delete shell;
    }
}

} // namespace
} // namespace qz
