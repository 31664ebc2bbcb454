// Depth estimator time per frame for the 480 x 360 analysis picture (padded
// 512 x 400) on one thread: the whole estimate, and the clustering and edge
// steps on their own. Goal: well under 8 x 16.7 ms, so that 8 workers keep
// 60 fps. The picture is a pan over smooth texture with two objects moving
// against it; its motion field comes from the block search the depth
// engine runs (range 128, one border block).
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/CpuCount.h"
#include "common/MotionSearch.h"
#include "common/VideoFrame.h"
#include "stereo/DepthEstimator.h"
#include "stereo/DepthSlot.h"

namespace {

using namespace qz;

constexpr int kAw = 480, kAh = 360, kPw = 512, kPh = 400;

// Luma of frame t at analysis pixel (x, y): background panning 3 pixels a
// frame, a skin-toned textured square moving left, a dark disc moving down.
uint8_t Luma(int x, int y, int t) {
    const int bx = x + 3 * t;
    int v = static_cast<int>(110 + 50 * std::sin(bx * 0.037) * std::cos(y * 0.029) + 20 * std::sin(bx * 0.21 + y * 0.17));
    const int sx = 250 - 4 * t, sy = 120;
    if (x >= sx && x < sx + 120 && y >= sy && y < sy + 140) v = 70 + (((x - sx) / 6 + (y - sy) / 6) & 1) * 40;
    const int cx = 110, cy = 150 + 2 * t, dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy < 50 * 50) v = 40 + ((x * 7 + y * 13) & 15);
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

struct Chroma {
    uint8_t u, v;
};
Chroma ChromaAt(int x, int y, int t) {
    const int sx = 250 - 4 * t, sy = 120;
    if (2 * x >= sx && 2 * x < sx + 120 && 2 * y >= sy && 2 * y < sy + 140) return {118, 140};
    return {static_cast<uint8_t>(128 + 20 * std::sin((2 * x + 3 * t) * 0.01)), static_cast<uint8_t>(120 + (y / 30))};
}

struct Scene {
    FrameInfo info;
    VideoFrame analysis;
    DepthSlot slot;
    VideoFrame job;
    DepthEstimator est;

    explicit Scene(uint8_t sceneChange) {
        info.width = kAw;
        info.height = kAh;
        info.pitch = kPw;
        info.bufferStride = kAw;
        info.bufferHeight = 368;
        analysis.info = info;
        analysis.paddedWidth = kPw;
        analysis.paddedHeight = kPh;
        analysis.Allocate(true, false, 16, kPw, kPh);
        if (!slot.AllocBuffers(kPw, kPh)) std::abort();
        if (!est.AllocBuffers(&info, kPw, kPh)) std::abort();
        std::vector<uint8_t> previous(static_cast<size_t>(kPw) * kPh);
        PaintLuma(previous.data(), 0);
        PaintLuma(analysis.planes.y, 1);
        for (int y = 0; y < kPh / 2; ++y)
            for (int x = 0; x < kPw / 2; ++x) {
                const Chroma c = ChromaAt(std::clamp(x - 8, 0, kAw / 2 - 1), std::clamp(y - 8, 0, kAh / 2 - 1), 1);
                analysis.planes.u[y * (kPw / 2) + x] = c.u;
                analysis.planes.v[y * (kPw / 2) + x] = c.v;
            }
        MotionSearch search(1u);
        if (!search.Configure(128, 1, kPw, kPh)) std::abort();
        search.SetPlanes(previous.data(), analysis.planes.y);
        search.PrepareField();
        search.SearchField();
        search.ProjectField(-1);
        std::memcpy(slot.records, search.current, sizeof(BlockRecord) * static_cast<size_t>(search.blockCount));
        slot.sceneChange = sceneChange;
        job.depthSlot = &slot;
        job.analysisCur = &analysis;
    }
    static void PaintLuma(uint8_t* p, int t) {
        for (int y = 0; y < kPh; ++y)
            for (int x = 0; x < kPw; ++x)
                p[y * kPw + x] = Luma(std::clamp(x - 16, 0, kAw - 1), std::clamp(y - 16, 0, kAh - 1), t);
    }
};

void BM_Estimate(benchmark::State& st) {
    Scene s(static_cast<uint8_t>(st.range(0)));
    for (auto _ : st) {
        s.est.Estimate(&s.job);
        benchmark::DoNotOptimize(s.slot.depthMap[kPw * 200 + 256]);
    }
    st.counters["rounds"] = s.est.rounds;
    st.counters["merge_passes"] = s.est.mergePasses;
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Estimate)->ArgName("scene_change")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Cluster(benchmark::State& st) {
    const bool ssse3 = st.range(0) != 0;
    if (ssse3 && !GlobalCpu().HasSSSE3()) {
        st.SkipWithError("no SSSE3");
        return;
    }
    Scene s(0);
    s.est.Estimate(&s.job);
    s.est.UseKernels(ssse3 ? Isa::SSSE3 : Isa::SSE2);
    for (auto _ : st) {
        s.est.Cluster();
        benchmark::DoNotOptimize(s.est.labels[100 * 256 + 100]);
    }
}
BENCHMARK(BM_Cluster)->ArgName("ssse3")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DetectEdges(benchmark::State& st) {
    Scene s(0);
    s.est.Estimate(&s.job);
    for (auto _ : st) {
        s.est.DetectEdges(&s.analysis);
        benchmark::DoNotOptimize(s.est.edgeMap[100 * kAw + 100]);
    }
}
BENCHMARK(BM_DetectEdges)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
