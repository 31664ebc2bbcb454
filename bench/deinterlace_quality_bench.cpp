// Deinterlacing quality and speed at 1080i: a detailed progressive clip is
// rendered at the field rate with known motion (a sub-pixel pan of a
// textured scene and an object moving across it), woven into interlaced
// frames exactly (even rows from one picture, odd rows from the next, no
// low-pass), and deinterlaced by the library's engine in both modes at
// single and double rate (8 pool threads) and by ffmpeg's bwdif, yadif and
// w3fdif on the same frames when ffmpeg is on PATH. PSNR-Y and SSIM-Y
// against the progressive truth (single rate against the first field's
// picture), and interlaced frames per second of each (ffmpeg's time of
// reading and writing the raw file taken out).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/FrameInfo.h"
#include "common/ThreadPool.h"
#include "filters/DeinterlaceEngine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 16, kWorkers = 8, kSkip = 2;
constexpr size_t kLuma = static_cast<size_t>(kW) * kH, kFrameBytes = kLuma * 3 / 2;
constexpr int kP = (kW + 15) & ~15, kPH = (kH + 15) & ~15;

using Clip = std::vector<std::vector<uint8_t>>;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool Shell(const std::string& command, double* seconds = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    if (seconds) *seconds = Seconds(t0, std::chrono::steady_clock::now());
    return ok;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A textured scene: several oriented gratings, fine noise-like detail and
// sharp-edged blocks, sampled bilinearly so that a sub-pixel pan is exact.
struct Scene {
    int w, h;
    std::vector<float> tex;
    Scene(int w_, int h_) : w(w_), h(h_), tex(static_cast<size_t>(w_) * h_) {
        uint32_t s = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                s = s * 1664525u + 1013904223u;
                const double g = 40 * std::sin(x * 0.11 + y * 0.07) + 30 * std::sin(x * 0.023 - y * 0.19) +
                                 20 * std::sin((x + 2 * y) * 0.31);
                const double block = (((x / 37) ^ (y / 23)) & 1) ? 35 : -35;
                tex[static_cast<size_t>(y) * w + x] = static_cast<float>(128 + g * 0.6 + block + ((s >> 24) & 15) - 7.5);
            }
    }
    double At(double x, double y) const {
        x = std::clamp(x, 0.0, w - 1.001);
        y = std::clamp(y, 0.0, h - 1.001);
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        const double fx = x - ix, fy = y - iy;
        const float* p = &tex[static_cast<size_t>(iy) * w + ix];
        return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w] * (1 - fx) + p[w + 1] * fx) * fy;
    }
};

// Picture t of the progressive clip (field rate): the scene panned by 0.37
// pixels right and 0.21 down per picture, with a bright textured disc moving
// 6 pixels right and 2 down per picture.
std::vector<uint8_t> Truth(const Scene& scene, int t) {
    std::vector<uint8_t> f(kFrameBytes);
    const double px = 100 + 0.37 * t, py = 60 + 0.21 * t;
    const double cx = 400 + 6.0 * t, cy = 300 + 2.0 * t, r = 150;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double v = scene.At(x + px, y + py);
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < r * r) v = 220 - 0.4 * (scene.At(dx * 3 + 500, dy * 3 + 500) - 128);
            f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    for (size_t i = kLuma; i < kFrameBytes; ++i) f[i] = static_cast<uint8_t>(128 + (i % 7));
    return f;
}

double PsnrY(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double* se) {
    double s = 0;
    for (size_t i = 0; i < kLuma; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        s += d * d;
    }
    *se += s;
    return s;
}

// SSIM of luma over 8x8 windows every 4 samples.
double SsimY(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t* windows) {
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (int y = 0; y + 8 <= kH; y += 4)
        for (int x = 0; x + 8 <= kW; x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    const double p = a[static_cast<size_t>(y + j) * kW + x + i];
                    const double q = b[static_cast<size_t>(y + j) * kW + x + i];
                    sa += p;
                    sb += q;
                    saa += p * p;
                    sbb += q * q;
                    sab += p * q;
                }
            const double ma = sa / 64, mb = sb / 64;
            const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
            sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++*windows;
        }
    return sum;
}

struct Row {
    std::string method;
    double psnr = 0, ssim = 0, fps = 0;
    std::string note;
};

// Outputs against the truth: output i of a double-rate run is picture i,
// of a single-rate run picture 2i. The first kSkip frames are left out
// (no history yet) for every method alike.
void Score(const Clip& out, const Clip& truth, bool doubleRate, Row* r) {
    double se = 0, ssim = 0;
    size_t n = 0, windows = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t t = doubleRate ? i : 2 * i;
        if (t < 2 * kSkip || t >= truth.size()) continue;
        PsnrY(out[i], truth[t], &se);
        ssim += SsimY(out[i], truth[t], &windows);
        ++n;
    }
    r->psnr = n ? 10 * std::log10(255.0 * 255.0 / (se / (static_cast<double>(n) * kLuma))) : 0;
    r->ssim = windows ? ssim / static_cast<double>(windows) : 0;
}

