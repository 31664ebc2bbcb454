// Quality and speed of temporal denoising on a clip with known clean frames.
//
// The clean clip is a detailed picture (value noise at three scales, hard
// rectangles, thin lines) panned at 3.1 x 1.3 pixels per frame under a
// textured disc moving the other way. Seeded Gaussian noise of sigma 5, 10
// and 15 is added to every plane; the noisy frames go through the library's
// shell with the denoiser on at a few strengths (nothing else enabled), and
// PSNR-Y and SSIM-Y of every output frame against its clean frame are
// averaged (PSNR over the pooled error of all frames). When ffmpeg is on
// PATH the same noisy frames go through its hqdn3d, atadenoise (defaults)
// and fftdnoiz (sigma set to the noise sigma) and are scored the same way.
//
// Speed: 1920x1080 frames per second of the denoiser engine alone on 8
// workers of a shared pool, of the whole shell (intake conversion, chain,
// delivery) with its own worker count, and of each ffmpeg filter over a raw
// 1080p file to the null muxer (ffmpeg's wall time with its default
// threads, reading the file included).
//
// `denoise_quality_bench --speed [rounds]` prints only the library's speed
// figures (best and worst of the rounds), to be run under taskset -c 0 and
// taskset -c 0-7 for the scaling over CPUs.
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "bench/DetailPicture.h"
#include "bench/PictureQuality.h"
#include "common/CpuCount.h"
#include "common/ThreadPool.h"
#include "filters/FileDenoiser.h"
#include "shell/IDPShell.h"

namespace {

using qz::VideoFrame;
using Clock = std::chrono::steady_clock;

constexpr int kW = 720, kH = 480, kFrames = 30;
constexpr int kSpeedW = 1920, kSpeedH = 1080, kSpeedFrames = 60;
constexpr int64_t kInterval = 400000; // 25 fps in 100 ns

// ---- the clip ----

class Scene {
public:
    // Only the still picture is stored. The pan, the disc and the colour fields are worked out
    // from the frame number in Render, so any frame can be drawn on its own and in any order.
    Scene() : base_(90, 60) {} // rectangles, lines

    // Frame k at w x h: luma, then U and V (smooth colour fields).
    void Render(int k, int w, int h, uint8_t* out) const {
        // The offset grows with k, so the content itself drifts left and up: frame 10 samples from
        // (51, 33), frame 0 from (20, 20).
        const double ox = 20 + 3.1 * k, oy = 20 + 1.3 * k;
        // The disc's place and size follow the picture size, but its speed is fixed in output
        // pixels, 4 left and 2.5 down per frame. At 720x480 the centre goes from (540, 144) in
        // frame 0 to (424, 216.5) in frame 29 with radius 52.8, so the disc stays wholly inside
        // the picture.
        const double cx = 0.75 * w - 4.0 * k, cy = 0.3 * h + 2.5 * k, radius = 0.11 * h;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // The pan is added before scaling to the 720x480 scene, so it stays 3.1 output
                // pixels per frame at every size. At 1920 wide that is 3.1 * 720 / 1920 = 1.1625
                // scene units, and the larger picture shows the same scene magnified.
                float v = base_.Sample((c + ox) * kW / w, (r + oy) * kH / h);
                const double dx = c + 0.5 - cx, dy = r + 0.5 - cy, d = std::sqrt(dx * dx + dy * dy);
                // A one-pixel ramp softens the rim: cover is 1 up to radius - 0.5, 0.5 at the
                // radius and 0 from radius + 0.5. Without it the fractional motion of the disc
                // would make its edge jump by whole pixels.
                const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
                if (cover > 0) {
                    const double a = std::atan2(dy, dx);
                    // Rings and six spokes are measured from the disc's centre, so the texture
                    // travels with it. The sum stays within 128 +/- 115, that is 13 to 243.
                    const double disc = 128 + 70 * std::sin(d * 0.45) + 45 * std::cos(a * 6);
                    v = static_cast<float>(v * (1 - cover) + disc * cover);
                }
                // Clamping must come before the cast, which would wrap a value outside 0 to 255
                // instead of saturating it.
                out[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 255.f)));
            }
        // The planes follow each other without row padding, which needs even w and h. At 720x480,
        // U starts at byte 345600 and V at 432000.
        uint8_t* u = out + static_cast<size_t>(w) * h;
        uint8_t* vv = u + static_cast<size_t>(w / 2) * (h / 2);
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                // Chroma has half the resolution, so the pan offset is halved to keep colour
                // moving with luma. U varies only across columns and V only down rows; their
                // ranges, 98 to 138 and 118 to 158, need no clamp.
                u[static_cast<size_t>(r) * (w / 2) + c] = static_cast<uint8_t>(118 + 20 * std::sin((c + ox / 2) * 0.02));
                vv[static_cast<size_t>(r) * (w / 2) + c] = static_cast<uint8_t>(138 + 20 * std::cos((r + oy / 2) * 0.03));
            }
    }

