#pragma once
#include <cstdint>
#include <mutex>

#include "common/IDPFilter.h"
#include "filters/DeinterlaceEngine.h"

namespace qz {

class ThreadPool;

// Deinterlacer driven directly by the shell's intake (not a chain member).
// Host settings and intake calls meet in the engine under one lock; the
// intake thread holds it for a whole call.
class DPF_Deinterlace : public IDPFilter {
public:
    // workerCount 0: the processor's worker count.
    explicit DPF_Deinterlace(int workerCount = 0);
    ~DPF_Deinterlace() override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Reset() override;

    void SetOutputSize(uint32_t w, uint32_t h);
    void SetInputDenoise(uint8_t on);
    // threshold := clamp(v + 64, 0, 255): the quality of the input denoise.
    void SetThreshold(int32_t v);
    // Bit value 8: the host sends field pairs (for field processing only).
    void SetOptions(uint8_t options);
    void SetMode(uint32_t mode);
    void SetDoubleRate(uint8_t on);
    // Makes one frame of `out` from the host picture in `in`'s set-1 buffer
    // of `inputHeight` rows. False, changing nothing, when it cannot.
    bool Deinterlace(VideoFrame* in, uint32_t stride, int inputHeight, VideoFrame* out, uint8_t outputParity,
                     uint8_t inputParity);
    void SetHistoryValid(uint8_t v);
    // Whether frames of the current format can be deinterlaced (else the
    // shell passes them on as progressive).
    bool CanDeinterlace();
    // Field-pair input is for field processing only.
    bool FieldPairInput();
    // One field of a host picture as a half-height picture; null when the
    // format or layout cannot be read.
    uint8_t* ExtractField(const uint8_t* src, uint32_t fourCC, uint32_t stride, int inputHeight, uint8_t parity);
    VideoFrame* OutputField(VideoFrame* frame, uint8_t parity);
    void SetThreadPool(ThreadPool* pool);

    uint32_t Mode();
    uint8_t DoubleRate();
    int32_t Threshold();
    uint8_t HistoryValid();

private:
    void Reformat(); // the engine from info_ and the options

    std::mutex lock_;
    FrameInfo info_;
    uint8_t fieldPairInput_ = 0;
    int32_t threshold_ = 96;
    DeinterlaceEngine engine_;
};

} // namespace qz
