// The overlay upscaler on the two bands an overlay preparation meets most:
// a whole 960x540 band onto a 1920x1080 display (exactly 2x: magnify, smooth,
// copy) and a 1920x120 subtitle band of a 1920x1080 overlay at the same
// display size (magnify, smooth, bilinear back to 1x). "Process+Sharpen" is
// one plane as the luma goes; "Band" is what preparing the band costs
// (four planes, the highlight and the sharpening). One thread; ref and sse2.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/CpuCount.h"
#include "pipeline/Upscaler2x.h"

namespace {

// Text-like samples: strokes of 235 with a dark outline on transparent 16s,
// in glyph cells of 24 x 40 (the magnifier meets edges of every direction).
std::vector<uint8_t> TextPlane(int w, int h, uint32_t seed, bool noise) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h, 16);
    std::mt19937 rng(seed);
    if (noise) {
        for (auto& s : p) s = static_cast<uint8_t>(rng());
        return p;
    }
    for (int cy = 0; cy + 40 <= h; cy += 40)
        for (int cx = 0; cx + 24 <= w; cx += 24)
            for (int stroke = 0; stroke < 3; ++stroke) {
                const bool across = rng() & 1;
                const int x0 = cx + 2 + static_cast<int>(rng() % 16), y0 = cy + 2 + static_cast<int>(rng() % 30);
                const int len = 6 + static_cast<int>(rng() % 14);
                for (int i = -1; i <= len; ++i)
                    for (int t = -1; t <= 3; ++t) {
                        const int x = across ? x0 + i : x0 + t, y = across ? y0 + t : y0 + i;
                        if (x < 0 || y < 0 || x >= w || y >= h) continue;
                        const bool edge = i < 0 || i == len || t < 0 || t == 3;
                        uint8_t& s = p[static_cast<size_t>(y) * w + x];
                        if (!edge) s = 235;
                        else if (s != 235) s = 40;
                    }
            }
    return p;
}

struct BandCase {
    const char* name;
    int frameW, frameH, displayW, displayH; // the overlay (= frame) and display sizes
    int bandW, bandH;                       // round8(W1) x H1
    bool noise;
};

void Run(benchmark::State& st, const BandCase& c, bool wholeBand, qz::Isa isa) {
    qz::GlobalCpu().ForceIsa(isa);
    const int bufferStride = (c.frameW + 15) & ~15, bufferHeight = (c.frameH + 15) & ~15;
    const float sx = static_cast<float>(c.displayW) / c.frameW, sy = static_cast<float>(c.displayH) / c.frameH;
    qz::Upscaler2x up;
    up.InitBuffers(bufferStride, bufferHeight, c.displayW, c.displayH, 2.0f * c.frameW / c.displayW,
                   2.0f * c.frameH / c.displayH);
    const int outW = static_cast<int>(std::nearbyint(c.bandW * sx)), outH = static_cast<int>(std::nearbyint(c.bandH * sy));
    up.Init(c.bandW, c.bandH, outW, outH, bufferStride, c.displayW);
    if (!up.Accepted()) {
        st.SkipWithError("band refused");
        return;
    }
    std::vector<std::vector<uint8_t>> src;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        auto p = TextPlane(c.bandW, c.bandH, 7 + plane, c.noise);
        std::vector<uint8_t> strided(static_cast<size_t>(bufferStride) * c.bandH);
        for (int y = 0; y < c.bandH; ++y)
            std::copy(p.begin() + static_cast<size_t>(y) * c.bandW, p.begin() + static_cast<size_t>(y + 1) * c.bandW,
                      strided.begin() + static_cast<size_t>(y) * bufferStride);
        src.push_back(std::move(strided));
    }
    std::vector<uint8_t> display(static_cast<size_t>(c.displayW) * c.displayH * 3);
    const std::vector<uint8_t> luma = src[1];
    for (auto _ : st) {
        if (wholeBand) {
            for (int plane : {0, 2, 3})
                up.Process(src[plane].data(), display.data() + static_cast<size_t>(plane - (plane > 0)) * c.displayW * c.displayH);
            src[1] = luma; // the highlight works in place on the source
            up.HighlightKeyValue(src[1].data(), 235, 40);
        }
        up.Process(src[1].data(), up.OutputBuffer());
        up.Sharpen(up.OutputBuffer(), 128);
        benchmark::DoNotOptimize(up.OutputBuffer());
        benchmark::ClobberMemory();
    }
    qz::GlobalCpu().RestoreIsa();
    st.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(st.iterations()) * up.OutWidth() * up.OutHeight() / 1e6,
                                             benchmark::Counter::kIsRate);
}

void Register() {
    const BandCase cases[] = {
        {"960x540to1920x1080/text", 960, 540, 1920, 1080, 960, 540, false},
        {"960x540to1920x1080/noise", 960, 540, 1920, 1080, 960, 540, true},
        {"subtitle1920x120at1x/text", 1920, 1080, 1920, 1080, 1920, 120, false},
        {"subtitle1366x120to1920x1080/text", 1366, 768, 1920, 1080, 1368, 120, false},
    };
    for (const BandCase& c : cases)
        for (const bool whole : {false, true})
            for (const qz::Isa isa : {qz::Isa::SSE2, qz::Isa::Scalar}) {
                const std::string name = std::string(whole ? "Upscaler2xBand/" : "Upscaler2xProcessSharpen/") + c.name + "/" +
                                         (isa == qz::Isa::Scalar ? "ref" : "sse2");
                benchmark::RegisterBenchmark(name.c_str(), [c, whole, isa](benchmark::State& st) { Run(st, c, whole, isa); })
                    ->Unit(benchmark::kMillisecond);
            }
}

} // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
