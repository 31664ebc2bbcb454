/*
 * Turns interlaced frames into progressive ones and also splits frames into fields or joins two
 * fields into a frame. Process sorts a frame's rows into field planes 0 (even rows) and 1 (odd
 * rows), keeps the previous frame's as 2 and 3, and then runs the motion-adaptive mode 0 or the
 * blend mode 1. The row loops of both modes are spread over jobs that share one stage number and
 * are waited for. SetFormat comes first and marks the buffers as missing; they are allocated on
 * first use. At double rate Process is called twice per input frame, first with equal parities,
 * which loads it, then with different ones, which reuses the loaded planes and their analysis.
 */
#include "filters/DeinterlaceEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/CpuCount.h"
#include "common/DebugLog.h"

namespace qz {

namespace {

const uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
const uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');
const uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');

bool Readable(uint32_t fourCC) { return fourCC == kYV12 || fourCC == kIYUV || fourCC == kYUY2; }

// Zeroed; null when the memory cannot be had (`ok` then goes false) or an
// earlier one could not.
uint8_t* Alloc(size_t bytes, bool& ok) {
    // After one failure the later calls do nothing, so a caller can make a whole row of
    // allocations and test ok once at the end.
    if (!ok) return nullptr;
    // A size of 0 still asks for one byte, so that null can mean nothing but failure.
    auto* p = static_cast<uint8_t*>(AlignedAllocZeroed(bytes ? bytes : 1));
    if (!p) ok = false;
    return p;
}

void Free(uint8_t*& p) {
    AlignedFree(p);
    p = nullptr;
}

// A stride of twice the pitch on one side picks out or fills every other row, which is how fields
// are taken apart and woven together.
void CopyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int rows) {
    for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dstStride, src + r * srcStride, static_cast<size_t>(width));
}

} // namespace

DeinterlaceEngine::DeinterlaceEngine(int workerCount)
    : k_(&DeinterlaceKernelsFor(GlobalCpu().Level())),
      workerCount_(std::clamp(workerCount > 0 ? workerCount : GlobalCpu().WorkerCount(), 1, 64)),
      jobs_(std::make_unique<DeinterlaceJob[]>(static_cast<size_t>(workerCount_))),
      tasks_(std::make_unique<PoolTask[]>(static_cast<size_t>(workerCount_))) {
    // The index set here decides which rows a job takes in each stage. The tasks keep pointers
    // into jobs_, so that array must stay in place as long as they do.
    for (int i = 0; i < workerCount_; ++i) {
        jobs_[i].index = i;
        jobs_[i].owner = this;
        tasks_[i].Init(&DeinterlaceEngine::WorkerJob, &jobs_[i]);
    }
}

DeinterlaceEngine::~DeinterlaceEngine() { FreeBuffers(); }

void DeinterlaceEngine::SetThreadPool(ThreadPool* pool) {
    for (auto& r : reducers_) r.SetThreadPool(pool);
    for (int i = 0; i < workerCount_; ++i) tasks_[i].SetPool(pool);
}

// With field-pair input, h and oh are the height of one field and the stored heights are doubled.
// Old buffers are not freed here: clearing the two allocated flags is what keeps them from being
// used at the new size.
void DeinterlaceEngine::SetFormat(int w, int h, int ow, int oh, uint8_t fieldPairInput) {
    fieldPairInput_ = fieldPairInput ? 1 : 0;
    width_ = std::max(w, 0);
    frameHeight_ = std::max(h, 0);
    height_ = fieldPairInput_ ? 2 * frameHeight_ : frameHeight_;
    pitch_ = Pad16(std::max(width_, 1));
    paddedHeight_ = Pad16(frameHeight_);
    paddedFieldHeight_ = Pad16(frameHeight_ / 2);
    blocksAcross_ = pitch_ / 16;
    // Blocks cover 16 x 16 pixels of a field. At 720 x 576 a field has 288 rows, giving 45 blocks
    // across and 18 down, with the map pitch rounded up to 48.
    blocksDown_ = (frameHeight_ / 2 + 15) / 16;
    mapPitch_ = (blocksAcross_ + 15) & ~15;
    maxMotion_ = 0;
    outputWidth_ = std::max(ow, 0);
    outputHeight_ = fieldPairInput_ ? 2 * std::max(oh, 0) : std::max(oh, 0);
    secondFieldPending_ = 0;
    historyValid_ = 0;
    allocated_ = 0;
    extractionAllocated_ = 0;
}

void DeinterlaceEngine::SetDoubleRate(uint8_t on) {
    // Single-rate blending does not keep the standing weave up to date. Dropping the history makes
    // ProcessBlend refill both fields of it.
    if (!doubleRate_ && on && mode_ == 1) historyValid_ = 0;
    doubleRate_ = on ? 1 : 0;
}

bool DeinterlaceEngine::CanDeinterlace() const {
    // Both fields need the same number of rows and at least two, so that interpolation has a row
    // above and below; hence an even height from 4 up.
    return !fieldPairInput_ && width_ >= 2 && frameHeight_ >= 4 && (frameHeight_ & 1) == 0;
}

