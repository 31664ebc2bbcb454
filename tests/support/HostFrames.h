/*
 * Builds patterned "IYUV" pictures, hands them to a shell as a host would and records the frames
 * that come back. MakeShell gives the shell, DeliverPicture passes in one picture with its times,
 * and Recorder::Callback notes each delivered frame, compares it on request with the picture its
 * start time points to, then sets the frame's free event. Callback and test share the Recorder, so
 * the list is filled under a mutex and the counters are atomic.
 */
#pragma once
// Host-side helpers for driving a shell in tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/IDPShell.h"

namespace qz::hosttest {

struct ShellDeleter {
    void operator()(IDPShell* s) const { delete s; }
};
using ShellPtr = std::unique_ptr<IDPShell, ShellDeleter>;

// A shell made as a host makes it, with four workers.
inline ShellPtr MakeShell() {
    // Starts at a value other than 0, so the check below also proves that the call wrote the
    // status.
    uint32_t status = 77;
    IDPShell* s = CreateVornShell(&status, 4);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(status, 0u);
    return ShellPtr(s);
}

// An "IYUV" host picture of w x h (stride w) with a pattern keyed by `seed`.
struct HostPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> bytes;
    // One full luma plane plus two quarter-size chroma planes: 16x8 takes 128 + 32 + 32 = 192
    // bytes. Even sizes fill the vector exactly.
    HostPicture(int width, int height, int seed) : w(width), h(height), bytes(static_cast<size_t>(width) * height * 3 / 2) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 3 + y * 5 + seed);
        uint8_t* u = bytes.data() + static_cast<size_t>(w) * h;
        uint8_t* v = u + static_cast<size_t>(w) * h / 4;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                // U rises with x while V falls, so swapped chroma planes do not compare equal. The
                // casts wrap at 256.
                u[y * (w / 2) + x] = static_cast<uint8_t>(x + 7 * y + seed);
                v[y * (w / 2) + x] = static_cast<uint8_t>(200 - x + y + seed);
            }
    }
    const uint8_t* Y() const { return bytes.data(); }
    const uint8_t* U() const { return bytes.data() + static_cast<size_t>(w) * h; }
    const uint8_t* V() const { return U() + static_cast<size_t>(w) * h / 4; }
};

// True when the delivered frame's working picture equals the host picture.
inline bool SamePicture(const VideoFrame* f, const HostPicture& p) {
    if (f->info.width != p.w || f->info.height != p.h || !f->planes.innerY) return false;
    const int P = f->info.pitch;
    // Compared row by row because the frame's pitch may exceed the width; bytes past the width are
    // ignored.
    for (int y = 0; y < p.h; ++y)
        if (std::memcmp(f->planes.innerY + static_cast<size_t>(y) * P, p.Y() + static_cast<size_t>(y) * p.w, p.w)) return false;
    for (int y = 0; y < p.h / 2; ++y) {
        if (std::memcmp(f->planes.innerU + static_cast<size_t>(y) * (P / 2), p.U() + static_cast<size_t>(y) * (p.w / 2), p.w / 2)) return false;
        if (std::memcmp(f->planes.innerV + static_cast<size_t>(y) * (P / 2), p.V() + static_cast<size_t>(y) * (p.w / 2), p.w / 2)) return false;
    }
    return true;
}

struct Delivery {
    int64_t start, stop;
    int32_t fieldParity;
    uint8_t interlaced, skipArtifacts;
    uint32_t thread;
};

// Records every delivered frame; optionally checks pictures.
struct Recorder {
    std::mutex m;
    std::vector<Delivery> frames;
    std::atomic<int> count{0};
    // Not owned, and null turns the comparison off. Entry i must be handed in with start time i *
    // 1000.
    const std::vector<HostPicture>* expected = nullptr; // by startTime index
    std::atomic<int> mismatches{0};
    Event delivered{false, false};

    static int Callback(void* ctx, VideoFrame* f) {
        auto* r = static_cast<Recorder*>(ctx);
        {
            std::lock_guard<std::mutex> g(r->m);
            r->frames.push_back({f->startTime, f->stopTime, f->info.fieldParity, f->isInterlacedInput,
                                 f->skipArtifactReduction, 0});
            if (r->expected) {
                // Start 3000 picks picture 3; a start past the list counts as a mismatch.
                size_t i = static_cast<size_t>(f->startTime / 1000);
                if (i >= r->expected->size() || !SamePicture(f, (*r->expected)[i])) r->mismatches++;
            }
        }
        // Comes after the last read of f, since the frame may be reused from here on. The count
        // rises only after the entry is stored, so it never runs ahead of the list.
        f->freeEvent.Set();
        r->count++;
        r->delivered.Set();
        return 1;
    }
};

// Hands in one progressive host frame.
inline void DeliverPicture(IDPShell* s, const HostPicture& p, int64_t start, int64_t duration) {
    VideoFrame f;
    f.planes.buffer = const_cast<uint8_t*>(p.bytes.data());
    f.fourCC = MakeFourCC('I', 'Y', 'U', 'V');
    f.startTime = start;
    f.stopTime = start + duration;
    s->DeliverProgressiveFrame(&f, 0);
    // The pixels belong to p, so the pointer is taken back before f is destroyed.
    f.planes.buffer = nullptr;
}

} // namespace qz::hosttest
