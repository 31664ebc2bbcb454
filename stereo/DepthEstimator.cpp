// Segmentation half of the depth estimate: active band, background motion,
// half-resolution features, clustering and merging. The scoring half is in
// DepthScoring.cpp.
#include "stereo/DepthEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/CpuCount.h"
#include "common/MotionSearch.h"
#include "common/VideoFrame.h"
#include "platform/System.h"
#include "stereo/DepthSlot.h"

namespace qz {

namespace {

// `count` is in elements, not bytes. The result may be null, so AllocBuffers tests every pointer
// before any buffer is used.
template <class T> T* Alloc(size_t count) { return static_cast<T*>(AlignedAlloc(count * sizeof(T), 16)); }

// Takes the pointer by reference and nulls it, because FreeBuffers runs repeatedly on the same
// members: at the start of AllocBuffers, after a failed allocation and in the destructor.
template <class T> void Free(T*& p) {
    AlignedFree(const_cast<void*>(static_cast<const void*>(p)));
    p = nullptr;
}

// Stands in for the saturating 16-bit additions of the kernels. With the weights here Similarity
// peaks at 16320 + 8160 + 1305 = 25785, so the cap matters only if weights are raised.
inline uint32_t Sat16(uint32_t v) { return v > 65535u ? 65535u : v; }
inline uint32_t Cap255(int v) { return static_cast<uint32_t>(v > 255 ? 255 : v); }

// Multiply-high weight: a difference is scaled by 128, multiplied by this and shifted right by 16.
// One luma step thus costs about 5.1, against 64 for one chroma step.
constexpr uint32_t kLumaWeight = 2621;
// Same scale as the luma weight: 128 * 16384 >> 16 makes one step of vector difference cost 32.
// Cluster passes 0 instead on a scene change.
constexpr uint16_t kMotionWeight = 16384;

} // namespace

DepthEstimator::DepthEstimator() : kernels_(&DepthClusterKernelsFor(GlobalCpu().Level())) { std::memset(&lanes, 0, sizeof(lanes)); }

DepthEstimator::~DepthEstimator() { FreeBuffers(); }

// Padded sides must be multiples of 16, since each block record covers 16x16 pixels and 8x8
// half-resolution samples. Old buffers go first, so a refused call leaves the estimator empty and
// Estimate returns at once until a later call succeeds.
bool DepthEstimator::AllocBuffers(const FrameInfo* analysis, int paddedWidth, int paddedHeight) {
    FreeBuffers();
    if (!analysis || analysis->width < 1 || analysis->height < 1 || paddedWidth < 32 || paddedHeight < 32 ||
        paddedWidth % 16 || paddedHeight % 16)
        return false;
    info = *analysis;
    aw = info.width;
    ah = info.height;
    bufferStride = info.bufferStride;
    bufferHeight = info.bufferHeight;
    halfBufferStride = bufferStride / 2;
    halfBufferHeight = bufferHeight / 2;
    pw = paddedWidth;
    ph = paddedHeight;
    // Plane rows are stepped by the padded width, not by bufferStride, so the analysis planes must
    // be packed at exactly `pw` bytes a row.
    pitch = pw;
    blocksAcross = pw / 16;
    blocksDown = ph / 16;
    blockCount = blocksAcross * blocksDown;
    hw = pw / 2;
    hh = ph / 2;
    halfCount = hw * hh;

    // The distance tuning is relative to a picture 720 wide. The column weight falls as width
    // grows: 720 gives 4588 and 1440 gives 2294. Widths of 50 or less would pass 16 bits and are
    // capped.
    const float k = static_cast<float>(aw) / 720.0f;
    const float wx = std::rint(32768.0f * (0.14f / k));
    columnWeight = static_cast<uint16_t>(wx > 65535.0f ? 65535.0f : wx);
    // Both thresholds are compared with squared distances in half-resolution samples, hence k
    // squared. At width 720 the stop value 1536 equals 24 clusters moving 8 samples each, and the
    // merge value 12800 is a distance of about 113 samples.
    stopThreshold = 1536.0f * k * k;
    mergeThreshold = static_cast<int32_t>(12800.0f * k * k);

    const size_t blocks = static_cast<size_t>(blockCount), half = static_cast<size_t>(halfCount);
    const size_t plane = static_cast<size_t>(pw) * static_cast<size_t>(ph);
    usable = Alloc<uint8_t>(blocks);
    vectors = Alloc<int32_t>(2 * blocks);
    pointsX = Alloc<float>(blocks);
    pointsY = Alloc<float>(blocks);
    halfLuma = Alloc<uint8_t>(half);
    halfMvx = Alloc<int8_t>(half);
    halfMvy = Alloc<int8_t>(half);
    halfActivity = Alloc<uint16_t>(half);
    labels = Alloc<uint8_t>(half);
    filterWork = Alloc<uint16_t>(static_cast<size_t>(pw) * static_cast<size_t>(ph + 4));
    smoothed = Alloc<uint8_t>(plane);
    // Sized by the unpadded picture, unlike the other planes, so its row step is `aw` and not
    // `pw`.
    edgeMap = Alloc<uint8_t>(static_cast<size_t>(aw) * static_cast<size_t>(ah));
    // All or nothing: one failed allocation releases the rest. Estimate relies on this when it
    // tests only `labels`.
    if (!usable || !vectors || !pointsX || !pointsY || !halfLuma || !halfMvx || !halfMvy || !halfActivity || !labels ||
        !filterWork || !smoothed || !edgeMap) {
        FreeBuffers();
        return false;
    }
    std::memset(labels, kNoLabel, half);
    std::memset(edgeMap, 0, static_cast<size_t>(aw) * static_cast<size_t>(ah));
    return true;
}

void DepthEstimator::FreeBuffers() {
    Free(usable);
    Free(vectors);
    Free(pointsX);
    Free(pointsY);
    Free(halfLuma);
    Free(halfMvx);
    Free(halfMvy);
    Free(halfActivity);
    Free(labels);
    Free(filterWork);
    Free(smoothed);
    Free(edgeMap);
    // These two are borrowed pointers into the analysis frame's chroma planes, set by
    // MakeHalfResPlanes, so they are cleared and not freed.
    halfU = halfV = nullptr;
    aw = ah = pw = ph = hw = hh = halfCount = blockCount = 0;
}

// The step order is binding: the active band limits seeding and labelling, the dominant motion and
// scene-change flag steer clustering and merging, and the half-resolution planes feed both. A
// missing input, or a slot whose size differs from the padded size, returns before anything in the
// slot is written.
void DepthEstimator::Estimate(VideoFrame* job) {
    if (!job || !labels) return;
    DepthSlot* slot = job->depthSlot;
    VideoFrame* analysis = job->analysisCur;
    if (!slot || !slot->depthMap || !slot->records || slot->width != pw || slot->height != ph || !analysis ||
        !analysis->planes.y || !analysis->planes.u || !analysis->planes.v)
        return;
    FindActiveRows(analysis->planes.y);
    // The band is found in full-resolution rows, while all later segmentation works on
    // half-resolution rows: a bottom row of 1079 becomes 539.
    activeTop = bandTop / 2;
    activeBottom = bandBottom / 2;
    slot->activeTop = activeTop;
    slot->activeBottom = activeBottom;
    FindDominantMotion(job);
    sceneChange = slot->sceneChange;
    MakeHalfResPlanes(job);
    clusterCount = kClusters;
    Cluster();
    MergeSegments();
    ScoreSegments(slot);
    DetectEdges(analysis);
    SmoothDepthAtEdges(slot);
}

// ---- active band ----

void DepthEstimator::FindActiveRows(const uint8_t* luma) {
    // A row counts as picture when its mean luma over the padded width exceeds 17. For 1920
    // columns that means a sum above 32640.
    const int64_t dark = 17 * static_cast<int64_t>(pw);
    auto rowSum = [&](int y) {
        const uint8_t* p = luma + static_cast<ptrdiff_t>(y) * pitch;
        int64_t s = 0;
        for (int x = 0; x < pw; ++x) s += p[x];
        return s;
    };
    // Only the top quarter is searched. If every row there is dark the band starts at 0, so a dark
    // scene is not mistaken for a bar.
    bandTop = 0;
    for (int y = 0; y < ph / 4; ++y)
        if (rowSum(y) > dark) {
            bandTop = y;
            break;
        }
    // Mirrors the top search over the last quarter, with the bottom row as fallback. The band
    // therefore keeps at least the middle half of the picture, however dark it is.
    bandBottom = ph - 1;
    for (int y = ph - 1; y > 3 * ph / 4; --y)
        if (rowSum(y) > dark) {
            bandBottom = y;
            break;
        }
}

// ---- background motion: mean shift over the reliable inner blocks ----

void DepthEstimator::FindDominantMotion(VideoFrame* job) {
    const BlockRecord* records = job->depthSlot->records;
    int n = 0;
    for (int by = 0; by < blocksDown; ++by)
        for (int bx = 0; bx < blocksAcross; ++bx) {
            const int i = by * blocksAcross + bx;
            const BlockRecord& r = records[i];
            // Blocks within three of any edge are left out. A grid of six or fewer blocks in
            // either direction has no inner block, and the dominant motion then stays (0, 0).
            const bool ok = bx >= 3 && bx < blocksAcross - 3 && by >= 3 && by < blocksDown - 3 &&
                            (r.flags & MotionSearch::kUnreliable) == 0;
            usable[i] = ok ? 1 : 0;
            // Vectors and usable flags are kept for every block at its grid index; the point
            // arrays are packed and hold only the `n` accepted ones.
            vectors[2 * i] = r.mvx;
            vectors[2 * i + 1] = r.mvy;
            if (!ok) continue;
            pointsX[n] = static_cast<float>(r.mvx);
            pointsY[n] = static_cast<float>(r.mvy);
            ++n;
        }
    // The search starts at zero motion with a window wide enough to reach distant vectors, then
    // follows the mean of the vectors inside it.
    float cx = 0.0f, cy = 0.0f;
    float radius = 256.0f;
    // The window only grows or the radius shrinks, so this ends; the bound
    // only guards against a rounding cycle.
    for (int step = 0; n > 0 && radius > 1.0f && step < 100000; ++step) {
        const float r2 = radius * radius;
        float sx = 0.0f, sy = 0.0f;
        int inside = 0;
        for (int i = 0; i < n; ++i) {
            const float dx = pointsX[i] - cx, dy = pointsY[i] - cy;
            if (dx * dx + dy * dy < r2) {
                sx += pointsX[i];
                sy += pointsY[i];
                ++inside;
            }
        }
        // A shrunken window can hold no vector at all. The last centre is then kept, which also
        // avoids dividing by zero.
        if (inside == 0) break;
        const float mx = sx / static_cast<float>(inside), my = sy / static_cast<float>(inside);
        // Exact comparison works because an unchanged set of vectors, summed in the same order,
        // gives the same mean. Only a settled centre narrows the window; 25 reductions by 0.8 take
        // 256 below 1 and end the search.
        if (mx == cx && my == cy) radius *= 0.8f;
        else {
            cx = mx;
            cy = my;
        }
    }
    dominantX = cx;
    dominantY = cy;
}

// ---- half-resolution features ----

void DepthEstimator::MakeHalfResPlanes(VideoFrame* job) {
    const uint8_t* luma = job->analysisCur->planes.y;
    // The chroma planes already have half resolution and are used in place with a row step of
    // `hw`. They must stay valid until the estimate ends.
    halfU = job->analysisCur->planes.u;
    halfV = job->analysisCur->planes.v;
    for (int y = 0; y < hh; ++y) {
        const uint8_t* p = luma + static_cast<ptrdiff_t>(2 * y) * pitch;
        const uint8_t* q = p + pitch;
        uint8_t* d = halfLuma + static_cast<ptrdiff_t>(y) * hw;
        for (int x = 0; x < hw; ++x) {
            // Averages vertically, then horizontally, rounding up each time, which differs from
            // one four-sample mean: columns (10, 11) and (12, 12) give 11 and 12, then 12, though
            // the true mean is 11.25.
            const int left = (p[2 * x] + q[2 * x] + 1) >> 1, right = (p[2 * x + 1] + q[2 * x + 1] + 1) >> 1;
            d[x] = static_cast<uint8_t>((left + right + 1) >> 1);
        }
    }
    const BlockRecord* records = job->depthSlot->records;
    for (int by = 0; by < blocksDown; ++by)
        for (int bx = 0; bx < blocksAcross; ++bx) {
            const BlockRecord& r = records[by * blocksAcross + bx];
            const int8_t mx = VectorByte(r.mvx), my = VectorByte(r.mvy);
            // Activity is limited to 0..65535 before narrowing, so an extreme value cannot wrap to
            // a small one.
            const uint16_t act = static_cast<uint16_t>(std::clamp(r.activity, 0, 65535));
            // Spreads one block record over its 8x8 samples: block column 2, row 1 fills columns
            // 16..23 of rows 8..15.
            for (int y = 8 * by; y < 8 * by + 8; ++y) {
                const ptrdiff_t o = static_cast<ptrdiff_t>(y) * hw + 8 * bx;
                std::memset(halfMvx + o, static_cast<uint8_t>(mx), 8);
                std::memset(halfMvy + o, static_cast<uint8_t>(my), 8);
                std::fill(halfActivity + o, halfActivity + o + 8, act);
            }
        }
}

// ---- clustering ----

void DepthEstimator::SeedClusters() {
    // Seeds keep to the part of the active band between about 15% and 84% of the height. For a
    // padded height of 1088 and a full band, these limits are half rows 80 and 459.
    seedRowMin = std::max(activeTop, static_cast<int32_t>(0.1484375f * static_cast<float>(ph)) / 2);
    seedRowMax = std::min(activeBottom, static_cast<int32_t>(0.84375f * static_cast<float>(ph)) / 2);
    // Nine intervals place eight columns clear of both sides. With `hw` 960 the step is 104 and
    // the seeds stand at columns 112, 216 and so on to 840.
    seedColumnStep = static_cast<int32_t>(static_cast<float>(hw - 16) / 9.0f);
    // Four intervals hold three seed rows: limits 80 and 459 give a step of 91 and rows 179, 270
    // and 361.
    seedRowStep = static_cast<int32_t>(static_cast<float>(seedRowMax - seedRowMin - 15) * 0.25f);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 8; ++i) {
            const int c = 8 * j + i;
            // Inside the plane for any size (the supported ones always are).
            const int x = std::clamp(8 + (i + 1) * seedColumnStep, 0, hw - 1);
            const int y = std::clamp(seedRowMin + 8 + (j + 1) * seedRowStep, 0, hh - 1);
            const ptrdiff_t s = static_cast<ptrdiff_t>(y) * hw + x;
            lanes.column[c] = static_cast<int16_t>(x);
            row[c] = static_cast<int16_t>(y);
            lanes.u[c] = halfU[s];
            lanes.v[c] = halfV[s];
            lanes.y[c] = halfLuma[s];
            lanes.mvx[c] = halfMvx[s];
            lanes.mvy[c] = halfMvy[s];
            activity[c] = halfActivity[s];
            // Each cluster starts as its own group; MergeSegments later redirects this index to
            // the group's lowest member.
            identity[c] = c;
        }
}

