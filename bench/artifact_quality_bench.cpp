// Artifact reduction quality and speed at 1080p: a clean clip is coded with
// an 8x8-DCT codec at a high fixed quantiser (ffmpeg's mpeg4), decoded, and
// cleaned by the library's artifact reducer (8 pool threads) and by ffmpeg's
// spp, pp7 and pp=hb/vb/dr on the same frames; PSNR-Y and SSIM-Y against
// the clean clip, and frames per second of each (ffmpeg's decode time taken
// out). Then the sharpener: the mean shift of flat areas and the time per
// 1080p frame. Needs ffmpeg on PATH for the first part.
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

#include "bench/PictureQuality.h"
#include "common/FrameInfo.h"
#include "common/ThreadPool.h"
#include "pipeline/ArtifactReducer.h"
#include "pipeline/PictureEnhancer.h"

namespace fs = std::filesystem;
using qz::ArtifactReducer;
using qz::PictureEnhancer;

namespace {

// One frame is planar 4:2:0: 1920 x 1080 = 2073600 luma bytes, then two chroma planes of a quarter
// of that each, 3110400 bytes in all. Every raw file and buffer offset below relies on this layout
// without padding between rows.
constexpr int kW = 1920, kH = 1080, kFrames = 24, kWorkers = 8;
constexpr size_t kLuma = static_cast<size_t>(kW) * kH, kFrameBytes = kLuma * 3 / 2;

using Clip = std::vector<std::vector<uint8_t>>;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// True only when the command exits with status 0. The wall time is written even on failure, and it
// includes starting the shell and the program, which is why callers subtract a second run.
bool Shell(const std::string& command, double* seconds = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    if (seconds) *seconds = Seconds(t0, std::chrono::steady_clock::now());
    return ok;
}

// Only whole frames are kept: a short read at the end of the file fails the stream and drops the
// partial frame. A file that cannot be opened gives an empty clip.
Clip ReadClip(const fs::path& p) {
    Clip c;
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> frame(kFrameBytes);
    while (f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) c.push_back(frame);
    return c;
}

// Squared error is pooled over all frames before the logarithm, so this is not the mean of
// per-frame figures. A mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB.
// Extra frames of the longer clip are ignored; with no common frame the result is 0.
double PsnrY(const Clip& a, const Clip& b) {
    double se = 0;
    size_t n = 0;
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
        se += benchquality::SquaredError(a[f].data(), b[f].data(), kLuma);
        n += kLuma;
    }
    return n ? 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n))) : 0;
}

// SSIM of luma over 8x8 windows every 4 samples, averaged over the clip.
double SsimY(const Clip& a, const Clip& b) {
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    size_t n = 0;
    // The window's top left corner takes 269 rows (0 to 1072) and 479 columns (0 to 1912), so each
    // frame adds 128851 windows of equal weight.
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f)
        for (int y = 0; y + 8 <= kH; y += 4)
            for (int x = 0; x + 8 <= kW; x += 4) {
                double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
                for (int j = 0; j < 8; ++j)
                    for (int i = 0; i < 8; ++i) {
                        const double p = a[f][static_cast<size_t>(y + j) * kW + x + i];
                        const double q = b[f][static_cast<size_t>(y + j) * kW + x + i];
                        sa += p;
                        sb += q;
                        saa += p * p;
                        sbb += q * q;
                        sab += p * q;
                    }
                const double ma = sa / 64, mb = sb / 64;
                // Variances and covariance come from the running sums as the mean of products
                // minus the product of means, divided by 64 rather than 63. Where both windows are
                // flat these are 0 and c2 keeps the second factor at 1, leaving only the means to
                // decide the score.
                const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
                sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
                ++n;
            }
    return n ? sum / static_cast<double>(n) : 0;
}

// A non-empty note is printed in place of the figures, and an fps of 0 means that there is no
// speed to show.
struct Row {
    std::string method;
    double psnr = 0, ssim = 0, fps = 0;
    std::string note;
};

// The gain column is each row's PSNR minus base, the score of the untreated decoded clip, so a
// negative gain means the method did harm.
void Print(const std::vector<Row>& rows, double base) {
    std::printf("%-28s %9s %7s %8s %9s\n", "method", "PSNR-Y", "gain", "SSIM-Y", "fps");
    for (const Row& r : rows) {
        if (!r.note.empty()) {
            std::printf("%-28s %s\n", r.method.c_str(), r.note.c_str());
            continue;
        }
        std::printf("%-28s %9.3f %+7.3f %8.5f ", r.method.c_str(), r.psnr, r.psnr - base, r.ssim);
        if (r.fps > 0) std::printf("%9.1f\n", r.fps);
        else std::printf("%9s\n", "-");
    }
}

