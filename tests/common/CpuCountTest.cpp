/*
 * Checks how processor counts, CPUID answers, affinity masks and cgroup quota text turn into core
 * counts, worker counts and instruction set levels. Most detection tests pass CpuCount a scripted
 * probe whose state links its calls: setting the thread affinity selects the APIC id that the next
 * CPUID leaf 1 query reports. The probe also records each mask set, so a test can tell whether
 * detection visited processors and restored the thread. The last test uses the real SystemProbe on
 * a thread it pins itself, and is skipped where fewer than three CPUs are usable.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "common/CpuCount.h"

namespace qz {
namespace {

// In these rows the result is the core count, held to 8 (24/12 gives 8), except that two logical
// processors on one core give 2.
TEST(CpuCount, WorkerCountTable) {
    struct Row { int logical, cores, expected; };
    const Row rows[] = {{1, 1, 1}, {2, 1, 2}, {4, 2, 2}, {4, 4, 4}, {8, 4, 4},
                        {16, 8, 8}, {24, 12, 8}, {32, 16, 8}, {8, 8, 8}, {3, 3, 3}};
    for (const Row& r : rows)
        EXPECT_EQ(CpuCount::WorkerCountFor(r.logical, r.cores), r.expected) << r.logical << "/" << r.cores;
}

// A scripted processor: vendor, feature bits, per-processor APIC ids.
class FakeProbe : public SystemProbe {
public:
    // Must hold at least 12 characters, since leaf 0 copies three groups of four from it.
    const char* vendor = "GenuineIntel";
    uint32_t maxLeaf = 11;
    // CPUID leaf 1 feature bits: in ECX 9 is SSSE3 and 19 is SSE4.1; in EDX below, 26 is SSE2 and
    // 28 is HTT.
    uint32_t leaf1Ecx = (1u << 9) | (1u << 19);
    uint32_t leaf1Edx = (1u << 26) | (1u << 28);
    uint32_t logicalPerPackage = 8;
    uint32_t coresPerPackage = 4;
    std::vector<uint32_t> apicIds; // per processor index
    uint64_t processMask = 0xFF, systemMask = 0xFF;
    // Two bits set, so a restore of this mask cannot be mistaken for a visit, which sets a single
    // bit.
    uint64_t threadMask = 0x3; // before detection
    // Index of the processor the thread is pinned to, or -1 when the mask is not a single bit;
    // leaf 1 then reports APIC id 0.
    int pinned = -1;
    std::vector<uint64_t> pins;

    bool Cpuid(uint32_t leaf, uint32_t, CpuidRegs* r) override {
        *r = {};
        // Leaves not scripted below read as zeros, and the subleaf is ignored.
        if (leaf == 0) {
            r->eax = maxLeaf;
            std::memcpy(&r->ebx, vendor + 0, 4);
            std::memcpy(&r->edx, vendor + 4, 4);
            std::memcpy(&r->ecx, vendor + 8, 4);
        } else if (leaf == 1) {
            r->ecx = leaf1Ecx;
            r->edx = leaf1Edx;
            uint32_t apic = (pinned >= 0 && pinned < static_cast<int>(apicIds.size())) ? apicIds[pinned] : 0;
            // APIC id in bits 31..24, logical processors per package in 23..16: id 5 with 8 per
            // package gives 0x05080000.
            r->ebx = (apic << 24) | (logicalPerPackage << 16);
        } else if (leaf == 4) {
            // CPUID stores the core count less one in bits 31..26, so 4 cores are stored as 3.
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
        // Cleared first, so that a mask of several bits leaves no old processor selected: 0x20
        // selects 5, 0x3 selects none.
        pinned = -1;
        for (int i = 0; i < 64; ++i)
            if (m == (uint64_t{1} << i)) pinned = i;
        return true;
    }
    // The fake changes processor at once, so there is nothing to wait for.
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

// Leaf 4 of the probe would still report 4 cores, so a result of 8 shows that it was not used; the
// thread's affinity is never touched either.
TEST(CpuCount, NonIntelTakesLogicalAsCores) {
    FakeProbe p;
    p.vendor = "AuthenticAMD";
    for (uint32_t i = 0; i < 8; ++i) p.apicIds.push_back(i);
    CpuCount c(p);
    EXPECT_EQ(c.cores, 8);
    EXPECT_EQ(c.WorkerCount(), 8);
    EXPECT_TRUE(p.pins.empty());
}

// The vendor string still reads as Intel here; the highest leaf alone turns the topology count
// off.
TEST(CpuCount, ZeroHighestLeafIsNotIntel) {
    FakeProbe p;
    p.maxLeaf = 0;
    for (uint32_t i = 0; i < 4; ++i) p.apicIds.push_back(i);
    CpuCount c(p);
    EXPECT_EQ(c.cores, 4);
    EXPECT_TRUE(p.pins.empty());
}

TEST(CpuCount, RestrictedProcessAffinityFallsBackToLogical) {
    FakeProbe p;
    for (uint32_t i = 0; i < 8; ++i) p.apicIds.push_back(i);
    // The process may use 4 of the system's 8 processors, so not all could be visited. Detection
    // must give up before the first pin.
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
    // Equal masks keep the restricted-affinity fallback out of play, so only the limit of 32 can
    // shorten the walk.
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
    // Forcing a lower level must change the single feature queries as well as Level, and restoring
    // must bring back what was detected.
    c.ForceIsa(Isa::SSE2);
    EXPECT_FALSE(c.HasSSSE3());
    EXPECT_EQ(c.Level(), Isa::SSE2);
    c.RestoreIsa();
    EXPECT_EQ(c.Level(), Isa::SSSE3);
}

// The result is quota / period rounded up: 150000 / 100000 = 1.5 gives 2, and 800000 / 50000 gives
// 16. Zero stands for no limit and also for text that yields no usable quota.
TEST(CpuCount, CgroupCpuMaxGivesWholeCpusRoundedUp) {
    struct Row { const char* contents; int cpus; };
    const Row rows[] = {
        {"max 100000\n", 0},      // no limit
        {"max\n", 0},
        {"200000 100000\n", 2},
        {"150000 100000\n", 2},   // one and a half CPUs still need two threads
        {"50000 100000\n", 1},
        {"100000 100000", 1},
        {"800000 50000\n", 16},
        {"-1\n 100000\n", 0},      // the older pair of files: quota -1 is no limit
        {"300000\n 100000\n", 3},
        {"", 0},
        {"100000", 0},             // no period
        {"0 100000", 0},
        {"abc 100000", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(CpuQuotaFromCpuMax(r.contents), r.cpus) << '"' << r.contents << '"';
}

// The affinity mask is a thread's own: set it on a thread of the test's
// making so that nothing else in the process is pinned.
TEST(CpuCountThreaded, AffinityMaskSetsProcessorAndWorkerCount) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    std::vector<int> allowed;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &all)) allowed.push_back(i);
    // Two CPUs with a gap between them form the first mask and the one in between forms the
    // second.
    if (allowed.size() < 3) GTEST_SKIP() << "needs three usable CPUs";

    SystemProbe probe;
    const int unpinned = probe.ProcessorCount(); // a cgroup quota may already cap it
    // Written by the thread and read only after join, so they need no lock and the assertions run
    // on the test's own thread.
    int pinnedCount = 0, logical = 0, workers = 0, pinnedOne = 0;
    bool pinned = false;
    std::thread t([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(allowed[0], &two);
        CPU_SET(allowed[2], &two); // not adjacent: the count is of the mask, not its span
        pinned = pthread_setaffinity_np(pthread_self(), sizeof(two), &two) == 0;
        if (!pinned) return;
        pinnedCount = probe.ProcessorCount();
        CpuCount c(probe);
        logical = c.logical;
        workers = c.WorkerCount();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(allowed[1], &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0) pinnedOne = probe.ProcessorCount();
    });
    t.join();
    ASSERT_TRUE(pinned);
    // A quota of one CPU already makes the unpinned count 1, and pinning to two cannot raise it.
    const int expected = std::min(2, unpinned);
    EXPECT_EQ(pinnedCount, expected);
    EXPECT_EQ(logical, expected);
    EXPECT_EQ(workers, expected);
    EXPECT_EQ(pinnedOne, 1);
    EXPECT_LE(unpinned, static_cast<int>(allowed.size()));
}

} // namespace
} // namespace qz