void DeinterlaceEngine::FreeBuffers() {
    for (auto& f : fields_) {
        Free(f.storage);
        // data points into storage and must not outlive it.
        f.data = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        Free(fieldU_[i]);
        Free(fieldV_[i]);
    }
    Free(weaveY_);
    Free(weaveU_);
    Free(weaveV_);
    Free(rowScratch_);
    Free(stillMap_);
    Free(filteredStillMap_);
    Free(stillHistory_[0]);
    Free(stillHistory_[1]);
    Free(motionMap_);
    Free(previousOutput_);
    for (auto& v : vectors_) v.reset();
    Free(extractBuffer_);
    Free(pairBuffer_);
    allocated_ = 0;
    extractionAllocated_ = 0;
}

// On a failed allocation nothing is kept and false comes back: the frame is
// refused like any other it cannot take, and the next one tries again.
bool DeinterlaceEngine::Allocate() {
    FreeBuffers();
    bool ok = true;
    const size_t P = static_cast<size_t>(pitch_);
    // The half on top of the luma is the chroma area that Denoise hands to the reducers. The
    // field's real chroma lives in fieldU_ and fieldV_.
    const size_t fieldBytes = P * paddedFieldHeight_ * 3 / 2;
    for (auto& f : fields_) {
        // The picture starts kGuard bytes in, with as much again behind it, so reads slightly
        // outside the plane stay within the allocation.
        f.storage = Alloc(fieldBytes + 2 * kGuard, ok);
        f.data = f.storage ? f.storage + kGuard : nullptr;
    }
    // Enough for packed input, where each field has chroma of its own on all its rows.
    const size_t chroma = P / 2 * std::max(frameHeight_ / 2, 1);
    for (int i = 0; i < 2; ++i) {
        fieldU_[i] = Alloc(chroma, ok);
        fieldV_[i] = Alloc(chroma, ok);
    }
    weaveY_ = Alloc(P * paddedHeight_, ok);
    weaveU_ = Alloc(P / 2 * paddedHeight_, ok);
    weaveV_ = Alloc(P / 2 * paddedHeight_, ok);
    rowScratch_ = Alloc(8 * P, ok);
    const size_t map = static_cast<size_t>(mapPitch_) * std::max(blocksDown_, 1);
    for (uint8_t** m : {&stillMap_, &filteredStillMap_, &stillHistory_[0], &stillHistory_[1]}) {
        *m = Alloc(map, ok);
        // 255 means still. History that holds no real map yet therefore does not veto a block in
        // FilterStillMap.
        if (*m) std::memset(*m, 255, map);
    }
    motionMap_ = Alloc(P * paddedFieldHeight_, ok);
    previousOutput_ = Alloc(P * paddedHeight_, ok);
    const size_t blocks = static_cast<size_t>(blocksAcross_) * blocksDown_;
    for (auto& v : vectors_) {
        if (ok) v.reset(new (std::nothrow) MotionSearch::Vec[std::max<size_t>(blocks, 1)]);
        if (!v) ok = false;
        else
            for (size_t i = 0; i < blocks; ++i) v[i] = {0, 0};
    }
    if (ok && !search_.Configure(128, 0, pitch_, paddedFieldHeight_)) ok = false;
    if (!ok) {
        if (DumpInfo()) DebugLog(L"DeinterlaceEngine: no memory for %dx%d", width_, height_);
        FreeBuffers();
        return false;
    }
    for (auto& r : reducers_) r.SetSize(width_, paddedFieldHeight_);
    allocated_ = 1;
    return true;
}

// Kept apart from Allocate because ExtractField and OutputField work without any of Process's
// field planes and maps.
bool DeinterlaceEngine::AllocateExtraction() {
    Free(extractBuffer_);
    Free(pairBuffer_);
    bool ok = true;
    const size_t P = static_cast<size_t>(pitch_);
    extractBuffer_ = Alloc(P * Pad16(height_) * 3 / 2, ok);
    pairBuffer_ = Alloc(static_cast<size_t>(outputWidth_) * outputHeight_ * 3 / 2, ok);
    if (!ok) {
        Free(extractBuffer_);
        Free(pairBuffer_);
        return false;
    }
    extractionAllocated_ = 1;
    return true;
}

// ---- intake ----