void DepthEstimator::UseKernels(Isa isa) { kernels_ = &DepthClusterKernelsFor(isa); }

// One round over every fourth sample of every fourth row: labels each sample with its nearest
// cluster and gathers the sums from which Cluster takes new means. Counts and sums restart here,
// so afterwards they describe this round alone.
void DepthEstimator::AssignGridRound(const DepthClusterKernels& kernels, uint16_t motionWeight) {
    std::fill(std::begin(samples), std::end(samples), 0);
    for (auto& s : sums) std::fill(std::begin(s), std::end(s), 0);
    // Covers columns 8 to hw - 9. With `hw` 960 this is 236 samples, the last at column 948; a
    // plane narrower than 17 gives none.
    const int count = hw - 9 >= 8 ? (hw - 9 - 8) / 4 + 1 : 0;
    // Rounds the first row up to a multiple of 4, so grid rows do not depend on the band: a top of
    // 5 or 6 starts at row 16. Cluster's `y & 3` test relies on this.
    for (int y = (activeTop + 8 + 3) & ~3; y <= activeBottom - 8; y += 4) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(y) * hw;
        const DepthSampleRow r{halfU + o, halfV + o, halfLuma + o, halfMvx + o, halfMvy + o};
        uint8_t* lab = labels + o;
        kernels.assign(&lanes, columnWeight, motionWeight, &r, 8, 4, count, lab);
        for (int i = 0, x = 8; i < count; ++i, x += 4) {
            const int c = lab[x];
            ++samples[c];
            sums[kSumColumn][c] += x;
            sums[kSumRow][c] += y;
            sums[kSumU][c] += r.u[x];
            sums[kSumV][c] += r.v[x];
            sums[kSumY][c] += r.y[x];
            sums[kSumMvx][c] += r.mvx[x];
            sums[kSumMvy][c] += r.mvy[x];
            sums[kSumActivity][c] += halfActivity[o + x];
        }
    }
}