private:
    benchscene::DetailPicture base_;
};

using Clip = std::vector<std::vector<uint8_t>>; // "IYUV" pictures

// The whole clip is held in memory: 60 frames at 1920x1080 take about 187 MB, and AddNoise makes a
// second copy of the same size.
Clip CleanClip(const Scene& s, int w, int h, int frames) {
    Clip c(static_cast<size_t>(frames), std::vector<uint8_t>(static_cast<size_t>(w) * h * 3 / 2));
    for (int k = 0; k < frames; ++k) s.Render(k, w, h, c[static_cast<size_t>(k)].data());
    return c;
}

// One generator runs through all frames, so each frame gets different noise, which temporal
// averaging depends on. The fixed seed repeats the same noise from run to run with the same
// standard library.
Clip AddNoise(const Clip& clean, double sigma, uint32_t seed) {
    Clip n = clean;
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma);
    for (auto& f : n)
        for (auto& b : f) b = static_cast<uint8_t>(std::clamp(std::lround(b + g(rng)), 0L, 255L));
    return n;
}

// ---- measures (luma only) ----

struct Score {
    double psnr = 0, ssim = 0;
};

// Frames are paired by index, so `out` needs at least as many frames as `clean`, in the same order
// and at kW x kH. Squared error is averaged before the logarithm: frames with errors of 10 and 30
// score as 20, or 35.12 dB, where the mean of their separate PSNRs would be 35.75.
Score Measure(const Clip& out, const Clip& clean) {
    const size_t n = static_cast<size_t>(kW) * kH;
    double err = 0, ssim = 0;
    for (size_t k = 0; k < clean.size(); ++k) {
        err += benchquality::SquaredError(out[k].data(), clean[k].data(), n);
        ssim += benchquality::Ssim(out[k].data(), clean[k].data(), kW, kH);
    }
    const double mse = err / static_cast<double>(n * clean.size());
    return {benchquality::PsnrOfMse(mse), ssim / static_cast<double>(clean.size())};
}

// ---- the library ----

struct Collector {
    // The mutex guards `frames` only. `w` and `h` are set before the callback is registered and do
    // not change afterwards.
    std::mutex m;
    Clip frames;
    int w = 0, h = 0;
    static int Callback(void* context, VideoFrame* f) {
        auto* c = static_cast<Collector*>(context);
        // The picture starts zero-filled and is pushed even when the frame has no luma plane or
        // another size. Later frames thus keep their index against the clean clip, and the
        // mismatch shows up as a poor score.
        std::vector<uint8_t> p(static_cast<size_t>(c->w) * c->h * 3 / 2);
        if (f->planes.innerY && f->info.width == c->w && f->info.height == c->h) {
            // Rows are copied one at a time because the pitch may exceed the width; the result is
            // packed like the clean clip. Chroma rows are P / 2 bytes apart.
            const int P = f->info.pitch, W = c->w, H = c->h;
            for (int y = 0; y < H; ++y) std::memcpy(&p[static_cast<size_t>(y) * W], f->planes.innerY + y * P, W);
            uint8_t* u = p.data() + static_cast<size_t>(W) * H;
            uint8_t* v = u + static_cast<size_t>(W / 2) * (H / 2);
            for (int y = 0; y < H / 2; ++y) {
                std::memcpy(u + y * (W / 2), f->planes.innerU + y * (P / 2), W / 2);
                std::memcpy(v + y * (W / 2), f->planes.innerV + y * (P / 2), W / 2);
            }
        }
        // The event is set only after the last read of the planes, since from then on the frame
        // may be reused. What follows touches only the private copy.
        f->freeEvent.Set();
        std::lock_guard<std::mutex> g(c->m);
        c->frames.push_back(std::move(p));
        return 1;
    }
};

