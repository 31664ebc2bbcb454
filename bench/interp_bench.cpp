// Time of one interpolated 1920x1080 frame on one worker: a pan whose
// records hold the true vectors (plain rendering), a field of random vectors
// (refinement at 8x8 and 4x4 nearly everywhere), the blend fallback and the
// copy of a source frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "pipeline/MotionInterpolator.h"

namespace {

using qz::MotionInterpolator;
using qz::VideoFrame;

// 1080 rounded up to a multiple of 16 gives 1088. A 16-sample border on each side then makes the
// padded planes 1952x1120.
constexpr int kW = 1920, kH = 1088, kPW = kW + 32, kPH = kH + 32;

// The mask wraps the sum into a byte and also keeps it in range for the negative x that a shifted
// source passes in its first columns.
uint8_t Texture(int x, int y) {
    // Smooth detail: gradients plus a coarse pattern, like a picture.
    return static_cast<uint8_t>((x * 3 + y * 2 + ((x / 7) ^ (y / 5)) * 9) & 255);
}

std::unique_ptr<VideoFrame> Source(int shift) {
    auto f = std::make_unique<VideoFrame>();
    f->info.width = 1920;
    f->info.height = 1080;
    f->info.pitch = kPW;
    f->paddedWidth = kPW;
    f->paddedHeight = kPH;
    f->Allocate(true, false, 16, kPW, kPH);
    // Both plane sets get the same picture over the full padded area, so the border holds real
    // texture and the two flags below can be set by hand.
    for (qz::PlaneSet* s : {&f->planes, &f->borderPlanes}) {
        for (int y = 0; y < kPH; ++y)
            for (int x = 0; x < kPW; ++x) s->y[y * kPW + x] = Texture(x - shift, y);
        for (int y = 0; y < kPH / 2; ++y)
            for (int x = 0; x < kPW / 2; ++x) {
                // Chroma samples the texture at every second luma position, so a shift of 6 moves
                // it by 3 chroma samples, in step with luma. The offsets make U and V differ.
                s->u[y * (kPW / 2) + x] = Texture(2 * x - shift, 2 * y + 1);
                s->v[y * (kPW / 2) + x] = Texture(2 * x + 3 - shift, 2 * y);
            }
    }
    f->hasBorderPlanes = 1;
    f->bordersExtended = 1;
    return f;
}

// Owns both sources and the output frame. The job keeps raw pointers to the sources, so they must
// live as long as it is rendered.
struct Scene {
    std::unique_ptr<VideoFrame> older = Source(0), newer = Source(6), job = std::make_unique<VideoFrame>();
    MotionInterpolator engine;

    explicit Scene(bool randomVectors, int cost) {
        job->info.width = 1920;
        job->info.height = 1080;
        job->info.pitch = kW;
        job->info.bufferStride = kW;
        job->info.bufferHeight = kH;
        job->paddedWidth = kPW;
        job->paddedHeight = kPH;
        job->Allocate(false, false, 16, kW, kH);
        job->interpolated = 1;
        job->prevSource = older.get();
        job->nextSource = newer.get();
        job->prevDistance = 2;
        job->nextDistance = 3;
        engine.SetSize(kPW, kPH, 0);
        std::mt19937 rng(4);
        // One count serves both record arrays because both sources are allocated with the same
        // sizes. The fixed seed repeats the same field on every run.
        for (int64_t i = 0; i < newer->blockRecordCount; ++i) {
            // Random vectors span -16 to 16 across and -8 to 8 down. Otherwise 6 matches the shift
            // between the two sources.
            const int vx = randomVectors ? static_cast<int>(rng() % 33) - 16 : 6;
            const int vy = randomVectors ? static_cast<int>(rng() % 17) - 8 : 0;
            newer->blockRecords[i].forwardVector = {vx, vy};
            newer->blockRecords[i].forwardCost = randomVectors ? static_cast<int>(rng() % 2000) : cost;
            older->blockRecords[i].backwardVector = {-vx, -vy};
            older->blockRecords[i].backwardCost = randomVectors ? static_cast<int>(rng() % 2000) : cost;
        }
        older->seedColumn = 60;
        older->seedRow = 35;
    }
};

void Interpolate(benchmark::State& st, bool randomVectors, int cost) {
    Scene s(randomVectors, cost);
    for (auto _ : st) {
        s.engine.InterpolateFrame(s.job.get());
        benchmark::DoNotOptimize(s.job->planes.y[12345]);
    }
    // Read after the loop, so the counters describe the last rendered frame.
    st.counters["bad%"] = s.job->badBlockPercent;
    st.counters["level"] = s.engine.Level();
    st.SetItemsProcessed(st.iterations());
}

void Copy(benchmark::State& st) {
    Scene s(false, 0);
    for (auto _ : st) {
        s.engine.CopyFrame(s.job.get(), s.older.get());
        benchmark::DoNotOptimize(s.job->planes.y[12345]);
    }
    st.SetItemsProcessed(st.iterations());
}

} // namespace

BENCHMARK_CAPTURE(Interpolate, pan_true_vectors, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Interpolate, random_vectors_refined, true, 0)->Unit(benchmark::kMillisecond);
// Same true vectors as the pan; only the high cost differs, so the cost alone brings on the
// fallback.
BENCHMARK_CAPTURE(Interpolate, blend_fallback, false, 40000)->Unit(benchmark::kMillisecond);
BENCHMARK(Copy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
