#pragma once
// The stabiliser engine: a ring of 32 frame buffers that the chain thread
// fills and the engine's own thread reads, with the command machine that
// drains, resets and stops it.
//
// Each queued frame is analysed (shot changes, global translation and, in
// the rotating mode, rotation) and the camera path is smoothed over the
// look-ahead window; a frame leaves, cropped, shifted and in the rotating
// mode turned by its correction, once its look-ahead is satisfied (the first
// of a sequence at once, later ones about 30 frames behind).
#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/FrameResampler.h"
#include "common/MotionSearch.h"
#include "common/WorkerThread.h"
#include "filters/CRingBuff2.h"
#include "filters/CropRotateWarper.h"
#include "filters/CropShiftResampler.h"
#include "filters/SceneCutDetector.h"
#include "filters/FrameSlotRecord.h"
#include "platform/Thread.h"

namespace qz {

struct BlockMetricsKernels;
class ThreadPool;

// (context, ring buffer, output buffer, frame bytes, start, stop, values)
using StabilizerOutputCallback = void (*)(void* context, uint8_t* ringBuffer, uint8_t* outputBuffer,
                                          int32_t frameBytes, int64_t start, int64_t stop,
                                          const StabilizerFrameValues* values);

class Stabilizer {
public:
    enum State : int32_t { kDraining = 1, kStreaming = 2, kResetting = 3 };
    enum Command : int32_t { kCommandDrain = 1, kCommandStop = 2, kCommandNone = 3, kCommandReset = 4,
                             kCommandReleaseHistory = 5 };
    static constexpr int32_t kLookAhead = 29;
    // Side-by-side frames narrower than this pass on unstabilised.
    static constexpr int32_t kMinSideBySideWidth = 64;

    // The per-frame steps of a camera path, values[0 .. n - 1], become
    // per-frame corrections within plus or minus `margin` that move the
    // path as little as possible; returns the number of points anchored.
    // Without flush the path may end up to margin - 0.1 short of the
    // camera, so that later frames still have room.
    static int32_t SmoothTrajectory(float* values, int32_t n, int32_t margin, bool flush);
    // One step of the rotation smoothing with strength r: the previous
    // smoothed angle decays by (1 - r), the new angle is added unless the
    // rotation has kept its sign for 31 frames or more; held within +-r.
    static double SmoothAngleStep(double strength, double previousSmoothed, double angle, int32_t streak);

    using Vec = MotionSearch::Vec;
    // The mode of `n` vectors by mean shift from (0, 0), radius 256 shrinking
    // by 0.8 whenever the centre stays; (0, 0) for no vector.
    static void MeanShift(const Vec* vectors, int32_t n, float* cx, float* cy);
    // The frame's translation from the block vectors of the blocks whose
    // mask is 1: up to three modes, each taking the vectors within 4 pixels
    // of it out of the mask; a mode with much less support than the first
    // weighs far less (support cubed over a fifth of the first's, squared).
    // `mask` is worked on; `gathered` has room for `count` vectors.
    static void EstimateGlobalMotion(const Vec* vectors, uint8_t* mask, int32_t count, Vec* gathered, float* dx,
                                     float* dy);
    // One mean shift over every masked vector.
    static void MeanShiftTranslation(const Vec* vectors, const uint8_t* mask, int32_t count, Vec* gathered, float* dx,
                                     float* dy);
    // The rotation (radians) that the masked block vectors of an across x
    // down grid show besides the translation (tx, ty): the mean of the
    // middle third of the sorted per-block angles, 0 with fewer than three.
    // `angles` has room for across * down values.
    static double EstimateRotation(const Vec* vectors, const uint8_t* mask, int32_t across, int32_t down, double tx,
                                   double ty, double* angles);

    Stabilizer();
    ~Stabilizer();
    Stabilizer(const Stabilizer&) = delete;
    Stabilizer& operator=(const Stabilizer&) = delete;

