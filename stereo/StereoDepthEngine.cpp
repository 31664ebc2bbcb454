#include "stereo/StereoDepthEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/VideoFrame.h"
#include "platform/System.h"
#include "stereo/DepthEstimator.h"

namespace qz {

namespace {

// The strength reaches the renderer as a signed value; beyond 256 its
// disparity is capped anyway, and larger values only overflow its products.
constexpr int32_t kMaxStrength = 256;

uint8_t* AllocZeroed(size_t bytes) {
    return static_cast<uint8_t*>(AlignedAllocZeroed(bytes ? bytes : 1, 16));
}

// The scalers fill `rows` rows of a plane whose buffer holds `bufferRows`:
// the rows between are read by the padding, the motion field and the
// estimator, so they repeat the last scaled row.
void RepeatLastRow(uint8_t* plane, int pitch, int width, int rows, int bufferRows) {
    if (!plane || rows < 1 || width < 1) return;
    const uint8_t* last = plane + static_cast<ptrdiff_t>(rows - 1) * pitch;
    for (int y = rows; y < bufferRows; ++y)
        std::memcpy(plane + static_cast<ptrdiff_t>(y) * pitch, last, static_cast<size_t>(width));
}

// The 4-tap scaler has no tables for a source axis under 4 samples and then
// writes nothing: such a source takes the bilinear kernel, and one sample
// across or down is repeated.
void ScaleAnalysisPlane(FrameResampler& r, const uint8_t* src, uint8_t* dst) {
    if (r.Tap4X() && r.Tap4Y()) r.Resample4Tap(src, dst);
    else if (r.BilinearX() && r.BilinearY()) r.ResampleBilinear(src, dst);
    else r.ResampleNearest(src, dst);
}

} // namespace

void PadPlaneEdges(uint8_t* plane, int width, int height, int border) {
    const int w = width, h = height, b = border;
    if (!plane || b < 1 || w <= 2 * b || h <= 2 * b) return;
    for (int y = b; y < h - b; ++y) {
        uint8_t* row = plane + static_cast<ptrdiff_t>(y) * w;
        std::memset(row, row[b], static_cast<size_t>(b));
        std::memset(row + w - b, row[w - b - 1], static_cast<size_t>(b));
    }
    const uint8_t* top = plane + static_cast<ptrdiff_t>(b) * w;
    for (int y = 0; y < b; ++y) std::memcpy(plane + static_cast<ptrdiff_t>(y) * w, top, static_cast<size_t>(w));
    const uint8_t* bottom = plane + static_cast<ptrdiff_t>(h - b - 1) * w;
    for (int y = h - b; y < h; ++y) std::memcpy(plane + static_cast<ptrdiff_t>(y) * w, bottom, static_cast<size_t>(w));
}

// ---- construction and settings ----

StereoDepthEngine::StereoDepthEngine(int n) : threadCount(std::max(1, n)) {
    estimators = std::make_unique<std::unique_ptr<DepthEstimator>[]>(static_cast<size_t>(threadCount));
    for (int i = 0; i < threadCount; ++i) estimators[static_cast<size_t>(i)] = std::make_unique<DepthEstimator>();
    strength = -1;
    SetStrength(128); // the renderer always starts from 128
}

StereoDepthEngine::~StereoDepthEngine() { FreeBuffers(); }

void StereoDepthEngine::SetStrength(uint32_t s) {
    // The host's raw value read as signed, kept within what the renderer's
    // arithmetic takes. The lock keeps the stored value and the renderer's
    // in step when two host threads set it at once.
    const int32_t v = std::clamp(static_cast<int32_t>(s), 0, kMaxStrength);
    std::lock_guard<std::mutex> g(strengthLock_);
    if (v == strength) return;
    strength = v;
    renderer.SetStrength(static_cast<uint32_t>(v));
}

void StereoDepthEngine::SetPreFilterA(IDPFilter* f) { renderer.SetPreFilterA(f); }

void StereoDepthEngine::SetPreFilterB(IPlaneFilter* f) { renderer.SetPreFilterB(f); }

void StereoDepthEngine::SetRendererFlag(bool flag) { renderer.SetFlag(flag); }

int StereoDepthEngine::GetDisparitySpan() { return renderer.GetDisparitySpan(); }

// ---- set-up for a size ----

void StereoDepthEngine::SetFrameInfo(const FrameInfo* analysis, int pw, int ph, int ow, int oh, int op, int sw,
                                     int sh, int sp) {
    FreeBuffers();
    // The analysis picture sits 16 pixels inside a plane of whole blocks.
    if (!analysis || analysis->width < 1 || analysis->height < 1 || pw % 16 != 0 || ph % 16 != 0 ||
        analysis->width + 32 > pw || analysis->height + 32 > ph)
        return;

    analysisInfo = *analysis;
    analysisWidth = analysis->width;
    analysisHeight = analysis->height;
    outputWidth = ow;
    outputHeight = oh;
    outputPitch = op;
    paddedWidth = pw;
    paddedHeight = ph;
    halfPaddedWidth = pw / 2;

    bool ok = true;
    for (int i = 0; i < threadCount; ++i)
        ok = estimators[static_cast<size_t>(i)]->AllocBuffers(analysis, pw, ph) && ok;
    slots.Refill(threadCount + 2);
    for (int i = 0; i < slots.Size(); ++i) ok = slots.At(i)->AllocBuffers(pw, ph) && ok;

    const size_t planeBytes = static_cast<size_t>(pw) * static_cast<size_t>(ph);
    lastDepth = AllocZeroed(planeBytes);
    previousLuma = AllocZeroed(planeBytes);
    blurWorkStride = (pw + 7) & ~7;
    const size_t blurBytes = static_cast<size_t>(ph + 4) * static_cast<size_t>(blurWorkStride) * sizeof(int16_t);
    blurWork = reinterpret_cast<int16_t*>(AllocZeroed(blurBytes));
    halfPlane = AllocZeroed(planeBytes / 4);
    ok = ok && lastDepth && previousLuma && blurWork && halfPlane;

    renderer.SetFrameInfo(analysis, pw, ph, oh, op, sw, sh, sp);
    ok = motion.Configure(128, 1, pw, ph) && ok;
    sceneDetector.SetGeometry(analysisWidth, analysisHeight, pw);
    if (!ok) {
        FreeBuffers();
        return;
    }
    setUp_ = true;
}

void StereoDepthEngine::EnableAnalysisScalers(bool on, const FrameInfo* source, const FrameInfo* analysis) {
    scalersOn = 0;
    lumaScaler.FreeTables();
    chromaScaler.FreeTables();
    if (!on || !source || !analysis) return;
    lumaScaler.Init(source->width, source->height, source->pitch, analysis->width, analysis->height,
                    analysis->pitch);
    chromaScaler.Init(source->width / 2, source->height / 2, source->pitch / 2, analysis->width / 2,
                      analysis->height / 2, analysis->pitch / 2);
    scalersOn = 1;
}

void StereoDepthEngine::Reset() {
    if (!setUp_) return;
    const size_t records = static_cast<size_t>(paddedWidth / 16) * static_cast<size_t>(paddedHeight / 16);
    for (int i = 0; i < slots.Size(); ++i) {
        DepthSlot* s = slots.At(i);
        s->sceneChange = 0;
        s->activeTop = s->activeBottom = 0;
        s->focusX = s->focusY = 0;
        if (s->records) std::memset(s->records, 0, records * sizeof(BlockRecord));
        s->event.Set();
    }
    focusX = focusY = 0;
    const size_t planeBytes = static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight);
    std::memset(lastDepth, 0, planeBytes);
    std::memset(previousLuma, 0, planeBytes);
    for (int i = 0; i < motion.blockCount; ++i) motion.projected[i].flags = MotionSearch::kEmpty;
}