// Scores one artifact level. The reducer rewrites planes in place, so it works on a copy and the
// decoded clip stays intact for the next level. The pool is borrowed and must outlive the call.
Row Library(const Clip& decoded, const Clip& clean, int artifact, qz::ThreadPool* pool) {
    ArtifactReducer reducer(kWorkers);
    reducer.SetThreadPool(pool);
    reducer.SetSize(kW, kH);
    Clip out = decoded;
    const int32_t params[3] = {0, artifact, 0};
    // One untimed pass warms the pool and the buffers, then a timed one from a reset.
    {
        std::vector<uint8_t> warm = decoded[0];
        // The second chroma plane starts at luma * 5 / 4 = byte 2592000, right after the first
        // one.
        reducer.Process(warm.data(), warm.data() + kLuma, warm.data() + kLuma * 5 / 4, params, kW, kW, kH);
        reducer.Reset();
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& f : out) reducer.Process(f.data(), f.data() + kLuma, f.data() + kLuma * 5 / 4, params, kW, kW, kH);
    // The clock stops before scoring, and the clip was copied before it started, so only the
    // reducer's work counts.
    const double s = Seconds(t0, std::chrono::steady_clock::now());
    Row r;
    r.method = "qzvorn artifact " + std::to_string(artifact);
    r.psnr = PsnrY(out, clean);
    r.ssim = SsimY(out, clean);
    r.fps = static_cast<double>(out.size()) / s;
    return r;
}

// The quotes keep spaces in the temporary path from splitting the shell argument; the path must
// hold no single quote itself.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<Row> Compare(const fs::path& dir, const std::string& name, const std::string& source, int qscale,
                         qz::ThreadPool* pool) {
    std::printf("\n%s, mpeg4 at fixed quantiser %d, %d frames of %dx%d\n", name.c_str(), qscale, kFrames, kW, kH);
    const fs::path clean = dir / "clean.yuv", coded = dir / "coded.avi", decoded = dir / "decoded.yuv";
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string raw = " -f rawvideo -pix_fmt yuv420p ";
    std::vector<Row> rows;
    // Each command reads the file the one before it wrote, and the chain stops at the first
    // failure. The trim filter ends the generated source after kFrames frames, and -y lets a
    // second clip overwrite the files of the first.
    if (!Shell(ff + "-f lavfi -i '" + source + ",trim=end_frame=" + std::to_string(kFrames) + "'" + raw + Quote(clean)) ||
        !Shell(ff + raw + "-s " + std::to_string(kW) + "x" + std::to_string(kH) + " -r 25 -i " + Quote(clean) +
               " -c:v mpeg4 -qscale:v " + std::to_string(qscale) + " -bf 0 -g 12 " + Quote(coded)) ||
        !Shell(ff + "-i " + Quote(coded) + raw + Quote(decoded))) {
        rows.push_back({"ffmpeg", 0, 0, 0, "could not make the clip"});
        return rows;
    }
    const Clip c = ReadClip(clean), d = ReadClip(decoded);
    const double base = PsnrY(d, c);
    rows.push_back({"decoded", base, SsimY(d, c), 0, ""});
    for (int artifact : {96, 160, 255, 319}) rows.push_back(Library(d, c, artifact, pool));

    // ffmpeg's filters on the decoder's own frames, with its quantiser
    // tables; the time of decoding alone is taken out.
    const std::string input = ff + "-threads 1 -export_side_data venc_params -i " + Quote(coded);
    double plain = 0;
    // The same command without a filter: it decodes and writes as many raw frames, so subtracting
    // its time removes both costs from the filter's figure.
    Shell(input + raw + Quote(dir / "plain.yuv"), &plain);
    for (const char* filter : {"spp", "pp7", "pp=hb/vb/dr"}) {
        // All filters share this output file, so each result has to be read back before the next
        // run overwrites it.
        const fs::path out = dir / "filtered.yuv";
        double s = 0;
        Row r;
        r.method = std::string("ffmpeg ") + filter;
        if (!Shell(input + " -vf '" + filter + "'" + raw + Quote(out), &s)) {
            r.note = "ffmpeg failed";
            rows.push_back(r);
            continue;
        }
        const Clip f = ReadClip(out);
        r.psnr = PsnrY(f, c);
        r.ssim = SsimY(f, c);
        // If decoding alone takes 0.4 s and the filtered run 1.6 s, 24 frames in 1.2 s make 20
        // fps. A difference of zero or less is lost in timing noise and is shown as no speed.
        const double filterSeconds = s - plain;
        r.fps = filterSeconds > 0 ? static_cast<double>(f.size()) / filterSeconds : 0;
        rows.push_back(r);
    }
    Print(rows, base);
    return rows;
}