    // Sizes everything for a picture; false when a size is 0 or an
    // allocation fails. Only while the thread is stopped.
    [[nodiscard]] bool Init(int32_t crop, float strength, int32_t width, int32_t height, int32_t word3, int32_t word4);
    // True when the thread runs (already or now), false when it cannot start.
    [[nodiscard]] bool StartThread();

    // Control operations; each returns at once when the thread is stopped.
    // Posts are serialised: one command is in flight at a time.
    void Drain();       // every queued frame output, then streaming again
    void Reset();       // queued frames dropped; nothing analysed until Init
    void EndStream();   // drain, then stop the thread
    void Close();       // queued frames dropped, thread stopped
    void ReleaseLastFrame();
    // Frees every buffer; only while the thread is stopped.
    void ReleaseAll();

    // Producer side (the chain thread). A granted buffer must be committed:
    // the producer lock is held from the grant to CommitWrite.
    uint8_t* GetWriteBuffer(int32_t* count, int32_t* index);
    void CommitWrite(int32_t n);

    void SetMode(int32_t mode) { mode_.store(mode); }
    void SetStereo(int32_t sideBySide) { sideBySide_.store(sideBySide); }
    void SetOutputBuffer(uint8_t* buffer) { outputBuffer_ = buffer; }
    void SetOutputCallback(StabilizerOutputCallback fn, void* context) {
        callback_ = fn;
        callbackContext_ = context;
    }
    void SetThreadPool(ThreadPool* pool);
    void GetLayout(int32_t* alignedPitch, int32_t* alignedHeight, int32_t* frameBytes) const;

    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    // Whether the caller is the engine thread (the output callback's).
    bool OnEngineThread() const { return engineThreadId_.load() == CurrentThreadId(); }
    int32_t Mode() const { return mode_.load(); }
    bool HasLastFrame() const { return savedFrame_ != nullptr; } // while stopped
    CRingBuff2& Ring() { return ring_; }

    // What Init worked out (while stopped).
    int32_t MarginX() const { return marginX_; }
    int32_t MarginY() const { return marginY_; }
    bool HalfSizeAnalysis() const { return halfResolution_ != 0; }
    int32_t AnalysisWidth() const { return analysisWidth_; }
    int32_t AnalysisHeight() const { return analysisHeight_; }
    int32_t AnalysisPitch() const { return analysisPitch_; }
    int32_t AnalysisAlignedHeight() const { return analysisAlignedHeight_; }
    double RotationStrength() const { return rotationStrength_; }
    const CropRotateWarper& Warper() const { return warper_; }

private:
    static void ThreadProc(void* context);
    void Step();
    void AnalyseFrame(bool flush);
    void SmoothPath(int32_t entry, int32_t count, bool flush);
    void OutputFrame(bool release);
    void DiscardAll();
    // The reader-side wait for n entries; false when fewer were granted.
    bool WaitForEntries(int32_t n, int32_t* readPos);
    void ReleaseEntries(int32_t n);
    // The queued frames leave the ring without output.
    void DropQueued();
    void ResetSequence();
    // The engine's half of a command: the post's control signal, the ring
    // emptied when asked, abort cleared, the acknowledge.
    void FinishCommand(bool resetRing);
    // Host side, with the control mutex held.
    void PostLocked(int32_t command);
    void StopThreadLocked();
    void FreeSavedFrame();
    void FreeViewPictures();
    void FreeAnalysis();
    // Analysis steps (engine thread).
    void DownscaleHalf(const uint8_t* frame, uint8_t* half);
    static void CopyPicture420(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                               uint8_t* dstU, uint8_t* dstV, int32_t srcPitch, int32_t dstPitch, int32_t width,
                               int32_t height);
    // The analysis picture of a full frame: the frame itself, its half-size
    // copy (made into `half`), and the left view of either copied into `view`.
    const uint8_t* AnalysisPicture(const uint8_t* frame, uint8_t* half, bool downscale, uint8_t* view);
    // Block search of `current` against `reference`, the mask, and at half
    // size the refinement against the full frames; false when no block is
    // left to measure.
    bool MeasureBlocks(const uint8_t* current, const uint8_t* reference, const uint8_t* fullCurrent,
                       const uint8_t* fullReference);
    void RefineVectorsFullRes(const uint8_t* current, const uint8_t* reference);
    int BlockSad(const uint8_t* current, const uint8_t* reference, int x, int y, int rx, int ry) const;
    // The corrected picture of a ring frame into the output buffer: the
    // whole frame, or each side-by-side view by itself.
    void OutputFrame2D(const uint8_t* src, const FrameSlotRecord& rec);
    void OutputFrameStereo(const uint8_t* src, const FrameSlotRecord& rec);
    // One correction by the mode, between pictures in the warpers' layout.
    void Correct(const uint8_t* src, uint8_t* dst, const FrameSlotRecord& rec, size_t srcPlane, size_t dstPlane);
    FrameSlotRecord* Record(uint8_t* buffer) const {
        return reinterpret_cast<FrameSlotRecord*>(buffer + frameBytes_);
    }

