// Overlays: the time to admit and prepare one 1080p subtitle picture (it
// runs under the overlay lock, so frames being finished wait for it: the
// goal is under one frame period at 60 fps, 16.7 ms), and 1080p frames per
// second through the blends, then beside ffmpeg's `overlay` filter on the
// same frames and picture when ffmpeg is on PATH.
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "FfmpegCompare.h"
#include "common/CpuCount.h"
#include "common/FrameInfo.h"
#include "pipeline/OverlayBitmap.h"
#include "pipeline/OverlayBlend.h"
#include "pipeline/VornProcess.h"

namespace {

// Two lines of text-like strokes near the bottom of a w x h picture, top
// row first, RGBA: white strokes with a black outline and a soft rim.
std::vector<uint8_t> SubtitleRgba(int w, int h, uint32_t seed) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0);
    std::mt19937 rng(seed);
    const int glyph = std::max(8, w / 68), stroke = std::max(2, glyph / 7), lineH = glyph * 2;
    for (int line = 0; line < 2; ++line) {
        const int top = h - (2 - line) * (lineH + glyph) - glyph / 2;
        const int chars = 26 + line * 6, x0 = (w - chars * (glyph + glyph / 4)) / 2;
        for (int c = 0; c < chars; ++c) {
            if (rng() % 7 == 0) continue; // a space
            const int gx = x0 + c * (glyph + glyph / 4);
            for (int s = 0; s < 3; ++s) {
                const bool vertical = rng() & 1;
                const int a = static_cast<int>(rng() % static_cast<uint32_t>(glyph - stroke));
                for (int t = 0; t < (vertical ? lineH : glyph); ++t)
                    for (int k = 0; k < stroke; ++k) {
                        const int x = vertical ? gx + a + k : gx + t, y = vertical ? top + t : top + a * 2 + k;
                        if (x >= 0 && x < w && y >= 0 && y < h) ink[static_cast<size_t>(y) * w + x] = 1;
                    }
            }
        }
    }
    // Ink white; within 2 samples of ink black outline; the next ring soft.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nearest = 9;
            for (int dy = -3; dy <= 3 && nearest > 0; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h && ink[static_cast<size_t>(yy) * w + xx])
                        nearest = std::min(nearest, std::max(std::abs(dx), std::abs(dy)));
                }
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            if (nearest == 0) {
                p[0] = p[1] = p[2] = p[3] = 255;
            } else if (nearest <= 2) {
                p[3] = 255;
            } else if (nearest == 3) {
                p[3] = 96;
            }
        }
    return rgba;
}