// Returns a distance, so lower means more alike. The arguments are sample offsets in the
// half-resolution planes, not clusters, and position plays no part. Differences of 3 in chroma, 2
// in motion and 10 in luma give 192 + 64 + 51 = 307.
uint32_t DepthEstimator::Similarity(int a, int b, uint16_t motionWeight) const {
    const uint32_t chroma = Cap255(std::abs(halfU[a] - halfU[b]) + std::abs(halfV[a] - halfV[b])) * 64u;
    const uint32_t motion =
        (Cap255(std::abs(halfMvx[a] - halfMvx[b]) + std::abs(halfMvy[a] - halfMvy[b])) * 128u * motionWeight) >> 16;
    const uint32_t luma = (static_cast<uint32_t>(std::abs(halfLuma[a] - halfLuma[b])) * 128u * kLumaWeight) >> 16;
    return Sat16(Sat16(chroma + motion) + luma);
}

// Odd rows and columns from the labelled even samples: first the odd-odd
// samples from their diagonals, then the rest from the four sides.
void DepthEstimator::LabelFromNeighbours(uint16_t motionWeight) {
    // One row further in than the even samples, so the rows above and below each visited sample
    // still lie within the labelled range.
    const int y0 = activeTop + 9, y1 = activeBottom - 9, xLast = hw - 9;
    // Copies the label of the most similar neighbour. The strict comparison keeps the earlier
    // offset on a tie, so the order of the offset arrays affects the result.
    auto take = [&](int s, const int (&offsets)[4]) {
        int best = s + offsets[0];
        uint32_t bestD = Similarity(s, best, motionWeight);
        for (int n = 1; n < 4; ++n) {
            const uint32_t d = Similarity(s, s + offsets[n], motionWeight);
            if (d < bestD) {
                bestD = d;
                best = s + offsets[n];
            }
        }
        labels[s] = labels[best];
    };
    const int diagonal[4] = {-hw - 1, -hw + 1, hw + 1, hw - 1};  // up-left, up-right, down-right, down-left
    const int sides[4] = {-1, 1, hw, -hw};                       // left, right, below, above
    for (int y = y0 | 1; y <= y1; y += 2)
        for (int x = 9; x <= xLast; x += 2) take(y * hw + x, diagonal);
    // Visits the samples whose row and column differ in parity. Their four side neighbours are
    // even-even or odd-odd, which is why the diagonal pass must have finished first.
    for (int y = y0; y <= y1; ++y)
        for (int x = (y & 1) ? 8 : 9; x <= xLast; x += 2) take(y * hw + x, sides);
}

