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
#include "filters/DPF_Quenteline.h"

namespace {

constexpr int kW = 1920, kH = 1080;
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

// Packed yuv420p frames: a moving pattern with noise.
std::vector<uint8_t> MakeTestFrames(int count) {
    const size_t ySize = size_t(kW) * kH, cSize = ySize / 4, frameSize = ySize + 2 * cSize;
    std::vector<uint8_t> out(frameSize * count);
    std::mt19937 rng(7);
    for (int f = 0; f < count; ++f) {
        uint8_t* y = out.data() + frameSize * f;
        uint8_t* u = y + ySize;
        uint8_t* v = u + cSize;
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) y[size_t(r) * kW + c] = static_cast<uint8_t>(((c + 4 * f) ^ r) + (rng() & 15));
        for (int r = 0; r < kH / 2; ++r)
            for (int c = 0; c < kW / 2; ++c) {
                u[size_t(r) * (kW / 2) + c] = static_cast<uint8_t>(c / 4 + f + (rng() & 7));
                v[size_t(r) * (kW / 2) + c] = static_cast<uint8_t>(r / 3 - f + (rng() & 7));
            }
    }
    return out;
}

void Configure(qz::DPF_Quenteline& filter, const Geometry& g) {
    const qz::FrameInfo fi = qz::MakeFrameInfo(kW, kH);
    filter.SetFrameInfo(&fi);
    filter.SetParams(g.ax, g.ay, g.strength, g.amount, 0);
    filter.ComputeGeometry(kW, kH);
}

void Stretch(benchmark::State& st, Geometry g) {
    BenchFrame f;
    std::vector<uint8_t> picture = MakeTestFrames(1);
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

double FfmpegSeconds(const std::string& file, const std::string& filter) {
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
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

constexpr int kCompareFrames = 60;
constexpr int kCompareRuns = 7;

void CompareWithFfmpeg() {
    std::printf("\nSide by side with ffmpeg crop + scale (bicubic), %d frames 1920x1080 yuv420p, 1 thread:\n",
                kCompareFrames);
    const std::vector<uint8_t> frames = MakeTestFrames(kCompareFrames);
    const char* tmp = std::getenv("TMPDIR");
    std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/qz_stretch_bench_XXXXXX";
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
    cpu_set_t saved, one;
    const bool pinned = sched_getaffinity(0, sizeof saved, &saved) == 0 && sched_getcpu() >= 0;
    if (pinned) {
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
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
        const double ff = FfmpegSeconds(file, ffFilter), b = FfmpegSeconds(file, "null");
        failed = ff < 0 || b < 0;
        if (oursBest < 0 || o < oursBest) oursBest = o;
        if (ffBest < 0 || ff < ffBest) ffBest = ff;
        if (baseBest < 0 || b < baseBest) baseBest = b;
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
                pinned ? "; both pinned to one core" : "");
    if (pinned) sched_setaffinity(0, sizeof saved, &saved);
    unlink(file.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const bool ffmpeg = OnPath("ffmpeg");
    bool compare = ffmpeg;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no_ffmpeg_compare") == 0) {
            compare = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    benchmark::AddCustomContext("ffmpeg", !ffmpeg ? "not installed: no side-by-side figures"
                                          : compare ? "installed: side-by-side table after the timed entries"
                                                    : "installed, comparison turned off");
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
