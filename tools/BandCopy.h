#pragma once
// Copies a picture's rows in bands: the caller and a few helper threads take
// bands in turn until none is left, so that a frame the library lends only
// for the length of a callback is copied out in a fraction of the time one
// thread takes (a copy of this size is bound by one core's memory traffic).
// A helper that wakes late finds the bands taken: on a busy machine the
// caller copies them itself rather than wait.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qz::cli {

// One plane's rows: `rows` rows of `width` bytes, `pitch` apart in the
// source and packed in the destination.
struct PlaneCopy {
    const uint8_t* source = nullptr;
    uint8_t* destination = nullptr;
    int width = 0, rows = 0;
    ptrdiff_t pitch = 0;
};

class BandCopy {
public:
    // `helpers` threads besides the caller; 0 copies on the caller alone.
    explicit BandCopy(int helpers);
    ~BandCopy();
    BandCopy(const BandCopy&) = delete;
    BandCopy& operator=(const BandCopy&) = delete;

    // Copies every plane, each band's rows of all of them, with the first
    // `helpers` helpers (at most Helpers()); returns once all bands are done.
    void Copy(const PlaneCopy* planes, int count, int helpers);
    int Helpers() const { return static_cast<int>(threads_.size()); }

    // Helpers for this machine: none on a small one.
    static int DefaultHelpers();

private:
    static constexpr int kBands = 8;

    void Helper(int index);
    void TakeBands();
    void CopyBand(int band) const;

    std::vector<std::thread> threads_;
    std::mutex callers_; // one copy at a time
    // The job: set before the bands are opened, read by whoever takes one.
    std::atomic<const PlaneCopy*> planes_{nullptr};
    std::atomic<int> count_{0};
    std::atomic<uint32_t> generation_{0}; // a new job for the helpers
    std::atomic<int> active_{0};          // helpers 1 to this take part
    std::atomic<int> next_{kBands};       // the next band to take
    std::atomic<int> done_{0};            // bands copied
    std::atomic<bool> stop_{false};
};

// Chooses how many helpers copy each frame, by the time from one frame to
// the next. What a copy costs the library depends on where the threads run:
// the next intake writes into the frame that was copied, and takes back the
// lines each copying core holds, which costs little from a core near it and
// much from a far one. Helpers spread the lines over their cores; one thread
// alone copies longer. So each is timed over a few frames in turn (the
// median time to the next frame), and the faster kept for a while before
// both are timed again.
class HelperChoice {
public:
    explicit HelperChoice(int helpers) : helpers_(helpers) {}
    // The helpers for the frame that came at `now` (nanoseconds, steady).
    int Next(int64_t now);

    static constexpr int kTrial = 8;  // frames timed for each choice
    static constexpr int kKeep = 120; // frames the faster is kept

private:
    int helpers_;
    int64_t last_ = -1; // when the previous frame came
    int index_ = 0;     // of the next frame in the round: trials, then keep
    int previous_ = 0;  // the previous frame's index
    int kept_ = 0;
    int64_t times_[2][kTrial] = {};
};

} // namespace qz::cli
