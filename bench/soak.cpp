// Soak: create a shell, stream 300 frames of 1920x1080 at 24 fps converted
// to 60 fps while settings change at random between frames, delete the
// shell; N cycles. Prints cycles per second and the resident memory at the
// start and the end: a leak or a growing cache shows as a climbing RSS, a
// lost frame or a missed release as a hang.
//
// Usage: soak [cycles] [seed] [--resize]. With --resize the output size is
// among the settings changed mid-stream.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "shell/IDPShell.h"

namespace {

using qz::VideoFrame;

constexpr int kW = 1920, kH = 1080;
constexpr int kFramesPerCycle = 300;
constexpr int64_t kInterval = 416667; // 24 fps in 100 ns
constexpr int kLoop = 24;

// Resident and peak resident memory of this process, in MB.
double StatusMB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::atof(line.c_str() + n) / 1024.0;
    return -1;
}

// A moving picture so that motion estimation and interpolation do real work.
std::vector<std::vector<uint8_t>> MakeClip() {
    std::vector<std::vector<uint8_t>> clip(kLoop);
    const size_t luma = static_cast<size_t>(kW) * kH;
    for (int i = 0; i < kLoop; ++i) {
        auto& f = clip[static_cast<size_t>(i)];
        f.assign(luma * 3 / 2, 128);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int u = x + 8 * i;
                f[static_cast<size_t>(y) * kW + x] =
                    static_cast<uint8_t>(128 + 60 * std::sin(u * 0.05) * std::cos(y * 0.031) + (((u / 32) ^ (y / 32)) & 1 ? 20 : -20));
            }
    }
    return clip;
}

struct Host {
    std::atomic<int64_t> outputs{0};
    static int Callback(void* context, VideoFrame* f) {
        static_cast<Host*>(context)->outputs.fetch_add(1);
        f->freeEvent.Set();
        return 1;
    }
};

// One of the settings a player changes while it plays.
void Toggle(qz::IDPShell* s, std::mt19937& rng, bool resize) {
    const int kinds = resize ? 9 : 8;
    const uint32_t r = rng();
    switch (static_cast<int>(r % kinds)) {
    case 0: s->SetFrameRate(r & 768 ? 60 : 0); break; // mostly on: the conversion is the load
    case 1: s->SetEnhanceEnabled(r & 256 ? 1 : 0); break;
    case 2: s->SetEnhanceLevel(static_cast<int32_t>((r >> 8) % 256)); break;
    case 3: s->SetCompareMode(r & 256 ? (r >> 9) % 8 : 0); break;
    case 4: s->SetAutoLightEnabled(r & 256 ? 1 : 0); s->SetAutoLightLevel(static_cast<int32_t>((r >> 9) % 256)); break;
    case 5: s->SetSaturationEnabled(r & 256 ? 1 : 0); s->SetSaturationLevel((r >> 9) % 256); break;
    case 6: s->SetFileDenoiserEnabled(r & 256 ? 1 : 0); s->SetFileDenoiserStrength(static_cast<int32_t>((r >> 9) % 256)); break;
    case 7: s->SetStabilizerEnabled(r & 256 ? 1 : 0); break;
    default: {
        static const int32_t sizes[][2] = {{1920, 1080}, {1280, 720}, {2560, 1440}, {960, 540}};
        const auto& z = sizes[(r >> 8) % 4];
        s->SetOutputSize(z[0], z[1], false);
        break;
    }
    }
}

} // namespace

int main(int argc, char** argv) {
    int cycles = 10;
    uint32_t seed = 1;
    bool resize = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--resize") == 0) resize = true;
        else if (positional++ == 0) cycles = std::max(1, std::atoi(argv[i]));
        else seed = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10));
    }
    std::printf("Soak: %d cycles of create, %d frames %dx%d 24 -> 60 fps with random settings%s, delete (seed %u)\n",
                cycles, kFramesPerCycle, kW, kH, resize ? " and output sizes" : "", seed);
    const auto clip = MakeClip();
    std::mt19937 rng(seed);
    Host host;
    const double rssStart = StatusMB("VmRSS:");
    double rssFirst = 0, rssLast = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int64_t clock = 0;
    for (int c = 0; c < cycles; ++c) {
        auto shell = qz::bench::OpenConversionShell(kW, kH, 60, &host, &Host::Callback);
        VideoFrame frame;
        frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
        for (int i = 0; i < kFramesPerCycle; ++i) {
            // About one change every 20 frames.
            if (rng() % 20 == 0) Toggle(shell.get(), rng, resize);
            frame.planes.buffer = const_cast<uint8_t*>(clip[static_cast<size_t>(i % kLoop)].data());
            frame.startTime = clock * kInterval;
            frame.stopTime = frame.startTime + kInterval;
            ++clock;
            shell->DeliverProgressiveFrame(&frame, 0);
        }
        frame.planes.buffer = nullptr;
        shell->Drain();
        shell.reset();
        const double rss = StatusMB("VmRSS:");
        if (c == 0) rssFirst = rss;
        rssLast = rss;
        if ((c + 1) % 10 == 0 || c + 1 == cycles) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("cycle %5d  %8.1f s  RSS %7.1f MB  peak %7.1f MB\n", c + 1, s, rss, StatusMB("VmHWM:"));
            std::fflush(stdout);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("\n%-30s %10d\n", "cycles", cycles);
    std::printf("%-30s %10.1f\n", "seconds", seconds);
    std::printf("%-30s %10.3f\n", "cycles per second", cycles / seconds);
    std::printf("%-30s %10lld\n", "output frames", static_cast<long long>(host.outputs.load()));
    std::printf("%-30s %10.1f MB\n", "RSS before the first cycle", rssStart);
    std::printf("%-30s %10.1f MB\n", "RSS after the first cycle", rssFirst);
    std::printf("%-30s %10.1f MB\n", "RSS after the last cycle", rssLast);
    std::printf("%-30s %10.1f MB\n", "peak RSS", StatusMB("VmHWM:"));
    return 0;
}
