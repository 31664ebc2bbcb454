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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/CpuCount.h"
#include "common/ThreadPool.h"
#include "pipeline/DPF_QZRA6.h"

namespace {

constexpr int kW = 1920, kH = 1080;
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
        pool.Create(workers, 0);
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

// Wall seconds of one ffmpeg run over the raw file with the given video
// filter and filter thread count; negative when it failed.
double FfmpegSeconds(const std::string& file, const std::string& filter, int threads) {
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH), t = std::to_string(threads);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-threads", t, "-filter_threads", t, "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                     "-video_size", size, "-i", file, "-vf", filter, "-f", "null", "-"};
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
    const char* tmp = std::getenv("TMPDIR");
    std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/qz_lighting_bench_XXXXXX";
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
    if (!written || FfmpegSeconds(file, "null", 1) < 0) {
        std::printf("ffmpeg comparison skipped: ffmpeg did not run on the test frames\n");
        unlink(file.c_str());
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
            const double s = OursSeconds(l, frames, work);
            if (o.best < 0 || s < o.best) o.best = s;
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
            const double f = FfmpegSeconds(file, t.filter, t.threads);
            const double b = FfmpegSeconds(file, "null", t.threads);
            failed = f < 0 || b < 0;
            if (ffBest < 0 || f < ffBest) ffBest = f;
            if (baseBest < 0 || b < baseBest) baseBest = b;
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
    benchmark::AddCustomContext("ffmpeg", !ffmpeg ? "not installed: no side-by-side normalize and eq figures"
                                          : compare ? "installed: side-by-side table after the timed entries"
                                                    : "installed, comparison turned off");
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
