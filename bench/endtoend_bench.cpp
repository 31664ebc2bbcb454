// The qzvorn host end to end beside ffmpeg: both programs read the same
// 1080p YUV4MPEG2 file and write a YUV4MPEG2 stream (to /dev/null, or to a
// file), with the same number of threads (the library's worker count). Each
// figure is the wall time of a whole run, start-up included, as frames per
// second: the median of several runs with the slowest and fastest beside it.
// The programs take turns, each round in another order, after one run each
// that is not counted (the input in the page cache, the output's pages
// recycled): on a shared machine a run can take twice as long as the one
// before it, and only figures from the same rounds compare. The ratio is
// ours over ffmpeg's medians, then its range over the rounds.
//
//   endtoend_bench [--frames N] [--runs N] [--file] [--qzvorn PATH] [--before PATH] [--only NAME]
//
// --file also writes each output to a file, once on disk ($TMPDIR, or /tmp)
// and once on tmpfs (/dev/shm), each removed after the run; the output
// column names the file system. --before adds a column for another build
// of qzvorn, run in the same rounds, for before/after figures from one run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/FfmpegCompare.h"
#include "common/CpuCount.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kDistinct = 24; // frames made, then repeated

std::string TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A moving gradient with noise, `frames` frames at 25 fps.
bool WriteClip(const std::string& path, int frames) {
    const size_t ySize = size_t(kW) * kH, cSize = ySize / 4, frameSize = ySize + 2 * cSize;
    std::vector<uint8_t> pics(frameSize * kDistinct);
    std::mt19937 rng(11);
    for (int f = 0; f < kDistinct; ++f) {
        uint8_t* y = pics.data() + frameSize * size_t(f);
        uint8_t* u = y + ySize;
        uint8_t* v = u + cSize;
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) y[size_t(r) * kW + c] = uint8_t(((c + 6 * f) ^ (r + f)) + (rng() & 15));
        for (int r = 0; r < kH / 2; ++r)
            for (int c = 0; c < kW / 2; ++c) {
                u[size_t(r) * (kW / 2) + c] = uint8_t(c / 4 + f + (rng() & 7));
                v[size_t(r) * (kW / 2) + c] = uint8_t(r / 3 - f + (rng() & 7));
            }
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", kW, kH) > 0;
    for (int f = 0; f < frames && ok; ++f)
        ok = std::fputs("FRAME\n", out) >= 0 &&
             std::fwrite(pics.data() + frameSize * size_t(f % kDistinct), 1, frameSize, out) == frameSize;
    return std::fclose(out) == 0 && ok;
}

// Wall seconds of one run of `args` (stdout and stderr thrown away);
// negative when it failed.
double Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

struct Case {
    const char* name;
    std::vector<std::string> ours;   // qzvorn options
    std::string peer;                // ffmpeg -vf
};

// Where an output goes: /dev/null or a file in a directory.
struct Sink {
    std::string label, path; // path empty: /dev/null
};

// The file system of `dir` by name, as the output column shows it.
std::string FileSystem(const std::string& dir) {
    struct statfs sf {};
    if (statfs(dir.c_str(), &sf) != 0) return "";
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x01021994UL: return "tmpfs";
    case 0xEF53UL: return "ext4";
    case 0x9123683EUL: return "btrfs";
    case 0x58465342UL: return "xfs";
    case 0x794C7630UL: return "overlay";
    default: return "disk";
    }
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread Summarise(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    return s;
}

std::string FpsText(const Spread& s) {
    if (s.median <= 0) return "n/a";
    char b[64];
    std::snprintf(b, sizeof b, "%.0f [%.0f-%.0f]", s.median, s.low, s.high);
    return b;
}

