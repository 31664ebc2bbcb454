// Every engine that shares its rows out over the pool, on a pool that was
// never started: the bands run on the calling thread, the call returns and
// the picture is the one a started pool gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "common/ThreadPool.h"
#include "common/VideoFrame.h"
#include "filters/CropRotateWarper.h"
#include "filters/CropShiftResampler.h"
#include "filters/DeinterlaceEngine.h"
#include "filters/FileDenoiser.h"
#include "pipeline/ArtifactReducer.h"
#include "pipeline/DPF_QZRA6.h"
#include "pipeline/FormatConverter.h"
#include "support/ThreadFixtures.h"

namespace qz {
namespace {

using Bytes = std::vector<uint8_t>;

// The generator's sequence is fixed by the standard, so a seed gives the same bytes in each run
// and the two runs of an engine start from equal input.
Bytes Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// A smooth picture with some noise, so the filters have edges and flats.
Bytes Scene(int w, int h, int pitch, int t) {
    // Seeded afresh from t in each call, so frame t is the same picture for both pools while
    // successive frames carry different noise.
    std::mt19937 rng(77u + static_cast<uint32_t>(t));
    // Three planes in one block: pitch * h luma bytes, then two chroma planes of a quarter of
    // that. Only luma columns below w are written later, so chroma and the row padding stay at
    // 128.
    Bytes b(static_cast<size_t>(pitch) * h * 3 / 2, 128);
    // Luma is a grid of 8 x 8 blocks that moves with t, plus noise of 0..8. At x = 10, y = 9, t =
    // 1 the blocks give 8 + 16, so the sample lies in 24..32. The sizes used here stay at or below
    // 200, so the mask never wraps a value.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b[static_cast<size_t>(y) * pitch + x] =
                static_cast<uint8_t>(((x + 3 * t) / 8 * 8 + (y + 2 * t) / 8 * 16 + static_cast<int>(rng() % 9)) & 255);
    return b;
}

// Like the other runners, it builds its engine and input anew and takes only the pool from
// outside, so two results can differ only through the pool. An empty result means that the engine
// refused its setup.
Bytes CropShift(ThreadPool* pool) {
    const int w = 70, h = 41;
    const Bytes src = Noise(static_cast<size_t>(w) * h, 1);
    Bytes dst(static_cast<size_t>(w) * h, 0);
    CropShiftResampler r(4);
    r.SetThreadPool(pool);
    if (!r.Configure(w, h, w, w, 6, 4)) return {};
    r.Run(src.data(), dst.data(), 1.5f, -0.75f);
    return dst;
}

Bytes CropRotate(ThreadPool* pool) {
    const int w = 64, h = 40;
    const Bytes src = Noise(static_cast<size_t>(w) * h * 3 / 2, 2);
    Bytes dst(static_cast<size_t>(w) * h * 3 / 2, 0);
    CropRotateWarper warp(3);
    warp.SetThreadPool(pool);
    if (!warp.Configure(w, h, w, h, w, h, 4, 2, -1, -1, 0.02)) return {};
    warp.Warp(src.data(), dst.data(), 1.0f, -1.0f, 0.015f);
    return dst;
}

// One denoiser takes three frames in turn, so anything it carries from frame to frame enters the
// comparison too. It works in place; each frame is appended after its call, row padding included.
Bytes Denoise(ThreadPool* pool) {
    const int w = 72, h = 40, pitch = 80;
    FileDenoiser d(3);
    d.SetThreadPool(pool);
    d.SetStrength(200);
    Bytes all;
    for (int t = 0; t < 3; ++t) {
        Bytes f = Scene(w, h, pitch, t);
        uint8_t* y = f.data();
        uint8_t* u = y + static_cast<size_t>(pitch) * h;
        uint8_t* v = u + static_cast<size_t>(pitch / 2) * (h / 2);
        if (!d.Process(y, u, v, w, h, pitch)) return {};
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// Two input frames, each rendered once per parity, give four pictures of 48 * 32 * 3 / 2 = 2304
// bytes, 9216 in all.
Bytes Deinterlace(ThreadPool* pool) {
    const int w = 48, h = 32, P = 48, PH = 32;
    DeinterlaceEngine e(3);
    e.SetThreadPool(pool);
    e.SetFormat(w, h, w, h, 0);
    e.SetMode(1);
    e.SetDoubleRate(1);
    Bytes all;
    for (int t = 0; t < 2; ++t) {
        Bytes in = Noise(static_cast<size_t>(w) * h * 3 / 2, 10u + static_cast<uint32_t>(t));
        VideoFrame f;
        f.planes.buffer = in.data();
        f.fourCC = MakeFourCC('Y', 'V', '1', '2');
        f.startTime = 10;
        f.stopTime = 20;
        for (uint8_t parity : {1, 0}) {
            // A known fill, so a byte the engine leaves unwritten has a fixed value and is
            // compared like the rest.
            Bytes out(static_cast<size_t>(P) * PH * 3 / 2, 0xA5);
            VideoFrame o;
            o.planes.buffer = out.data();
            const bool ok = e.Process(&f, w, h, &o, parity, 1);
            // The frame only borrows the vector's memory. Its pointer is cleared before the frame
            // is destroyed, on the failure path as well, so the destructor never sees a buffer it
            // does not own.
            o.planes.buffer = nullptr;
            if (!ok) {
                f.planes.buffer = nullptr;
                return {};
            }
            all.insert(all.end(), out.begin(), out.end());
        }
        f.planes.buffer = nullptr;
    }
    return all;
}

// Width and height are odd and s differs from w. Both buffer sizes come from the converter itself,
// PlanarBytes only after SetSize has succeeded.
Bytes Convert(ThreadPool* pool) {
    const int w = 35, h = 15, s = 37;
    FormatConverter conv(3);
    conv.SetThreadPool(pool);
    if (!conv.SetSize(w, h)) return {};
    const Bytes src = Noise(FormatConverter::SourceBytes(FormatConverter::kRG24, w, h, s), 3);
    Bytes dst(conv.PlanarBytes(), 0);
    if (!conv.Rgb24ToYuv(src.data(), w, h, s, dst.data(), 1)) return {};
    return dst;
}

Bytes Lighting(ThreadPool* pool) {
    const int w = 96, h = 54;
    DPF_QZRA6 f(3);
    f.SetThreadPool(pool);
    f.SetEnabled(1);
    f.SetLevel(220);
    f.SetSaturationEnabled(1);
    f.SetSaturationLevel(180);
    Bytes all;
    for (int t = 0; t < 2; ++t) {
        Bytes p = Scene(w, h, w, t);
        uint8_t* y = p.data();
        uint8_t* u = y + static_cast<size_t>(w) * h;
        uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
        f.ProcessPlanes(y, u, v, w, h, w);
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

Bytes Artifacts(ThreadPool* pool) {
    const int w = 64, h = 48, pitch = 64;
    ArtifactReducer r(3);
    r.SetThreadPool(pool);
    r.SetSize(w, h);
    const int32_t params[4] = {128, 255, 0, 0};
    Bytes all;
    for (int t = 0; t < 3; ++t) {
        Bytes p = Scene(w, h, pitch, t);
        uint8_t* y = p.data();
        uint8_t* u = y + static_cast<size_t>(pitch) * h;
        uint8_t* v = u + static_cast<size_t>(pitch / 2) * (h / 2);
        r.Process(y, u, v, params, pitch, w, h);
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A plain function pointer suffices because the runners capture nothing; the name goes into the
// failure messages.
struct User {
    const char* name;
    Bytes (*run)(ThreadPool* pool);
};

TEST(BandedWorkThreaded, EveryUserRunsItsBandsInlineOnAnUnstartedPool) {
    const User users[] = {
        {"CropShiftResampler", CropShift}, {"CropRotateWarper", CropRotate}, {"FileDenoiser", Denoise},
        {"DeinterlaceEngine", Deinterlace}, {"FormatConverter", Convert},   {"DPF_QZRA6", Lighting},
        {"ArtifactReducer", Artifacts},
    };
    ThreadPool started;
    ASSERT_TRUE(started.Create(4, 0));
    for (const User& u : users) {
        const Bytes want = u.run(&started);
        // Two refused setups would give two equal empty results, so the comparison below means
        // something only if this one holds.
        ASSERT_FALSE(want.empty()) << u.name;
        ThreadPool never;
        testsupport::Watchdog dog(std::string(u.name) + " on an unstarted pool");
        const Bytes got = u.run(&never);
        // Had the engine started the pool itself, equal pictures would say nothing about running
        // inline.
        EXPECT_FALSE(never.IsRunning()) << u.name;
        EXPECT_EQ(got, want) << u.name;
    }
}

// The helper itself: every band runs exactly once, on the pool or inline.
TEST(BandedWorkThreaded, HelperRunsEveryBandOnceEitherWay) {
    struct Band {
        // Atomic because pool threads may raise it while the test thread waits to read it.
        std::atomic<int> runs{0};
    };
    auto body = [](void* a) { static_cast<Band*>(a)->runs.fetch_add(1); };
    ThreadPool started, never;
    ASSERT_TRUE(started.Create(2, 0));
    for (ThreadPool* pool : {&started, &never}) {
        Band bands[5];
        PoolTask tasks[5];
        for (int k = 0; k < 5; ++k) {
            tasks[k].Init(body, &bands[k]);
            tasks[k].SetPool(pool);
        }
        testsupport::Watchdog dog("RunBands");
        // The tasks are set up once and run three times, so they must be reusable. After round 2
        // each count must be 2: a skipped band would show 1, a repeated one 3. Reading right after
        // the call also requires RunBands to return only when its bands are done.
        for (int round = 1; round <= 3; ++round) {
            RunBands(tasks, 5);
            for (int k = 0; k < 5; ++k) ASSERT_EQ(bands[k].runs.load(), round) << k;
        }
    }
}

} // namespace
} // namespace qz
