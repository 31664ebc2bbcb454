/*
 * Filters a planar picture with half-size chroma in place: ringing first, then 8-pixel block
 * edges, then a blend with the previous output along motion vectors. Process brings the picture
 * into a layout padded to multiples of 16, or borrows the caller's planes when they already have
 * it, and RunStages does the work on current_. The result becomes reference_ for the next picture,
 * so calls must come in picture order and one at a time. Worker tasks learn what to do from the
 * shared stage_, which is set before each round starts.
 */
#include "pipeline/ArtifactReducer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/CpuCount.h"
#include "common/FrameInfo.h"
#include "pipeline/ArtifactReducerKernels.h"
#include "platform/System.h"

namespace qz {

namespace {

constexpr int kSearchRange = 31;
constexpr int kMaxTasks = 64;

// w x h samples of a plane into a padded one of pw x ph, the last column and
// row repeated into the padding.
void CopyInPadded(const uint8_t* s, int ss, int w, int h, uint8_t* d, int pw, int ph) {
    // An empty picture has no last column or row to repeat. This happens for the chroma of a
    // picture one pixel wide or high.
    if (w < 1 || h < 1) return;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = d + static_cast<ptrdiff_t>(y) * pw;
        std::memcpy(row, s + static_cast<ptrdiff_t>(y) * ss, static_cast<size_t>(w));
        // For a picture 10 wide the chroma is 5 wide in a row of 8, so columns 5..7 repeat column
        // 4.
        if (pw > w) std::memset(row + w, row[w - 1], static_cast<size_t>(pw - w));
    }
    for (int y = h; y < ph; ++y)
        std::memcpy(d + static_cast<ptrdiff_t>(y) * pw, d + static_cast<ptrdiff_t>(h - 1) * pw, static_cast<size_t>(pw));
}

// Writes back only the real picture, so the caller's bytes beyond w in a row stay as they were.
void CopyOut(const uint8_t* s, int ss, int w, int h, uint8_t* d, int ds) {
    if (w < 1 || h < 1) return;
    for (int y = 0; y < h; ++y)
        std::memcpy(d + static_cast<ptrdiff_t>(y) * ds, s + static_cast<ptrdiff_t>(y) * ss, static_cast<size_t>(w));
}

} // namespace

ArtifactReducer::ArtifactReducer() { Init(GlobalCpu().WorkerCount()); }

ArtifactReducer::ArtifactReducer(int taskCount) { Init(taskCount); }

// Each task keeps a pointer to its entry in taskArgs_, and each entry points back to this object.
// Neither the array nor the object may move afterwards.
void ArtifactReducer::Init(int taskCount) {
    k_ = &ArtifactReducerKernelsFor(GlobalCpu().Level());
    taskCount_ = std::clamp(taskCount, 1, kMaxTasks);
    taskArgs_ = std::make_unique<ArtifactTask[]>(static_cast<size_t>(taskCount_));
    tasks_ = std::make_unique<PoolTask[]>(static_cast<size_t>(taskCount_));
    for (int i = 0; i < taskCount_; ++i) {
        taskArgs_[i].index = i;
        taskArgs_[i].owner = this;
        tasks_[i].Init(&ArtifactReducer::WorkerBody, &taskArgs_[i]);
    }
}

ArtifactReducer::~ArtifactReducer() {
    // The tasks go first because they point into taskArgs_, and the planes last because task
    // bodies work on them.
    tasks_.reset();
    taskArgs_.reset();
    FreeBuffers();
}

void ArtifactReducer::SetThreadPool(ThreadPool* pool) {
    for (int i = 0; i < taskCount_; ++i) tasks_[i].SetPool(pool);
}

void ArtifactReducer::FreeBuffers() {
    for (auto*& p : owned_) {
        AlignedFree(p);
        p = nullptr;
    }
    for (int i = 0; i < 3; ++i) current_[i] = reference_[i] = nullptr;
    capacity_ = 0;
    // Zero sizes and motionReady_ = false make the next Process lay everything out again.
    stride_ = rows_ = 0;
    motionReady_ = false;
    motion_.Release();
}

