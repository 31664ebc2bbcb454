// The output scaler on whole 4:2:0 frames: 1920x1080 to 3840x2160 and to
// 1280x720 through FrameResizer::ScaleFrame, luma with the 4-tap kernel or
// bilinear, chroma always bilinear. Every thread scales its own frame with
// its own resizer, as each pipeline worker does; "fps" is frames per second
// per thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>

#include "common/CpuCount.h"
#include "pipeline/FrameResizer.h"

namespace {

constexpr int kSrcW = 1920, kSrcH = 1080;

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

bool OnPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs(path);
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string file = dirs.substr(start, end - start) + "/" + name;
        struct stat sb {};
        if (end > start && stat(file.c_str(), &sb) == 0 && (sb.st_mode & S_IXUSR)) return true;
        start = end + 1;
    }
    return false;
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
    const bool ffmpeg = OnPath("ffmpeg");
    benchmark::AddCustomContext("ffmpeg", ffmpeg ? "installed, but not run by this bench"
                                                 : "not installed: no side-by-side scale (lanczos, bilinear) figures");
    benchmark::AddCustomContext("isa", qz::GlobalCpu().HasSSE2() ? "SSE2" : "scalar");
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
