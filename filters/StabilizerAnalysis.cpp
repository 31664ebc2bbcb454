// The stabiliser's motion analysis: the analysis pictures, block vectors
// and the global translation and rotation they give, with the path
// smoothing steps; the ring, its engine thread and the output are in
// Stabilizer.cpp.
#include "filters/Stabilizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/BlockMetricsKernels.h"
#include "common/CpuCount.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace qz {

namespace {
// Wraps ring indices, which needs a power-of-two entry count: with 32 entries the one before index
// 0 is (0 - 1) & 31 = 31.
constexpr int32_t kMask = CRingBuff2::kEntries - 1;
}

// Both pictures hold a luma plane followed directly by two quarter-size chroma planes, so these
// start at one plane and at 5/4 of a plane. The aligned sizes count here, not the visible ones.
void Stabilizer::DownscaleHalf(const uint8_t* frame, uint8_t* half) {
    const size_t full = static_cast<size_t>(alignedPitch_) * alignedHeight_;
    const size_t small = static_cast<size_t>(halfPitch_) * halfAlignedHeight_;
    halfLuma_.Resample4Tap(frame, half);
    halfChroma_.Resample4Tap(frame + full, half + small);
    halfChroma_.Resample4Tap(frame + full * 5 / 4, half + small * 5 / 4);
}

// Only the visible width and height are copied, so padding in the destination keeps its old
// contents. Chroma rows use half of each pitch, and an odd width or height loses its last half
// sample.
void Stabilizer::CopyPicture420(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                                uint8_t* dstU, uint8_t* dstV, int32_t srcPitch, int32_t dstPitch, int32_t width,
                                int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(dstY + static_cast<ptrdiff_t>(y) * dstPitch, srcY + static_cast<ptrdiff_t>(y) * srcPitch,
                    static_cast<size_t>(width));
    for (int32_t y = 0; y < height / 2; ++y) {
        const ptrdiff_t s = static_cast<ptrdiff_t>(y) * (srcPitch / 2), d = static_cast<ptrdiff_t>(y) * (dstPitch / 2);
        std::memcpy(dstU + d, srcU + s, static_cast<size_t>(width / 2));
        std::memcpy(dstV + d, srcV + s, static_cast<size_t>(width / 2));
    }
}

// The result points into `frame`, `half` or `view`, so it stays valid only until that buffer is
// rewritten. Callers therefore use a different pair of work buffers for each picture they compare.
const uint8_t* Stabilizer::AnalysisPicture(const uint8_t* frame, uint8_t* half, bool downscale, uint8_t* view) {
    const uint8_t* picture = frame;
    int32_t pitch = alignedPitch_, rows = alignedHeight_;
    if (halfResolution_) {
        // Without `downscale` the contents of `half` are used as they stand; the caller must know
        // that they were made from this same frame.
        if (downscale) DownscaleHalf(frame, half);
        picture = half, pitch = halfPitch_, rows = halfAlignedHeight_;
    }
    if (!sideBySide_.load() || !view) return picture;
    const size_t plane = static_cast<size_t>(pitch) * rows;
    const size_t viewPlane = static_cast<size_t>(analysisPitch_) * analysisAlignedHeight_;
    // The copy starts at column 0 and is one analysis width wide, which gives the left view. The
    // two chroma planes are named in the same order on both sides, so the plane layout is kept.
    CopyPicture420(picture, picture + plane * 5 / 4, picture + plane, view, view + viewPlane * 5 / 4, view + viewPlane,
                   pitch, analysisPitch_, analysisWidth_, analysisHeight_);
    return view;
}

// (x, y) is the block's place in the current frame and (rx, ry) the one in the reference. Both use
// the full-size pitch and nothing is range-checked, so callers clamp first.
int Stabilizer::BlockSad(const uint8_t* current, const uint8_t* reference, int x, int y, int rx, int ry) const {
    return metrics_->CalcBlockSAD16(reference + static_cast<ptrdiff_t>(ry) * alignedPitch_ + rx,
                                    current + static_cast<ptrdiff_t>(y) * alignedPitch_ + x, alignedPitch_);
}

