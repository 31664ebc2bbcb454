// Quality of frame-rate conversion against a clip with known ground truth.
//
// The scene is a detailed picture panned at a sub-pixel speed with an
// independently moving textured disc on top, rendered at any time. The
// low-rate frames go through the library's shell (frame-rate conversion on,
// every delivered frame released); each synthesised output frame is compared
// (PSNR of luma) with the scene rendered at that output time, beside a plain
// repeat of the previous input frame and a linear blend of the two inputs.
// When ffmpeg is on PATH, the same low-rate frames also go through its
// minterpolate filter (mi_mode=mci) and its frames at the same output
// positions are scored against the same truth.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "bench/DetailPicture.h"
#include "bench/PictureQuality.h"
#include "shell/IDPShell.h"

namespace {

using qz::FrameInfo;
using qz::VideoFrame;

constexpr int kW = 720, kH = 480;
constexpr int64_t kSecond = 10000000; // 100 ns units

// ---- the scene ----

class Scene {
public:
    Scene() : base_(60, 40) {} // rectangles, lines

    // Luma of the scene at time t (100 ns), kW x kH.
    void Render(int64_t t, uint8_t* y) const {
        const double s = static_cast<double>(t) / kSecond;
        const double ox = 40 + kPanX * s, oy = 30 + kPanY * s;
        const double cx = 560 + kDiscX * s, cy = 120 + kDiscY * s;
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                float v = base_.Sample(c + ox, r + oy);
                // The disc: rings and spokes of its own, a one-pixel soft edge.
                const double dx = c + 0.5 - cx, dy = r + 0.5 - cy, d = std::sqrt(dx * dx + dy * dy);
                const double cover = std::clamp(kRadius + 0.5 - d, 0.0, 1.0);
                if (cover > 0) {
                    const double a = std::atan2(dy, dx);
                    const double disc = 128 + 70 * std::sin(d * 0.45) + 45 * std::cos(a * 6);
                    v = static_cast<float>(v * (1 - cover) + disc * cover);
                }
                y[static_cast<size_t>(r) * kW + c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 255.f)));
            }
    }

private:
    static constexpr double kPanX = 97.3, kPanY = 23.7;     // pixels per second
    static constexpr double kDiscX = -190.0, kDiscY = 75.0; // pixels per second
    static constexpr double kRadius = 52.0;

    benchscene::DetailPicture base_;
};

// ---- measures ----

struct Score {
    double error = 0;
    size_t samples = 0;
    void Add(const uint8_t* a, const uint8_t* b, size_t n) {
        error += benchquality::SquaredError(a, b, n);
        samples += n;
    }
    double Psnr() const {
        if (samples == 0) return 0;
        return benchquality::PsnrOfMse(error / static_cast<double>(samples));
    }
};

// ---- the library ----

struct Output {
    int64_t start = 0;
    bool interpolated = false;
    std::vector<uint8_t> luma;
};

struct Collector {
    std::mutex m;
    std::vector<Output> outputs;
    static int Callback(void* context, VideoFrame* f) {
        auto* c = static_cast<Collector*>(context);
        Output o;
        o.start = f->startTime;
        o.interpolated = f->interpolated != 0;
        o.luma.resize(static_cast<size_t>(kW) * kH);
        if (f->planes.innerY && f->info.width == kW && f->info.height == kH)
            for (int y = 0; y < kH; ++y)
                std::memcpy(&o.luma[static_cast<size_t>(y) * kW], f->planes.innerY + static_cast<ptrdiff_t>(y) * f->info.pitch,
                            kW);
        f->freeEvent.Set(); // the queued path's frames stay ours until released
        std::lock_guard<std::mutex> g(c->m);
        c->outputs.push_back(std::move(o));
        return 1;
    }
};

// Feeds `inputs` frames at `inputRate` fps and collects what comes out at
// `outputRate`.
std::vector<Output> RunLibrary(const Scene& scene, int inputRate, int outputRate, int inputs,
                               std::vector<int64_t>* inputTimes) {
    Collector collector;
    auto shell = qz::bench::OpenConversionShell(kW, kH, outputRate, &collector, &Collector::Callback);

    std::vector<uint8_t> buffer(static_cast<size_t>(kW) * kH * 3 / 2, 128);
    VideoFrame frame;
    const int64_t interval = kSecond / inputRate;
    for (int i = 0; i < inputs; ++i) {
        const int64_t t = i * interval;
        inputTimes->push_back(t);
        scene.Render(t, buffer.data());
        frame.info = qz::MakeFrameInfo(kW, kH);
        frame.planes.buffer = buffer.data();
        frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
        frame.startTime = t;
        frame.stopTime = t + interval;
        shell->DeliverProgressiveFrame(&frame, 0);
    }
    shell->Drain();
    frame.planes.buffer = nullptr;
    shell.reset();
    return std::move(collector.outputs);
}

