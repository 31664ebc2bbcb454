#pragma once
// Fixtures the threaded tests share: bounded waits (a test that would hang
// on a fault ends the run with a message instead, so CI does not hang) and a
// probe that holds the pipeline's first job at a gate.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pipeline/VornProcess.h"

namespace qz::testsupport {

// Ends the process when the guarded scope is not left (or kicked) within
// `seconds`.
class Watchdog {
public:
    explicit Watchdog(std::string what, int seconds = 20) : what_(std::move(what)), seconds_(seconds) {
        Kick();
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> g(m_);
            while (!done_) {
                if (cv_.wait_until(g, deadline_) == std::cv_status::timeout && !done_ &&
                    std::chrono::steady_clock::now() >= deadline_) {
                    std::fprintf(stderr, "watchdog: %s did not finish within %d s\n", what_.c_str(), seconds_);
                    std::fflush(stderr);
                    std::_Exit(3);
                }
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Starts the limit again (for a long test of many bounded steps).
    void Kick() {
        std::lock_guard<std::mutex> g(m_);
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
    }

private:
    std::string what_;
    int seconds_;
    std::mutex m_;
    std::condition_variable cv_;
    std::chrono::steady_clock::time_point deadline_;
    bool done_ = false;
    std::thread thread_;
};

// Polls `ready` until it holds; false after `seconds`.
inline bool WaitUntil(const std::function<bool()>& ready, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds the pipeline's first job until the test opens the gate.
class GateProbe : public VornProcess::Probe {
public:
    void OnJobStart(int, VideoFrame*) override {
        {
            std::lock_guard<std::mutex> g(m);
            if (!first) return;
            first = false;
        }
        Hold();
    }
    // Says it has started, then waits for Open.
    void Hold() {
        std::unique_lock<std::mutex> g(m);
        started = true;
        cv.notify_all();
        cv.wait(g, [this] { return open; });
    }
    void WaitStarted() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return started; });
    }
    void Open() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool first = true, started = false, open = false;
};

} // namespace qz::testsupport
