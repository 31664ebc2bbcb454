// The kernel tables as production takes them: each family's init at every
// processor level, every pointer that differs from the plain one checked
// against it. QZ_KERNEL_SEED=<n> repeats a run's random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "kernels/KernelCases.h"

namespace qz::kernels {
namespace {

uint32_t SuiteSeed() {
    static const uint32_t seed = [] {
        if (const char* s = std::getenv("QZ_KERNEL_SEED"); s && *s) return static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
        return static_cast<uint32_t>(std::random_device{}());
    }();
    return seed;
}

// Forces the processor level the way the tests of the engines do, so that
// the init sees what an engine built now would pass it.
struct ForcedLevel {
    explicit ForcedLevel(Isa level) { GlobalCpu().ForceIsa(level); }
    ~ForcedLevel() { GlobalCpu().RestoreIsa(); }
};

std::string Name(const KernelSlot& s) { return s.family + "::" + s.slot; }

TEST(KernelSuite, EveryPointerAtEveryLevelMatchesThePlainOne) {
    const uint32_t seed = SuiteSeed();
    std::cout << "[ SEED     ] QZ_KERNEL_SEED=" << seed << "\n";
    RecordProperty("seed", std::to_string(seed));
    const Isa have = GlobalCpu().Level();
    int checked = 0;
    for (const KernelSlot& s : AllKernelSlots()) {
        const AnyFn plain = s.at(Isa::Scalar);
        ASSERT_NE(plain, nullptr) << Name(s);
        std::set<AnyFn> done = {plain};
        for (Isa level : kLevels) {
            if (level == Isa::Scalar) continue;
            if (static_cast<int>(level) > static_cast<int>(have)) {
                std::cout << "[ SKIPPED  ] " << Name(s) << " at " << LevelName(level) << ": not on this processor\n";
                continue;
            }
            ForcedLevel forced(level);
            ASSERT_EQ(GlobalCpu().Level(), level);
            const AnyFn fn = s.at(GlobalCpu().Level());
            ASSERT_NE(fn, nullptr) << Name(s) << " at " << LevelName(level);
            if (!done.insert(fn).second) continue;
            for (uint32_t k : {seed, seed + 1}) {
                const std::string err = s.check(level, k);
                EXPECT_TRUE(err.empty()) << Name(s) << " at " << LevelName(level) << ", seed " << k << ": " << err;
            }
            ++checked;
        }
    }
    RecordProperty("variants", checked);
}

// The pointer moves exactly at the registered levels: a reference left at
// the top level, a variant picked below the instruction set it needs, or a
// level that keeps the variant of the one below all fail here, where no
// result check can see them.
TEST(KernelSuite, EachLevelPicksItsVariant) {
    const Isa have = GlobalCpu().Level();
    for (const KernelSlot& s : AllKernelSlots()) {
        AnyFn below = s.at(Isa::Scalar);
        for (Isa level : kLevels) {
            if (level == Isa::Scalar || static_cast<int>(level) > static_cast<int>(have)) continue;
            const AnyFn fn = s.at(level);
            const bool step = std::find(s.steps.begin(), s.steps.end(), level) != s.steps.end();
            if (step)
                EXPECT_NE(fn, below) << Name(s) << " keeps the variant below " << LevelName(level);
            else
                EXPECT_EQ(fn, below) << Name(s) << " changes at " << LevelName(level) << ", registered only at other levels";
            below = fn;
        }
    }
}

TEST(KernelSuite, TheTopLevelHereTakesSimdVariants) {
    const Isa top = GlobalCpu().Level();
    if (top == Isa::Scalar) GTEST_SKIP() << "no SIMD on this processor";
    for (const KernelSlot& s : AllKernelSlots()) {
        if (s.PlainOnly() || static_cast<int>(s.steps.front()) > static_cast<int>(top)) continue;
        EXPECT_NE(s.at(top), s.at(Isa::Scalar)) << Name(s) << " is the plain reference at " << LevelName(top);
    }
}

// Every pointer of every table is registered exactly once, with a check
// and something to time unless it is plain at every level.
TEST(KernelSuite, RegistryCoversEveryTableSlot) {
    std::map<std::string, size_t> slots;
    std::set<std::string> names, benches;
    for (const KernelSlot& s : AllKernelSlots()) {
        EXPECT_TRUE(names.insert(Name(s)).second) << "duplicate " << Name(s);
        ++slots[s.family];
        ASSERT_NE(s.at, nullptr) << Name(s);
        if (s.PlainOnly()) continue;
        EXPECT_NE(s.check, nullptr) << Name(s);
        EXPECT_FALSE(s.benches.empty()) << Name(s) << " has no bench";
        for (const KernelBench& b : s.benches) {
            EXPECT_EQ(b.name.find('/'), std::string::npos) << b.name;
            EXPECT_TRUE(benches.insert(b.name).second) << "duplicate bench " << b.name;
        }
    }
    for (const KernelFamily& f : AllKernelFamilies()) EXPECT_EQ(slots[f.name], f.slots) << f.name;
    EXPECT_EQ(slots.size(), AllKernelFamilies().size());
}

} // namespace
} // namespace qz::kernels