bool FfmpegInstalled() { return std::system("command -v ffmpeg > /dev/null 2>&1") == 0; }

// ---- ffmpeg's minterpolate ----

struct Minterpolate {
    bool ran = false;
    std::string note;                       // why it did not run, or how it was aligned
    std::vector<std::vector<uint8_t>> luma; // output frames in order, Y plane only
    int offset = 0;                         // output frame k*T_out lies at luma[k + offset]
};

// Writes the inputs as raw yuv420p (flat chroma, as the library is fed),
// runs minterpolate to `outputRate` and reads the luma of every output frame.
Minterpolate RunMinterpolate(const std::vector<std::vector<uint8_t>>& in, int inputRate, int outputRate) {
    Minterpolate m;
    namespace fs = std::filesystem;
    std::string dirTemplate = (fs::temp_directory_path() / "frc_quality_XXXXXX").string();
    if (!mkdtemp(dirTemplate.data())) {
        m.note = "could not make a temporary directory";
        return m;
    }
    const fs::path dir = dirTemplate;
    const fs::path inPath = dir / "in.yuv", outPath = dir / "out.yuv", logPath = dir / "ffmpeg.log";
    const size_t n = static_cast<size_t>(kW) * kH, frameBytes = n * 3 / 2;
    {
        std::ofstream f(inPath, std::ios::binary);
        const std::vector<char> chroma(n / 2, static_cast<char>(128));
        for (const auto& y : in) {
            f.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(n));
            f.write(chroma.data(), static_cast<std::streamsize>(chroma.size()));
        }
    }
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -framerate %d "
                  "-i '%s' -vf minterpolate=fps=%d:mi_mode=mci -f rawvideo -pix_fmt yuv420p '%s' > '%s' 2>&1",
                  kW, kH, inputRate, inPath.c_str(), outputRate, outPath.c_str(), logPath.c_str());
    if (std::system(command) != 0) {
        std::ifstream log(logPath);
        m.note = "ffmpeg failed: " + std::string(std::istreambuf_iterator<char>(log), {});
    } else {
        std::ifstream f(outPath, std::ios::binary);
        std::vector<char> frame(frameBytes);
        while (f.read(frame.data(), static_cast<std::streamsize>(frameBytes)))
            m.luma.emplace_back(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(n));
        m.ran = true;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return m;
}

// Finds which output frame holds time k / outputRate. At output times that
// coincide with an input, minterpolate passes the input through unchanged, so
// the offset under which all those positions equal their inputs bit for bit
// is the alignment.
void AlignMinterpolate(Minterpolate& m, const std::vector<std::vector<uint8_t>>& in, int inputRate, int outputRate) {
    const size_t n = static_cast<size_t>(kW) * kH;
    int bestOffset = 0, bestExact = -1, bestPositions = 0;
    for (int offset = -4; offset <= 4; ++offset) {
        int exact = 0, positions = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            if ((static_cast<int64_t>(i) * outputRate) % inputRate != 0) continue;
            const int64_t k = static_cast<int64_t>(i) * outputRate / inputRate + offset;
            if (k < 0 || k >= static_cast<int64_t>(m.luma.size())) continue;
            ++positions;
            if (std::memcmp(m.luma[static_cast<size_t>(k)].data(), in[i].data(), n) == 0) ++exact;
        }
        if (exact > bestExact) bestExact = exact, bestOffset = offset, bestPositions = positions;
    }
    m.offset = bestOffset;
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu frames out; frame k is time k/%d s with offset %+d: %d of %d input-time positions it has equal "
                  "their input exactly",
                  m.luma.size(), outputRate, bestOffset, bestExact, bestPositions);
    m.note = text;
}

struct Row {
    std::string line, note;
};

