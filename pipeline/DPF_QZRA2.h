#pragma once
#include <atomic>

#include "common/IDPFilter.h"
#include "pipeline/LightingInterfaces.h"

namespace qz {

// Holder of the lighting settings the shell reads back; it processes no
// pixels in this system.
class DPF_QZRA2 : public IDPFilter, public IQZRA2 {
public:
    DPF_QZRA2() : IDPFilter(L"DPF_QZRA2") {}
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;

    uint8_t GetEnabled(uint8_t* out) override;
    int SetEnabled(uint8_t on) override;
    uint32_t GetLevel(uint32_t* out) override;
    int SetLevel(int32_t level) override;

private:
    std::atomic<uint8_t> enabled_{0};
    std::atomic<int32_t> level_{128};
};

} // namespace qz
