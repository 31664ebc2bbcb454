// Speed of frame-rate conversion through the whole shell: 1920x1080 at 24 fps
// converted to 60 fps with every worker the processor offers. Prints output
// frames per second, the ratio to real time, and how the time divides
// between motion estimation and rendering.
//
// With --scale, how that speed scales with the CPUs: each round runs one
// child per CPU count (1 and 8 unless --cpus says otherwise, cut to the
// CPUs this process may use), kept to the first n of them, so that the
// library's worker count follows the mask; the counts take turns within
// each round. Prints each count's best and median, and its ratio to one CPU
// as the ratio of the medians and as the median (and range) of each round's
// own ratio. The machine may be shared: only figures from one run compare.
//
//   frc_speed_bench [inputs] [--scale ROUNDS] [--cpus 1,8]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "pipeline/VornProcess.h"
#include "platform/System.h"
#include "shell/DPShell.h"
#include "bench/BenchShell.h"
#include "bench/CpuMask.h"
#include "bench/RoundFigures.h"
#include "shell/IDPShell.h"

namespace {

using qz::VideoFrame;

constexpr int kW = 1920, kH = 1080;
// Step i of the loop shifts the texture by i * 512 / 48 pixels: 10 for frame 1, 501 for frame 47.
// Frame 48 would be at 512, a whole period, so frame 0 can follow frame 47 without a jump.
constexpr int kLoop = 48;              // frames of the clip; it loops seamlessly
constexpr int kPeriod = 512;           // texture period in x: the pan covers it once per loop
// 10,000,000 / 24 rounded up, in whole 100 ns units.
constexpr int64_t kInterval = 416667;  // 24 fps in 100 ns
constexpr int kOutputRate = 60;

// Every part of the pattern must repeat after kPeriod pixels in x, or the pan shows a seam. The
// sines make 3, 11 and 29 whole turns per period, and the 16-pixel checks fit 32 times, an even
// number, so light and dark still alternate across the wrap. The terms add up to between 21 and
// 235, inside the clamp.
uint8_t Texture(int x, int y) {
    // % keeps the sign of x, so the second step brings negative positions into 0..511: -1 becomes
    // 511.
    const int u = ((x % kPeriod) + kPeriod) % kPeriod;
    const double a = 2 * 3.14159265358979 * u / kPeriod;
    const double v = 128 + 45 * std::sin(3 * a + y * 0.021) + 30 * std::sin(11 * a - y * 0.057) +
                     18 * std::cos(29 * a + y * 0.13) + (((u / 16) ^ (y / 16)) & 1 ? 14 : -14);
    // lround returns long, and clamp needs its three arguments of one type, hence 0L and 255L.
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// One "IYUV" host picture per frame of the loop: the pan plus a square that
// circles independently.
std::vector<std::vector<uint8_t>> MakeClip() {
    // The whole loop is held in memory, 48 pictures of 3,110,400 bytes or about 149 MB, so that no
    // drawing takes place while the conversion is timed.
    std::vector<std::vector<uint8_t>> clip(kLoop);
    const size_t luma = static_cast<size_t>(kW) * kH;
    for (int i = 0; i < kLoop; ++i) {
        auto& f = clip[static_cast<size_t>(i)];
        f.assign(luma * 3 / 2, 128);
        // Integer division makes the steps 10 or 11 pixels, so the pan is uneven by up to a pixel
        // from frame to frame.
        const int shift = i * kPeriod / kLoop;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) f[static_cast<size_t>(y) * kW + x] = Texture(x + shift, y);
        // One full circle per loop, so the square also meets its starting place when the clip
        // wraps.
        const double a = 2 * 3.14159265358979 * i / kLoop;
        // The centre stays within 460..1460 by 240..840. With 90 pixels to each side the square
        // never leaves the picture, which is why the loops below write without a bounds check.
        // Larger radii or a smaller picture would need one.
        const int cx = kW / 2 + static_cast<int>(500 * std::cos(a)), cy = kH / 2 + static_cast<int>(300 * std::sin(a));
        // 180 pixels in cells of 12 give 15 x 15 checks. Only luma gets the square; the chroma
        // planes carry just the pan.
        for (int y = cy - 90; y < cy + 90; ++y)
            for (int x = cx - 90; x < cx + 90; ++x)
                f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(((x - cx + 90) / 12 + (y - cy + 90) / 12) & 1 ? 230 : 20);
        // IYUV stores U before V, each a quarter of the luma size.
        uint8_t* u = f.data() + luma;
        uint8_t* v = u + luma / 4;
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                // Chroma takes the texture at every second pixel and row with a quarter of its
                // contrast, so it moves with the luma pan.
                u[static_cast<size_t>(y) * (kW / 2) + x] = static_cast<uint8_t>(128 + (Texture(2 * x + shift, 2 * y) - 128) / 4);
                v[static_cast<size_t>(y) * (kW / 2) + x] = static_cast<uint8_t>(128 - (Texture(2 * x + shift + 7, 2 * y) - 128) / 4);
            }
    }
    return clip;
}