// The host's record picture: V, U, Y, alpha, rows bottom-up; white and
// black are studio range.
std::vector<uint8_t> ToRecordPixels(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out(rgba.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            uint8_t* d = &out[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
            d[0] = 128;
            d[1] = 128;
            d[2] = static_cast<uint8_t>(16 + (219 * s[0] + 127) / 255);
            d[3] = s[3];
        }
    return out;
}

struct Subtitle {
    int w, h;
    std::vector<uint8_t> pixels[2]; // two different pictures, so none is merely re-timed
    Subtitle(int width, int height) : w(width), h(height) {
        for (int i = 0; i < 2; ++i) pixels[i] = ToRecordPixels(SubtitleRgba(w, h, 5 + i), w, h);
    }
    qz::OverlayImageRecord Record(int i) const {
        qz::OverlayImageRecord r;
        r.image = pixels[i & 1].data();
        r.sticky = 1;
        return r;
    }
};

// AddOverlay of one new 1080p subtitle picture, with enhancement (and so
// preparation for the display size) on or off.
void AdmitAndPrepare(benchmark::State& st, int inW, int inH, bool enhance) {
    qz::VornProcess vp(1);
    const qz::FrameInfo fi = qz::MakeFrameInfo(inW, inH, 1920, 1080);
    vp.SetFrameInfo(&fi);
    vp.SetEnhanceEnabled(enhance ? 1 : 0);
    const qz::OverlayGeometry g{inW, inH, 1920, 1080};
    vp.SetOverlayRect(&g);
    const Subtitle sub(inW, inH);
    int i = 0;
    for (auto _ : st) {
        const qz::OverlayImageRecord r = sub.Record(i++);
        vp.AddOverlay(&r, true);
    }
    std::lock_guard<std::mutex> lock(vp.Overlays().lock);
    st.counters["bands"] = vp.Overlays().At(0)->bandCount;
}

// A 1080p frame (pitch 1920) and an entry loaded from the subtitle; the
// prepared variant gets display planes equal to the picture, so that it
// does not depend on what the upscaler makes of it.
struct BlendSetup {
    std::vector<uint8_t> frame = std::vector<uint8_t>(1920 * 1080 * 3 / 2, 60);
    qz::OverlayBitmap entry;
    explicit BlendSetup(bool prepared) {
        static const Subtitle sub(1920, 1080);
        if (!entry.SetGeometry({1920, 1080, 1920, 1080})) std::abort();
        entry.forPreparation = 1;
        const qz::OverlayImageRecord r = sub.Record(0);
        entry.Load(&r);
        if (!prepared) return;
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x) {
                const size_t i = static_cast<size_t>(y) * 1920 + x;
                entry.displayV[i] = entry.image[4 * i];
                entry.displayU[i] = entry.image[4 * i + 1];
                entry.displayY[i] = entry.image[4 * i + 2];
                entry.displayAlpha[i] = entry.image[4 * i + 3];
            }
        for (int b = 0; b < entry.bandCount; ++b) {
            entry.displayTopLeft.push_back(entry.bandTopLeft[static_cast<size_t>(b)]);
            entry.displayBottomRight.push_back(entry.bandBottomRight[static_cast<size_t>(b)]);
        }
        entry.prepared = 1;
    }
    qz::OverlayTarget Target() {
        uint8_t* y = frame.data();
        return {y, y + 1920 * 1080 * 5 / 4, y + 1920 * 1080, 1920, 1920, 1080};
    }
};

void BlendSpans(benchmark::State& st) {
    BlendSetup s(false);
    const qz::OverlayBlend blend;
    const qz::OverlayTarget t = s.Target();
    for (auto _ : st) blend.Spans(s.entry, t);
    benchmark::DoNotOptimize(s.frame.data());
    st.SetItemsProcessed(st.iterations());
}

void BlendPrepared(benchmark::State& st) {
    BlendSetup s(true);
    const qz::OverlayBlend blend;
    const qz::OverlayTarget t = s.Target();
    for (auto _ : st) blend.Prepared(s.entry, t, qz::OverlayPlacement{});
    benchmark::DoNotOptimize(s.frame.data());
    st.SetItemsProcessed(st.iterations());
}

