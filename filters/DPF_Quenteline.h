#pragma once
#include <atomic>

#include "filters/FilterInterfaces.h"
#include "shell/IDPFilter.h"

namespace qz {

// Third chain filter (aspect stretch). Stand-in until the stretch lands:
// stores its settings and passes every frame on unchanged.
class DPF_Quenteline : public IDPFilter, public IQZSK {
public:
    DPF_Quenteline();
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Process(VideoFrame* frame) override;

    void ComputeGeometry(int32_t, int32_t) override {}
    void SetParams(int32_t aspectX, int32_t aspectY, int32_t strength, int32_t amount, int32_t balance) override;
    void GetParams(int32_t* aspectX, int32_t* aspectY, int32_t* strength, int32_t* amount, int32_t* balance) override;
    void SetTargetSize(int32_t w, int32_t h) override { targetW_.store(w); targetH_.store(h); }
    void SetCrop(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void NeedsProcessing(uint8_t* out) override { if (out) *out = 0; }

private:
    FrameInfo info_;
    std::atomic<int32_t> params_[5] = {};
    std::atomic<int32_t> targetW_{-1}, targetH_{-1};
    std::atomic<int32_t> crop_[4] = {};
};

} // namespace qz
