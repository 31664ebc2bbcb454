/*
 * Builds a picture between two source frames from the block vectors stored with them.
 * InterpolateFrame first projects those vectors onto the output time and grades each block. While
 * few blocks are bad, it refines vectors down to 8x8 and 4x4 regions, renders from both sources,
 * smooths what still failed and applies a fade. Otherwise it blends the two sources or, at a scene
 * change, copies the nearer one. The steps share the block records, whose vector pointers lead
 * into the records themselves, so order matters and the array must stay in place during a frame.
 * The level carries over from frame to frame.
 */
#include "pipeline/MotionInterpolator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "common/CpuCount.h"
#include "platform/System.h"

namespace qz {

namespace {

// The address of this object is the mark for "no usable vector". Checks compare pointers, so a
// projected pair that merely holds four zeros still counts as a real vector.
constinit const MotionVector16 gZeroVector16 = MakeVector16(0, 0, 0, 0);

// Cost of a block that nothing landed on; also the largest 16x16 SAD.
constexpr int32_t kNoCost = 65280;
// Running-best starts of the 8x8 and 4x4 searches: their largest costs.
constexpr int kQuadrantStartCost = 16320;
// Both starts equal the largest value RegionCost can return, with luma and chroma contributing
// half each: 8160 + 8160 for 8x8 and 2040 + 2040 for 4x4.
constexpr int kSubBlockStartCost = 4080;
// Layout of refineFlags: bit 0 marks a block for refinement, bits 1 to 4 (2 << q) a failed
// quadrant, bits 5 to 20 (32 << k) a failed 4x4 sub-block.
constexpr uint32_t kQuadrantFlag = 2, kFailedFlag = 32;
// Subtracted from a neighbour index that lies in the next block. Positions run from 0 to 255, so a
// negative entry is unmistakable and adding the value back restores the position.
constexpr int kOutside = 10000;

// Scratch layout: prediction A (Y 16x16, U 8x8, V 8x8), then prediction B.
constexpr size_t kPredictionBytes = 256 + 64 + 64;

inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Guards the narrowing of projected displacements to the 32-bit vector fields.
inline bool FitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// |F(a) - F(b)| in x plus y, F(v) = (prevDx - nextDx, prevDy - nextDy): the
// difference of the negated full displacements, Q16. 32-bit as the sums are.
inline uint32_t VectorDistance(const MotionVector16& a, const MotionVector16& b) {
    // Widened before subtracting, as the difference of two 32-bit fields can overflow 32 bits.
    const int64_t fx = (static_cast<int64_t>(a.prevDx) - a.nextDx) - (static_cast<int64_t>(b.prevDx) - b.nextDx);
    const int64_t fy = (static_cast<int64_t>(a.prevDy) - a.nextDy) - (static_cast<int64_t>(b.prevDy) - b.nextDy);
    return static_cast<uint32_t>(Abs64(fx) + Abs64(fy));
}

// Q16 fractions of the output time: t16 from the older source, u16 from the
// newer one, each its own truncating division.
struct TimeWeights {
    // The two truncations can leave t16 + u16 one short of 65536: distances 1 and 2 give 21845 and
    // 43690.
    int64_t t16 = 0, u16 = 0;
    int wNext = 16384, wPrev = 16384; // Q15 weights of the newer and the older source
};

// The further the output lies from the older source, the more the newer one counts. Distances 1
// and 2 give wNext = 10922 and wPrev = 21846; taking wPrev as the remainder keeps the sum at
// exactly 32768, so blending does not change brightness.
TimeWeights WeightsOf(const VideoFrame* job) {
    TimeWeights w;
    const int64_t pd = job->prevDistance, nd = job->nextDistance, sum = pd + nd;
    if (sum == 0) return w; // no time given: midway
    w.t16 = (pd << 16) / sum;
    w.u16 = (nd << 16) / sum;
    w.wNext = static_cast<int>((pd << 15) / sum);
    w.wPrev = 32768 - w.wNext;
    return w;
}

// Equal distances pick the newer source.
const VideoFrame* NearerSource(const VideoFrame* job) {
    return job->prevDistance < job->nextDistance ? job->prevSource : job->nextSource;
}

// Picture of a bordered source: (paddedWidth - 32) x (paddedHeight - 32) at
// the inner pointers, stride pitch. Anything else offers no picture.
struct SourcePicture {
    // A width of 0 means there is no picture; callers test for it or end up with empty loops.
    int width = 0, height = 0, pitch = 0;
};

// The 32 stands for a 16-sample border on each side: a padded width of 1952 holds a picture 1920
// wide. Null sources and null inner pointers are accepted and give the empty result.
SourcePicture PictureOf(const VideoFrame* s) {
    SourcePicture p;
    if (!s || !s->planes.innerY || !s->planes.innerU || !s->planes.innerV) return p;
    if (s->paddedWidth <= 32 || s->paddedHeight <= 32 || s->info.pitch != s->paddedWidth) return p;
    p.width = s->paddedWidth - 32;
    p.height = s->paddedHeight - 32;
    p.pitch = s->info.pitch;
    return p;
}

// The job's picture: plane set 1 from its plane starts, W x H.
struct JobPicture {
    int width = 0, height = 0;
    uint8_t* planes[3] = {};
};

// Width doubles as the row stride of the luma plane, and half of it as that of the chroma planes.
// An empty result makes the rendering steps write nothing.
JobPicture PictureOf(VideoFrame* job) {
    JobPicture p;
    if (!job || !job->planes.y || !job->planes.u || !job->planes.v) return p;
    const int W = job->info.bufferStride, H = job->info.bufferHeight;
    if (W < 2 || H < 2) return p;
    // A buffer of known size that cannot hold W x H x 3/2 is not written.
    const size_t bytes = job->PlaneBufferBytes();
    if (bytes != 0 && bytes < static_cast<size_t>(W) * static_cast<size_t>(H) * 3 / 2) return p;
    p.width = W;
    p.height = H;
    p.planes[0] = job->planes.y;
    p.planes[1] = job->planes.u;
    p.planes[2] = job->planes.v;
    return p;
}

// Both plane sets are needed: RegionCost reads borderPlanes during the search, Predict reads
// planes when rendering.
inline bool HasSearchPlanes(const VideoFrame* s) {
    return s->planes.y && s->planes.u && s->planes.v && s->borderPlanes.y && s->borderPlanes.u && s->borderPlanes.v;
}

} // namespace

const MotionVector16* ZeroVector16() { return &gZeroVector16; }

// Kernels are chosen once from the CPU level. The grid stays 0 x 0 until SetSize is called, so
// FitsGrid refuses and a frame requested earlier is only blended; the thresholds are not read
// before then.
MotionInterpolator::MotionInterpolator() : kernels_(&MotionRenderKernelsFor(GlobalCpu().Level())) {
    Reset();
    scratch_ = static_cast<uint8_t*>(AlignedAlloc(2 * kPredictionBytes, 16));
    if (!scratch_) throw std::bad_alloc();
    std::memset(scratch_, 0, 2 * kPredictionBytes);
    uint8_t* p = scratch_;
    // Each set holds luma at 0, U at 256 and V at 320; prediction B starts at byte 384.
    for (uint8_t** set : {predA_, predB_}) {
        set[0] = p;
        set[1] = p + 256;
        set[2] = p + 320;
        p += kPredictionBytes;
    }
    blocksAcross_ = blocksDown_ = 0;
    BuildTables();
}

MotionInterpolator::~MotionInterpolator() {
    FreeRecords();
    AlignedFree(scratch_);
}

// Pointer and count are cleared together, so RecordsOf cannot hand out the old array.
void MotionInterpolator::FreeRecords() {
    AlignedFree(records_);
    records_ = nullptr;
    recordCount_ = 0;
}

// The job's own array wins when it covers the grid, otherwise the engine's array is used, and null
// means neither is large enough. Every step of a frame calls this again and relies on getting the
// same array, because subVectors and baseVector point into it.
MotionBlockRecord* MotionInterpolator::RecordsOf(const VideoFrame* job) const {
    const int64_t count = static_cast<int64_t>(blocksAcross_) * blocksDown_;
    if (job->blockRecords && job->blockRecordCount >= count) return job->blockRecords;
    return records_ && recordCount_ >= count ? records_ : nullptr;
}

// Level 4 is the top of the scale, at which Compensate does nothing.
void MotionInterpolator::Reset() { level_ = 4; }

// Records survive a call that leaves the block grid unchanged and are freed when it changes. The
// thresholds are, in order, the cost per pixel of roughness, the cost above which a block is bad,
// the cost above which its vector is dropped, and the bad-block percentage from which the level
// target is counted down.
void MotionInterpolator::SetSize(int paddedWidth, int paddedHeight, int) {
    if (paddedWidth / 16 != blocksAcross_ || paddedHeight / 16 != blocksDown_) FreeRecords();
    blocksAcross_ = paddedWidth / 16;
    blocksDown_ = paddedHeight / 16;
    thresholds_[0] = 48;
    thresholds_[1] = 2048;
    thresholds_[2] = 8192;
    thresholds_[3] = 5;
}

// ---- tables ----

void MotionInterpolator::BuildTables() {
    // x takes the even bits of i and y the odd ones, so the order is nested: 64 * q is the corner
    // of quadrant q and 16 * k that of sub-block k. For k = 5, i = 80 has bits 4 and 6 set, which
    // gives x = 4 + 8 = 12, y = 0.
    for (int i = 0; i < 256; ++i) {
        zOrder_[i][0] = (i & 1) | ((i >> 1) & 2) | ((i >> 2) & 4) | ((i >> 3) & 8);
        zOrder_[i][1] = ((i >> 1) & 1) | ((i >> 2) & 2) | ((i >> 3) & 4) | ((i >> 4) & 8);
    }
    // The order visits every position of the 16x16 block once: its inverse
    // is a table, where a search per entry cost more than a small stream.
    int32_t at[16][16];
    for (int i = 0; i < 256; ++i) at[zOrder_[i][1]][zOrder_[i][0]] = i;
    for (int i = 0; i < 256; ++i) {
        const int x = zOrder_[i][0], y = zOrder_[i][1];
        // Entries 0 to 3 are the left, upper, right and lower neighbours 4 samples away, entries 4
        // to 7 those 8 away. For i = 0 at distance 4, the left neighbour wraps to x = 12, position
        // 80, and is stored as 80 - 10000 = -9920.
        for (int k = 0; k < 2; ++k) {
            const int d = k == 0 ? 4 : 8;
            int32_t* e = neighbours_[i] + 4 * k;
            e[0] = at[y][(x - d) & 15] - (d > x ? kOutside : 0);
            e[1] = at[(y - d) & 15][x] - (d > y ? kOutside : 0);
            e[2] = at[y][(x + d) & 15] - (x + d >= 16 ? kOutside : 0);
            e[3] = at[(y + d) & 15][x] - (y + d >= 16 ? kOutside : 0);
        }
    }
}

// Linear search through the order; coordinates outside 0..15 give -1.
int MotionInterpolator::FindPosition(int x, int y) const {
    for (int i = 0; i < 256; ++i)
        if (zOrder_[i][0] == x && zOrder_[i][1] == y) return i;
    return -1;
}

// ---- decision flow ----

bool MotionInterpolator::FitsGrid(const VideoFrame* job) const {
    // Three blocks each way is the least that leaves an interior block inside the one-block
    // border.
    const int bA = blocksAcross_, bD = blocksDown_;
    if (!job || bA < 3 || bD < 3) return false;
    const int64_t count = static_cast<int64_t>(bA) * bD;
    if (!RecordsOf(job)) return false;
    // Widened so that two large distances cannot wrap round to zero.
    if (static_cast<uint64_t>(job->prevDistance) + job->nextDistance == 0) return false;
    if (job->prevDistance > 32767 || job->nextDistance > 32767) return false;
    for (const VideoFrame* s : {job->prevSource, job->nextSource}) {
        if (!s || !s->blockRecords || s->blockRecordCount < count) return false;
        // The padded size has to be a whole number of blocks. A padded height of 1112 gives 69
        // blocks, but 16 * 69 is 1104, so such a source is refused and the frame is blended.
        // RegionCost also needs the equal pitches, as it uses the older source's pitch for both.
        if (s->paddedWidth != 16 * bA || s->paddedHeight != 16 * bD || s->info.pitch != s->paddedWidth) return false;
        if (!HasSearchPlanes(s) || PictureOf(s).width == 0) return false;
    }
    return true;
}

// Runs one job from vectors to pixels. A null job is ignored, and a job without both sources is
// left as it was unless FitsGrid accepts it, which it cannot.
void MotionInterpolator::InterpolateFrame(VideoFrame* job) {
    if (!job) return;
    // Once per size, on this engine's worker. Zeroed pages stay out of the
    // resident set until the job writes them.
    const int64_t count = static_cast<int64_t>(blocksAcross_) * blocksDown_;
    // The engine's array is allocated only when the job brings none of sufficient size. If the
    // allocation fails the count stays 0, FitsGrid refuses and the frame is blended.
    if (!RecordsOf(job) && count > 0) {
        FreeRecords();
        records_ = static_cast<MotionBlockRecord*>(
            AlignedAllocZeroed(static_cast<size_t>(count) * sizeof(MotionBlockRecord)));
        if (records_) recordCount_ = count;
    }
    if (!FitsGrid(job)) {
        // Nothing to project from: the sources blended, when there are two.
        if (job->prevSource && job->nextSource) BlendFrames(job);
        return;
    }
    ProjectVectors(job);
    // The target level is 5 minus the bad percentage, held to 0..4: up to 1 percent gives 4, 3
    // percent gives 2, 5 to 25 percent gives 0.
    const int d = thresholds_[3] - job->badBlockPercent;
    if (d >= -20) {
        const int candidate = std::clamp(d, 0, 4);
        const int old = static_cast<int>(level_);
        // The level moves by at most 2 per frame. From 4 with 10 percent bad it goes to 2, and
        // that frame is still motion-compensated; the next such frame reaches 0 and is blended.
        // Recovery from 0 to 4 likewise takes two frames.
        const int next = std::max(std::min(candidate, old + 2), old - 2);
        level_ = static_cast<uint32_t>(next);
        if (next > 0) {
            // The order is fixed: the search settles vectors and flags, matching renders from
            // them, smoothing filters the rendered pixels, and the fade goes over the finished
            // picture.
            SearchCandidates(job);
            MatchBlocks(job);
            SmoothFailedSubBlocks(job);
            Compensate(job, next);
            return;
        }
    } else {
        // Above 25 percent the level drops to 0 at once, without the two-step limit.
        level_ = 0;
    }
    // The histograms are only taken when more than 60 percent of the blocks are bad. A copy sets
    // the level back to 4, so the frames after a cut need not climb up again.
    if (job->badBlockPercent > 60 && SceneChangeScore(job) > 70) {
        CopyFrame(job, NearerSource(job));
        level_ = 4;
    } else {
        BlendFrames(job);
    }
}

// ---- projection, selection and classification ----

void MotionInterpolator::ProjectVectors(VideoFrame* job) {
    // Fills the job's records in stages: project both fields, select one vector per block, measure
    // roughness, classify, then seed the sub-block vectors. Each stage runs over the whole grid
    // before the next, because roughness reads neighbours' selections and the flags reach into
    // neighbouring blocks.
    const int bA = blocksAcross_, bD = blocksDown_;
    MotionBlockRecord* R = RecordsOf(job);
    const MotionBlockRecord* newer = job->nextSource->blockRecords;
    const MotionBlockRecord* older = job->prevSource->blockRecords;
    const TimeWeights tw = WeightsOf(job);
    const int64_t t16 = tw.t16, u16 = tw.u16;
    const int count = bA * bD;
    // Positions are in blocks with 20 fraction bits: Q16 pixels divided by 16 pixels per block.
    const int64_t maxRow = static_cast<int64_t>(bD - 1) << 20, maxCol = static_cast<int64_t>(bA - 1) << 20;

    for (int i = 0; i < count; ++i) {
        // Costs, hits and flags start afresh for all blocks, border included. The pairs themselves
        // are not cleared, so only the hit counters tell whether a pair belongs to this frame.
        R[i].newerPairCost = kNoCost;
        R[i].olderPairCost = kNoCost;
        R[i].newerHits = 0;
        R[i].olderHits = 0;
        R[i].refineFlags = 0;
    }

    auto interior = [&](int64_t r, int64_t c) { return r >= 1 && r < bD - 1 && c >= 1 && c < bA - 1; };
    for (int r = 1; r < bD - 1; ++r) {
        for (int c = 1; c < bA - 1; ++c) {
            const int i = r * bA + c;
            // Newer field: the older frame's block carried forward; its
            // older-side sample is the block itself.
            {
                // At the midpoint, t16 = 32768, a vector of 20 pixels has moved 10, which rounds
                // to one block: (655360 + 524288) >> 20 = 1. The stored pair is then -10 pixels
                // into the older source and +10 into the newer one.
                const int64_t vx = newer[i].forwardVector.x, vy = newer[i].forwardVector.y;
                const int64_t tr = r + ((t16 * vy + (1 << 19)) >> 20), tc = c + ((t16 * vx + (1 << 19)) >> 20);
                // The landing block, carried on to the newer frame, still has to lie within the
                // grid.
                const int64_t ey = (tr << 20) + u16 * vy, ex = (tc << 20) + u16 * vx;
                const int64_t v[4] = {-(t16 * vx), -(t16 * vy), u16 * vx, u16 * vy};
                if (interior(tr, tc) && ey >= 0 && ey <= maxRow && ex >= 0 && ex <= maxCol && FitsInt32(v[0]) &&
                    FitsInt32(v[1]) && FitsInt32(v[2]) && FitsInt32(v[3])) {
                    MotionBlockRecord& t = R[tr * bA + tc];
                    // Only a pair stored now counts as a hit: a landing whose
                    // cost does not beat the empty mark leaves the record's
                    // pair from an earlier frame, which must not be selected.
                    if (newer[i].forwardCost < t.newerPairCost) {
                        t.newerPairCost = newer[i].forwardCost;
                        t.newerPair = MakeVector16(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                                   static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]));
                        ++t.newerHits;
                    }
                }
            }
            // Older field: the newer frame's block carried backward.
            {
                // Mirror image of the step above: times and signs change places, because this
                // vector points from the newer frame to the older one.
                const int64_t wx = older[i].backwardVector.x, wy = older[i].backwardVector.y;
                const int64_t tr = r + ((u16 * wy + (1 << 19)) >> 20), tc = c + ((u16 * wx + (1 << 19)) >> 20);
                const int64_t ey = (tr << 20) + t16 * wy, ex = (tc << 20) + t16 * wx;
                const int64_t v[4] = {t16 * wx, t16 * wy, -(u16 * wx), -(u16 * wy)};
                if (interior(tr, tc) && ey >= 0 && ey <= maxRow && ex >= 0 && ex <= maxCol && FitsInt32(v[0]) &&
                    FitsInt32(v[1]) && FitsInt32(v[2]) && FitsInt32(v[3])) {
                    MotionBlockRecord& t = R[tr * bA + tc];
                    // The cheapest landing wins; at equal cost the one visited first stays.
                    if (older[i].backwardCost < t.olderPairCost) {
                        t.olderPairCost = older[i].backwardCost;
                        t.olderPair = MakeVector16(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                                   static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]));
                        ++t.olderHits;
                    }
                }
            }
        }
    }

    // Selection: the field projected over the shorter span wins, the newer
    // one on ties.
    const bool newerFirst = job->prevDistance <= job->nextDistance;
    // Border blocks never receive a hit, so they get the zero vector here and give the roughness
    // sums below a defined value to read.
    for (int i = 0; i < count; ++i) {
        MotionBlockRecord& m = R[i];
        // The cost of 65280 lies above both cost thresholds, so an interior block without a hit
        // counts as bad and ends in class 2.
        if (m.newerHits == 0 && m.olderHits == 0) {
            m.subVectors[0] = ZeroVector16();
            m.selectedCost = kNoCost;
        } else if (m.newerHits != 0 && (m.olderHits == 0 || newerFirst)) {
            m.subVectors[0] = &m.newerPair;
            m.selectedCost = m.newerPairCost;
        } else {
            m.subVectors[0] = &m.olderPair;
            m.selectedCost = m.olderPairCost;
        }
        m.roughness = 0;
    }

    // Roughness against the right, lower-left, lower and lower-right blocks,
    // added to both sides.
    for (int r = 1; r < bD - 1; ++r) {
        // Looking in only four directions meets each pair once. A block deep in the grid collects
        // eight differences; those in the first interior row collect fewer, as border blocks do
        // not start a pair.
        for (int c = 1; c < bA - 1; ++c) {
            const int i = r * bA + c;
            for (int n : {i + 1, i + bA - 1, i + bA, i + bA + 1}) {
                const uint32_t d = VectorDistance(*R[i].subVectors[0], *R[n].subVectors[0]);
                R[i].roughness += d;
                R[n].roughness += d;
            }
        }
    }

    const int64_t T0 = thresholds_[0], T1 = thresholds_[1], T2 = thresholds_[2];
    int bad = 0;
    for (int r = 1; r < bD - 1; ++r) {
        for (int c = 1; c < bA - 1; ++c) {
            const int i = r * bA + c;
            MotionBlockRecord& m = R[i];
            const int64_t cost = m.selectedCost;
            if (cost > T1) ++bad;
            if (cost > T2) {
                // The vector is dropped only now, so the neighbours' roughness was still measured
                // against the projected one.
                m.blockClass = 2;
                m.subVectors[0] = ZeroVector16();
            } else if (cost + T0 * static_cast<int16_t>(static_cast<uint16_t>(m.roughness >> 16)) <= T1) {
                m.blockClass = 0;
            } else {
                m.blockClass = 1;
            }
            // The four direct neighbours are flagged too, so that the loop below gives them a full
            // set of sub-vectors. Neighbour reads those during refinement, and in an unflagged
            // block only entry 0 is current.
            if (m.blockClass != 0)
                for (int n : {i, i - 1, i + 1, i - bA, i + bA}) R[n].refineFlags = 1;
        }
    }
    // FitsGrid guarantees at least one interior block, so the divisor is not zero.
    job->badBlockPercent = static_cast<int32_t>(static_cast<int64_t>(bad) * 100 / ((bA - 2) * (bD - 2)));

    for (int r = 1; r < bD - 1; ++r) {
        for (int c = 1; c < bA - 1; ++c) {
            MotionBlockRecord& m = R[r * bA + c];
            // Saved first, because the search overwrites subVectors[0], while Patch still needs
            // the unrefined vector.
            m.baseVector = m.subVectors[0];
            if (m.refineFlags == 0) continue;
            if (m.blockClass == 0) {
                // Flagged only as a neighbour: its vector serves every region.
                for (int k = 1; k < 16; ++k) m.subVectors[k] = m.subVectors[0];
                m.refineFlags = 0;
            } else {
                // Only the quadrant corners are seeded. The 8x8 search reads no other entries, and
                // it fills all sixteen before the 4x4 search starts.
                m.subVectors[4] = m.subVectors[8] = m.subVectors[12] = m.subVectors[0];
            }
        }
    }
}

