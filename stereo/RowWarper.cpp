/*
 * Stretches a plane row by row about its centre, by spreading slightly less than half the source
 * width over half the view width. SetGeometry builds the index and weight tables with the scales
 * in force. SetStrength only stores a request; WarpPlane picks it up, derives new scales and
 * refills the tables before it warps. Without tables WarpPlane writes nothing, so SetGeometry has
 * to come first.
 */
#include "stereo/RowWarper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/System.h"

namespace qz {

namespace {

// Scale loss per strength step at the top and at the bottom row.
constexpr float kTopSlope = 0.00066015637f;
// At strength 128 the two slopes give scales of about 0.9155 and 0.974, the initial values in the
// class, so the default strength needs no rebuild; change them together.
constexpr float kBottomSlope = 0.00020312518f;

} // namespace

RowWarper::RowWarper() : kernels_(&StereoWarpKernelsFor(GlobalCpu().Level())) {}

RowWarper::~RowWarper() { FreeTables(); }

void RowWarper::SetStrength(int32_t s) { strength_.store(std::clamp(s, 0, 255), std::memory_order_relaxed); }

void RowWarper::SetGeometry(int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t viewWidth,
                            int32_t dstHeight, int32_t dstPitch) {
    srcWidth_ = srcWidth;
    srcHalfWidth_ = srcWidth / 2;
    srcHeight_ = srcHeight;
    srcPitch_ = srcPitch;
    viewWidth_ = viewWidth;
    halfViewWidth_ = viewWidth / 2;
    dstHeight_ = dstHeight;
    dstPitch_ = dstPitch;
    BuildTables(true);
}

void RowWarper::FreeTables() {
    AlignedFree(indexTable_);
    AlignedFree(weightTable_);
    indexTable_ = nullptr;
    weightTable_ = nullptr;
}

// Pass true when the sizes change, since existing tables are otherwise refilled at their old size.
// If either allocation fails, both pointers end up null.
void RowWarper::BuildTables(bool reallocate) {
    const int32_t cv = halfViewWidth_, cs = srcHalfWidth_, rows = dstHeight_;
    if (viewWidth_ <= 0 || cv <= 0 || rows <= 0) return;
    const size_t entries = static_cast<size_t>(rows) * static_cast<size_t>(cv);
    // Freed tables (stereo switched off) are made again here as well.
    if (reallocate || !indexTable_ || !weightTable_) {
        FreeTables();
        indexTable_ = static_cast<uint32_t*>(AlignedAlloc(entries * sizeof(uint32_t), 16));
        weightTable_ = static_cast<int16_t*>(AlignedAlloc(entries * 2 * sizeof(int16_t), 16));
        if (!indexTable_ || !weightTable_) {
            FreeTables();
            return;
        }
    }
    const float fcs = static_cast<float>(cs), fcv = static_cast<float>(cv);
    // The scale runs linearly from the top to the bottom row; a single row has no step, which
    // avoids dividing by zero.
    const float step = rows > 1 ? fcs * ((bottomScale_ - topScale_) / static_cast<float>(rows - 1)) : 0.0f;
    float a = fcs * topScale_;
    for (int32_t r = 0; r < rows; ++r, a += step) {
        uint32_t* index = indexTable_ + static_cast<size_t>(r) * cv;
        int16_t* weights = weightTable_ + static_cast<size_t>(r) * cv * 2;
        // The cap keeps the index, and the sample after it, below the row's reach a: a = 878.88
        // gives 876.
        const int32_t last = static_cast<int32_t>(a - 2.0f);
        for (int32_t c = 0; c < cv; ++c) {
            const float p = (static_cast<float>(c) * a) / fcv;
            const int32_t i = static_cast<int32_t>(p);
            index[c] = static_cast<uint32_t>(std::min(last, i));
            const float f = static_cast<float>(i) >= a - 1.0f ? 1.0f : p - static_cast<float>(i);
            // Fractions in thirds: 0, 1/3, 2/3 or 1.
            const float q = std::floor((f + 0.1667f) * 3.0f) / 3.0f;
            // For f = 0.5, (0.5 + 0.1667) x 3 floors to 2, so w1 is 10923 and w0 is 5461; each
            // pair adds up to 16384.
            const int32_t w1 = static_cast<int32_t>(std::nearbyint(std::min(1.0f, q) * 16384.0f));
            weights[2 * c] = static_cast<int16_t>(16384 - w1);
            weights[2 * c + 1] = static_cast<int16_t>(w1);
        }
    }
}

void RowWarper::WarpPlane(const uint8_t* src, uint8_t* dst) {
    const int32_t s = strength_.load(std::memory_order_relaxed);
    if (s != appliedStrength_) {
        appliedStrength_ = s;
        topScale_ = 1.0f - kTopSlope * static_cast<float>(s);
        bottomScale_ = 1.0f - kBottomSlope * static_cast<float>(s);
        BuildTables(false);
    }
    const int32_t cv = halfViewWidth_, cs = srcHalfWidth_;
    // A source narrower than two samples has no centre pair to stretch.
    if (!src || !dst || !indexTable_ || !weightTable_ || cs < 1 || srcHeight_ < 1) return;
    for (int32_t r = 0; r < dstHeight_; ++r) {
        // No vertical scaling: a taller destination repeats the last source row.
        const int32_t sr = std::min(r, srcHeight_ - 1);
        // Both pointers start at the centre column, and the tables hold only one half of the row.
        kernels_->warpRow(dst + static_cast<ptrdiff_t>(r) * dstPitch_ + cv, src + static_cast<ptrdiff_t>(sr) * srcPitch_ + cs,
                          indexTable_ + static_cast<size_t>(r) * cv, weightTable_ + static_cast<size_t>(r) * cv * 2, cv);
    }
}

} // namespace qz
