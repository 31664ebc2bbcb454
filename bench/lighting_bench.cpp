// The lighting filter on 1920x1080 4:2:0 frames (lighting 200, saturation
// 200: analysis, tables and both pool passes), by worker count 1, 2, 4 and
// 8; each worker count has a pool of as many threads. "fps" is frames per
// second of the whole filter, the caller waiting for its passes.
//
// After the timed entries, when ffmpeg is on PATH, 60 fixed test frames go
// through our filter (1 and 8 workers) and through ffmpeg's `normalize` and
// `eq` filters, and the rates are printed side by side. ffmpeg's figure is
// its wall time with the filter minus its wall time with a null filter on the
// same input, so that reading the file and start-up are not counted. Pass
// --no_ffmpeg_compare to leave the comparison out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FfmpegCompare.h"
#include "common/CpuCount.h"
#include "common/ThreadPool.h"
#include "pipeline/DPF_QZRA6.h"

namespace {

constexpr int kW = benchffmpeg::kSrcW, kH = benchffmpeg::kSrcH;
constexpr size_t kLuma = size_t(kW) * kH, kChroma = kLuma / 4, kFrame = kLuma + 2 * kChroma;
constexpr int kCompareFrames = 60;
constexpr int kCompareRuns = 5; // best of, for both sides

using Clock = std::chrono::steady_clock;

// Packed yuv420p frames: a letterboxed, slowly moving scene of gradients,
// skin-toned and bluish patches and noise, so that bars, curve and both
// passes all have work.
std::vector<uint8_t> MakeTestFrames(int count) {
    std::vector<uint8_t> out(kFrame * size_t(count));
    std::mt19937 rng(9);
    for (int f = 0; f < count; ++f) {
        uint8_t* y = out.data() + kFrame * size_t(f);
        uint8_t* u = y + kLuma;
        uint8_t* v = u + kChroma;
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                const bool bar = r < 132 || r >= kH - 132;
                y[size_t(r) * kW + c] =
                    bar ? uint8_t(16 + (rng() & 3)) : uint8_t(30 + ((c / 8 + r / 5 + 3 * f) % 190) + (rng() & 15));
            }
        for (int r = 0; r < kH / 2; ++r)
            for (int c = 0; c < kW / 2; ++c) {
                const size_t at = size_t(r) * (kW / 2) + c;
                const int patch = (c / 120 + r / 90) % 3; // neutral, skin, bluish
                u[at] = uint8_t((patch == 1 ? 105 : patch == 2 ? 165 : 128 + (c % 40) - 20) + (rng() & 3));
                v[at] = uint8_t((patch == 1 ? 160 : patch == 2 ? 105 : 128 + (r % 30) - 15) + (rng() & 3));
            }
    }
    return out;
}

struct Lighting {
    qz::ThreadPool pool;
    std::unique_ptr<qz::DPF_QZRA6> filter;
    explicit Lighting(int workers) {
        // A pool that cannot start leaves the bands to this thread.
        (void)pool.Create(workers, 0);
        filter = std::make_unique<qz::DPF_QZRA6>(workers);
        filter->SetThreadPool(&pool);
        filter->SetEnabled(1);
        filter->SetLevel(200);
        filter->SetSaturationEnabled(1);
        filter->SetSaturationLevel(200);
    }
    void Run(uint8_t* frame) { filter->ProcessPlanes(frame, frame + kLuma, frame + kLuma + kChroma, kW, kH, kW); }
};

