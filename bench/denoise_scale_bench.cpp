// How the file denoiser scales with the CPUs it may use, 1920x1080.
//
// For each CPU count n (1, 2, 4, 8, cut to the CPUs this process may use)
// the bench keeps to the first n of them:
//  - engine: the denoiser alone on n workers of an n-thread pool, as the
//    library sizes them for n CPUs, frames denoised in place one after
//    another (loading a frame is not timed); with the CPU time it took;
//  - shell: a child process started under that mask, so that the library's
//    worker count follows it, streams the same frames through the whole
//    shell (intake conversion, chain, delivery) with the denoiser on, then
//    off, the rest of the chain's cost.
// Each figure is the best and the median of the rounds; the engine's
// rounds take the counts in turn, and the ratio to one CPU is given both
// as the ratio of the medians and as the median (and range) of each
// round's own ratio. The machine may be shared, so run it a few times.
//
//   denoise_scale_bench [--rounds N] [--frames N] [--strength S] [--cpus 1,2,4,8] [--no_shell]
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "bench/CpuMask.h"
#include "bench/RoundFigures.h"
#include "bench/DetailPicture.h"
#include "common/ThreadPool.h"
#include "filters/FileDenoiser.h"
#include "shell/IDPShell.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080;
constexpr int64_t kInterval = 400000; // 25 fps in 100 ns

using Clip = std::vector<std::vector<uint8_t>>; // "IYUV" pictures

// A detailed picture panned 3.1 x 1.3 pixels a frame, smooth chroma, noise
// of sigma 10 on every plane.
Clip NoisyClip(int frames) {
    const benchscene::DetailPicture base(90, 60);
    Clip c(static_cast<size_t>(frames), std::vector<uint8_t>(static_cast<size_t>(kW) * kH * 3 / 2));
    // Noise read from one table at a random start per frame: drawing every
    // sample anew took longer than the runs it feeds.
    std::mt19937 rng(77);
    std::normal_distribution<float> g(0.f, 10.f);
    std::vector<float> noise(size_t{1} << 22);
    for (float& n : noise) n = g(rng);
    const size_t mask = noise.size() - 1;
    std::vector<float> row(kW / 2);
    for (int k = 0; k < frames; ++k) {
        size_t at = rng() & mask;
        auto noisy = [&](double v) {
            at = (at + 1) & mask;
            return static_cast<uint8_t>(std::clamp(std::lround(v + noise[at]), 0L, 255L));
        };
        uint8_t* y = c[static_cast<size_t>(k)].data();
        uint8_t* u = y + static_cast<size_t>(kW) * kH;
        uint8_t* v = u + static_cast<size_t>(kW / 2) * (kH / 2);
        const double ox = 20 + 3.1 * k, oy = 20 + 1.3 * k;
        const double sx = 1280.0 / kW * 0.9, sy = 800.0 / kH * 0.9;
        for (int r = 0; r < kH; ++r)
            for (int x = 0; x < kW; ++x) y[static_cast<size_t>(r) * kW + x] = noisy(base.Sample(x * sx + ox, r * sy + oy));
        for (int x = 0; x < kW / 2; ++x) row[static_cast<size_t>(x)] = static_cast<float>(118 + 20 * std::sin((x + ox / 2) * 0.02));
        for (int r = 0; r < kH / 2; ++r) {
            const double vr = 138 + 20 * std::cos((r + oy / 2) * 0.03);
            for (int x = 0; x < kW / 2; ++x) {
                u[static_cast<size_t>(r) * (kW / 2) + x] = noisy(row[static_cast<size_t>(x)]);
                v[static_cast<size_t>(r) * (kW / 2) + x] = noisy(vr);
            }
        }
    }
    return c;
}

using qz::bench::AllowedCpus;
using qz::bench::KeepToCpus;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Run {
    double fps = 0;
    double cpuPerFrameMs = 0;
};

