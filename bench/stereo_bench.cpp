// Stereo row warp through the whole shell: 1080p side-by-side output frames
// per second with every worker the processor offers (goal: 240 or more on
// 8 workers). Then the scene-change detector's precision and recall on a
// synthetic clip of known cuts, beside ffmpeg's scdet at a matched threshold
// when ffmpeg is on PATH (--no_ffmpeg_compare leaves it out).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "common/CpuCount.h"
#include "pipeline/VornProcess.h"
#include "shell/DPShell.h"
#include "shell/IDPShell.h"
#include "stereo/SceneChangeDetector.h"

namespace {

using qz::VideoFrame;

constexpr int64_t kInterval = 400000; // 25 fps in 100 ns

// Counts deliveries without reading or copying pixels, so the measured rate carries no cost of a
// consumer. The count is atomic so that callbacks may arrive on other threads than the one reading
// it.
struct Counter {
    std::atomic<int> outputs{0};
    static int Callback(void* context, VideoFrame* f) {
        static_cast<Counter*>(context)->outputs.fetch_add(1);
        f->freeEvent.Set();
        return 1;
    }
};

// A panning texture with a moving square, "IYUV".
std::vector<std::vector<uint8_t>> MakeSpeedClip(int w, int h, int frames) {
    std::vector<std::vector<uint8_t>> clip(static_cast<size_t>(frames));
    const size_t luma = static_cast<size_t>(w) * h;
    for (int i = 0; i < frames; ++i) {
        auto& f = clip[static_cast<size_t>(i)];
        // Luma is overwritten below; the half-size remainder stays at 128, neutral chroma.
        f.assign(luma * 3 / 2, 128);
        // A smooth wave plus a 32-pixel checkerboard, both sliding 4 pixels a frame. Values stay
        // within 128 +- 80, that is 48 to 208, so the cast needs no clamp.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                    128 + 60 * std::sin((x + 4 * i) * 0.031) * std::cos(y * 0.023) + (((x + 4 * i) / 32 + y / 32) & 1 ? 20 : -20));
    }
    return clip;
}

// Returns output frames per second as counted by the callback, not inputs fed, and passes the
// pipeline's worker count back through workers. A shell that cannot be created ends the program.
double MeasureSpeed(int w, int h, int ow, int oh, int inputs, int* workers) {
    Counter counter;
    uint32_t status = 0;
    qz::bench::ShellPtr shell(CreateVornShell(&status, 0));
    if (!shell) {
        std::fprintf(stderr, "the library could not create its shell (status %u)\n", status);
        std::exit(1);
    }
    shell->SetOutputCallback(&counter, &Counter::Callback);
    shell->EnableStereo(1);
    shell->SetStereoMode(0);
    const qz::FrameInfo fi = qz::MakeFrameInfo(w, h, ow, oh);
    shell->SetFrameInfo(&fi);
    shell->SetInputLayout(w, h, w);
    shell->Reset();
    *workers = static_cast<qz::DPShell*>(shell.get())->Pipeline()->WorkerCount();
    // Generated before the clock starts and reused in a loop of 24 frames, so making pictures
    // costs the measurement nothing.
    const auto clip = MakeSpeedClip(w, h, 24);
    VideoFrame frame;
    // Feeds frames from up to from + count - 1. Pictures repeat modulo 24 but timestamps follow i,
    // so they go on rising from the warm-up into the timed run.
    auto feed = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            frame.planes.buffer = const_cast<uint8_t*>(clip[static_cast<size_t>(i % 24)].data());
            frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
            frame.startTime = i * kInterval;
            frame.stopTime = frame.startTime + kInterval;
            shell->DeliverProgressiveFrame(&frame, 0);
        }
        // Draining inside feed makes the warm-up finish before the clock starts and puts the tail
        // of the timed run within it.
        shell->Drain();
    };
    feed(0, 24); // warm-up: allocation, tables
    // The warm-up outputs are already in the counter and must be subtracted.
    const int before = counter.outputs.load();
    const auto t0 = std::chrono::steady_clock::now();
    feed(24, inputs);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The buffer belongs to clip, so the frame lets go of it before its destructor runs.
    frame.planes.buffer = nullptr;
    return (counter.outputs.load() - before) / s;
}

// ---- detection quality ----

