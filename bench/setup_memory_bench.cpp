// Set-up cost and peak memory. Prints, from one run:
//  1. SetOutputSize between 1920x1080 and 3840x2160 on a 1080p stream at
//     60 fps: the time of each call, and 20 frames with and without a resize
//     before each;
//  2. two-frame `qzvorn` runs on the built-in 1080p source, wall time and
//     peak resident set, without options and with the costly ones;
//  3. peak resident set per feature, `qzvorn` beside ffmpeg doing the same
//     job (when `ffmpeg` is on PATH; `--no_ffmpeg_compare` leaves it out).
//
// Usage: setup_memory_bench [--qzvorn PATH] [--no_ffmpeg_compare]. `qzvorn`
// is looked for beside this program (../tools/qzvorn) unless given.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchShell.h"
#include "bench/FfmpegCompare.h"
#include "pipeline/VornProcess.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Host {
    std::atomic<int64_t> outputs{0};
    static int Callback(void* context, qz::VideoFrame* f) {
        static_cast<Host*>(context)->outputs.fetch_add(1);
        f->freeEvent.Set();
        return 1;
    }
};

// 20 frames of a 1080p stream converted to 60 fps; with `resize`, the output
// size flips between 1080p and 2160p before every frame. Returns the total
// time; the calls' own times go to `calls`.
double StreamWithResizes(bool resize, std::vector<double>* calls) {
    constexpr int kW = 1920, kH = 1080, kFrames = 20;
    Host host;
    qz::bench::ShellPtr shell = qz::bench::OpenConversionShell(kW, kH, 60, &host, &Host::Callback);
    std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * 3 / 2, 128);
    for (size_t i = 0; i < picture.size() && i < static_cast<size_t>(kW) * kH; ++i)
        picture[i] = static_cast<uint8_t>((i % kW) ^ (i / kW));
    const int64_t interval = 166667;
    qz::VideoFrame frame;
    frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
    frame.planes.buffer = picture.data();
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        if (resize) {
            const bool big = (i & 1) == 0;
            const auto t = Clock::now();
            shell->SetOutputSize(big ? 3840 : 1920, big ? 2160 : 1080, false);
            if (calls) calls->push_back(Ms(Clock::now() - t));
        }
        frame.startTime = i * interval;
        frame.stopTime = frame.startTime + interval;
        shell->DeliverProgressiveFrame(&frame, 0);
    }
    shell->Drain();
    const double ms = Ms(Clock::now() - start);
    frame.planes.buffer = nullptr;
    return ms;
}

// The first admissions of 1080p subtitle pictures into a pipeline just
// sized (enhancement on: each is prepared for a 1080p display), each a new
// picture; the geometry call's own time first.
void FirstAdmissions() {
    constexpr int kW = 1920, kH = 1080;
    qz::VornProcess vp(1);
    const qz::FrameInfo fi = qz::MakeFrameInfo(kW, kH, kW, kH);
    vp.SetFrameInfo(&fi);
    vp.SetEnhanceEnabled(1);
    std::vector<std::vector<uint8_t>> pictures(4, std::vector<uint8_t>(static_cast<size_t>(kW) * kH * 4, 0));
    for (size_t p = 0; p < pictures.size(); ++p)
        for (int y = 60; y < 170; ++y) // rows bottom-up: a band near the bottom
            for (int x = 300 + 20 * static_cast<int>(p); x < 1620; ++x) {
                uint8_t* px = &pictures[p][(static_cast<size_t>(y) * kW + x) * 4];
                px[0] = 128, px[1] = 128, px[2] = static_cast<uint8_t>(x % 7 ? 235 : 16), px[3] = 255;
            }
    const qz::OverlayGeometry g{kW, kH, kW, kH};
    auto t = Clock::now();
    vp.SetOverlayRect(&g);
    std::printf("%-44s %10.1f ms\n", "SetOverlayRect 1080p", Ms(Clock::now() - t));
    for (size_t p = 0; p < pictures.size(); ++p) {
        qz::OverlayImageRecord r;
        r.image = pictures[p].data();
        r.sticky = 1;
        t = Clock::now();
        vp.AddOverlay(&r, false);
        std::printf("admission %zu (new picture, prepared)%-8s %10.1f ms (goal 16.7)\n", p + 1, "",
                    Ms(Clock::now() - t));
    }
}

struct RunResult {
    bool ok = false;
    double seconds = 0, peakMB = 0, cpuSeconds = 0;
};

// Runs a program to completion, output to /dev/null; its wall time, CPU time
// and peak resident set.
RunResult Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    RunResult r;
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = Ms(Clock::now() - start) / 1000.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peakMB = static_cast<double>(ru.ru_maxrss) / 1024.0;
    r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return r;
}

// Best wall time and smallest peak of `runs` runs.
RunResult Best(const std::vector<std::string>& args, int runs) {
    RunResult best;
    for (int i = 0; i < runs; ++i) {
        const RunResult r = Run(args);
        if (!r.ok) return r;
        if (!best.ok || r.seconds < best.seconds) {
            const double peak = best.ok ? std::min(best.peakMB, r.peakMB) : r.peakMB;
            best = r;
            best.peakMB = peak;
        } else {
            best.peakMB = std::min(best.peakMB, r.peakMB);
        }
    }
    return best;
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string SelfDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

} // namespace

