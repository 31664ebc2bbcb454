// The frame resampler on whole 4:2:0 frames (luma and chroma resamplers of
// the same kernel): 1920x1080 to 960x540 with the 8-tap kernel, to
// 3840x2160 with the 4-tap kernel, and the side-by-side halving of the width
// alone (8-tap). "fps" is frames per second per thread; every thread has its
// own resamplers and frame.
//
// The stabiliser's ring on its own: 1080p frames copied in on one thread and
// out on another through the ring's indexes and events (no stabilisation),
// beside one plain copy of a 1080p frame (FrameCopy1080p). The copy out runs
// on the engine thread beside the next copy in, so with a core each the
// ring's time per frame is about one copy's plus the hand-over.
//
// After the timed entries, when ffmpeg is on PATH, the two resampler targets
// are run once more single-threaded on 60 fixed test frames beside ffmpeg's
// scale filter (lanczos, bilinear), as scale_bench does. Pass
// --no_ffmpeg_compare to leave it out.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FfmpegCompare.h"
#include "common/CpuCount.h"
#include "common/FrameInfo.h"
#include "common/FrameResampler.h"
#include "filters/CRingBuff2.h"
#include "platform/System.h"

namespace {

using benchffmpeg::kSrcH;
using benchffmpeg::kSrcW;

enum Kernel { Tap4 = 4, Tap8 = 8, Bilinear = 2 };

// Y, U, V planes of one size, rows padded to 16.
struct Picture {
    // Only the width is padded; the height stays as given. Chroma rows are half the luma pitch and
    // there are h / 2 of them, so 960x540 gives a 960-byte luma pitch and chroma planes of 480 x
    // 270 = 129600 bytes. Width and height have to be even, or the last chroma column or row is
    // lost.
    int w, h, pitch;
    std::vector<uint8_t> y, u, v;
    Picture(int w_, int h_) : w(w_), h(h_), pitch(qz::Pad16(w_)) {
        y.resize(size_t(pitch) * h);
        u.resize(size_t(pitch / 2) * (h / 2));
        v.resize(u.size());
    }
};

class FrameRun {
public:
    // The body reads both pitches, which is possible because the two pictures are built in the
    // initialiser list first. U and V have the same geometry, so one chroma resampler serves both.
    FrameRun(int dw, int dh, Kernel k) : src_(kSrcW, kSrcH), dst_(dw, dh), kernel_(k) {
        luma_.Init(kSrcW, kSrcH, src_.pitch, dw, dh, dst_.pitch);
        chroma_.Init(kSrcW / 2, kSrcH / 2, src_.pitch / 2, dw / 2, dh / 2, dst_.pitch / 2);
    }
    Picture& Source() { return src_; }
    // The two chroma planes go through the same resampler one after the other, so one FrameRun
    // must not be run from two threads at once.
    void Run() {
        One(luma_, src_.y.data(), dst_.y.data());
        One(chroma_, src_.u.data(), dst_.u.data());
        One(chroma_, src_.v.data(), dst_.v.data());
    }
    const uint8_t* Out() const { return dst_.y.data(); }

private:
    void One(qz::FrameResampler& r, const uint8_t* s, uint8_t* d) {
        // The kernel is chosen per plane call and is the same for luma and chroma. A value other
        // than Tap8 or Tap4 ends up bilinear.
        if (kernel_ == Tap8) r.Resample8Tap(s, d);
        else if (kernel_ == Tap4) r.Resample4Tap(s, d);
        else r.ResampleBilinear(s, d);
    }
    Picture src_, dst_;
    Kernel kernel_;
    qz::FrameResampler luma_, chroma_;
};

// The library calls this once in each thread, so everything built here is private to that thread,
// and the set-up before the loop is not timed.
void ResampleFrames(benchmark::State& st, int dw, int dh, Kernel k) {
    FrameRun run(dw, dh, k);
    // Seeded by thread index: threads get different noise, but each gets the same noise on every
    // run.
    std::mt19937 rng(static_cast<uint32_t>(st.thread_index() + 1));
    for (auto* p : {&run.Source().y, &run.Source().u, &run.Source().v})
        for (auto& b : *p) b = static_cast<uint8_t>(rng());
    for (auto _ : st) {
        run.Run();
        // Letting the output pointer escape and then clobbering memory keeps the compiler from
        // dropping writes that nobody reads.
        benchmark::DoNotOptimize(run.Out());
        benchmark::ClobberMemory();
    }
    // Iterations are summed over the threads, then divided by the time and by the thread count: 4
    // threads doing 100 frames each in one second show 100, not 400.
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

// ---- the ring ----

// The ring alone, as the stabiliser drives it: the chain thread waits for a
// free entry, copies the 1080p frame in and commits it; the engine thread
// waits for an entry, copies it out into its output frame and frees it. No
// motion analysis, smoothing or warp: those are the stabiliser's, timed by
// stabilize_quality_bench. The bench thread is the chain thread; time per
// frame runs from its first copy in to the last copy out.
void RingFrames(benchmark::State& st) {
    const size_t bytes = size_t(qz::Pad16(kSrcW)) * qz::Pad16(kSrcH) * 3 / 2;
    qz::CRingBuff2 ring;
    if (!ring.AllocateBuffers(bytes)) {
        st.SkipWithError("no ring");
        return;
    }
    uint8_t* in = static_cast<uint8_t*>(qz::AlignedAlloc(bytes, 16));
    uint8_t* out = static_cast<uint8_t*>(qz::AlignedAlloc(bytes, 16));
    std::memset(in, 90, bytes);
    std::memset(out, 0, bytes);
    std::atomic<bool> done{false};
    std::atomic<int64_t> consumed{0};
    std::thread engine([&] {
        for (;;) {
            while (!ring.CanRead(1) && !done.load()) {
                ring.readWait.store(1, std::memory_order_release);
                if (ring.CanRead(1) || done.load()) break;
                ring.dataEvent.Wait();
            }
            ring.readWait.store(0, std::memory_order_release);
            if (!ring.CanRead(1)) return; // done, and nothing left
            int32_t count = 1;
            const int32_t at = ring.GetReadPos(&count);
            std::memcpy(out, ring.readerView.load()[at], bytes);
            ring.ReadDone(1);
            consumed.fetch_add(1, std::memory_order_release);
            if (ring.IsWritable()) ring.spaceEvent.Set();
        }
    });
    int64_t produced = 0;
    auto produce = [&] {
        while (!ring.CanWrite(1)) {
            ring.writeWait.store(1, std::memory_order_release);
            if (ring.CanWrite(1)) break;
            ring.spaceEvent.Wait();
        }
        ring.writeWait.store(0, std::memory_order_release);
        int32_t count = 1;
        const int32_t at = ring.GetWritePos(&count);
        std::memcpy(ring.writerView.load()[at], in, bytes);
        ring.WriteDone(1);
        ++produced;
        if (ring.IsReadable()) ring.dataEvent.Set();
    };
    for (int i = 0; i < 64; ++i) produce(); // both threads running, every buffer touched
    while (consumed.load(std::memory_order_acquire) < produced) ring.spaceEvent.Wait(1);
    for (auto _ : st) produce();
    // The frames still in the ring are part of the cost.
    while (consumed.load(std::memory_order_acquire) < produced) ring.spaceEvent.Wait(1);
    done.store(true);
    ring.dataEvent.Set();
    engine.join();
    qz::AlignedFree(in);
    qz::AlignedFree(out);
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

void FrameCopies(benchmark::State& st) {
    // The height is padded here as well: 1920 x 1088 x 3 / 2 = 3133440 bytes.
    const size_t bytes = size_t(qz::Pad16(kSrcW)) * qz::Pad16(kSrcH) * 3 / 2;
    // As many buffers as the ring has, so that the copies leave the cache too.
    std::vector<uint8_t*> bufs;
    for (int i = 0; i < 33; ++i) {
        bufs.push_back(static_cast<uint8_t*>(qz::AlignedAlloc(bytes, 16)));
        // Touches each page, so that first-use page faults do not land in the timed copies.
        std::memset(bufs.back(), i, bytes);
    }
    size_t k = 0;
    for (auto _ : st) {
        // Each copy reads the buffer the previous one wrote and overwrites the one left alone
        // longest. At k = 32 it goes from buffer 32 to buffer 0. The two are never the same, as
        // memcpy requires.
        std::memcpy(bufs[(k + 1) % 33], bufs[k % 33], bytes);
        ++k;
        benchmark::ClobberMemory();
    }
    for (auto* b : bufs) qz::AlignedFree(b);
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

// ---- beside ffmpeg ----

void CompareWithFfmpeg() {
    using namespace benchffmpeg;
    std::printf("\nSide by side with ffmpeg scale, %d frames 1920x1080 yuv420p, 1 thread, fps per thread:\n",
                kCompareFrames);
    const std::vector<uint8_t> frames = MakeTestFrames(kCompareFrames);
    TempFile file(frames);
    // A trial run with the null filter; a negative time means failure, found here before any row
    // is measured.
    if (!file.ok || FfmpegSeconds(file.name, "null") < 0) {
        std::printf("ffmpeg comparison skipped: ffmpeg did not run on the test frames\n");
        return;
    }
    CorePin pin;
    struct Row {
        const char* target;
        int w, h;
        const char* ours;
        Kernel kernel;
        const char* ffmpeg;
    };
    // Each size sets our longer kernel beside both ffmpeg filters, then bilinear beside bilinear.
    // Our side is timed afresh for every row, even where the kernel repeats.
    const Row rows[] = {
        {"960x540", 960, 540, "8-tap", Tap8, "lanczos"},
        {"960x540", 960, 540, "8-tap", Tap8, "bilinear"},
        {"960x540", 960, 540, "bilin", Bilinear, "bilinear"},
        {"3840x2160", 3840, 2160, "4-tap", Tap4, "lanczos"},
        {"3840x2160", 3840, 2160, "4-tap", Tap4, "bilinear"},
        {"3840x2160", 3840, 2160, "bilin", Bilinear, "bilinear"},
    };
    std::printf("%-10s %-6s %10s  %-10s %10s %8s\n", "target", "ours", "ours fps", "ffmpeg", "ffmpeg fps", "ours/ff");
    for (const Row& r : rows) {
        FrameRun ours(r.w, r.h, r.kernel);
        // Returns the seconds spent in Run alone. The test frames are packed without padding, so
        // each plane is copied row by row to the picture's own pitch, outside the clock.
        auto oursSeconds = [&](int count) {
            const size_t ySize = size_t(kSrcW) * kSrcH, frameSize = ySize * 3 / 2;
            std::chrono::steady_clock::duration total{};
            Picture& p = ours.Source();
            for (int i = 0; i < count; ++i) {
                const uint8_t* src = frames.data() + frameSize * size_t(i);
                for (int y = 0; y < kSrcH; ++y) std::memcpy(&p.y[size_t(y) * p.pitch], src + size_t(y) * kSrcW, kSrcW);
                for (int y = 0; y < kSrcH / 2; ++y) {
                    std::memcpy(&p.u[size_t(y) * (p.pitch / 2)], src + ySize + size_t(y) * (kSrcW / 2), kSrcW / 2);
                    // V follows Y and U: 2073600 + 518400 = 2592000, which is ySize * 5 / 4.
                    std::memcpy(&p.v[size_t(y) * (p.pitch / 2)], src + ySize * 5 / 4 + size_t(y) * (kSrcW / 2),
                                kSrcW / 2);
                }
                const auto t0 = std::chrono::steady_clock::now();
                ours.Run();
                total += std::chrono::steady_clock::now() - t0;
                benchmark::DoNotOptimize(ours.Out());
            }
            return std::chrono::duration<double>(total).count();
        };
        // The time is thrown away; this only keeps the first measured run from starting cold.
        oursSeconds(2);
        const std::string filter = "scale=" + std::to_string(r.w) + ":" + std::to_string(r.h) + ":flags=" + r.ffmpeg;
        double oursBest = -1, ffBest = -1, baseBest = -1;
        bool failed = false;
        // The three measurements alternate, so a drift in machine speed touches them all alike. A
        // failed ffmpeg run ends the loop after its round.
        for (int run = 0; run < kCompareRuns && !failed; ++run) {
            const double o = oursSeconds(kCompareFrames);
            const double f = FfmpegSeconds(file.name, filter);
            const double b = FfmpegSeconds(file.name, "null");
            failed = f < 0 || b < 0;
            KeepBest(oursBest, o);
            KeepBest(ffBest, f);
            KeepBest(baseBest, b);
        }
        const double oursFps = kCompareFrames / oursBest;
        std::printf("%-10s %-6s %10.1f  %-10s ", r.target, r.ours, oursFps, r.ffmpeg);
        // Without a positive difference the division below would give an infinite or negative
        // rate. Our own figure is already printed by then.
        if (failed || ffBest <= baseBest) {
            std::printf("%10s %8s\n", failed ? "failed" : "n/a", "-");
            continue;
        }
        // With 60 frames, 0.9 s with the filter and 0.6 s without give 60 / 0.3 = 200 fps.
        const double ffFps = kCompareFrames / (ffBest - baseBest);
        std::printf("%10.1f %8.2f\n", ffFps, oursFps / ffFps);
    }
    std::printf("(ffmpeg: best wall time with the scale filter minus best with a null filter, %d runs each%s)\n",
                kCompareRuns, pin.pinned ? "; both pinned to one core" : "");
}

void Register() {
    struct Target {
        const char* name;
        int w, h;
        Kernel k;
    };
    for (const Target t : {Target{"to960x540/8tap", 960, 540, Tap8}, Target{"to3840x2160/4tap", 3840, 2160, Tap4},
                           Target{"to960x1080/8tap", 960, 1080, Tap8}, Target{"to960x540/bilinear", 960, 540, Bilinear}}) {
        const std::string name = std::string("ResampleFrame1080p/") + t.name;
        benchmark::RegisterBenchmark(name.c_str(), [t](benchmark::State& st) { ResampleFrames(st, t.w, t.h, t.k); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Threads(1)
            ->Threads(4);
    }
    benchmark::RegisterBenchmark("StabiliserRing1080p/inAndOut", RingFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("FrameCopy1080p", FrameCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

int main(int argc, char** argv) {
    const bool ffmpeg = benchffmpeg::OnPath("ffmpeg");
    const bool compare = benchffmpeg::WantCompare(ffmpeg, argc, argv);
    benchffmpeg::AddCompareContext(ffmpeg, compare, "not installed: no side-by-side scale (lanczos, bilinear) figures");
    benchmark::AddCustomContext("isa", qz::GlobalCpu().HasSSSE3() ? "SSSE3" : qz::GlobalCpu().HasSSE2() ? "SSE2" : "scalar");
    // Entries and context have to be in place before the run, which selects from the one and
    // prints the other.
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the library has finished, so its table follows the timed results.
    if (compare)
        CompareWithFfmpeg();
    else if (!ffmpeg)
        std::printf("\nffmpeg not found on PATH: side-by-side comparison with its scale filter skipped\n");
    return 0;
}