// ---- candidate search ----

void MotionInterpolator::AddCandidate(const MotionVector16* p) {
    // The first candidate is taken even if it is the zero vector, so the list is never empty;
    // later ones are skipped if zero or already present. Duplicates are found by address, so equal
    // vectors from different records are both tried. Five places hold the block's own vector and
    // four neighbours.
    if (candidateCount_ > 0) {
        if (p == ZeroVector16()) return;
        for (int i = 0; i < candidateCount_; ++i)
            if (candidates_[i] == p) return;
    }
    if (candidateCount_ < 5) candidates_[candidateCount_++] = p;
}

const MotionVector16* MotionInterpolator::Neighbour(const MotionBlockRecord* records, int r, int c, int z, int d,
                                                    int which) const {
    // A negative entry means the neighbour lies in the adjacent block. From position 0 at distance
    // 4 to the left, -9920 + 10000 = 80, and 80 >> 4 is sub-block 5 of the block on the left.
    const int e = neighbours_[z][(d == 8 ? 4 : 0) + which];
    if (e >= 0) return records[r * blocksAcross_ + c].subVectors[e >> 4];
    int nr = r, nc = c;
    switch (which) {
    // Null when the adjacent block belongs to the border, which carries no refined vectors.
    case 0: if (c <= 1) return nullptr; nc = c - 1; break;
    case 1: if (r <= 1) return nullptr; nr = r - 1; break;
    case 2: if (c >= blocksAcross_ - 2) return nullptr; nc = c + 1; break;
    default: if (r >= blocksDown_ - 2) return nullptr; nr = r + 1; break;
    }
    return records[nr * blocksAcross_ + nc].subVectors[(e + kOutside) >> 4];
}

