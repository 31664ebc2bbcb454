// Depth stereo engine per 1080p frame, on the threads that run it: the
// intake thread's work (the 4-tap copy to the 480 x 360 analysis picture,
// edge padding, motion field, scene test, slot claim and copies) and the
// worker's depth estimate. Goal: 1080p at 60 fps or more on 8 workers, so
// the serial intake must stay under 16.7 ms and the estimate, spread over 8
// workers, under 8 x 16.7 ms = 133 ms. Then the motion field's endpoint error
// on synthetic pans of known shift, at the scaled analysis size (1080p in)
// and at the source's own size (720 x 480 in, a 1920-wide output).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/VideoFrame.h"
#include "stereo/DepthSlot.h"
#include "stereo/StereoDepthEngine.h"
#include "stereo/StereoDepthEngineFrames.h"

namespace {

using qz::FrameInfo;
using qz::StereoDepthEngine;
using qz::VideoFrame;

// Smooth value noise in two octaves with a little grain: stands in for a
// natural picture; defined everywhere, so a shifted copy is exact.
class Scene {
public:
    explicit Scene(uint32_t seed) : coarse_(kCells * kCells), fine_(kCells * kCells) {
        std::mt19937 rng(seed);
        for (auto& c : coarse_) c = static_cast<uint8_t>(rng());
        for (auto& f : fine_) f = static_cast<uint8_t>(rng());
    }
    uint8_t At(int x, int y) const {
        const int c = Noise(coarse_, x, y, 32), f = Noise(fine_, x, y, 8);
        const int grain = static_cast<int>((static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) >> 29) - 4;
        const int v = (c * 5 + f * 3) / 8 + grain;
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }

private:
    static constexpr int kCells = 256;
    static int Noise(const std::vector<uint8_t>& g, int x, int y, int cell) {
        const int gx = FloorDiv(x, cell), gy = FloorDiv(y, cell);
        const int fx = x - gx * cell, fy = y - gy * cell;
        auto at = [&](int i, int j) { return g[static_cast<size_t>(Wrap(j) * kCells + Wrap(i))]; };
        const int top = at(gx, gy) * (cell - fx) + at(gx + 1, gy) * fx;
        const int bottom = at(gx, gy + 1) * (cell - fx) + at(gx + 1, gy + 1) * fx;
        return (top * (cell - fy) + bottom * fy) / (cell * cell);
    }
    static int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
    static int Wrap(int i) { return ((i % kCells) + kCells) % kCells; }
    std::vector<uint8_t> coarse_, fine_;
};

FrameInfo FixedAnalysis() {
    FrameInfo a;
    a.width = 480;
    a.height = 360;
    a.pitch = 512;
    a.bufferStride = 480;
    a.bufferHeight = 368;
    return a;
}

// An engine as the pipeline sets it up for w x h in, ow x oh out.
struct Rig {
    StereoDepthEngine engine;
    bool scaled;
    FrameInfo analysis;
    Rig(int w, int h, int ow, int oh, int workers) : engine(workers) {
        const FrameInfo source = qz::depthtest::SourceInfo(w, h);
        scaled = w > ow / 2;
        analysis = scaled ? FixedAnalysis() : source;
        const int pw = scaled ? 512 : source.pitch, ph = scaled ? 400 : qz::depthtest::PaddedOf(h);
        engine.SetFrameInfo(&analysis, pw, ph, ow, oh, ow, w, h, source.pitch);
        engine.EnableAnalysisScalers(scaled, &source, &analysis);
        engine.Reset();
    }
    std::unique_ptr<VideoFrame> Source(int w, int h, const Scene& s, int dx, int dy) {
        auto f = qz::depthtest::MakeSource(w, h, [&](int x, int y) { return s.At(x - dx, y - dy); });
        if (scaled) f->CreateChild(&analysis, 512, 400);
        return f;
    }
};

// One job through the intake, its slot then freed as the output thread would.
qz::DepthSlot* Push(StereoDepthEngine& e, VideoFrame* prev, VideoFrame* cur) {
    VideoFrame job;
    job.prevSource = prev;
    job.nextSource = cur;
    e.PushFrame(&job);
    if (job.depthSlot) job.depthSlot->event.Set();
    return job.depthSlot;
}

// Intake of a panning 1080p clip: each frame is new (scaled once), the
// previous one already scaled.
void BM_Intake1080p(benchmark::State& st) {
    const int ow = static_cast<int>(st.range(0));
    Rig rig(1920, 1080, ow, 1080, 8);
    Scene scene(1);
    constexpr int kFrames = 8;
    std::vector<std::unique_ptr<VideoFrame>> clip;
    for (int i = 0; i < kFrames; ++i) clip.push_back(rig.Source(1920, 1080, scene, 8 * i, -3 * i));
    int i = 0;
    for (auto _ : st) {
        VideoFrame* prev = clip[static_cast<size_t>(i % kFrames)].get();
        VideoFrame* cur = clip[static_cast<size_t>((i + 1) % kFrames)].get();
        cur->analysisReady = 0; // new content, as after the queue's copy
        benchmark::DoNotOptimize(Push(rig.engine, prev, cur));
        ++i;
    }
    st.counters["budget_ms_60fps"] = 1000.0 / 60.0;
    st.SetLabel(rig.scaled ? "scaled to 480x360" : "analysed at source size");
}
BENCHMARK(BM_Intake1080p)->Arg(1920)->Arg(3840)->ArgName("output_width")->Unit(benchmark::kMillisecond);

// The intake's steps alone, on the same clip.
void BM_IntakeSteps1080p(benchmark::State& st) {
    const int step = static_cast<int>(st.range(0));
    Rig rig(1920, 1080, 1920, 1080, 8);
    Scene scene(1);
    auto a = rig.Source(1920, 1080, scene, 0, 0);
    auto b = rig.Source(1920, 1080, scene, 8, -3);
    Push(rig.engine, a.get(), a.get());
    VideoFrame job;
    job.prevSource = a.get();
    job.nextSource = b.get();
    rig.engine.PrepareFrames(&job);
    qz::SceneChangeDetector scene2;
    scene2.SetGeometry(480, 360, 512);
    for (auto _ : st) {
        switch (step) {
        case 0:
            b->analysisReady = 0;
            rig.engine.PrepareFrames(&job);
            break;
        case 1: rig.engine.EstimateMotionField(&job); break;
        case 2:
            benchmark::DoNotOptimize(scene2.IsSceneChange(rig.engine.previousLuma + 16 * 512 + 16,
                                                          job.analysisCur->planes.y + 16 * 512 + 16));
            break;
        }
        benchmark::ClobberMemory();
    }
    static const char* kNames[] = {"scaling (current frame)", "padding + motion field", "scene test"};
    st.SetLabel(kNames[step]);
}
BENCHMARK(BM_IntakeSteps1080p)->DenseRange(0, 2)->ArgName("step")->Unit(benchmark::kMillisecond);

// The worker's estimate of one analysis picture (one worker's share).
void BM_Estimate1080p(benchmark::State& st) {
    const int ow = static_cast<int>(st.range(0));
    Rig rig(1920, 1080, ow, 1080, 1);
    Scene scene(1);
    auto a = rig.Source(1920, 1080, scene, 0, 0);
    auto b = rig.Source(1920, 1080, scene, 8, -3);
    Push(rig.engine, a.get(), a.get());
    VideoFrame job;
    job.prevSource = a.get();
    job.nextSource = b.get();
    rig.engine.PushFrame(&job);
    if (!job.depthSlot) {
        st.SkipWithError("no slot");
        return;
    }
    for (auto _ : st) {
        rig.engine.EstimateDepth(0, &job);
        benchmark::ClobberMemory();
    }
    job.depthSlot->event.Set();
    st.counters["budget_ms_8_workers_60fps"] = 8 * 1000.0 / 60.0;
    st.SetLabel(rig.scaled ? "480x360 analysis" : "analysed at source size");
}
BENCHMARK(BM_Estimate1080p)->Arg(1920)->Arg(3840)->ArgName("output_width")->Unit(benchmark::kMillisecond);

// Endpoint error of the motion field of a pan of known shift (source
// pixels), over the blocks whose match lies inside the picture.
void BM_MotionEndpointError(benchmark::State& st) {
    const bool scaled = st.range(0) != 0;
    const int dx = static_cast<int>(st.range(1)), dy = static_cast<int>(st.range(2));
    const int w = scaled ? 1920 : 720, h = scaled ? 1080 : 480;
    Rig rig(w, h, 1920, 1080, 1);
    Scene scene(7);
    auto a = rig.Source(w, h, scene, 0, 0);
    auto b = rig.Source(w, h, scene, dx, dy);
    // The truth in analysis pixels: the vectors point back along the pan.
    const double tx = -dx * static_cast<double>(rig.analysis.width) / w;
    const double ty = -dy * static_cast<double>(rig.analysis.height) / h;
    double epe = 0, exact = 0, count = 0;
    for (auto _ : st) {
        rig.engine.Reset();
        Push(rig.engine, a.get(), a.get());
        a->analysisReady = 1;
        b->analysisReady = 0;
        qz::DepthSlot* s = Push(rig.engine, a.get(), b.get());
        if (!s) {
            st.SkipWithError("no slot");
            return;
        }
        const int BX = rig.engine.paddedWidth / 16, BY = rig.engine.paddedHeight / 16;
        const int mx = 2 + static_cast<int>(std::abs(tx)) / 16, my = 2 + static_cast<int>(std::abs(ty)) / 16;
        epe = exact = count = 0;
        for (int by = my; by < BY - my; ++by)
            for (int bx = mx; bx < BX - mx; ++bx) {
                const qz::BlockRecord& r = s->records[by * BX + bx];
                const double e = std::hypot(r.mvx - tx, r.mvy - ty);
                epe += e;
                exact += e < 0.5 ? 1 : 0;
                count += 1;
            }
    }
    st.counters["endpoint_error_px"] = epe / count;
    st.counters["within_half_px"] = exact / count;
    st.SetLabel(std::string(scaled ? "1920x1080 -> 480x360" : "720x480 at source size") + ", truth (" +
                std::to_string(tx).substr(0, 5) + ", " + std::to_string(ty).substr(0, 5) + ")");
}
BENCHMARK(BM_MotionEndpointError)
    ->Args({1, 0, 0})
    ->Args({1, 8, -6})
    ->Args({1, 20, 9})
    ->Args({1, 40, -30})
    ->Args({1, 6, 4}) // not a whole analysis pixel
    ->Args({0, 5, -3})
    ->Args({0, 12, 7})
    ->Args({0, 30, -20})
    ->ArgNames({"scaled", "dx", "dy"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
