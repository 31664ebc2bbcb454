#pragma once
// The host interface. A host includes this one header (installed as
// <qzvorn/shell/IDPShell.h>), calls the library's one export
// CreateVornShell and drives the shell through these operations.
// The order of the virtual operations is the interface itself: never move,
// insert or remove one. The slot list in IDPShellSlots.inc is generated with
// tools/shell_slots.py and checked by the tests.
//
// Frames: the host constructs its intake VideoFrame records, fills `info`,
// `planes.buffer`, `fourCC` and the times, and hands them to an intake
// operation. Output frames arrive through the output callback (pair 0),
// called as function(context, frame) on a library thread. A frame delivered
// by the main pipeline's queued path (its output thread) stays the host's
// until the host calls `frame->freeEvent.Set()`; the library does not write,
// reuse or free it before that (or before Reset). Any other frame may be used
// only until the callback returns. With frame-rate conversion, output size
// or stereo on, the host must release every delivered frame, or intake stops.
// Across intake calls the host may keep at most two delivered frames (the one
// on screen and the next, say) and must release the others before its next
// intake call; frames delivered while an intake call runs count as held from
// when it returns. Holding more may stop intake until frames are released.
// Reset takes every delivered frame back: after calling it the host must not
// touch frames it received before. A size or path change frees a frame the
// host still holds only once it is released. Reset, SetFrameInfo and
// SetOutputSize return even while the host keeps every frame (output that
// would wait for a release is dropped), and an intake call blocked on another
// thread then returns. A frame delivered while no output callback is set
// counts as released. A delivery already under way may still reach the
// previous callback after SetOutputCallback returns. Destroying the shell
// frees every frame: release or stop using them first. The callback must not
// call Drain, DrainAndStop, Reset, SetFrameInfo, SetOutputSize, Process or an
// intake operation (the control calls among them do nothing there).
//
// Host input is checked where it enters, and a refused call changes nothing.
// SetFrameInfo returns 0 for sides outside 2..8192, buffer words below the
// padded size or above twice it, and output words that are neither 0 x 0,
// the frame's own size nor within 2..8192; SetOutputSize ignores an output
// size outside 2..8192 (logged when "DumpInfo" is set). SetInputLayout must
// describe the host buffers, stride at most 16384: progressive intake takes
// a picture of up to the frame's size, DeliverFrame and ProcessFields read
// the whole frame and need the frame's own size; other layouts are refused.
// Both pass a frame too short for fields of two rows (DeliverFrame also an
// odd height) as a progressive frame, delivered from the shell's worker.
// SetOverlayRect counts a side below 0 or above 8192 as 0, and with an
// empty image size AddOverlay admits nothing; AddOverlay refuses a null
// record or picture, and reads image width x height x 4 bytes of the
// geometry last set from the record's picture. SetStabilizerLevel clamps
// the crop to 0..100 and caps the strength at 0.05 (+inf too); a negative
// strength or NaN asks for the automatic one.
#include <cstdint>

#include "common/FrameInfo.h"
#include "common/IDPFilter.h"
#include "common/KeyFrameParam.h"
#include "common/VideoFrame.h"
#include "pipeline/OverlayRecords.h"