void DepthEstimator::Cluster(const DepthClusterKernels& kernels) {
    SeedClusters();
    // Clears labels of the previous frame, so margins outside the current band read as unlabelled.
    std::memset(labels, kNoLabel, static_cast<size_t>(halfCount));
    // Across a scene change the vectors do not describe real motion, so colour, luma and column
    // alone decide.
    const uint16_t motionWeight = sceneChange ? 0 : kMotionWeight;

    rounds = 0;
    while (rounds < 3) {
        AssignGridRound(kernels, motionWeight);
        ++rounds;
        float movement = 0.0f;
        for (int c = 0; c < kClusters; ++c) {
            const int n = samples[c];
            // A cluster that won no sample keeps its position and features and can still win
            // samples in the next round.
            if (n == 0) continue;
            const float meanColumn = static_cast<float>(sums[kSumColumn][c]) / static_cast<float>(n);
            const float meanRow = static_cast<float>(sums[kSumRow][c]) / static_cast<float>(n);
            const float dc = meanColumn - static_cast<float>(lanes.column[c]);
            const float dr = meanRow - static_cast<float>(row[c]);
            // Movement is measured from the stored whole position to the fractional mean, before
            // the mean is truncated and stored below.
            movement += dc * dc + dr * dr;
            lanes.column[c] = static_cast<int16_t>(meanColumn);
            row[c] = static_cast<int16_t>(meanRow);
            lanes.u[c] = static_cast<int16_t>(sums[kSumU][c] / n);
            lanes.v[c] = static_cast<int16_t>(sums[kSumV][c] / n);
            lanes.y[c] = static_cast<int16_t>(sums[kSumY][c] / n);
            lanes.mvx[c] = static_cast<int16_t>(sums[kSumMvx][c] / n);
            lanes.mvy[c] = static_cast<int16_t>(sums[kSumMvy][c] / n);
            activity[c] = static_cast<uint16_t>(sums[kSumActivity][c] / n);
        }
        if (movement <= stopThreshold) break;
    }

    // Even samples off the grid with the final clusters; the grid keeps the
    // labels of the last round.
    const int y0 = activeTop + 8, y1 = activeBottom - 8, xLast = hw - 9;
    for (int y = y0 + (y0 & 1); y <= y1; y += 2) {
        // Rows divisible by 4 already hold grid labels at columns 8, 12 and so on, so only 10, 14
        // and so on are filled there. Other even rows take every even column from 8.
        const int x0 = (y & 3) ? 8 : 10, step = (y & 3) ? 2 : 4;
        // Needed because integer division truncates toward zero: with `hw` 16, (7 - 8) / 2 + 1
        // would give a count of 1 and label a sample outside the range.
        if (xLast < x0) continue;
        const ptrdiff_t o = static_cast<ptrdiff_t>(y) * hw;
        const DepthSampleRow r{halfU + o, halfV + o, halfLuma + o, halfMvx + o, halfMvy + o};
        kernels.assign(&lanes, columnWeight, motionWeight, &r, x0, step, (xLast - x0) / step + 1, labels + o);
    }
    LabelFromNeighbours(motionWeight);

    // Distance to a point low in the band, a third of the width in from the
    // nearer side.
    const float ry = std::rint(static_cast<float>(activeTop + 8) + 0.75f * static_cast<float>(activeBottom - activeTop - 15));
    const float rxLeft = std::rint(static_cast<float>(hw) / 3.0f);
    const float rxRight = std::rint(static_cast<float>(2 * hw) / 3.0f);
    for (int c = 0; c < kClusters; ++c) {
        // `samples` holds the grid counts of the last round. Empty clusters have no meaningful
        // position, and merging leaves them out.
        if (samples[c] == 0) {
            reference[c] = 0;
            continue;
        }
        const int rx = static_cast<int>(lanes.column[c] < hw / 2 ? rxLeft : rxRight);
        const int dx = lanes.column[c] - rx, dy = row[c] - static_cast<int>(ry);
        reference[c] = dx * dx + dy * dy;
    }
}