Run EngineRun(const Clip& clip, int workers, int strength) {
    qz::ThreadPool pool;
    if (!pool.Create(workers, 2 * workers)) return {};
    qz::FileDenoiser d(workers);
    d.SetThreadPool(&pool);
    d.SetStrength(strength);
    const int P = qz::Pad16(kW), H = qz::Pad16(kH);
    std::vector<uint8_t> y(static_cast<size_t>(P) * H), u(y.size() / 4), v(y.size() / 4);
    auto load = [&](const std::vector<uint8_t>& pic) {
        for (int r = 0; r < kH; ++r) std::memcpy(&y[static_cast<size_t>(r) * P], &pic[static_cast<size_t>(r) * kW], kW);
        const uint8_t* pu = pic.data() + static_cast<size_t>(kW) * kH;
        const uint8_t* pv = pu + static_cast<size_t>(kW / 2) * (kH / 2);
        for (int r = 0; r < kH / 2; ++r) {
            std::memcpy(&u[static_cast<size_t>(r) * (P / 2)], pu + r * (kW / 2), kW / 2);
            std::memcpy(&v[static_cast<size_t>(r) * (P / 2)], pv + r * (kW / 2), kW / 2);
        }
    };
    for (int k = 0; k < 4; ++k) { // warm-up
        load(clip[static_cast<size_t>(k)]);
        (void)d.Process(y.data(), u.data(), v.data(), kW, kH, P);
    }
    double seconds = 0, cpu = 0;
    for (const auto& pic : clip) {
        load(pic);
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        (void)d.Process(y.data(), u.data(), v.data(), kW, kH, P);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += CpuSeconds() - c0;
    }
    const double n = static_cast<double>(clip.size());
    return {n / seconds, 1000.0 * cpu / n};
}

// ---- the shell, in a child whose library load saw the mask ----

struct Sink {
    static int Callback(void*, qz::VideoFrame* f) {
        f->freeEvent.Set();
        return 1;
    }
};

double ShellFps(const Clip& clip, int strength, bool denoise) {
    uint32_t status = 0;
    qz::bench::ShellPtr shell(CreateVornShell(&status, 0));
    if (!shell) return 0;
    shell->SetOutputCallback(nullptr, &Sink::Callback);
    const qz::FrameInfo fi = qz::MakeFrameInfo(kW, kH);
    shell->SetFrameInfo(&fi);
    shell->SetInputLayout(kW, kH, kW);
    shell->SetFileDenoiserStrength(strength);
    shell->SetFileDenoiserEnabled(denoise ? 1 : 0);
    shell->Reset();
    auto feed = [&](const std::vector<uint8_t>& pic, int k) {
        qz::VideoFrame frame;
        frame.planes.buffer = const_cast<uint8_t*>(pic.data());
        frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
        frame.startTime = k * kInterval;
        frame.stopTime = frame.startTime + kInterval;
        shell->DeliverProgressiveFrame(&frame, 0);
        frame.planes.buffer = nullptr;
    };
    for (int k = 0; k < 4; ++k) feed(clip[static_cast<size_t>(k)], k);
    shell->Drain();
    const auto t0 = Clock::now();
    for (size_t k = 0; k < clip.size(); ++k) feed(clip[k], static_cast<int>(k) + 4);
    shell->Drain();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(clip.size()) / seconds;
}

struct Figure {
    double best = 0, median = 0;
};
template <typename F> Figure Rounds(int rounds, F run) {
    std::vector<double> v;
    for (int i = 0; i < rounds; ++i) v.push_back(run());
    std::sort(v.begin(), v.end());
    return {v.back(), v[v.size() / 2]};
}

// Child: prints "best median best median" (denoiser on, then off).
int ShellChild(int rounds, int frames, int strength) {
    const Clip clip = NoisyClip(frames);
    const Figure on = Rounds(rounds, [&] { return ShellFps(clip, strength, true); });
    const Figure off = Rounds(rounds, [&] { return ShellFps(clip, strength, false); });
    std::printf("%f %f %f %f\n", on.best, on.median, off.best, off.median);
    return 0;
}

