// The qzvorn host end to end beside ffmpeg: both programs read the same
// 1080p YUV4MPEG2 file and write a YUV4MPEG2 stream (to /dev/null, or to a
// file), with the same number of threads (the library's worker count). Each
// figure is the best wall time of several runs, start-up included, as
// frames per second; the ratio is ours over ffmpeg's.
//
//   endtoend_bench [--frames N] [--runs N] [--file] [--qzvorn PATH] [--before PATH] [--only NAME]
//
// --file also writes each output to a file in $TMPDIR (removed after);
// --before adds a column for another build of qzvorn, run in turn with
// the others, for before/after figures from one run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string SelfDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string s(buf, size_t(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

} // namespace

int main(int argc, char** argv) {
    int frames = 240, runs = 5;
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
    const std::string clip = TempDir() + "/qz_endtoend_" + std::to_string(getpid()) + ".y4m";
    const std::string outFile = TempDir() + "/qz_endtoend_out_" + std::to_string(getpid()) + ".y4m";
    if (!WriteClip(clip, frames)) {
        std::printf("cannot write the clip %s\n", clip.c_str());
        unlink(clip.c_str());
        return 1;
    }

    const std::vector<Case> cases = {
        {"plain", {}, "null"},
        {"size 1280x720", {"--size", "1280x720"}, "scale=1280:720:flags=lanczos"},
        {"size 3840x2160", {"--size", "3840x2160"}, "scale=3840:2160:flags=lanczos"},
        {"stretch 4:3", {"--stretch", "4:3"}, "crop=1440:1080:240:0,scale=1920:1080:flags=bicubic"},
        {"artifact 96", {"--artifact", "96", "--sharpen", "0"}, "pp=hb/vb/dr"},
    };

    double loads[3] = {0, 0, 0};
    if (FILE* la = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(la, "%lf %lf %lf", &loads[0], &loads[1], &loads[2]) != 3) loads[0] = -1;
        std::fclose(la);
    }
    std::printf("End to end, %d frames 1920x1080 y4m in, y4m out; %d threads each (ffmpeg -threads %d "
                "-filter_threads %d); best of %d runs; load average %.1f\n",
                frames, threads, threads, threads, runs, loads[0]);
    if (!before.empty()) std::printf("before: %s\n", before.c_str());
    std::printf("%-16s %-9s %12s %12s %12s %8s %8s   %s\n", "case", "output", "before fps", "qzvorn fps", "ffmpeg fps",
                "before", "ratio", "ffmpeg -vf");
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name) continue;
        for (int pass = 0; pass < (toFile ? 2 : 1); ++pass) {
            const std::string out = pass == 0 ? "/dev/null" : outFile;
            auto command = [&](const std::string& program) {
                std::vector<std::string> a = {program, "-q"};
                a.insert(a.end(), c.ours.begin(), c.ours.end());
                a.push_back(clip);
                a.push_back(out);
                return a;
            };
            const std::vector<std::string> ours = command(qzvorn), old = command(before);
            const std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                                   "-threads", t, "-filter_threads", t, "-i", clip, "-vf", c.peer,
                                                   "-f", "yuv4mpegpipe", "-y", out};
            double bestOurs = -1, bestPeer = -1, bestOld = -1;
            // Alternating, so that both sides see the same machine.
            for (int r = 0; r < runs; ++r) {
                const double s = Run(ours);
                if (s > 0) benchffmpeg::KeepBest(bestOurs, s);
                if (pass == 1) unlink(outFile.c_str());
                if (!before.empty()) {
                    const double b = Run(old);
                    if (b > 0) benchffmpeg::KeepBest(bestOld, b);
                    if (pass == 1) unlink(outFile.c_str());
                }
                if (haveFfmpeg) {
                    const double p = Run(peer);
                    if (p > 0) benchffmpeg::KeepBest(bestPeer, p);
                    if (pass == 1) unlink(outFile.c_str());
                }
            }
            const double fo = bestOurs > 0 ? frames / bestOurs : 0, fp = bestPeer > 0 ? frames / bestPeer : 0,
                         fb = bestOld > 0 ? frames / bestOld : 0;
            char peerText[32] = "n/a", ratio[32] = "n/a", oldText[32] = "-", oldRatio[32] = "-";
            if (fp > 0) std::snprintf(peerText, sizeof peerText, "%.1f", fp);
            if (fp > 0 && fo > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", fo / fp);
            if (fb > 0) std::snprintf(oldText, sizeof oldText, "%.1f", fb);
            if (fb > 0 && fp > 0) std::snprintf(oldRatio, sizeof oldRatio, "%.2fx", fb / fp);
            std::printf("%-16s %-9s %12s %12.1f %12s %8s %8s   %s\n", c.name, pass == 0 ? "/dev/null" : "file", oldText,
                        fo, peerText, oldRatio, ratio, c.peer.c_str());
            std::fflush(stdout);
        }
    }
    unlink(clip.c_str());
    return 0;
}
