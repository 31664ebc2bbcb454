// Depth stereo: 1080p side-by-side output frames per second through the
// whole shell, with the output thread's own work per frame (depth finishing,
// rendering, overlay and delivery, measured as that thread's CPU time)
// against the 60 fps frame period: the output thread is serial, so its time
// per frame bounds the rate whatever the worker count. Then the renderer
// alone on the geometries the pipeline hands it.
//
//   depth_stereo_bench [INPUT_FRAMES] [--light] [--render-only]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "bench/BenchShell.h"
#include "common/CpuCount.h"
#include "common/VideoFrame.h"
#include "pipeline/VornProcess.h"
#include "shell/DPShell.h"
#include "shell/IDPShell.h"
#include "stereo/DepthSlot.h"
#include "stereo/StereoRenderer.h"

namespace {

using qz::VideoFrame;

constexpr int64_t kInterval = 400000; // 25 fps in 100 ns
constexpr double kPeriod60 = 1000.0 / 60.0;

// Counts CPU time of the calling thread alone, so two readings may be subtracted only when the
// same thread took both.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs on the output thread: the CPU time that thread spent since the end
// of the previous delivery is the work of this frame (waits cost none).
struct Meter {
    // Atomic because MeasureShell reads it without taking the mutex. It counts warm-up deliveries
    // too, so a reader has to subtract a starting value.
    std::atomic<int> outputs{0};
    // Guards counting, lastEnd and perFrame, which the output thread and the measuring thread
    // share.
    std::mutex m;
    bool counting = false;
    // A negative value means no delivery has ended yet, so there is nothing to measure from.
    double lastEnd = -1;
    std::vector<double> perFrame;
    static int Callback(void* context, VideoFrame* f) {
        auto* self = static_cast<Meter*>(context);
        const double now = ThreadCpuMs();
        {
            std::lock_guard<std::mutex> g(self->m);
            // If the previous delivery ended at 50.0 ms of thread time and this one begins at
            // 54.0, the frame cost 4.0 ms. lastEnd is also kept up during warm-up, so the first
            // counted frame already has a start point.
            if (self->counting && self->lastEnd >= 0) self->perFrame.push_back(now - self->lastEnd);
        }
        self->outputs.fetch_add(1);
        f->freeEvent.Set();
        std::lock_guard<std::mutex> g(self->m);
        // Read again after the bookkeeping above, so the callback's own cost is left out of the
        // next frame's figure.
        self->lastEnd = ThreadCpuMs();
        return 1;
    }
};

// A panning texture with a moving near square, "IYUV".
std::vector<std::vector<uint8_t>> MakeClip(int w, int h, int frames) {
    std::vector<std::vector<uint8_t>> clip(static_cast<size_t>(frames));
    const size_t luma = static_cast<size_t>(w) * h;
    for (int i = 0; i < frames; ++i) {
        auto& f = clip[static_cast<size_t>(i)];
        // Sets all three planes to 128. The loops below overwrite only luma, so chroma stays
        // neutral grey.
        f.assign(luma * 3 / 2, 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The square's centre moves 6 pixels right per frame while the background pattern
                // slides 4 pixels left, so the two differ in motion. At 1920 x 1080 the centre
                // goes from x = 640 in frame 0 to 778 in frame 23.
                const bool square = std::abs(x - w / 3 - 6 * i) < h / 5 && std::abs(y - h / 2) < h / 5;
                // No clamp is needed: the square spans 175 to 220, and the background 110 +/- 50
                // +/- 15 stays within 45 to 175.
                f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                    square ? 220 - (x & 15) * 3
                           : 110 + 50 * std::sin((x + 4 * i) * 0.031) * std::cos(y * 0.023) +
                                 (((x + 4 * i) / 32 + y / 32) & 1 ? 15 : -15));
            }
    }
    return clip;
}

// fps comes from wall time over the whole run; the three Ms values are CPU time of the output
// thread per frame.
struct ShellResult {
    double fps = 0;
    int workers = 0;
    double meanMs = 0, p95Ms = 0, maxMs = 0;
};

