// A frame scaled by the whole shell equals the resizer applied to the same
// picture.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "pipeline/FrameResizer.h"
#include "shell/IDPShell.h"
#include "support/HostFrames.h"

namespace qz {
namespace {

// Sends one 1920x1080 picture through a shell set for 3840x2160 output and checks the delivered
// frame, row by row, against what a FrameResizer makes of the same picture. The callback in
// Capture takes the lock, copies the visible part of the three planes into tightly packed vectors
// and then sets the frame's event. The test reads those vectors without the lock, so it drains and
// deletes the shell first.
struct Capture {
    std::mutex m;
    std::vector<uint8_t> y, u, v;
    int w = 0, h = 0, count = 0;
    static int Callback(void* c, VideoFrame* f) {
        auto* cap = static_cast<Capture*>(c);
        std::lock_guard<std::mutex> g(cap->m);
        cap->w = f->info.width;
        cap->h = f->info.height;
        // The pitch counts luma bytes and chroma rows lie P / 2 apart. It may exceed the width, so
        // planes are copied row by row.
        const int P = f->info.pitch;
        cap->y.resize(static_cast<size_t>(cap->w) * cap->h);
        cap->u.resize(static_cast<size_t>(cap->w / 2) * (cap->h / 2));
        cap->v.resize(cap->u.size());
        for (int r = 0; r < cap->h; ++r)
            std::memcpy(&cap->y[static_cast<size_t>(r) * cap->w], f->planes.innerY + static_cast<size_t>(r) * P, cap->w);
        for (int r = 0; r < cap->h / 2; ++r) {
            std::memcpy(&cap->u[static_cast<size_t>(r) * (cap->w / 2)], f->planes.innerU + static_cast<size_t>(r) * (P / 2), cap->w / 2);
            std::memcpy(&cap->v[static_cast<size_t>(r) * (cap->w / 2)], f->planes.innerV + static_cast<size_t>(r) * (P / 2), cap->w / 2);
        }
        ++cap->count;
        // Set after the last copy, so no plane is read once the frame is given back.
        f->freeEvent.Set();
        return 1;
    }
};

TEST(ScaledOutputThreaded, ShellOutputAt3840x2160MatchesTheResizer) {
    const int W = 1920, H = 1080, OW = 3840, OH = 2160;
    hosttest::HostPicture pic(W, H, 5);
    uint32_t status = 1;
    IDPShell* s = CreateVornShell(&status, 0);
    ASSERT_NE(s, nullptr);
    Capture cap;
    s->SetOutputCallback(&cap, &Capture::Callback);
    FrameInfo fi = MakeFrameInfo(W, H);
    fi.outputWidth = OW;
    fi.outputHeight = OH;
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);
    s->SetInputLayout(W, H, W);
    s->Reset();
    hosttest::DeliverPicture(s, pic, 0, 400000);
    s->Drain();
    delete s;
    // A further frame would overwrite the first in cap, hence exactly one.
    ASSERT_EQ(cap.count, 1);
    ASSERT_EQ(cap.w, OW);
    ASSERT_EQ(cap.h, OH);

    // The same picture through a resizer on its own.
    VideoFrame f;
    const int pitch = Pad16(W);
    f.info = fi;
    f.info.bufferStride = pitch;
    f.info.bufferHeight = Pad16(H);
    ASSERT_TRUE(f.Allocate(false, true, 16, pitch, Pad16(H)));
    for (int r = 0; r < H; ++r) std::memcpy(f.planes.y + static_cast<size_t>(r) * pitch, pic.Y() + static_cast<size_t>(r) * W, W);
    for (int r = 0; r < H / 2; ++r) {
        std::memcpy(f.planes.u + static_cast<size_t>(r) * (pitch / 2), pic.U() + static_cast<size_t>(r) * (W / 2), W / 2);
        std::memcpy(f.planes.v + static_cast<size_t>(r) * (pitch / 2), pic.V() + static_cast<size_t>(r) * (W / 2), W / 2);
    }
    FrameResizer resizer;
    ASSERT_TRUE(resizer.Init(W, H, pitch, pitch + 32, OW, OH, OW));
    const uint32_t params[3] = {0, 0, 0};
    resizer.ScaleFrame(&f, params, 0);
    // ScaleFrame works in place: f.info and the inner planes now describe the scaled picture, so
    // the comparison takes its pitch from f.info, not from the local pitch.
    ASSERT_EQ(f.info.width, OW);
    // Both count differing rows, not bytes; diffC adds U and V rows, so it can reach 2160.
    size_t diffY = 0, diffC = 0;
    for (int r = 0; r < OH; ++r)
        diffY += std::memcmp(&cap.y[static_cast<size_t>(r) * OW], f.planes.innerY + static_cast<size_t>(r) * f.info.pitch, OW) != 0;
    for (int r = 0; r < OH / 2; ++r) {
        diffC += std::memcmp(&cap.u[static_cast<size_t>(r) * (OW / 2)], f.planes.innerU + static_cast<size_t>(r) * (f.info.pitch / 2), OW / 2) != 0;
        diffC += std::memcmp(&cap.v[static_cast<size_t>(r) * (OW / 2)], f.planes.innerV + static_cast<size_t>(r) * (f.info.pitch / 2), OW / 2) != 0;
    }
    EXPECT_EQ(diffY, 0u);
    EXPECT_EQ(diffC, 0u);
}

} // namespace
} // namespace qz