// The subtitle as a PAM picture (RGBA, top row first) for ffmpeg's movie
// source.
bool WritePam(const std::string& name, const std::vector<uint8_t>& rgba, int w, int h) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string hdr = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                            "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    bool ok = write(fd, hdr.data(), hdr.size()) == static_cast<ssize_t>(hdr.size());
    for (size_t off = 0; ok && off < rgba.size();) {
        const ssize_t n = write(fd, rgba.data() + off, rgba.size() - off);
        ok = n > 0;
        if (ok) off += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

// ffmpeg's overlay of the same subtitle onto the same 60 frames, and our
// span blend over them, each on one core, best of several runs.
void CompareWithFfmpeg() {
    using namespace benchffmpeg;
    std::printf("\nSide by side with ffmpeg overlay, %d frames 1920x1080 yuv420p, the subtitle picture, 1 thread:\n",
                kCompareFrames);
    const std::vector<uint8_t> frames = MakeTestFrames(kCompareFrames);
    TempFile file(frames);
    const std::string pam = file.name + ".pam";
    if (!file.ok || !WritePam(pam, SubtitleRgba(1920, 1080, 5), 1920, 1080)) {
        std::printf("ffmpeg comparison skipped: no temporary file\n");
        unlink(pam.c_str());
        return;
    }
    CorePin pin;
    double ffNull = -1, ffOverlay = -1;
    for (int run = 0; run < kCompareRuns; ++run) {
        KeepBest(ffNull, FfmpegSeconds(file.name, "null"));
        KeepBest(ffOverlay, FfmpegSeconds(file.name, "movie=" + pam + "[o];[in][o]overlay=format=yuv420:eof_action=repeat"));
    }
    unlink(pam.c_str());

    std::vector<uint8_t> work(frames.size());
    const size_t frameBytes = size_t(kSrcW) * kSrcH * 3 / 2;
    qz::OverlayBitmap entry;
    if (!entry.SetGeometry({1920, 1080, 1920, 1080})) std::abort();
    const Subtitle sub(1920, 1080);
    const qz::OverlayImageRecord r = sub.Record(0);
    entry.Load(&r);
    const qz::OverlayBlend blend;
    double ours = -1;
    for (int run = 0; run < kCompareRuns; ++run) {
        std::memcpy(work.data(), frames.data(), frames.size());
        const auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < kCompareFrames; ++f) {
            uint8_t* y = work.data() + frameBytes * size_t(f);
            blend.Spans(entry, {y, y + kSrcW * kSrcH, y + kSrcW * kSrcH * 5 / 4, kSrcW, kSrcW, kSrcH});
        }
        KeepBest(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    benchmark::DoNotOptimize(work.data());
    // The two sides do different work, and the rows say which: ours blends
    // only the covered spans of a picture admitted and prepared beforehand;
    // ffmpeg's filter takes the RGBA picture through its own format
    // conversion and blends every pixel of the 1920x1080 picture rectangle.
    std::printf("%-50s %10s\n", "", "fps");
    std::printf("%-50s %10.1f\n", "ours: span blend (prepared picture, spans only)", kCompareFrames / ours);
    const char* const theirs = "ffmpeg: overlay filter (converts, whole picture)";
    if (ffNull < 0 || ffOverlay < 0) {
        std::printf("%-50s %10s\n", theirs, "failed");
    } else {
        const double ff = ffOverlay - ffNull;
        if (ff <= 0) {
            std::printf("%-50s %10s\n", theirs, "n/a");
        } else {
            std::printf("%-50s %10.1f\n", theirs, kCompareFrames / ff);
            std::printf("%-50s %10.2f\n", "ours span blend / ffmpeg overlay filter", (kCompareFrames / ours) / (kCompareFrames / ff));
        }
    }
    std::printf("(best of %d runs each; ffmpeg: overlay minus a null filter, its picture decoded once; the ratio\n"
                " compares our blend step alone with ffmpeg's whole filter, not like with like)\n",
                kCompareRuns);
}

} // namespace

int main(int argc, char** argv) {
    const bool ffmpeg = benchffmpeg::OnPath("ffmpeg");
    const bool compare = benchffmpeg::WantCompare(ffmpeg, argc, argv);
    benchffmpeg::AddCompareContext(ffmpeg, compare, "not installed: no side-by-side figures");
    benchmark::AddCustomContext("isa", qz::GlobalCpu().HasSSE2() ? "SSE2" : "scalar");
    benchmark::RegisterBenchmark("AdmitAndPrepare/1920x1080", [](benchmark::State& st) {
        AdmitAndPrepare(st, 1920, 1080, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AdmitAndPrepare/1280x720_to_1920x1080", [](benchmark::State& st) {
        AdmitAndPrepare(st, 1280, 720, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Admit/1920x1080_enhancement_off", [](benchmark::State& st) {
        AdmitAndPrepare(st, 1920, 1080, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Blend1080p/span", BlendSpans)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Blend1080p/prepared", BlendPrepared)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (compare)
        CompareWithFfmpeg();
    else if (!ffmpeg)
        std::printf("\nffmpeg not found on PATH: side-by-side comparison skipped\n");
    return 0;
}
