// Quality and speed of stabilisation on clips with a known camera path.
//
// A detailed scene (value noise at three scales, hard rectangles, thin
// lines) is filmed by a camera that either stands still or pans slowly
// (1.5 pixels a frame), shaken by a known jitter: sums of sines of up to
// +-40 pixels and +-0.01 rad plus a seeded random walk. The 1920x1080 frames
// go through the library's shell with the stabiliser on (crop 50, automatic
// strength) and, when ffmpeg is on PATH, through its deshake and its
// two-pass vidstabdetect + vidstabtransform (when the build has them).
// Scores over the central half of each output frame: ITF, the mean PSNR of
// each frame against the one before; the RMS residual motion, the RMS over
// frames of the measured frame-to-frame shift less its mean (the pan);
// speed, the shell's 1080p frames per second (intake, ring, analysis,
// warp, delivery).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "common/FrameInfo.h"
#include "common/VideoFrame.h"
#include "bench/BenchShell.h"
#include "shell/IDPShell.h"

namespace {

using qz::VideoFrame;
using Clip = std::vector<std::vector<uint8_t>>;
using Clock = std::chrono::steady_clock;
// At 25 frames a second, 90 frames make 3.6 seconds of film.
constexpr int kW = 1920, kH = 1080, kFrames = 90;
// Frame duration in 100 ns units: 400000 is 40 ms, in step with the -framerate 25 given to ffmpeg.
constexpr int64_t kInterval = 400000;

// Hashes a grid point to a value from 0 to 1 without storing a table, so the same i, j and salt
// give the same value on each call. The unsigned casts make the products wrap in a defined way,
// and each salt gives an unrelated pattern.
double Lattice(int i, int j, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u + salt * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
// Blends the four lattice values around the point with smoothstep weights, which have zero slope
// at the cell edges, so no creases show where cells meet. With cell 64, x = 80 gives gx = 1.25, i
// = 1, fx = 0.25 and a weight sx of about 0.156.
double Noise(double x, double y, double cell, uint32_t salt) {
    const double gx = x / cell, gy = y / cell;
    const int i = static_cast<int>(std::floor(gx)), j = static_cast<int>(std::floor(gy));
    const double fx = gx - i, fy = gy - j, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = Lattice(i, j, salt) * (1 - sx) + Lattice(i + 1, j, salt) * sx;
    const double b = Lattice(i, j + 1, salt) * (1 - sx) + Lattice(i + 1, j + 1, salt) * sx;
    return a * (1 - sy) + b * sy;
}

// The scene as a big picture sampled bilinearly by the camera.
struct Scene {
    // Both sizes must be declared before luma, whose initialiser uses them. The spare 600 columns
    // and 400 rows hold the largest camera excursion: the pan adds 133.5 pixels by the last frame,
    // jitter 40 and rotation less than 10.
    int w = kW + 600, h = kH + 400;
    std::vector<uint8_t> luma;
    Scene() : luma(static_cast<size_t>(w) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 20 + 120 * Noise(x, y, 64, 1) + 70 * Noise(x, y, 13, 2) + 40 * Noise(x, y, 4, 3);
                // Rectangles of 150x110 along diagonals are squeezed into the range 158 to 250,
                // which keeps their texture but gives them hard edges.
                if (((x / 150) + (y / 110)) % 5 == 0) v = v * 0.4 + 150;
                // The one-pixel lines are drawn last so that they also cross the rectangles.
                if (x % 97 == 0 || y % 89 == 0) v = 240;
                luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    }
    // Bilinear sample. The clamp stops just short of the last column and row because the blend
    // also reads the next one: with w = 2520, x is at most 2518.999, so p[1] is column 2519 at the
    // furthest.
    double At(double x, double y) const {
        x = std::clamp(x, 0.0, w - 1.001), y = std::clamp(y, 0.0, h - 1.001);
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        const double fx = x - ix, fy = y - iy;
        const uint8_t* p = &luma[static_cast<size_t>(iy) * w + ix];
        return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w] * (1 - fx) + p[w + 1] * fx) * fy;
    }
};

