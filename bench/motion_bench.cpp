// Block motion search over one 1920x1088 picture per field, as the
// frame-rate converter runs it (padded plane with a 16-pixel border, range
// 128, one border block) and as the artifact reducer runs it (plain plane,
// range 31, no border): seed, both raster passes and the projection.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/MotionSearch.h"
#include "platform/System.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1088;

struct Config {
    const char* name;
    int range, border, pad;
};
constexpr Config kConfigs[] = {{"converter", 128, 1, 16}, {"reducer", 31, 0, 0}};

enum Scene { Still, Pan, PanWithObjects, Noise };
constexpr const char* kSceneNames[] = {"still", "pan", "pan_objects", "noise"};

// Smooth value noise (two octaves) with a little grain: stands in for a
// natural picture.
class Picture {
public:
    Picture(int w, int h, uint32_t seed) : w_(w), h_(h), v_(static_cast<size_t>(w) * h) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> coarse((w / 32 + 2) * (h / 32 + 2)), fine((w / 8 + 2) * (h / 8 + 2));
        for (auto& c : coarse) c = static_cast<uint8_t>(rng());
        for (auto& f : fine) f = static_cast<uint8_t>(rng());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int c = Bilinear(coarse, w / 32 + 2, x, y, 32), f = Bilinear(fine, w / 8 + 2, x, y, 8);
                v_[y * w + x] = static_cast<uint8_t>((c * 5 + f * 3) / 8);
            }
    }
    uint8_t At(int x, int y) const {
        x = x < 0 ? 0 : (x >= w_ ? w_ - 1 : x);
        y = y < 0 ? 0 : (y >= h_ ? h_ - 1 : y);
        return v_[y * w_ + x];
    }

private:
    static int Bilinear(const std::vector<uint8_t>& g, int gw, int x, int y, int cell) {
        const int gx = x / cell, gy = y / cell, fx = x % cell, fy = y % cell;
        const int a = g[gy * gw + gx], b = g[gy * gw + gx + 1], c = g[(gy + 1) * gw + gx], d = g[(gy + 1) * gw + gx + 1];
        const int top = a * (cell - fx) + b * fx, bottom = c * (cell - fx) + d * fx;
        return (top * (cell - fy) + bottom * fy) / (cell * cell);
    }
    int w_, h_;
    std::vector<uint8_t> v_;
};

struct Planes {
    int width, height;
    uint8_t* ref;
    uint8_t* cur;
    Planes(const Config& c, Scene scene) : width(kWidth + 2 * c.pad), height(kHeight + 2 * c.pad) {
        const size_t n = static_cast<size_t>(width) * height;
        ref = static_cast<uint8_t*>(qz::AlignedAlloc(n, 16));
        cur = static_cast<uint8_t*>(qz::AlignedAlloc(n, 16));
        Picture pic(kWidth + 64, kHeight + 64, 1);
        std::mt19937 rng(2);
        auto grain = [&] { return static_cast<int>(rng() % 5) - 2; };
        auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
        // The picture moves by (+5, -3) between the fields: cur(x, y) = ref(x + 5, y - 3).
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int px = x - c.pad + 16, py = y - c.pad + 16; // picture coordinates
                ref[y * width + x] = clamp(pic.At(px, py) + grain());
                int v = 0;
                switch (scene) {
                case Still: v = ref[y * width + x]; break;
                case Pan: v = pic.At(px + 5, py - 3) + grain(); break;
                case PanWithObjects: {
                    // 160x120 objects moving by (-12, +7) over the pan.
                    const int ox = (px / 160) % 3, oy = (py / 120) % 3;
                    const bool object = ox == 1 && oy == 1;
                    v = object ? pic.At(px - 12 + 100, py + 7 + 100) : pic.At(px + 5, py - 3);
                    v += grain();
                    break;
                }
                case Noise: v = static_cast<int>(rng() & 255); break;
                }
                cur[y * width + x] = clamp(v);
            }
        if (scene == Noise)
            for (size_t i = 0; i < n; ++i) ref[i] = static_cast<uint8_t>(rng());
    }
    ~Planes() {
        qz::AlignedFree(ref);
        qz::AlignedFree(cur);
    }
};

void Field(qz::MotionSearch& ms) {
    ms.PrepareField();
    ms.SearchField();
    ms.ProjectField(1);
}

void BM_SearchField(benchmark::State& st) {
    const Config& c = kConfigs[st.range(0)];
    const Scene scene = static_cast<Scene>(st.range(1));
    Planes planes(c, scene);
    qz::MotionSearch ms;
    if (!ms.Configure(c.range, c.border, planes.width, planes.height)) {
        st.SkipWithError("Configure failed");
        return;
    }
    ms.SetPlanes(planes.ref, planes.cur);
    Field(ms); // the projection of a first field predicts the timed ones

    // Costed positions per block, counted outside the timing.
    int64_t costed = 0;
    ms.SetCostObserver([](void* n, int, int, int) { ++*static_cast<int64_t*>(n); }, &costed);
    Field(ms);
    ms.SetCostObserver(nullptr, nullptr);
    const int searched = (ms.blocksAcross - 2 * c.border) * (ms.blocksDown - 2 * c.border);

    for (auto _ : st) {
        Field(ms);
        benchmark::ClobberMemory();
    }
    st.counters["sads_per_block"] = static_cast<double>(costed) / searched;
    st.counters["fields_per_s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.SetLabel(std::string(c.name) + "/" + kSceneNames[scene]);
}

BENCHMARK(BM_SearchField)
    ->ArgsProduct({{0, 1}, {Still, Pan, PanWithObjects, Noise}})
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"config", "scene"});

} // namespace

BENCHMARK_MAIN();
