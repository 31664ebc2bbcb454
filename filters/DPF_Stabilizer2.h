#pragma once
#include <atomic>

#include "filters/FilterInterfaces.h"
#include "shell/IDPFilter.h"

namespace qz {

class ThreadPool;

// First chain filter. Stand-in until the stabiliser lands: stores its
// settings and passes every frame on unchanged.
class DPF_Stabilizer2 : public IDPFilter, public IStabilizer2 {
public:
    DPF_Stabilizer2();
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Process(VideoFrame* frame) override;

    int SetEnabled(uint8_t on) override;
    void SetLevel(int32_t crop, float strength) override;
    uint8_t GetEnabled(uint8_t* out) override;
    void Placeholder3() override {}
    void SetSkipDrain(uint8_t skip) override { skipDrain_.store(skip); }
    void SetSideBySide(uint32_t on) override { sideBySide_.store(on); }

    void SetThreadPool(ThreadPool* pool) { pool_ = pool; }

private:
    FrameInfo info_;
    std::atomic<uint8_t> enabled_{0};
    std::atomic<int32_t> crop_{50};
    std::atomic<float> strength_{0.0f};
    std::atomic<uint8_t> skipDrain_{0};
    std::atomic<uint32_t> sideBySide_{0};
    ThreadPool* pool_ = nullptr;
};

} // namespace qz