struct Pose {
    double x, y, angle;
};

// Builds one camera position per frame. The seeds are fixed, so every method and every run is
// judged on the same shake.
std::vector<Pose> Path(bool pan) {
    std::mt19937 rng(pan ? 11 : 7);
    std::normal_distribution<double> step(0.0, 1.5);
    std::vector<Pose> p;
    double wx = 0, wy = 0;
    for (int k = 0; k < kFrames; ++k) {
        wx = std::clamp(wx + step(rng), -30.0, 30.0), wy = std::clamp(wy + step(rng), -30.0, 30.0);
        const double jx = 25 * std::sin(k * 0.9) + 15 * std::sin(k * 2.3 + 1);
        const double jy = 22 * std::sin(k * 1.1 + 2) + 18 * std::sin(k * 2.9);
        const double a = 0.006 * std::sin(k * 0.7) + 0.004 * std::sin(k * 1.9 + 0.5);
        // The walk adds at most 9 pixels, and the sum with the sines is held to 40. The pan stays
        // outside that clamp, since it has to grow steadily to 133.5 pixels at frame 89.
        p.push_back({(pan ? 1.5 * k : 0.0) + std::clamp(jx + 0.3 * wx, -40.0, 40.0),
                     std::clamp(jy + 0.3 * wy, -40.0, 40.0), a});
    }
    return p;
}

Clip Film(const Scene& s, const std::vector<Pose>& path) {
    Clip c;
    for (const Pose& p : path) {
        // Planar 4:2:0: luma, then two quarter-size chroma planes. The fill of 128 leaves the
        // chroma neutral grey, as the loop below writes luma alone.
        std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 3 / 2, 128);
        const double ca = std::cos(p.angle), sa = std::sin(p.angle);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Coordinates are taken from the frame centre so that the camera rolls about its
                // middle and not about a corner.
                const double u = x - kW / 2.0, v = y - kH / 2.0;
                // The unshaken view starts 200 pixels inside the scene, leaving room for negative
                // offsets.
                const double sx = 200 + kW / 2.0 + p.x + ca * u - sa * v, sy = 200 + kH / 2.0 + p.y + sa * u + ca * v;
                f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::lround(s.At(sx, sy)));
            }
        c.push_back(std::move(f));
    }
    return c;
}

// ---- scores over the central half ----

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double e = 0;
    int64_t n = 0;
    // Rows 270 to 809 and columns 480 to 1439, away from the edges, where a stabiliser may crop or
    // fill.
    for (int y = kH / 4; y < 3 * kH / 4; ++y)
        for (int x = kW / 4; x < 3 * kW / 4; ++x) {
            const double d = a[static_cast<size_t>(y) * kW + x] - b[static_cast<size_t>(y) * kW + x];
            e += d * d, ++n;
        }
    e /= static_cast<double>(n);
    // Identical frames would divide by zero, so they score a fixed 99 dB. A mean squared error of
    // 65.025 gives 65025 / 65.025 = 1000, or 30 dB.
    return e <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / e);
}

