#pragma once
// Processor, affinity, counter and memory services of the operating system.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qz {

struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};

// What processor detection asks of the system; tests replace it.
class SystemProbe {
public:
    virtual ~SystemProbe() = default;
    // Processor identification; false when the leaf cannot be executed.
    virtual bool Cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegs* out);
    // Processors the calling thread may run on: the CPUs of its affinity
    // mask, fewer where the cgroup's CPU quota allows fewer.
    virtual int ProcessorCount();
    // Process and system affinity masks (first 64 processors).
    virtual bool GetAffinityMasks(uint64_t* process, uint64_t* system);
    virtual bool GetThreadAffinity(uint64_t* mask);
    // Pins the calling thread; false when the mask cannot be applied.
    virtual bool SetThreadAffinity(uint64_t mask);
    virtual void Yield();
};

// Whole CPUs a cgroup CPU limit allows, rounded up: the contents of a
// "cpu.max" file ("quota period" or "max period"); 0 when it sets no limit
// or cannot be read.
int CpuQuotaFromCpuMax(const char* contents);

// The probe used by the library; SetSystemProbe(nullptr) restores the real one.
SystemProbe& GetSystemProbe();
void SetSystemProbe(SystemProbe* probe);

// High-resolution counter (nanosecond ticks) and its frequency.
int64_t QueryCounter();
int64_t CounterFrequency();

// 16-byte aligned allocation; inline so that host-built frames can free.
inline void* AlignedAlloc(size_t size, size_t alignment = 16) {
    if (size == 0) size = alignment;
    size = (size + alignment - 1) & ~(alignment - 1);
    return std::aligned_alloc(alignment, size);
}
// Zeroed 16-byte aligned allocation, freed with AlignedFree. calloc's
// blocks are 16-byte aligned here, and pages fresh from the system are known
// to be zero and stay untouched (out of the resident set) until used.
inline void* AlignedAllocZeroed(size_t size, size_t alignment = 16) {
    if (size == 0) size = alignment;
    size = (size + alignment - 1) & ~(alignment - 1);
    if (alignment <= alignof(std::max_align_t)) return std::calloc(1, size);
    void* p = std::aligned_alloc(alignment, size);
    if (p) std::memset(p, 0, size);
    return p;
}
inline void AlignedFree(void* p) { std::free(p); }

} // namespace qz