bool DeinterlaceEngine::Process(VideoFrame* in, uint32_t stride, int inputHeight, VideoFrame* out,
                                uint8_t outputParity, uint8_t inputParity) {
    // All refusals come before the output is touched, so on false the caller still has it as it
    // was.
    if (!in || !out || !in->planes.buffer || !out->planes.buffer) return false;
    if (!CanDeinterlace()) {
        if (DumpInfo()) DebugLog(L"DeinterlaceEngine: %dx%d cannot be deinterlaced", width_, height_);
        return false;
    }
    const uint32_t fourCC = in->fourCC;
    // Capping the stride keeps it positive as an int and the row products in range: 0xFFFFFFF0
    // becomes 1048576 instead of a negative number.
    const int s = static_cast<int>(std::min<uint32_t>(stride, 1u << 20));
    // Strides count pixels, also for YUY2, whose rows are twice as many bytes. An odd width is
    // refused there because two pixels share one U and V.
    if (!Readable(fourCC) || s < width_ || inputHeight < height_ || (fourCC == kYUY2 && (width_ & 1))) {
        if (DumpInfo()) DebugLog(L"DeinterlaceEngine: frame refused (layout %d x %d)", s, inputHeight);
        return false;
    }
    // The output is written as padded luma, then V, then U. At 720 x 576 this takes 622080 bytes;
    // a reported buffer size of 0 skips the check.
    const size_t need = static_cast<size_t>(pitch_) * paddedHeight_ * 3 / 2;
    if (out->PlaneBufferBytes() != 0 && out->PlaneBufferBytes() < need) return false;
    if (!allocated_ && !Allocate()) return false;

    out->CopyProperties(in);
    uint8_t* dst = out->planes.buffer;
    // Maps left from before a break in the sequence would wrongly mark blocks as moving, so the
    // history starts as all still.
    if (!historyValid_) {
        const size_t map = static_cast<size_t>(mapPitch_) * std::max(blocksDown_, 1);
        std::memset(stillHistory_[0], 255, map);
        std::memset(stillHistory_[1], 255, map);
    }
    const uint8_t o = outputParity ? 1 : 0, p = inputParity ? 1 : 0;
    const uint8_t* src = in->planes.buffer;

    // This case reads the packed rows directly. No field planes are loaded, and the history flags
    // stay as they were.
    if (fourCC == kYUY2 && mode_ == 1 && !doubleRate_) {
        ProcessYuy2Direct(src, s, dst);
        return true;
    }
    // Equal parities announce a new input frame. Swapping turns the current planes and vectors
    // into the previous ones without a copy, and Load overwrites the oldest. Swapping again for
    // the second output of the same frame would lose that order.
    if (o == p) {
        std::swap(fields_[0], fields_[2]);
        std::swap(fields_[1], fields_[3]);
        std::swap(vectors_[0], vectors_[2]);
        std::swap(vectors_[1], vectors_[3]);
        Load(src, fourCC, s);
        // Done in place, so the planes that later serve as previous fields are denoised too.
        if (doubleRate_ && inputDenoise_) Denoise();
    }
    if (mode_ == 1)
        ProcessBlend(dst, o, p);
    else if (mode_ == 0)
        ProcessMotionAdaptive(dst, o, p);
    // Stored after the work, since Smooth and ProcessBlend compare against the values of the call
    // before.
    previousMode_ = mode_;
    previousDoubleRate_ = doubleRate_;
    historyValid_ = 1;
    return true;
}

bool DeinterlaceEngine::Load(const uint8_t* src, uint32_t fourCC, int stride) {
    const int n = height_ / 2, w = width_;
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    // Packed rows carry Y, U, Y, V for two pixels: luma on the even bytes, U on byte 1 and V on
    // byte 3 of each four. With k = 3 and f = 1 the source is frame row 7.
    if (fourCC == kYUY2) {
        const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(stride);
        for (int k = 0; k < n; ++k)
            for (int f = 0; f < 2; ++f) {
                const uint8_t* r = src + (2 * k + f) * row;
                uint8_t* y = Luma(f) + k * P;
                uint8_t* u = fieldU_[f] + k * C;
                uint8_t* v = fieldV_[f] + k * C;
                for (int x = 0; x < w; ++x) y[x] = r[2 * x];
                for (int i = 0; i < w / 2; ++i) {
                    u[i] = r[4 * i + 1];
                    v[i] = r[4 * i + 3];
                }
            }
        return true;
    }
    // YV12 has V first, IYUV U first; both fields carry the whole chroma.
    const ptrdiff_t S = stride;
    for (int k = 0; k < n; ++k) {
        std::memcpy(Luma(0) + k * P, src + 2 * k * S, static_cast<size_t>(w));
        std::memcpy(Luma(1) + k * P, src + (2 * k + 1) * S, static_cast<size_t>(w));
    }
    // The chroma planes follow the luma, each a quarter of its size. With stride 720 and height
    // 576 they start at 414720 and 518400.
    const uint8_t* first = src + S * height_;
    const uint8_t* second = src + S * height_ * 5 / 4;
    const uint8_t* sv = fourCC == kIYUV ? second : first;
    const uint8_t* su = fourCC == kIYUV ? first : second;
    for (int f = 0; f < 2; ++f) {
        CopyRows(sv, S / 2, fieldV_[f], C, w / 2, n);
        CopyRows(su, S / 2, fieldU_[f], C, w / 2, n);
    }
    return true;
}