// Whole-pixel shift of b against a (block SAD over a grid in the central
// half, then a parabola through the neighbours for the fraction).
void Shift(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double* sx, double* sy) {
    // Refinement may go one pixel past R and the parabola one further, so reads reach 50 pixels
    // beyond the central half, still well inside the frame.
    const int R = 48;
    // Sum of absolute differences between a and b displaced by (dx, dy), on every third row and
    // column to keep the wide search affordable.
    const auto cost = [&](int dx, int dy) {
        int64_t s = 0;
        for (int y = kH / 4; y < 3 * kH / 4; y += 3)
            for (int x = kW / 4; x < 3 * kW / 4; x += 3)
                s += std::abs(a[static_cast<size_t>(y) * kW + x] - b[static_cast<size_t>(y + dy) * kW + x + dx]);
        return static_cast<double>(s);
    };
    int bx = 0, by = 0;
    double best = cost(0, 0);
    // The coarse pass tries even offsets, 49 by 49 of them. The strict comparison keeps the
    // earlier candidate on a tie, so a featureless picture reports no motion.
    for (int dy = -R; dy <= R; dy += 2)
        for (int dx = -R; dx <= R; dx += 2)
            if (const double c = cost(dx, dy); c < best) best = c, bx = dx, by = dy;
    // Walks downhill in single pixels to reach the odd offsets. Each move must lower the cost, so
    // the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
            if (std::abs(bx + dx) <= R + 1 && std::abs(by + dy) <= R + 1)
                if (const double c = cost(bx + dx, by + dy); c < best) best = c, bx += dx, by += dy, moved = true;
    }
    // Vertex of the parabola through three costs, as an offset from the middle one. Costs 120,
    // 100, 110 give 10 / 60, about 0.17 pixel towards the cheaper right side; the tiny term keeps
    // three equal costs from dividing zero by zero.
    const auto frac = [](double l, double c, double r) { return (l - r) / (2 * (l - 2 * c + r) + 1e-9); };
    *sx = bx + frac(cost(bx - 1, by), best, cost(bx + 1, by));
    *sy = by + frac(cost(bx, by - 1), best, cost(bx, by + 1));
}

struct Score {
    double itf = 0, rms = 0;
};
Score Rate(const Clip& c) {
    Score s;
    // Two frames yield a single shift, which equals its own mean and would look perfectly steady,
    // so shorter clips keep the zero score.
    if (c.size() < 3) return s;
    std::vector<double> xs, ys;
    for (size_t k = 1; k < c.size(); ++k) {
        s.itf += Psnr(c[k - 1], c[k]);
        double x, y;
        // With the newer frame first, a camera moving right gives a positive x. The sign does not
        // affect the score.
        Shift(c[k], c[k - 1], &x, &y);
        xs.push_back(x), ys.push_back(y);
    }
    s.itf /= static_cast<double>(c.size() - 1);
    double mx = 0, my = 0;
    for (size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
    mx /= xs.size(), my /= ys.size();
    // Removing the mean takes out a steady pan: x shifts of 1.5, 3.5 and -0.5 have mean 1.5 and
    // residuals 0, 2 and -2, an RMS of about 1.63 when y is still.
    for (size_t i = 0; i < xs.size(); ++i) s.rms += (xs[i] - mx) * (xs[i] - mx) + (ys[i] - my) * (ys[i] - my);
    s.rms = std::sqrt(s.rms / xs.size());
    return s;
}

// ---- the library ----

struct Collector {
    std::mutex m;
    Clip frames;
    // Copies the luma before setting freeEvent, after which the frame is no longer touched. An
    // output of another size or without luma is stored as flat grey, so it still counts as a
    // frame. The lock covers the append alone, not the copy.
    static int Callback(void* context, VideoFrame* f) {
        auto* c = static_cast<Collector*>(context);
        std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 3 / 2, 128);
        if (f->planes.innerY && f->info.width == kW && f->info.height == kH)
            for (int y = 0; y < kH; ++y) std::memcpy(&p[static_cast<size_t>(y) * kW], f->planes.innerY + y * f->info.pitch, kW);
        f->freeEvent.Set();
        std::lock_guard<std::mutex> g(c->m);
        c->frames.push_back(std::move(p));
        return 1;
    }
};

Clip RunLibrary(const Clip& in, double* fps) {
    Collector c;
    uint32_t status = 0;
    qz::bench::ShellPtr shell(CreateVornShell(&status, 0));
    if (!shell) std::exit(1);
    shell->SetOutputCallback(&c, &Collector::Callback);
    const qz::FrameInfo fi = qz::MakeFrameInfo(kW, kH);
    shell->SetFrameInfo(&fi);
    shell->SetInputLayout(kW, kH, kW);
    shell->SetStabilizerLevel(50, -1.0f);
    shell->SetStabilizerEnabled(1);
    shell->Reset();
    // Setup is left out of the timing, while the Drain below falls inside it.
    const auto t0 = Clock::now();
    for (size_t k = 0; k < in.size(); ++k) {
        VideoFrame frame;
        // The pixels stay owned by the clip. The pointer is cleared again after delivery, before
        // the frame's destructor runs.
        frame.planes.buffer = const_cast<uint8_t*>(in[k].data());
        frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
        frame.startTime = static_cast<int64_t>(k) * kInterval;
        frame.stopTime = frame.startTime + kInterval;
        shell->DeliverProgressiveFrame(&frame, 0);
        frame.planes.buffer = nullptr;
    }
    shell->Drain();
    *fps = static_cast<double>(in.size()) / std::chrono::duration<double>(Clock::now() - t0).count();
    // The shell holds a pointer to c, so it is destroyed before the frames are moved out.
    shell.reset();
    return std::move(c.frames);
}