// The shell keeps a plain pointer to `c` for its callback, so the collector must outlive the
// returned shell. If creation fails, the process ends here, so callers need not test for null.
qz::bench::ShellPtr OpenDenoiseShell(int w, int h, int strength, Collector* c) {
    uint32_t status = 0;
    qz::bench::ShellPtr shell(CreateVornShell(&status, 0));
    if (!shell) {
        std::fprintf(stderr, "the library could not create its shell (status %u)\n", status);
        std::exit(1);
    }
    c->w = w, c->h = h;
    shell->SetOutputCallback(c, &Collector::Callback);
    const qz::FrameInfo fi = qz::MakeFrameInfo(w, h);
    shell->SetFrameInfo(&fi);
    shell->SetInputLayout(w, h, w);
    shell->SetFileDenoiserStrength(strength);
    shell->SetFileDenoiserEnabled(1);
    shell->Reset();
    return shell;
}

// The frame borrows the picture's memory instead of copying it, and the const_cast is there only
// because the buffer pointer is not const. Consecutive k give adjoining times: frame 2 runs from
// 800000 to 1200000.
void Feed(qz::IDPShell* shell, const std::vector<uint8_t>& picture, int k) {
    VideoFrame frame;
    frame.planes.buffer = const_cast<uint8_t*>(picture.data());
    frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
    frame.startTime = k * kInterval;
    frame.stopTime = frame.startTime + kInterval;
    shell->DeliverProgressiveFrame(&frame, 0);
    // The vector owns this memory, so the pointer is cleared before the frame's destructor runs.
    frame.planes.buffer = nullptr;
}

// Each call opens a new shell, so no denoiser history passes from one strength or noise level to
// the next.
Clip RunLibrary(const Clip& noisy, int strength) {
    Collector c;
    auto shell = OpenDenoiseShell(kW, kH, strength, &c);
    for (size_t k = 0; k < noisy.size(); ++k) Feed(shell.get(), noisy[k], static_cast<int>(k));
    shell->Drain();
    // Once drained, the shell is destroyed before the frames are taken, so no callback can still
    // be adding to them. The explicit move is needed because returning a member would otherwise
    // copy it.
    shell.reset();
    return std::move(c.frames);
}

// ---- ffmpeg ----

bool FfmpegInstalled() { return std::system("command -v ffmpeg > /dev/null 2>&1") == 0; }

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "denoise_quality_XXXXXX").string();
        // mkdtemp fills in the X characters within `t` itself. On failure `path` stays empty,
        // which main checks before any ffmpeg run.
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// The file has no header, so the reader has to be told size and pixel format. An existing file is
// overwritten, which lets main reuse one name for every sigma.
void WriteRaw(const std::filesystem::path& p, const Clip& c) {
    std::ofstream f(p, std::ios::binary);
    for (const auto& x : c) f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size()));
}

// Runs `filter` over the raw clip; the output clip, empty on failure.
// `seconds` gets the wall time.
Clip RunFfmpeg(const TempDir& dir, const std::filesystem::path& in, int w, int h, size_t frames, const std::string& filter,
               bool keep, double* seconds) {
    const auto out = dir.path / "out.yuv";
    char command[2048];
    // The temporary string behind the output argument lives until the end of this full expression,
    // so its c_str() is still valid while snprintf reads it.
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -framerate 25 "
                  "-i '%s' -vf %s %s > /dev/null 2>&1",
                  w, h, in.c_str(), filter.c_str(),
                  keep ? ("-f rawvideo -pix_fmt yuv420p '" + out.string() + "'").c_str() : "-f null -");
    const auto t0 = Clock::now();
    const int rc = std::system(command);
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    Clip c;
    // With `keep` false the clip is empty on success too, and only `seconds` carries a result.
    if (rc != 0 || !keep) return c;
    const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> frame(bytes);
    // A partial last frame makes the read fail and is dropped, so the caller recognises short
    // output by the frame count.
    while (c.size() < frames && f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(bytes)))
        c.push_back(frame);
    return c;
}

struct Filter {
    const char* name;
    std::string (*args)(double sigma);
};
const Filter kFilters[] = {
    {"hqdn3d", [](double) { return std::string("hqdn3d"); }},
    {"atadenoise", [](double) { return std::string("atadenoise"); }},
    {"fftdnoiz", [](double s) { return "fftdnoiz=sigma=" + std::to_string(static_cast<int>(s)); }},
};

