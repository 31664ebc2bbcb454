#pragma once
// Third chain filter: aspect stretch. Cuts margins for a display of another
// aspect ratio, maps the inner picture back onto the whole frame with a
// linear row map and a column map that is quadratic when a strength is set,
// and rescales a host crop rectangle to the frame. Frames change in place.
#include <atomic>
#include <cstdint>

#include "common/IDPFilter.h"
#include "common/PlaneResizer.h"
#include "filters/FilterInterfaces.h"
#include "platform/Sync.h"

namespace qz {

struct StretchWarpKernels;

inline constexpr int kStretchMapSize = 4096;

// Map codes: bits 8..15 the whole pixels advanced since the previous entry,
// bits 0..6 the position's fraction in 1/128 pixel. Column fractions are
// forced odd. Both false (nothing written) outside sizes 4..4096.
bool BuildStretchColumnMap(uint16_t* codes, int innerWidth, int width, int strength, double centreSlope);
bool BuildStretchRowMap(uint16_t* codes, int innerHeight, int height);

struct StretchMargins {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class DPF_Quenteline : public IDPFilter, public IQZSK {
public:
    DPF_Quenteline();
    ~DPF_Quenteline() override;
    bool QueryInterface(const wchar_t* interfaceName, void** out) override;
    uint32_t SetFrameInfo(const FrameInfo* frameInfo) override;
    void Process(VideoFrame* frame) override;

    void ComputeGeometry(int32_t w, int32_t h) override;
    void SetParams(int32_t aspectX, int32_t aspectY, int32_t strength, int32_t amount, int32_t balance) override;
    void GetParams(int32_t* aspectX, int32_t* aspectY, int32_t* strength, int32_t* amount, int32_t* balance) override;
    void SetTargetSize(int32_t w, int32_t h) override;
    void SetCrop(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void NeedsProcessing(uint8_t* out) override;

    // The geometry in use, for hosts and tests.
    StretchMargins Margins();
    double CentreSlope();
    int32_t ActiveStrength();
    // The maps as last built (valid while no setter runs).
    const uint16_t* ColumnCodes() const { return columnCodes_; }
    const uint16_t* RowCodes() const { return rowCodes_; }
    // Which chroma the next warp computes: forced to the general kernel
    // (tests compare the two on one geometry).
    void ForceGeneralKernel(bool on) { forceGeneral_.store(on); }

private:
    bool CropUsable(int w, int h) const;
    [[nodiscard]] bool EnsureWorkBuffer(int pitch, int height);
    // The inner picture of the frame's planes onto the work buffer; false
    // when the geometry does not fit or no map could be built.
    [[nodiscard]] bool Warp(VideoFrame& frame);
    void CopyWork(VideoFrame& frame, bool toFrame);
    void RescaleCrop(VideoFrame& frame);

    CriticalSection mapLock_;
    const StretchWarpKernels* kernels_ = nullptr;

    std::atomic<int32_t> aspectX_{0}, aspectY_{0}, strengthSetting_{0}, amount_{0}, balance_{0};
    std::atomic<int32_t> targetWidth_{-1}, targetHeight_{-1};
    std::atomic<int32_t> cropLeft_{0}, cropTop_{0}, cropRight_{0}, cropBottom_{0};
    std::atomic<uint8_t> forceGeneral_{0};

    // Under mapLock_.
    int32_t width_ = 0, height_ = 0;
    int32_t strength_ = 0;
    double centreSlope_ = 1.0;
    StretchMargins margins_;
    int32_t mapWidth_ = 0, mapHeight_ = 0;
    bool mapsDirty_ = false;
    bool mapsValid_ = false;
    uint16_t columnCodes_[kStretchMapSize] = {};
    uint16_t rowCodes_[kStretchMapSize] = {};
    // The maps decoded: source column and fraction per output column,
    // source row and fraction per output row.
    int32_t columnX_[kStretchMapSize] = {};
    int16_t columnF_[kStretchMapSize] = {};
    int32_t rowY_[kStretchMapSize] = {};
    int16_t rowF_[kStretchMapSize] = {};
    alignas(16) uint8_t temp_[3][kStretchMapSize + 32] = {};

    uint8_t* workBuffer_ = nullptr;
    size_t workBytes_ = 0;
    int32_t workPitch_ = 0, workHeight_ = 0;

    PlaneResizer lumaResizer_, chromaResizer_;
    int32_t resizerKey_[5] = {0, 0, 0, 0, 0}; // cw, ch, w, h, pitch of the last Init
};

} // namespace qz