// Doubles each masked half-size vector and tries the nine positions within one pixel of it: a
// half-size x of 3 tests 5, 6 and 7. Blocks outside the mask keep the undoubled vector that
// MeasureBlocks copied in, so refined_ must be read through the mask.
void Stabilizer::RefineVectorsFullRes(const uint8_t* current, const uint8_t* reference) {
    const int32_t across = search_.blocksAcross, down = search_.blocksDown;
    for (int32_t row = 0; row < down; ++row)
        for (int32_t col = 0; col < across; ++col) {
            const int32_t i = row * across + col;
            if (!mask_[i]) continue;
            const Vec v = vectors_[i];
            // A 16-pixel analysis block covers 32 full-size pixels; the 16 x 16 corner at its top
            // left stands for it, moved inwards where it would cross the plane's edge.
            const int x = std::min(32 * col, alignedPitch_ - 16), y = std::min(32 * row, alignedHeight_ - 16);
            int best = INT32_MAX;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The clamp limits only where pixels are read. The stored vector stays
                    // unclamped, and on equal SADs the candidate tried first wins.
                    const int rx = std::clamp(32 * col + 2 * v.x + dx, 0, alignedPitch_ - 16);
                    const int ry = std::clamp(32 * row + 2 * v.y + dy, 0, alignedHeight_ - 16);
                    const int sad = BlockSad(current, reference, x, y, rx, ry);
                    if (sad < best) {
                        best = sad;
                        refined_[i] = {2 * v.x + dx, 2 * v.y + dy};
                    }
                }
        }
}

// Fills vectors_ and mask_ for the global estimates. On false refined_ has not been updated for
// this frame, so the caller must not use the vectors; on true at least one block is still masked
// in.
bool Stabilizer::MeasureBlocks(const uint8_t* current, const uint8_t* reference, const uint8_t* fullCurrent,
                               const uint8_t* fullReference) {
    search_.SetPlanes(reference, current);
    search_.PrepareField();
    search_.SearchField();
    search_.ProjectField(-1);
    const int32_t across = search_.blocksAcross, down = search_.blocksDown;
    int64_t activity = 0;
    int32_t remaining = 0;
    for (int32_t row = 0; row < down; ++row)
        for (int32_t col = 0; col < across; ++col) {
            const int32_t i = row * across + col;
            const BlockRecord& b = search_.current[i];
            vectors_[i] = {b.mvx, b.mvy};
            // Drops a border two blocks wide on every side. A grid with fewer than five rows or
            // columns has no block left, one with exactly five rows keeps row 2 only.
            mask_[i] = row >= 2 && row <= down - 3 && col >= 2 && col <= across - 3;
            if (mask_[i] && (b.flags & MotionSearch::kUnreliable)) mask_[i] = 0;
            if (mask_[i]) activity += b.activity, ++remaining;
        }
    // No block left to trust: no motion for this frame.
    if (remaining == 0) return false;
    // Blocks of below-average activity are dropped: activities 10, 20 and 60 have mean 30 and only
    // the last stays. The largest is never below the mean, so the mask cannot become empty here.
    const int64_t mean = activity / remaining;
    for (int32_t i = 0; i < blockCount_; ++i)
        if (mask_[i] && search_.current[i].activity < mean) mask_[i] = 0;
    if (halfResolution_) {
        std::memcpy(refined_, vectors_, static_cast<size_t>(blockCount_) * sizeof(Vec));
        RefineVectorsFullRes(fullCurrent, fullReference);
    }
    return true;
}

