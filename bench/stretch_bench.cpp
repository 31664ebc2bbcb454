// The aspect stretch on whole 1080p 4:2:0 frames, in place, with its maps
// built once before the timed loop: 4:3 content cut to a zoom at strength
// 50, 4:3 content stretched without a cut at strength 100 (the non-linear
// column map over the whole width), and 21:9 content cut top and bottom.
// Every thread warps its own frame with its own filter; "fps" is frames
// per second per thread.
//
// After the timed entries, when ffmpeg is on PATH, the zoom is run once
// more single-threaded on 60 fixed frames beside ffmpeg's bicubic `scale`
// of the same inner rectangle back to 1920x1080 (crop, then scale, one
// thread everywhere). ffmpeg's figure is its wall time with the filters
// minus its wall time with a null filter on the same input. Pass
// --no_ffmpeg_compare to leave the comparison out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FfmpegCompare.h"
#include "common/CpuCount.h"
#include "filters/DPF_Quenteline.h"

namespace {

constexpr int kW = benchffmpeg::kSrcW, kH = benchffmpeg::kSrcH;
using Clock = std::chrono::steady_clock;

struct Geometry {
    const char* name;
    int ax, ay, strength, amount;
};
constexpr Geometry kGeometries[] = {
    {"zoom4x3/s50", 4, 3, 50, 100}, {"stretch4x3/s100", 4, 3, 100, 0}, {"wide21x9/s100", 21, 9, 100, 100}};

// A frame at the library's layout over one owned buffer.
class BenchFrame {
public:
    BenchFrame() {
        const size_t luma = size_t(pitch_) * qz::Pad16(kH);
        bytes_.assign(luma * 3 / 2, 0);
        frame.info = qz::MakeFrameInfo(kW, kH);
        frame.planes.buffer = frame.planes.y = frame.planes.innerY = bytes_.data();
        frame.planes.v = frame.planes.innerV = bytes_.data() + luma;
        frame.planes.u = frame.planes.innerU = bytes_.data() + luma * 5 / 4;
    }
    ~BenchFrame() { frame.planes = qz::PlaneSet{}; }
    // From a packed yuv420p picture.
    void Load(const uint8_t* src) {
        const size_t ySize = size_t(kW) * kH;
        const uint8_t* from[3] = {src, src + ySize, src + ySize + ySize / 4};
        uint8_t* to[3] = {frame.planes.y, frame.planes.u, frame.planes.v};
        for (int p = 0; p < 3; ++p) {
            const int w = p ? kW / 2 : kW, h = p ? kH / 2 : kH, pitch = p ? pitch_ / 2 : pitch_;
            for (int r = 0; r < h; ++r) std::memcpy(to[p] + size_t(r) * pitch, from[p] + size_t(r) * w, size_t(w));
        }
    }
    qz::VideoFrame frame;

private:
    const int pitch_ = qz::Pad16(kW);
    std::vector<uint8_t> bytes_;
};

void Configure(qz::DPF_Quenteline& filter, const Geometry& g) {
    const qz::FrameInfo fi = qz::MakeFrameInfo(kW, kH);
    filter.SetFrameInfo(&fi);
    filter.SetParams(g.ax, g.ay, g.strength, g.amount, 0);
    filter.ComputeGeometry(kW, kH);
}

void Stretch(benchmark::State& st, Geometry g) {
    BenchFrame f;
    std::vector<uint8_t> picture = benchffmpeg::MakeTestFrames(1);
    f.Load(picture.data());
    qz::DPF_Quenteline filter;
    Configure(filter, g);
    filter.Process(&f.frame); // builds the maps
    for (auto _ : st) {
        filter.Process(&f.frame);
        benchmark::DoNotOptimize(f.frame.planes.y);
        benchmark::ClobberMemory();
    }
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

void CompareWithFfmpeg() {
    using namespace benchffmpeg;
    std::printf("\nSide by side with ffmpeg crop + scale (bicubic), %d frames 1920x1080 yuv420p, 1 thread:\n",
                kCompareFrames);
    const std::vector<uint8_t> frames = MakeTestFrames(kCompareFrames);
    const TempFile file(frames);
    if (!file.made) {
        std::printf("ffmpeg comparison skipped: no temporary file\n");
        return;
    }
    if (!file.ok || FfmpegSeconds(file.name, "null") < 0) {
        std::printf("ffmpeg comparison skipped: ffmpeg did not run on the test frames\n");
        return;
    }
    const CorePin pin;
    BenchFrame f;
    qz::DPF_Quenteline filter;
    Configure(filter, kGeometries[0]); // margins 240 / 240: inner 1440x1080
    f.Load(frames.data());
    filter.Process(&f.frame);
    const size_t frameSize = size_t(kW) * kH * 3 / 2;
    const std::string ffFilter = "crop=1440:1080:240:0,scale=1920:1080:flags=bicubic";
    double oursBest = -1, ffBest = -1, baseBest = -1;
    bool failed = false;
    for (int run = 0; run < kCompareRuns && !failed; ++run) {
        Clock::duration total{};
        for (int i = 0; i < kCompareFrames; ++i) {
            f.Load(frames.data() + frameSize * i); // not timed, like ffmpeg's input side
            const auto t0 = Clock::now();
            filter.Process(&f.frame);
            total += Clock::now() - t0;
            benchmark::ClobberMemory();
        }
        const double o = std::chrono::duration<double>(total).count();
        const double ff = FfmpegSeconds(file.name, ffFilter), b = FfmpegSeconds(file.name, "null");
        failed = ff < 0 || b < 0;
        KeepBest(oursBest, o);
        KeepBest(ffBest, ff);
        KeepBest(baseBest, b);
    }
    std::printf("%-28s %10s\n", "", "fps");
    std::printf("%-28s %10.1f\n", "ours zoom 4:3, strength 50", kCompareFrames / oursBest);
    if (failed)
        std::printf("%-28s %10s\n", "ffmpeg crop + scale bicubic", "failed");
    else if (ffBest <= baseBest)
        std::printf("%-28s %10s\n", "ffmpeg crop + scale bicubic", "n/a");
    else {
        const double ffFps = kCompareFrames / (ffBest - baseBest);
        std::printf("%-28s %10.1f\n", "ffmpeg crop + scale bicubic", ffFps);
        std::printf("%-28s %10.2f\n", "ours / ffmpeg", kCompareFrames / oursBest / ffFps);
    }
    std::printf("(best of %d runs each; ffmpeg: filters minus a null filter%s)\n", kCompareRuns,
                pin.pinned ? "; both pinned to one core" : "");
}

} // namespace

int main(int argc, char** argv) {
    const bool ffmpeg = benchffmpeg::OnPath("ffmpeg");
    const bool compare = benchffmpeg::WantCompare(ffmpeg, argc, argv);
    benchffmpeg::AddCompareContext(ffmpeg, compare, "not installed: no side-by-side figures");
    benchmark::AddCustomContext("isa", qz::GlobalCpu().HasSSE2() ? "SSE2" : "scalar");
    for (const Geometry& g : kGeometries)
        benchmark::RegisterBenchmark((std::string("Stretch1080p/") + g.name).c_str(),
                                     [g](benchmark::State& st) { Stretch(st, g); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Threads(1)
            ->Threads(4);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (compare)
        CompareWithFfmpeg();
    else if (!ffmpeg)
        std::printf("\nffmpeg not found on PATH: side-by-side comparison skipped\n");
    return 0;
}
