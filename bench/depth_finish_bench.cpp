// The output thread's depth finishing per frame on the 512 x 400 padded map
// of the 480 x 360 analysis picture: StereoDepthEngine::FinishAndRender with
// the renderer left out (the job has no source frame, so it returns at once),
// at the blur radii of a 1080p side-by-side output (views of 960: s = 2,
// radii 3 and 1) and of an output no larger than the analysis picture (s = 1,
// radii 6 and 2), with the plain kernels and with those the processor allows.
// The steps are timed alone too. "frame_ms" is the wall time of one frame and
// "pct_of_60fps" its share of the 16.67 ms frame period; the output thread is
// serial, and the renderer's time comes on top.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "common/VideoFrame.h"
#include "stereo/DepthSlot.h"
#include "stereo/StereoDepthEngine.h"

namespace {

using namespace qz;

constexpr int kAw = 480, kAh = 360, kPw = 512, kPh = 400;
constexpr size_t kPlane = size_t(kPw) * kPh;
constexpr double kFramePeriodMs = 1000.0 / 60.0;

// An engine at one output size with a slot that looks like an estimate: a
// few flat segments, a moving field with some unreliable blocks, a band that
// leaves letterbox rows.
struct Setup {
    std::unique_ptr<StereoDepthEngine> engine;
    VideoFrame job, analysis;
    std::vector<uint8_t> luma = std::vector<uint8_t>(kPlane), output;
    DepthSlot* slot = nullptr;

    Setup(int outputWidth, int outputHeight, Isa level) : output(size_t(outputWidth) * outputHeight * 3 / 2) {
        // The engine takes its kernels when it is made.
        GlobalCpu().ForceIsa(level);
        engine = std::make_unique<StereoDepthEngine>(1);
        GlobalCpu().RestoreIsa();
        FrameInfo a = MakeFrameInfo(kAw, kAh);
        a.pitch = kPw;
        engine->SetFrameInfo(&a, kPw, kPh, outputWidth, outputHeight, outputWidth, 1920, 1080, 1952);
        engine->Reset();
        slot = engine->slots.At(0);
        std::mt19937 rng(5);
        for (int y = 0; y < kPh; ++y)
            for (int x = 0; x < kPw; ++x) {
                slot->depthMap[size_t(y) * kPw + x] = uint8_t(((x / 96) * 53 + (y / 80) * 31) & 255);
                luma[size_t(y) * kPw + x] = uint8_t(x + 2 * y + (rng() & 15));
                engine->lastDepth[size_t(y) * kPw + x] = uint8_t(((x / 90) * 47 + (y / 70) * 29) & 255);
            }
        for (int i = 0; i < (kPw / 16) * (kPh / 16); ++i) {
            BlockRecord& r = slot->records[i];
            r = BlockRecord{};
            r.mvx = int(rng() % 7) - 3;
            r.mvy = int(rng() % 5) - 2;
            r.flags = (rng() % 5 == 0) ? 3 : 1;
        }
        slot->sceneChange = 0;
        slot->activeTop = 8;
        slot->activeBottom = 187;
        slot->focusX = 256;
        slot->focusY = 220;
        analysis.planes.y = luma.data();
        job.analysisCur = &analysis;
        job.depthSlot = slot;
        job.info = MakeFrameInfo(1920, 1080, outputWidth, outputHeight);
        const size_t y = size_t(outputWidth) * outputHeight;
        job.outputPlanes.y = output.data();
        job.outputPlanes.v = output.data() + y;
        job.outputPlanes.u = output.data() + y * 5 / 4;
    }
};

// Share of the 60 fps frame period one iteration takes, in percent.
void Report(benchmark::State& st, double seconds) {
    if (st.iterations() == 0) return;
    const double ms = seconds * 1e3 / double(st.iterations());
    st.counters["frame_ms"] = ms;
    st.counters["pct_of_60fps"] = 100.0 * ms / kFramePeriodMs;
}

enum class Step { Whole, Prior, Blend, Copy, BlurFirst, LumaCue, BlurSecond };

void Run(benchmark::State& st, int ow, int oh, Isa level, Step step) {
    if (int(level) > int(GlobalCpu().Level())) {
        st.SkipWithError("processor level not available");
        return;
    }
    Setup s(ow, oh, level);
    StereoDepthEngine& e = *s.engine;
    // s = 2 for 1920 x 1080 (radii 3, 1); s = 1 for 960 x 540 (6, 2).
    const bool large = ow >= 1920;
    const int first = large ? 3 : 6, second = large ? 1 : 2;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : st) {
        switch (step) {
        case Step::Whole: e.FinishAndRender(&s.job); break;
        case Step::Prior: e.ApplyCentrePrior(s.slot); break;
        case Step::Blend: e.BlendPreviousDepth(s.slot); break;
        case Step::Copy: std::memcpy(e.lastDepth, s.slot->depthMap, kPlane); break;
        case Step::BlurFirst: e.BlurDepth(s.slot, first); break;
        case Step::LumaCue: e.AddLumaCue(&s.job, s.slot); break;
        case Step::BlurSecond: e.BlurDepth(s.slot, second); break;
        }
        benchmark::DoNotOptimize(s.slot->depthMap[1000]);
        benchmark::ClobberMemory();
    }
    Report(st, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void Register(const std::string& name, int ow, int oh, Step step) {
    for (Isa level : {Isa::Scalar, Isa::SSE2}) {
        const std::string full = name + (level == Isa::Scalar ? "/ref" : "/sse2");
        benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State& st) { Run(st, ow, oh, level, step); })
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    struct Size {
        const char* name;
        int ow, oh;
    };
    for (const Size& z : {Size{"s2_1080p", 1920, 1080}, Size{"s1_960x540", 960, 540}}) {
        const std::string n = std::string("DepthFinish/") + z.name;
        Register(n + "/whole", z.ow, z.oh, Step::Whole);
        Register(n + "/prior", z.ow, z.oh, Step::Prior);
        Register(n + "/blend_fill", z.ow, z.oh, Step::Blend);
        Register(n + "/history_copy", z.ow, z.oh, Step::Copy);
        Register(n + "/blur_first", z.ow, z.oh, Step::BlurFirst);
        Register(n + "/luma_cue", z.ow, z.oh, Step::LumaCue);
        Register(n + "/blur_second", z.ow, z.oh, Step::BlurSecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