void MotionInterpolator::GatherCandidates(const MotionBlockRecord* records, int r, int c, int z, int d) {
    // The region's own vector goes in first, which makes it the fallback and the winner of ties in
    // the search.
    candidateCount_ = 0;
    AddCandidate(records[r * blocksAcross_ + c].subVectors[z >> 4]);
    for (int which = 0; which < 4; ++which)
        if (const MotionVector16* n = Neighbour(records, r, c, z, d, which)) AddCandidate(n);
}

uint32_t MotionInterpolator::VectorRoughness(const MotionBlockRecord* records, int r, int c, int z, int d) const {
    // Sum of the differences to the up to four neighbours, in whole pixels; neighbours in the
    // border add nothing. It depends on the neighbours' current vectors, so the checks run only
    // after a search has gone over the whole grid.
    const MotionVector16* own = records[r * blocksAcross_ + c].subVectors[z >> 4];
    if (!own) return 0;
    uint32_t sum = 0;
    for (int which = 0; which < 4; ++which)
        if (const MotionVector16* n = Neighbour(records, r, c, z, d, which)) sum += VectorDistance(*own, *n);
    return sum >> 16;
}

// Bidirectional whole-pixel cost of a size x size region at bordered
// position (X, Y); -1 when a sampling block leaves the bordered planes.
int MotionInterpolator::RegionCost(const VideoFrame* older, const VideoFrame* newer, int X, int Y, int size,
                                   const MotionVector16& v) const {
    // The sums are made in 64 bits, so a large displacement gives a position that the range test
    // rejects rather than one that has wrapped.
    const int64_t qox = (static_cast<int64_t>(X) << 16) + v.prevDx, qoy = (static_cast<int64_t>(Y) << 16) + v.prevDy;
    const int64_t qnx = (static_cast<int64_t>(X) << 16) + v.nextDx, qny = (static_cast<int64_t>(Y) << 16) + v.nextDy;
    const int64_t ox = qox >> 16, oy = qoy >> 16, nx = qnx >> 16, ny = qny >> 16;
    const int64_t w = 16 * static_cast<int64_t>(blocksAcross_), h = 16 * static_cast<int64_t>(blocksDown_);
    // The comparison is strict: a region touching the last column or row is refused as well.
    if (ox < 0 || ox + size >= w || oy < 0 || oy + size >= h) return -1;
    if (nx < 0 || nx + size >= w || ny < 0 || ny + size >= h) return -1;
    const ptrdiff_t P = older->info.pitch, C = P / 2;
    const uint8_t* oY = older->borderPlanes.y + oy * P + ox;
    const uint8_t* nY = newer->borderPlanes.y + ny * P + nx;
    // One more bit of shift halves the position for the chroma planes, rounding down for negative
    // displacements as well.
    const ptrdiff_t oc = (qoy >> 17) * C + (qox >> 17), nc = (qny >> 17) * C + (qnx >> 17);
    const uint8_t* oU = older->borderPlanes.u + oc;
    const uint8_t* nU = newer->borderPlanes.u + nc;
    const uint8_t* oV = older->borderPlanes.v + oc;
    const uint8_t* nV = newer->borderPlanes.v + nc;
    // Luma is halved because it has twice as many samples as both chroma planes together, so each
    // side can contribute at most 8160.
    if (size == 8)
        return kernels_->sad8(oY, nY, static_cast<int>(P)) / 2 + kernels_->sad4(oU, nU, static_cast<int>(C)) +
               kernels_->sad4(oV, nV, static_cast<int>(C));
    int cost = kernels_->sad4(oY, nY, static_cast<int>(P)) / 2;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            cost += std::abs(oU[j * C + i] - nU[j * C + i]) + std::abs(oV[j * C + i] - nV[j * C + i]);
    return cost;
}

