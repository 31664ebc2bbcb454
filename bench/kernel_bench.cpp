// Times every kernel variant beside its plain reference; the console report
// adds each variant's speed relative to its family's reference ("vs_ref").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"

namespace {

class RelativeSpeedReporter : public benchmark::ConsoleReporter {
public:
    explicit RelativeSpeedReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> annotated = runs;
        for (Run& r : annotated) {
            const std::string& name = r.run_name.function_name;
            const size_t slash = name.find('/');
            if (slash == std::string::npos || r.error_occurred) continue;
            const std::string family = name.substr(0, slash), variant = name.substr(slash + 1);
            auto ips = r.counters.find("items_per_second");
            if (ips == r.counters.end() || r.run_type != Run::RT_Iteration) continue;
            if (variant == "ref") refSpeed_[family] = ips->second.value;
            auto ref = refSpeed_.find(family);
            if (ref != refSpeed_.end() && ref->second > 0)
                r.counters["vs_ref"] = benchmark::Counter(ips->second.value / ref->second);
        }
        ConsoleReporter::ReportRuns(annotated);
    }

private:
    std::map<std::string, double> refSpeed_;
};

} // namespace

int main(int argc, char** argv) {
    using namespace qz::kernels;
    const qz::Isa have = qz::GlobalCpu().Level();
    bool customFormat = false, color = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        customFormat |= std::strncmp(argv[i], "--benchmark_format", 18) == 0;
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) {
            const std::string v = argv[i] + 18;
            color = v == "true" || v == "yes" || v == "1" || (v == "auto" && color);
        }
    }
    for (const KernelCase& k : AllKernelCases()) {
        if (!k.run || static_cast<int>(k.isa) > static_cast<int>(have)) continue;
        std::string name = std::string(k.family) + "/" + k.variant;
        auto run = k.run;
        benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& st) {
            // One call for the whole measurement so that the case's set-up is
            // paid once, not per iteration.
            const benchmark::IterationCount n = st.max_iterations;
            int64_t unitsPerIteration = 0;
            while (st.KeepRunningBatch(n)) unitsPerIteration = run(n);
            st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * unitsPerIteration);
        });
    }
    benchmark::Initialize(&argc, argv);
    if (customFormat) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        RelativeSpeedReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                             : benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}
