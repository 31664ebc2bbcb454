#include "filters/DPF_Stabilizer2.h"

#include <algorithm>
#include <cwchar>

#include "shell/IDPShell.h"

namespace qz {

DPF_Stabilizer2::DPF_Stabilizer2() : IDPFilter(L"DPF_Stabilizer2") { SetLevel(50, 0.0f); }

bool DPF_Stabilizer2::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IStabilizer2") != 0) return false;
    *out = static_cast<IStabilizer2*>(this);
    return true;
}

uint32_t DPF_Stabilizer2::SetFrameInfo(const FrameInfo* fi) {
    if (fi) info_ = *fi;
    return 1;
}

void DPF_Stabilizer2::Process(VideoFrame* frame) {
    // Stand-in: the stabiliser engine replaces this pass-through.
    if (next) next->Process(frame);
}

int DPF_Stabilizer2::SetEnabled(uint8_t on) {
    enabled_.store(on);
    return 1;
}

void DPF_Stabilizer2::SetLevel(int32_t crop, float strength) {
    crop_.store(std::clamp(crop, 0, 100));
    strength_.store(std::min(strength, 0.05f));
}

uint8_t DPF_Stabilizer2::GetEnabled(uint8_t* out) {
    const uint8_t v = enabled_.load();
    if (out) *out = v;
    return v;
}

} // namespace qz
