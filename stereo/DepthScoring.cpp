// Scoring half of the depth estimate: segment scores into depth values,
// painting, band-edge rows and the focus point; then vertical edges of the
// picture and the flattening of the depth along them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/VideoFrame.h"
#include "stereo/DepthEstimator.h"
#include "stereo/DepthSlot.h"

namespace qz {

// Each minimum is the margin by which (u, v) lies inside a chroma box, negative outside: a covers
// u 112 to 118 and v 144 to 150, b covers u 116 to 124 and v 132 to 140. A margin of 0 or more
// with luma in that box's range gives 1.
float DepthEstimator::SkinTerm(int u, int v, int y) {
    const int a = std::min({u - 112, 118 - u, v - 144, 150 - v});
    const int b = std::min({u - 116, 124 - u, v - 132, 140 - v});
    if (std::min({y - 64, 100 - y, a}) >= 0) return 1.0f;
    if (std::min({y - 64, 74 - y, b}) >= 0) return 1.0f;
    const int near = std::max(a, b);
    // A colour 1 to 4 steps outside the nearer box fades: near = -1 gives 0.6, -4 gives 0.3.
    if (near >= -4 && near <= -1) return 0.7f + 0.1f * static_cast<float>(near);
    return 0.0f;
}

// Scores each non-empty cluster as a weighted sum of terms from 0 to 1, turns the scores into
// depth values and paints them through the label map. The weights add up to 1, or to 0.6 after a
// scene change, when motion is left out.
void DepthEstimator::ScoreSegments(DepthSlot* slot) {
    const float a = static_cast<float>(hw) / 3.0f;
    const float b = static_cast<float>(activeBottom - activeTop - 15) / 3.0f;
    const float r = a * a + b * b;
    const float motionWeight = sceneChange ? 0.0f : 0.4f;
    const int borderLimit = (hw + 2 * hh) >> 6;

    for (int c = 0; c < kClusters; ++c) {
        score[c] = 0.0f;
        if (samples[c] == 0) continue;
        const float centre = std::max(0.0f, (r - static_cast<float>(reference[c])) / r);
        const float mx = static_cast<float>(lanes.mvx[c]) - dominantX, my = static_cast<float>(lanes.mvy[c]) - dominantY;
        const float motion = std::min(10.0f, mx * mx + my * my) / 10.0f;
        const float texture = std::clamp((static_cast<float>(activity[c]) - 1300.0f) / 1300.0f, 0.0f, 1.0f);
        const float skin = SkinTerm(lanes.u[c], lanes.v[c], lanes.y[c]);
        // Outside a scene change, a flat segment (activity under about 1690) keeps this sum only
        // if it has few border samples and also v >= 128 and u <= 128.
        float s = 0.3f * centre + motionWeight * motion + 0.1f * texture + 0.2f * skin;
        // Background: flat, touching the sides or the top, not reddish.
        if (!sceneChange && !(texture >= 0.3f || (border[c] < borderLimit && lanes.v[c] >= 128 && lanes.u[c] <= 128)))
            s = 0.0f;
        score[c] = s;
    }

    int best = 0;
    for (int c = 1; c < kClusters; ++c)
        if (score[c] > score[best]) best = c;
    const float top = score[best];
    slot->focusX = 2 * lanes.column[best];
    slot->focusY = 2 * row[best];
    if (top > 0.0f)
        for (int c = 0; c < kClusters; ++c) {
            if (samples[c] == 0) continue;
            // Lifts the best cluster to about 1, and the cube pushes the others back: with top =
            // 0.8, a score of 0.3 becomes 0.5, then 0.125, and so depth 31.
            const float t = score[c] + 1.0f - top;
            score[c] = t * t * t;
        }
    for (int c = 0; c < kClusters; ++c) depth[c] = static_cast<uint8_t>(score[c] * 255.0f);

    uint8_t* interior = slot->depthInterior;
    for (int y = 0; y < (ah + 1) / 2; ++y) {
        // Labels are at half resolution, so interior pixel (0, 0) has label (8, 8) and each label
        // paints a 2 x 2 block; unlabelled pixels keep what the map held.
        const uint8_t* lab = labels + static_cast<ptrdiff_t>(8 + y) * hw + 8;
        uint8_t* d0 = interior + static_cast<ptrdiff_t>(2 * y) * pitch;
        uint8_t* d1 = d0 + pitch;
        for (int x = 0; x < (aw + 1) / 2; ++x) {
            if (lab[x] == kNoLabel) continue;
            const uint8_t v = depth[lab[x]];
            d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = v;
        }
    }

    // Rows between the band edge and the first (last) labelled rows carry
    // the nearest labelled row.
    uint8_t* map = slot->depthMap;
    auto copyRows = [&](int from, int to, int source) {
        if (source < 0 || source >= ph) return;
        from = std::max(from, 0);
        to = std::min(to, ph - 1);
        for (int y = from; y <= to; ++y)
            if (y != source)
                std::memcpy(map + static_cast<ptrdiff_t>(y) * pitch, map + static_cast<ptrdiff_t>(source) * pitch,
                            static_cast<size_t>(pitch));
    };
    // Both ends of a range are included: activeTop = 8 fills rows bandTop to 35 from row 36,
    // activeBottom = 100 fills rows 182 to bandBottom from row 181.
    copyRows(bandTop, 2 * activeTop + 19, 2 * activeTop + 20);
    copyRows(2 * activeBottom - 18, bandBottom, 2 * activeBottom - 19);
}

// Blurs the luma with a 5 x 5 binomial, takes left-minus-right differences and sums them 1-2-1
// over three rows, so a mark in edgeMap stands for a vertical edge.
void DepthEstimator::DetectEdges(VideoFrame* analysis) {
    const uint8_t* luma = analysis->planes.y;
    // Horizontal binomial sums, rows 2.. ph + 1 of the work buffer, the two
    // rows above and below replicated.
    for (int y = 0; y < ph; ++y) {
        const uint8_t* s = luma + static_cast<ptrdiff_t>(y) * pitch;
        uint16_t* h = filterWork + static_cast<ptrdiff_t>(y + 2) * pw;
        auto at = [&](int x) { return static_cast<int>(s[std::clamp(x, 0, pw - 1)]); };
        for (int x = 0; x < 2; ++x)
            h[x] = static_cast<uint16_t>(at(x - 2) + 4 * at(x - 1) + 6 * at(x) + 4 * at(x + 1) + at(x + 2));
        for (int x = 2; x < pw - 2; ++x)
            h[x] = static_cast<uint16_t>(s[x - 2] + 4 * s[x - 1] + 6 * s[x] + 4 * s[x + 1] + s[x + 2]);
        for (int x = std::max(2, pw - 2); x < pw; ++x)
            h[x] = static_cast<uint16_t>(at(x - 2) + 4 * at(x - 1) + 6 * at(x) + 4 * at(x + 1) + at(x + 2));
    }
    const size_t rowBytes = static_cast<size_t>(pw) * sizeof(uint16_t);
    for (int y : {0, 1}) std::memcpy(filterWork + static_cast<ptrdiff_t>(y) * pw, filterWork + 2 * pw, rowBytes);
    for (int y : {ph + 2, ph + 3})
        std::memcpy(filterWork + static_cast<ptrdiff_t>(y) * pw, filterWork + static_cast<ptrdiff_t>(ph + 1) * pw,
                    rowBytes);
    for (int y = 0; y < ph; ++y) {
        const uint16_t* h0 = filterWork + static_cast<ptrdiff_t>(y) * pw;
        const uint16_t* h1 = h0 + pw;
        const uint16_t* h2 = h1 + pw;
        const uint16_t* h3 = h2 + pw;
        const uint16_t* h4 = h3 + pw;
        uint8_t* d = smoothed + static_cast<ptrdiff_t>(y) * pw;
        // The weights of both passes multiply to 16 x 16 = 256, hence the shift; a flat 255 gives
        // 65280 + 128, which still shifts to 255.
        for (int x = 0; x < pw; ++x)
            d[x] = static_cast<uint8_t>((h0[x] + 4 * h1[x] + 6 * h2[x] + 4 * h3[x] + h4[x] + 128) >> 8);
    }

    // Horizontal gradient into the work buffer (rows 1..ph, one replicated
    // row above and below).
    int16_t* g = reinterpret_cast<int16_t*>(filterWork);
    // The gradients overwrite the row sums in the same buffer, so the vertical pass has to be
    // complete by now.
    for (int y = 0; y < ph; ++y) {
        const uint8_t* s = smoothed + static_cast<ptrdiff_t>(y) * pw;
        int16_t* gr = g + static_cast<ptrdiff_t>(y + 1) * pw;
        gr[0] = static_cast<int16_t>(s[0] - s[std::min(1, pw - 1)]);
        for (int x = 1; x < pw - 1; ++x) gr[x] = static_cast<int16_t>(s[x - 1] - s[x + 1]);
        gr[pw - 1] = static_cast<int16_t>(s[std::max(pw - 2, 0)] - s[pw - 1]);
    }
    std::memcpy(g, g + pw, rowBytes);
    std::memcpy(g + static_cast<ptrdiff_t>(ph + 1) * pw, g + static_cast<ptrdiff_t>(ph) * pw, rowBytes);

    // Cleared before the early return, so that an empty band leaves no marks of an earlier frame.
    std::memset(edgeMap, 0, static_cast<size_t>(aw) * static_cast<size_t>(ah));
    if (bandBottom < 16) return;
    const int rEnd = std::min(bandBottom - 16, ah);
    for (int r = std::max(bandTop, 16) - 16; r < rEnd; ++r) {
        // Padded row y = r + 16 is gradient row y + 1.
        const int16_t* up = g + static_cast<ptrdiff_t>(r + 16) * pw + 16;
        const int16_t* mid = up + pw;
        const int16_t* down = mid + pw;
        uint8_t* e = edgeMap + static_cast<ptrdiff_t>(r) * aw;
        // Where all three rows have the same difference the sum is four times it: 16 gives 64 and
        // a mark, 15 gives 60 and none. The unmarked 32 columns at each side leave room for the
        // sideways reach of SmoothDepthAtEdges.
        for (int x = 32; x < aw - 32; ++x) e[x] = std::abs(up[x] + 2 * mid[x] + down[x]) > 60 ? 1 : 0;
    }
}

// Finds windows of 4 columns x 32 rows that are mostly edge and pulls the depth around their marks
// towards one mean. It needs the edge map from DetectEdges and a painted depth map, and it
// overwrites the blurred luma in `smoothed`.
void DepthEstimator::SmoothDepthAtEdges(DepthSlot* slot) {
    // A minimum of 8 keeps the 8 rows swept above the first window inside the analysis area.
    const int r0 = std::max(8, bandTop - 16);
    const int rEnd = bandBottom < 16 ? 0 : std::min(bandBottom - 16, ah);
    if (r0 >= rEnd - 8) return; // no strips, and so no windows
    uint8_t* strips = smoothed; // strip k, column x at k * aw + x
    const int stripCount = (rEnd - r0 - 1) / 8;
    for (int k = 0; k < stripCount; ++k) {
        uint8_t* s = strips + static_cast<ptrdiff_t>(k) * aw;
        for (int x = 32; x < aw - 28; ++x) {
            int n = 0;
            for (int y = r0 + 8 * k; y < r0 + 8 * k + 8; ++y) n += edgeMap[static_cast<ptrdiff_t>(y) * aw + x];
            s[x] = static_cast<uint8_t>(n);
        }
    }

    uint8_t* depthAt = slot->depthInterior;
    // One row of a processed window: each edge pixel takes the window's
    // mean depth m and smooths 8 pixels either side towards it.
    auto sweepRow = [&](int y, int x, int m, bool clearMarks) {
        uint8_t* e = edgeMap + static_cast<ptrdiff_t>(y) * aw;
        uint8_t* v = depthAt + static_cast<ptrdiff_t>(y) * pitch;
        for (int c = x; c < x + 4; ++c) {
            if (!e[c]) continue;
            if (clearMarks) e[c] = 0;
            v[c] = static_cast<uint8_t>(m);
            for (int i = -8; i <= 8; ++i) {
                if (i == 0) continue;
                uint8_t* p = v + c + i;
                // Runs in place, so the samples to the left may already be smoothed; six values of
                // at most 255 over 6 stay in range.
                p[0] = static_cast<uint8_t>((p[-2] + p[-1] + p[0] + p[1] + p[2] + m) / 6);
            }
        }
    };

    // The 32 window rows and the 8 swept below them must end before rEnd.
    const int wEnd = std::min(rEnd, ah) - 40;
    for (int w = r0; w < wEnd; w += 8) {
        const int k = (w - r0) / 8;
        for (int x = 32; x < aw - 32;) {
            int count = 0;
            for (int kk = k; kk < k + 4; ++kk) {
                const uint8_t* s = strips + static_cast<ptrdiff_t>(kk) * aw + x;
                count += s[0] + s[1] + s[2] + s[3];
            }
            // More than 80 of the 128 pixels must be marked, which also keeps the division by
            // count away from zero.
            if (count <= 80) {
                ++x;
                continue;
            }
            // These counts go to zero together with the marks that sweepRow clears in the same
            // rows, so for later overlapping windows count still equals the number of marks
            // summed.
            for (int kk = k; kk < k + 4; ++kk) std::memset(strips + static_cast<ptrdiff_t>(kk) * aw + x, 0, 4);
            int sum = 0;
            for (int y = w; y < w + 32; ++y) {
                const uint8_t* e = edgeMap + static_cast<ptrdiff_t>(y) * aw;
                const uint8_t* v = depthAt + static_cast<ptrdiff_t>(y) * pitch;
                for (int c = x; c < x + 4; ++c)
                    if (e[c]) sum += v[c];
            }
            const int m = sum / count;
            // The 8 rows above and below are smoothed too but keep their marks, because this
            // window leaves their strip counts alone.
            for (int y = w - 8; y < w; ++y) sweepRow(y, x, m, false);
            for (int y = w; y < w + 32; ++y) sweepRow(y, x, m, true);
            for (int y = w + 32; y < w + 40; ++y) sweepRow(y, x, m, false);
            x += 5;
        }
    }
}

} // namespace qz
