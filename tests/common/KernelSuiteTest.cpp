// Every registered SIMD variant against its reference.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>

#include "kernels/KernelCases.h"

namespace qz::kernels {
namespace {

TEST(KernelSuite, EveryVariantMatchesItsReference) {
    const Isa have = GlobalCpu().Level();
    int checked = 0;
    for (const KernelCase& k : AllKernelCases()) {
        if (!k.check || std::string(k.variant) == "ref") continue;
        if (static_cast<int>(k.isa) > static_cast<int>(have)) {
            std::cout << "[ SKIPPED  ] " << k.family << "/" << k.variant << ": processor lacks its instruction set\n";
            continue;
        }
        for (uint32_t seed : {1u, 2u, 3u, 12345u}) {
            std::string err = k.check(seed);
            EXPECT_TRUE(err.empty()) << k.family << "/" << k.variant << " seed " << seed << ": " << err;
        }
        ++checked;
    }
    RecordProperty("variants", checked);
}

// A family needs exactly one reference, listed first (the bench relates every
// variant to it), and every other variant needs a check.
TEST(KernelSuite, RegistryIsWellFormed) {
    std::map<std::string, int> refs;
    std::set<std::string> names;
    for (const KernelCase& k : AllKernelCases()) {
        ASSERT_NE(k.family, nullptr);
        ASSERT_NE(k.variant, nullptr);
        const std::string family = k.family, variant = k.variant;
        EXPECT_EQ(family.find('/'), std::string::npos) << family;
        EXPECT_TRUE(names.insert(family + "/" + variant).second) << "duplicate " << family << "/" << variant;
        if (variant == "ref") {
            ++refs[family];
        } else {
            EXPECT_EQ(refs.count(family), 1u) << family << "/" << variant << " listed before the reference";
            EXPECT_NE(k.check, nullptr) << family << "/" << variant << " has no check";
        }
    }
    for (const auto& [family, n] : refs) EXPECT_EQ(n, 1) << family;
}

} // namespace
} // namespace qz::kernels
