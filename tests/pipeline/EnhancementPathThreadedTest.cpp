// The pipeline's enhancement path end to end: every enhanced frame has its
// active rows found, is cleaned by the artifact reducer and sharpened, each
// frame by its own size and layout, whatever the buffer words say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/ThreadPool.h"
#include "pipeline/ArtifactReducer.h"
#include "pipeline/PictureEnhancer.h"
#include "pipeline/PipelineTestHost.h"

namespace qz::test {
namespace {

// Blocky, moving luma with dark bars on the top and bottom 4 rows.
void Paint(VideoFrame* f, int t) {
    const int w = f->info.width, h = f->info.height, pitch = f->info.pitch;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The direct path test expects this 16 on the first and last rows after reduction and
            // sharpening, so a new bar level has to be changed there too.
            int v = 16;
            if (y >= 4 && y < h - 4) {
                const double s = 120 + 70 * std::sin((x - 2.0 * t) / 5.0) * std::cos((y + t) / 7.0);
                // The wave keeps s between 50 and 190, and the cell term adds an even step from 0
                // to 12 that is constant inside an 8x8 cell: cell (1, 1) gives (5 + 3) % 7 * 2 =
                // 2. The jumps between cells form the block edges.
                v = static_cast<int>(s) + (((x / 8) * 5 + (y / 8) * 3) % 7) * 2;
            }
            f->planes.innerY[static_cast<ptrdiff_t>(y) * pitch + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            // Chroma rows lie pitch / 2 apart. U changes every 4 columns and V every 4 rows, and
            // neither depends on t, so the movement is in luma alone.
            f->planes.innerU[static_cast<ptrdiff_t>(y) * (pitch / 2) + x] = static_cast<uint8_t>(120 + (x / 4) % 5 * 4);
            f->planes.innerV[static_cast<ptrdiff_t>(y) * (pitch / 2) + x] = static_cast<uint8_t>(130 + (y / 4) % 3 * 5);
        }
}

// What the path should do: detection, reduction (history from the first
// frame on), sharpening, on a copy of the picture packed at its width.
struct Model {
    // The reducer's history runs from one Run to the next, so a Model must see the same frames in
    // the same order as the host it is compared with.
    ArtifactReducer reducer{1};
    PictureEnhancer enhancer;
    Model(int w, int h) {
        reducer.SetSize(w, h);
        enhancer.SetSize(w, h);
    }
    // Leaves the frame itself as it was, so the caller can feed the same frame to the host
    // afterwards. Chroma is copied because the reducer takes all three planes, but the result is
    // luma alone.
    std::vector<uint8_t> Run(const VideoFrame* f, int sharpen, int artifact) {
        const int w = f->info.width, h = f->info.height, pitch = f->info.pitch;
        std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size());
        // Copied row by row because the frame's pitch may exceed w; the packed copy then uses w as
        // its pitch in the three calls below.
        for (int r = 0; r < h; ++r) std::memcpy(&y[static_cast<size_t>(r) * w], f->planes.innerY + static_cast<ptrdiff_t>(r) * pitch, w);
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(&u[static_cast<size_t>(r) * (w / 2)], f->planes.innerU + static_cast<ptrdiff_t>(r) * (pitch / 2), w / 2);
            std::memcpy(&v[static_cast<size_t>(r) * (w / 2)], f->planes.innerV + static_cast<ptrdiff_t>(r) * (pitch / 2), w / 2);
        }
        // Detection has to see the luma as painted, before reduction and sharpening change it in
        // place.
        enhancer.DetectActiveRows(y.data(), w, w, h);
        const int32_t params[3] = {sharpen, artifact, 0};
        reducer.Process(y.data(), u.data(), v.data(), params, w, w, h);
        enhancer.Sharpen(y.data(), sharpen, w, w, h);
        return y;
    }
};

