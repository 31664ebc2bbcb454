#include "platform/Thread.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace qz {

struct Thread::Shared {
    Routine routine;
    void* context;
    std::atomic<uint32_t> id{0};
};

void* Thread::Trampoline(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    // Sequentially consistent: the wake-up's check for a sleeping Start
    // must not pass the store.
    s->id.store(CurrentThreadId(), std::memory_order_seq_cst);
    s->id.notify_all();
    s->routine(s->context);
    return nullptr;
}

static std::atomic<int> g_failStarts{0};

void FailNextThreadStarts(int count) { g_failStarts.store(count); }

Thread::~Thread() { Join(); }

bool Thread::Start(Routine routine, void* context) {
    if (started_) return false;
    for (int n = g_failStarts.load(); n > 0;)
        if (g_failStarts.compare_exchange_weak(n, n - 1)) return false;
    shared_ = new Shared{routine, context};
    pthread_t t;
    if (pthread_create(&t, nullptr, &Thread::Trampoline, shared_) != 0) {
        delete shared_;
        shared_ = nullptr;
        return false;
    }
    handle_ = static_cast<unsigned long>(t);
    started_ = true;
    // The id is known once Start returns. A blocking wait, not a yield loop:
    // a shell starts a dozen threads, and on a busy machine spinning for each
    // took longer than the start itself.
    shared_->id.wait(0, std::memory_order_acquire);
    return true;
}

void Thread::Join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
    // The thread reads its routine and context from this record, so it is freed only after the
    // join.
    delete shared_;
    shared_ = nullptr;
}

uint32_t Thread::Id() const {
    return shared_ ? shared_->id.load(std::memory_order_acquire) : 0;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void SleepMs(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns. A signal leaves the unslept rest in ts, and the loop
    // continues with that.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void YieldThread() { sched_yield(); }

} // namespace qz