constexpr int kStrengths[] = {64, 128, 200, 255};

// ---- speed ----

double EngineFps(const Clip& noisy, int strength = 200) {
    qz::ThreadPool pool;
    if (!pool.Create(8, 16)) return 0;
    qz::FileDenoiser d(8);
    d.SetThreadPool(&pool);
    d.SetStrength(strength);
    const int w = kSpeedW, h = kSpeedH, P = qz::Pad16(w), H = qz::Pad16(h);
    std::vector<uint8_t> y(static_cast<size_t>(P) * H), u(y.size() / 4), v(y.size() / 4);
    auto load = [&](const std::vector<uint8_t>& pic) {
        for (int r = 0; r < h; ++r) std::memcpy(&y[static_cast<size_t>(r) * P], &pic[static_cast<size_t>(r) * w], w);
        const uint8_t* pu = pic.data() + static_cast<size_t>(w) * h;
        const uint8_t* pv = pu + static_cast<size_t>(w / 2) * (h / 2);
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(&u[static_cast<size_t>(r) * (P / 2)], pu + r * (w / 2), w / 2);
            std::memcpy(&v[static_cast<size_t>(r) * (P / 2)], pv + r * (w / 2), w / 2);
        }
    };
    // Loading is outside the timed part; the first frames warm up.
    for (int k = 0; k < 4; ++k) {
        load(noisy[static_cast<size_t>(k)]);
        (void)d.Process(y.data(), u.data(), v.data(), w, h, P);
    }
    double seconds = 0;
    for (size_t k = 0; k < noisy.size(); ++k) {
        load(noisy[k]);
        const auto t0 = Clock::now();
        (void)d.Process(y.data(), u.data(), v.data(), w, h, P);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return static_cast<double>(noisy.size()) / seconds;
}

double ShellFps(const Clip& noisy, bool denoise) {
    Collector c;
    auto shell = OpenDenoiseShell(kSpeedW, kSpeedH, 200, &c);
    if (!denoise) shell->SetFileDenoiserEnabled(0);
    for (int k = 0; k < 4; ++k) Feed(shell.get(), noisy[static_cast<size_t>(k)], k);
    // The warm-up frames are drained before the clock starts, so none of their work falls in the
    // timed part.
    shell->Drain();
    const auto t0 = Clock::now();
    // Adding 4 continues the timeline after the warm-up: the first timed frame starts at 1600000,
    // right where the fourth warm-up frame stops.
    for (size_t k = 0; k < noisy.size(); ++k) Feed(shell.get(), noisy[k], static_cast<int>(k) + 4);
    // This drain is timed, so frames still in flight count. The time also includes the collector's
    // copy of each output picture.
    shell->Drain();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    shell.reset();
    return static_cast<double>(noisy.size()) / seconds;
}

int CpusOfThisProcess() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The speed figures alone, for runs pinned with taskset: the engine on 8
// workers at the strengths of its one, two and three smoothing passes, and
// the whole shell.
void SpeedOnly(const Scene& scene, int rounds) {
    const Clip big = AddNoise(CleanClip(scene, kSpeedW, kSpeedH, kSpeedFrames), 10, 77);
    std::printf("%dx%d frames per second (sigma 10, %d frames), %d CPUs, best and worst of %d runs:\n", kSpeedW,
                kSpeedH, kSpeedFrames, CpusOfThisProcess(), rounds);
    auto row = [rounds](const char* what, auto run) {
        double best = 0, worst = 1e30;
        for (int i = 0; i < rounds; ++i) {
            const double f = run();
            best = std::max(best, f);
            worst = std::min(worst, f);
        }
        std::printf("  %-44s %8.1f %8.1f\n", what, best, worst);
    };
    row("engine, 8 workers, strength 100 (1 pass):", [&] { return EngineFps(big, 100); });
    row("engine, 8 workers, strength 200 (2 passes):", [&] { return EngineFps(big, 200); });
    row("engine, 8 workers, strength 255 (3 passes):", [&] { return EngineFps(big, 255); });
    char shell[64];
    std::snprintf(shell, sizeof shell, "shell (%d workers), denoiser on, 200:", qz::GlobalCpu().WorkerCount());
    row(shell, [&] { return ShellFps(big, true); });
    row("shell, denoiser off:", [&] { return ShellFps(big, false); });
}

} // namespace

