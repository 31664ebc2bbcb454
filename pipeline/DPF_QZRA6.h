#pragma once
#include <atomic>

#include "pipeline/LightingInterfaces.h"
#include "shell/IDPFilter.h"

namespace qz {

class ThreadPool;

// Lighting and colour filter. Stand-in until the lighting analysis lands:
// it stores its settings and leaves pictures unchanged.
class DPF_QZRA6 : public IDPFilter, public IQZRA6 {
public:
    DPF_QZRA6() : IDPFilter(L"DPF_QZRA6") {}
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    void Process(VideoFrame*) override {} // stand-in: no correction yet
    void Reset() override {}
    void SetThreadPool(ThreadPool* pool) { pool_ = pool; }

    uint8_t GetEnabled(uint8_t* out) override;
    int SetEnabled(uint8_t on) override;
    uint32_t GetLevel(uint32_t* out) override;
    int SetLevel(int32_t level) override;
    void Reserved4() override {}
    void Reserved5() override {}
    void SetSaturationEnabled(uint8_t on) override { saturationEnabled_.store(on); }
    void SetSaturationLevel(uint32_t level) override { saturationLevel_.store(level); }

    uint8_t SaturationEnabled() const { return saturationEnabled_.load(); }
    uint32_t SaturationLevel() const { return saturationLevel_.load(); }

private:
    std::atomic<uint8_t> enabled_{0};
    std::atomic<uint8_t> saturationEnabled_{0};
    std::atomic<int32_t> level_{0};
    std::atomic<uint32_t> saturationLevel_{0};
    ThreadPool* pool_ = nullptr;
};

} // namespace qz
