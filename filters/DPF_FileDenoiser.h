#pragma once
#include <atomic>

#include "filters/FilterInterfaces.h"
#include "shell/IDPFilter.h"

namespace qz {

class ThreadPool;

// Second chain filter. Stand-in until the denoiser lands: stores its
// settings and passes every frame on unchanged.
class DPF_FileDenoiser : public IDPFilter, public IFileDenoiser {
public:
    DPF_FileDenoiser();
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Process(VideoFrame* frame) override;
    void Reset() override {}

    int SetEnabled(uint8_t on) override;
    int SetStrength(int strength) override;
    uint8_t GetEnabled() override { return enabled_.load(); }

    void SetThreadPool(ThreadPool* pool) { pool_ = pool; }

private:
    FrameInfo info_;
    std::atomic<uint8_t> enabled_{0};
    std::atomic<int> strength_{0};
    ThreadPool* pool_ = nullptr;
};

} // namespace qz