int main(int argc, char** argv) {
    const Scene scene;
    if (argc > 1 && std::strcmp(argv[1], "--speed") == 0) {
        SpeedOnly(scene, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
        return 0;
    }
    const bool ffmpeg = FfmpegInstalled();
    TempDir dir;
    const Clip clean = CleanClip(scene, kW, kH, kFrames);

    std::printf("Denoising quality, %dx%d, %d frames, pan 3.1 x 1.3 px/frame under a moving disc\n", kW, kH, kFrames);
    std::printf("PSNR-Y (dB, pooled error) / SSIM-Y (mean) against the clean clip\n\n");
    std::printf("%-22s", "method");
    for (double sigma : {5.0, 10.0, 15.0}) std::printf(" |     sigma %2.0f    ", sigma);
    std::printf("\n");

    std::vector<std::string> lines(2 + std::size(kStrengths) + std::size(kFilters));
    lines[0] = "noisy input";
    for (size_t i = 0; i < std::size(kStrengths); ++i) lines[1 + i] = "library strength " + std::to_string(kStrengths[i]);
    for (size_t i = 0; i < std::size(kFilters); ++i) lines[1 + std::size(kStrengths) + i] = std::string("ffmpeg ") + kFilters[i].name;
    for (auto& l : lines) l.resize(22, ' ');
    lines.back() = "";
    for (double sigma : {5.0, 10.0, 15.0}) {
        const Clip noisy = AddNoise(clean, sigma, static_cast<uint32_t>(sigma * 1000));
        auto cell = [](const Score& s) {
            char t[32];
            std::snprintf(t, sizeof t, " | %6.2f / %.4f", s.psnr, s.ssim);
            return std::string(t);
        };
        lines[0] += cell(Measure(noisy, clean));
        for (size_t i = 0; i < std::size(kStrengths); ++i) lines[1 + i] += cell(Measure(RunLibrary(noisy, kStrengths[i]), clean));
        const auto raw = dir.path / "noisy.yuv";
        if (ffmpeg && !dir.path.empty()) WriteRaw(raw, noisy);
        for (size_t i = 0; i < std::size(kFilters); ++i) {
            std::string& l = lines[1 + std::size(kStrengths) + i];
            if (!ffmpeg || dir.path.empty()) {
                l += " |      skipped     ";
                continue;
            }
            double s = 0;
            const Clip out = RunFfmpeg(dir, raw, kW, kH, clean.size(), kFilters[i].args(sigma), true, &s);
            l += out.size() == clean.size() ? cell(Measure(out, clean)) : " |      failed      ";
        }
    }
    for (const auto& l : lines)
        if (!l.empty()) std::printf("%s\n", l.c_str());
    std::printf("\nffmpeg: hqdn3d and atadenoise at their defaults, fftdnoiz with sigma = the noise sigma%s\n",
                ffmpeg ? "" : " (skipped: ffmpeg is not installed)");

    // Speed at 1080p, sigma 10.
    const Clip big = AddNoise(CleanClip(scene, kSpeedW, kSpeedH, kSpeedFrames), 10, 77);
    std::printf("\n%dx%d frames per second (sigma 10, %d frames):\n", kSpeedW, kSpeedH, kSpeedFrames);
    std::printf("  library engine, 8 workers, strength 200: %8.1f\n", EngineFps(big));
    std::printf("  library shell (%d workers), denoiser on: %8.1f\n", qz::GlobalCpu().WorkerCount(), ShellFps(big, true));
    std::printf("  library shell, denoiser off:             %8.1f\n", ShellFps(big, false));
    if (ffmpeg && !dir.path.empty()) {
        const auto raw = dir.path / "big.yuv";
        WriteRaw(raw, big);
        double none = 0;
        RunFfmpeg(dir, raw, kSpeedW, kSpeedH, big.size(), "null", false, &none);
        std::printf("  ffmpeg read only (-vf null):             %8.1f\n", big.size() / none);
        for (const Filter& f : kFilters) {
            double s = 0;
            RunFfmpeg(dir, raw, kSpeedW, kSpeedH, big.size(), f.args(10), false, &s);
            std::printf("  ffmpeg %-32s  %8.1f\n", (f.args(10) + ":").c_str(), big.size() / s);
        }
    }
    return 0;
}