// Analyses at most one frame per call, the oldest one not yet analysed, then smooths the path up
// to a point slightly behind the newest entry. It runs on the engine thread and may block in
// WaitForEntries.
void Stabilizer::AnalyseFrame(bool flush) {
    uint8_t** view = ring_.readerView.load();
    if (!view) return;
    // A fresh sequence starts on a single frame. Later frames, and a sequence that joins a saved
    // frame, need lookAhead_ + 2 entries, 31 by default; a flush takes whatever is queued.
    const int32_t n = flush ? ring_.GetDataCount() : ((sequence_ != 0 || savedFrame_) ? lookAhead_ + 2 : 1);
    if (n < 1) return;
    int32_t r = 0;
    if (!WaitForEntries(n, &r)) return;
    const int32_t last = (r + n - 1) & kMask;

    int32_t c = -1;
    for (int32_t i = 0; i < n; ++i)
        if (!Record(view[(r + i) & kMask])->analysed) {
            c = (r + i) & kMask;
            break;
        }
    // With everything analysed, only a flush has work left: smoothing the remaining tail.
    if (c < 0) {
        if (!flush) return;
    } else {
        FrameSlotRecord* rec = Record(view[c]);
        rec->analysed = 1;
        rec->outputDone = 0;
        rec->sequence = static_cast<uint32_t>(sequence_);
        rec->sceneCut = 0;
        rec->dx = rec->dy = 0.0f;
        rec->angle = 0.0;
        rec->offsetX = rec->offsetY = 0.0f;
        rec->smoothedAngle = 0.0;
        const bool half = halfResolution_ != 0;
        const bool join = sequence_ == 0 && savedFrame_;
        const uint8_t* current = AnalysisPicture(view[c], halfPictures_[0], true, viewPictures_[0]);
        const FrameSlotRecord* prevRec = Record(view[(c - 1) & kMask]);
        bool joined = false;
        // With no analysed entry before it, the frame has nothing to be measured against and
        // counts as a shot start with zero motion.
        if (!join && !prevRec->analysed) {
            rec->sceneCut = 1;
        } else {
            // A sequence that joins the last one measures against its saved
            // frame; the ring entry before holds none of this sequence.
            const uint8_t* fullReference = join ? savedFrame_ : view[(c - 1) & kMask];
            const uint8_t* reference = join ? AnalysisPicture(savedFrame_, halfPictures_[2], true, viewPictures_[2])
                                            : AnalysisPicture(fullReference, halfPictures_[1], false, viewPictures_[1]);
            rec->sceneCut = cutDetector_.IsCut(reference, current) ? 1 : 0;
            bool flash = false;
            // Tells a flash from a real cut by comparing later frames with the last one before the
            // cut. If entry 10 is the cut, entry 11 raises the count to 2 and looks at entry 9;
            // entry 12 raises it to 3 and looks at 9 again.
            if (flashCount_ >= 1) {
                ++flashCount_;
                // Only an entry still in the window holds its frame.
                const int32_t k = (c - flashCount_) & kMask;
                if (((c - r) & kMask) >= flashCount_ && Record(view[k])->analysed) {
                    const uint8_t* older = AnalysisPicture(view[k], halfPictures_[2], true, viewPictures_[2]);
                    flash = !cutDetector_.IsCut(older, current);
                    if (flash) reference = older, fullReference = view[k];
                }
            } else if (rec->sceneCut) {
                flashCount_ = 1;
            }
            float dx = 0.0f, dy = 0.0f;
            const bool measured = MeasureBlocks(current, reference, view[c], fullReference);
            const Vec* vectors = half ? refined_ : vectors_;
            if (measured && join) {
                MeanShiftTranslation(vectors, mask_, blockCount_, gathered_, &dx, &dy);
            } else if (measured) {
                // EstimateGlobalMotion clears mask entries as it goes, while EstimateRotation
                // below still needs the full mask, hence the copy.
                std::memcpy(maskCopy_, mask_, static_cast<size_t>(blockCount_));
                EstimateGlobalMotion(vectors, maskCopy_, blockCount_, gathered_, &dx, &dy);
            }
            rec->dx = dx, rec->dy = dy;
            // Rotation works on the 16-pixel analysis grid, so it takes the unrefined vectors, and
            // at half size the full-size translation is halved to match.
            if (measured && mode_.load() == 2 && !rec->sceneCut)
                rec->angle = EstimateRotation(vectors_, mask_, search_.blocksAcross, search_.blocksDown,
                                              half ? dx / 2 : dx, half ? dy / 2 : dy, angles_);
            if (join) {
                // The saved frame's correction carries over, held inside the
                // margins on either side.
                const FrameSlotRecord* saved = Record(savedFrame_);
                // The camera moved by dx, so an unmoved output path needs the old offset less dx.
                // With margin 16, an offset of 10 and dx of -8 give 18, held to 15.9. A NaN fails
                // the self-comparison and becomes 0.
                const auto carry = [](float offset, int32_t margin) {
                    const float limit = std::max(static_cast<float>(margin) - 0.1f, 0.0f);
                    return offset == offset ? std::clamp(offset, -limit, limit) : 0.0f;
                };
                rec->offsetX = carry(saved->offsetX - dx, marginX_);
                rec->offsetY = carry(saved->offsetY - dy, marginY_);
                // Must come after the measurement and the carry-over, since `fullReference` and
                // `saved` both point into this buffer.
                FreeSavedFrame();
                joined = true;
            }
            // The motion was measured across the whole flash, but the path adds up one step per
            // entry, so the steps in between are taken off. With 6 measured over two entries and
            // 50 recorded for the flash, this step becomes -44 and the sum is 6 again.
            if (flash) {
                for (int32_t i = 1; i < flashCount_; ++i) {
                    FrameSlotRecord* e = Record(view[(c - i) & kMask]);
                    e->sceneCut = 0;
                    rec->dx -= e->dx;
                    rec->dy -= e->dy;
                }
                rec->sceneCut = 0;
                flashCount_ = 0;
            } else if (flashCount_ > 2) {
                flashCount_ = 0;
            }
        }
        // This frame's half-size copy becomes the previous one, which the next call reads without
        // downscaling again.
        if (half) std::swap(halfPictures_[0], halfPictures_[1]);
        ++sequence_;
        // The first frame of a fresh sequence goes out at once with no correction. A joined one
        // carries an offset and goes through smoothing instead.
        if (sequence_ == 1 && !joined) {
            FrameSlotRecord* first = Record(view[r]);
            first->offsetX = first->offsetY = 0.0f;
            first->smoothedAngle = 0.0;
            OutputFrame(false);
            return;
        }
    }
    // Each flushing call moves the end of the smoothed window one entry closer to the newest,
    // until the delay is 0.
    if (flush) smoothingDelay_ = std::max(smoothingDelay_ - 1, 0);
    const int32_t delay = smoothingDelay_;
    // With a delay of 2 and c as the newest entry, the window ends at c - 2. A flash repair
    // rewrites at most the two entries before c, so it reaches them before they first enter the
    // window.
    const int32_t j = (last - delay) & kMask;
    if (sequence_ <= delay) return;
    SmoothPath(j, (j - r + 1) & kMask, flush);
}