bool ShellFigures(const char* self, const std::vector<int>& allowed, int n, int rounds, int frames, int strength,
                  Figure* on, Figure* off) {
    std::string text;
    return qz::bench::RunChildOnCpus(self, allowed, n,
                                     {"--shell_child", std::to_string(rounds), std::to_string(frames),
                                      std::to_string(strength)},
                                     &text) &&
           std::sscanf(text.c_str(), "%lf %lf %lf %lf", &on->best, &on->median, &off->best, &off->median) == 4;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--shell_child") == 0)
        return ShellChild(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    int rounds = 5, frames = 60, strength = 200;
    bool shell = true;
    std::vector<int> counts = {1, 2, 4, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--rounds" && more) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--frames" && more) {
            frames = std::max(8, std::atoi(argv[++i]));
        } else if (a == "--strength" && more) {
            strength = std::clamp(std::atoi(argv[++i]), 0, 255);
        } else if (a == "--cpus" && more) {
            counts = qz::bench::ParseCpuCounts(argv[++i]);
        } else if (a == "--no_shell") {
            shell = false;
        } else {
            std::fprintf(stderr,
                         "usage: denoise_scale_bench [--rounds N] [--frames N] [--strength S] [--cpus 1,2,4,8] "
                         "[--no_shell]\n");
            return 2;
        }
    }
    const std::vector<int> allowed = AllowedCpus();
    const Clip clip = NoisyClip(frames);
    std::printf("file denoiser, %dx%d, strength %d, %d frames, best / median of %d rounds\n", kW, kH, strength, frames,
                rounds);
    std::printf("%5s | %15s %9s | %-34s | %15s | %15s\n", "CPUs", "engine fps", "CPU ms/fr", "x 1 CPU",
                "shell on fps", "shell off fps");
    // The engine's rounds go through the CPU counts in turn (1, 2, 4, 8, 1,
    // 2, ...): this machine's speed drifts over seconds, and counts run
    // far apart in time would compare different machines. Each round's
    // ratio compares runs a few seconds apart; its median and range are
    // printed beside the ratio of the medians.
    std::vector<int> usable;
    for (int n : counts)
        if (n <= static_cast<int>(allowed.size())) usable.push_back(n);
    std::vector<std::vector<double>> fps(usable.size()), cpuMs(usable.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < usable.size(); ++i) {
            if (!KeepToCpus(allowed, usable[i])) continue;
            const Run run = EngineRun(clip, std::min(usable[i], 8), strength);
            fps[i].push_back(run.fps);
            cpuMs[i].push_back(run.cpuPerFrameMs);
            KeepToCpus(allowed, static_cast<int>(allowed.size()));
        }
    using qz::bench::MedianOf;
    const bool one = !usable.empty() && usable.front() == 1 && !fps.front().empty();
    for (int n : counts) {
        const auto at = std::find(usable.begin(), usable.end(), n);
        if (at == usable.end()) {
            std::printf("%5d | skipped: this process may use %zu CPUs\n", n, allowed.size());
            continue;
        }
        const size_t i = static_cast<size_t>(at - usable.begin());
        if (fps[i].empty()) continue;
        const double best = *std::max_element(fps[i].begin(), fps[i].end()), med = MedianOf(fps[i]);
        const std::string ratio = !one ? "-" : i == 0 ? "1.00x" : qz::bench::RatioToOne(fps[i], fps[0]);
        std::printf("%5d | %7.1f %7.1f %9.2f | %-34s |", n, best, med, MedianOf(cpuMs[i]), ratio.c_str());
        Figure on, off;
        if (shell && ShellFigures(argv[0], allowed, n, rounds, frames, strength, &on, &off))
            std::printf(" %7.1f %7.1f | %7.1f %7.1f\n", on.best, on.median, off.best, off.median);
        else
            std::printf(" %15s | %15s\n", shell ? "failed" : "-", "-");
        std::fflush(stdout);
    }
    return 0;
}