TEST(EnhancementPathThreaded, DirectPathReducesAndSharpensEveryFrame) {
    struct Size {
        int w, h;
        bool wideBuffers; // FrameInfo words 5 and 6 at twice the padded size
    } sizes[] = {{64, 48, false}, {100, 60, false}, {100, 60, true}, {64, 48, true}};
    for (const Size& s : sizes) {
        PipelineHost host(2);
        ThreadPool pool;
        ASSERT_TRUE(pool.Create(3, 0));
        host.vp->SetThreadPool(&pool);
        FrameInfo fi = MakeFrameInfo(s.w, s.h);
        // The model is built from the picture size alone, so a wide case expects the same luma as
        // its narrow twin.
        if (s.wideBuffers) {
            fi.bufferStride = 2 * Pad16(s.w);
            fi.bufferHeight = 2 * Pad16(s.h);
        }
        host.vp->SetFrameInfo(&fi);
        host.vp->SetEnhanceEnabled(1);
        host.vp->SetSharpenLevel(160);
        host.vp->SetArtifactLevel(220);
        host.recorder.capture.store(true);
        Model model(s.w, s.h);
        for (int t = 0; t < 3; ++t) {
            auto f = MakeChainFrame(s.w, s.h, 0, t * 400000);
            Paint(f.get(), t);
            // Computed before Feed, so the expectation comes from the painted samples whatever the
            // pipeline does to the frame.
            const std::vector<uint8_t> want = model.Run(f.get(), 160, 220);
            host.Feed(f.get());
            const auto d = host.recorder.Take();
            // The recorder's list grows across the loop: after frame t it holds t + 1 entries and
            // the newest is at the back.
            ASSERT_EQ(d.size(), static_cast<size_t>(t + 1));
            ASSERT_EQ(d.back().luma.size(), want.size());
            EXPECT_EQ(d.back().luma, want) << s.w << "x" << s.h << (s.wideBuffers ? " wide buffers" : "") << " frame " << t;
            // The bars and the picture's first and last rows stay.
            for (int x = 0; x < s.w; ++x) {
                ASSERT_EQ(d.back().luma[x], 16);
                ASSERT_EQ(d.back().luma[static_cast<size_t>(s.h - 1) * s.w + x], 16);
            }
        }
    }
}

TEST(EnhancementPathThreaded, QueuedPathEnhancesTheQueuedCopy) {
    const int w = 100, h = 60;
    PipelineHost host(2);
    host.Size(w, h, w, h);
    host.vp->SetEnhanceEnabled(1);
    host.vp->SetFrameRate(50);
    host.recorder.capture.store(true);
    Model model(w, h);
    auto f = MakeChainFrame(w, h, 0, 0);
    Paint(f.get(), 0);
    // The test sets neither level on the host, so 128 and 96 have to match what the pipeline
    // applies without such a call.
    const std::vector<uint8_t> want = model.Run(f.get(), 128, 96);
    host.Feed(f.get());
    // The recorder is read after the drain, since on this path Feed alone need not have delivered
    // the frame.
    host.vp->Drain();
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(host.vp->QueuesReady());
    EXPECT_EQ(d[0].luma, want);
}

TEST(EnhancementPathThreaded, WithoutEnhancementFramesPassUnchanged) {
    const int w = 64, h = 48;
    PipelineHost host(2);
    host.Size(w, h, w, h);
    host.recorder.capture.store(true);
    auto f = MakeChainFrame(w, h, 0, 0);
    Paint(f.get(), 1);
    std::vector<uint8_t> before(static_cast<size_t>(w) * h);
    // Packed at width w to match the captured luma, and taken before Feed so that it holds the
    // input samples.
    for (int r = 0; r < h; ++r) std::memcpy(&before[static_cast<size_t>(r) * w], f->planes.innerY + r * f->info.pitch, w);
    host.Feed(f.get());
    const auto d = host.recorder.Take();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].luma, before);
}

} // namespace
} // namespace qz::test