    WorkerThread engine_;
    std::atomic<int32_t> state_{kStreaming};
    std::atomic<int32_t> command_{kCommandNone};
    CRingBuff2 ring_;
    std::atomic<int32_t> mode_{0};
    int32_t frameBytes_ = 0;
    double rotationStrength_ = 0.0;
    int32_t lookAhead_ = kLookAhead;
    StabilizerOutputCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    int32_t width_ = 0, height_ = 0, alignedPitch_ = 0, alignedHeight_ = 0;
    int32_t crop_ = 0;
    int32_t word3_ = -1, word4_ = -1;
    std::atomic<int32_t> sideBySide_{0};
    int32_t sequence_ = 0, flashCount_ = 0, smoothingDelay_ = 2, marginX_ = 0, marginY_ = 0, angleStreak_ = 0;
    uint8_t* outputBuffer_ = nullptr; // the filter's; not owned
    uint8_t* savedFrame_ = nullptr;   // owned: the last frame of a drained sequence, with its record
    // The plane the analysis reads: the picture or its half-size copy, the
    // left view only for side-by-side frames.
    int32_t analysisWidth_ = 0, analysisHeight_ = 0, analysisPitch_ = 0, analysisAlignedHeight_ = 0;
    // Side-by-side work pictures (owned): the two analysis views, a saved
    // one, and one view's output.
    uint8_t* viewPictures_[3] = {nullptr, nullptr, nullptr};
    uint8_t* viewOutput_ = nullptr;
    uint8_t* viewInput_ = nullptr; // one view in the warpers' source layout
    SceneCutDetector cutDetector_;
    MotionSearch search_;
    const BlockMetricsKernels* metrics_;
    int32_t blockCount_ = 0;
    Vec* vectors_ = nullptr;  // owned, per block
    Vec* refined_ = nullptr;
    Vec* gathered_ = nullptr;
    uint8_t* mask_ = nullptr;
    uint8_t* maskCopy_ = nullptr;
    double* angles_ = nullptr;
    CropRotateWarper warper_;
    CropShiftResampler lumaShift_, chromaShift_;
    float span_[CRingBuff2::kEntries] = {}; // SmoothPath's scratch
    // Half-size analysis copies (frames of 960 lines or more).
    uint8_t halfResolution_ = 0;
    int32_t halfWidth_ = 0, halfHeight_ = 0, halfPitch_ = 0, halfAlignedHeight_ = 0;
    uint8_t* halfPictures_[3] = {nullptr, nullptr, nullptr}; // owned: current, previous, older
    FrameResampler halfLuma_, halfChroma_;
    ThreadPool* pool_ = nullptr;

    // Host side: one command in flight; `running_` changes only under it.
    std::mutex control_;
    std::atomic<bool> running_{false};
    // Set while the thread is being stopped: a producer waiting for space
    // gives up instead of waiting for a consumer that is going away.
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> engineThreadId_{0}; // set by the thread itself
    // Held by the producer from GetWritePos to WriteDone, and by the engine
    // around every rewrite of the indices.
    std::mutex producer_;
};

} // namespace qz
