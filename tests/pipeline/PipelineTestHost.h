#pragma once
// A host for driving one VornProcess directly: frames in, deliveries
// recorded, release of queued-path frames under the test's control.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/VornProcess.h"
#include "platform/Thread.h"
#include "shell/DPShell.h"
#include "support/HostFrames.h"

namespace qz::test {

// A chain frame of w x h at pitch Pad16(w), luma `luma`, chroma 128.
inline std::unique_ptr<VideoFrame> MakeChainFrame(int w, int h, uint8_t luma, int64_t start) {
    auto f = std::make_unique<VideoFrame>();
    f->info = MakeFrameInfo(w, h);
    f->AllocateMode(2, false, 16, Pad16(w), Pad16(h));
    f->SetSize(w, h);
    // Chroma follows luma in the same buffer and takes half its bytes: a 64 x 32 frame has 2048 of
    // luma, then 1024 of chroma.
    const size_t y = static_cast<size_t>(Pad16(w)) * Pad16(h);
    std::memset(f->planes.buffer, luma, y);
    std::memset(f->planes.buffer + y, 128, y / 2);
    f->startTime = start;
    f->stopTime = start + 400000;
    return f;
}

struct Delivery {
    VideoFrame* frame = nullptr;
    int64_t start = 0, stop = 0;
    uint8_t interpolated = 0;
    uint32_t prevDistance = 0, nextDistance = 0;
    uint32_t thread = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> luma; // width x height, when capturing
};

class Recorder {
public:
    static int Deliver(void* context, VideoFrame* f) {
        auto* r = static_cast<Recorder*>(context);
        Delivery d;
        d.frame = f;
        d.start = f->startTime;
        d.stop = f->stopTime;
        d.interpolated = f->interpolated;
        d.prevDistance = f->prevDistance;
        d.nextDistance = f->nextDistance;
        d.thread = CurrentThreadId();
        d.width = f->info.width;
        d.height = f->info.height;
        // Rows are copied one at a time because the pitch can exceed the width. Without capture or
        // a luma plane, the delivery's luma stays empty.
        if (r->capture.load() && f->planes.innerY) {
            d.luma.resize(static_cast<size_t>(d.width) * d.height);
            for (int y = 0; y < d.height; ++y)
                std::memcpy(&d.luma[static_cast<size_t>(y) * d.width],
                            f->planes.innerY + static_cast<ptrdiff_t>(y) * f->info.pitch, static_cast<size_t>(d.width));
        }
        {
            std::lock_guard<std::mutex> g(r->m);
            r->deliveries.push_back(std::move(d));
        }
        // Counting after the push means a test that waits for the count finds the delivery in the
        // list.
        r->count.fetch_add(1);
        // This comes last because the frame may be reused once its event is set; everything needed
        // from it has been copied by now.
        if (r->release.load()) f->freeEvent.Set();
        return 1;
    }
    std::vector<Delivery> Take() {
        std::lock_guard<std::mutex> g(m);
        return deliveries;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m);
        deliveries.clear();
        count.store(0);
    }

    std::mutex m;
    std::vector<Delivery> deliveries;
    std::atomic<int> count{0};
    // When false, Deliver leaves freeEvent alone and the test has to set it.
    std::atomic<bool> release{true};
    std::atomic<bool> capture{false};
};

// A shell serves only as the pipeline's output (named so: its own compare
// mode would not reach this pipeline); the compare mode is handed to the
// pipeline as the shell does.
class PipelineHost {
public:
    explicit PipelineHost(int workers = 4) {
        output.SetOutputCallback(&recorder, &Recorder::Deliver);
        Make(workers);
    }
    void Make(int workers) {
        vp.reset();
        vp = std::make_unique<VornProcess>(workers);
        vp->SetChainOutput(&output);
        vp->SetCompareMode(compareMode_);
    }
    void Size(int w, int h, int ow, int oh) {
        const FrameInfo fi = MakeFrameInfo(w, h, ow, oh);
        vp->SetFrameInfo(&fi);
    }
    void Feed(VideoFrame* f) { vp->Process(f); }
    void SetCompareMode(uint32_t mode) {
        compareMode_ = mode;
        vp->SetCompareMode(mode);
    }

    DPShell output;
    Recorder recorder;
    // Declared last, so it is destroyed first, while the shell and recorder it delivers to still
    // exist.
    std::unique_ptr<VornProcess> vp;

private:
    uint32_t compareMode_ = 0;
};

} // namespace qz::test