// Forward raster from the seed block of the pair's searches to the last
// interior block, then backward from the block before the seed to (1, 1).
template <typename Visit>
void MotionInterpolator::ForEachInScanOrder(const VideoFrame* older, Visit&& visit) const {
    // Visits each interior block exactly once. The order matters, since the searches write vectors
    // that later blocks pick up as candidates, so good vectors spread outwards from the seed. With
    // 12 blocks across and the seed at row 5, column 1, the backward part starts at row 4, column
    // 10; a seed at (1, 1) leaves it empty.
    const int lastRow = blocksDown_ - 2, lastCol = blocksAcross_ - 2;
    const int sr = std::clamp<int>(older->seedRow, 1, lastRow), sc = std::clamp<int>(older->seedColumn, 1, lastCol);
    for (int r = sr; r <= lastRow; ++r)
        for (int c = r == sr ? sc : 1; c <= lastCol; ++c) visit(r, c);
    int startRow = sr, startCol = sc - 1;
    if (startCol < 1) {
        startRow = sr - 1;
        startCol = lastCol;
    }
    for (int r = startRow; r >= 1; --r)
        for (int c = r == startRow ? startCol : lastCol; c >= 1; --c) visit(r, c);
}

void MotionInterpolator::SearchCandidates(VideoFrame* job) {
    // Refines flagged blocks in two rounds of search and check, first on quadrants, then on the
    // 4x4 parts of those that failed. Each check is a loop of its own because it measures
    // roughness against neighbours that must have their final vectors for that round.
    MotionBlockRecord* R = RecordsOf(job);
    const VideoFrame* older = job->prevSource;
    const VideoFrame* newer = job->nextSource;
    const int bA = blocksAcross_;

    // Tries the region's own vector and those of its neighbours. Later candidates have to be
    // strictly cheaper. If each one leaves the planes or costs no less than the start value, the
    // own vector is returned with the start cost, which is high enough to fail the check that
    // follows.
    auto best = [&](int r, int c, int z, int size, int startCost, int* cost) {
        const int X = 16 * c + zOrder_[z][0], Y = 16 * r + zOrder_[z][1];
        GatherCandidates(R, r, c, z, size == 8 ? 8 : 4);
        const MotionVector16* chosen = candidates_[0];
        int chosenCost = startCost;
        for (int i = 0; i < candidateCount_; ++i) {
            const int k = RegionCost(older, newer, X, Y, size, *candidates_[i]);
            if (k >= 0 && k < chosenCost) {
                chosen = candidates_[i];
                chosenCost = k;
            }
        }
        *cost = chosenCost;
        return chosen;
    };

    // A: 8x8 quadrants.
    ForEachInScanOrder(older, [&](int r, int c) {
        MotionBlockRecord& m = R[r * bA + c];
        if (m.refineFlags == 0) return;
        for (int q = 0; q < 4; ++q) {
            int cost = 0;
            const MotionVector16* v = best(r, c, 64 * q, 8, kQuadrantStartCost, &cost);
            // All four sub-blocks take the quadrant's vector, so the 4x4 search starts from it and
            // neighbouring regions can read any entry.
            for (int k = 4 * q; k < 4 * q + 4; ++k) m.subVectors[k] = v;
            m.subCosts[4 * q] = cost;
        }
    });
    // B: quadrant check.
    for (int r = 1; r < blocksDown_ - 1; ++r) {
        for (int c = 1; c < bA - 1; ++c) {
            MotionBlockRecord& m = R[r * bA + c];
            if (m.refineFlags == 0) continue;
            for (int q = 0; q < 4; ++q) {
                // Cost and roughness trade against each other: a cost of 400 passes with a
                // roughness of 22 (400 + 176 = 576) and fails with 23. The zero vector fails
                // whatever its cost.
                const int cost = m.subCosts[4 * q];
                const bool pass = m.subVectors[4 * q] != ZeroVector16() && cost < 513 &&
                                  static_cast<int64_t>(cost) + 8 * static_cast<int64_t>(VectorRoughness(R, r, c, 64 * q, 8)) < 577;
                if (!pass) m.refineFlags |= kQuadrantFlag << q;
            }
        }
    }
    // C: 4x4 sub-blocks of the quadrants that failed.
    ForEachInScanOrder(older, [&](int r, int c) {
        MotionBlockRecord& m = R[r * bA + c];
        if (m.refineFlags == 0) return;
        for (int q = 0; q < 4; ++q) {
            if (!(m.refineFlags & (kQuadrantFlag << q))) continue;
            for (int k = 4 * q; k < 4 * q + 4; ++k) {
                int cost = 0;
                // The new vector is stored at once, so the next sub-block already has it among its
                // candidates.
                m.subVectors[k] = best(r, c, 16 * k, 4, kSubBlockStartCost, &cost);
                m.subCosts[k] = cost;
            }
        }
    });
    // D: sub-block check.
    for (int r = 1; r < blocksDown_ - 1; ++r) {
        for (int c = 1; c < bA - 1; ++c) {
            MotionBlockRecord& m = R[r * bA + c];
            if (m.refineFlags == 0) continue;
            for (int q = 0; q < 4; ++q) {
                if (!(m.refineFlags & (kQuadrantFlag << q))) continue;
                for (int k = 4 * q; k < 4 * q + 4; ++k) {
                    // The limits are a quarter of the quadrant ones, as is the area: a cost of 128
                    // passes with a roughness of up to 4 (128 + 16 = 144).
                    const int cost = m.subCosts[k];
                    const bool pass = m.subVectors[k] != ZeroVector16() && cost < 129 &&
                                      static_cast<int64_t>(cost) + 4 * static_cast<int64_t>(VectorRoughness(R, r, c, 16 * k, 4)) < 145;
                    if (!pass) m.refineFlags |= kFailedFlag << k;
                }
            }
        }
    }
}