Row Library(const Clip& woven, const Clip& truth, int mode, bool doubleRate, qz::ThreadPool* pool) {
    qz::DeinterlaceEngine e(kWorkers);
    e.SetThreadPool(pool);
    e.SetFormat(kW, kH, kW, kH, 0);
    e.SetMode(mode);
    e.SetDoubleRate(doubleRate ? 1 : 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(kP) * kPH * 3 / 2);
    qz::VideoFrame in, out;
    out.planes.buffer = buffer.data();
    in.fourCC = qz::MakeFourCC('Y', 'V', '1', '2');
    Clip result;
    double seconds = 0;
    for (const auto& frame : woven) {
        in.planes.buffer = const_cast<uint8_t*>(frame.data());
        for (int o : doubleRate ? std::vector<int>{1, 0} : std::vector<int>{1}) {
            const auto t0 = std::chrono::steady_clock::now();
            (void)e.Process(&in, kW, kH, &out, static_cast<uint8_t>(o), 1);
            seconds += Seconds(t0, std::chrono::steady_clock::now());
            std::vector<uint8_t> f(kFrameBytes);
            for (int y = 0; y < kH; ++y) std::copy_n(buffer.data() + static_cast<size_t>(y) * kP, kW, f.data() + static_cast<size_t>(y) * kW);
            result.push_back(std::move(f));
        }
    }
    in.planes.buffer = nullptr;
    out.planes.buffer = nullptr;
    Row r;
    r.method = std::string("qzvorn ") + (mode ? "blend" : "motion-adaptive") + (doubleRate ? ", double" : ", single");
    Score(result, truth, doubleRate, &r);
    r.fps = seconds > 0 ? static_cast<double>(woven.size()) / seconds : 0;
    return r;
}

Clip ReadClip(const fs::path& p) {
    Clip c;
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> frame(kFrameBytes);
    while (f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) c.push_back(frame);
    return c;
}

} // namespace

int main() {
    std::printf("deinterlacing, %d frames of %dx%d interlaced (top field first), truth at the field rate\n", kFrames,
                kW, kH);
    const Scene scene(kW + 200, kH + 200);
    Clip truth;
    for (int t = 0; t < 2 * kFrames; ++t) truth.push_back(Truth(scene, t));
    // Frame k: even rows of picture 2k, odd rows of picture 2k + 1 (the host
    // buffer is YV12: V before U; the chroma is flat enough not to matter).
    Clip woven;
    for (int k = 0; k < kFrames; ++k) {
        std::vector<uint8_t> f = truth[2 * k];
        for (int y = 1; y < kH; y += 2)
            std::copy_n(truth[2 * k + 1].data() + static_cast<size_t>(y) * kW, kW, f.data() + static_cast<size_t>(y) * kW);
        woven.push_back(std::move(f));
    }
    qz::ThreadPool pool;
    if (!pool.Create(kWorkers, 0)) {
        std::printf("could not start %d pool threads\n", kWorkers);
        return 1;
    }
    std::vector<Row> rows;
    {
        Row weave;
        weave.method = "weave (no deinterlacing)";
        Score(woven, truth, false, &weave);
        rows.push_back(weave);
    }
    for (bool doubleRate : {false, true})
        for (int mode : {0, 1}) rows.push_back(Library(woven, truth, mode, doubleRate, &pool));

    const bool ffmpeg = std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
    const fs::path dir = fs::temp_directory_path() / ("qz_deinterlace_bench_" + std::to_string(::getpid()));
    if (!ffmpeg) {
        rows.push_back({"ffmpeg", 0, 0, 0, "skipped, ffmpeg is not installed"});
    } else {
        fs::create_directories(dir);
        const fs::path input = dir / "woven.yuv", output = dir / "out.yuv";
        {
            std::ofstream f(input, std::ios::binary);
            for (const auto& frame : woven) f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
        const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y -filter_threads " +
                               std::to_string(kWorkers) + " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kW) + "x" +
                               std::to_string(kH) + " -r 25 -i " + Quote(input) + " -vf ";
        const std::string raw = " -f rawvideo -pix_fmt yuv420p " + Quote(output);
        double plain = 0;
        Shell(ff + "setfield=tff" + raw, &plain);
        struct F {
            const char* name;
            const char* filter;
            bool doubleRate;
        };
        for (const F& f : {F{"ffmpeg bwdif, single", "bwdif=mode=send_frame:parity=tff", false},
                           F{"ffmpeg yadif, single", "yadif=mode=send_frame:parity=tff", false},
                           F{"ffmpeg bwdif, double", "bwdif=mode=send_field:parity=tff", true},
                           F{"ffmpeg yadif, double", "yadif=mode=send_field:parity=tff", true},
                           F{"ffmpeg w3fdif, double", "w3fdif", true}}) {
            Row r;
            r.method = f.name;
            double s = 0;
            if (!Shell(ff + "'setfield=tff," + f.filter + "'" + raw, &s)) {
                r.note = "ffmpeg failed";
                rows.push_back(r);
                continue;
            }
            Score(ReadClip(output), truth, f.doubleRate, &r);
            const double filterSeconds = s - plain;
            r.fps = filterSeconds > 0 ? kFrames / filterSeconds : 0;
            rows.push_back(r);
        }
    }
    std::printf("%-34s %9s %8s %12s\n", "method", "PSNR-Y", "SSIM-Y", "frames/s");
    for (const Row& r : rows) {
        if (!r.note.empty()) {
            std::printf("%-34s %s\n", r.method.c_str(), r.note.c_str());
            continue;
        }
        std::printf("%-34s %9.3f %8.5f ", r.method.c_str(), r.psnr, r.ssim);
        if (r.fps > 0) std::printf("%12.1f\n", r.fps);
        else std::printf("%12s\n", "-");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
