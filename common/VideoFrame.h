#pragma once
// The frame record shared by every filter and the host.
//
// A host constructs frames for intake itself (the constructor and destructor
// are inline for that), fills `info`, `planes.buffer`, `fourCC` and the
// times, and receives processed frames through its output callback. Frames
// delivered from the main pipeline's output thread stay the host's until it
// calls `freeEvent.Set()`; the pipeline never writes or frees such a frame
// before that, nor before a reset.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/FrameInfo.h"
#include "common/KeyFrameParam.h"
#include "common/MotionBlockRecord.h"
#include "platform/Sync.h"
#include "platform/System.h"

namespace qz {

class DepthSlot;

// Buffer, plane starts (Y, U, V), then the inner picture pointers.
struct PlaneSet {
    uint8_t* buffer = nullptr;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    uint8_t* innerY = nullptr;
    uint8_t* innerU = nullptr;
    uint8_t* innerV = nullptr;
};

struct OutputPlaneSet {
    uint8_t* buffer = nullptr;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
};

class VideoFrame {
public:
    VideoFrame() = default;
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;
    virtual ~VideoFrame() {
        // Only what the frame allocated is freed: a host may have pointed a
        // plane set at its own buffer.
        for (auto*& p : ownedPlanes_) { AlignedFree(p); p = nullptr; }
        AlignedFree(ownedOutput_);
        for (auto*& p : sideBuffers) { AlignedFree(p); p = nullptr; }
        AlignedFree(blockRecords);
        blockRecords = nullptr;
        blockRecordCount = 0;
        info = FrameInfo{};
        delete analysisFrame;
        analysisFrame = nullptr;
    }

    // Bordered: sets 1-3 as bordered pictures of outer size width x height.
    // Plain: set 1 only, optionally the output-size set. Then the block
    // records for the padded size. False when a buffer could not be made.
    bool Allocate(bool bordered, bool withOutputSet, int blockSize, int width, int height);
    // Intake allocation; mode 2 is a plain set 1 without block records.
    bool AllocateMode(int mode, bool withOutputSet, int blockSize, int width, int height);
    // Replaces the block records by those of the padded size (none when the
    // size or blockSize is below 1, or the allocation fails).
    void AllocateBlockRecords(int blockSize) { MakeBlockRecords(blockSize); }
    // Set 2 as a view of set 1 (its seven pointers), for a copy of set 1
    // that would be the same bytes until set 1 changes; nothing when set 2
    // has no buffer of its own. Whoever changes set 1 then first calls
    // SeparateBorderPlanes, which makes the copy into set 2's own buffer.
    void ShareBorderPlanes();
    void SeparateBorderPlanes();
    // Set 2 back on its own buffer without a copy.
    void UnshareBorderPlanes();
    bool BorderPlanesShared() const { return borderShared_; }
    // Width, height and pitch; places the inner pointers of sets 1 and 3.
    void SetSize(int width, int height);
    void CopyProperties(const VideoFrame* source);
    // What every frame made from another carries: times, host values, the
    // stream flags, the parameter bundle and the reserved bytes.
    void CopyStreamProperties(const VideoFrame* source);
    void ExtendBorders();
    void PadToMultipleOf16();
    void CreateChild(const FrameInfo* childInfo, int childPaddedWidth, int childPaddedHeight);
    void ReleaseChild();

    // Bytes of the set-1 allocation (0 when set 1 has no buffer of its own).
    size_t PlaneBufferBytes() const { return planeBytes_; }
    // The set-1 allocation itself, to tell it from a buffer lent to `planes`.
    const uint8_t* PlaneBuffer() const { return ownedPlanes_[0]; }

    FrameInfo info;
    int32_t paddedWidth = 0;
    int32_t paddedHeight = 0;
    uint32_t hostValueA = 0;
    uint8_t noConversion = 0;
    uint8_t isInterlacedInput = 0;
    uint32_t hostValueB = 0;
    uint8_t skipArtifactReduction = 0;
    uint8_t stereoPath = 0;
    KeyFrameParam params;
    uint8_t reservedProps[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t reservedProp = 0;
    PlaneSet planes;            // set 1: the working picture
    PlaneSet borderPlanes;      // set 2: bordered copy on entry to the queued path
    PlaneSet unprocessedPlanes; // set 3: unprocessed picture for the compare view
    OutputPlaneSet outputPlanes;
    uint8_t* sideBuffers[3] = {nullptr, nullptr, nullptr}; // two luma-size, one output-size
    uint32_t hostWord = 0;
    uint32_t fourCC = 0;
    VideoFrame* prevSource = nullptr;
    VideoFrame* nextSource = nullptr;
    MotionBlockRecord* blockRecords = nullptr;
    int64_t blockRecordCount = 0;
    DepthSlot* depthSlot = nullptr;
    uint8_t analysisReady = 0;
    VideoFrame* analysisFrame = nullptr;
    VideoFrame* analysisPrev = nullptr;
    VideoFrame* analysisCur = nullptr;
    int64_t startTime = 0;
    int64_t stopTime = 0;
    uint8_t interpolated = 0;
    int32_t badBlockPercent = 0;
    uint32_t prevDistance = 0;
    uint32_t nextDistance = 0;
    uint8_t keepUnprocessed = 0;
    uint8_t overlayOnUnprocessed = 0;
    int32_t seedColumn = 0;
    int32_t seedRow = 0;
    uint8_t hasBorderPlanes = 0;
    Event doneEvent{false, false};
    Event freeEvent{false, true};
    Event readyEvent{false, false};
    Event processedEvent{false, true};
    uint8_t bordersExtended = 0;
    // Jobs in flight that read this frame as a source: the queue that owns it
    // waits for none before it overwrites the frame.
    std::atomic<int32_t> jobReaders{0};

private:
    bool MakeBordered(int width, int height);
    bool MakePlain(int width, int height);
    bool MakeOutputSet();
    void MakeBlockRecords(int blockSize);
    void FreeSideBuffers();

    uint8_t* ownedPlanes_[3] = {nullptr, nullptr, nullptr};
    PlaneSet ownBorderPlanes_; // set 2 on its own buffer
    size_t borderBytes_ = 0;
    bool borderShared_ = false;
    uint8_t* ownedOutput_ = nullptr;
    size_t planeBytes_ = 0;
};

// Four-character code as the host passes it.
inline constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

} // namespace qz