// Passed to the shell as the callback's context. The counts are atomic so that the callback may
// run on another thread than the one that reads them in Measure.
struct Counter {
    std::atomic<int> outputs{0}, interpolated{0};
    static int Callback(void* context, VideoFrame* f) {
        auto* c = static_cast<Counter*>(context);
        c->outputs.fetch_add(1);
        // Read before the event is set: after that the frame is no longer ours.
        if (f->interpolated) c->interpolated.fetch_add(1);
        f->freeEvent.Set();
        return 1;
    }
};

// Figures of one Measure call. The counters hold what was added during that call, not the
// pipeline's running totals.
struct Run {
    double seconds = 0;
    int inputs = 0, outputs = 0, interpolated = 0;
    qz::VornProcess::ConversionCounters counters;

    static double Ms(int64_t ticks) { return ticks / static_cast<double>(qz::CounterFrequency()) * 1e3; }
    int64_t Jobs() const { return counters.interpolatedJobs + counters.sourceJobs; }
    // With no pairs counted the divisor becomes 1, so the result is 0 instead of a division by
    // zero. RenderMsPerJob does the same.
    double MotionMsPerPair() const { return Ms(counters.motionTicks) / std::max<int64_t>(1, counters.motionPairs); }
    double RenderMsPerJob() const { return Ms(counters.renderTicks) / std::max<int64_t>(1, Jobs()); }
};

// Feeds `inputs` frames and returns the differences between the counts before and after. `clock`
// is the number of the next input frame and is carried on from call to call, so timestamps keep
// rising on one shell.
Run Measure(qz::IDPShell* shell, Counter& counter, const std::vector<std::vector<uint8_t>>& clip, int inputs,
            int64_t* clock) {
    // Valid only while the shell passed in really is a DPShell; static_cast does not check it.
    qz::VornProcess* pipeline = static_cast<qz::DPShell*>(shell)->Pipeline();
    const auto before = pipeline->ConversionCountersForBench();
    const int outputsBefore = counter.outputs.load(), interpolatedBefore = counter.interpolated.load();
    VideoFrame frame;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < inputs; ++i) {
        // Frame 47 is followed by frame 0 again, while the timestamps below go on rising.
        frame.planes.buffer = const_cast<uint8_t*>(clip[static_cast<size_t>(*clock % kLoop)].data());
        frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
        frame.startTime = *clock * kInterval;
        // Each frame ends exactly where the next one starts, so the stream has no gaps.
        frame.stopTime = frame.startTime + kInterval;
        shell->DeliverProgressiveFrame(&frame, 0);
        ++*clock;
    }
    // Drained inside the timed stretch, so that the outputs still under way count in both the time
    // and the totals, and none spill over into the next call.
    shell->Drain();
    const auto t1 = std::chrono::steady_clock::now();
    // The pixels belong to `clip`, so the frame gives up its pointer before it is destroyed.
    frame.planes.buffer = nullptr;
    Run r;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.inputs = inputs;
    r.outputs = counter.outputs.load() - outputsBefore;
    r.interpolated = counter.interpolated.load() - interpolatedBefore;
    const auto after = pipeline->ConversionCountersForBench();
    // Subtracted field by field: a counter without a line here would keep its initial value in the
    // result.
    r.counters.motionTicks = after.motionTicks - before.motionTicks;
    r.counters.motionPairs = after.motionPairs - before.motionPairs;
    r.counters.forwardSearchTicks = after.forwardSearchTicks - before.forwardSearchTicks;
    r.counters.aheadWaitTicks = after.aheadWaitTicks - before.aheadWaitTicks;
    r.counters.renderTicks = after.renderTicks - before.renderTicks;
    r.counters.interpolatedJobs = after.interpolatedJobs - before.interpolatedJobs;
    r.counters.sourceJobs = after.sourceJobs - before.sourceJobs;
    return r;
}