// ---- rendering ----

// Prediction of an n x n luma block (n/2 x n/2 chroma) at picture position
// (x, y) from a bordered source, displaced by (dx, dy) in Q16.
void MotionInterpolator::Predict(const VideoFrame* src, int x, int y, int n, int32_t dx, int32_t dy,
                                 uint8_t* out[3]) const {
    // The source planes start at the border, hence the 16 pixels added to both coordinates.
    const ptrdiff_t P = src->info.pitch, C = P / 2;
    const int64_t qx = (static_cast<int64_t>(x) << 16) + dx + (16 << 16);
    const int64_t qy = (static_cast<int64_t>(y) << 16) + dy + (16 << 16);
    int w[4];
    {
        // The top two fraction bits give quarter-pixel steps. A displacement of 1.5 pixels, 98304,
        // gives (98304 >> 14) & 3 = 2 for luma; chroma moves 0.75 and the shift by 15 below gives
        // 3.
        const int fx = static_cast<int>((qx >> 14) & 3), fy = static_cast<int>((qy >> 14) & 3);
        BilinearWeights(fx, fy, w);
        const int kind = InterpolationKind(fx, fy);
        const uint8_t* s = src->planes.y + (qy >> 16) * P + (qx >> 16);
        // The sizes 16, 8 and 4 have kernels of their own; the 2x2 luma of Patch and its single
        // chroma sample take the general one.
        switch (n) {
        case 16: kernels_->block16[kind](out[0], s, static_cast<int>(P), w); break;
        case 8: kernels_->block8[kind](out[0], s, static_cast<int>(P), w); break;
        case 4: kernels_->block4[kind](out[0], s, static_cast<int>(P), w); break;
        default: kernels_->blockN[kind](out[0], s, static_cast<int>(P), w, n); break;
        }
    }
    const int c = n / 2;
    if (c < 1) return;
    const int fx = static_cast<int>((qx >> 15) & 3), fy = static_cast<int>((qy >> 15) & 3);
    BilinearWeights(fx, fy, w);
    const int kind = InterpolationKind(fx, fy);
    const ptrdiff_t offset = (qy >> 17) * C + (qx >> 17);
    const uint8_t* chroma[2] = {src->planes.u + offset, src->planes.v + offset};
    for (int p = 0; p < 2; ++p) {
        switch (c) {
        case 8: kernels_->block8[kind](out[1 + p], chroma[p], static_cast<int>(C), w); break;
        case 4: kernels_->block4[kind](out[1 + p], chroma[p], static_cast<int>(C), w); break;
        default: kernels_->blockN[kind](out[1 + p], chroma[p], static_cast<int>(C), w, c); break;
        }
    }
}