// Each reducer sees one field parity as its frame sequence; the chroma areas
// of the field planes are handed over but never used afterwards.
void DeinterlaceEngine::Denoise() {
    const size_t area = static_cast<size_t>(pitch_) * paddedFieldHeight_;
    for (int f = 0; f < 2; ++f) {
        uint8_t* y = Luma(f);
        reducers_[f].Process(y, y + area * 5 / 4, y + area, denoiseParams_, pitch_, width_, paddedFieldHeight_);
    }
}

// ---- mode 0: motion-adaptive ----

void DeinterlaceEngine::ProcessMotionAdaptive(uint8_t* out, uint8_t o, uint8_t p) {
    // The second output of a double-rate frame reuses the vectors and the motion map. Running the
    // analysis again would also disturb the predictions kept for the next frame.
    if (o == p) AnalyseFields();
    if (doubleRate_) {
        InterpolateField(out, o, p);
        return;
    }
    // Both row sets are interpolated and pulled towards the weave; the still
    // history advances once per pass.
    const int n = height_ / 2;
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    // Pass 1 fills the odd rows from field 0 above and below them, pass 0 the even rows from field
    // 1. The other field handed over is the one that really holds those rows.
    for (uint8_t pass : {p, static_cast<uint8_t>(!p)}) {
        const uint8_t* other = BuildStillMap(pass, p, false);
        RunInterpolateStage(1, Luma(pass ? 0 : 1), pass, other, out);
    }
    const uint8_t* A = Luma(0);
    const uint8_t* B = Luma(1);
    const uint8_t* An = A + (n - 1) * P;
    const uint8_t* Bn = B + (n - 1) * P;
    uint8_t* last = out + (height_ - 1) * P;
    // The stage skips the first and last rows for want of a neighbour on one side. They become
    // roughly three parts their own field and one part the other: A = 100 and B = 50 give 75, then
    // 88 in the first row.
    for (int x = 0; x < pitch_; ++x) {
        out[x] = static_cast<uint8_t>((A[x] + ((B[x] + A[x] + 1) >> 1) + 1) >> 1);
        const int ab = (An[x] + Bn[x] + 1) >> 1;
        last[x] = static_cast<uint8_t>((ab + Bn[x] + 1) >> 1);
    }
    uint8_t* ov = out + P * paddedHeight_;
    uint8_t* ou = out + P * paddedHeight_ * 5 / 4;
    for (int r = 0; r < n; ++r) {
        k_->AverageRow(fieldV_[0] + r * C, fieldV_[1] + r * C, ov + r * C, width_ / 2);
        k_->AverageRow(fieldU_[0] + r * C, fieldU_[1] + r * C, ou + r * C, width_ / 2);
    }
}

// Once per input frame: block motion of each field against its previous
// field (field A's projection predicting field B's search and B's the next
// frame's A), the pixel motion map and, at double rate, the largest vector.
void DeinterlaceEngine::AnalyseFields() {
    const int blocks = blocksAcross_ * blocksDown_;
    for (int f = 0; f < 2; ++f) {
        // Fields are compared with the previous field of the same parity, so picture detail that
        // stands still shows no false vertical motion.
        search_.SetPlanes(Luma(2 + f), Luma(f));
        search_.PrepareField();
        search_.SearchField();
        search_.ProjectField(-1);
        MotionSearch::Vec* v = vectors_[f].get();
        // Copied out at once, because the search of the next field reuses the result array.
        for (int i = 0; i < blocks; ++i) v[i] = {search_.current[i].mvx, search_.current[i].mvy};
    }
    const size_t plane = static_cast<size_t>(pitch_) * paddedFieldHeight_;
    const uint8_t *A = Luma(0), *B = Luma(1), *pA = Luma(2), *pB = Luma(3);
    for (size_t i = 0; i < plane; ++i) {
        // The larger of the two differences counts: 3 in one field and 12 in the other give 12, so
        // movement seen in either field is kept.
        const int da = std::abs(A[i] - pA[i]), db = std::abs(B[i] - pB[i]);
        motionMap_[i] = static_cast<uint8_t>(std::max(da, db));
    }
    if (doubleRate_) {
        // The largest single component, not a length: a vector of (-12, 3) counts as 12. Smooth
        // uses it to decide whether the fields move too much.
        int m = 0;
        for (int f = 0; f < 2; ++f)
            for (int i = 0; i < blocks; ++i)
                m = std::max({m, std::abs(vectors_[f][i].x), std::abs(vectors_[f][i].y)});
        maxMotion_ = m;
    }
    // BuildStillMap may read the previous vectors, so without history they are filled from the
    // current ones instead of holding leftovers.
    if (!historyValid_)
        for (int f = 0; f < 2; ++f) std::copy(vectors_[f].get(), vectors_[f].get() + blocks, vectors_[2 + f].get());
}

