#include "pipeline/FrameRateConverter.h"

#include <algorithm>

#include "platform/System.h"

namespace qz {

namespace {

// Motion search settings of the bordered input luma.
constexpr int kSearchRange = 128;
constexpr int kSearchBorderBlocks = 1;

} // namespace

FrameRateConverter::FrameRateConverter(int workerCount) : parallel_(workerCount > 1) {
    motionArgs_.owner = this;
    motionArgs_.search = &forwardSearch_;
    // Started() reports a thread that did not start.
    (void)motionThread_.Start(&FrameRateConverter::MotionRoutine, &motionArgs_);
}

FrameRateConverter::~FrameRateConverter() { Stop(); }

void FrameRateConverter::MotionRoutine(void* arg) {
    auto* args = static_cast<MotionArgs*>(arg);
    WorkerThread& t = args->owner->motionThread_;
    for (;;) {
        t.wakeEvent.Wait();
        if (t.StopRequested()) return;
        const int64_t start = QueryCounter();
        MotionSearch& search = *args->search;
        search.SetPlanes(args->reference, args->current);
        search.SearchField();
        search.ProjectField(+1);
        args->owner->forwardSearchTicks_.fetch_add(QueryCounter() - start, std::memory_order_relaxed);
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
    if (type == kFrcvt1To1 || !EstimateMotion(inputs.At(1), newer)) return 0;
    return ConversionSchedule(type, inputs.At(1)->startTime, newer->startTime, inputCount, jobs);
}

// The type for the two newest input frames; a change is logged once.
int32_t FrameRateConverter::ChooseConversionType(const FrameQueue& inputs,
                                                 const PipelineSettings::Snapshot& settings) {
    const int64_t t1 = inputs.At(1)->startTime, t0 = inputs.At(0)->startTime;
    int64_t interval = 0;
    FrameInterval(t1, t0, &interval); // a sentinel time gives 0 and type 1TO1
    const bool filmRule = settings.filmMode || settings.sourceMode != 0;
    const int32_t type = qz::ChooseConversionType(t1, t0, settings.frameRate, filmRule);
    NoteConversionType(&frcvtType_, type, interval);
    return type;
}

bool FrameRateConverter::SearchesReady() const {
    const int32_t blocks = (paddedWidth_ / 16) * (paddedHeight_ / 16);
    for (const MotionSearch* m : {&forwardSearch_, &backwardSearch_})
        if (!m->current || !m->projected || m->blockCount != blocks || m->planeWidth != paddedWidth_) return false;
    return true;
}

// Block motion between the previous (older) and the newest (newer) input
// frame on their unenhanced bordered luma, in both directions at once.
bool FrameRateConverter::EstimateMotion(VideoFrame* older, VideoFrame* newer) {
    if (!SearchesReady() || !older->borderPlanes.y || !newer->borderPlanes.y) return false;
    const int64_t start = QueryCounter();
    older->ExtendBorders();
    newer->ExtendBorders();

    forwardSearch_.SetPlanes(newer->borderPlanes.y, older->borderPlanes.y);
    forwardSearch_.PrepareField();
    // The backward direction starts from the same seed and zero-motion costs
    // (a SAD is symmetric); copied before either search runs.
    backwardSearch_.seedX = forwardSearch_.seedX;
    backwardSearch_.seedY = forwardSearch_.seedY;
    for (int32_t i = 0; i < forwardSearch_.blockCount; ++i)
        backwardSearch_.current[i].zeroCost = forwardSearch_.current[i].zeroCost;
    older->seedColumn = forwardSearch_.seedX;
    older->seedRow = forwardSearch_.seedY;
    backwardSearch_.SetPlanes(older->borderPlanes.y, newer->borderPlanes.y);

    if (!parallel_ || !motionThread_.IsRunning()) {
        forwardSearch_.SearchField();
        forwardSearch_.ProjectField(+1);
        backwardSearch_.SearchField();
        backwardSearch_.ProjectField(-1);
    } else {
        motionArgs_.reference = newer->borderPlanes.y;
        motionArgs_.current = older->borderPlanes.y;
        motionThread_.doneEvent.Reset();
        motionThread_.wakeEvent.Set();
        backwardSearch_.SearchField();
        backwardSearch_.ProjectField(-1);
        motionThread_.doneEvent.Wait();
    }

    // Blocks never searched (the border ring) carry no motion.
    const int64_t count = std::min<int64_t>({forwardSearch_.blockCount, older->blockRecordCount,
                                             newer->blockRecordCount});
    for (int64_t i = 0; i < count; ++i) {
        const BlockRecord& f = forwardSearch_.current[i];
        const BlockRecord& b = backwardSearch_.current[i];
        const bool fDone = (f.flags & MotionSearch::kDone) != 0, bDone = (b.flags & MotionSearch::kDone) != 0;
        MotionBlockRecord& n = newer->blockRecords[i];
        MotionBlockRecord& o = older->blockRecords[i];
        n.forwardVector = fDone ? BlockVector{f.mvx, f.mvy} : BlockVector{0, 0};
        n.forwardCost = fDone ? f.cost : 0;
        o.backwardVector = bDone ? BlockVector{b.mvx, b.mvy} : BlockVector{0, 0};
        o.backwardCost = bDone ? b.cost : 0;
    }
    motionTicks_.fetch_add(QueryCounter() - start, std::memory_order_relaxed);
    motionPairs_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void FrameRateConverter::NoteRender(int64_t ticks, bool interpolated) {
    renderTicks_.fetch_add(ticks, std::memory_order_relaxed);
    (interpolated ? interpolatedJobs_ : sourceJobs_).fetch_add(1, std::memory_order_relaxed);
}

FrameRateConverter::Counters FrameRateConverter::CountersForBench() const {
    Counters c;
    c.motionTicks = motionTicks_.load();
    c.motionPairs = motionPairs_.load();
    c.forwardSearchTicks = forwardSearchTicks_.load();
    c.renderTicks = renderTicks_.load();
    c.interpolatedJobs = interpolatedJobs_.load();
    c.sourceJobs = sourceJobs_.load();
    return c;
}

} // namespace qz
