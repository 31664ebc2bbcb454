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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

constexpr int kCompareFrames = 60;
constexpr int kCompareRuns = 7; // best of, for both sides

using Clock = std::chrono::steady_clock;

// Packed yuv420p 1920x1080 frames: a moving gradient with noise, so the
// scaler sees detail and edges rather than flat planes.
std::vector<uint8_t> MakeTestFrames(int count) {
    const size_t ySize = size_t(kSrcW) * kSrcH, cSize = ySize / 4, frameSize = ySize + 2 * cSize;
    std::vector<uint8_t> out(frameSize * count);
    std::mt19937 rng(7);
    for (int f = 0; f < count; ++f) {
        uint8_t* y = out.data() + frameSize * f;
        uint8_t* u = y + ySize;
        uint8_t* v = u + cSize;
        for (int r = 0; r < kSrcH; ++r)
            for (int c = 0; c < kSrcW; ++c)
                y[size_t(r) * kSrcW + c] = static_cast<uint8_t>(((c + 4 * f) ^ r) + (rng() & 15));
        for (int r = 0; r < kSrcH / 2; ++r)
            for (int c = 0; c < kSrcW / 2; ++c) {
                u[size_t(r) * (kSrcW / 2) + c] = static_cast<uint8_t>(c / 4 + f + (rng() & 7));
                v[size_t(r) * (kSrcW / 2) + c] = static_cast<uint8_t>(r / 3 - f + (rng() & 7));
            }
    }
    return out;
}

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

// Wall seconds of one ffmpeg run over the raw file with the given video
// filter, single-threaded throughout; negative when it failed.
double FfmpegSeconds(const std::string& file, const std::string& filter) {
    const std::string size = std::to_string(kSrcW) + "x" + std::to_string(kSrcH);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-threads", "1", "-filter_threads", "1", "-filter_complex_threads", "1",
                                     "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", size,
                                     "-i", file, "-vf", filter, "-threads", "1", "-f", "null", "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void CompareWithFfmpeg() {
    std::printf("\nSide by side with ffmpeg scale, %d frames 1920x1080 yuv420p, 1 thread, fps per thread:\n",
                kCompareFrames);
    const std::vector<uint8_t> frames = MakeTestFrames(kCompareFrames);
    const char* tmp = std::getenv("TMPDIR");
    std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/qz_scale_bench_XXXXXX";
    const int fd = mkstemp(file.data());
    if (fd < 0) {
        std::printf("ffmpeg comparison skipped: no temporary file\n");
        return;
    }
    bool written = true;
    for (size_t off = 0; off < frames.size() && written;) {
        const ssize_t n = write(fd, frames.data() + off, frames.size() - off);
        written = n > 0;
        if (written) off += size_t(n);
    }
    close(fd);
    if (!written || FfmpegSeconds(file, "null") < 0) {
        std::printf("ffmpeg comparison skipped: ffmpeg did not run on the test frames\n");
        unlink(file.c_str());
        return;
    }

    // Both sides on one core (ffmpeg inherits the mask): moving between
    // cores made the figures drift by half on a shared machine.
    cpu_set_t saved, one;
    const bool pinned = sched_getaffinity(0, sizeof saved, &saved) == 0 && sched_getcpu() >= 0;
    if (pinned) {
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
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
            const double f = FfmpegSeconds(file, filter);
            const double b = FfmpegSeconds(file, "null");
            failed = o < 0 || f < 0 || b < 0;
            if (oursBest < 0 || o < oursBest) oursBest = o;
            if (ffBest < 0 || f < ffBest) ffBest = f;
            if (baseBest < 0 || b < baseBest) baseBest = b;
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
                kCompareRuns, pinned ? "; both pinned to one core" : "");
    if (pinned) sched_setaffinity(0, sizeof saved, &saved);
    unlink(file.c_str());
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
    bool compare = ffmpeg;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no_ffmpeg_compare") == 0) {
            compare = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    benchmark::AddCustomContext("ffmpeg", !ffmpeg ? "not installed: no side-by-side scale (lanczos, bilinear) figures"
                                          : compare ? "installed: side-by-side table after the timed entries"
                                                    : "installed, comparison turned off");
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
