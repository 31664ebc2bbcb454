// Whole-frame scaling: one 1920x1080 4:2:0 frame (luma and both chroma
// planes) to 3840x2160 and to 1280x720, one thread; "fps" is frames per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/CpuCount.h"
#include "common/PlaneResizer.h"

namespace {

constexpr int kSrcW = 1920, kSrcH = 1080;

struct Frame {
    int w, h;
    std::vector<uint8_t> y, u, v;
    // Planes are unpadded, so the width doubles as the stride. v takes its size from u, which
    // relies on u being declared first.
    Frame(int w_, int h_) : w(w_), h(h_), y(size_t(w_) * h_), u(size_t(w_ / 2) * (h_ / 2)), v(u.size()) {}
};

// Luma kernel, chroma kernel (0 the 4-tap kernel, 1 bilinear).
void ScaleFrame(benchmark::State& st, int lumaKernel, int chromaKernel, int dw, int dh, qz::Isa isa) {
    // The override sits on the shared CPU object, so it is set before the resizers are initialised
    // and lifted after the loop; otherwise it would carry over into the next entry.
    qz::GlobalCpu().ForceIsa(isa);
    Frame src(kSrcW, kSrcH), dst(dw, dh);
    std::mt19937 rng(1);
    for (auto* p : {&src.y, &src.u, &src.v})
        for (auto& s : *p) s = static_cast<uint8_t>(rng());
    qz::PlaneResizer luma, chroma;
    luma.Init(kSrcW, kSrcH, kSrcW, kSrcW, dw, dh, dw);
    // Shared by U and V, whose sizes and strides are equal; they are scaled in turn.
    chroma.Init(kSrcW / 2, kSrcH / 2, kSrcW / 2, kSrcW / 2, dw / 2, dh / 2, dw / 2);
    for (auto _ : st) {
        luma.Scale(src.y.data(), dst.y.data(), lumaKernel, 0);
        chroma.Scale(src.u.data(), dst.u.data(), chromaKernel, 0);
        chroma.Scale(src.v.data(), dst.v.data(), chromaKernel, 0);
        benchmark::DoNotOptimize(dst.y.data());
        benchmark::ClobberMemory();
    }
    qz::GlobalCpu().RestoreIsa();
    // The entries do not ask for real time, so this is frames per second of CPU time.
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

void Register() {
    struct Target {
        const char* name;
        int w, h;
    };
    struct Kernels {
        const char* name;
        int luma, chroma;
    };
    struct Path {
        const char* name;
        qz::Isa isa;
    };
    // 2 targets x 3 kernel pairs x 2 paths make 12 entries, with names such as
    // ResizeFrame1080p/to1280x720/bilinear/ref.
    for (const Target t : {Target{"to3840x2160", 3840, 2160}, Target{"to1280x720", 1280, 720}})
        for (const Kernels k : {Kernels{"lanczos2", 0, 0}, Kernels{"bilinear", 1, 1}, Kernels{"lanczos2LumaBilinearChroma", 0, 1}})
            for (const Path p : {Path{"sse2", qz::Isa::SSE2}, Path{"ref", qz::Isa::Scalar}}) {
                const std::string name = std::string("ResizeFrame1080p/") + t.name + "/" + k.name + "/" + p.name;
                // Captures copies, as the loop variables are gone by the time the entry runs.
                benchmark::RegisterBenchmark(name.c_str(), [t, k, p](benchmark::State& st) {
                    ScaleFrame(st, k.luma, k.chroma, t.w, t.h, p.isa);
                })->Unit(benchmark::kMillisecond);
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