void StereoDepthEngine::FreeBuffers() {
    setUp_ = false;
    for (int i = 0; i < threadCount; ++i) estimators[static_cast<size_t>(i)]->FreeBuffers();
    slots.Clear();
    renderer.FreeBuffers();
    motion.Release();
    lumaScaler.FreeTables();
    chromaScaler.FreeTables();
    scalersOn = 0;
    AlignedFree(lastDepth);
    AlignedFree(blurWork);
    AlignedFree(previousLuma);
    AlignedFree(halfPlane);
    lastDepth = previousLuma = halfPlane = nullptr;
    blurWork = nullptr;
}

// ---- intake ----

void StereoDepthEngine::PushFrame(VideoFrame* job) {
    if (!job) return;
    job->depthSlot = nullptr;
    if (!setUp_ || !job->nextSource) return;
    PrepareFrames(job);
    const VideoFrame* cur = job->analysisCur;
    if (!cur || !cur->planes.y) return; // no analysis picture: the job carries no slot
    EstimateMotionField(job);

    // The oldest slot is free once the output thread has finished its job;
    // waiting for it bounds the depth jobs in flight to n + 2.
    DepthSlot* slot = slots.Back();
    slot->event.Wait();
    slots.RotateBackToFront();

    const ptrdiff_t interior = static_cast<ptrdiff_t>(16) * paddedWidth + 16;
    slot->sceneChange = sceneDetector.IsSceneChange(previousLuma + interior, cur->planes.y + interior) ? 1 : 0;
    std::memcpy(previousLuma, cur->planes.y, static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight));
    std::memcpy(slot->records, motion.current, static_cast<size_t>(motion.blockCount) * sizeof(BlockRecord));
    job->depthSlot = slot;
}