// Vectors of the base field (A when o is set) and of the opposite field just
// before it in time; at double rate that earlier field is also the one woven
// in, at single rate the current frame's other field always is.
const uint8_t* DeinterlaceEngine::BuildStillMap(uint8_t o, uint8_t p, bool doubleRate) {
    // With o and p both 1 the vector sets are 0 and 3, with both 0 they are 2 and 1, and when they
    // differ they are 0 and 1.
    const MotionSearch::Vec* v1 = vectors_[(o || p) ? 0 : 2].get();
    const MotionSearch::Vec* v2 = vectors_[(o && p) ? 3 : 1].get();
    const uint8_t* other;
    if (o)
        other = (doubleRate && p) ? Luma(3) : Luma(1);
    else
        other = (doubleRate && !p) ? Luma(2) : Luma(0);
    int64_t still = 0, moving = 0;
    for (int by = 0; by < blocksDown_; ++by)
        for (int bx = 0; bx < blocksAcross_; ++bx) {
            const int i = by * blocksAcross_ + bx;
            // One moving field is enough to make the block moving.
            const bool s = v1[i].x == 0 && v1[i].y == 0 && v2[i].x == 0 && v2[i].y == 0;
            stillMap_[by * mapPitch_ + bx] = s ? 255 : 0;
            (s ? still : moving) += 1;
        }
    const size_t map = static_cast<size_t>(mapPitch_) * blocksDown_;
    const int verdict = StillMapVerdict(still, moving);
    // The verdict overwrites the raw map before filtering, so it also enters the history and
    // affects the next two maps.
    if (verdict >= 0) std::memset(stillMap_, verdict, map);
    FilterStillMap();
    return other;
}

// A clear majority of 60 to 1 decides for the whole picture, and -1 leaves the map as it is. Of
// 810 blocks, 13 moving ones are overruled (797 against 780), while 14 are not (796 against 840).
// With no blocks at all the result is 255.
int DeinterlaceEngine::StillMapVerdict(int64_t still, int64_t moving) {
    if (still >= 60 * moving) return 255;
    if (moving >= 60 * still) return 0;
    return -1;
}

// A block stays still only when it, its four neighbours and the same block
// of the two previous raw maps are still; border blocks keep the raw value.
void DeinterlaceEngine::FilterStillMap() {
    const int W = blocksAcross_, H = blocksDown_, M = mapPitch_;
    const uint8_t* r = stillMap_;
    for (int by = 0; by < H; ++by)
        for (int bx = 0; bx < W; ++bx) {
            const int i = by * M + bx;
            uint8_t v = r[i];
            if (by > 0 && by < H - 1 && bx > 0 && bx < W - 1)
                v = r[i] & r[i - 1] & r[i + 1] & r[i - M] & r[i + M] & stillHistory_[0][i] & stillHistory_[1][i];
            filteredStillMap_[i] = v;
        }
    // After the swap the newest map goes to index 0 and the one before it sits at 1. The raw map
    // is stored, not the filtered one: a block cleared by a neighbour would otherwise find its own
    // 0 in the history and stay cleared for good.
    std::swap(stillHistory_[0], stillHistory_[1]);
    std::memcpy(stillHistory_[0], stillMap_, static_cast<size_t>(M) * H);
}

void DeinterlaceEngine::RunInterpolateStage(int stage, const uint8_t* base, uint8_t o, const uint8_t* other,
                                            uint8_t* out) {
    for (int i = 0; i < workerCount_; ++i) {
        DeinterlaceJob& j = jobs_[i];
        // When o is 0 the source starts one row early, so that row y and the next one lie around
        // frame row 2y. For y = 5 these are field 1's rows 4 and 5, frame rows 9 and 11 around row
        // 10. The row before the plane is not read, as InterpolateRows skips y = 0 there.
        j.src = base - (o ? 0 : pitch_);
        j.dst = out + (o ? pitch_ : 0);
        j.other = other;
        j.map = filteredStillMap_;
        j.width = pitch_;
        j.rows = height_ / 2;
        j.srcStride = j.dstStride = pitch_;
        j.outputParity = o;
    }
    RunStage(stage);
}

// Output row y of the stage is frame row 2y (+1 when o is set), between
// source rows y and y + 1; the one row without a base row on both sides is
// left to the caller.
void DeinterlaceEngine::InterpolateRows(const DeinterlaceJob& j, int masked) {
    const ptrdiff_t S = j.srcStride, D = j.dstStride, P = pitch_;
    // Jobs take interleaved rows: with 4 workers job 1 does 1, 5, 9 and so on. No output row
    // belongs to two jobs, so they need no lock.
    for (int y = j.index; y < j.rows; y += workerCount_) {
        if ((y == 0 && !j.outputParity) || (y == j.rows - 1 && j.outputParity)) continue;
        // One map row serves 16 field rows; y = 37 uses map row 2.
        k_->InterpolateRow(j.src + y * S, j.src + (y + 1) * S, j.other + y * P, motionMap_ + y * P,
                           j.map + (y >> 4) * mapPitch_, j.dst + 2 * y * D, j.width, masked);
    }
}

