#include "filters/DPF_FileDenoiser.h"

#include <algorithm>
#include <cwchar>

namespace qz {

DPF_FileDenoiser::DPF_FileDenoiser() : IDPFilter(L"DPF_FileDenoiser") {}

bool DPF_FileDenoiser::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IFileDenoiser") != 0) return false;
    *out = static_cast<IFileDenoiser*>(this);
    return true;
}

uint32_t DPF_FileDenoiser::SetFrameInfo(const FrameInfo* fi) {
    if (fi) info_ = *fi;
    return 1;
}

void DPF_FileDenoiser::Process(VideoFrame* frame) {
    // Stand-in: the denoiser engine replaces this pass-through.
    if (next) next->Process(frame);
}

int DPF_FileDenoiser::SetEnabled(uint8_t on) {
    enabled_.store(on);
    return 1;
}

int DPF_FileDenoiser::SetStrength(int s) {
    strength_.store(std::clamp(s, 0, 255));
    return 1;
}

} // namespace qz
