#pragma once
// One place where every pixel kernel lists its plain reference and its SIMD
// variants. The kernel test suite runs every variant the processor offers
// against the reference; the kernel bench times every entry side by side.
#include <cstdint>
#include <string>
#include <vector>

#include "common/CpuCount.h"

namespace qz::kernels {

struct KernelCase {
    const char* family;  // kernel name, e.g. "CalcBlockSAD16"
    const char* variant; // "ref" for the plain reference, else the path name
    Isa isa;             // instruction set the variant needs
    // Runs the variant against the reference on random planes and on the
    // edge cases that break SIMD code; returns "" when every result is equal,
    // else a description of the first mismatch. Unused for "ref".
    std::string (*check)(uint32_t seed);
    // Bench body: prepares a typical workload once, then runs the variant
    // `iterations` times on it. Returns the work units of one iteration
    // (e.g. the pixels of one kernel call). The bench calls it once per
    // measurement with a large count, so set-up may cost a few milliseconds.
    int64_t (*run)(int64_t iterations);
};

// Every family's cases. A new kernel family adds a function here and a line
// in KernelCases.cpp.
std::vector<KernelCase> AllKernelCases();

} // namespace qz::kernels
