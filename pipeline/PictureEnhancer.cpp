#include "pipeline/PictureEnhancer.h"

#include <algorithm>

#include "common/CpuCount.h"
#include "pipeline/PictureEnhancerKernels.h"
#include "platform/System.h"

namespace qz {

namespace {

constexpr int kBarMean = 17;

} // namespace

PictureEnhancer::PictureEnhancer() : k_(&PictureEnhancerKernelsFor(GlobalCpu().Level())) {}

PictureEnhancer::~PictureEnhancer() { FreeBuffer(); }

void PictureEnhancer::FreeBuffer() {
    AlignedFree(work_);
    work_ = nullptr;
    width_ = height_ = alignedWidth_ = 0;
}

void PictureEnhancer::SetSize(int width, int height) {
    FreeBuffer();
    activeTop_ = 0;
    activeBottom_ = height - 1;
    // Reserved ahead; the first frame reserves again when this could not.
    if (width > 0 && height > 0) (void)Reserve(width, height);
}

// Each dimension grows separately and never shrinks here, so alternating wide and tall pictures
// settle on one buffer. The old contents are dropped, which is fine because Sharpen refills what
// it reads.
bool PictureEnhancer::Reserve(int width, int height) {
    if (work_ && width <= width_ && height <= height_) return true;
    const int w = std::max(width, width_), h = std::max(height, height_);
    AlignedFree(work_);
    alignedWidth_ = (w + 7) & ~7;
    // height + 2 rows of the blur and three of the horizontal pass.
    work_ = static_cast<uint16_t*>(
        AlignedAlloc(static_cast<size_t>(alignedWidth_) * static_cast<size_t>(h + 5) * sizeof(uint16_t), 16));
    if (!work_) {
        width_ = height_ = alignedWidth_ = 0;
        return false;
    }
    width_ = w;
    height_ = h;
    return true;
}

void PictureEnhancer::DetectActiveRows(const uint8_t* Y, int pitch, int width, int height) {
    activeTop_ = 0;
    activeBottom_ = height - 1;
    if (!Y || width < 1 || height < 1 || pitch < width) return;
    // Comparing sums avoids a division: at width 1920 a row must add up to more than 17 * 1920 =
    // 32640.
    const int64_t bright = static_cast<int64_t>(kBarMean) * width;
    auto isBright = [&](int y) { return k_->RowSum(Y + static_cast<ptrdiff_t>(y) * pitch, width) > bright; };
    // At height 1080 this looks at rows 0..269 and the loop below at 1079 down to 811. If no row
    // there is bright enough, that side keeps the picture's edge.
    for (int y = 0; y < height / 4; ++y)
        if (isBright(y)) {
            activeTop_ = y;
            break;
        }
    for (int y = height - 1; y > 3 * height / 4; --y)
        if (isBright(y)) {
            activeBottom_ = y;
            break;
        }
}

void PictureEnhancer::Sharpen(uint8_t* Y, int gain, int pitch, int width, int height) {
    // Gain 0..255 becomes 0..63, which keeps the kernel's weight product within signed 16 bits.
    const int quarterGain = std::clamp(gain, 0, 255) / 4;
    if (quarterGain < 1 || !Y || width < 1 || height < 1 || pitch < width) return;
    const int top = std::clamp(activeTop_, 0, height - 1), bottom = std::clamp(activeBottom_, 0, height - 1);
    if (bottom - top < 2) return; // no row between the first and last active row
    if (!Reserve(width, height)) return;

    const int W = alignedWidth_;
    uint16_t* blur = work_ + W; // blur(y) in row y + 1 of the work buffer
    // Placed by the allocated height_, not the picture's height, behind the blur rows.
    uint16_t* h[3] = {work_ + static_cast<ptrdiff_t>(W) * (height_ + 2), nullptr, nullptr};
    h[1] = h[0] + W;
    h[2] = h[1] + W;
    auto row = [&](int y) { return Y + static_cast<ptrdiff_t>(y) * pitch; };
    auto blurRow = [&](int y) { return blur + static_cast<ptrdiff_t>(y) * W; };

    // The rows above the first and below the last active row stand in by
    // their neighbours; three horizontal rows are kept in turn.
    k_->BlurRow(row(top), h[top % 3], width);
    k_->BlurRow(row(top + 1), h[(top + 1) % 3], width);
    // Row y + 1 overwrites the slot of row y - 2: at y = 7, slots 0, 1 and 2 hold rows 6, 7 and 8.
    for (int y = top; y <= bottom; ++y) {
        if (y + 1 <= bottom && y > top) k_->BlurRow(row(y + 1), h[(y + 1) % 3], width);
        const uint16_t* above = h[(y > top ? y - 1 : y) % 3];
        const uint16_t* below = h[(y < bottom ? y + 1 : y) % 3];
        k_->BlurColumns(above, h[y % 3], below, blurRow(y), width);
    }
    // A separate pass, so the blur is taken entirely from unsharpened luma.
    for (int y = top + 1; y < bottom; ++y)
        k_->SharpenRow(row(y), blurRow(y - 1), blurRow(y), blurRow(y + 1), width, quarterGain);
}

} // namespace qz
