/*
 * Finds the instruction sets and the logical processor and core counts through a SystemProbe and
 * keeps them in CpuCount. Detect takes the logical count as the core count unless the Intel
 * enumeration succeeds, stores the feature bits in detected_, then calls RestoreIsa to set the
 * flags. ForceIsa derives the flags from detected_, which it leaves alone, so a cap can be lifted
 * later.
 */
#include "common/CpuCount.h"

#include <algorithm>
#include <cstring>

namespace qz {

bool IntelCpuCount::IsIntel(SystemProbe& probe) {
    CpuidRegs r{};
    if (!probe.Cpuid(0, 0, &r)) return false; // a faulting leaf counts as 0
    if (r.eax == 0) return false;
    char vendor[13];
    std::memcpy(vendor + 0, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    vendor[12] = 0;
    return std::strcmp(vendor, "GenuineIntel") == 0;
}

// Bits needed to number n items: 6 gives 3 (5 is 101b) and 1 gives 0. Callers keep n at 1 or more,
// since 0 would wrap and give 16.
static uint32_t MaskWidth(uint32_t n) {
    uint32_t v = (n - 1) & 0xFFFFu;
    uint32_t w = 0;
    while (v) {
        ++w;
        v >>= 1;
    }
    return w;
}

bool IntelCpuCount::CountProcessors(SystemProbe& probe, uint32_t* logical, uint32_t* cores, uint32_t* packages) {
    *logical = *cores = *packages = 0;
    if (!IsIntel(probe)) return false;
    uint64_t processMask = 0, systemMask = 0;
    // The loop below has to visit every processor, so a process confined to some of them gets no
    // count.
    if (!probe.GetAffinityMasks(&processMask, &systemMask) || processMask != systemMask) return false;

    CpuidRegs r0{}, r1{};
    probe.Cpuid(0, 0, &r0);
    probe.Cpuid(1, 0, &r1);
    const bool htt = (r1.edx >> 28) & 1;
    uint32_t maxLogicalPerPackage = htt ? ((r1.ebx >> 16) & 0xFF) : 1;
    uint32_t maxCoresPerPackage = 1;
    // Leaf 4 holds the core count minus one and exists only if leaf 0 reports it.
    if (htt && r0.eax >= 4) {
        CpuidRegs r4{};
        probe.Cpuid(4, 0, &r4);
        maxCoresPerPackage = ((r4.eax >> 26) & 0x3F) + 1;
    }
    if (maxLogicalPerPackage == 0) maxLogicalPerPackage = 1;
    const uint32_t logicalPerCore = std::max<uint32_t>(1, maxLogicalPerPackage / maxCoresPerPackage);
    const uint32_t wLogical = MaskWidth(logicalPerCore);
    const uint32_t wCores = MaskWidth(maxCoresPerPackage);
    const uint32_t wPackage = MaskWidth(maxLogicalPerPackage);
    // With 16 logical ids and 8 cores per package the widths are 1, 3 and 4, so coreMask is 0x0E
    // and packageMask 0xF0; APIC id 0x15 splits into core 0x04 and package 0x10.
    const uint32_t coreMask = ((0xFFu << wLogical) ^ (0xFFu << (wLogical + wCores))) & 0xFFu;
    const uint32_t packageMask = (0xFFu << wPackage) & 0xFFu;

    // Restore the thread's own mask afterwards, not the process mask.
    uint64_t previousMask = 0;
    const bool havePrevious = probe.GetThreadAffinity(&previousMask);

    uint32_t coreId[256] = {};
    uint32_t packageId[256] = {};
    uint32_t count = 0;
    for (int i = 0; i < 32; ++i) {
        const uint64_t mask = uint64_t{1} << i;
        if (mask > systemMask) break;
        if (!probe.SetThreadAffinity(mask)) continue;
        // CPUID answers for the processor it runs on, so the thread yields first to let the new
        // affinity take effect.
        probe.Yield();
        CpuidRegs r{};
        probe.Cpuid(1, 0, &r);
        const uint32_t apic = (r.ebx >> 24) & 0xFF;
        coreId[count] = apic & coreMask;
        packageId[count] = apic & packageMask;
        ++count;
    }
    probe.SetThreadAffinity(havePrevious ? previousMask : processMask);
    probe.Yield();

    *logical = count;
    *cores = 1;
    if (count < 2) {
        *packages = 1;
        return true;
    }
    uint32_t distinctCores = 0, distinctPackages = 0;
    for (uint32_t j = 0; j < count; ++j) {
        // Core numbers repeat from package to package, so the key includes the package bits.
        const uint32_t c = packageId[j] | coreId[j];
        bool seenCore = false, seenPackage = false;
        for (uint32_t k = 0; k < j; ++k) {
            if ((packageId[k] | coreId[k]) == c) seenCore = true;
            if (packageId[k] == packageId[j]) seenPackage = true;
        }
        if (!seenCore) ++distinctCores;
        if (!seenPackage) ++distinctPackages;
    }
    *cores = distinctCores;
    *packages = distinctPackages;
    return true;
}

CpuCount::CpuCount() { Detect(GetSystemProbe()); }
CpuCount::CpuCount(SystemProbe& probe) { Detect(probe); }

void CpuCount::Detect(SystemProbe& probe) {
    logical = std::max(1, probe.ProcessorCount());
    cores = logical;
    if (IntelCpuCount::IsIntel(probe)) {
        uint32_t l = 0, c = 0, p = 0;
        if (topology.CountProcessors(probe, &l, &c, &p) && c >= 1) cores = static_cast<int32_t>(c);
    }
    CpuidRegs r{};
    if (probe.Cpuid(1, 0, &r)) {
        detected_[0] = (r.edx >> 26) & 1;
        detected_[1] = (r.ecx >> 9) & 1;
        detected_[2] = (r.ecx >> 19) & 1;
    }
    RestoreIsa();
}

// 4 logical on 2 cores give 2 workers, 12 on 4 give 6, and 32 on 16 are cut to 8.
int CpuCount::WorkerCountFor(int logical, int cores) {
    const int b = logical <= 2 ? logical : cores;
    return std::clamp(std::max(logical / 2, b), 1, 8);
}

Isa CpuCount::Level() const {
    if (HasSSE41() && HasSSSE3() && HasSSE2()) return Isa::SSE41;
    if (HasSSSE3() && HasSSE2()) return Isa::SSSE3;
    if (HasSSE2()) return Isa::SSE2;
    return Isa::Scalar;
}

// A flag is set only if detected and within the cap, so forcing a level the processor lacks cannot
// enable it.
void CpuCount::ForceIsa(Isa level) {
    const int l = static_cast<int>(level);
    hasSSE2.store(detected_[0] && l >= 1, std::memory_order_relaxed);
    hasSSSE3.store(detected_[1] && l >= 2, std::memory_order_relaxed);
    hasSSE41.store(detected_[2] && l >= 3, std::memory_order_relaxed);
}

void CpuCount::RestoreIsa() { ForceIsa(Isa::SSE41); }

CpuCount& GlobalCpu() {
    static CpuCount cpu;
    return cpu;
}

// Detection runs while the library loads, before any shell exists.
static const bool g_cpuDetectedAtLoad = (GlobalCpu(), true);

} // namespace qz
