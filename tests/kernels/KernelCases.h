#pragma once
// Every slot of every kernel table, as the production code takes it: the
// kernel suite calls each family's init at every processor level and checks
// every pointer that differs from the plain one against it; the kernel bench
// times the same pointers. A new family adds a *Cases.cpp file with one
// entry per slot of its table and a line in KernelCases.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/CpuCount.h"

namespace qz::kernels {

// Levels an init is asked for, lowest first.
inline constexpr Isa kLevels[] = {Isa::Scalar, Isa::SSE2, Isa::SSSE3, Isa::SSE41};
const char* LevelName(Isa level); // "ref" for Isa::Scalar, else "sse2", "ssse3", "sse41"

// A table pointer with its type erased, for comparison only.
using AnyFn = void (*)();
template <class Fn> AnyFn Erase(Fn fn) { return reinterpret_cast<AnyFn>(fn); }

// One timed workload of a slot; `run` prepares it once, then calls the
// table's pointer at `level` `iterations` times and returns the work units
// (e.g. pixels) of one iteration.
struct KernelBench {
    std::string name; // bench family, e.g. "CalcBlockSAD16"
    int64_t (*run)(Isa level, int64_t iterations);
};

struct KernelSlot {
    std::string family; // the table, e.g. "BlockMetricsKernels"
    std::string slot;   // its member, e.g. "CalcBlockSAD16"
    AnyFn (*at)(Isa level);
    // Runs the pointer at `level` against the pointer at Isa::Scalar on
    // random inputs and on the edge widths; "" when every result is equal,
    // else a description of the first difference.
    std::string (*check)(Isa level, uint32_t seed);
    std::vector<KernelBench> benches;
    // The levels at which the init moves this slot to another variant: a
    // pointer that changes anywhere else is a dispatch slip (a variant
    // picked below the instruction set it needs, or a level left behind).
    // Empty: plain at every level.
    std::vector<Isa> steps = {Isa::SSE2};
    bool PlainOnly() const { return steps.empty(); }
};

struct KernelFamily {
    std::string name;
    size_t slots; // function pointers in the table
};

std::vector<KernelSlot> AllKernelSlots();
std::vector<KernelFamily> AllKernelFamilies();

} // namespace qz::kernels