namespace qz {

class IDPShell : public IDPFilter {
public:
    using IDPFilter::IDPFilter;
    // Slots 0 to 18 are those of IDPFilter.
    virtual void Placeholder19() = 0; // slot 19
    virtual uint32_t GetCompareMode(uint32_t* out) = 0; // slot 20
    virtual void SetCompareMode(uint32_t mode) = 0; // slot 21
    virtual int DeliverOutput(VideoFrame* frame) = 0; // slot 22
    virtual void SetStillMode(uint32_t mode) = 0; // slot 23
    virtual void Placeholder24() = 0; // slot 24
    virtual void SetInputLayout(int32_t width, int32_t height, int32_t stride) = 0; // slot 25
    virtual void ProcessFields(VideoFrame* frame) = 0; // slot 26
    virtual void DeliverFrame(VideoFrame* frame) = 0; // slot 27
    virtual void DeliverProgressiveFrame(VideoFrame* frame, int flip) = 0; // slot 28
    virtual void Placeholder29() = 0; // slot 29
    virtual void GetProcessingActive(uint32_t* out) = 0; // slot 30
    virtual void SetSourceMode(uint32_t mode) = 0; // slot 31
    virtual int32_t UpdateQualityLevel(int32_t state[4]) = 0; // slot 32
    virtual void Placeholder33() = 0; // slot 33
    virtual uint8_t SetReservedFlag(uint32_t value) = 0; // slot 34
    virtual void Placeholder35() = 0; // slot 35
    virtual void Placeholder36() = 0; // slot 36
    virtual void SetFrameRate(int32_t fps) = 0; // slot 37
    virtual void SetFilmMode(uint32_t mode) = 0; // slot 38
    virtual void SetCompareDivider(uint32_t on) = 0; // slot 39
    virtual void SetEnhanceEnabled(uint8_t on) = 0; // slot 40
    virtual void SetOutputSize(int32_t width, int32_t height, bool fieldOutput) = 0; // slot 41
    virtual uint32_t GetOutputSize(uint32_t* width, uint32_t* height) = 0; // slot 42
    virtual void SetEnhanceLevel(int32_t level) = 0; // slot 43
    virtual uint32_t GetSharpenLevel(uint32_t* out) = 0; // slot 44
    virtual uint32_t GetArtifactLevel(uint32_t* out) = 0; // slot 45
    virtual void SetDeinterlaceOptions(uint8_t options) = 0; // slot 46
    virtual bool IsFrameRateOn() = 0; // slot 47
    virtual bool IsEnhanceOn() = 0; // slot 48
    virtual uint8_t* ConvertRgbInput(const uint8_t* source, uint32_t fourCC, uint8_t flip, uint8_t doubled) = 0; // slot 49
    virtual VideoFrame* PrepareOutputFrame(VideoFrame* frame, uint32_t value, bool field) = 0; // slot 50
    virtual void SetOverlayRect(const OverlayGeometry* geometry) = 0; // slot 51
    virtual void AddOverlay(const OverlayImageRecord* record) = 0; // slot 52
    virtual void SetExPair(uint32_t a, uint32_t b) = 0; // slot 53
    virtual void SetExFlag2(uint8_t v) = 0; // slot 54
    virtual void SetExFlag3(uint8_t v) = 0; // slot 55
    virtual void SetExFlag4(uint8_t v) = 0; // slot 56
    virtual void SetExFlag5(uint8_t v) = 0; // slot 57
    virtual void SetSourceName(const wchar_t* path) = 0; // slot 58
    virtual void Placeholder59() = 0; // slot 59
    virtual void Placeholder60() = 0; // slot 60
    virtual void SetStabilizerLevel(int32_t crop, float strength) = 0; // slot 61
    virtual void Placeholder62() = 0; // slot 62
    virtual void SetStabilizerEnabled(uint8_t on) = 0; // slot 63
    virtual uint8_t GetStabilizerEnabled(uint8_t* out) = 0; // slot 64
    virtual void SetStabilizerSkipDrain(uint8_t skip) = 0; // slot 65
    virtual void Placeholder66(uint16_t) = 0; // slot 66
    virtual void ComputeStretchGeometry(int32_t width, int32_t height) = 0; // slot 67
    virtual void SetStretchParams(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) = 0; // slot 68
    virtual void GetStretchParams(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e) = 0; // slot 69
    virtual void SetStretchTargetSize(int32_t width, int32_t height) = 0; // slot 70
    virtual void SetStretchCrop(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0; // slot 71
    virtual void StretchNeedsProcessing(uint8_t* out) = 0; // slot 72
    virtual uint8_t GetAutoLightEnabled(uint8_t* out) = 0; // slot 73
    virtual void SetAutoLightEnabled(uint8_t on) = 0; // slot 74
    virtual uint32_t GetAutoLightLevel(uint32_t* out) = 0; // slot 75
    virtual void SetAutoLightLevel(int32_t level) = 0; // slot 76
    virtual void SetSaturationEnabled(uint8_t on) = 0; // slot 77
    virtual void SetSaturationLevel(uint32_t level) = 0; // slot 78
    virtual void Placeholder79() = 0; // slot 79
    virtual void Placeholder80() = 0; // slot 80
    virtual void Placeholder81() = 0; // slot 81
    virtual void Placeholder82() = 0; // slot 82
    virtual void Placeholder83() = 0; // slot 83
    virtual void Placeholder84() = 0; // slot 84
    virtual void Placeholder85() = 0; // slot 85
    virtual void Placeholder86() = 0; // slot 86
    virtual void Placeholder87() = 0; // slot 87
    virtual void Placeholder88() = 0; // slot 88
    virtual void Placeholder89() = 0; // slot 89
    virtual void Placeholder90(uint8_t* out) = 0; // slot 90
    virtual void Placeholder91() = 0; // slot 91
    virtual void Placeholder92() = 0; // slot 92
    virtual void Placeholder93(uint8_t* out) = 0; // slot 93
    virtual void SetFileDenoiserEnabled(uint8_t on) = 0; // slot 94
    virtual void SetFileDenoiserStrength(int32_t strength) = 0; // slot 95
    virtual uint8_t GetFileDenoiserEnabled(uint8_t* out) = 0; // slot 96
    virtual void Placeholder97() = 0; // slot 97
    virtual void Placeholder98(uint8_t* out) = 0; // slot 98
    virtual void Placeholder99() = 0; // slot 99
    virtual void Placeholder100() = 0; // slot 100
    virtual void Placeholder101() = 0; // slot 101
    virtual void Placeholder102() = 0; // slot 102
    virtual void Placeholder103() = 0; // slot 103
    virtual void SetStabilizerSideBySide(uint32_t on) = 0; // slot 104
    virtual void EnableStereo(uint8_t on) = 0; // slot 105
    virtual void SetStereoStrength(uint32_t strength) = 0; // slot 106
    virtual void GetStereoStrength(uint32_t* out) = 0; // slot 107
    virtual void SetStereoMode(uint32_t mode) = 0; // slot 108
    virtual void SetExOption7(uint32_t value) = 0; // slot 109
    virtual void SetFlatOverlay(uint8_t flat) = 0; // slot 110
    virtual void Placeholder111() = 0; // slot 111
    virtual void Placeholder112() = 0; // slot 112
    virtual void Placeholder113() = 0; // slot 113
    virtual void SetStereoRendererFlagEx(uint8_t flag, uint8_t reserved) = 0; // slot 114
    virtual void SetStereoRendererFlag(uint8_t flag) = 0; // slot 115
    virtual void Placeholder116() = 0; // slot 116
    virtual void Placeholder117() = 0; // slot 117
    virtual void Placeholder118(uint8_t* out) = 0; // slot 118
    virtual void Placeholder119() = 0; // slot 119
    virtual void Placeholder120() = 0; // slot 120
    virtual void Placeholder121() = 0; // slot 121
    virtual void Placeholder122() = 0; // slot 122
    virtual void Placeholder123() = 0; // slot 123
    virtual void Placeholder124() = 0; // slot 124
    virtual void Placeholder125() = 0; // slot 125
    virtual void Placeholder126() = 0; // slot 126
    virtual void Placeholder127() = 0; // slot 127
    virtual void Placeholder128() = 0; // slot 128
    virtual void Placeholder129() = 0; // slot 129
    virtual void Placeholder130() = 0; // slot 130
    virtual void Placeholder131() = 0; // slot 131
};

} // namespace qz

extern "C" {
// Makes a new shell; writes 0 to *status on success. On failure returns null
// and writes a nonzero status (when `status` is not null).
__attribute__((visibility("default"))) qz::IDPShell* CreateVornShell(uint32_t* status, int threadCount);
using CreateVornShellFn = qz::IDPShell* (*)(uint32_t* status, int threadCount);
}
