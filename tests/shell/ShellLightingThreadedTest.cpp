// Lighting through the whole shell: with lighting and saturation on, every
// delivered frame is the picture a lone lighting filter makes of the same
// sequence; the shell reads the settings back from the holder; with both
// off the pictures pass unchanged.
#include <gtest/gtest.h>

#include <memory>

#include "common/ThreadPool.h"
#include "pipeline/DPF_QZRA6.h"
#include "shell/DPShell.h"
#include "support/FrameCapture.h"
#include "support/HostFrames.h"

namespace qz {
namespace {

using hosttest::Capture;
using hosttest::DeliverPicture;
using hosttest::HostPicture;
using hosttest::ShellPtr;

ShellPtr Start(Capture* cap, int w, int h) {
    uint32_t status = 77;
    ShellPtr s(CreateVornShell(&status, 0));
    EXPECT_NE(s, nullptr);
    s->SetOutputCallback(cap, &Capture::Callback);
    FrameInfo fi = MakeFrameInfo(w, h);
    EXPECT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(w, h, w);
    return s;
}

// The host picture in the filter's layout (stride w, chroma at w / 2).
struct Planes {
    std::vector<uint8_t> y, u, v;
    explicit Planes(const HostPicture& p)
        : y(p.Y(), p.Y() + size_t(p.w) * p.h), u(p.U(), p.U() + size_t(p.w) * p.h / 4),
          v(p.V(), p.V() + size_t(p.w) * p.h / 4) {}
};

TEST(ShellLightingThreaded, DeliveredFramesAreLitAsALoneFilterLightsThem) {
    const int w = 64, h = 48;
    Capture cap;
    ShellPtr shell = Start(&cap, w, h);
    shell->SetAutoLightEnabled(1);
    shell->SetAutoLightLevel(300); // clamped to 255 by both holders
    shell->SetSaturationEnabled(1);
    shell->SetSaturationLevel(200);
    shell->Reset();
    uint8_t on = 0;
    uint32_t level = 0;
    EXPECT_EQ(shell->GetAutoLightEnabled(&on), 1);
    EXPECT_EQ(shell->GetAutoLightLevel(&level), 255u);

    ThreadPool pool;
    ASSERT_TRUE(pool.Create(2, 0));
    DPF_QZRA6 lone(2);
    lone.SetThreadPool(&pool);
    lone.SetEnabled(1);
    lone.SetLevel(255);
    lone.SetSaturationEnabled(1);
    lone.SetSaturationLevel(200);

    std::vector<HostPicture> pics;
    for (int i = 0; i < 6; ++i) pics.emplace_back(w, h, i * 9);
    for (int i = 0; i < 6; ++i) DeliverPicture(shell.get(), pics[i], i * 1000, 1000);
    shell->Drain();
    ASSERT_EQ(cap.Count(), 6u);
    for (int i = 0; i < 6; ++i) {
        Planes want(pics[i]);
        lone.ProcessPlanes(want.y.data(), want.u.data(), want.v.data(), w, h, w);
        const hosttest::Picture& got = cap.frames[i];
        ASSERT_TRUE(got.hasPlanes);
        EXPECT_EQ(got.y, want.y) << "frame " << i;
        EXPECT_EQ(got.u, want.u) << "frame " << i;
        EXPECT_EQ(got.v, want.v) << "frame " << i;
        EXPECT_NE(got.y, Planes(pics[i]).y) << "frame " << i;
    }
}

TEST(ShellLightingThreaded, FreshShellReportsHalfLevelAndLeavesPicturesAlone) {
    const int w = 64, h = 48;
    Capture cap;
    ShellPtr shell = Start(&cap, w, h);
    shell->Reset();
    uint8_t on = 9;
    uint32_t level = 0;
    EXPECT_EQ(shell->GetAutoLightEnabled(&on), 0);
    EXPECT_EQ(shell->GetAutoLightLevel(&level), 128u);
    const HostPicture pic(w, h, 3);
    DeliverPicture(shell.get(), pic, 0, 1000);
    shell->Drain();
    ASSERT_EQ(cap.Count(), 1u);
    EXPECT_EQ(cap.frames[0].y, Planes(pic).y);
    EXPECT_EQ(cap.frames[0].u, Planes(pic).u);
}

} // namespace
} // namespace qz