void MotionInterpolator::PredictBoth(const VideoFrame* job, int x, int y, int n, const MotionVector16& v) {
    // Both calls overwrite the shared scratch, so a prediction has to be blended before the next
    // region is predicted.
    Predict(job->prevSource, x, y, n, v.prevDx, v.prevDy, predA_);
    Predict(job->nextSource, x, y, n, v.nextDx, v.nextDy, predB_);
}

// The block's unrefined vector for the bottom-right 2x2 luma and 1 chroma
// sample of an n x n region's predictions.
void MotionInterpolator::Patch(const VideoFrame* job, int x, int y, int n, int ox, int oy,
                               const MotionVector16& base) {
    // Replaces samples in predA_ and predB_, so it has to run between PredictBoth and the blend.
    // The offsets ox and oy are n - 2, the corner that is overwritten.
    uint8_t y2[4], u1[1], v1[1];
    uint8_t* out[3] = {y2, u1, v1};
    const int c = n / 2;
    for (int side = 0; side < 2; ++side) {
        const VideoFrame* src = side == 0 ? job->prevSource : job->nextSource;
        uint8_t** pred = side == 0 ? predA_ : predB_;
        Predict(src, x + ox, y + oy, 2, side == 0 ? base.prevDx : base.nextDx, side == 0 ? base.prevDy : base.nextDy,
                out);
        // Predictions are packed with n samples to a row. For n = 8 this writes columns 6 and 7 of
        // rows 6 and 7, and the chroma sample is number 15 of the 4x4 block.
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) pred[0][(n - 2 + j) * n + (n - 2 + i)] = y2[2 * j + i];
        pred[1][(c - 1) * c + (c - 1)] = u1[0];
        pred[2][(c - 1) * c + (c - 1)] = v1[0];
    }
}

