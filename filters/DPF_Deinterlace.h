#pragma once
#include <atomic>
#include <cstdint>

#include "shell/IDPFilter.h"

namespace qz {

class ThreadPool;

// Deinterlacer driven directly by the shell's intake (not a chain member).
// Stand-in until the deinterlacing engine lands: fields are split by rows
// and line-doubled; settings are stored.
class DPF_Deinterlace : public IDPFilter {
public:
    DPF_Deinterlace();
    ~DPF_Deinterlace() override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Reset() override { historyValid_.store(0); }

    void SetOutputSize(uint32_t w, uint32_t h);
    void SetInputDenoise(uint8_t on) { inputDenoise_.store(on); }
    void SetThreshold(int32_t v);
    void SetOptions(uint8_t options);
    void SetMode(uint32_t mode) { mode_.store(mode); }
    void SetDoubleRate(uint8_t on) { doubleRate_.store(on); }
    // Makes one frame of `out` (sized for the shell's frame) from a field of
    // the host picture in `in`'s set-1 buffer. False when it cannot.
    bool Deinterlace(VideoFrame* in, uint32_t stride, VideoFrame* out, uint8_t outputParity, uint8_t inputParity);
    void SetHistoryValid(uint8_t v) { historyValid_.store(v); }
    // One field of a planar host picture as a half-height picture; null when
    // the format or layout cannot be read.
    uint8_t* ExtractField(const uint8_t* src, uint32_t fourCC, uint32_t stride, uint8_t parity);
    VideoFrame* OutputField(VideoFrame* frame, uint8_t parity);
    void SetThreadPool(ThreadPool* pool) { pool_ = pool; }

    uint32_t Mode() const { return mode_.load(); }
    uint8_t DoubleRate() const { return doubleRate_.load(); }
    int32_t Threshold() const { return threshold_.load(); }
    uint8_t HistoryValid() const { return historyValid_.load(); }

private:
    FrameInfo info_;
    std::atomic<uint32_t> mode_{0};
    std::atomic<uint8_t> doubleRate_{0};
    std::atomic<uint8_t> historyValid_{0};
    std::atomic<uint8_t> inputDenoise_{0};
    std::atomic<uint8_t> fieldPairInput_{0};
    std::atomic<int32_t> threshold_{96};
    uint8_t* extractBuffer_ = nullptr;
    size_t extractBytes_ = 0;
    ThreadPool* pool_ = nullptr;
};

} // namespace qz