void DeinterlaceEngine::InterpolateField(uint8_t* out, uint8_t o, uint8_t p) {
    const int n = height_ / 2;
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    const int base = o ? 0 : 1;
    // The base field keeps its own rows unchanged, and the stage computes just the rows in
    // between.
    CopyRows(Luma(base), P, out + (o ? 0 : P), 2 * P, pitch_, n);
    const uint8_t* other = BuildStillMap(o, p, true);
    RunInterpolateStage(2, Luma(base), o, other, out);
    if (!o) {
        // Copying fills the whole pitch including the padding, then the average replaces the
        // visible width. It mixes the nearest base row with the edge row of the opposite field
        // that is just before in time: the current one when p is set, otherwise the previous
        // frame's.
        std::memcpy(out, out + P, static_cast<size_t>(pitch_));
        const uint8_t* a = p ? Luma(0) : Luma(2);
        k_->AverageRow(a, Luma(1), out, width_);
    } else {
        // The same for the bottom row, with the parities reversed: here p set selects the previous
        // frame's field 1.
        uint8_t* last = out + (height_ - 1) * P;
        std::memcpy(last, last - P, static_cast<size_t>(pitch_));
        const uint8_t* b = (p ? Luma(3) : Luma(1)) + (n - 1) * P;
        k_->AverageRow(b, Luma(0) + (n - 1) * P, last, width_);
    }
    Smooth(out);
    uint8_t* ov = out + P * paddedHeight_;
    uint8_t* ou = out + P * paddedHeight_ * 5 / 4;
    // Chroma comes from the base field alone, so the two outputs of a frame do not mix their
    // colours.
    CopyRows(fieldV_[base], C, ov, C, width_ / 2, n);
    CopyRows(fieldU_[base], C, ou, C, width_ / 2, n);
}

// Temporal smoothing of double-rate luma against the previous output, only
// when that output was made the same way from valid history and the fields
// move little.
void DeinterlaceEngine::Smooth(uint8_t* out) {
    const ptrdiff_t P = pitch_;
    if (!historyValid_ || previousMode_ == 1 || maxMotion_ > 10 || !previousDoubleRate_) {
        // Without a usable predecessor the picture goes out unsmoothed and is stored as the base
        // for the next call. A largest vector of 10 still allows smoothing, 11 does not.
        std::memcpy(previousOutput_, out, static_cast<size_t>(P) * height_);
        return;
    }
    for (int y = 0; y < height_; ++y) k_->SmoothRow(out + y * P, previousOutput_ + y * P, width_);
}

// ---- mode 1: field blend ----

void DeinterlaceEngine::ProcessBlend(uint8_t* out, uint8_t o, uint8_t p) {
    (void)p;
    const int n = height_ / 2, w = width_, cw = width_ / 2;
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    uint8_t* ov = out + P * paddedHeight_;
    uint8_t* ou = out + P * paddedHeight_ * 5 / 4;
    if (!doubleRate_) {
        BlendFieldsFrame(out);
        for (int r = 0; r < n; ++r) {
            k_->AverageRow(fieldV_[0] + r * C, fieldV_[1] + r * C, ov + r * C, cw);
            k_->AverageRow(fieldU_[0] + r * C, fieldU_[1] + r * C, ou + r * C, cw);
        }
        return;
    }
    // The standing weave: each output refreshes its own field's rows, the
    // others still hold the field just before it in time.
    const bool fresh = !historyValid_ || previousMode_ != 1;
    for (int f = 0; f < 2; ++f) {
        // Output o = 1 brings in field 0 and o = 0 field 1. With p = 1 the first output thus pairs
        // the new field 0 with the previous frame's field 1, and the second output adds the new
        // field 1.
        if (!(fresh || (f == 0 ? o == 1 : o == 0))) continue;
        CopyRows(Luma(f), P, weaveY_ + f * P, 2 * P, w, n);
        CopyRows(fieldV_[f], C, weaveV_ + f * C, 2 * C, cw, n);
        CopyRows(fieldU_[f], C, weaveU_ + f * C, 2 * C, cw, n);
    }
    RunBlendStage(weaveY_, out);
    // The stage leaves out the first and last rows, which lack a neighbour on one side.
    BlendEdgeRows(weaveY_, out, w, height_, pitch_);
    for (int r = 0; r < n; ++r) {
        k_->AverageRow(weaveV_ + 2 * r * C, weaveV_ + (2 * r + 1) * C, ov + r * C, cw);
        k_->AverageRow(weaveU_ + 2 * r * C, weaveU_ + (2 * r + 1) * C, ou + r * C, cw);
    }
}

// blend(weave(A, B)) without forming the weave.
void DeinterlaceEngine::BlendFieldsFrame(uint8_t* out) {
    const int n = height_ / 2, w = width_;
    const ptrdiff_t P = pitch_;
    const uint8_t* A = Luma(0);
    const uint8_t* B = Luma(1);
    // For k = 2 the second call writes row 5 from field 0's row 2, field 1's row 2 and field 0's
    // row 3, which are frame rows 4, 5 and 6.
    for (int k = 0; k < n; ++k) {
        const uint8_t* a = A + k * P;
        const uint8_t* b = B + k * P;
        // Row 2k between field B's rows k - 1 and k; row 0 mirrors row 1.
        k_->BlendRow(k > 0 ? b - P : b, a, k > 0 ? b : a, out + 2 * k * P, w);
        // Row 2k + 1 between field A's rows k and k + 1; the last row mirrors.
        k_->BlendRow(a, b, k + 1 < n ? a + P : b, out + (2 * k + 1) * P, w);
    }
}

