#pragma once
#include <cstdint>

namespace qz {

// A joinable thread with a numeric id.
class Thread {
public:
    using Routine = void (*)(void* context);
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread(); // joins when still running

    // False when no thread could be created.
    [[nodiscard]] bool Start(Routine routine, void* context);
    void Join();
    bool Joinable() const { return started_; }
    // Numeric id of the thread once it has started (0 before).
    uint32_t Id() const;

private:
    static void* Trampoline(void* arg);
    unsigned long handle_ = 0;
    bool started_ = false;
    struct Shared;
    Shared* shared_ = nullptr;
};

uint32_t CurrentThreadId();

// Test aid: the next `count` thread starts fail as if the system refused them.
void FailNextThreadStarts(int count);
void SleepMs(uint32_t ms); // 0 yields
void YieldThread();

} // namespace qz
