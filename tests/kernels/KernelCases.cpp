#include "kernels/KernelCases.h"

namespace qz::kernels {

// Families register here (declared in their own *Cases.cpp files).
std::vector<KernelCase> BlockMetricsCases();
std::vector<KernelCase> FormatConverterCases();
std::vector<KernelCase> PlaneResizerCases();
std::vector<KernelCase> MotionRenderCases();

std::vector<KernelCase> AllKernelCases() {
    std::vector<KernelCase> all;
    auto add = [&all](const std::vector<KernelCase>& v) { all.insert(all.end(), v.begin(), v.end()); };
    add(BlockMetricsCases());
    add(FormatConverterCases());
    add(PlaneResizerCases());
    add(MotionRenderCases());
    return all;
}

} // namespace qz::kernels