int main(int argc, char** argv) {
    std::string qzvorn = SelfDir() + "/../tools/qzvorn";
    bool ffmpeg = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--qzvorn") == 0 && i + 1 < argc)
            qzvorn = argv[++i];
        else if (std::strcmp(argv[i], "--no_ffmpeg_compare") == 0)
            ffmpeg = false;
    }
    ffmpeg = ffmpeg && benchffmpeg::OnPath("ffmpeg");

    // The children first: a spawned child starts with this process's
    // resident set, which would otherwise count in its peak.
    std::printf("== two-frame qzvorn runs, 1920x1080 at 24 fps in (best of 5) ==\n");
    std::printf("%-44s %10s %10s\n", "options", "wall s", "peak MB");
    const std::string src = qzvorn + " --quiet --synthetic 1920x1080@24 --frames 2";
    double plain = 0;
    for (const char* opts : {"", "--fps 60", "--fps 60 --size 3840x2160", "--size 3840x2160", "--stereo",
                             "--stabilize", "--fps 60 --size 1280x720"}) {
        const RunResult r = Best(Split(src + " " + opts + " /dev/null"), 5);
        if (!r.ok) {
            std::printf("%-44s failed\n", *opts ? opts : "(none)");
            continue;
        }
        if (!*opts) plain = r.seconds;
        std::printf("%-44s %10.3f %10.1f", *opts ? opts : "(none)", r.seconds, r.peakMB);
        if (*opts && plain > 0) std::printf("   %.1fx the run without options", r.seconds / plain);
        std::printf("\n");
    }
    const std::string src4k = qzvorn + " --quiet --synthetic 3840x2160@24 --frames 2";
    for (const char* opts : {"", "--fps 60", "--size 1920x1080", "--stabilize", "--stereo"}) {
        const RunResult r = Best(Split(src4k + " " + opts + " /dev/null"), 3);
        std::printf("2160p in: %-34s %10.3f %10.1f\n", *opts ? opts : "(none)", r.seconds, r.peakMB);
    }

    std::printf("\n== peak resident set per feature, same job (48 input frames) ==\n");
    std::printf("%-34s %12s %12s  %s\n", "job", "qzvorn MB", "ffmpeg MB", "ffmpeg filter");
    struct Job {
        const char* name;
        std::string ours;
        std::string lavfi;
        std::string filter;
    };
    const std::string png = "/tmp/qz_setup_bench_overlay.png";
    bool havePng = false;
    if (ffmpeg) {
        // A subtitle-like band: an opaque box near the bottom, transparent elsewhere.
        const RunResult r = Run(Split("ffmpeg -y -loglevel error -f lavfi -i color=c=black@0.0:s=1920x1080,format=rgba,"
                                      "drawbox=x=300:y=900:w=1320:h=110:color=white@1:t=fill -frames:v 1 " + png));
        havePng = r.ok;
    }
    const std::vector<Job> jobs = {
        {"1080p 24 -> 60 fps", qzvorn + " --quiet --synthetic 1920x1080@24 --frames 48 --fps 60",
         "testsrc2=size=1920x1080:rate=24", "minterpolate=fps=60:mi_mode=blend"},
        {"2160p -> 1080p scaling", qzvorn + " --quiet --synthetic 3840x2160@24 --frames 48 --size 1920x1080",
         "testsrc2=size=3840x2160:rate=24", "scale=1920:1080"},
        {"2160p double-rate deinterlace",
         qzvorn + " --quiet --synthetic 3840x2160@25 --frames 48 --interlaced=tff --double-rate",
         "testsrc2=size=3840x2160:rate=25", "setfield=tff,bwdif=mode=send_field"},
        {"2160p stereo (warp)", qzvorn + " --quiet --synthetic 3840x2160@24 --frames 48 --stereo", "", ""},
        {"1080p plain (no options)", qzvorn + " --quiet --synthetic 1920x1080@24 --frames 48", "", ""},
        {"1080p one overlay", havePng ? qzvorn + " --quiet --synthetic 1920x1080@24 --frames 48 --overlay " + png : "",
         havePng ? "testsrc2=size=1920x1080:rate=24" : "", "overlay"},
    };
    for (const Job& j : jobs) {
        if (j.ours.empty()) continue;
        const RunResult ours = Best(Split(j.ours + " /dev/null"), 3);
        std::printf("%-34s %12.1f", j.name, ours.ok ? ours.peakMB : -1.0);
        if (ffmpeg && !j.lavfi.empty()) {
            std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f lavfi -i " + j.lavfi;
            if (j.filter == "overlay")
                cmd += " -i " + png + " -filter_complex [0][1]overlay -frames:v 48 -f null -";
            else
                cmd += " -vf " + j.filter + " -frames:v " + (j.filter.rfind("minterp", 0) == 0 ? "120" : "48") +
                       " -f null -";
            const RunResult peer = Best(Split(cmd), 1);
            std::printf(" %12.1f  %s", peer.ok ? peer.peakMB : -1.0, j.filter.c_str());
        }
        std::printf("\n");
    }
    std::printf("\n== SetOutputSize 1920x1080 <-> 3840x2160, 1080p stream at 60 fps; overlay admission ==\n");
    std::vector<double> calls;
    double with = 1e30, without = 1e30;
    for (int run = 0; run < 3; ++run) {
        std::vector<double> c;
        const double t = StreamWithResizes(true, &c);
        if (t < with) with = t, calls = c;
        without = std::min(without, StreamWithResizes(false, nullptr));
    }
    std::sort(calls.begin(), calls.end());
    FirstAdmissions();
    std::printf("%-44s %10.1f ms\n", "20 frames, a resize before each", with);
    std::printf("%-44s %10.1f ms\n", "20 frames, no resize", without);
    if (!calls.empty())
        std::printf("%-44s %10.1f ms median, %.1f ms max (goal 50)\n", "one SetOutputSize call", calls[calls.size() / 2],
                    calls.back());

    std::printf("(the machine is shared: times are best of several runs and may be noisy)\n");
    return 0;
}
