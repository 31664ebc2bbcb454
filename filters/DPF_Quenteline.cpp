#include "filters/DPF_Quenteline.h"

#include <cwchar>

namespace qz {

DPF_Quenteline::DPF_Quenteline() : IDPFilter(L"DPF_QZSK") {}

bool DPF_Quenteline::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IQZSK") != 0) return false;
    *out = static_cast<IQZSK*>(this);
    return true;
}

uint32_t DPF_Quenteline::SetFrameInfo(const FrameInfo* fi) {
    if (fi) info_ = *fi;
    return 1;
}

void DPF_Quenteline::Process(VideoFrame* frame) {
    // Stand-in: the stretch warp replaces this pass-through.
    if (next) next->Process(frame);
}

void DPF_Quenteline::SetParams(int32_t ax, int32_t ay, int32_t s, int32_t amount, int32_t balance) {
    params_[0].store(s == 0 ? 0 : ax);
    params_[1].store(s == 0 ? 0 : ay);
    params_[2].store(s);
    params_[3].store(amount);
    params_[4].store(balance);
}

void DPF_Quenteline::GetParams(int32_t* ax, int32_t* ay, int32_t* s, int32_t* amount, int32_t* balance) {
    int32_t* outs[5] = {ax, ay, s, amount, balance};
    for (int i = 0; i < 5; ++i)
        if (outs[i]) *outs[i] = params_[i].load();
}

void DPF_Quenteline::SetCrop(int32_t l, int32_t t, int32_t r, int32_t b) {
    crop_[0].store(l & ~1);
    crop_[1].store(t & ~1);
    crop_[2].store(r & ~1);
    crop_[3].store(b & ~1);
}

} // namespace qz
