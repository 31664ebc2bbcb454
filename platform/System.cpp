/*
 * Answers processor, affinity and time queries from Linux calls. GetSystemProbe returns the
 * replacement last stored, or else the static real probe; a replacement is not owned here and must
 * outlive its use. Affinity travels as 64-bit masks, bit i for processor i, while the counter
 * functions bypass the probe.
 */
#include "platform/System.h"

#include <atomic>
#include <cpuid.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace qz {

bool SystemProbe::Cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegs* out) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    *out = {a, b, c, d};
    return true;
}

int SystemProbe::ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<int>(n);
}

// Processors from 64 up are dropped, so a thread allowed only on those gives 0, a mask
// SetThreadAffinity refuses.
static uint64_t MaskOf(const cpu_set_t& set) {
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) m |= uint64_t{1} << i;
    return m;
}

bool SystemProbe::GetAffinityMasks(uint64_t* process, uint64_t* system) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
    *process = MaskOf(set);
    // Counts configured processors, online or not: 8 give 0xFF. From 64 up the shift would be
    // undefined, so every bit is set.
    long n = sysconf(_SC_NPROCESSORS_CONF);
    if (n < 1) n = 1;
    *system = n >= 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1);
    return true;
}

bool SystemProbe::GetThreadAffinity(uint64_t* mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) return false;
    *mask = MaskOf(set);
    return true;
}

bool SystemProbe::SetThreadAffinity(uint64_t mask) {
    if (mask == 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (uint64_t{1} << i)) CPU_SET(i, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

void SystemProbe::Yield() { sched_yield(); }

static SystemProbe g_realProbe;
static std::atomic<SystemProbe*> g_probe{nullptr};

SystemProbe& GetSystemProbe() {
    SystemProbe* p = g_probe.load(std::memory_order_acquire);
    return p ? *p : g_realProbe;
}

void SetSystemProbe(SystemProbe* probe) { g_probe.store(probe, std::memory_order_release); }

int64_t QueryCounter() {
    timespec ts;
    // Setting the wall clock does not make this clock jump, so differences between readings stay
    // meaningful.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t CounterFrequency() { return 1000000000LL; }

} // namespace qz