constexpr int kQw = 640, kQh = 360;

// Scenes of known length: each its own texture, brightness and contrast,
// panning at its own speed, with sensor noise. Some neighbours are close in
// brightness (a cut the histogram must find); some scenes pan fast (motion
// that is not a cut).
struct Clip {
    std::vector<std::vector<uint8_t>> luma; // kQw x kQh per frame
    std::set<int> cuts;                     // first frames of new scenes
};

// Draws 16 scenes from one seeded generator and records where each begins. The order of the draws
// is part of the clip: adding or moving one changes all that follows.
Clip MakeQualityClip() {
    std::mt19937 rng(20261227);
    std::normal_distribution<double> noise(0.0, 3.0);
    Clip clip;
    int frame = 0;
    for (int scene = 0; scene < 16; ++scene) {
        // Lengths run from 10 to 39 frames, so two cuts are at least 10 frames apart.
        const int length = 10 + static_cast<int>(rng() % 30);
        // Scenes 1, 5, 9 and 13 take a base from 118 to 137, the others from 50 to 199.
        const double base = scene % 4 == 1 ? 118 + (rng() % 20) : 50 + (rng() % 150);
        const double contrast = 20 + (rng() % 60);
        const double fx = 0.01 + (rng() % 100) * 0.0008, fy = 0.01 + (rng() % 100) * 0.0006;
        // Scenes 3, 8 and 13 pan 24 pixels a frame, the others 0 to 5. These fast ones tempt a
        // detector into false cuts.
        const int speed = scene % 5 == 3 ? 24 : static_cast<int>(rng() % 6);
        const int block = 8 << (rng() % 4);
        // The first scene opens the clip and is no cut, which leaves 15. If scene 0 lasts 12
        // frames, 0 to 11, the first cut is recorded as 12.
        if (scene > 0) clip.cuts.insert(frame);
        for (int i = 0; i < length; ++i, ++frame) {
            std::vector<uint8_t> p(static_cast<size_t>(kQw) * kQh);
            for (int y = 0; y < kQh; ++y)
                for (int x = 0; x < kQw; ++x) {
                    const int u = x + speed * i;
                    const double v = base + contrast * std::sin(u * fx) * std::cos(y * fy) +
                                     (((u / block) ^ (y / block)) & 1 ? contrast / 3 : -contrast / 3) + noise(rng);
                    // The clamp is needed: a base of 199 with contrast 79 can reach about 304 even
                    // before noise.
                    p[static_cast<size_t>(y) * kQw + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                }
            clip.luma.push_back(std::move(p));
        }
    }
    return clip;
}

// An empty denominator counts as perfect: a detector that reports nothing has precision 1 and, if
// there were cuts, recall 0.
struct Score {
    int truePos = 0, falsePos = 0, falseNeg = 0;
    double Precision() const { return truePos + falsePos ? static_cast<double>(truePos) / (truePos + falsePos) : 1.0; }
    double Recall() const { return truePos + falseNeg ? static_cast<double>(truePos) / (truePos + falseNeg) : 1.0; }
};

// Only an exact frame number is a hit, so a cut reported one frame late costs twice. Found {10,
// 31} against truth {10, 30} gives one hit, one false and one missed: precision and recall 0.5.
Score Compare(const std::set<int>& found, const std::set<int>& truth) {
    Score s;
    for (int f : found) (truth.count(f) ? s.truePos : s.falsePos)++;
    for (int t : truth) s.falseNeg += found.count(t) == 0;
    return s;
}

// ffmpeg's scdet on the same luma (grey chroma), frames it marks as cuts.
bool RunScdet(const Clip& clip, double threshold, std::set<int>* found) {
    // A writable array, because mkstemp puts the real name into it.
    char path[] = "/tmp/qz_stereo_bench_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    FILE* f = ::fdopen(fd, "wb");
    // The header carries size and rate, so ffmpeg needs no options for them. The 25:1 here is what
    // the conversion from seconds to frames below relies on.
    std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", kQw, kQh);
    // Both chroma planes in one buffer, a quarter of the luma size each.
    const std::vector<uint8_t> grey(static_cast<size_t>(kQw) * kQh / 2, 128);
    for (const auto& p : clip.luma) {
        std::fputs("FRAME\n", f);
        std::fwrite(p.data(), 1, p.size(), f);
        std::fwrite(grey.data(), 1, grey.size(), f);
    }
    // Closing flushes the file before ffmpeg reads it, and closes fd as well.
    std::fclose(f);
    // scdet reports its cuts in the log, hence the info level and the redirection of stderr into
    // the pipe.
    const std::string cmd = "ffmpeg -hide_banner -nostats -loglevel info -f yuv4mpegpipe -i " + std::string(path) +
                            " -vf scdet=threshold=" + std::to_string(threshold) + " -f null - 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    bool ok = p != nullptr;
    if (p) {
        char line[1024];
        while (std::fgets(line, sizeof line, p)) {
            const char* t = std::strstr(line, "lavfi.scd.time:");
            if (!t) continue;
            const double seconds = std::atof(t + std::strlen("lavfi.scd.time:"));
            // Rounding recovers the index from a printed decimal: 1.24 s times 25 is frame 31,
            // even if the product falls a hair below.
            found->insert(static_cast<int>(std::lround(seconds * 25)));
        }
        // A failing exit status makes the result false although found may already hold some cuts;
        // the caller then drops them.
        ok = ::pclose(p) == 0;
    }
    ::unlink(path);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    int inputs = 240;
    bool ffmpeg = true;
    for (int i = 1; i < argc; ++i) {
        // Any other argument is read as the input count. Text that is not a number gives 0 and is
        // raised to 24, and the last count given wins.
        if (std::strcmp(argv[i], "--no_ffmpeg_compare") == 0) ffmpeg = false;
        else inputs = std::max(24, std::atoi(argv[i]));
    }
    std::printf("Stereo row warp through the shell (%d logical processors)\n", qz::GlobalCpu().logical);
    struct Case {
        const char* name;
        int w, h, ow, oh;
    };
    for (Case c : {Case{"1920x1080 -> 3840x1080 (twice the width)", 1920, 1080, 3840, 1080},
                   Case{"1920x1080 -> 1920x1080 (views of 960)", 1920, 1080, 1920, 1080}}) {
        int workers = 0;
        const double fps = MeasureSpeed(c.w, c.h, c.ow, c.oh, inputs, &workers);
        std::printf("  %-44s %8.1f side-by-side frames/s on %d workers (goal 240 on 8)\n", c.name, fps, workers);
    }

    std::printf("\nScene-change detection, %dx%d synthetic clip\n", kQw, kQh);
    const Clip clip = MakeQualityClip();
    qz::SceneChangeDetector detector;
    detector.SetGeometry(kQw, kQh, kQw);
    std::set<int> ours;
    // Each frame is compared with the one before, and the later index is stored, the same
    // convention as clip.cuts.
    for (size_t i = 1; i < clip.luma.size(); ++i)
        if (detector.IsSceneChange(clip.luma[i - 1].data(), clip.luma[i].data())) ours.insert(static_cast<int>(i));
    std::printf("  %zu frames, %zu cuts\n", clip.luma.size(), clip.cuts.size());
    const Score s = Compare(ours, clip.cuts);
    std::printf("  %-44s precision %.3f  recall %.3f  (%d hits, %d false, %d missed)\n", "SceneChangeDetector",
                s.Precision(), s.Recall(), s.truePos, s.falsePos, s.falseNeg);
    if (!ffmpeg || std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        std::printf("  (ffmpeg not compared)\n");
        return 0;
    }
    // The detector's mean threshold above 320 rows, 16 levels, is 6.3 % of
    // full scale, scdet's unit; 10 is scdet's own default.
    for (double t : {6.3, 10.0}) {
        // A fresh set for each threshold, since RunScdet adds to what it is given.
        std::set<int> theirs;
        if (!RunScdet(clip, t, &theirs)) {
            std::printf("  ffmpeg scdet failed\n");
            break;
        }
        const Score f = Compare(theirs, clip.cuts);
        char name[64];
        std::snprintf(name, sizeof name, "ffmpeg scdet threshold %.1f", t);
        std::printf("  %-44s precision %.3f  recall %.3f  (%d hits, %d false, %d missed)\n", name, f.Precision(),
                    f.Recall(), f.truePos, f.falsePos, f.falseNeg);
    }
    return 0;
}