void MotionInterpolator::MatchBlocks(VideoFrame* job) {
    const JobPicture pic = PictureOf(job);
    // Blocks beyond the record grid are not rendered.
    const int rows = std::min(pic.height / 16, blocksDown_ - 2), cols = std::min(pic.width / 16, blocksAcross_ - 2);
    const TimeWeights tw = WeightsOf(job);
    const MotionBlockRecord* R = RecordsOf(job);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Picture block (0, 0) is grid block (1, 1), because the border is one block wide.
            const MotionBlockRecord& m = R[(r + 1) * blocksAcross_ + (c + 1)];
            const int X = 16 * c, Y = 16 * r;
            if (m.refineFlags == 0) {
                PredictBoth(job, X, Y, 16, *m.baseVector);
                kernels_->blend16(pic.planes, pic.width, X, Y, predA_, predB_, tw.wNext, tw.wPrev);
                continue;
            }
            // A refined block gets at least one patch. Each failed sub-block has its own; if none
            // came before, the fourth sub-block of a split quadrant or the last whole quadrant
            // takes it.
            bool patched = false;
            for (int q = 0; q < 4; ++q) {
                const int qx = X + zOrder_[64 * q][0], qy = Y + zOrder_[64 * q][1];
                if (!(m.refineFlags & (kQuadrantFlag << q))) {
                    PredictBoth(job, qx, qy, 8, *m.subVectors[4 * q]);
                    if (q == 3 && !patched) {
                        Patch(job, qx, qy, 8, 6, 6, *m.baseVector);
                        patched = true;
                    }
                    kernels_->blend8(pic.planes, pic.width, qx, qy, predA_, predB_, tw.wNext, tw.wPrev);
                    continue;
                }
                for (int i = 0; i < 4; ++i) {
                    const int k = 4 * q + i;
                    const int sx = X + zOrder_[16 * k][0], sy = Y + zOrder_[16 * k][1];
                    PredictBoth(job, sx, sy, 4, *m.subVectors[k]);
                    if ((m.refineFlags & (kFailedFlag << k)) || (i == 3 && !patched)) {
                        Patch(job, sx, sy, 4, 2, 2, *m.baseVector);
                        patched = true;
                    }
                    kernels_->blend4(pic.planes, pic.width, sx, sy, predA_, predB_, tw.wNext, tw.wPrev);
                }
            }
        }
    }
}

void MotionInterpolator::SmoothFailedSubBlocks(VideoFrame* job) {
    // Filters the job's pixels in place, so it has to run after MatchBlocks has written them.
    const JobPicture pic = PictureOf(job);
    const int W = pic.width, H = pic.height;
    const int rows = std::min(H / 16, blocksDown_ - 2), cols = std::min(W / 16, blocksAcross_ - 2);
    const MotionBlockRecord* R = RecordsOf(job);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const MotionBlockRecord& m = R[(r + 1) * blocksAcross_ + (c + 1)];
            // Nothing above bit 4 means that no 4x4 sub-block failed.
            if ((m.refineFlags >> 5) == 0) continue;
            for (int k = 0; k < 16; ++k) {
                if (!(m.refineFlags & (kFailedFlag << k))) continue;
                const int x = 16 * c + zOrder_[16 * k][0], y = 16 * r + zOrder_[16 * k][1];
                // The filter reads one sample beyond each side, so sub-blocks at the picture's
                // edge are left alone.
                if (x < 1 || x + 4 >= W || y < 1 || y + 4 >= H) continue;
                // Odd picture sizes: the chroma neighbourhood must exist too.
                if (x / 2 + 2 >= W / 2 || y / 2 + 2 >= H / 2) continue;
                // Strength grows with the disagreement between neighbours and with the motion
                // itself. The division by 32768 counts two steps per pixel, so a full displacement
                // of 3 pixels adds 6; from 16 on the samples are replaced by their targets. A
                // still sub-block among equal vectors gets 0 and stays untouched.
                int64_t s = VectorRoughness(R, r + 1, c + 1, 16 * k, 4);
                if (const MotionVector16* v = m.subVectors[k])
                    s += (Abs64(static_cast<int64_t>(v->prevDx) - v->nextDx) +
                          Abs64(static_cast<int64_t>(v->prevDy) - v->nextDy)) / 32768;
                SmoothSubBlock(pic.planes, x, y, W, static_cast<int>(std::min<int64_t>(s, 16)));
            }
        }
    }
}

namespace {

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Targets of a size x size block at p (stride st): a rounded cascade close
// to the mean of the 8 neighbours; rows 0 and 2 lean on the row above,
// rows 1 and 3 on the row below. Then the step toward them.
void SmoothBlock(uint8_t* p, ptrdiff_t st, int size, int strength) {
    // All targets are computed before the first sample is written, so they come from the
    // unsmoothed picture whatever the order of the loops.
    int f[4][4];
    auto at = [&](int i, int j) { return static_cast<int>(p[j * st + i]); };
    auto h = [&](int i, int j) { return Avg(at(i - 1, j), at(i + 1, j)); };
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            const int ud = Avg(at(i, j - 1), at(i, j + 1));
            f[j][i] = (j & 1) == 0 ? Avg(Avg(ud, h(i, j - 1)), Avg(h(i, j), h(i, j + 1)))
                                   : Avg(Avg(ud, h(i, j + 1)), Avg(h(i, j - 1), h(i, j)));
        }
    }
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            const int o = at(i, j);
            // Moves strength sixteenths of the way: o = 100 with target 120 and strength 8 gives
            // (1600 + 160) >> 4 = 110.
            const int v = strength == 16 ? f[j][i] : (16 * o + strength * (f[j][i] - o)) >> 4;
            p[j * st + i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

} // namespace

