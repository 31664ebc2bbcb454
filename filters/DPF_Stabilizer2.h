#pragma once
// First chain filter. While stabilisation is active it copies each frame
// into its engine's ring and returns; the engine's thread sends the frames
// on later, so every later filter runs on that thread. Inactive, frames
// pass straight through on the caller's thread.
#include <atomic>

#include "common/IDPFilter.h"
#include "filters/FilterInterfaces.h"
#include "filters/Stabilizer.h"
#include "platform/Sync.h"

namespace qz {

class ThreadPool;

class DPF_Stabilizer2 : public IDPFilter, public IStabilizer2 {
public:
    // A start time more than this after the last one (100 ns) is a jump.
    static constexpr int64_t kTimeJump = 1000000;

    DPF_Stabilizer2();
    ~DPF_Stabilizer2() override;
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Process(VideoFrame* frame) override;
    void Reset() override;
    void Drain() override;
    void ReleaseHistory() override;
    void DiscardQueued() override;
    void DrainAndStop() override;

    int SetEnabled(uint8_t on) override;
    void SetLevel(int32_t crop, float strength) override;
    uint8_t GetEnabled(uint8_t* out) override;
    void Placeholder3() override {}
    void SetSkipDrain(uint8_t skip) override { skipDrain_.store(skip); }
    void SetSideBySide(uint32_t on) override { requestedSideBySide_.store(static_cast<int32_t>(on)); }

    void SetThreadPool(ThreadPool* pool) { engine_.SetThreadPool(pool); }
    // The shell's compare mode, handed down whenever the host sets it; read
    // on every frame.
    void SetCompareMode(uint32_t mode) { compareMode_.store(mode); }
    uint32_t CompareMode() const { return compareMode_.load(); }

    // Read-back for tests and diagnostics.
    int32_t RequestedCrop() const { return requestedCrop_.load(); }
    float RequestedStrength() const { return requestedStrength_.load(); }
    int32_t ActiveCrop() const { return activeCrop_.load(); }
    float ActiveStrength() const { return activeStrength_.load(); }
    int32_t ActiveSideBySide() const { return activeSideBySide_.load(); }
    bool EngineRunning() const { return engine_.IsRunning(); }
    // Whether the caller is the engine thread, which runs the later filters
    // and the host's output callback while stabilisation is active.
    bool OnEngineThread() const { return engine_.OnEngineThread(); }
    // Held while a frame is passed on, by the engine thread or the caller.
    // Whoever calls the later filters otherwise holds it too, so that they
    // never run on two threads at once; not while calling into this filter,
    // whose control calls wait for the engine.
    CriticalSection& PassDownLock() { return passDown_; }
    bool PassingThrough() const { return engineFailed_.load(); }
    Stabilizer& Engine() { return engine_; }
    // A start time that is a jump from the last one; stores it.
    bool IsTimeJump(int64_t start);

private:
    static void OnEngineOutput(void* context, uint8_t* ringBuffer, uint8_t* outputBuffer, int32_t frameBytes,
                               int64_t start, int64_t stop, const StabilizerFrameValues* values);
    void SendFrame(uint8_t* ringBuffer, int32_t frameBytes, int64_t start, int64_t stop,
                   const StabilizerFrameValues* values);
    [[nodiscard]] bool AllocateBuffers();
    void FreeBuffers();
    // Initialises the engine for the active values and starts its thread;
    // on failure frames pass on unstabilised.
    void StartEngine();
    void StopEngine(bool drain);
    void PassOn(VideoFrame* frame) {
        std::lock_guard<CriticalSection> g(passDown_);
        if (next) next->Process(frame);
    }

    Stabilizer engine_;
    VideoFrame output_; // set 1 the engine's output, set 3 the unstabilised copy
    std::atomic<uint8_t> skipDrain_{0};
    std::atomic<uint8_t> enabled_{0};
    std::atomic<uint32_t> compareMode_{0};
    std::atomic<int32_t> activeCrop_{0};
    std::atomic<int32_t> requestedCrop_{50};
    std::atomic<float> activeStrength_{0.0f};
    std::atomic<float> requestedStrength_{0.0f};
    int32_t width_ = 0, height_ = 0;
    int32_t alignedPitch_ = 0, alignedHeight_ = 0, frameBytes_ = 0;
    FrameInfo info_;
    std::atomic<int64_t> lastStart_{0};
    std::atomic<int32_t> activeSideBySide_{0};
    std::atomic<int32_t> requestedSideBySide_{0};
    std::atomic<uint8_t> allocated_{0};
    std::atomic<bool> engineFailed_{false};
    uint8_t* outputBuffer_ = nullptr;      // owned
    uint8_t* unprocessedBuffer_ = nullptr; // owned
    CriticalSection passDown_;
};

} // namespace qz
