#include "pipeline/FrameRateConverter.h"

#include <algorithm>
#include <utility>

#include "common/SpinWait.h"
#include "platform/System.h"

namespace qz {

namespace {

// Motion search settings of the bordered input luma.
constexpr int kSearchRange = 128;
constexpr int kSearchBorderBlocks = 1;

} // namespace

FrameRateConverter::FrameRateConverter(int workerCount, std::function<void(int tag)> estimated)
    : parallel_(workerCount > 1), estimated_(std::move(estimated)) {
    motionArgs_.owner = this;
    // Started() reports a thread that did not start; without the conversion
    // thread pairs are estimated on the chain thread.
    (void)motionThread_.Start(&FrameRateConverter::MotionRoutine, &motionArgs_);
    if (parallel_) (void)aheadThread_.Start(&FrameRateConverter::AheadRoutine, this);
}

// MotionRoutine uses motionArgs_ and the tick counters, which are declared after motionThread_ and
// so would be destroyed before it; the thread is stopped while they still exist.
FrameRateConverter::~FrameRateConverter() { Stop(); }

void FrameRateConverter::Stop() {
    WaitAhead();
    aheadThread_.Stop();
    motionThread_.Stop();
}

void FrameRateConverter::AheadRoutine(void* arg) {
    auto* self = static_cast<FrameRateConverter*>(arg);
    WorkerThread& t = self->aheadThread_;
    for (;;) {
        t.wakeEvent.Wait();
        if (t.StopRequested()) return;
        VideoFrame *older = nullptr, *newer = nullptr;
        {
            std::unique_lock<std::mutex> g(self->aheadLock_);
            std::swap(older, self->aheadOlder_);
            std::swap(newer, self->aheadNewer_);
            // Woken by ReleaseAhead: a pair estimated during the hold.
            if (!older) {
                if (self->aheadState_ == AheadState::Estimated && self->aheadWaiters_ == 0 && !self->aheadHeld_)
                    self->DispatchAhead(g);
                continue;
            }
        }
        self->EstimateMotion(older, newer);
        std::unique_lock<std::mutex> g(self->aheadLock_);
        if (self->aheadWaiters_ > 0 || self->aheadHeld_) {
            // A waiter dispatches the pair (it has nothing else to do), or
            // the holder once it has dispatched the pair before this one.
            self->aheadState_ = AheadState::Estimated;
            self->aheadChanged_.notify_all();
            continue;
        }
        self->DispatchAhead(g);
    }
}

// Under the lock, with a pair estimated: its hook outside the lock.
void FrameRateConverter::DispatchAhead(std::unique_lock<std::mutex>& g) {
    aheadState_ = AheadState::Dispatching;
    const int tag = aheadTag_;
    g.unlock();
    if (estimated_) estimated_(tag);
    g.lock();
    aheadState_ = AheadState::Idle;
    aheadChanged_.notify_all();
}

void FrameRateConverter::EstimateAhead(VideoFrame* older, VideoFrame* newer, int tag) {
    {
        std::lock_guard<std::mutex> g(aheadLock_);
        aheadOlder_ = older;
        aheadNewer_ = newer;
        aheadTag_ = tag;
        aheadState_ = AheadState::Estimating;
    }
    aheadThread_.wakeEvent.Set();
}

void FrameRateConverter::WaitAhead() {
    if (!aheadThread_.IsRunning()) return;
    const int64_t start = QueryCounter();
    std::unique_lock<std::mutex> g(aheadLock_);
    ++aheadWaiters_;
    aheadChanged_.wait(g, [this] { return aheadState_ == AheadState::Idle || aheadState_ == AheadState::Estimated; });
    aheadWaitTicks_.fetch_add(QueryCounter() - start, std::memory_order_relaxed);
    if (aheadState_ == AheadState::Estimated) DispatchAhead(g);
    --aheadWaiters_;
}

int FrameRateConverter::TakeAhead() {
    if (!aheadThread_.IsRunning()) return -1;
    const int64_t start = QueryCounter();
    std::unique_lock<std::mutex> g(aheadLock_);
    ++aheadWaiters_;
    aheadChanged_.wait(g, [this] { return aheadState_ == AheadState::Idle || aheadState_ == AheadState::Estimated; });
    aheadWaitTicks_.fetch_add(QueryCounter() - start, std::memory_order_relaxed);
    --aheadWaiters_;
    aheadHeld_ = true;
    if (aheadState_ != AheadState::Estimated) return -1;
    aheadState_ = AheadState::Idle;
    return aheadTag_;
}

// A pair estimated during the hold goes back to the conversion thread: the
// chain thread has dispatched the previous pair's jobs in this intake call,
// and the output queue holds one frame's jobs more than the host keeps.
void FrameRateConverter::ReleaseAhead() {
    if (!aheadThread_.IsRunning()) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(aheadLock_);
        aheadHeld_ = false;
        wake = aheadState_ == AheadState::Estimated && aheadWaiters_ == 0;
    }
    if (wake) aheadThread_.wakeEvent.Set();
}