void MotionInterpolator::SmoothSubBlock(uint8_t* const planes[3], int x, int y, int stride, int strength) {
    if (strength <= 0) return;
    strength = std::min(strength, 16);
    SmoothBlock(planes[0] + static_cast<ptrdiff_t>(y) * stride + x, stride, 4, strength);
    // A 4x4 luma sub-block covers 2x2 chroma samples, at half the position and half the stride.
    const ptrdiff_t cs = stride / 2;
    for (int p = 1; p < 3; ++p) SmoothBlock(planes[p] + (y / 2) * cs + x / 2, cs, 2, strength);
}

// ---- fades and fallbacks ----

void MotionInterpolator::Compensate(VideoFrame* job, int level) {
    // Only levels 1 to 3 fade. The kernel gets the rendered row, the same row of the nearer source
    // and the level, so MatchBlocks and the smoothing have to be finished.
    if (level < 1 || level > 3) return;
    const VideoFrame* s = NearerSource(job);
    const JobPicture pic = PictureOf(job);
    const SourcePicture sp = PictureOf(s);
    const int rows = std::min(pic.height, sp.height), cols = std::min(pic.width, sp.width);
    if (rows <= 0 || cols <= 0) return;
    const ptrdiff_t W = pic.width, P = sp.pitch;
    for (int y = 0; y < rows; ++y) kernels_->fadeSamples(pic.planes[0] + y * W, s->planes.innerY + y * P, cols, level);
    const uint8_t* sc[2] = {s->planes.innerU, s->planes.innerV};
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < rows / 2; ++y)
            kernels_->fadeSamples(pic.planes[1 + p] + y * (W / 2), sc[p] + y * (P / 2), cols / 2, level);
}

void MotionInterpolator::BlendFrames(VideoFrame* job) {
    // Needs neither records nor a matching grid, which makes it the fallback when FitsGrid
    // refuses. Only the area common to the job and both sources is written; if one of them has no
    // picture, nothing is.
    if (!job || !job->prevSource || !job->nextSource) return;
    const VideoFrame* a = job->prevSource;
    const VideoFrame* b = job->nextSource;
    const JobPicture pic = PictureOf(job);
    const SourcePicture pa = PictureOf(a), pb = PictureOf(b);
    const int rows = std::min({pic.height, pa.height, pb.height}), cols = std::min({pic.width, pa.width, pb.width});
    if (rows <= 0 || cols <= 0) return;
    const TimeWeights tw = WeightsOf(job);
    const ptrdiff_t W = pic.width, Pa = pa.pitch, Pb = pb.pitch;
    for (int y = 0; y < rows; ++y)
        kernels_->blendSamples(pic.planes[0] + y * W, a->planes.innerY + y * Pa, b->planes.innerY + y * Pb, cols,
                               tw.wNext, tw.wPrev);
    const uint8_t* ac[2] = {a->planes.innerU, a->planes.innerV};
    const uint8_t* bc[2] = {b->planes.innerU, b->planes.innerV};
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < rows / 2; ++y)
            kernels_->blendSamples(pic.planes[1 + p] + y * (W / 2), ac[p] + y * (Pa / 2), bc[p] + y * (Pb / 2), cols / 2,
                                   tw.wNext, tw.wPrev);
}

void MotionInterpolator::CopyFrame(VideoFrame* job, const VideoFrame* source) {
    // Copies the common area without scaling, row by row because the strides differ; the job has
    // no border.
    const JobPicture pic = PictureOf(job);
    const SourcePicture sp = PictureOf(source);
    const int rows = std::min(pic.height, sp.height), cols = std::min(pic.width, sp.width);
    if (rows <= 0 || cols <= 0) return;
    const ptrdiff_t W = pic.width, P = sp.pitch;
    for (int y = 0; y < rows; ++y) std::memcpy(pic.planes[0] + y * W, source->planes.innerY + y * P, cols);
    // One chroma row per second luma row, as far as the job's planes reach.
    const int chromaRows = std::min((rows + 1) / 2, pic.height / 2);
    for (int y = 0; y < chromaRows; ++y) {
        std::memcpy(pic.planes[2] + y * (W / 2), source->planes.innerV + y * (P / 2), cols / 2);
        std::memcpy(pic.planes[1] + y * (W / 2), source->planes.innerU + y * (P / 2), cols / 2);
    }
}

int MotionInterpolator::SceneChangeScore(const VideoFrame* job) {
    // The counters are members and keep the last call's values, so they are cleared first.
    std::memset(histograms_, 0, sizeof(histograms_));
    const VideoFrame* older = job->prevSource;
    const VideoFrame* newer = job->nextSource;
    const SourcePicture po = PictureOf(older), pn = PictureOf(newer);
    // Without two pictures the score is 0, and the caller blends instead of copying.
    if (po.width == 0 || pn.width == 0) return 0;
    const int w = std::min({older->info.width, po.width, pn.width});
    const int h = std::min({older->info.height, po.height, pn.height});
    if (w <= 0 || h <= 0) return 0;
    // Every fourth sample of every fourth row is counted, about w * h / 16 in each frame.
    for (int y = 0; y < h; y += 4) {
        const uint8_t* ro = older->planes.innerY + static_cast<ptrdiff_t>(y) * po.pitch;
        const uint8_t* rn = newer->planes.innerY + static_cast<ptrdiff_t>(y) * pn.pitch;
        for (int x = 0; x < w; x += 4) {
            ++histograms_[0][ro[x]];
            ++histograms_[1][rn[x]];
        }
    }
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += Abs64(static_cast<int64_t>(histograms_[1][i]) - static_cast<int64_t>(histograms_[0][i]));
    // The factor 1600 makes up for the 1 in 16 sampling and scales to percent. At 640 x 480 there
    // are 19200 samples per frame; with no brightness in common the sum is 38400 and the score
    // 200. A score of 70 thus means that about 35 percent of the samples changed bins.
    return static_cast<int>(1600 * sum / (static_cast<int64_t>(w) * h));
}

} // namespace qz
