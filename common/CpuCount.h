#pragma once
// Processor features and topology, detected once at load.
#include <atomic>
#include <cstdint>

#include "platform/System.h"

namespace qz {

// Instruction-set levels the kernels choose between.
enum class Isa : int { Scalar = 0, SSE2 = 1, SSSE3 = 2, SSE41 = 3 };

// Topology enumeration by initial APIC id.
class IntelCpuCount {
public:
    virtual ~IntelCpuCount() = default;
    static bool IsIntel(SystemProbe& probe);
    bool CountProcessors(SystemProbe& probe, uint32_t* logical, uint32_t* cores, uint32_t* packages);
};

class CpuCount {
public:
    CpuCount();                          // detects with the system probe
    explicit CpuCount(SystemProbe& probe);
    virtual ~CpuCount() = default;

    void Detect(SystemProbe& probe);

    // min(8, max(logical / 2, logical <= 2 ? logical : cores)).
    static int WorkerCountFor(int logical, int cores);
    int WorkerCount() const { return WorkerCountFor(logical, cores); }

    bool HasSSE2() const { return hasSSE2.load(std::memory_order_relaxed) != 0; }
    bool HasSSSE3() const { return hasSSSE3.load(std::memory_order_relaxed) != 0; }
    bool HasSSE41() const { return hasSSE41.load(std::memory_order_relaxed) != 0; }
    // Highest level both detected and allowed.
    Isa Level() const;

    // Test aid: caps the flags at a level (Scalar clears all); Restore undoes it.
    void ForceIsa(Isa level);
    void RestoreIsa();

    std::atomic<uint8_t> hasSSE2{0}, hasSSSE3{0}, hasSSE41{0};
    int32_t cores = 1;
    int32_t logical = 1;
    IntelCpuCount topology;

private:
    uint8_t detected_[3] = {0, 0, 0};
};

// The one process-wide record.
CpuCount& GlobalCpu();

} // namespace qz