// Drops the history even when the size is unchanged. Process goes by its own width and height
// arguments, so a picture of another size only costs a new layout.
void ArtifactReducer::SetSize(int width, int height) {
    width_ = width;
    height_ = height;
    FreeBuffers();
    if (width < 1 || height < 1) return;
    // Reserved ahead; Process lays out again when this could not.
    (void)Layout(Pad16(width), Pad16(height));
}

// Lays both plane sets out for pictures of stride x rows, growing the
// buffers when they are too small, and sizes the motion search for them.
// The history of another layout means nothing here: it is reset.
bool ArtifactReducer::Layout(int stride, int rows) {
    const size_t luma = static_cast<size_t>(stride) * static_cast<size_t>(rows);
    // Buffers only grow. Each holds luma plus two quarter-size chroma planes, hence 3/2.
    if (luma > capacity_) {
        for (auto*& p : owned_) {
            AlignedFree(p);
            p = static_cast<uint8_t*>(AlignedAlloc(luma * 3 / 2, 16));
        }
        // If either allocation fails, the capacity counts as 0, so the next attempt frees and
        // allocates both again.
        capacity_ = (owned_[0] && owned_[1]) ? luma : 0;
    }
    motionReady_ = capacity_ != 0 && motion_.Configure(kSearchRange, 0, stride, rows);
    if (!motionReady_) {
        stride_ = rows_ = 0;
        return false;
    }
    stride_ = stride;
    rows_ = rows;
    // At most 15 luma rows and 8 rows of each chroma plane under a picture.
    belowPicture_.resize(static_cast<size_t>(stride) * 23);
    for (int s = 0; s < 2; ++s) {
        uint8_t** set = s == 0 ? current_ : reference_;
        set[0] = owned_[s];
        set[1] = owned_[s] + luma;
        set[2] = owned_[s] + luma + luma / 4;
    }
    Reset();
    return true;
}

// Empties the projected motion records and paints both plane sets black (luma 0, neutral chroma
// 128), so the next picture sees nothing of the old ones.
void ArtifactReducer::Reset() {
    if (motionReady_)
        for (int i = 0; i < motion_.blockCount; ++i) motion_.projected[i].flags = MotionSearch::kEmpty;
    if (!current_[0]) return;
    const size_t luma = static_cast<size_t>(stride_) * static_cast<size_t>(rows_);
    for (uint8_t** set : {current_, reference_}) {
        std::memset(set[0], 0, luma);
        std::memset(set[1], 128, luma / 4);
        std::memset(set[2], 128, luma / 4);
    }
}