// Passes the rows in the same order as BlendFieldsFrame does at its edges, so both paths treat
// them alike. The picture needs at least two rows.
void DeinterlaceEngine::BlendEdgeRows(const uint8_t* src, uint8_t* dst, int width, int height, int stride) {
    const ptrdiff_t S = stride;
    const uint8_t* last = src + (height - 1) * S;
    k_->BlendRow(src + S, src, src, dst, width);
    k_->BlendRow(last - S, last, last, dst + (height - 1) * S, width);
}

// Source and target must be different buffers: a job reads rows above and below its own, which
// other jobs would already have blended in place.
void DeinterlaceEngine::RunBlendStage(const uint8_t* src, uint8_t* dst) {
    for (int i = 0; i < workerCount_; ++i) {
        DeinterlaceJob& j = jobs_[i];
        j.src = src;
        j.dst = dst;
        j.width = width_;
        j.rows = height_;
        j.srcStride = j.dstStride = pitch_;
    }
    RunStage(3);
}

// Every job runs the stage; the caller waits for all before going on.
void DeinterlaceEngine::RunStage(int stage) {
    // Set before any job starts, because WorkerJob reads it to choose its work. One engine can
    // therefore run just one stage at a time.
    stage_ = stage;
    RunBands(tasks_.get(), workerCount_);
}

void DeinterlaceEngine::WorkerJob(void* job) {
    auto* j = static_cast<DeinterlaceJob*>(job);
    DeinterlaceEngine* e = j->owner;
    // Stages 1 and 2 differ in the masked flag alone: 1 serves single rate and 2 double rate.
    switch (e->stage_) {
    case 1: e->InterpolateRows(*j, 1); break;
    case 2: e->InterpolateRows(*j, 0); break;
    default: e->BlendRows121(*j); break;
    }
}

// Rows 1 .. rows - 2 of the blend, this worker's rows interleaved with the
// others'.
void DeinterlaceEngine::BlendRows121(const DeinterlaceJob& j) {
    const ptrdiff_t S = j.srcStride, D = j.dstStride;
    // Starts one row down so that the row above exists; with 4 workers job 0 takes rows 1, 5, 9.
    for (int y = j.index + 1; y < j.rows - 1; y += workerCount_) {
        const uint8_t* m = j.src + y * S;
        k_->BlendRow(m - S, m, m + S, j.dst + y * D, j.width);
    }
}

// Every byte of the packed rows is blended with the bytes above and below;
// chroma is the average of the two blended rows of a pair.
void DeinterlaceEngine::ProcessYuy2Direct(const uint8_t* src, int stride, uint8_t* out) {
    const int h = height_, w = width_, bytes = 2 * width_;
    const ptrdiff_t S = 2 * static_cast<ptrdiff_t>(stride), P = pitch_, C = pitch_ / 2;
    uint8_t* ov = out + P * paddedHeight_;
    uint8_t* ou = out + P * paddedHeight_ * 5 / 4;
    // The scratch holds two blended rows of up to twice the pitch each, and their average behind
    // them from 4 * P on.
    uint8_t* b[2] = {rowScratch_, rowScratch_ + 2 * P};
    uint8_t* avg = rowScratch_ + 4 * P;
    for (int r = 0; r < h / 2; ++r) {
        for (int i = 0; i < 2; ++i) {
            const int y = 2 * r + i;
            const uint8_t* m = src + y * S;
            // The edge rows take the one neighbour they have and themselves.
            const uint8_t* above = y == 0 ? m + S : m - S;
            const uint8_t* below = (y == 0 || y + 1 == h) ? m : m + S;
            // Bytes at the same place in neighbouring rows are the same component, so the packed
            // row can be blended whole, luma and chroma together.
            k_->BlendRow(above, m, below, b[i], bytes);
            uint8_t* dy = out + y * P;
            for (int x = 0; x < w; ++x) dy[x] = b[i][2 * x];
        }
        k_->AverageRow(b[0], b[1], avg, bytes);
        // For x = 3, U comes from byte 13 and V from byte 15 of the averaged row.
        for (int x = 0; x < w / 2; ++x) {
            ou[r * C + x] = avg[4 * x + 1];
            ov[r * C + x] = avg[4 * x + 3];
        }
    }
}

// ---- field processing ----

