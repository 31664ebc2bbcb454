// Times the pointers of every kernel table as production takes them: for
// each slot's workload the plain pointer ("ref") and each level's pointer
// where it changes; the console report adds each variant's speed relative
// to the plain one ("vs_ref"), also for the aggregates of repetitions.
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
            auto ips = r.counters.find("items_per_second");
            if (ips == r.counters.end()) continue;
            // Repetitions relate run to run, aggregates (mean, median) to
            // the same aggregate of the reference.
            const std::string key = name.substr(0, slash) + "|" +
                                    (r.run_type == Run::RT_Aggregate ? r.aggregate_name : std::string());
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean" && r.aggregate_name != "median") continue;
            if (name.substr(slash + 1) == "ref") refSpeed_[key] = ips->second.value;
            auto ref = refSpeed_.find(key);
            if (ref != refSpeed_.end() && ref->second > 0)
                r.counters["vs_ref"] = benchmark::Counter(ips->second.value / ref->second);
        }
        ConsoleReporter::ReportRuns(annotated);
    }

private:
    std::map<std::string, double> refSpeed_;
};

void Register(const std::string& name, int64_t (*run)(qz::Isa, int64_t), qz::Isa level) {
    benchmark::RegisterBenchmark(name.c_str(), [run, level](benchmark::State& st) {
        // One call for the whole measurement so that the workload's set-up
        // is paid once, not per iteration.
        const benchmark::IterationCount n = st.max_iterations;
        int64_t unitsPerIteration = 0;
        while (st.KeepRunningBatch(n)) unitsPerIteration = run(level, n);
        st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * unitsPerIteration);
    });
}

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
    for (const KernelSlot& s : AllKernelSlots()) {
        for (const KernelBench& b : s.benches) {
            Register(b.name + "/ref", b.run, qz::Isa::Scalar);
            AnyFn below = s.at(qz::Isa::Scalar);
            for (qz::Isa level : kLevels) {
                if (level == qz::Isa::Scalar || static_cast<int>(level) > static_cast<int>(have)) continue;
                const AnyFn fn = s.at(level);
                if (fn != below) Register(b.name + "/" + LevelName(level), b.run, level);
                below = fn;
            }
        }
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