void Sharpening(const fs::path& dir, bool ffmpeg) {
    std::printf("\nSharpening, %dx%d, gain 128\n", kW, kH);
    // A picture with flat areas, detail and letterbox-free edges: the test
    // card when ffmpeg can draw it, else a synthetic one.
    std::vector<uint8_t> picture(kLuma);
    bool have = false;
    if (ffmpeg) {
        const fs::path card = dir / "card.yuv";
        if (Shell("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'testsrc2=s=1920x1080:r=25,trim=end_frame=1' "
                  "-f rawvideo -pix_fmt gray " + Quote(card))) {
            std::ifstream f(card, std::ios::binary);
            // Only a complete luma plane counts; after a short read the synthetic picture
            // overwrites every sample.
            have = static_cast<bool>(f.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(kLuma)));
        }
    }
    // Squares of 64 samples alternate between 60 and 180: at x = 70, y = 10 the sum 1 + 0 is odd,
    // giving 180.
    if (!have)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                picture[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(((x / 64 + y / 64) & 1) ? 180 : 60);
    PictureEnhancer e;
    e.SetSize(kW, kH);
    // Sharpening happens in place on this copy, while picture stays as the reference for finding
    // flat samples and measuring their shift.
    std::vector<uint8_t> out = picture;
    e.DetectActiveRows(out.data(), kW, kW, kH);
    e.Sharpen(out.data(), 128, kW, kW, kH);
    // Flat: the whole 3x3 neighbourhood equal.
    double shift = 0;
    size_t flat = 0;
    // The outermost rows and columns are left out because they lack a full 3x3 neighbourhood.
    for (int y = 1; y + 1 < kH; ++y)
        for (int x = 1; x + 1 < kW; ++x) {
            const uint8_t v = picture[static_cast<size_t>(y) * kW + x];
            bool same = true;
            for (int j = -1; j <= 1 && same; ++j)
                for (int i = -1; i <= 1; ++i) same &= picture[static_cast<size_t>(y + j) * kW + x + i] == v;
            if (!same) continue;
            // The difference is signed, so rises and falls cancel: the mean reveals a brightness
            // bias, not the size of the changes.
            shift += static_cast<double>(out[static_cast<size_t>(y) * kW + x]) - v;
            ++flat;
        }
    const int runs = 60;
    const auto t0 = std::chrono::steady_clock::now();
    // Each run sharpens the previous run's output again, so the shift has to be measured before
    // this loop. The time per frame covers row detection as well as sharpening.
    for (int i = 0; i < runs; ++i) {
        std::vector<uint8_t>& p = out;
        e.DetectActiveRows(p.data(), kW, kW, kH);
        e.Sharpen(p.data(), 128, kW, kW, kH);
    }
    const double ms = Seconds(t0, std::chrono::steady_clock::now()) * 1000 / runs;
    std::printf("flat samples %zu (%.1f%%), mean shift %+.4f; %.2f ms per frame (one thread)\n", flat,
                100.0 * static_cast<double>(flat) / static_cast<double>(kLuma), flat ? shift / static_cast<double>(flat) : 0.0, ms);
}

} // namespace

int main() {
    const bool ffmpeg = std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("qz_artifact_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    qz::ThreadPool pool;
    // The pool gets the same worker count that each reducer is constructed with.
    if (!pool.Create(kWorkers, 0)) {
        std::printf("could not start %d pool threads\n", kWorkers);
        return 1;
    }
    if (!ffmpeg) {
        std::printf("artifact reduction: skipped, ffmpeg is not installed\n");
    } else {
        Compare(dir, "testsrc2 (graphics, text, flat areas)", "testsrc2=s=1920x1080:r=25", 16, &pool);
        Compare(dir, "mandelbrot (fine detail everywhere)", "mandelbrot=s=1920x1080:r=25:start_scale=0.5:end_scale=0.3", 20,
                &pool);
    }
    // This part runs without ffmpeg too, on the synthetic picture.
    Sharpening(dir, ffmpeg);
    std::error_code ec;
    // With an error code passed in, a failed removal does not throw, and the result is ignored.
    fs::remove_all(dir, ec);
    return 0;
}