ShellResult MeasureShell(int w, int h, int ow, int oh, int inputs, bool light) {
    // Declared before the shell so that it is destroyed after it: the shell is given a pointer to
    // this object for its callback.
    Meter meter;
    uint32_t status = 0;
    qz::bench::ShellPtr shell(CreateVornShell(&status, 0));
    if (!shell) {
        std::fprintf(stderr, "the library could not create its shell (status %u)\n", status);
        std::exit(1);
    }
    shell->SetOutputCallback(&meter, &Meter::Callback);
    shell->SetStereoMode(1);
    shell->EnableStereo(1);
    if (light) {
        shell->SetAutoLightEnabled(1);
        shell->SetAutoLightLevel(160);
    }
    const qz::FrameInfo fi = qz::MakeFrameInfo(w, h, ow, oh);
    shell->SetFrameInfo(&fi);
    shell->SetInputLayout(w, h, w);
    if (ow != w || oh != h) shell->SetOutputSize(ow, oh, false);
    shell->Reset();
    ShellResult r;
    // An unchecked downcast: it relies on CreateVornShell handing out a qz::DPShell.
    r.workers = static_cast<qz::DPShell*>(shell.get())->Pipeline()->WorkerCount();
    const auto clip = MakeClip(w, h, 24);
    VideoFrame frame;
    // Delivers inputs from .. from + count - 1, then drains. The picture index wraps at 24 but the
    // time stamps run on across calls: input 24 shows picture 0 again and starts at 24 x 400000 =
    // 9600000.
    auto feed = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            frame.planes.buffer = const_cast<uint8_t*>(clip[static_cast<size_t>(i % 24)].data());
            frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
            frame.startTime = i * kInterval;
            frame.stopTime = frame.startTime + kInterval;
            shell->DeliverProgressiveFrame(&frame, 0);
        }
        shell->Drain();
    };
    feed(0, 24); // warm-up: allocation, tables
    {
        std::lock_guard<std::mutex> g(meter.m);
        meter.counting = true;
    }
    // Taken after the warm-up has drained, so that its outputs can be left out of the rate.
    const int before = meter.outputs.load();
    const auto t0 = std::chrono::steady_clock::now();
    // The drain at the end of feed falls inside the timed span and counts towards the rate.
    feed(24, inputs);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The buffer belongs to the clip; frame only borrowed it and must not keep the pointer when
    // both go out of scope.
    frame.planes.buffer = nullptr;
    // Counts delivered outputs, not inputs fed.
    r.fps = (meter.outputs.load() - before) / s;
    std::lock_guard<std::mutex> g(meter.m);
    std::vector<double> v = meter.perFrame;
    // Without samples the three times stay 0, and the division and v.back() are not reached.
    if (!v.empty()) {
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v) sum += x;
        r.meanMs = sum / v.size();
        // With 240 samples the index is 240 x 95 / 100 = 228, the 229th smallest.
        r.p95Ms = v[std::min(v.size() - 1, v.size() * 95 / 100)];
        r.maxMs = v.back();
    }
    return r;
}

// ---- the renderer alone ----

// A rendering job as the depth engine hands it over: an output frame of
// ow x oh, a source frame of sw x sh (bordered, pitch sw + 32), and a slot
// whose map is the analysis picture (aw x ah) in its padded plane.
struct RenderRig {
    // sp is the source luma pitch, 16 bytes of border on each side: 1920 gives 1952. The job
    // points at this object's own members, so a rig must stay where it was built.
    int sw, sh, ow, oh, aw, ah, pw, ph, sp;
    std::vector<uint8_t> out, src;
    VideoFrame job, source;
    qz::DepthSlot slot;
    qz::FrameInfo analysis;
    qz::StereoRenderer renderer;
    RenderRig(int sw_, int sh_, int ow_, int oh_, int aw_, int ah_, int pw_, int ph_, uint32_t strength)
        : sw(sw_), sh(sh_), ow(ow_), oh(oh_), aw(aw_), ah(ah_), pw(pw_), ph(ph_), sp(qz::Pad16(sw_) + 32) {
        out.assign(static_cast<size_t>(ow) * oh * 3 / 2, 0);
        src.assign(static_cast<size_t>(sp) * (sh + 32) * 3 / 2, 0);
        std::mt19937 rng(7);
        // One pass fills luma and both chroma planes; values lie between 68 and 203, so the cast
        // cannot wrap.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(128 + 60 * std::sin(static_cast<double>(i % sp) * 0.05) + rng() % 16);
        // V lies directly after luma and U after V. For 3840 x 1080, V starts at byte 4147200 and
        // U at 5184000.
        job.planes.innerY = out.data();
        job.planes.innerV = out.data() + static_cast<size_t>(ow) * oh;
        job.planes.innerU = job.planes.innerV + static_cast<size_t>(ow) * oh / 4;
        const size_t lumaBytes = static_cast<size_t>(sp) * (sh + 32);
        // Steps over 16 border rows and 16 border columns, halved to 8 and 8 in the chroma planes,
        // whose pitch is sp / 2.
        source.planes.innerY = src.data() + 16 * sp + 16;
        source.planes.innerV = src.data() + lumaBytes + 8 * (sp / 2) + 8;
        source.planes.innerU = src.data() + lumaBytes * 5 / 4 + 8 * (sp / 2) + 8;
        if (!slot.AllocBuffers(pw, ph)) std::abort();
        // Depth ramps with a few near blocks: collisions and holes both.
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                slot.depthMap[static_cast<size_t>(y) * pw + x] =
                    static_cast<uint8_t>(((x / 48 + y / 40) % 3 == 0) ? 240 : (x * 200) / pw);
        analysis = qz::MakeFrameInfo(aw, ah);
        // Map rows are pw bytes apart, not aw: 512 for a 480-wide picture.
        analysis.pitch = pw;
        job.depthSlot = &slot;
        // Both neighbours are the same picture, so the choice between them cannot affect the
        // result.
        job.nextSource = job.prevSource = &source;
        renderer.SetStrength(strength);
        // Output height goes before width here, unlike in the engine's SetFrameInfo.
        renderer.SetFrameInfo(&analysis, pw, ph, oh, ow, sw, sh, sp);
    }
};

