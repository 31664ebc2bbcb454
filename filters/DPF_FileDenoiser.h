#pragma once
#include <atomic>
#include <cstddef>

#include "common/FrameInfo.h"
#include "common/IDPFilter.h"
#include "common/VideoFrame.h"
#include "filters/FileDenoiser.h"
#include "filters/FilterInterfaces.h"
#include "platform/Sync.h"

namespace qz {

class ThreadPool;

// Second chain filter: denoises each frame in place while enabled and holds
// no buffers while disabled. With the compare view on it passes a frame of
// its own instead, carrying the picture as it arrived (set 3) beside the
// denoised one (set 1), unless an earlier filter already kept one.
class DPF_FileDenoiser : public IDPFilter, public IFileDenoiser {
public:
    // workers < 1: the processor's worker count.
    explicit DPF_FileDenoiser(int workers = 0);
    ~DPF_FileDenoiser() override;
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Process(VideoFrame* frame) override;
    // Takes effect at the start of the next frame, on the chain's thread.
    void Reset() override;

    int SetEnabled(uint8_t on) override;
    int SetStrength(int strength) override;
    uint8_t GetEnabled() override { return enabled_.load(); }

    void SetThreadPool(ThreadPool* pool) { engine_.SetThreadPool(pool); }
    // The shell's compare mode, handed down whenever the host sets it; read
    // on every frame.
    void SetCompareMode(uint32_t mode) { compareMode_.store(mode); }
    uint32_t CompareMode() const { return compareMode_.load(); }

    // Test aids, for the chain's thread or while no frame is in flight.
    const FileDenoiser& Engine() const { return engine_; }
    bool Allocated() const { return allocated_ != 0; }
    const VideoFrame& CompareFrame() const { return member_; }
    FrameInfo LastFrameInfo();

private:
    [[nodiscard]] bool AllocateBuffers(int width, int height);
    void FreeBuffers();
    [[nodiscard]] bool PrepareCompareFrame(const VideoFrame& frame);

    std::atomic<uint8_t> enabled_{0};
    std::atomic<uint32_t> compareMode_{0};
    uint8_t allocated_ = 0;
    CriticalSection infoLock_;
    FrameInfo info_; // as last set
    // Set by the host's thread, taken by the chain's at the next frame.
    std::atomic<uint8_t> sizeChanged_{0};
    std::atomic<uint8_t> resetPending_{0};
    VideoFrame member_;
    uint8_t* processedCopy_ = nullptr;
    uint8_t* unprocessedCopy_ = nullptr;
    size_t copyBytes_ = 0;
    FileDenoiser engine_;
};

} // namespace qz