// One measured run of `inputs` input frames after a warm-up, on every
// worker the process's CPUs give the library.
Run MeasureShell(int inputs, int* workers) {
    // Clip and counter are declared before the shell and so outlive it, since locals are destroyed
    // in reverse order.
    const auto clip = MakeClip();
    Counter counter;
    auto shell = qz::bench::OpenConversionShell(kW, kH, kOutputRate, &counter, &Counter::Callback);
    *workers = static_cast<qz::DPShell*>(shell.get())->Pipeline()->WorkerCount();
    // Shared by both calls: the warm-up uses frames 0 to 23, and the measured run goes on at 24.
    int64_t clock = 0;
    Measure(shell.get(), counter, clip, 24, &clock); // warm-up: allocation, first pair
    return Measure(shell.get(), counter, clip, inputs, &clock);
}

// ---- --scale: one child per CPU count, started under its mask ----

// Child: prints "workers fps motion-ms-per-pair render-ms-per-frame".
int ScaleChild(int inputs) {
    int workers = 0;
    const Run r = MeasureShell(inputs, &workers);
    // RunChild parses this line with sscanf, so the order and number of the fields must match
    // there.
    std::printf("%d %f %f %f\n", workers, r.outputs / r.seconds, r.MotionMsPerPair(), r.RenderMsPerJob());
    return 0;
}

struct ChildFigure {
    int workers = 0;
    double fps = 0, motionMs = 0, renderMs = 0;
};

// Starts this same program with --scale_child. False when the child could not be run or its text
// does not give all four numbers.
bool RunChild(const char* self, const std::vector<int>& allowed, int n, int inputs, ChildFigure* out) {
    std::string text;
    return qz::bench::RunChildOnCpus(self, allowed, n, {"--scale_child", std::to_string(inputs)}, &text) &&
           std::sscanf(text.c_str(), "%d %lf %lf %lf", &out->workers, &out->fps, &out->motionMs, &out->renderMs) == 4;
}