std::string SelfDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string s(buf, size_t(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

double LoadAverage() {
    double load = -1;
    if (FILE* la = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(la, "%lf", &load) != 1) load = -1;
        std::fclose(la);
    }
    return load;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 240, runs = 9;
    bool toFile = false;
    std::string qzvorn = SelfDir() + "/../tools/qzvorn", only, before;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) frames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--file") toFile = true;
        else if (a == "--qzvorn" && i + 1 < argc) qzvorn = argv[++i];
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--before" && i + 1 < argc) before = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--frames N] [--runs N] [--file] [--qzvorn PATH] [--before PATH] [--only NAME]\n",
                         argv[0]);
            return 2;
        }
    }
    if (access(qzvorn.c_str(), X_OK) != 0) {
        std::printf("qzvorn not found at %s (build the qzvorn_cli target, or give --qzvorn)\n", qzvorn.c_str());
        return 0;
    }
    const bool haveFfmpeg = benchffmpeg::OnPath("ffmpeg");
    const int threads = qz::GlobalCpu().WorkerCount();
    const std::string t = std::to_string(threads);
    const std::string tag = std::to_string(getpid());
    const std::string clip = TempDir() + "/qz_endtoend_" + tag + ".y4m";
    if (!WriteClip(clip, frames)) {
        std::printf("cannot write the clip %s\n", clip.c_str());
        unlink(clip.c_str());
        return 1;
    }

    std::vector<Sink> sinks = {{"/dev/null", ""}};
    if (toFile) {
        const std::string disk = FileSystem(TempDir());
        if (disk != "tmpfs") sinks.push_back({"file " + disk, TempDir() + "/qz_endtoend_out_" + tag + ".y4m"});
        if (FileSystem("/dev/shm") == "tmpfs") sinks.push_back({"file tmpfs", "/dev/shm/qz_endtoend_out_" + tag + ".y4m"});
    }

    const std::vector<Case> cases = {
        {"plain", {}, "null"},
        {"size 1280x720", {"--size", "1280x720"}, "scale=1280:720:flags=lanczos"},
        {"size 3840x2160", {"--size", "3840x2160"}, "scale=3840:2160:flags=lanczos"},
        {"stretch 4:3", {"--stretch", "4:3"}, "crop=1440:1080:240:0,scale=1920:1080:flags=bicubic"},
        {"artifact 96", {"--artifact", "96", "--sharpen", "0"}, "pp=hb/vb/dr"},
    };

    std::printf("End to end, %d frames 1920x1080 y4m in, y4m out; %d threads each (ffmpeg -threads %d "
                "-filter_threads %d); fps median [slowest-fastest] of %d rounds; load average %.1f\n",
                frames, threads, threads, threads, runs, LoadAverage());
    if (!before.empty()) std::printf("before: %s\n", before.c_str());
    std::printf("%-15s %-10s %-18s %-18s %-18s %-7s %-15s %s\n", "case", "output", "before fps", "qzvorn fps",
                "ffmpeg fps", "before", "ratio [range]", "ffmpeg -vf");
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name) continue;
        for (const Sink& sink : sinks) {
            const std::string out = sink.path.empty() ? "/dev/null" : sink.path;
            auto command = [&](const std::string& program) {
                std::vector<std::string> a = {program, "-q"};
                a.insert(a.end(), c.ours.begin(), c.ours.end());
                a.push_back(clip);
                a.push_back(out);
                return a;
            };
            // 0 ours, 1 ffmpeg, 2 before: the programs of this table.
            std::vector<std::vector<std::string>> programs = {command(qzvorn)};
            programs.push_back(haveFfmpeg ? std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                                                     "error", "-threads", t, "-filter_threads", t, "-i",
                                                                     clip, "-vf", c.peer, "-f", "yuv4mpegpipe", "-y", out}
                                          : std::vector<std::string>{});
            programs.push_back(before.empty() ? std::vector<std::string>{} : command(before));
            std::vector<std::vector<double>> fps(programs.size());
            std::vector<double> ratios, oldRatios;
            for (int r = -1; r < runs; ++r) {
                // Round -1 warms up and is not counted; then each round starts
                // with another program.
                std::vector<double> round(programs.size(), -1);
                for (size_t k = 0; k < programs.size(); ++k) {
                    const size_t p = (k + static_cast<size_t>(std::max(r, 0))) % programs.size();
                    if (programs[p].empty()) continue;
                    const double s = Run(programs[p]);
                    if (!sink.path.empty()) unlink(sink.path.c_str());
                    if (s > 0) round[p] = frames / s;
                }
                if (r < 0) continue;
                for (size_t p = 0; p < programs.size(); ++p)
                    if (round[p] > 0) fps[p].push_back(round[p]);
                if (round[0] > 0 && round[1] > 0) ratios.push_back(round[0] / round[1]);
                if (round[2] > 0 && round[1] > 0) oldRatios.push_back(round[2] / round[1]);
            }
            const Spread ours = Summarise(fps[0]), peer = Summarise(fps[1]), old = Summarise(fps[2]);
            const Spread ratio = Summarise(ratios);
            char ratioText[48] = "n/a", oldRatio[24] = "-";
            if (ours.median > 0 && peer.median > 0)
                std::snprintf(ratioText, sizeof ratioText, "%.2fx [%.2f-%.2f]", ours.median / peer.median, ratio.low,
                              ratio.high);
            if (old.median > 0 && peer.median > 0) std::snprintf(oldRatio, sizeof oldRatio, "%.2fx", old.median / peer.median);
            std::printf("%-15s %-10s %-18s %-18s %-18s %-7s %-15s %s\n", c.name, sink.label.c_str(),
                        before.empty() ? "-" : FpsText(old).c_str(), FpsText(ours).c_str(), FpsText(peer).c_str(),
                        oldRatio, ratioText, c.peer.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("load average at the end %.1f\n", LoadAverage());
    unlink(clip.c_str());
    return 0;
}