// ---- merging ----

void DepthEstimator::MergeSegments() {
    // Counts how many samples of each cluster lie on the top, left and right sides of a frame two
    // samples inside the labelled area. The bottom side is not counted, and the two top corners
    // count twice.
    std::fill(std::begin(border), std::end(border), 0);
    auto countBorder = [&](int x, int y) {
        const uint8_t l = labels[static_cast<ptrdiff_t>(y) * hw + x];
        // The bound also skips kNoLabel, which would index past the array.
        if (l < kClusters) ++border[l];
    };
    if (activeBottom - 10 > activeTop + 10) {
        for (int x = 10; x <= hw - 11; ++x) countBorder(x, activeTop + 10);
        for (int y = activeTop + 10; y <= activeBottom - 10; ++y) {
            countBorder(10, y);
            countBorder(hw - 11, y);
        }
    }

    // 64 bits: 23 doublings of the threshold pass 2^31, and any distance
    // within the plane is far below the doubled value.
    int64_t threshold = mergeThreshold;
    const int dx = VectorByte(static_cast<int32_t>(dominantX)), dy = VectorByte(static_cast<int32_t>(dominantY));
    // A cluster moves on its own when either vector component differs from the background by more
    // than 1.
    auto moves = [&](int c) { return std::abs(lanes.mvx[c] - dx) > 1 || std::abs(lanes.mvy[c] - dy) > 1; };

    mergePasses = 0;
    for (bool mergedAny = true; mergedAny;) {
        mergedAny = false;
        // Every pass restarts the sums from the current values, so a group formed earlier enters
        // as one unit of weight 1, whatever its size. Empty clusters are marked merged and so take
        // no part.
        for (int c = 0; c < kClusters; ++c) {
            merged[c] = samples[c] == 0 ? 1 : 0;
            members[c] = 1;
            sums[kSumColumn][c] = lanes.column[c];
            sums[kSumRow][c] = row[c];
            sums[kSumU][c] = lanes.u[c];
            sums[kSumV][c] = lanes.v[c];
            sums[kSumY][c] = lanes.y[c];
            sums[kSumMvx][c] = lanes.mvx[c];
            sums[kSumMvy][c] = lanes.mvy[c];
            sums[kSumReference][c] = reference[c];
            sums[kSumActivity][c] = activity[c];
        }
        for (int a = 0; a < kClusters; ++a) {
            if (merged[a]) continue;
            for (int b = a + 1; b < kClusters; ++b) {
                // Members joined to this group in an earlier pass already carry its values.
                // Marking them stops them from being added again or leading a group.
                if (identity[b] == identity[a]) merged[b] = 1;
                if (merged[b]) continue;
                // The values of `a` stay as they were at the start of its turn while it collects
                // partners, since the means are written only after this loop.
                const int64_t dcol = lanes.column[a] - lanes.column[b], drow = row[a] - row[b];
                if (dcol * dcol + drow * drow >= threshold) continue;
                const int dmx = lanes.mvx[a] - lanes.mvx[b], dmy = lanes.mvy[a] - lanes.mvy[b];
                // Squared vector difference, which must stay below 8: (2, 1) gives 5 and passes,
                // (2, 2) gives 8 and fails.
                int motionDistance = dmx * dmx + dmy * dmy;
                bool bothMove = moves(a) && moves(b);
                // Without usable vectors, motion can neither forbid a merge nor justify one;
                // position and colour decide.
                if (sceneChange) {
                    motionDistance = 0;
                    bothMove = false;
                }
                const int du = lanes.u[a] - lanes.u[b], dv = lanes.v[a] - lanes.v[b];
                // Chroma may differ by (2, 0) or (1, 1) but not (2, 1), whose squares add up to 5.
                const bool colourAgrees = du * du + dv * dv < 5 && std::abs(lanes.y[a] - lanes.y[b]) < 25;
                // Near clusters need similar motion plus a second reason: matching colour, or both
                // moving against the background. The latter joins differently coloured parts of
                // one moving object.
                if (motionDistance >= 8 || !(colourAgrees || bothMove)) continue;
                ++members[a];
                samples[a] += samples[b];
                border[a] += border[b];
                for (int s = 0; s < kSumCount; ++s) sums[s][a] += sums[s][b];
                // Redirects the earlier members of `b` to `a` as well. Scanning from b + 1 is
                // enough because a group is named after its lowest index.
                for (int c = b + 1; c < kClusters; ++c)
                    if (identity[c] == identity[b]) {
                        identity[c] = a;
                        merged[c] = 1;
                    }
                identity[b] = a;
                merged[a] = merged[b] = 1;
                mergedAny = true;
            }
            // The group's values are the unweighted means of the units
            // merged in this pass; every member holds them.
            const int g = identity[a], m = members[g];
            // Integer means truncate: columns 100 and 201 give 150. A cluster that found no
            // partner divides by 1 and keeps its values.
            lanes.column[a] = static_cast<int16_t>(sums[kSumColumn][g] / m);
            row[a] = static_cast<int16_t>(sums[kSumRow][g] / m);
            lanes.u[a] = static_cast<uint8_t>(sums[kSumU][g] / m);
            lanes.v[a] = static_cast<uint8_t>(sums[kSumV][g] / m);
            lanes.y[a] = static_cast<uint8_t>(sums[kSumY][g] / m);
            lanes.mvx[a] = static_cast<int8_t>(sums[kSumMvx][g] / m);
            lanes.mvy[a] = static_cast<int8_t>(sums[kSumMvy][g] / m);
            reference[a] = static_cast<int32_t>(sums[kSumReference][g] / m);
            activity[a] = static_cast<uint16_t>(sums[kSumActivity][g] / m);
            // Sample and border counts are totals over the group, not means like the values above.
            samples[a] = samples[g];
            border[a] = border[g];
            for (int c = a + 1; c < kClusters; ++c)
                if (identity[c] == a) {
                    lanes.column[c] = lanes.column[a];
                    row[c] = row[a];
                    lanes.u[c] = lanes.u[a];
                    lanes.v[c] = lanes.v[a];
                    lanes.y[c] = lanes.y[a];
                    lanes.mvx[c] = lanes.mvx[a];
                    lanes.mvy[c] = lanes.mvy[a];
                    reference[c] = reference[a];
                    activity[c] = activity[a];
                    samples[c] = samples[a];
                    border[c] = border[a];
                }
        }
        if (mergedAny) ++mergePasses;
        // The reach widens after each pass, but the loop ends at the first pass without a merge,
        // even if a larger threshold would have allowed more.
        threshold *= 2;
    }

    // Rewrites labels once, after the last pass, so each sample names its group's lowest cluster.
    // The border counts needed the original labels and were summed during merging.
    for (int y = activeTop + 8; y <= activeBottom - 8; ++y) {
        uint8_t* lab = labels + static_cast<ptrdiff_t>(y) * hw;
        // Some samples in this range can be unlabelled: with an odd `activeTop` of 5, labelling
        // starts at row 14 and row 13 keeps kNoLabel, which must not index `identity`.
        for (int x = 8; x <= hw - 9; ++x)
            if (lab[x] != kNoLabel) lab[x] = static_cast<uint8_t>(identity[lab[x]]);
    }
}

} // namespace qz
