/*
 * Joins what the kernel families supply into two flat lists, one of slots and one of tables, and
 * names the processor levels. Each family gives two functions, which are called afresh on every
 * request, so no state is kept between calls. The family text of a slot and the name of a table
 * tie the two lists together, which lets a caller hold the slots listed for a table against its
 * pointer count.
 */
#include "kernels/KernelCases.h"

namespace qz::kernels {

// Families register here (defined in their own *Cases.cpp files).
std::vector<KernelSlot> BlockMetricsSlots();
std::vector<KernelSlot> FormatConverterSlots();
std::vector<KernelSlot> PlaneResizerSlots();
std::vector<KernelSlot> MotionRenderSlots();
std::vector<KernelSlot> FileDenoiserSlots();
std::vector<KernelSlot> FrameResamplerSlots();
std::vector<KernelSlot> ArtifactReducerSlots();
std::vector<KernelSlot> PictureEnhancerSlots();
std::vector<KernelSlot> LightingSlots();
std::vector<KernelSlot> StretchWarpSlots();
std::vector<KernelSlot> StabilizerWarpSlots();
std::vector<KernelSlot> DeinterlaceSlots();
std::vector<KernelSlot> StereoWarpSlots();
std::vector<KernelSlot> Upscaler2xSlots();
std::vector<KernelSlot> DepthClusterSlots();
std::vector<KernelSlot> StereoRenderSlots();
std::vector<KernelSlot> DepthFilterSlots();
std::vector<KernelSlot> OverlayBlendSlots();
// These are declared here and not in the header, so each definition must sit in qz::kernels
// outside the unnamed namespace, or the link fails.
KernelFamily BlockMetricsFamily();
KernelFamily FormatConverterFamily();
KernelFamily PlaneResizerFamily();
KernelFamily MotionRenderFamily();
KernelFamily FileDenoiserFamily();
KernelFamily FrameResamplerFamily();
KernelFamily ArtifactReducerFamily();
KernelFamily PictureEnhancerFamily();
KernelFamily LightingFamily();
KernelFamily StretchWarpFamily();
KernelFamily StabilizerWarpFamily();
KernelFamily DeinterlaceFamily();
KernelFamily StereoWarpFamily();
KernelFamily Upscaler2xFamily();
KernelFamily DepthClusterFamily();
KernelFamily StereoRenderFamily();
KernelFamily DepthFilterFamily();
KernelFamily OverlayBlendFamily();

// Anything past SSSE3 reads as "sse41", so a new level needs a case of its own.
const char* LevelName(Isa level) {
    switch (level) {
    case Isa::Scalar: return "ref";
    case Isa::SSE2: return "sse2";
    case Isa::SSSE3: return "ssse3";
    default: return "sse41";
    }
}

std::vector<KernelSlot> AllKernelSlots() {
    std::vector<KernelSlot> all;
    // One family a line, so families added side by side merge cleanly.
    for (auto v : {
             // The braces make all the calls, in the order written, before the loop body first
             // runs, and that order carries over to the result.
             BlockMetricsSlots(),
             FormatConverterSlots(),
             PlaneResizerSlots(),
             MotionRenderSlots(),
             FileDenoiserSlots(),
             FrameResamplerSlots(),
             ArtifactReducerSlots(),
             PictureEnhancerSlots(),
             LightingSlots(),
             StretchWarpSlots(),
             StabilizerWarpSlots(),
             DeinterlaceSlots(),
             StereoWarpSlots(),
             Upscaler2xSlots(),
             DepthClusterSlots(),
             StereoRenderSlots(),
             DepthFilterSlots(),
             OverlayBlendSlots(),
         })
        all.insert(all.end(), v.begin(), v.end());
    return all;
}

// A family left out here or in AllKernelSlots() still compiles, so keep the two lists in step.
std::vector<KernelFamily> AllKernelFamilies() {
    return {
        BlockMetricsFamily(),
        FormatConverterFamily(),
        PlaneResizerFamily(),
        MotionRenderFamily(),
        FileDenoiserFamily(),
        FrameResamplerFamily(),
        ArtifactReducerFamily(),
        PictureEnhancerFamily(),
        LightingFamily(),
        StretchWarpFamily(),
        StabilizerWarpFamily(),
        DeinterlaceFamily(),
        StereoWarpFamily(),
        Upscaler2xFamily(),
        DepthClusterFamily(),
        StereoRenderFamily(),
        DepthFilterFamily(),
        OverlayBlendFamily(),
    };
}

} // namespace qz::kernels
