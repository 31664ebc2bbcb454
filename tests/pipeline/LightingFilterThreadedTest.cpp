// The lighting filter on the pool: the same pictures with 1, 3 and 8 jobs
// come out identical, and calls from two threads with resets in between
// are serialised (the depth-stereo path calls from the output thread while
// a stereo reset does not drain).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/ThreadPool.h"
#include "pipeline/DPF_QZRA6.h"
#include "tests/pipeline/LightingFilterSupport.h"

namespace qz {
namespace {

using lighting_test::MakePicture;
using lighting_test::ModelPasses;
using lighting_test::Yuv;

std::unique_ptr<DPF_QZRA6> MakeFilter(int jobs, ThreadPool* pool) {
    auto f = std::make_unique<DPF_QZRA6>(jobs);
    f->SetThreadPool(pool);
    f->SetEnabled(1);
    f->SetLevel(220);
    f->SetSaturationEnabled(1);
    f->SetSaturationLevel(180);
    return f;
}

TEST(LightingFilterThreaded, OutputIsTheSameForAnyWorkerCount) {
    ThreadPool pool;
    ASSERT_TRUE(pool.Create(8, 0));
    auto one = MakeFilter(1, &pool), three = MakeFilter(3, &pool), eight = MakeFilter(8, &pool);
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{720, 243}}) {
        for (uint32_t frame = 0; frame < 4; ++frame) {
            const Yuv in = MakePicture(w, h, w, 30, 20 + frame);
            Yuv a = in, b = in, c = in;
            a.Process(*one);
            b.Process(*three);
            c.Process(*eight);
            ASSERT_FALSE(a == in);
            ASSERT_TRUE(a == b) << w << "x" << h << " frame " << frame;
            ASSERT_TRUE(a == c) << w << "x" << h << " frame " << frame;
        }
        ASSERT_TRUE(MakePicture(w, h, w, 30, 99) == MakePicture(w, h, w, 30, 99));
    }
}

TEST(LightingFilterThreaded, CallsFromTwoThreadsAndResetsAreSerialised) {
    ThreadPool pool;
    ASSERT_TRUE(pool.Create(4, 0));
    auto f = MakeFilter(4, &pool);
    const Yuv big = MakePicture(640, 360, 640, 10, 1), small = MakePicture(320, 180, 336, 0, 2);
    std::atomic<bool> stop{false};
    auto run = [&](const Yuv& in, int frames) {
        for (int i = 0; i < frames; ++i) {
            Yuv p = in;
            p.Process(*f);
            // Each picture went through both passes with one frame's tables:
            // lighting never darkens the bright end of these ramps to zero.
            if (p.y == in.y) return false;
        }
        return true;
    };
    auto resets = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            f->Reset();
            std::this_thread::yield();
        }
    });
    auto chain = std::async(std::launch::async, run, std::cref(big), 40);
    auto output = std::async(std::launch::async, run, std::cref(small), 40);
    // Bounded waits: a lock-up ends the run instead of hanging it (the
    // futures' destructors would wait for the stuck threads).
    for (auto* fu : {&chain, &output})
        if (fu->wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "lighting filter calls did not finish within 20 s\n");
            std::abort();
        }
    stop.store(true);
    resets.wait();
    EXPECT_TRUE(chain.get());
    EXPECT_TRUE(output.get());
    // Alone again, a frame still follows the model of its own tables.
    Yuv p = big;
    p.Process(*f);
    EXPECT_TRUE(p == ModelPasses(big, *f));
}

} // namespace
} // namespace qz
