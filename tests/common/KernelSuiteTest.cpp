// Every registered SIMD variant against its reference.
#include <gtest/gtest.h>

#include "kernels/KernelCases.h"

namespace qz::kernels {
namespace {

TEST(KernelSuite, EveryVariantMatchesItsReference) {
    const Isa have = GlobalCpu().Level();
    int checked = 0;
    for (const KernelCase& k : AllKernelCases()) {
        if (!k.check || std::string(k.variant) == "ref") continue;
        if (static_cast<int>(k.isa) > static_cast<int>(have)) continue;
        for (uint32_t seed : {1u, 2u, 3u, 12345u}) {
            std::string err = k.check(seed);
            EXPECT_TRUE(err.empty()) << k.family << "/" << k.variant << " seed " << seed << ": " << err;
        }
        ++checked;
    }
    RecordProperty("variants", checked);
}

} // namespace
} // namespace qz::kernels