void FrameRateConverter::MotionRoutine(void* arg) {
    auto* args = static_cast<MotionArgs*>(arg);
    FrameRateConverter& c = *args->owner;
    WorkerThread& t = c.motionThread_;
    for (;;) {
        t.wakeEvent.Wait();
        if (t.StopRequested()) return;
        const int64_t start = QueryCounter();
        c.PrepareRows(args->firstRow, c.forwardSearch_.blocksDown);
        c.rowsPrepared_.Set();
        WaitAfterSpin(c.searchesGo_);
        c.forwardSearch_.SearchField();
        c.forwardSearch_.ProjectField(+1);
        c.WriteForwardRecords(args->newer, args->records);
        c.forwardSearchTicks_.fetch_add(QueryCounter() - start, std::memory_order_relaxed);
        t.doneEvent.Set();
    }
}

void FrameRateConverter::Configure(int32_t paddedWidth, int32_t paddedHeight) {
    paddedWidth_ = paddedWidth;
    paddedHeight_ = paddedHeight;
    // A search that cannot be configured is seen by EstimateMotion (SearchesReady).
    (void)forwardSearch_.Configure(kSearchRange, kSearchBorderBlocks, paddedWidth, paddedHeight);
    (void)backwardSearch_.Configure(kSearchRange, kSearchBorderBlocks, paddedWidth, paddedHeight);
}

void FrameRateConverter::Release() {
    paddedWidth_ = paddedHeight_ = 0;
    forwardSearch_.Release();
    backwardSearch_.Release();
}

// The assignment replaces all flags of a projected block and leaves its vector in place. A context
// without a projected field is passed over.
void FrameRateConverter::ResetPrediction() {
    for (MotionSearch* m : {&forwardSearch_, &backwardSearch_})
        for (int32_t i = 0; m->projected && i < m->blockCount; ++i) m->projected[i].flags = MotionSearch::kEmpty;
}

int FrameRateConverter::Schedule(const FrameQueue& inputs, int32_t inputCount,
                                 const PipelineSettings::Snapshot& settings,
                                 ConversionJob jobs[kMaxConversionJobs]) {
    VideoFrame* newer = inputs.At(0);
    // Counting the frames since the reset keeps a predecessor from before it
    // out of the pair even when its copies still exist.
    const bool pairReady =
        inputCount >= 2 && inputs.Count() >= 2 && newer->hasBorderPlanes && inputs.At(1)->hasBorderPlanes;
    int32_t type = kFrcvt1To1;
    if (!newer->noConversion && settings.frameRate > 0 && pairReady) type = ChooseConversionType(inputs, settings);
    if (type == kFrcvt1To1 || !CanEstimate(inputs.At(1), newer)) return 0;
    return ConversionSchedule(type, inputs.At(1)->startTime, newer->startTime, inputCount, jobs);
}

// The type for the two newest input frames; a change is logged once.
int32_t FrameRateConverter::ChooseConversionType(const FrameQueue& inputs,
                                                 const PipelineSettings::Snapshot& settings) {
    const int64_t t1 = inputs.At(1)->startTime, t0 = inputs.At(0)->startTime;
    int64_t interval = 0;
    FrameInterval(t1, t0, &interval); // a sentinel time gives 0 and type 1TO1
    const bool filmRule = settings.filmMode || settings.sourceMode != 0;
    // The member of the same name hides the free functions, hence the qualifier.
    const int32_t type = qz::ChooseConversionType(t1, t0, settings.frameRate, filmRule);
    NoteConversionType(&frcvtType_, type, interval);
    return type;
}

// Compares each context with the configured size in 16x16 blocks, 1920 x 1088 giving 120 * 68 =
// 8160, so a context that could not be made is noticed here rather than in a search.
bool FrameRateConverter::SearchesReady() const {
    const int32_t blocks = (paddedWidth_ / 16) * (paddedHeight_ / 16);
    for (const MotionSearch* m : {&forwardSearch_, &backwardSearch_})
        if (!m->current || !m->projected || m->blockCount != blocks || m->planeWidth != paddedWidth_) return false;
    return true;
}

bool FrameRateConverter::CanEstimate(const VideoFrame* older, const VideoFrame* newer) const {
    return SearchesReady() && older->borderPlanes.y && newer->borderPlanes.y;
}

void FrameRateConverter::PrepareRows(int32_t firstRow, int32_t endRow) {
    forwardSearch_.PrepareRows(firstRow, endRow);
    // A SAD is symmetric: the backward direction has the same zero-motion
    // costs (the border ring's included, which no search reads).
    const int32_t across = forwardSearch_.blocksAcross;
    const int32_t end = std::min(endRow * across, forwardSearch_.blockCount);
    for (int32_t i = std::max(firstRow, 0) * across; i < end; ++i)
        backwardSearch_.current[i].zeroCost = forwardSearch_.current[i].zeroCost;
}