// Sums the steps into camera positions c, lays a straight line p from 0 to the chosen end, and
// bends it only where it strays more than `margin` from c. The result is p - c, so the first value
// is always minus the first step.
int32_t Stabilizer::SmoothTrajectory(float* a, int32_t n, int32_t margin, bool flush) {
    if (n < 1 || !a) return 0;
    if (margin < 1 || n < 2) {
        std::fill(a, a + n, 0.0f);
        return 0;
    }
    // The work arrays have a fixed size; values past kEntries are left untouched.
    n = std::min(n, CRingBuff2::kEntries);
    float c[CRingBuff2::kEntries], p[CRingBuff2::kEntries];
    bool anchor[CRingBuff2::kEntries] = {};
    float sum = 0.0f;
    for (int32_t k = 0; k < n; ++k) c[k] = sum += a[k];
    const float M = static_cast<float>(margin), slack = M - 0.1f, T = c[n - 1];
    // Without flush the path ends at rest while the drift fits the margin,
    // else it trails the camera by the slack.
    float end = T;
    // With margin 10, a drift of 8 ends at 0 (last correction -8) and a drift of 25 ends at 15.1
    // (last correction -9.9).
    if (!flush) end = T > 0.0f ? (T > M ? T - slack : 0.0f) : (T < -M ? T + slack : 0.0f);
    for (int32_t k = 0; k < n; ++k) p[k] = static_cast<float>(k) * end / static_cast<float>(n - 1);
    anchor[0] = anchor[n - 1] = true;
    int32_t adjustments = 0;
    // Each adjustment anchors one more point, so at most n scans change anything.
    for (bool moved = true; moved && adjustments < n;) {
        moved = false;
        int32_t left = 0, worst = -1;
        float worstExcess = 0.0f;
        // Walks from anchor to anchor and stops at the first stretch with a point outside the
        // margin, taking the worst point there. The scan then restarts, as both new halves may
        // still hold offenders.
        for (int32_t k = 1; k < n; ++k) {
            if (!anchor[k]) {
                const float e = std::fabs(p[k] - c[k]) - M;
                if (e > worstExcess) worstExcess = e, worst = k;
                continue;
            }
            if (worst < 0) {
                left = k;
                continue;
            }
            const int32_t w = worst, L = left, R = k;
            anchor[w] = true;
            // The new anchor lies 0.1 inside the margin, on the side where the line ran: with
            // margin 10, p = 12 and c = 30 it moves to 20.1.
            p[w] = p[w] > c[w] ? c[w] + slack : c[w] - slack;
            // Only the points between the neighbouring anchors L and R are redrawn. The worst
            // point is never an anchor itself, so both divisors are at least 1.
            for (int32_t j = 0; j < w - L; ++j)
                p[L + j] = (static_cast<float>(j) * p[w] + static_cast<float>(w - L - j) * p[L]) / static_cast<float>(w - L);
            for (int32_t j = 0; j < R - w; ++j)
                p[w + j] = (static_cast<float>(j) * p[R] + static_cast<float>(R - w - j) * p[w]) / static_cast<float>(R - w);
            ++adjustments;
            moved = true;
            break;
        }
    }
    for (int32_t k = 0; k < n; ++k) a[k] = p[k] - c[k];
    return adjustments;
}