uint8_t* DeinterlaceEngine::ExtractField(const uint8_t* src, uint32_t fourCC, uint32_t stride, int inputHeight,
                                         uint8_t parity) {
    // The result points into the engine's own buffer and lasts until the next call overwrites it
    // or the buffers are freed; null means the frame was refused or memory ran out.
    const int w = width_, h = height_;
    const int s = static_cast<int>(std::min<uint32_t>(stride, 1u << 20));
    if (!src || !Readable(fourCC) || w < 2 || h < 2 || s < w || inputHeight < h) return nullptr;
    if (!extractionAllocated_ && !AllocateExtraction()) return nullptr;
    const int n = h / 2, f16 = Pad16(n);
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    uint8_t* dy = extractBuffer_;
    uint8_t* dv = dy + P * f16;
    uint8_t* du = dy + P * f16 * 5 / 4;
    // A set parity selects the even rows.
    const int first = parity ? 0 : 1;
    if (fourCC == kYUY2) {
        const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(s);
        for (int k = 0; k < n; ++k) {
            const uint8_t* r = src + (first + 2 * k) * row;
            for (int x = 0; x < w; ++x) dy[k * P + x] = r[2 * x];
        }
        // Packed input has chroma on all rows, so every second row of the field is taken to halve
        // it. With first = 1 and j = 2 that is frame row 9.
        for (int j = 0; j < n / 2; ++j) {
            const uint8_t* r = src + (first + 4 * j) * row;
            for (int i = 0; i < w / 2; ++i) {
                du[j * C + i] = r[4 * i + 1];
                dv[j * C + i] = r[4 * i + 3];
            }
        }
        return extractBuffer_;
    }
    const ptrdiff_t S = s;
    CopyRows(src + first * S, 2 * S, dy, P, w, n);
    const uint8_t* a = src + S * h;
    const uint8_t* b = src + S * h * 5 / 4;
    const uint8_t* sv = fourCC == kIYUV ? b : a;
    const uint8_t* su = fourCC == kIYUV ? a : b;
    // Chroma rows are S / 2 apart, so every other one is 2 * (S / 2) on, not S
    // (they differ for an odd stride).
    const ptrdiff_t S2 = S / 2;
    CopyRows(sv + first * S2, 2 * S2, dv, C, w / 2, n / 2);
    CopyRows(su + first * S2, 2 * S2, du, C, w / 2, n / 2);
    return extractBuffer_;
}

VideoFrame* DeinterlaceEngine::OutputField(VideoFrame* frame, uint8_t parity) {
    // Returns the frame itself when there is nothing to pair or it does not fit, null after a
    // first field, and the joined frame after the second.
    if (!fieldPairInput_ || !frame) return frame;
    const int ow = outputWidth_, oh = outputHeight_;
    const FrameInfo& fi = frame->info;
    const PlaneSet& ps = frame->planes;
    // The picture must be a field of the output size at least.
    if (ow < 2 || oh < 4 || !ps.innerY || !ps.innerU || !ps.innerV || fi.width < ow || fi.height < oh / 2 ||
        fi.pitch < ow) {
        if (DumpInfo()) DebugLog(L"DeinterlaceEngine::OutputField: %dx%d does not fit", fi.width, fi.height);
        return frame;
    }
    // Without the pair buffer the field goes on as it is.
    if (!extractionAllocated_ && !AllocateExtraction()) return frame;
    const ptrdiff_t W = ow, FP = fi.pitch;
    uint8_t* pairY = pairBuffer_;
    uint8_t* pairV = pairBuffer_ + W * oh;
    uint8_t* pairU = pairBuffer_ + W * oh * 5 / 4;
    // The second picture fills the rows the first left, whatever its parity.
    if (!secondFieldPending_) firstFieldEven_ = parity != 0;
    // The parity argument counts for the first field alone; two fields of equal parity still fill
    // the whole picture.
    const bool evenRows = secondFieldPending_ ? !firstFieldEven_ : firstFieldEven_;
    // The pair buffer has no padding, so its pitch is the output width. One chroma row is half of
    // that, which makes offset / 2 one chroma row and W a step of two.
    const ptrdiff_t offset = evenRows ? 0 : W;
    CopyRows(ps.innerY, FP, pairY + offset, 2 * W, ow, oh / 2);
    CopyRows(ps.innerV, FP / 2, pairV + offset / 2, W, ow / 2, oh / 4);
    CopyRows(ps.innerU, FP / 2, pairU + offset / 2, W, ow / 2, oh / 4);
    if (!secondFieldPending_) {
        secondFieldPending_ = 1;
        return nullptr;
    }
    // pairFrame_ belongs to the engine and points into pairBuffer_, so the caller must be done
    // with it before the next field arrives.
    pairFrame_.info.width = ow;
    pairFrame_.info.height = oh;
    pairFrame_.info.pitch = ow;
    pairFrame_.planes.buffer = pairFrame_.planes.y = pairFrame_.planes.innerY = pairY;
    pairFrame_.planes.u = pairFrame_.planes.innerU = pairU;
    pairFrame_.planes.v = pairFrame_.planes.innerV = pairV;
    secondFieldPending_ = 0;
    return &pairFrame_;
}

} // namespace qz