void ArtifactReducer::Process(uint8_t* Y, uint8_t* U, uint8_t* V, const int32_t params[], int pitch, int width,
                              int height, int paddedRows) {
    const int quality = params ? params[1] : 0;
    // Leaves the picture and the history untouched; when filtering resumes, the reference is still
    // the last filtered picture.
    if (quality <= 0) return;
    if (!Y || !U || !V || width < 1 || height < 1 || pitch < width) return;
    const int stride = Pad16(width), rows = Pad16(height);
    if ((stride != stride_ || rows != rows_ || !motionReady_) && !Layout(stride, rows)) return;
    const size_t luma = static_cast<size_t>(stride) * static_cast<size_t>(rows);

    // Working in place needs rows without gaps and memory for the padded height. At 1920 x 1080
    // rows is 1088, so paddedRows must be at least 1088. A height of 2 or more ensures a last
    // chroma row to repeat.
    if (pitch == width && width % 16 == 0 && (height % 16 == 0 || (paddedRows >= rows && height >= 2))) {
        // The picture already has the padded layout: work on it directly.
        // Rows under the picture are set aside and filled as the copy path
        // pads them (the last row repeated), then given back.
        uint8_t* planes[3] = {Y, U, V};
        const int planeWidth[3] = {stride, stride / 2, stride / 2};
        const int pictureRows[3] = {height, height / 2, height / 2}, planeRows[3] = {rows, rows / 2, rows / 2};
        uint8_t* kept = belowPicture_.data();
        for (int i = 0; i < 3; ++i) {
            const size_t w = static_cast<size_t>(planeWidth[i]);
            uint8_t* last = planes[i] + static_cast<size_t>(pictureRows[i] - 1) * w;
            for (int y = pictureRows[i]; y < planeRows[i]; ++y, kept += w) {
                uint8_t* row = planes[i] + static_cast<size_t>(y) * w;
                std::memcpy(kept, row, w);
                std::memcpy(row, last, w);
            }
        }
        uint8_t* own[3] = {current_[0], current_[1], current_[2]};
        // The stages only look at current_, so pointing it at the caller's planes is enough; the
        // own buffers are put back below.
        for (int i = 0; i < 3; ++i) current_[i] = planes[i];
        RunStages(quality);
        // The caller's planes cannot be swapped in as the reference, so they are copied. This
        // comes before the rows below are restored, so that the reference keeps the filtered
        // padding, as on the copy path.
        std::memcpy(reference_[0], Y, luma);
        std::memcpy(reference_[1], U, luma / 4);
        std::memcpy(reference_[2], V, luma / 4);
        for (int i = 0; i < 3; ++i) current_[i] = own[i];
        // Walks the saved rows in the same order as they were stored, since kept is only a running
        // position.
        kept = belowPicture_.data();
        for (int i = 0; i < 3; ++i) {
            const size_t w = static_cast<size_t>(planeWidth[i]);
            for (int y = pictureRows[i]; y < planeRows[i]; ++y, kept += w)
                std::memcpy(planes[i] + static_cast<size_t>(y) * w, kept, w);
        }
        return;
    }

    const int cw = width / 2, ch = height / 2;
    CopyInPadded(Y, pitch, width, height, current_[0], stride, rows);
    CopyInPadded(U, pitch / 2, cw, ch, current_[1], stride / 2, rows / 2);
    CopyInPadded(V, pitch / 2, cw, ch, current_[2], stride / 2, rows / 2);
    RunStages(quality);
    CopyOut(current_[0], stride, width, height, Y, pitch);
    CopyOut(current_[1], stride / 2, cw, ch, U, pitch / 2);
    CopyOut(current_[2], stride / 2, cw, ch, V, pitch / 2);
    // The output becomes the reference; the old reference the next working set.
    for (int i = 0; i < 3; ++i) std::swap(current_[i], reference_[i]);
}

// Searches motion between the reference and the unfiltered picture, derives the three strengths
// from it, then runs the stages in order. The planes are handed over on each call because current_
// and reference_ change between pictures.
void ArtifactReducer::RunStages(int quality) {
    motion_.SetPlanes(reference_[0], current_[0]);
    motion_.PrepareField();
    motion_.SearchField();
    motion_.ProjectField(-1);

    const int blocks = (stride_ / 16) * (rows_ / 16);
    int64_t sum = 0;
    for (int i = 0; i < motion_.blockCount; ++i) {
        const BlockRecord& r = motion_.current[i];
        sum += static_cast<int64_t>(r.mvx) * r.mvx + static_cast<int64_t>(r.mvy) * r.mvy;
    }
    // k is the mean squared vector length per 16 x 16 block, so stronger motion allows stronger
    // spatial filtering. With quality 100, a still picture gives dering 4 and deblock 8; k = 3
    // gives dering 6 and deblock 31 (32 capped). The temporal level is 2 in both cases and drops
    // to 0 below quality 32.
    const int k = blocks > 0 ? static_cast<int>(sum / blocks) : 0;
    deringLevel_ = std::min(quality / 16, 4 * k + 4);
    deblockLevel_ = std::min(8 * k + 8, 31);
    temporalLevel_ = (quality + 32) / 64;

    if (deringLevel_ > 0) {
        stage_.store(kDering);
        // One worker takes luma while this thread does both chroma planes; they share no samples.
        // If the task could not be queued, luma is done here as well. The wait is needed because
        // deblocking rewrites the same luma.
        const bool queued = tasks_[0].Run();
        if (!queued) DeringLumaPlane(current_[0], stride_, rows_, deringLevel_);
        DeringChromaPlane(current_[1], stride_ / 2, rows_ / 2, deringLevel_);
        DeringChromaPlane(current_[2], stride_ / 2, rows_ / 2, deringLevel_);
        if (queued) tasks_[0].Wait();
    }
    if (deblockLevel_ > 0) {
        // Rows and columns are separate rounds since both write the same planes, and all bands
        // share one stage_. A round must be finished before the next value is stored.
        stage_.store(kDeblockRows);
        RunAllTasks();
        stage_.store(kDeblockColumns);
        RunAllTasks();
    }
    if (temporalLevel_ >= 1) {
        stage_.store(kBlend);
        RunAllTasks();
    }
    stage_.store(kIdle);
}