// With strength 0.1, a previous value of 0.05 and an angle of 0.02 the result is 0.065; from a
// streak of 31 on it is 0.045, so a long turn in one direction fades out of the correction.
double Stabilizer::SmoothAngleStep(double r, double previous, double angle, int32_t streak) {
    double v = (1.0 - r) * previous + angle;
    if (streak >= 31) v -= angle;
    return v > r ? r : std::max(-r, v);
}

// Moves the centre to the mean of the vectors inside the radius and shrinks the radius when the
// mean repeats exactly. An unchanged set gives the same sums, so the exact float comparison works.
// 25 shrinks take 256 below 1.
void Stabilizer::MeanShift(const Vec* v, int32_t n, float* cx, float* cy) {
    float x = 0.0f, y = 0.0f, radius = 256.0f;
    // Settles in a few dozen steps; the bound only guards against a cycle.
    for (int step = 0; step < 4096 && radius > 1.0f; ++step) {
        const float r2 = radius * radius;
        float sx = 0.0f, sy = 0.0f;
        int32_t inside = 0;
        for (int32_t i = 0; i < n; ++i) {
            const float ex = static_cast<float>(v[i].x) - x, ey = static_cast<float>(v[i].y) - y;
            if (ex * ex + ey * ey < r2) {
                sx += static_cast<float>(v[i].x);
                sy += static_cast<float>(v[i].y);
                ++inside;
            }
        }
        // The last centre stands when nothing is near it: (-10, 0) and (10, 0) average to (0, 0),
        // and once the radius drops below 10 no vector is inside.
        if (inside == 0) break;
        const float mx = sx / static_cast<float>(inside), my = sy / static_cast<float>(inside);
        if (mx != x || my != y) {
            x = mx, y = my;
        } else {
            radius *= 0.8f;
        }
    }
    *cx = x, *cy = y;
}

