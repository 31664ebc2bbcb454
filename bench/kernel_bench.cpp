// Times every kernel variant beside its plain reference.
#include <benchmark/benchmark.h>

#include <string>

#include "kernels/KernelCases.h"

int main(int argc, char** argv) {
    using namespace qz::kernels;
    const qz::Isa have = qz::GlobalCpu().Level();
    for (const KernelCase& k : AllKernelCases()) {
        if (!k.run || static_cast<int>(k.isa) > static_cast<int>(have)) continue;
        std::string name = std::string(k.family) + "/" + k.variant;
        auto run = k.run;
        benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& st) {
            int64_t units = 0;
            for (auto _ : st) units += run(1);
            st.SetItemsProcessed(units);
        });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
