#include "tools/BandCopy.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace qz::cli {

BandCopy::BandCopy(int helpers) {
    for (int i = 0; i < helpers; ++i) {
        try {
            threads_.emplace_back(&BandCopy::Helper, this, i + 1);
        } catch (const std::system_error&) {
            break; // fewer helpers: the caller copies the rest
        }
    }
}

BandCopy::~BandCopy() {
    stop_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& t : threads_) t.join();
}

int BandCopy::DefaultHelpers() {
    // The library's workers idle while a direct-path frame is delivered;
    // more than four threads gain nothing on one memory controller.
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cpus / 2 - 1, 0, 3);
}

void BandCopy::Copy(const PlaneCopy* planes, int count, int helpers) {
    std::lock_guard<std::mutex> lock(callers_);
    helpers = std::clamp(helpers, 0, Helpers());
    planes_.store(planes);
    count_.store(count);
    active_.store(helpers);
    done_.store(0);
    // Opens the bands: a helper still looking for bands of the last copy
    // takes one of this copy, with this copy's planes.
    next_.store(0);
    if (helpers > 0) {
        generation_.fetch_add(1);
        generation_.notify_all();
    }
    TakeBands();
    for (int done; (done = done_.load()) < kBands;) done_.wait(done);
}

void BandCopy::Helper(int index) {
    uint32_t seen = 0;
    for (;;) {
        generation_.wait(seen);
        seen = generation_.load();
        if (stop_.load()) return;
        // A helper left out keeps its core off the frame.
        if (index <= active_.load()) TakeBands();
    }
}

void BandCopy::TakeBands() {
    for (int band; (band = next_.fetch_add(1)) < kBands;) {
        CopyBand(band);
        if (done_.fetch_add(1) + 1 == kBands) done_.notify_all();
    }
}

// Band b takes rows [rows * b / kBands, rows * (b + 1) / kBands) of each plane.
void BandCopy::CopyBand(int band) const {
    const PlaneCopy* planes = planes_.load();
    const int count = count_.load();
    for (int i = 0; i < count; ++i) {
        const PlaneCopy& p = planes[i];
        const int64_t first = int64_t{p.rows} * band / kBands, end = int64_t{p.rows} * (band + 1) / kBands;
        const uint8_t* src = p.source + first * p.pitch;
        uint8_t* dst = p.destination + first * p.width;
        if (p.pitch == p.width) {
            std::memcpy(dst, src, static_cast<size_t>((end - first) * p.width));
            continue;
        }
        for (int64_t r = first; r < end; ++r, src += p.pitch, dst += p.width)
            std::memcpy(dst, src, static_cast<size_t>(p.width));
    }
}

int HelperChoice::Next(int64_t now) {
    if (helpers_ <= 0) return 0;
    // The time to this frame went to the previous frame's copy and the
    // intake after it: it is the previous frame's choice's.
    if (last_ >= 0 && previous_ < 2 * kTrial) times_[previous_ / kTrial][previous_ % kTrial] = now - last_;
    if (index_ == 2 * kTrial) {
        // Both timed: keep the one of the shorter median (none on a tie).
        int64_t median[2];
        for (int k = 0; k < 2; ++k) {
            int64_t* t = times_[k];
            std::nth_element(t, t + kTrial / 2, t + kTrial);
            median[k] = t[kTrial / 2];
        }
        kept_ = median[1] < median[0] ? helpers_ : 0;
    }
    const int helpers = index_ < kTrial ? 0 : index_ < 2 * kTrial ? helpers_ : kept_;
    previous_ = index_;
    last_ = now;
    index_ = index_ + 1 < 2 * kTrial + kKeep ? index_ + 1 : 0;
    return helpers;
}

} // namespace qz::cli
