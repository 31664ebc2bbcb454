// The output scaler on whole 4:2:0 frames: 1920x1080 to 3840x2160 and to
// 1280x720 through FrameResizer::ScaleFrame, luma with the 4-tap kernel or
// bilinear, chroma always bilinear. Every thread scales its own frame with
// its own resizer, as each pipeline worker does; "fps" is frames per second
// per thread.
//
// After the timed entries, when ffmpeg is on PATH, the same targets and
// kernels are run once more single-threaded on 60 fixed test frames, through
// our scaler and through ffmpeg's scale filter (one thread everywhere), and
// printed side by side. ffmpeg's figure is its wall time with the scale
// filter minus its wall time on the same input with a null filter, so that
// reading the file and process start-up are not counted as scaling. Pass
// --no_ffmpeg_compare to leave the comparison out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FfmpegCompare.h"
#include "common/CpuCount.h"
#include "pipeline/FrameResizer.h"

namespace {

using benchffmpeg::kCompareFrames;
using benchffmpeg::kCompareRuns;
using benchffmpeg::kSrcH;
using benchffmpeg::kSrcW;

void ScaleFrames(benchmark::State& st, int dw, int dh, uint32_t kernel) {
    const int stride = qz::Pad16(kSrcW), rows = qz::Pad16(kSrcH);
    qz::VideoFrame frame;
    frame.info.width = kSrcW, frame.info.height = kSrcH, frame.info.pitch = stride;
    frame.info.bufferStride = stride, frame.info.bufferHeight = rows;
    frame.info.outputWidth = dw, frame.info.outputHeight = dh;
    if (!frame.Allocate(false, true, 0, stride, rows)) {
        st.SkipWithError("no frame");
        return;
    }
    std::mt19937 rng(static_cast<uint32_t>(st.thread_index() + 1));
    for (size_t i = 0; i < frame.PlaneBufferBytes(); ++i) frame.planes.buffer[i] = static_cast<uint8_t>(rng());
    qz::FrameResizer resizer;
    resizer.Init(kSrcW, kSrcH, stride, stride + 32, dw, dh, dw);
    const uint32_t params[3] = {0, 0, kernel};
    for (auto _ : st) {
        resizer.ScaleFrame(&frame, params, 0);
        benchmark::DoNotOptimize(frame.outputPlanes.y);
        benchmark::ClobberMemory();
    }
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

using Clock = std::chrono::steady_clock;

// Our scaler over all test frames on this thread, one frame and resizer
// reused as a pipeline worker does.
class OursRun {
public:
    OursRun(int dw, int dh, uint32_t kernel) : params_{0, 0, kernel} {
        frame_.info.width = kSrcW, frame_.info.height = kSrcH, frame_.info.pitch = stride_;
        frame_.info.bufferStride = stride_, frame_.info.bufferHeight = qz::Pad16(kSrcH);
        frame_.info.outputWidth = dw, frame_.info.outputHeight = dh;
        ok_ = frame_.Allocate(false, true, 0, stride_, qz::Pad16(kSrcH)) &&
              resizer_.Init(kSrcW, kSrcH, stride_, stride_ + 32, dw, dh, dw);
    }

    // Seconds spent in ScaleFrame; negative when the frame could not be made.
    double Seconds(const std::vector<uint8_t>& frames, int count) {
        if (!ok_) return -1;
        const size_t ySize = size_t(kSrcW) * kSrcH, frameSize = ySize * 3 / 2;
        Clock::duration total{};
        for (int i = 0; i < count; ++i) {
            // Loading the frame is not timed, as ffmpeg's input side is
            // taken off its figure too.
            const uint8_t* src = frames.data() + frameSize * i;
            const uint8_t* from[3] = {src, src + ySize, src + ySize + ySize / 4};
            uint8_t* to[3] = {frame_.planes.y, frame_.planes.u, frame_.planes.v};
            for (int p = 0; p < 3; ++p) {
                const int w = p ? kSrcW / 2 : kSrcW, h = p ? kSrcH / 2 : kSrcH, pitch = p ? stride_ / 2 : stride_;
                for (int r = 0; r < h; ++r) std::memcpy(to[p] + size_t(r) * pitch, from[p] + size_t(r) * w, size_t(w));
            }
            const auto t0 = Clock::now();
            resizer_.ScaleFrame(&frame_, params_, 0);
            total += Clock::now() - t0;
            benchmark::DoNotOptimize(frame_.outputPlanes.y);
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(total).count();
    }

private:
    const int stride_ = qz::Pad16(kSrcW);
    const uint32_t params_[3];
    qz::VideoFrame frame_;
    qz::FrameResizer resizer_;
    bool ok_ = false;
};

void CompareWithFfmpeg() {
    std::printf("\nSide by side with ffmpeg scale, %d frames 1920x1080 yuv420p, 1 thread, fps per thread:\n",
                kCompareFrames);
    const std::vector<uint8_t> frames = benchffmpeg::MakeTestFrames(kCompareFrames);
    const benchffmpeg::TempFile file(frames);
    if (!file.made) {
        std::printf("ffmpeg comparison skipped: no temporary file\n");
        return;
    }
    if (!file.ok || benchffmpeg::FfmpegSeconds(file.name, "null") < 0) {
        std::printf("ffmpeg comparison skipped: ffmpeg did not run on the test frames\n");
        return;
    }

    // Both sides on one core: moving between cores made the figures drift
    // by half on a shared machine.
    const benchffmpeg::CorePin pin;
    struct Row {
        const char* target;
        int w, h;
        const char* ours;
        uint32_t kernel;
        const char* ffmpeg; // scale flags
    };
    // Our 4-tap kernel is Lanczos with a = 2, so ffmpeg's lanczos is run at
    // param0=2 as the like-for-like figure, and at its default (a = 3) too.
    // ffmpeg scales chroma with the same kernel as luma; ours always
    // bilinear.
    const Row rows[] = {
        {"3840x2160", 3840, 2160, "lanczos2", qz::PlaneResizer::KernelLanczos2, "lanczos:param0=2"},
        {"3840x2160", 3840, 2160, "lanczos2", qz::PlaneResizer::KernelLanczos2, "lanczos"},
        {"3840x2160", 3840, 2160, "bilinear", qz::PlaneResizer::KernelBilinear, "bilinear"},
        {"1280x720", 1280, 720, "lanczos2", qz::PlaneResizer::KernelLanczos2, "lanczos:param0=2"},
        {"1280x720", 1280, 720, "lanczos2", qz::PlaneResizer::KernelLanczos2, "lanczos"},
        {"1280x720", 1280, 720, "bilinear", qz::PlaneResizer::KernelBilinear, "bilinear"},
    };
    std::printf("%-10s %-9s %10s  %-17s %10s %8s\n", "target", "ours", "ours fps", "ffmpeg flags", "ffmpeg fps",
                "ours/ff");
    for (const Row& r : rows) {
        OursRun ours(r.w, r.h, r.kernel);
        ours.Seconds(frames, 2); // first touch of the output set
        const std::string filter = "scale=" + std::to_string(r.w) + ":" + std::to_string(r.h) + ":flags=" + r.ffmpeg;
        // Runs interleaved and the best of each kept: the machine's speed
        // drifts, and both sides should see the same drift.
        double oursBest = -1, ffBest = -1, baseBest = -1;
        bool failed = false;
        for (int run = 0; run < kCompareRuns && !failed; ++run) {
            const double o = ours.Seconds(frames, kCompareFrames);
            const double f = benchffmpeg::FfmpegSeconds(file.name, filter);
            const double b = benchffmpeg::FfmpegSeconds(file.name, "null");
            failed = o < 0 || f < 0 || b < 0;
            benchffmpeg::KeepBest(oursBest, o);
            benchffmpeg::KeepBest(ffBest, f);
            benchffmpeg::KeepBest(baseBest, b);
        }
        std::printf("%-10s %-9s ", r.target, r.ours);
        if (failed) {
            std::printf("%10s  %-17s %10s %8s\n", "-", r.ffmpeg, "failed", "-");
            continue;
        }
        const double oursFps = kCompareFrames / oursBest;
        std::printf("%10.1f  %-17s ", oursFps, r.ffmpeg);
        // Scaling that costs less than the noise of the baseline has no
        // meaningful rate.
        if (ffBest <= baseBest) {
            std::printf("%10s %8s\n", "n/a", "-");
            continue;
        }
        const double ffFps = kCompareFrames / (ffBest - baseBest);
        std::printf("%10.1f %8.2f\n", ffFps, oursFps / ffFps);
    }
    std::printf("(ffmpeg: best wall time with the scale filter minus best with a null filter, %d runs each%s)\n",
                kCompareRuns, pin.pinned ? "; both pinned to one core" : "");
}

void Register() {
    struct Target {
        const char* name;
        int w, h;
    };
    struct Kernel {
        const char* name;
        uint32_t id;
    };
    for (const Target t : {Target{"to3840x2160", 3840, 2160}, Target{"to1280x720", 1280, 720}})
        for (const Kernel k : {Kernel{"lanczos2", qz::PlaneResizer::KernelLanczos2},
                               Kernel{"bilinear", qz::PlaneResizer::KernelBilinear}}) {
            const std::string name = std::string("ScaleFrame1080p/") + t.name + "/" + k.name;
            benchmark::RegisterBenchmark(name.c_str(), [t, k](benchmark::State& st) { ScaleFrames(st, t.w, t.h, k.id); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Threads(1)
                ->Threads(4);
        }
}

} // namespace

int main(int argc, char** argv) {
    // The reference comparison with ffmpeg's scale filter runs only where
    // ffmpeg is installed; say so rather than leave the column out silently.
    const bool ffmpeg = benchffmpeg::OnPath("ffmpeg");
    const bool compare = benchffmpeg::WantCompare(ffmpeg, argc, argv);
    benchffmpeg::AddCompareContext(ffmpeg, compare, "not installed: no side-by-side scale (lanczos, bilinear) figures");
    benchmark::AddCustomContext("isa", qz::GlobalCpu().HasSSE2() ? "SSE2" : "scalar");
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (compare)
        CompareWithFfmpeg();
    else if (!ffmpeg)
        std::printf("\nffmpeg not found on PATH: side-by-side comparison with its scale filter skipped\n");
    return 0;
}
