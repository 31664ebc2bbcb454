/*
 * Puts one lock in front of a deinterlacing engine, so that settings and picture calls never
 * overlap inside it. Setters limit the host's value where it needs a range, then hand it to the
 * engine; frame size, output size and the field-pair option meet in Reformat, which passes the
 * whole format on at once. Picture calls go straight to the engine and hold the lock until it
 * returns, so a settings call waits for the picture in progress.
 */
#include "filters/DPF_Deinterlace.h"

#include <algorithm>

namespace qz {

DPF_Deinterlace::DPF_Deinterlace(int workerCount) : IDPFilter(L"DPF_Deinterlace"), engine_(workerCount) {}

DPF_Deinterlace::~DPF_Deinterlace() = default;

// Call with lock_ held: every caller already has it, and a std::mutex cannot be locked twice by
// one thread.
void DPF_Deinterlace::Reformat() {
    engine_.SetFormat(info_.width, info_.height, info_.outputWidth, info_.outputHeight, fieldPairInput_);
}

uint32_t DPF_Deinterlace::SetFrameInfo(const FrameInfo* fi) {
    std::lock_guard<std::mutex> g(lock_);
    // A null description keeps the old one but still reapplies it; a real one also replaces the
    // sizes set by SetOutputSize.
    if (fi) info_ = *fi;
    Reformat();
    return 1;
}

void DPF_Deinterlace::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    engine_.SetHistoryValid(0);
}

void DPF_Deinterlace::SetOutputSize(uint32_t w, uint32_t h) {
    std::lock_guard<std::mutex> g(lock_);
    // Capped at 65536 while still unsigned, so a huge value cannot turn negative in the cast.
    info_.outputWidth = static_cast<int32_t>(std::min<uint32_t>(w, 1u << 16));
    info_.outputHeight = static_cast<int32_t>(std::min<uint32_t>(h, 1u << 16));
    Reformat();
}

void DPF_Deinterlace::SetInputDenoise(uint8_t on) {
    std::lock_guard<std::mutex> g(lock_);
    engine_.SetInputDenoise(on);
}

void DPF_Deinterlace::SetThreshold(int32_t v) {
    // Added in 64 bits so a v near the int32 limit cannot overflow: 32 gives 96, -100 gives 0, 200
    // gives 255.
    const int64_t t = std::clamp<int64_t>(static_cast<int64_t>(v) + 64, 0, 255);
    std::lock_guard<std::mutex> g(lock_);
    threshold_ = static_cast<int32_t>(t);
    engine_.SetThreshold(threshold_);
}

void DPF_Deinterlace::SetOptions(uint8_t options) {
    std::lock_guard<std::mutex> g(lock_);
    fieldPairInput_ = (options & 8) ? 1 : 0;
    // History is dropped on every call, even when the option keeps its value.
    engine_.SetHistoryValid(0);
    Reformat();
}

void DPF_Deinterlace::SetMode(uint32_t mode) {
    std::lock_guard<std::mutex> g(lock_);
    engine_.SetMode(static_cast<int>(std::min<uint32_t>(mode, 1u << 30)));
}

void DPF_Deinterlace::SetDoubleRate(uint8_t on) {
    std::lock_guard<std::mutex> g(lock_);
    engine_.SetDoubleRate(on);
}

bool DPF_Deinterlace::Deinterlace(VideoFrame* in, uint32_t stride, int inputHeight, VideoFrame* out,
                                  uint8_t outputParity, uint8_t inputParity) {
    std::lock_guard<std::mutex> g(lock_);
    return engine_.Process(in, stride, inputHeight, out, outputParity, inputParity);
}

void DPF_Deinterlace::SetHistoryValid(uint8_t v) {
    std::lock_guard<std::mutex> g(lock_);
    engine_.SetHistoryValid(v);
}

bool DPF_Deinterlace::CanDeinterlace() {
    std::lock_guard<std::mutex> g(lock_);
    return engine_.CanDeinterlace();
}

bool DPF_Deinterlace::FieldPairInput() {
    std::lock_guard<std::mutex> g(lock_);
    return fieldPairInput_ != 0;
}

uint8_t* DPF_Deinterlace::ExtractField(const uint8_t* src, uint32_t fourCC, uint32_t stride, int inputHeight,
                                       uint8_t parity) {
    std::lock_guard<std::mutex> g(lock_);
    return engine_.ExtractField(src, fourCC, stride, inputHeight, parity);
}

VideoFrame* DPF_Deinterlace::OutputField(VideoFrame* frame, uint8_t parity) {
    std::lock_guard<std::mutex> g(lock_);
    return engine_.OutputField(frame, parity);
}

void DPF_Deinterlace::SetThreadPool(ThreadPool* pool) {
    std::lock_guard<std::mutex> g(lock_);
    engine_.SetThreadPool(pool);
}

uint32_t DPF_Deinterlace::Mode() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<uint32_t>(engine_.Mode());
}
uint8_t DPF_Deinterlace::DoubleRate() {
    std::lock_guard<std::mutex> g(lock_);
    return engine_.DoubleRate();
}
int32_t DPF_Deinterlace::Threshold() {
    std::lock_guard<std::mutex> g(lock_);
    return threshold_;
}
uint8_t DPF_Deinterlace::HistoryValid() {
    std::lock_guard<std::mutex> g(lock_);
    return engine_.HistoryValid();
}

} // namespace qz