void ArtifactReducer::RunAllTasks() {
    RunBands(tasks_.get(), taskCount_);
}

void ArtifactReducer::WorkerBody(void* argument) {
    auto* task = static_cast<ArtifactTask*>(argument);
    ArtifactReducer* self = task->owner;
    switch (self->stage_.load()) {
    case kDering:
        // Dering filters luma as one piece, so only task 0 has work here.
        if (task->index == 0) self->DeringLumaPlane(self->current_[0], self->stride_, self->rows_, self->deringLevel_);
        break;
    case kDeblockRows: self->DeblockRows(task->index); break;
    case kDeblockColumns: self->DeblockColumns(task->index); break;
    case kBlend: self->BlendRows(task->index); break;
    default: break;
    }
}

// Works in 16 x 16 groups of four 8 x 8 blocks, indexed 0 and 1 on top, 2 and 3 below. The group's
// largest range decides whether and how its blocks are filtered, and each block must also pass an
// activity test.
void ArtifactReducer::DeringLumaPlane(uint8_t* plane, int S, int H, int L) const {
    for (int y = 0; y < H; y += 16)
        for (int x = 0; x < S; x += 16) {
            uint8_t* top = plane + static_cast<ptrdiff_t>(y) * S + x;
            uint8_t* bottom = top + static_cast<ptrdiff_t>(8) * S;
            int range[4], mid[4];
            k_->BlockRange16(top, S, &range[0], &mid[0]);
            k_->BlockRange16(bottom, S, &range[2], &mid[2]);
            const int M = std::max(std::max(range[0], range[1]), std::max(range[2], range[3]));
            // At L = 4 a group with a range under 12 is skipped, and one of 12..15 is filtered
            // with mid values of 0.
            if (M < 16 - L) continue;
            if (M < 16) std::fill(mid, mid + 4, 0);
            if (M >= 64) {
                // Beside a strong edge, the flat blocks take over the mid value of the block with
                // the largest range, the first one on a tie.
                const int shared = mid[std::find(range, range + 4, M) - range];
                for (int b = 0; b < 4; ++b)
                    if (range[b] < 32) mid[b] = shared;
            }
            // A higher level lowers the bar: 720 at L = 1, 576 at L = 4.
            const int threshold = 768 - 48 * L;
            const int right = x + 16 == S ? 1 : 0;
            for (int half = 0; half < 2; ++half) {
                uint8_t* p = half ? bottom : top;
                const int by = y + 8 * half;
                int activity[2];
                k_->BlockActivity16(p, S, right, by + 8 == H ? 1 : 0, activity);
                for (int b = 0; b < 2; ++b) {
                    if (activity[b] <= threshold) continue;
                    const int bx = x + 8 * b;
                    const int edges = (bx == 0 ? kDeringLeft : 0) | (bx + 8 == S ? kDeringRight : 0) |
                                      (by == 0 ? kDeringTop : 0) | (by + 8 == H ? kDeringBottom : 0);
                    k_->DeringBlock8(p + 8 * b, S, mid[2 * half + b], L, edges);
                }
            }
        }
}

// Simpler than luma: each 8 x 8 block is judged alone, without the activity test and with half the
// range limits. At L = 4 a range under 6 is skipped, and 6 or 7 is filtered with mid 0.
void ArtifactReducer::DeringChromaPlane(uint8_t* plane, int W, int H, int L) const {
    if (H < 1) return;
    for (int y = 0; y + 8 <= H; y += 8)
        for (int x = 0; x + 8 <= W; x += 8) {
            uint8_t* p = plane + static_cast<ptrdiff_t>(y) * W + x;
            int range, mid;
            k_->BlockRange8(p, W, &range, &mid);
            if (range < 8 - L / 2) continue;
            if (range < 8) mid = 0;
            const int edges = (x == 0 ? kDeringLeft : 0) | (x + 8 == W ? kDeringRight : 0) |
                              (y == 0 ? kDeringTop : 0) | (y + 8 == H ? kDeringBottom : 0);
            k_->DeringBlock8(p, W, mid, L, edges);
        }
}

