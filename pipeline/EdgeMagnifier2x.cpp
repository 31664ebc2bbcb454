/*
 * Doubles a plane in both directions by handing each source row, with the rows above and below it,
 * to a row kernel that fills two output rows. SetParams must come first, since the initial size is
 * zero and Magnify then does nothing.
 */
#include "pipeline/EdgeMagnifier2x.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/EdgeMagnifier2xRules.h"
#include "pipeline/Upscaler2xKernels.h"

namespace qz {

EdgeMagnifier2x::EdgeMagnifier2x() : k_(&Upscaler2xKernelsFor(GlobalCpu().Level())) {}

void EdgeMagnifier2x::SetParams(int32_t width_, int32_t height_, int32_t stride_) {
    // Negative sizes become 0, which Magnify treats as empty.
    width = std::max(width_, 0);
    height = std::max(height_, 0);
    stride = stride_;
    width2 = 2 * width;
    height2 = 2 * height;
}

int EdgeMagnifier2x::Pattern(const uint8_t n[9]) {
    return edge_magnifier::Pattern(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]);
}

void EdgeMagnifier2x::Block(const uint8_t n[9], uint8_t out[4]) {
    // out receives the top pair of samples and out + 2 the bottom pair.
    edge_magnifier::Block(Pattern(n), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], out, out + 2);
}

void EdgeMagnifier2x::Magnify(const uint8_t* src, uint8_t* dst) const {
    if (width < 1 || height < 1) return;
    for (int y = 0; y < height; ++y) {
        // Missing rows at the borders repeat the sample's own.
        const uint8_t* up = src + static_cast<ptrdiff_t>(y > 0 ? y - 1 : 0) * stride;
        const uint8_t* mid = src + static_cast<ptrdiff_t>(y) * stride;
        // With height 3, y = 2 reads rows 1, 2 and 2.
        const uint8_t* down = src + static_cast<ptrdiff_t>(y + 1 < height ? y + 1 : y) * stride;
        // Output rows are packed at width2, whatever the source stride; source row y fills rows 2y
        // and 2y + 1.
        uint8_t* top = dst + static_cast<ptrdiff_t>(2 * y) * width2;
        k_->MagnifyRow(up, mid, down, width, top, top + width2);
    }
}

} // namespace qz
