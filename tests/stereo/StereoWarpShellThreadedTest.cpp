// Side-by-side stereo through a real shell: the host's frames at the host's
// output size, every byte of each delivered frame checked against the
// picture worked out by hand (strength 0: the left view is a plain width
// ratio of the previous frame, or of the current one across a cut).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "shell/IDPShell.h"
#include "stereo/StereoWarpModel.h"
#include "support/FrameCapture.h"

namespace qz {
namespace {

using hosttest::Capture;
using hosttest::Picture;
using hosttest::PlanarHost;

struct HostFrame {
    int w, h;
    std::vector<uint8_t> bytes; // IYUV, stride w
    const uint8_t* Y() const { return bytes.data(); }
    const uint8_t* U() const { return bytes.data() + static_cast<size_t>(w) * h; }
    const uint8_t* V() const { return U() + static_cast<size_t>(w) * h / 4; }
};

HostFrame Make(int w, int h, int seed, bool inverted) {
    PlanarHost p(w, h, seed);
    HostFrame f{w, h, std::move(p.bytes)};
    if (inverted)
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) f.bytes[i] = static_cast<uint8_t>(255 - f.bytes[i]);
    return f;
}

// One plane of a delivered frame against its views: left from `left`, right
// from `right`, both planes of sw x sh at stride sw, into ow x oh.
void CheckPlane(const char* what, const uint8_t* got, int ow, int oh, const uint8_t* left, const uint8_t* right,
                int sw, int sh, uint8_t black) {
    SCOPED_TRACE(what);
    const int view = ow / 2, cv = view / 2, cols = std::min(sw, view), rows = std::min(sh, oh);
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = got + static_cast<size_t>(y) * ow;
        const uint8_t* src = left + static_cast<size_t>(std::min(y, sh - 1)) * sw;
        for (int x = 0; x < 2 * cv; ++x)
            ASSERT_EQ(row[x], stereotest::ExpectedLeftAt(src, x, sw / 2, cv)) << x << "," << y;
        for (int x = 0; x < view; ++x) {
            const int want = (y < rows && x < cols) ? right[static_cast<size_t>(y) * sw + x] : black;
            ASSERT_EQ(row[view + x], want) << view + x << "," << y;
        }
    }
}

TEST(StereoWarpShellThreaded, SideBySideFramesAtTheHostsOutputSize) {
    struct Case {
        int w, h, ow, oh;
    };
    // Twice the width; the input's own width (each view squeezes or clips
    // it); a smaller input in a larger frame (the right view does not fill).
    for (Case c : {Case{720, 480, 1440, 480}, Case{1920, 1080, 1920, 1080}, Case{1280, 720, 1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh);
        uint32_t status = 1;
        IDPShell* shell = CreateVornShell(&status, 0);
        ASSERT_NE(shell, nullptr);
        Capture out;
        shell->SetOutputCallback(&out, &Capture::Callback);
        shell->EnableStereo(1);
        shell->SetStereoMode(0);
        shell->SetStereoStrength(0);
        uint32_t strength = 9;
        shell->GetStereoStrength(&strength);
        EXPECT_EQ(strength, 0u);
        FrameInfo fi = MakeFrameInfo(c.w, c.h, c.ow, c.oh);
        ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
        shell->SetInputLayout(c.w, c.h, c.w);
        shell->Reset();

        // Two frames of one scene, then a cut to an inverted picture.
        std::vector<HostFrame> in = {Make(c.w, c.h, 0, false), Make(c.w, c.h, 1, false), Make(c.w, c.h, 2, true)};
        const size_t leftFrom[] = {0, 0, 2};
        for (size_t i = 0; i < in.size(); ++i) {
            VideoFrame f;
            f.planes.buffer = in[i].bytes.data();
            f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
            f.startTime = 400000 * static_cast<int64_t>(i);
            f.stopTime = f.startTime + 400000;
            shell->DeliverProgressiveFrame(&f, 0);
            f.planes.buffer = nullptr;
        }
        shell->Drain();
        ASSERT_EQ(out.Count(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            SCOPED_TRACE(i);
            const Picture& p = out.frames[i];
            ASSERT_TRUE(p.hasPlanes);
            ASSERT_EQ(p.w, c.ow);
            ASSERT_EQ(p.h, c.oh);
            EXPECT_EQ(p.start, 400000 * static_cast<int64_t>(i));
            const HostFrame& l = in[leftFrom[i]];
            const HostFrame& r = in[i];
            CheckPlane("Y", p.y.data(), c.ow, c.oh, l.Y(), r.Y(), c.w, c.h, 16);
            CheckPlane("U", p.u.data(), c.ow / 2, c.oh / 2, l.U(), r.U(), c.w / 2, c.h / 2, 128);
            CheckPlane("V", p.v.data(), c.ow / 2, c.oh / 2, l.V(), r.V(), c.w / 2, c.h / 2, 128);
        }
        delete shell;
    }
}

// The host changes the strength from its own thread while the workers warp:
// every frame still arrives whole, its right view exact, its left view one
// of the stretches of the previous frame.
TEST(StereoWarpShellThreaded, StrengthSetWhileFramesAreInFlight) {
    constexpr int w = 96, h = 48, n = 40;
    uint32_t status = 1;
    IDPShell* shell = CreateVornShell(&status, 0);
    ASSERT_NE(shell, nullptr);
    Capture out;
    shell->SetOutputCallback(&out, &Capture::Callback);
    shell->EnableStereo(1);
    FrameInfo fi = MakeFrameInfo(w, h, 2 * w, h);
    ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
    shell->SetInputLayout(w, h, w);
    shell->Reset();
    std::atomic<bool> done{false};
    std::thread host([&] {
        uint32_t s = 0;
        while (!done.load()) {
            shell->SetStereoStrength(s);
            s = (s + 37) % 300;
            std::this_thread::yield();
        }
    });
    std::vector<HostFrame> in;
    for (int i = 0; i < n; ++i) in.push_back(Make(w, h, i % 3, false));
    for (int i = 0; i < n; ++i) {
        VideoFrame f;
        f.planes.buffer = in[static_cast<size_t>(i)].bytes.data();
        f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
        f.startTime = 400000 * static_cast<int64_t>(i);
        f.stopTime = f.startTime + 400000;
        shell->DeliverProgressiveFrame(&f, 0);
        f.planes.buffer = nullptr;
    }
    shell->Drain();
    done.store(true);
    host.join();
    ASSERT_EQ(out.Count(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const Picture& p = out.frames[static_cast<size_t>(i)];
        ASSERT_EQ(p.w, 2 * w);
        const HostFrame& r = in[static_cast<size_t>(i)];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(p.Y(w + x, y), r.Y()[static_cast<size_t>(y) * w + x]) << x << "," << y;
        // The centre pair of the left view is the source's centre pair at any strength.
        const HostFrame& l = in[static_cast<size_t>(std::max(i - 1, 0))];
        for (int y = 0; y < h; ++y) {
            ASSERT_EQ(p.Y(w / 2, y), l.Y()[static_cast<size_t>(y) * w + w / 2]) << y;
            ASSERT_EQ(p.Y(w / 2 - 1, y), l.Y()[static_cast<size_t>(y) * w + w / 2 - 1]) << y;
        }
    }
    delete shell;
}

} // namespace
} // namespace qz
