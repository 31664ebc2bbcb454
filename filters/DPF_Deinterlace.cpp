#include "filters/DPF_Deinterlace.h"

#include <algorithm>
#include <cstring>

namespace qz {

namespace {

const uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');
const uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');

// Planes of a host 4:2:0 picture of stride s and height h.
bool HostPlanes(const uint8_t* src, uint32_t fourCC, int s, int h, const uint8_t** y, const uint8_t** u,
                const uint8_t** v) {
    if (!src || (fourCC != kIYUV && fourCC != kYV12)) return false;
    const size_t luma = static_cast<size_t>(s) * h;
    const uint8_t* first = src + luma;
    const uint8_t* second = first + luma / 4;
    *y = src;
    *u = fourCC == kIYUV ? first : second;
    *v = fourCC == kIYUV ? second : first;
    return true;
}

} // namespace

DPF_Deinterlace::DPF_Deinterlace() : IDPFilter(L"DPF_Deinterlace") {}

DPF_Deinterlace::~DPF_Deinterlace() { AlignedFree(extractBuffer_); }

uint32_t DPF_Deinterlace::SetFrameInfo(const FrameInfo* fi) {
    if (fi) info_ = *fi;
    AlignedFree(extractBuffer_);
    extractBuffer_ = nullptr;
    extractBytes_ = 0;
    historyValid_.store(0);
    return 1;
}

void DPF_Deinterlace::SetOutputSize(uint32_t w, uint32_t h) {
    info_.outputWidth = static_cast<int32_t>(w);
    info_.outputHeight = static_cast<int32_t>(h);
}

void DPF_Deinterlace::SetThreshold(int32_t v) {
    const int64_t t = static_cast<int64_t>(v) + 64;
    threshold_.store(static_cast<int32_t>(std::clamp<int64_t>(t, 0, 255)));
}

void DPF_Deinterlace::SetOptions(uint8_t options) {
    fieldPairInput_.store((options & 8) ? 1 : 0);
    historyValid_.store(0);
}

// Stand-in: line doubling of the chosen field.
bool DPF_Deinterlace::Deinterlace(VideoFrame* in, uint32_t stride, VideoFrame* out, uint8_t outputParity, uint8_t) {
    const int w = info_.width, h = info_.height;
    if (!in || !out || w < 1 || h < 2 || !out->planes.buffer) return false;
    const int s = static_cast<int>(stride);
    if (s < w) return false;
    const uint8_t *sy, *su, *sv;
    if (!HostPlanes(in->planes.buffer, in->fourCC, s, h, &sy, &su, &sv)) return false;
    out->SetSize(w, h);
    const int P = out->info.pitch;
    const int first = outputParity ? 0 : 1; // the field this output frame shows
    for (int y = 0; y < h; ++y) {
        int fy = std::min(((y >> 1) << 1) + first, h - 1);
        std::memcpy(out->planes.innerY + static_cast<ptrdiff_t>(y) * P, sy + static_cast<ptrdiff_t>(fy) * s, w);
    }
    const int cw = w / 2, ch = h / 2;
    for (int y = 0; y < ch; ++y) {
        int fy = std::min(((y >> 1) << 1) + first, ch - 1);
        std::memcpy(out->planes.innerU + static_cast<ptrdiff_t>(y) * (P / 2), su + static_cast<ptrdiff_t>(fy) * (s / 2), cw);
        std::memcpy(out->planes.innerV + static_cast<ptrdiff_t>(y) * (P / 2), sv + static_cast<ptrdiff_t>(fy) * (s / 2), cw);
    }
    out->CopyProperties(in);
    out->info = info_;
    out->SetSize(w, h);
    out->isInterlacedInput = 1;
    out->skipArtifactReduction = in->skipArtifactReduction;
    return true;
}

uint8_t* DPF_Deinterlace::ExtractField(const uint8_t* src, uint32_t fourCC, uint32_t stride, uint8_t parity) {
    const int w = info_.width, h = info_.height;
    const int s = static_cast<int>(stride);
    if (w < 1 || h < 2 || s < w) return nullptr;
    const uint8_t *sy, *su, *sv;
    if (!HostPlanes(src, fourCC, s, h, &sy, &su, &sv)) return nullptr;
    const int P = Pad16(w);
    const int fh = h / 2, f16 = Pad16(fh);
    const size_t bytes = static_cast<size_t>(P) * Pad16(h) * 3 / 2;
    if (!extractBuffer_ || extractBytes_ < bytes) {
        AlignedFree(extractBuffer_);
        extractBuffer_ = static_cast<uint8_t*>(AlignedAlloc(bytes));
        extractBytes_ = extractBuffer_ ? bytes : 0;
        if (!extractBuffer_) return nullptr;
    }
    uint8_t* dy = extractBuffer_;
    uint8_t* dv = dy + static_cast<size_t>(P) * f16;
    uint8_t* du = dy + static_cast<size_t>(P) * f16 * 5 / 4;
    const int first = parity ? 0 : 1;
    for (int y = 0; y < fh; ++y) {
        int row = std::min(first + 2 * y, h - 1);
        std::memcpy(dy + static_cast<ptrdiff_t>(y) * P, sy + static_cast<ptrdiff_t>(row) * s, w);
    }
    const int cw = w / 2, ch = h / 2, cfh = fh / 2;
    for (int y = 0; y < cfh; ++y) {
        int row = std::min(first + 2 * y, ch - 1);
        std::memcpy(du + static_cast<ptrdiff_t>(y) * (P / 2), su + static_cast<ptrdiff_t>(row) * (s / 2), cw);
        std::memcpy(dv + static_cast<ptrdiff_t>(y) * (P / 2), sv + static_cast<ptrdiff_t>(row) * (s / 2), cw);
    }
    return extractBuffer_;
}

VideoFrame* DPF_Deinterlace::OutputField(VideoFrame* frame, uint8_t) { return frame; }

} // namespace qz