// Five untimed renders come first, to keep first-use costs out of the mean. frames must be above
// 0.
double RenderMs(RenderRig& rig, int frames) {
    for (int i = 0; i < 5; ++i) rig.renderer.Render(&rig.job);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) rig.renderer.Render(&rig.job);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
}

} // namespace

int main(int argc, char** argv) {
    int inputs = 240;
    bool light = false, shellToo = true;
    // Whatever is not a known switch is read as the input count, at least 24; text that is no
    // number gives 0 and so 24.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--light") == 0) light = true;
        else if (std::strcmp(argv[i], "--render-only") == 0) shellToo = false;
        else inputs = std::max(24, std::atoi(argv[i]));
    }
    if (shellToo) std::printf("Depth stereo through the shell (%d logical processors)%s\n", qz::GlobalCpu().logical,
                              light ? ", lighting on" : "");
    struct Case {
        const char* name;
        int w, h, ow, oh;
    };
    for (Case c : {Case{"1920x1080 -> 3840x1080 (twice the width)", 1920, 1080, 3840, 1080},
                   Case{"1920x1080 -> 1920x1080 (views of 960)", 1920, 1080, 1920, 1080}}) {
        if (!shellToo) break;
        const ShellResult r = MeasureShell(c.w, c.h, c.ow, c.oh, inputs, light);
        std::printf("  %-44s %7.1f frames/s on %d workers\n", c.name, r.fps, r.workers);
        // Headroom is the unused share of the period: a mean of 4 ms leaves 76%, and one above
        // 16.67 ms makes it negative.
        std::printf("  %-44s output thread %.2f ms/frame (p95 %.2f, max %.2f) of the %.2f ms period at 60 fps: "
                    "headroom %.0f%%\n",
                    "", r.meanMs, r.p95Ms, r.maxMs, kPeriod60, 100.0 * (1.0 - r.meanMs / kPeriod60));
    }

    std::printf("StereoRenderer::Render alone, one thread\n");
    struct RenderCase {
        const char* name;
        int sw, sh, ow, oh, aw, ah, pw, ph;
        uint32_t strength;
    };
    // The output is two views side by side, so each view is ow / 2 wide. The second case has a map
    // as large as the source, with the source's pitch of 1952.
    const RenderCase cases[] = {
        {"1920 view, 480x360 map (512x400), 1920x1080 source", 1920, 1080, 3840, 1080, 480, 360, 512, 400, 128},
        {"1920 view, 1920x1080 map (the source's own)", 1920, 1080, 3840, 1080, 1920, 1080, 1952, 1120, 128},
        {"960 view, 480x360 map, 1920x1080 source scaled", 1920, 1080, 1920, 1080, 480, 360, 512, 400, 128},
        {"720x576 view, 480x360 map, sharpening (strength 200)", 720, 576, 1440, 576, 480, 360, 512, 400, 200},
    };
    for (const RenderCase& c : cases) {
        // A fresh rig for each case, so buffers and renderer state do not carry over.
        RenderRig rig(c.sw, c.sh, c.ow, c.oh, c.aw, c.ah, c.pw, c.ph, c.strength);
        const double ms = RenderMs(rig, 100);
        std::printf("  %-56s %6.2f ms/frame (%6.1f frames/s, %.0f%% of the 60 fps period)\n", c.name, ms, 1000.0 / ms,
                    100.0 * ms / kPeriod60);
    }
    return 0;
}
