// The denoiser in a real shell's chain: field processing hands it
// half-height frames in the deinterlacer's buffer while the description
// declares full-size frames and buffer words far beyond the padded size.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "filters/DPF_FileDenoiser.h"
#include "filters/DPF_Quenteline.h"
#include "shell/DPShell.h"
#include "support/FrameCapture.h"

namespace qz {
namespace {

using hosttest::Capture;

// What the filter after the denoiser is handed.
class AfterDenoiser : public IDPFilter {
public:
    AfterDenoiser() : IDPFilter(L"AfterDenoiser") {}
    // Records the frame before passing it on, so both pictures are those the denoiser handed over,
    // whatever the following filters do to the buffers.
    void Process(VideoFrame* f) override {
        Seen s;
        s.h = f->info.height;
        s.keep = f->keepUnprocessed;
        s.working = hosttest::Grab(f);
        VideoFrame view;
        view.info = f->info;
        // The view only borrows the kept planes so that the same grab can read them; clearing it
        // below drops the borrowed pointers before the view is destroyed.
        view.planes = f->unprocessedPlanes;
        s.unprocessed = hosttest::Grab(&view);
        view.planes = PlaneSet{};
        {
            // The lock covers the push alone, so the rest of the chain never runs while it is
            // held.
            std::lock_guard<std::mutex> g(m);
            seen.push_back(std::move(s));
        }
        if (next) next->Process(f);
    }
    struct Seen {
        int h = 0;
        uint8_t keep = 0;
        hosttest::Picture working, unprocessed;
    };
    std::mutex m;
    std::vector<Seen> seen;
};

TEST(FileDenoiserShellThreaded, FieldsAreDenoisedAtTheirOwnSizeWithTheCompareView) {
    uint32_t status = 1;
    IDPShell* shell = CreateVornShell(&status, 0);
    ASSERT_NE(shell, nullptr);
    Capture out;
    shell->SetOutputCallback(&out, &Capture::Callback);
    constexpr int w = 64, h = 48;
    FrameInfo fi = MakeFrameInfo(w, h);
    // Both are twice the padded size, while a field has only 24 rows: size and pitch must come
    // from each frame, not from this description.
    fi.bufferStride = 2 * Pad16(w);
    fi.bufferHeight = 2 * Pad16(h);
    ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
    shell->SetInputLayout(w, h, w);
    shell->SetFileDenoiserStrength(255);
    shell->SetFileDenoiserEnabled(1);
    shell->SetCompareMode(1);
    shell->Reset();
    auto* s = static_cast<DPShell*>(shell);
    AfterDenoiser spy;
    // Puts the spy between the denoiser and the stretcher. It lives on this test's stack, so the
    // link is undone before the shell is deleted.
    s->FileDenoiser()->Connect(&spy);
    spy.Connect(s->Stretcher());

    // Light grain on a flat grey: the smoothing takes it out.
    auto luma = [](int x, int y, int i) { return static_cast<uint8_t>(120 + (x * 7 + y * 13 + i * 5) % 5); };
    constexpr int kFrames = 4;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> host(static_cast<size_t>(w) * h * 3 / 2, 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) host[static_cast<size_t>(y) * w + x] = luma(x, y, i);
        VideoFrame f;
        f.planes.buffer = host.data();
        f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
        f.startTime = 400000 * i;
        f.stopTime = 400000 * (i + 1);
        f.info = MakeFrameInfo(w, h);
        f.info.fieldOrder = 1;
        shell->ProcessFields(&f);
        // The pixels belong to the vector, so the frame lets go of them before it is destroyed.
        f.planes.buffer = nullptr;
    }
    // The spy's list is read without its lock below, which relies on the drain having finished the
    // queued fields.
    shell->Drain();

    ASSERT_EQ(spy.seen.size(), 2u * kFrames);
    int changed = 0;
    for (size_t k = 0; k < spy.seen.size(); ++k) {
        const auto& v = spy.seen[k];
        // Two fields come from each frame, even rows first: k = 5 is frame 2 with first = 1, so
        // its row r is source row 2r + 1.
        const int frame = static_cast<int>(k / 2), first = k % 2 == 0 ? 0 : 1;
        ASSERT_EQ(v.h, h / 2) << k;
        EXPECT_EQ(v.keep, 1) << k;
        ASSERT_TRUE(v.unprocessed.hasPlanes) << k;
        ASSERT_TRUE(v.working.hasPlanes) << k;
        // The kept picture is the field as it came in.
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(v.unprocessed.Y(x, r), luma(x, 2 * r + first, frame)) << k << ": " << x << "," << r;
                // Counted over all fields, since smoothing may leave single samples as they were;
                // one changed sample is enough.
                changed += v.working.Y(x, r) != v.unprocessed.Y(x, r);
            }
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(out.Count(), 2u * kFrames);

    s->FileDenoiser()->Connect(s->Stretcher());
    delete shell;
}

// A flat picture passes the whole shell unchanged at every strength, on the
// first frame after a reset (history black) and on the next (history the
// picture itself). Width 200: twelve sixteen-column groups and 8 columns
// past them; height 96, a multiple of 24.
TEST(FileDenoiserShellThreaded, FlatPictureStaysFlatAtEveryStrength) {
    uint32_t status = 1;
    IDPShell* shell = CreateVornShell(&status, 0);
    ASSERT_NE(shell, nullptr);
    Capture out;
    shell->SetOutputCallback(&out, &Capture::Callback);
    constexpr int w = 200, h = 96;
    const FrameInfo fi = MakeFrameInfo(w, h);
    ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
    shell->SetInputLayout(w, h, w);
    shell->SetFileDenoiserEnabled(1);
    struct Level {
        uint8_t y, u, v;
    };
    // Chroma more than 32 from neutral, so that the black and neutral
    // history of a reset does not blend into it either.
    const Level levels[] = {{100, 128, 128}, {40, 60, 200}, {255, 0, 255}};
    int64_t t = 0;
    size_t delivered = 0;
    for (const Level& l : levels) {
        std::vector<uint8_t> host(static_cast<size_t>(w) * h, l.y);
        host.resize(host.size() * 5 / 4, l.u);
        host.resize(host.size() * 6 / 5, l.v);
        for (int s = 1; s <= 255; ++s) {
            shell->SetFileDenoiserStrength(s);
            shell->Reset();
            for (int k = 0; k < 2; ++k, t += 400000) {
                VideoFrame f;
                f.planes.buffer = host.data();
                f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
                f.startTime = t;
                f.stopTime = t + 400000;
                shell->DeliverProgressiveFrame(&f, 0);
                f.planes.buffer = nullptr;
            }
            shell->Drain();
            ASSERT_EQ(out.Count(), delivered + 2) << "strength " << s;
            for (; delivered < out.Count(); ++delivered) {
                const hosttest::Picture& p = out.frames[delivered];
                ASSERT_TRUE(p.hasPlanes);
                ASSERT_EQ(p.w, w);
                ASSERT_EQ(p.h, h);
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(p.Y(x, r), l.y) << "luma " << int(l.y) << ", strength " << s << " at " << x << "," << r;
                for (int r = 0; r < h / 2; ++r)
                    for (int x = 0; x < w / 2; ++x) {
                        ASSERT_EQ(p.U(x, r), l.u) << "strength " << s << " at " << x << "," << r;
                        ASSERT_EQ(p.V(x, r), l.v) << "strength " << s << " at " << x << "," << r;
                    }
            }
        }
    }
    delete shell;
}

} // namespace
} // namespace qz
