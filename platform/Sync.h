#pragma once
// Events, critical sections and semaphores shaped like the ones the library
// was designed against. Header-only so that a host that only includes the
// public header can construct frames and signal their events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qz {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitSignaled = 0;
inline constexpr uint32_t kWaitTimeout = 0x102;

// Auto- or manual-reset event with an initial state.
class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false)
        : manual_(manualReset), signaled_(initialState) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Notifies under the lock: a waiter may destroy the event as soon as
    // its wait returns.
    void Set() {
        std::lock_guard<std::mutex> g(m_);
        signaled_ = true;
        if (manual_) cv_.notify_all(); else cv_.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> g(m_);
        signaled_ = false;
    }
    // Returns kWaitSignaled or kWaitTimeout; kInfinite waits without bound.
    uint32_t Wait(uint32_t timeoutMs = kInfinite) {
        std::unique_lock<std::mutex> g(m_);
        auto signaled = [this] { return signaled_.load(std::memory_order_relaxed); };
        if (timeoutMs == kInfinite) {
            cv_.wait(g, signaled);
        } else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), signaled)) {
            return kWaitTimeout;
        }
        if (!manual_) signaled_ = false;
        return kWaitSignaled;
    }
    // Waits until the event is set, taking the signal (true), or until
    // `abandon()` holds while it is not set (false, nothing taken). Whoever
    // makes `abandon` true calls Wake afterwards.
    template <typename Abandon> bool WaitUnless(Abandon abandon) {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            if (signaled_) {
                if (!manual_) signaled_ = false;
                return true;
            }
            if (abandon()) return false;
            cv_.wait(g);
        }
    }
    // Wakes every WaitUnless without setting the event, to re-check its condition.
    void Wake() {
        std::lock_guard<std::mutex> g(m_);
        cv_.notify_all();
    }
    // Whether set, without locking or consuming the signal (a waiter's
    // look before it sleeps, a host's check of a frame it gave back).
    bool IsSet() const { return signaled_.load(std::memory_order_acquire); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    // Written under the lock; read without it only by IsSet.
    std::atomic<bool> signaled_;
};

// Recursive lock, as a critical section is.
class CriticalSection {
public:
    void Enter() { m_.lock(); }
    bool TryEnter() { return m_.try_lock(); }
    void Leave() { m_.unlock(); }
    // BasicLockable, for std::lock_guard.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_;
};

class Semaphore {
public:
    Semaphore(int32_t initial, int32_t maximum) : count_(initial), max_(maximum) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    uint32_t Wait(uint32_t timeoutMs = kInfinite) {
        if (TryTake()) return kWaitSignaled;
        std::unique_lock<std::mutex> g(m_);
        if (timeoutMs == kInfinite) {
            cv_.wait(g, [this] { return TryTake(); });
        } else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return TryTake(); })) {
            return kWaitTimeout;
        }
        return kWaitSignaled;
    }
    // Takes one count if there is one, without blocking or locking.
    bool TryWait() { return TryTake(); }
    // Fails, changing nothing, when the count would pass the maximum.
    // The wake-up comes after the lock is left, so that a woken waiter does
    // not wake only to wait for the lock (on a virtual machine each wake-up
    // costs tens of microseconds). So a waiter may return while the call is
    // still waking: unlike an event, a semaphore must not be freed by a
    // waiter while anyone else may still be releasing it (the pool frees
    // its own only once its threads have stopped and nothing enqueues).
    bool Release(int32_t n = 1) {
        {
            std::lock_guard<std::mutex> g(m_);
            // Takers only lower the count, so the check holds until the add.
            if (n < 1 || count_.load(std::memory_order_relaxed) > max_ - n) return false;
            count_.fetch_add(n, std::memory_order_release);
        }
        if (n == 1) cv_.notify_one(); else cv_.notify_all();
        return true;
    }

private:
    bool TryTake() {
        int32_t c = count_.load(std::memory_order_relaxed);
        while (c > 0)
            if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
        return false;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<int32_t> count_;
    int32_t max_;
};

} // namespace qz
