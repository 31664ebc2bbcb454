// Aspect stretch settings from another thread while frames are warped, and
// the shell's forwarding of the stretch operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "filters/DPF_Quenteline.h"
#include "shell/IDPShell.h"

namespace qz {
namespace {

struct Picture {
    int w, h, pitch;
    std::vector<uint8_t> bytes;
    VideoFrame frame;
    Picture(int width, int height) : w(width), h(height), pitch(Pad16(width)) {
        const size_t luma = static_cast<size_t>(pitch) * Pad16(h);
        bytes.assign(luma * 3 / 2, 0);
        // A repeatable pattern that is not flat; the cast keeps the low byte.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 >> 2);
        frame.info = MakeFrameInfo(w, h);
        frame.planes.buffer = frame.planes.y = frame.planes.innerY = bytes.data();
        frame.planes.v = frame.planes.innerV = bytes.data() + luma;
        frame.planes.u = frame.planes.innerU = bytes.data() + luma * 5 / 4;
    }
    // Drops the pointers into `bytes` before the members are destroyed.
    ~Picture() { frame.planes = PlaneSet{}; }
};

// Geometry changes race the warp; once both stop, one more frame must be
// warped with maps of the last geometry, never kept from an earlier one.
TEST(StretchThreaded, LastGeometryWinsOverFramesInFlight) {
    DPF_Quenteline filter;
    const FrameInfo fi = MakeFrameInfo(640, 480);
    filter.SetFrameInfo(&fi);
    filter.SetParams(4, 3, 50, 100, 0);
    filter.ComputeGeometry(640, 360);
    std::atomic<bool> stop{false};
    // Warps one picture again and again in place. Its content is not checked; the loop only keeps
    // frames in flight while the settings change.
    std::thread chain([&] {
        Picture p(640, 480);
        while (!stop.load()) filter.Process(&p.frame);
    });
    // The two settings need different maps: even rounds cut margins and read a narrower inner
    // picture, odd rounds cut none and read all 640 columns. A frame can run between any two of
    // these calls. The last round, 299, is odd and fixes what is expected below.
    for (int i = 0; i < 300; ++i) {
        const bool odd = i % 2 == 1;
        filter.SetParams(4, 3, odd ? 100 : 50, odd ? 0 : 100, odd ? 0 : 50);
        filter.ComputeGeometry(640, 360);
        filter.SetCrop(odd ? 8 : 0, 0, 0, odd ? 8 : 0);
        uint8_t needs = 0;
        filter.NeedsProcessing(&needs);
        // Holds in both rounds, since the strength is 50 or 100 and the stretch stays active with
        // or without the crop.
        EXPECT_EQ(needs, 1);
    }
    stop.store(true);
    // Must come before the filter is read: Margins and ColumnCodes are then used with no frame
    // running.
    chain.join();
    // The last geometry: 4:3 content on 640x360 at strength 100, amount 0.
    Picture last(640, 480);
    filter.Process(&last.frame);
    const StretchMargins m = filter.Margins();
    EXPECT_EQ(m.left + m.right + m.top + m.bottom, 0);
    std::vector<uint16_t> want(kStretchMapSize);
    // The expected map is rebuilt from the final geometry, with inner and output width both 640.
    // Maps kept from an even round would end before source column 639 and fail.
    ASSERT_TRUE(BuildStretchColumnMap(want.data(), 640, 640, 100, filter.CentreSlope()));
    for (int i = 0; i < 640; ++i) ASSERT_EQ(filter.ColumnCodes()[i], want[i]) << i;
}

TEST(StretchThreaded, ShellForwardsTheStretchOperations) {
    uint32_t status = 1;
    IDPShell* s = CreateVornShell(&status, 0);
    ASSERT_NE(s, nullptr);
    const FrameInfo fi = MakeFrameInfo(1920, 1080);
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    uint8_t needs = 9;
    s->StretchNeedsProcessing(&needs);
    EXPECT_EQ(needs, 0);
    s->SetStretchParams(4, 3, 50, 100, 0);
    int32_t p[5] = {};
    // The settings read back at once, although they act only after the geometry is computed.
    s->GetStretchParams(&p[0], &p[1], &p[2], &p[3], &p[4]);
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(p[2], 50);
    s->StretchNeedsProcessing(&needs);
    EXPECT_EQ(needs, 0) << "takes effect with the geometry";
    s->ComputeStretchGeometry(1920, 1080);
    s->StretchNeedsProcessing(&needs);
    EXPECT_EQ(needs, 1);
    // Strength 0 switches the stretch off again, once the geometry is recomputed.
    s->SetStretchParams(4, 3, 0, 100, 0);
    s->SetStretchTargetSize(1440, 1080);
    s->ComputeStretchGeometry(1920, 1080);
    s->StretchNeedsProcessing(&needs);
    EXPECT_EQ(needs, 0);
    // Unlike the stretch settings, the crop counts at once, without another geometry call, and is
    // enough by itself to require processing.
    s->SetStretchCrop(2, 0, 0, 0);
    s->StretchNeedsProcessing(&needs);
    EXPECT_EQ(needs, 1);
    delete s;
}

} // namespace
} // namespace qz
