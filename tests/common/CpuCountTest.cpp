/*
 * Checks how CpuCount derives processor, core and worker counts and the instruction-set level,
 * without depending on the machine that runs the tests. FakeProbe answers the CPUID and affinity
 * queries from plain fields and records every affinity change. Detection runs in the CpuCount
 * constructor, so a test fills in the probe first and then reads the counts. The recorded pins
 * show whether processors were visited one by one or the logical count was simply taken as the
 * core count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/CpuCount.h"

namespace qz {
namespace {

TEST(CpuCount, WorkerCountTable) {
    struct Row { int logical, cores, expected; };
    // Workers follow the cores up to a limit of 8, so 12 cores still give 8; one core with two
    // logical processors gives 2.
    const Row rows[] = {{1, 1, 1}, {2, 1, 2}, {4, 2, 2}, {4, 4, 4}, {8, 4, 4},
                        {16, 8, 8}, {24, 12, 8}, {32, 16, 8}, {8, 8, 8}, {3, 3, 3}};
    for (const Row& r : rows)
        EXPECT_EQ(CpuCount::WorkerCountFor(r.logical, r.cores), r.expected) << r.logical << "/" << r.cores;
}

// A scripted processor: vendor, feature bits, per-processor APIC ids.
class FakeProbe : public SystemProbe {
public:
    const char* vendor = "GenuineIntel";
    uint32_t maxLeaf = 11;
    // Bits 9 and 19 report SSSE3 and SSE4.1; in EDX below, bit 26 reports SSE2 and bit 28 several
    // logical processors per package.
    uint32_t leaf1Ecx = (1u << 9) | (1u << 19);
    uint32_t leaf1Edx = (1u << 26) | (1u << 28);
    uint32_t logicalPerPackage = 8;
    uint32_t coresPerPackage = 4;
    std::vector<uint32_t> apicIds; // per processor index
    uint64_t processMask = 0xFF, systemMask = 0xFF;
    uint64_t threadMask = 0x3; // before detection
    int pinned = -1;
    std::vector<uint64_t> pins;

    // The subleaf is ignored, and leaves not handled here read as zeros.
    bool Cpuid(uint32_t leaf, uint32_t, CpuidRegs* r) override {
        *r = {};
        if (leaf == 0) {
            r->eax = maxLeaf;
            // CPUID returns the vendor string in the order EBX, EDX, ECX.
            std::memcpy(&r->ebx, vendor + 0, 4);
            std::memcpy(&r->edx, vendor + 4, 4);
            std::memcpy(&r->ecx, vendor + 8, 4);
        } else if (leaf == 1) {
            r->ecx = leaf1Ecx;
            r->edx = leaf1Edx;
            // The APIC id depends on the processor the thread is pinned to, so a caller sees
            // different ids only by pinning before each query.
            uint32_t apic = (pinned >= 0 && pinned < static_cast<int>(apicIds.size())) ? apicIds[pinned] : 0;
            r->ebx = (apic << 24) | (logicalPerPackage << 16);
        } else if (leaf == 4) {
            // The field holds the core count less one: 4 cores are stored as 3.
            r->eax = (coresPerPackage - 1) << 26;
        }
        return true;
    }
    int ProcessorCount() override { return static_cast<int>(apicIds.size()); }
    bool GetAffinityMasks(uint64_t* p, uint64_t* s) override {
        *p = processMask;
        *s = systemMask;
        return true;
    }
    bool GetThreadAffinity(uint64_t* m) override {
        *m = threadMask;
        return true;
    }
    bool SetThreadAffinity(uint64_t m) override {
        pins.push_back(m);
        threadMask = m;
        // Only a single-bit mask pins to a processor. A wider one, such as the initial 0x3, clears
        // the pin and the id reads as 0.
        pinned = -1;
        for (int i = 0; i < 64; ++i)
            if (m == (uint64_t{1} << i)) pinned = i;
        return true;
    }
    void Yield() override {}
};

TEST(CpuCount, IntelTopologyFromApicIds) {
    FakeProbe p; // 4 cores with 2 threads each: APIC ids 0..7
    for (uint32_t i = 0; i < 8; ++i) p.apicIds.push_back(i);
    CpuCount c(p);
    EXPECT_EQ(c.logical, 8);
    EXPECT_EQ(c.cores, 4);
    EXPECT_EQ(c.WorkerCount(), 4);
    EXPECT_TRUE(c.HasSSE2());
    EXPECT_TRUE(c.HasSSSE3());
    EXPECT_TRUE(c.HasSSE41());
    // Visits each processor, then restores the thread's own previous mask.
    ASSERT_FALSE(p.pins.empty());
    EXPECT_EQ(p.pins.back(), 0x3u);
    EXPECT_EQ(p.threadMask, 0x3u);
}

TEST(CpuCount, NonIntelTakesLogicalAsCores) {
    FakeProbe p;
    p.vendor = "AuthenticAMD";
    for (uint32_t i = 0; i < 8; ++i) p.apicIds.push_back(i);
    CpuCount c(p);
    EXPECT_EQ(c.cores, 8);
    EXPECT_EQ(c.WorkerCount(), 8);
    // No affinity change at all: the cores came from the logical count.
    EXPECT_TRUE(p.pins.empty());
}

TEST(CpuCount, ZeroHighestLeafIsNotIntel) {
    FakeProbe p;
    // The vendor string still matches here, but leaves 1 and 4 lie above the highest leaf.
    p.maxLeaf = 0;
    for (uint32_t i = 0; i < 4; ++i) p.apicIds.push_back(i);
    CpuCount c(p);
    EXPECT_EQ(c.cores, 4);
    EXPECT_TRUE(p.pins.empty());
}

TEST(CpuCount, RestrictedProcessAffinityFallsBackToLogical) {
    FakeProbe p;
    for (uint32_t i = 0; i < 8; ++i) p.apicIds.push_back(i);
    // Processors 4 to 7 are outside the process mask, so not every processor could be visited.
    p.processMask = 0x0F;
    CpuCount c(p);
    EXPECT_EQ(c.cores, 8);
    EXPECT_TRUE(p.pins.empty());
}

TEST(CpuCount, VisitsOnlyTheFirst32Processors) {
    FakeProbe p;
    for (uint32_t i = 0; i < 48; ++i) p.apicIds.push_back(i);
    p.logicalPerPackage = 64;
    p.coresPerPackage = 32;
    // Both masks cover all 48 processors, which keeps the restricted-affinity fallback out of this
    // test.
    p.processMask = p.systemMask = (uint64_t{1} << 48) - 1;
    uint32_t logical = 0, cores = 0, packages = 0;
    IntelCpuCount t;
    ASSERT_TRUE(t.CountProcessors(p, &logical, &cores, &packages));
    EXPECT_EQ(logical, 32u);
    EXPECT_EQ(p.pins.size(), 33u); // 32 visits and the restore
}

TEST(CpuCount, FeatureFlagsAndForcing) {
    FakeProbe p;
    p.leaf1Ecx = 1u << 9; // SSSE3 without SSE4.1
    p.apicIds = {0};
    CpuCount c(p);
    EXPECT_EQ(c.Level(), Isa::SSSE3);
    c.ForceIsa(Isa::SSE2);
    // Forcing a lower level also hides the feature flags above it, until RestoreIsa brings back
    // the detected level.
    EXPECT_FALSE(c.HasSSSE3());
    EXPECT_EQ(c.Level(), Isa::SSE2);
    c.RestoreIsa();
    EXPECT_EQ(c.Level(), Isa::SSSE3);
}

} // namespace
} // namespace qz