void StereoDepthEngine::PrepareFrames(VideoFrame* job) {
    VideoFrame* cur = job->nextSource;
    VideoFrame* prev = job->prevSource ? job->prevSource : cur;
    if (!scalersOn) {
        job->analysisPrev = prev;
        job->analysisCur = cur;
        return;
    }
    // Each source frame is scaled once although it serves two jobs, first as
    // the current and then as the previous frame.
    for (VideoFrame* f : {cur, prev}) {
        VideoFrame* child = f ? f->analysisFrame : nullptr;
        if (!child || f->analysisReady) continue;
        if (!child->planes.innerY || !child->planes.innerU || !child->planes.innerV) continue;
        ScaleAnalysisPlane(lumaScaler, f->planes.innerY, child->planes.innerY);
        ScaleAnalysisPlane(chromaScaler, f->planes.innerU, child->planes.innerU);
        ScaleAnalysisPlane(chromaScaler, f->planes.innerV, child->planes.innerV);
        // The buffer rows below the scaled picture (up to the padded plane's
        // bottom border) repeat its last row.
        const int bufferRows = std::min(std::max(analysisInfo.bufferHeight, analysisHeight), paddedHeight - 32);
        const int pitch = analysisInfo.pitch;
        RepeatLastRow(child->planes.innerY, pitch, analysisWidth, analysisHeight, bufferRows);
        RepeatLastRow(child->planes.innerU, pitch / 2, analysisWidth / 2, analysisHeight / 2, bufferRows / 2);
        RepeatLastRow(child->planes.innerV, pitch / 2, analysisWidth / 2, analysisHeight / 2, bufferRows / 2);
        f->analysisReady = 1;
    }
    job->analysisCur = cur->analysisFrame;
    job->analysisPrev = prev ? prev->analysisFrame : nullptr;
}

void StereoDepthEngine::EstimateMotionField(VideoFrame* job) {
    VideoFrame* cur = job->analysisCur;
    if (!cur || !cur->planes.y) return;
    PadPlaneEdges(cur->planes.y, paddedWidth, paddedHeight, 16);
    PadPlaneEdges(cur->planes.u, paddedWidth / 2, paddedHeight / 2, 8);
    PadPlaneEdges(cur->planes.v, paddedWidth / 2, paddedHeight / 2, 8);
    // Vectors point from the current frame into the previous one; each is
    // carried to the block on the far side for the next frame's search.
    motion.SetPlanes(previousLuma, cur->planes.y);
    motion.PrepareField();
    motion.SearchField();
    motion.ProjectField(-1);
}

// ---- worker ----

void StereoDepthEngine::EstimateDepth(int worker, VideoFrame* job) {
    if (!setUp_ || !job || !job->depthSlot || worker < 0 || worker >= threadCount) return;
    estimators[static_cast<size_t>(worker)]->Estimate(job);
}

} // namespace qz