void LightFrames(benchmark::State& st, int workers) {
    static const std::vector<uint8_t> frames = MakeTestFrames(8);
    Lighting l(workers);
    if (!l.pool.IsRunning()) {
        st.SkipWithError("no pool");
        return;
    }
    std::vector<uint8_t> work(kFrame);
    int i = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(work.data(), frames.data() + kFrame * size_t(i++ & 7), kFrame);
        st.ResumeTiming();
        l.Run(work.data());
        benchmark::ClobberMemory();
    }
    st.counters["fps"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

// Our filter over all test frames, each copied in before (not timed).
double OursSeconds(Lighting& l, const std::vector<uint8_t>& frames, std::vector<uint8_t>& work) {
    Clock::duration total{};
    for (int i = 0; i < kCompareFrames; ++i) {
        std::memcpy(work.data(), frames.data() + kFrame * size_t(i), kFrame);
        const auto t0 = Clock::now();
        l.Run(work.data());
        total += Clock::now() - t0;
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(total).count();
}

void CompareWithFfmpeg() {
    std::printf("\nSide by side with ffmpeg, %d frames 1920x1080 yuv420p:\n", kCompareFrames);
    const std::vector<uint8_t> frames = MakeTestFrames(kCompareFrames);
    const benchffmpeg::TempFile file(frames);
    if (!file.made) {
        std::printf("ffmpeg comparison skipped: no temporary file\n");
        return;
    }
    if (!file.ok || benchffmpeg::FfmpegSeconds(file.name, "null", 1) < 0) {
        std::printf("ffmpeg comparison skipped: ffmpeg did not run on the test frames\n");
        return;
    }
    std::vector<uint8_t> work(kFrame);
    struct Ours {
        int workers;
        double best = -1;
    } ours[] = {{1}, {8}};
    for (Ours& o : ours) {
        Lighting l(o.workers);
        OursSeconds(l, frames, work); // first touch, curve settling
        for (int run = 0; run < kCompareRuns; ++run) {
            benchffmpeg::KeepBest(o.best, OursSeconds(l, frames, work));
        }
    }
    struct Theirs {
        const char* filter;
        int threads;
    } theirs[] = {{"normalize", 1}, {"normalize", 8}, {"eq=contrast=1.2:saturation=1.5", 1},
                  {"eq=contrast=1.2:saturation=1.5", 8}};
    std::printf("%-34s %8s %10s %14s %14s\n", "ffmpeg filter", "threads", "ffmpeg fps", "ours 1w / ff", "ours 8w / ff");
    for (const Theirs& t : theirs) {
        double ffBest = -1, baseBest = -1;
        bool failed = false;
        for (int run = 0; run < kCompareRuns && !failed; ++run) {
            const double f = benchffmpeg::FfmpegSeconds(file.name, t.filter, t.threads);
            const double b = benchffmpeg::FfmpegSeconds(file.name, "null", t.threads);
            failed = f < 0 || b < 0;
            benchffmpeg::KeepBest(ffBest, f);
            benchffmpeg::KeepBest(baseBest, b);
        }
        if (failed || ffBest <= baseBest) {
            std::printf("%-34s %8d %10s %14s %14s\n", t.filter, t.threads, failed ? "failed" : "n/a", "-", "-");
            continue;
        }
        const double ffFps = kCompareFrames / (ffBest - baseBest);
        std::printf("%-34s %8d %10.1f %14.2f %14.2f\n", t.filter, t.threads, ffFps, kCompareFrames / ours[0].best / ffFps,
                    kCompareFrames / ours[1].best / ffFps);
    }
    std::printf("ours: lighting 200 + saturation 200, %.1f fps with 1 worker, %.1f fps with 8 workers\n",
                kCompareFrames / ours[0].best, kCompareFrames / ours[1].best);
    std::printf("(best of %d runs each; ffmpeg: wall time with the filter minus with a null filter)\n", kCompareRuns);
}

} // namespace

int main(int argc, char** argv) {
    const bool ffmpeg = benchffmpeg::OnPath("ffmpeg");
    const bool compare = benchffmpeg::WantCompare(ffmpeg, argc, argv);
    benchffmpeg::AddCompareContext(ffmpeg, compare, "not installed: no side-by-side normalize and eq figures");
    benchmark::AddCustomContext("isa", qz::GlobalCpu().HasSSE2() ? "SSE2" : "scalar");
    for (int workers : {1, 2, 4, 8}) {
        const std::string name = "Lighting1080p/workers:" + std::to_string(workers);
        benchmark::RegisterBenchmark(name.c_str(), [workers](benchmark::State& st) { LightFrames(st, workers); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (compare)
        CompareWithFfmpeg();
    else if (!ffmpeg)
        std::printf("\nffmpeg not found on PATH: side-by-side comparison with normalize and eq skipped\n");
    return 0;
}
