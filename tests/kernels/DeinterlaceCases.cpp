// Deinterlace kernels: every SSE2 path against its plain reference on
// exactly sized rows of every width from 1 to 70 and a 1080p row, with
// fills that reach the averages' rounding and saturation.
#include <string>
#include <vector>

#include "filters/DeinterlaceKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

const DeinterlaceKernels& At(Isa level) { return DeinterlaceKernelsFor(level); }

std::vector<int> Widths() {
    std::vector<int> w;
    for (int i = 1; i <= 70; ++i) w.push_back(i);
    w.push_back(1920);
    return w;
}

std::string Check(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto& ref = At(Isa::Scalar);
    const auto& fn = At(level);
    for (int w : Widths())
        for (Fill fa : kFills)
            for (Fill fb : {Fill::Random, Fill::Full, Fill::Checker}) {
                const size_t n = static_cast<size_t>(w);
                Bytes a(n, 1), m(n, 3), b(n, 0);
                FillBytes(a.data(), n, fa, rng);
                FillBytes(m.data(), n, fb, rng);
                FillBytes(b.data(), n, Fill::Random, rng);
                Bytes r0(n), r1(n);
                const std::string where = std::string(" width ") + std::to_string(w) + " " + FillName(fa) + "/" + FillName(fb);
                ref.BlendRow(a.data(), m.data(), b.data(), r0.data(), w);
                fn.BlendRow(a.data(), m.data(), b.data(), r1.data(), w);
                if (FirstDifference(r0.data(), r1.data(), n) != n) return "BlendRow" + where;
                ref.AverageRow(a.data(), m.data(), r0.data(), w);
                fn.AverageRow(a.data(), m.data(), r1.data(), w);
                if (FirstDifference(r0.data(), r1.data(), n) != n) return "AverageRow" + where;
            }
    return "";
}

volatile int g_sink;

int64_t RunBlend(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Bytes a(1920), m(1920), b(1920), d(1920);
    FillBytes(a.data(), 1920, Fill::Random, rng);
    FillBytes(m.data(), 1920, Fill::Random, rng);
    FillBytes(b.data(), 1920, Fill::Random, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.BlendRow(a.data(), m.data(), b.data(), d.data(), 1920);
    g_sink = d[7];
    return 1920;
}

int64_t RunAverage(Isa level, int64_t iterations) {
    std::mt19937 rng(3);
    Bytes a(1920), b(1920), d(1920);
    FillBytes(a.data(), 1920, Fill::Random, rng);
    FillBytes(b.data(), 1920, Fill::Random, rng);
    const auto& k = At(level);
    for (int64_t i = 0; i < iterations; ++i) k.AverageRow(a.data(), b.data(), d.data(), 1920);
    g_sink = d[7];
    return 1920;
}

} // namespace

KernelFamily DeinterlaceFamily() { return {"DeinterlaceKernels", sizeof(DeinterlaceKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> DeinterlaceSlots() {
    const std::string f = "DeinterlaceKernels";
    return {
        {f, "BlendRow", [](Isa l) { return Erase(At(l).BlendRow); }, Check, {{"BlendRow1920", RunBlend}}},
        {f, "AverageRow", [](Isa l) { return Erase(At(l).AverageRow); }, Check, {{"AverageRow1920", RunAverage}}},
    };
}

} // namespace qz::kernels
