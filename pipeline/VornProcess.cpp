#include "pipeline/VornProcess.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "common/DebugLog.h"
#include "shell/IDPShell.h"

namespace qz {

VornProcess::VornProcess() : IDPFilter(L"DPF_Vorn") {}
VornProcess::~VornProcess() = default;

bool VornProcess::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out) return false;
    if (std::wcscmp(n, L"IVornProcessDVD") == 0) {
        *out = static_cast<IVornProcessDVD*>(this);
        return true;
    }
    if (std::wcscmp(n, L"IVornProcessDVDEx") == 0) {
        *out = static_cast<IVornProcessDVDEx*>(this);
        return true;
    }
    if (std::wcscmp(n, L"IStereoProcess") == 0) {
        *out = static_cast<IStereoProcess*>(this);
        return true;
    }
    return false;
}

uint32_t VornProcess::SetFrameInfo(const FrameInfo* fi) {
    if (!fi) return 0;
    info_ = *fi;
    stereoActive_.store(stereoRequested_.load());
    return 1;
}

void VornProcess::Process(VideoFrame* frame) {
    // Stand-in: the scheduled pipeline replaces this direct delivery.
    if (shell && frame) shell->DeliverOutput(frame);
}

void VornProcess::SetFrameRate(int32_t fps) {
    if (DumpInfo()) DebugLog(L"VornProcess::SetFrameRate(%d)", fps);
    frameRate_.store(fps);
}

uint32_t VornProcess::SetOutputSize(int32_t width, int32_t height) {
    FrameInfo fi = info_;
    fi.outputWidth = width;
    fi.outputHeight = height;
    return SetFrameInfo(&fi);
}

uint32_t VornProcess::GetOutputSize(uint32_t* width, uint32_t* height) {
    const uint32_t w = static_cast<uint32_t>(info_.outputWidth), h = static_cast<uint32_t>(info_.outputHeight);
    if (width) *width = w;
    if (height) *height = h;
    return w;
}

int32_t VornProcess::SetSharpenLevel(int32_t v) {
    sharpenRequest_.store(v);
    sharpenLevel_.store(std::clamp(v, 0, 255));
    return v > 0 ? v : 0;
}

uint32_t VornProcess::GetSharpenLevel(uint32_t* out) {
    const uint32_t v = static_cast<uint32_t>(sharpenRequest_.load());
    if (out) *out = v;
    return v;
}

int32_t VornProcess::SetArtifactLevel(int32_t v) {
    artifactRequest_.store(v);
    artifactLevel_.store(std::clamp(v, 0, 255));
    return v > 0 ? v : 0;
}

uint32_t VornProcess::GetArtifactLevel(uint32_t* out) {
    const uint32_t v = static_cast<uint32_t>(artifactRequest_.load());
    if (out) *out = v;
    return v;
}

uint8_t* VornProcess::ConvertToBuffer(const uint8_t* source, uint32_t, int32_t, uint8_t) {
    return const_cast<uint8_t*>(source);
}

// Stand-in for the format converter: planar 4:2:0 copies only.
void VornProcess::ConvertToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                  uint8_t* destination, uint32_t fourCC, uint8_t) {
    const bool iyuv = fourCC == MakeFourCC('I', 'Y', 'U', 'V');
    const bool yv12 = fourCC == MakeFourCC('Y', 'V', '1', '2');
    if (!source || !destination || (!iyuv && !yv12) || width < 1 || height < 1 || stride < width) return;
    const int pw = Pad16(info_.width), ph = Pad16(info_.height);
    const size_t s = static_cast<size_t>(stride);
    const uint8_t* sy = source;
    const uint8_t* first = source + s * height;
    const uint8_t* second = source + s * height * 5 / 4;
    const uint8_t* su = iyuv ? first : second;
    const uint8_t* sv = iyuv ? second : first;
    uint8_t* dy = destination;
    uint8_t* dv = destination + static_cast<size_t>(pw) * ph;
    uint8_t* du = destination + static_cast<size_t>(pw) * ph * 5 / 4;
    for (int y = 0; y < height; ++y) std::memcpy(dy + static_cast<size_t>(y) * pw, sy + s * y, width);
    for (int y = 0; y < height / 2; ++y) {
        std::memcpy(du + static_cast<size_t>(y) * (pw / 2), su + (s / 2) * y, width / 2);
        std::memcpy(dv + static_cast<size_t>(y) * (pw / 2), sv + (s / 2) * y, width / 2);
    }
}

uint8_t* VornProcess::ConvertRgbInput(const uint8_t* source, uint32_t, int32_t, uint8_t, uint8_t) {
    return const_cast<uint8_t*>(source);
}

} // namespace qz