// Blocks never searched (the border ring) carry no motion.
void FrameRateConverter::WriteRecords(const MotionSearch& search, VideoFrame* frame, int64_t count,
                                      BlockVector MotionBlockRecord::*vector, int32_t MotionBlockRecord::*cost) {
    for (int64_t i = 0; i < count; ++i) {
        const BlockRecord& r = search.current[i];
        const bool done = (r.flags & MotionSearch::kDone) != 0;
        MotionBlockRecord& m = frame->blockRecords[i];
        m.*vector = done ? BlockVector{r.mvx, r.mvy} : BlockVector{0, 0};
        m.*cost = done ? r.cost : 0;
    }
}

void FrameRateConverter::WriteForwardRecords(VideoFrame* newer, int64_t count) const {
    WriteRecords(forwardSearch_, newer, count, &MotionBlockRecord::forwardVector, &MotionBlockRecord::forwardCost);
}

void FrameRateConverter::WriteBackwardRecords(VideoFrame* older, int64_t count) const {
    WriteRecords(backwardSearch_, older, count, &MotionBlockRecord::backwardVector, &MotionBlockRecord::backwardCost);
}

// On their unenhanced bordered luma, in both directions at once. With the
// motion thread the work splits in two: each thread prepares half the block
// rows, then one thread chooses the seed from all rows and each searches one
// direction and writes its frame's records. Every value is what one thread
// alone computes.
void FrameRateConverter::EstimateMotion(VideoFrame* older, VideoFrame* newer) {
    if (!CanEstimate(older, newer)) return;
    const int64_t start = QueryCounter();
    const int64_t records =
        std::min<int64_t>({forwardSearch_.blockCount, older->blockRecordCount, newer->blockRecordCount});
    // Only the first pair after a reset finds its older frame unextended; the
    // chain thread extends the newer one before it hands the pair in.
    older->ExtendBorders();
    newer->ExtendBorders();
    forwardSearch_.SetPlanes(newer->borderPlanes.y, older->borderPlanes.y);
    backwardSearch_.SetPlanes(older->borderPlanes.y, newer->borderPlanes.y);

    // The two threads meet three times a pair, each time for a moment, so
    // each looks for the other briefly before it sleeps.
    const bool split = parallel_ && motionThread_.IsRunning();
    if (!split) {
        PrepareRows(0, forwardSearch_.blocksDown);
    } else {
        motionArgs_.newer = newer;
        motionArgs_.firstRow = forwardSearch_.blocksDown / 2;
        motionArgs_.records = records;
        motionThread_.doneEvent.Reset();
        motionThread_.wakeEvent.Set();
        PrepareRows(0, motionArgs_.firstRow);
        WaitAfterSpin(rowsPrepared_);
    }
    forwardSearch_.ChooseSeed();
    // The backward direction starts from the same seed.
    backwardSearch_.seedX = forwardSearch_.seedX;
    backwardSearch_.seedY = forwardSearch_.seedY;
    older->seedColumn = forwardSearch_.seedX;
    older->seedRow = forwardSearch_.seedY;

    if (!split) {
        forwardSearch_.SearchField();
        forwardSearch_.ProjectField(+1);
        backwardSearch_.SearchField();
        backwardSearch_.ProjectField(-1);
        WriteForwardRecords(newer, records);
        WriteBackwardRecords(older, records);
    } else {
        searchesGo_.Set();
        backwardSearch_.SearchField();
        backwardSearch_.ProjectField(-1);
        WriteBackwardRecords(older, records);
        WaitAfterSpin(motionThread_.doneEvent);
    }
    motionTicks_.fetch_add(QueryCounter() - start, std::memory_order_relaxed);
    motionPairs_.fetch_add(1, std::memory_order_relaxed);
}

void FrameRateConverter::NoteRender(int64_t ticks, bool interpolated) {
    // Workers may call this at the same time, so the totals are atomic; relaxed order is enough
    // because no other data depends on them.
    renderTicks_.fetch_add(ticks, std::memory_order_relaxed);
    (interpolated ? interpolatedJobs_ : sourceJobs_).fetch_add(1, std::memory_order_relaxed);
}

FrameRateConverter::Counters FrameRateConverter::CountersForBench() const {
    Counters c;
    c.motionTicks = motionTicks_.load();
    c.motionPairs = motionPairs_.load();
    c.forwardSearchTicks = forwardSearchTicks_.load();
    c.aheadWaitTicks = aheadWaitTicks_.load();
    c.renderTicks = renderTicks_.load();
    c.interpolatedJobs = interpolatedJobs_.load();
    c.sourceJobs = sourceJobs_.load();
    return c;
}

} // namespace qz
