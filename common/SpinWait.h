#pragma once
// A short spin before a thread sleeps on work or a signal that is about to
// come. On a virtual machine waking a sleeping thread takes tens of
// microseconds, as long as a band of work, and a thread handed work frame
// after frame would pay it at every hand-over.
#include <emmintrin.h>

#include <chrono>

#include "common/CpuCount.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace qz {

inline constexpr std::chrono::microseconds kBriefSpin{300};

// Looks at `ready` until it holds or `limit` has passed; true when it held.
// It yields now and then, so that a thread that wants the processor gets
// it, and with one processor it looks once: a spin would only keep the
// thread it waits for from running.
template <typename Ready> bool SpinFor(std::chrono::microseconds limit, Ready ready) {
    constexpr int kPausesPerLook = 64, kLooksPerYield = 8;
    if (ready()) return true;
    if (GlobalCpu().logical < 2) return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + limit;
    for (int looks = 1;; ++looks) {
        for (int i = 0; i < kPausesPerLook; ++i) {
            _mm_pause();
            if (ready()) return true;
        }
        if (Clock::now() >= until) return false;
        if (looks % kLooksPerYield == 0) YieldThread();
    }
}

// Waits for `e`, looking for it briefly before sleeping.
inline uint32_t WaitAfterSpin(Event& e) {
    (void)SpinFor(kBriefSpin, [&e] { return e.IsSet(); });
    return e.Wait();
}

} // namespace qz
