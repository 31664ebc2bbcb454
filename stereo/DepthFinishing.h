#pragma once
// The steps that turn an estimated depth map into the one the renderer
// reads, as plane operations: StereoDepthEngine's finishing methods run them
// with its geometry and buffers. Maps are 8-bit, 255 nearest; "interior"
// points at analysis pixel (0, 0), 16 rows and 16 columns into a padded map.
#include <cstdint>

#include "common/MotionSearch.h"
#include "stereo/DepthFilterKernels.h"

namespace qz {

// A height x width source into height/2 x width/2: each 2 x 2 block becomes
// the mean of the means of its top and of its bottom pair, each mean rounded
// up.
void HalvePlane(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int height, int width, int srcPitch,
                int dstPitch);
// A height x width source into 2 height x 2 width: every pixel a 2 x 2 block.
void DoublePlane(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int height, int width, int srcPitch,
                 int dstPitch);

// Passes of the blurs before and after the luma cue.
struct DepthBlurRadii {
    int first;
    int second;
    bool operator==(const DepthBlurRadii&) const = default;
};
// How much the renderer enlarges the analysis map (single precision, at
// least 1): the lesser of the view width and the output height over the
// analysis size.
float DepthEnlargement(int outputWidth, int outputHeight, int analysisWidth, int analysisHeight);
// second = round(2 / s), at least 1; first = max(1, round(8 / s)) - second;
// rounding to nearest with ties to even: s = 1 gives (6, 2), s >= 6 (0, 1).
DepthBlurRadii DepthBlurRadiiFor(float enlargement);

// One coordinate of the smoothed focus: 9/10 of the last, 1/10 of the new.
inline int32_t SmoothFocus(int32_t last, int32_t estimate) { return (estimate + 9 * last + 5) / 10; }

// Row sums of the box filters: (height + 4) rows of `stride` values.
struct BoxWork {
    int16_t* sums;
    int32_t stride;
};

// Separable boxes on a width x height plane (pitch `pitch`), the edge samples
// and rows replicated; src may be dst.
void BoxFilterPlane5x5(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int width, int height,
                       int pitch, BoxWork work);
void BoxFilterPlane3x3(const DepthFilterKernels& k, const uint8_t* src, uint8_t* dst, int width, int height,
                       int pitch, BoxWork work);

// Blur of reach `radius` in place on a width x height map (pitch width):
// above 2, radius - 2 passes of the 3 x 3 box at half size in `half`
// (width/2 x height/2) between halving and doubling, then two 5 x 5 passes;
// 1 or 2 passes of the 5 x 5 box otherwise; nothing below 1.
void BlurDepthPlane(const DepthFilterKernels& k, uint8_t* map, int width, int height, int radius, BoxWork work,
                    uint8_t* half);

// Weight of one column (one row) of the prior on a padded map of this width
// (height): the whole size weighs about 16384.
inline int PriorWeight(int paddedSize) { return (paddedSize / 2 + 16384) / paddedSize; }

// Mixes a prior that falls off sideways and upward from the focus (cx, cy),
// in 16-bit arithmetic, into the aw x ah analysis area: depth := depth / 2 +
// prior / 2. kx and ky weigh one column and one row.
void ApplyCentrePriorPlane(const DepthFilterKernels& k, uint8_t* interior, int pitch, int analysisWidth,
                           int analysisHeight, int cx, int cy, int kx, int ky);

// Weight of the previous depth along a block's vector, in 256ths: less for a
// moving block whose match is unreliable.
inline int BlendWeight(const BlockRecord& r) {
    return (r.mvx != 0 || r.mvy != 0) && (r.flags & MotionSearch::kUnreliable) ? 238 : 250;
}

// Blends the blocks of the active band (half-resolution rows activeTop to
// activeBottom), all block columns but the outer ones, with `last` fetched
// along each block's vector. width and height are multiples of 16; records
// hold (width / 16) x (height / 16) blocks.
void BlendAlongMotion(const DepthFilterKernels& k, uint8_t* depth, const uint8_t* last, int width, int height,
                      const BlockRecord* records, int activeTop, int activeBottom);
// Replaces what the blend and the estimate leave unreliable: the 20 columns
// at each side (rows 16 to height - 17) and the rows outside the active band.
void FillDepthBorders(uint8_t* depth, int width, int height, int activeTop, int activeBottom);

// depth := min(255, depth + luma / 16) over `height` rows of `width` rounded
// up to 16 columns.
void AddLumaCuePlane(const DepthFilterKernels& k, uint8_t* interior, int pitch, const uint8_t* luma, int lumaPitch,
                     int width, int height);

} // namespace qz
