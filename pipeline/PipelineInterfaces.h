/*
 * Declares three abstract interfaces: general controls with frame conversion and overlays, a group
 * of extra flags, and stereo control. They carry no data, so the implementing class supplies all
 * state and behaviour. Calls go through the virtual table, and the trailing numbers record each
 * entry's position in it. Separately built callers depend on those positions, so inserting,
 * removing or reordering a method breaks them.
 */
#pragma once
// Feature interfaces answered by the main pipeline.
#include <cstdint>

#include "common/VideoFrame.h"
#include "pipeline/OverlayRecords.h"

namespace qz {

class IVornProcessDVD {
public:
    virtual void SetSourceMode(uint32_t mode) = 0;                   // 0
    virtual void SetFrameRate(int32_t fps) = 0;                      // 1
    // The filmMode row of the settings table turns exactly 1 into 1 and any other number into 0,
    // so 2 or -1 means off there.
    virtual uint8_t SetFilmMode(int32_t v) = 0;                      // 2
    virtual uint8_t SetCompareDivider(int32_t v) = 0;                // 3
    // Flags arrive as a byte, not a bool, so values above 1 are possible; the settings snapshot
    // treats any nonzero enhanceEnabled as on.
    virtual void SetEnhanceEnabled(uint8_t on) = 0;                  // 4
    virtual uint32_t SetOutputSize(int32_t width, int32_t height) = 0; // 5
    virtual uint32_t GetOutputSize(uint32_t* width, uint32_t* height) = 0; // 6
    virtual int32_t SetSharpenLevel(int32_t v) = 0;                  // 7
    virtual uint32_t GetSharpenLevel(uint32_t* out) = 0;             // 8
    virtual int32_t SetArtifactLevel(int32_t v) = 0;                 // 9
    virtual uint32_t GetArtifactLevel(uint32_t* out) = 0;            // 10
    virtual void SetDeinterlaceMode(uint32_t mode) = 0;              // 11
    virtual bool IsFrameRateOn() = 0;                                // 12
    virtual bool IsEnhanceOn() = 0;                                  // 13
    virtual uint8_t* ConvertToBuffer(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip) = 0; // 14
    virtual void ConvertToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                 uint8_t* destination, uint32_t fourCC, uint8_t flip) = 0; // 15
    virtual uint8_t* ConvertRgbInput(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip,
                                     uint8_t doubled) = 0;          // 16
    virtual VideoFrame* AlignFrame(VideoFrame* frame) = 0;           // 17
    virtual void SetOverlayRect(const OverlayGeometry* geometry) = 0; // 18
    virtual void AddOverlay(const OverlayImageRecord* record, bool replaceAll) = 0; // 19
    virtual void SetStereoRendererFlag(uint8_t flag) = 0;            // 20

protected:
    // Protected and not virtual: deleting through this interface does not compile, and the
    // destructor takes no table entry, which leaves SetSourceMode at position 0.
    ~IVornProcessDVD() = default;
};

class IVornProcessDVDEx {
public:
    // Public and virtual, unlike in the other two interfaces, so an object can be deleted through
    // this type. It also occupies the start of the table, and the numbers below count from there.
    virtual ~IVornProcessDVDEx() = default;                          // 0
    virtual void SetExPair(uint32_t a, uint32_t b) = 0;              // 1
    virtual void SetExFlag2(uint8_t v) = 0;                          // 2
    virtual void SetExFlag3(uint8_t v) = 0;                          // 3
    virtual void SetExFlag4(uint8_t v) = 0;                          // 4
    virtual void SetExFlag5(uint8_t v) = 0;                          // 5
    virtual void SetSourceName(const wchar_t* path) = 0;             // 6
    virtual void SetExOption7(uint32_t value) = 0;                   // 7
};

class IStereoProcess {
public:
    virtual void EnableStereo(uint8_t on) = 0;                       // 0
    virtual bool IsStereoOn() = 0;                                   // 1
    virtual void SetStereoStrength(uint32_t v) = 0;                  // 2
    virtual void GetStereoStrength(uint32_t* out) = 0;               // 3
    virtual void SetStereoMode(uint32_t mode) = 0;                   // 4
    virtual void SetFlatOverlay(uint8_t flat) = 0;                   // 5

protected:
    ~IStereoProcess() = default;
};

} // namespace qz