int Scale(const char* self, int inputs, int rounds, std::vector<int> counts) {
    const std::vector<int> allowed = qz::bench::AllowedCpus();
    if (allowed.empty()) return 1;
    // Counts above the allowed CPUs are cut, which can make duplicates. Sorting puts these side by
    // side, as unique needs: with one CPU, 1,8 becomes 1,1 and then 1; with four it becomes 1,4.
    for (int& n : counts) n = std::min(n, static_cast<int>(allowed.size()));
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::printf("Frame-rate conversion by CPU count: %dx%d, 24 -> %d fps through the shell, %d inputs, %d rounds"
                " (counts in turn)\n",
                kW, kH, kOutputRate, inputs, rounds);
    // results[c][round]
    std::vector<std::vector<ChildFigure>> results(counts.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t c = 0; c < counts.size(); ++c) {
            ChildFigure f;
            // One failure ends the whole comparison, so each count has a figure for every round
            // and the rounds can be paired by index.
            if (!RunChild(self, allowed, counts[c], inputs, &f)) {
                std::fprintf(stderr, "the run on %d CPU(s) failed\n", counts[c]);
                return 1;
            }
            results[c].push_back(f);
        }
    using qz::bench::MedianOf;
    // The counts are sorted, so a count of one can only be the first. `counts` must not be empty;
    // main sees to that.
    const bool hasOne = counts.front() == 1;
    std::printf("%5s | %7s | %8s %8s | %9s %9s | %s\n", "CPUs", "workers", "best fps", "median", "motion ms",
                "render ms", hasOne ? "x 1 CPU: medians (rounds: median [range])" : "");
    std::vector<double> oneFps;
    for (size_t c = 0; c < counts.size(); ++c) {
        std::vector<double> fps, motion, render;
        for (const ChildFigure& f : results[c]) {
            fps.push_back(f.fps);
            motion.push_back(f.motionMs);
            render.push_back(f.renderMs);
        }
        // Set on the first pass, before any ratio needs it. It is the one-CPU series only when
        // hasOne holds, and is used only then.
        if (c == 0) oneFps = fps;
        const std::string ratio = hasOne ? qz::bench::RatioToOne(fps, oneFps) : "";
        std::printf("%5d | %7d | %8.1f %8.1f | %9.2f %9.2f | %s\n", counts[c], results[c].front().workers,
                    *std::max_element(fps.begin(), fps.end()), MedianOf(fps), MedianOf(motion), MedianOf(render),
                    ratio.c_str());
    }
    std::printf("(motion ms: motion estimation per input pair; render ms: per output frame on one worker; medians)\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before the options, because the loop below would take --scale_child for an input
    // count.
    if (argc == 3 && std::strcmp(argv[1], "--scale_child") == 0) return ScaleChild(std::max(10, std::atoi(argv[2])));
    int inputs = 240, rounds = 0;
    std::vector<int> counts = {1, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--scale" && more) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--cpus" && more) {
            counts = qz::bench::ParseCpuCounts(argv[++i]);
            if (counts.empty()) counts = {1, 8};
        } else {
            // Anything else is the input count. Text that is not a number gives 0 from atoi and so
            // ends up as 10.
            inputs = std::max(10, std::atoi(a.c_str()));
        }
    }
    // --cpus has an effect only together with --scale, which is what makes rounds positive.
    if (rounds > 0) return Scale(argv[0], inputs, rounds, counts);

    std::printf("Frame-rate conversion speed: %dx%d, 24 -> %d fps through the shell\n", kW, kH, kOutputRate);
    std::printf("rendering the clip...\n");
    int workers = 0;
    const Run r = MeasureShell(inputs, &workers);
    std::printf("%d pipeline workers (%d logical processors)\n\n", workers, qz::GlobalCpu().logical);

    const double fps = r.outputs / r.seconds;
    const double motionMs = Run::Ms(r.counters.motionTicks);
    const double forwardMs = Run::Ms(r.counters.forwardSearchTicks);
    const double waitMs = Run::Ms(r.counters.aheadWaitTicks);
    const double renderMs = Run::Ms(r.counters.renderTicks);
    std::printf("%-34s %10d\n", "input frames", r.inputs);
    std::printf("%-34s %10d (%d synthesised)\n", "output frames", r.outputs, r.interpolated);
    std::printf("%-34s %10.3f\n", "wall time (s)", r.seconds);
    std::printf("%-34s %10.1f\n", "output frames per second", fps);
    std::printf("%-34s %10.2fx (4x real time = 240 fps)\n", "ratio to real time (60 fps)", fps / kOutputRate);
    std::printf("\n%-34s %10.2f ms per input pair\n", "motion estimation (both directions)", r.MotionMsPerPair());
    std::printf("%-34s %10.2f ms per input pair\n", "  of it the forward search thread", forwardMs / std::max<int64_t>(1, r.counters.motionPairs));
    std::printf("%-34s %10.2f ms per output frame (on one worker)\n", "rendering (interpolate or copy)", r.RenderMsPerJob());
    std::printf("%-34s %10.2f%% of the wall time\n", "motion estimation", 100 * motionMs / 1e3 / r.seconds);
    std::printf("%-34s %10.2f%% of the wall time\n", "chain thread waiting for the pair", 100 * waitMs / 1e3 / r.seconds);
    // Render time is summed over the workers, so it is set against wall time times workers: 6000
    // ms on 4 workers in 2 s is 6 / 8, or 75%.
    std::printf("%-34s %10.2f%% of %d workers' wall time\n", "workers rendering", 100 * renderMs / 1e3 / (r.seconds * workers), workers);
    // The forward search is added to motion estimation as a second thread's work. With 300 ms
    // motion, 200 ms forward and 1500 ms rendering the split is 25% / 75%.
    std::printf("%-34s %10.1f%% / %.1f%%\n", "split motion / rendering (CPU, approx.)", 100 * (motionMs + forwardMs) / (motionMs + forwardMs + renderMs),
                100 * renderMs / (motionMs + forwardMs + renderMs));
    return 0;
}