// ---- ffmpeg ----

Clip RunFfmpeg(const std::filesystem::path& dir, const std::string& pre, const std::string& filter) {
    const auto in = dir / "in.yuv", out = dir / "out.yuv";
    // Raw video has no header, so size, pixel format and rate must be given here. The caller must
    // have written in.yuv first.
    const std::string common = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " +
                               std::to_string(kW) + "x" + std::to_string(kH) + " -framerate 25 -i '" + in.string() + "' ";
    // The first pass discards its pictures; it is run for the side file the second pass reads. Any
    // failure returns an empty clip, which main takes as no result.
    if (!pre.empty() && std::system((common + "-vf " + pre + " -f null - > /dev/null 2>&1").c_str()) != 0) return {};
    if (std::system((common + "-vf " + filter + " -f rawvideo -pix_fmt yuv420p '" + out.string() + "' > /dev/null 2>&1")
                        .c_str()) != 0)
        return {};
    Clip c;
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 3 / 2);
    while (f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) c.push_back(frame);
    return c;
}

} // namespace

int main() {
    const Scene scene;
    const bool ffmpeg = std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
    // mkdtemp replaces the X characters in t itself, so dir has to be built after the call.
    std::string t = (std::filesystem::temp_directory_path() / "stabilize_quality_XXXXXX").string();
    const bool dirOk = mkdtemp(t.data()) != nullptr;
    const std::filesystem::path dir = t;
    std::printf("%d frames of %dx%d; ITF (dB, higher is steadier), RMS residual motion (px), frames per second\n",
                kFrames, kW, kH);
    std::printf("%-10s %-26s %8s %8s %8s\n", "clip", "method", "ITF", "RMS", "fps");
    for (const bool pan : {false, true}) {
        const Clip shaken = Film(scene, Path(pan));
        const char* name = pan ? "slow pan" : "still";
        const Score raw = Rate(shaken);
        std::printf("%-10s %-26s %8.2f %8.2f %8s\n", name, "input (shaken)", raw.itf, raw.rms, "-");
        double fps = 0;
        const Score ours = Rate(RunLibrary(shaken, &fps));
        std::printf("%-10s %-26s %8.2f %8.2f %8.1f\n", name, "qzvorn (one pass)", ours.itf, ours.rms, fps);
        if (!ffmpeg || !dirOk) continue;
        {
            // The enclosing block closes the stream, flushing the file before ffmpeg opens it.
            std::ofstream f(dir / "in.yuv", std::ios::binary);
            for (const auto& x : shaken) f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size()));
        }
        const Clip d = RunFfmpeg(dir, "", "deshake");
        if (!d.empty()) {
            const Score s = Rate(d);
            std::printf("%-10s %-26s %8.2f %8.2f %8s\n", name, "ffmpeg deshake", s.itf, s.rms, "-");
        }
        const std::string trf = (dir / "t.trf").string();
        const Clip v = RunFfmpeg(dir, "vidstabdetect=result='" + trf + "'", "vidstabtransform=input='" + trf + "'");
        if (!v.empty()) {
            const Score s = Rate(v);
            std::printf("%-10s %-26s %8.2f %8.2f %8s\n", name, "ffmpeg vidstab (two pass)", s.itf, s.rms, "-");
        }
    }
    // The error_code overload keeps a failed clean-up from throwing.
    std::error_code ec;
    if (dirOk) std::filesystem::remove_all(dir, ec);
    return 0;
}
