#pragma once
// Running ffmpeg beside our own code on the same raw 1080p frames: its
// figure is its wall time with a filter minus its wall time with a null
// filter, single-threaded throughout, so that reading the file and process
// start-up are not counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchffmpeg {

inline constexpr int kSrcW = 1920, kSrcH = 1080;
inline constexpr int kCompareFrames = 60;
inline constexpr int kCompareRuns = 7; // best of, for both sides

inline bool OnPath(const char* name) {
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

// Packed yuv420p 1920x1080 frames: a moving gradient with noise.
inline std::vector<uint8_t> MakeTestFrames(int count) {
    const size_t ySize = size_t(kSrcW) * kSrcH, cSize = ySize / 4, frameSize = ySize + 2 * cSize;
    std::vector<uint8_t> out(frameSize * size_t(count));
    std::mt19937 rng(7);
    for (int f = 0; f < count; ++f) {
        uint8_t* y = out.data() + frameSize * size_t(f);
        uint8_t* u = y + ySize;
        uint8_t* v = u + cSize;
        for (int r = 0; r < kSrcH; ++r)
            for (int c = 0; c < kSrcW; ++c) y[size_t(r) * kSrcW + c] = static_cast<uint8_t>(((c + 4 * f) ^ r) + (rng() & 15));
        for (int r = 0; r < kSrcH / 2; ++r)
            for (int c = 0; c < kSrcW / 2; ++c) {
                u[size_t(r) * (kSrcW / 2) + c] = static_cast<uint8_t>(c / 4 + f + (rng() & 7));
                v[size_t(r) * (kSrcW / 2) + c] = static_cast<uint8_t>(r / 3 - f + (rng() & 7));
            }
    }
    return out;
}

// The frames in a temporary file, removed again on destruction.
struct TempFile {
    std::string name;
    bool made = false; // the file was created
    bool ok = false;   // and holds all the bytes
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        const char* tmp = std::getenv("TMPDIR");
        name = std::string(tmp && *tmp ? tmp : "/tmp") + "/qz_bench_XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) return;
        made = ok = true;
        for (size_t off = 0; off < bytes.size() && ok;) {
            const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
            ok = n > 0;
            if (ok) off += size_t(n);
        }
        close(fd);
    }
    ~TempFile() {
        if (!name.empty()) unlink(name.c_str());
    }
};

// Wall seconds of one ffmpeg run with the given arguments, its output
// thrown away; negative when it failed.
inline double SpawnSeconds(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// Wall seconds of one ffmpeg run over the raw file with the given video
// filter; negative when it failed.
inline double FfmpegSeconds(const std::string& file, const std::string& filter) {
    const std::string size = std::to_string(kSrcW) + "x" + std::to_string(kSrcH);
    return SpawnSeconds({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                         "-threads", "1", "-filter_threads", "1", "-filter_complex_threads", "1",
                         "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", size,
                         "-i", file, "-vf", filter, "-threads", "1", "-f", "null", "-"});
}

// The same with `threads` decoder and filter threads.
inline double FfmpegSeconds(const std::string& file, const std::string& filter, int threads) {
    const std::string size = std::to_string(kSrcW) + "x" + std::to_string(kSrcH), t = std::to_string(threads);
    return SpawnSeconds({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                         "-threads", t, "-filter_threads", t, "-f", "rawvideo", "-pix_fmt", "yuv420p",
                         "-video_size", size, "-i", file, "-vf", filter, "-f", "null", "-"});
}

// Keeps the smaller of `best` and `s`; `best` starts negative.
inline void KeepBest(double& best, double s) {
    if (best < 0 || s < best) best = s;
}

// Takes "--no_ffmpeg_compare" out of the arguments before the benchmark
// library sees them; whether to compare (only where ffmpeg is installed).
inline bool WantCompare(bool installed, int& argc, char** argv) {
    bool compare = installed;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--no_ffmpeg_compare") {
            compare = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    return compare;
}

// The "ffmpeg" line of the benchmark context; `missing` says what is left
// out without it.
inline void AddCompareContext(bool installed, bool compare, const char* missing) {
    benchmark::AddCustomContext("ffmpeg", !installed ? missing
                                          : compare  ? "installed: side-by-side table after the timed entries"
                                                     : "installed, comparison turned off");
}

// Both sides on one core while it lives (ffmpeg inherits the mask).
struct CorePin {
    cpu_set_t saved;
    bool pinned = false;
    CorePin() {
        pinned = sched_getaffinity(0, sizeof saved, &saved) == 0 && sched_getcpu() >= 0;
        if (pinned) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            sched_setaffinity(0, sizeof one, &one);
        }
    }
    ~CorePin() {
        if (pinned) sched_setaffinity(0, sizeof saved, &saved);
    }
};

} // namespace benchffmpeg