// Horizontal edges 8 rows apart change only the rows next to the edge and
// read four on each side, so interleaved edge rows never meet.
void ArtifactReducer::DeblockRows(int i) {
    const int n = taskCount_, S = stride_, QP = deblockLevel_;
    // Starts at row 8 because row 0 has no neighbour above. With 4 tasks, task 1 takes edges 16,
    // 48, 80 and so on, so each edge belongs to exactly one task.
    for (int y = 8 + 8 * i; y < rows_; y += 8 * n) k_->DeblockHorizontalEdge(current_[0] + static_cast<ptrdiff_t>(y) * S, S, S, QP);
    const int C = S / 2;
    for (int p = 1; p <= 2; ++p)
        for (int y = 8 + 8 * i; y < rows_ / 2; y += 8 * n)
            k_->DeblockHorizontalEdge(current_[p] + static_cast<ptrdiff_t>(y) * C, C, C, QP);
}

void ArtifactReducer::DeblockColumns(int i) {
    const int n = taskCount_, S = stride_, QP = deblockLevel_;
    // Tasks take turns at strips of four rows: of 4 tasks, task 1 starts its strips at rows 4, 20,
    // 36. Filtering across vertical edges stays within a row, so the strips are independent.
    for (int y = 4 * i; y < rows_; y += 4 * n) k_->DeblockVerticalEdges(current_[0] + static_cast<ptrdiff_t>(y) * S, S, S, QP);
    const int C = S / 2;
    // A chroma plane 8 samples wide has no inner edge.
    if (C <= 8) return;
    for (int p = 1; p <= 2; ++p)
        for (int y = 4 * i; y < rows_ / 2; y += 4 * n)
            k_->DeblockVerticalEdges(current_[p] + static_cast<ptrdiff_t>(y) * C, C, C, QP);
}

// Blends the 16 x 16 blocks of every n-th block row with the previous output. A task writes only
// its own blocks of current_ and reads reference_, which no task changes, so the bands need no
// order.
void ArtifactReducer::BlendRows(int i) {
    const int n = taskCount_, S = stride_, C = S / 2;
    const int across = motion_.blocksAcross;
    for (int r = i; r < rows_ / 16; r += n)
        for (int c = 0; c < across; ++c) {
            const BlockRecord& rec = motion_.current[r * across + c];
            const int s = std::min(rec.activity / 256, temporalLevel_);
            // Blocks with activity under 256 get strength 0 and are left alone, as are those whose
            // vector is 16 or more pixels long.
            if (s <= 0 || rec.mvx * rec.mvx + rec.mvy * rec.mvy >= 256) continue;
            bool displaced = true, weak = false;
            // A close match at the vector is averaged there. Otherwise a fair match at the same
            // position wins, and a middling match at the vector gets the weak blend. With cost
            // 500, zeroCost 700 averages in place and zeroCost 900 blends weakly; cost 2000 with
            // zeroCost 900 is skipped.
            if (rec.cost < 384) {
            } else if (rec.zeroCost < 768) {
                displaced = false;
            } else if (rec.cost < 1536) {
                weak = true;
            } else {
                continue;
            }
            const int mx = displaced ? rec.mvx : 0, my = displaced ? rec.mvy : 0;
            uint8_t* y = current_[0] + static_cast<ptrdiff_t>(16 * r) * S + 16 * c;
            const uint8_t* ry = reference_[0] + static_cast<ptrdiff_t>(16 * r + my) * S + 16 * c + mx;
            const ptrdiff_t co = static_cast<ptrdiff_t>(8 * r) * C + 8 * c;
            // Chroma moves by half the luma vector, cut toward zero: -5 becomes -2.
            const ptrdiff_t rco = static_cast<ptrdiff_t>(8 * r + my / 2) * C + 8 * c + mx / 2;
            if (weak) {
                k_->BlendBlock16Weak(y, ry, S, s);
                k_->BlendBlock8Weak(current_[1] + co, reference_[1] + rco, C, s);
                k_->BlendBlock8Weak(current_[2] + co, reference_[2] + rco, C, s);
            } else {
                k_->BlendBlock16Avg(y, ry, S, s);
                k_->BlendBlock8Avg(current_[1] + co, reference_[1] + rco, C, s);
                k_->BlendBlock8Avg(current_[2] + co, reference_[2] + rco, C, s);
            }
        }
}

} // namespace qz