Row Compare(const Scene& scene, int inputRate, int outputRate, int inputs, bool ffmpeg) {
    std::vector<int64_t> inputTimes;
    const std::vector<Output> outputs = RunLibrary(scene, inputRate, outputRate, inputs, &inputTimes);

    // Inputs again, for the two plain methods and ffmpeg.
    const size_t n = static_cast<size_t>(kW) * kH;
    std::vector<std::vector<uint8_t>> in(inputTimes.size(), std::vector<uint8_t>(n));
    for (size_t i = 0; i < inputTimes.size(); ++i) scene.Render(inputTimes[i], in[i].data());

    Minterpolate mi;
    if (ffmpeg) {
        mi = RunMinterpolate(in, inputRate, outputRate);
        if (mi.ran) AlignMinterpolate(mi, in, inputRate, outputRate);
    }

    Score library, repeat, blend, minterpolate;
    std::vector<uint8_t> truth(n), mix(n);
    int synthesised = 0, sources = 0, scored = 0, miMissing = 0;
    for (const Output& o : outputs) {
        if (!o.interpolated) {
            ++sources;
            continue;
        }
        // The input pair around the output time.
        const auto after = std::upper_bound(inputTimes.begin(), inputTimes.end(), o.start);
        if (after == inputTimes.begin() || after == inputTimes.end()) continue;
        const size_t i0 = static_cast<size_t>(after - inputTimes.begin()), i1 = i0 - 1;
        ++synthesised;
        // Every column is scored on the same positions: those minterpolate
        // did not output (it stops short of the last input) are left out.
        const uint8_t* miFrame = nullptr;
        if (mi.ran) {
            // The library's output times are whole output periods (to 100 ns).
            const int64_t k = (o.start * outputRate + kSecond / 2) / kSecond + mi.offset;
            if (k < 0 || k >= static_cast<int64_t>(mi.luma.size())) {
                ++miMissing;
                continue;
            }
            miFrame = mi.luma[static_cast<size_t>(k)].data();
        }
        const double w = static_cast<double>(o.start - inputTimes[i1]) / static_cast<double>(inputTimes[i0] - inputTimes[i1]);
        scene.Render(o.start, truth.data());
        for (size_t k = 0; k < n; ++k)
            mix[k] = static_cast<uint8_t>(std::lround(in[i1][k] * (1 - w) + in[i0][k] * w));
        library.Add(o.luma.data(), truth.data(), n);
        repeat.Add(in[i1].data(), truth.data(), n);
        blend.Add(mix.data(), truth.data(), n);
        if (miFrame) minterpolate.Add(miFrame, truth.data(), n);
        ++scored;
    }
    char miColumn[32];
    if (!ffmpeg)
        std::snprintf(miColumn, sizeof miColumn, "skipped");
    else if (!mi.ran)
        std::snprintf(miColumn, sizeof miColumn, "failed");
    else
        std::snprintf(miColumn, sizeof miColumn, "%12.2f", minterpolate.Psnr());
    Row row;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%3d -> %2d fps | %4d inputs | %4d outputs (%4d synthesised, %4d scored) | %8.2f | %8.2f | %8.2f | %s",
                  inputRate, outputRate, inputs, synthesised + sources, synthesised, scored, library.Psnr(), repeat.Psnr(),
                  blend.Psnr(), miColumn);
    row.line = line;
    if (ffmpeg) {
        char head[64];
        std::snprintf(head, sizeof head, "%d -> %d: ", inputRate, outputRate);
        row.note = head + mi.note;
        if (miMissing > 0)
            row.note += "; " + std::to_string(miMissing) + " synthesised position(s) past its last frame left out";
    }
    return row;
}

} // namespace

int main() {
    const Scene scene;
    const bool ffmpeg = FfmpegInstalled();
    const Row rows[] = {Compare(scene, 30, 60, 60, ffmpeg), Compare(scene, 24, 60, 48, ffmpeg)};
    std::printf("Frame-rate conversion quality, %dx%d, PSNR-Y (dB) of the synthesised frames against the truth\n", kW, kH);
    std::printf("pan 97.3 x 23.7 px/s under a disc moving -190 x 75 px/s\n\n");
    std::printf("conversion    | inputs      | outputs                                     |  library |   repeat |    blend | minterpolate\n");
    for (const Row& r : rows) std::printf("%s\n", r.line.c_str());
    if (!ffmpeg) {
        std::printf("\nminterpolate (mi_mode=mci): skipped, ffmpeg is not installed\n");
    } else {
        std::printf("\nminterpolate (mi_mode=mci), scored at the library's synthesised positions:\n");
        for (const Row& r : rows) std::printf("  %s\n", r.note.c_str());
    }
    return 0;
}