void Stabilizer::EstimateGlobalMotion(const Vec* vectors, uint8_t* mask, int32_t count, Vec* gathered, float* dx,
                                      float* dy) {
    *dx = *dy = 0.0f;
    float modeX[3], modeY[3];
    int32_t support[3], passes = 0;
    for (; passes < 3; ++passes) {
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i)
            if (mask[i]) gathered[n++] = vectors[i];
        if (n == 0) break;
        MeanShift(gathered, n, &modeX[passes], &modeY[passes]);
        support[passes] = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (!mask[i]) continue;
            const float ex = static_cast<float>(vectors[i].x) - modeX[passes];
            const float ey = static_cast<float>(vectors[i].y) - modeY[passes];
            // Compares squared distances, 16 being 4 pixels squared. A centre between distant
            // vectors may take none out, which leaves a support of 0.
            if (ex * ex + ey * ey < 16.0f) {
                mask[i] = 0;
                ++support[passes];
            }
        }
    }
    if (passes == 0) return;
    // With supports 100 and 10 the threshold is 20, and the second mode weighs trunc(10 * 0.5 *
    // 0.5) = 2 of 102. The branch needs support below T, so T is at least 1 in the division.
    const int32_t T = support[0] / 5;
    float weight[3], total = 0.0f;
    for (int32_t k = 0; k < passes; ++k) {
        const float s = static_cast<float>(support[k]);
        if (support[k] < T) {
            const float q = s / static_cast<float>(T);
            weight[k] = std::trunc(s * q * q);
        } else {
            weight[k] = s;
        }
        total += weight[k];
    }
    // All weights are 0 when no mode had a vector within 4 pixels; the first mode's centre is then
    // used as it is.
    if (total > 0.0f) {
        for (int32_t k = 0; k < passes; ++k) {
            *dx += modeX[k] * (weight[k] / total);
            *dy += modeY[k] * (weight[k] / total);
        }
    } else {
        *dx = modeX[0], *dy = modeY[0];
    }
}

// Leaves the mask as it is. With no masked vector the result is (0, 0).
void Stabilizer::MeanShiftTranslation(const Vec* vectors, const uint8_t* mask, int32_t count, Vec* gathered,
                                      float* dx, float* dy) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (mask[i]) gathered[n++] = vectors[i];
    MeanShift(gathered, n, dx, dy);
}

// The vectors, tx and ty must all be in pixels of the 16-pixel block grid. `angles` is overwritten
// and sorted.
double Stabilizer::EstimateRotation(const Vec* vectors, const uint8_t* mask, int32_t across, int32_t down, double tx,
                                    double ty, double* angles) {
    const int32_t cx = 16 * across / 2, cy = 16 * down / 2;
    int32_t n = 0;
    for (int32_t row = 0; row < down; ++row)
        for (int32_t col = 0; col < across; ++col) {
            const int32_t i = row * across + col;
            if (!mask[i]) continue;
            // Block centre relative to the grid's centre. With an odd number of columns the middle
            // one has x = 0 and is skipped, because the formula divides by x.
            const double x = 16.0 * col - cx + 8, y = 16.0 * row - cy + 8;
            if (x == 0.0) continue;
            const double d = y * y / x + x;
            if (d == 0.0) continue;
            // Equals (u * y - w * x) / (x * x + y * y), where (u, w) is the vector less the
            // translation. At x = 200, y = 0 a w of -10 gives 0.05, an angle of about 0.05
            // radians.
            const double s = (((x - tx + vectors[i].x) * y / x) - (vectors[i].y + (y - ty))) / d;
            // Values of 1 or more in size are dropped as no usable sine.
            if (std::fabs(s) < 1.0) angles[n++] = std::asin(s);
        }
    std::sort(angles, angles + n);
    // Ten angles average entries 3, 4 and 5, so outliers at both ends have no say. A single angle
    // gives an empty range and 0.
    const int32_t lo = n / 3, hi = 2 * n / 3;
    if (lo >= hi) return 0.0;
    double sum = 0.0;
    for (int32_t k = lo; k < hi; ++k) sum += angles[k];
    return sum / (hi - lo);
}

} // namespace qz
