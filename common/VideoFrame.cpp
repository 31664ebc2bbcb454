/*
 * Lays out and manages a frame's picture memory: each picture is one block holding a full-size
 * luma plane, then V, then U, at a quarter of the size each. Allocate and AllocateMode build the
 * plane sets, side buffers and block records, and every owned block is remembered apart from the
 * public pointers. Set 2 can stand in for set 1 by sharing its pointers, so code that changes set
 * 1 must separate them first. The remaining methods fill borders and padding, copy properties
 * between frames and manage the child frame.
 */
#include "common/VideoFrame.h"

#include <algorithm>
#include <cstring>

namespace qz {

namespace {

// Luma plus two quarter-size chroma planes: 64 x 48 gives 3072 * 3 / 2 = 4608 bytes.
size_t PictureBytes(int stride, int height) {
    return static_cast<size_t>(stride) * static_cast<size_t>(height) * 3 / 2;
}

// Overwrites the outer b pixels of a plane whose rows are w bytes apart. The sides go first, so
// the full rows then copied up and down already carry their side borders and fill the corners too.
// A plane with no interior left, such as w = 32 with b = 16, is left alone.
void ExtendPlane(uint8_t* p, int w, int h, int b) {
    if (!p || w <= 2 * b || h <= 2 * b) return;
    for (int y = b; y < h - b; ++y) {
        uint8_t* row = p + static_cast<ptrdiff_t>(y) * w;
        std::memset(row, row[b], b);
        std::memset(row + w - b, row[w - b - 1], b);
    }
    const uint8_t* top = p + static_cast<ptrdiff_t>(b) * w;
    for (int y = 0; y < b; ++y) std::memcpy(p + static_cast<ptrdiff_t>(y) * w, top, w);
    const uint8_t* bottom = p + static_cast<ptrdiff_t>(h - b - 1) * w;
    for (int y = h - b; y < h; ++y) std::memcpy(p + static_cast<ptrdiff_t>(y) * w, bottom, w);
}

} // namespace

// For 64 x 48, V starts at 3072 and U at 3840. The inner pointers skip a border of 16 luma or 8
// chroma pixels, so innerY is 16 * 64 + 16 = 1040 bytes in, and innerU is 32 * 8 + 8 = 264 bytes
// past u.
bool VideoFrame::MakeBordered(int width, int height) {
    const size_t bytes = PictureBytes(width, height);
    const size_t yBytes = static_cast<size_t>(width) * height;
    PlaneSet* sets[3] = {&planes, &borderPlanes, &unprocessedPlanes};
    for (int i = 0; i < 3; ++i) {
        AlignedFree(ownedPlanes_[i]);
        ownedPlanes_[i] = static_cast<uint8_t*>(AlignedAlloc(bytes));
        PlaneSet& s = *sets[i];
        s = PlaneSet{};
        // A failed set stays all null while the others are still made; the return value reports
        // the failure.
        if (!ownedPlanes_[i]) continue;
        uint8_t* b = ownedPlanes_[i];
        s.buffer = b;
        s.y = b;
        s.v = b + yBytes;
        s.u = b + yBytes * 5 / 4;
        s.innerY = s.y + 16 * static_cast<ptrdiff_t>(width) + 16;
        s.innerU = s.u + (width / 2) * 8 + 8;
        s.innerV = s.v + (width / 2) * 8 + 8;
    }
    // Keeps set 2's own pointers, since sharing overwrites borderPlanes and UnshareBorderPlanes
    // restores them from here.
    ownBorderPlanes_ = borderPlanes;
    borderBytes_ = ownedPlanes_[1] ? bytes : 0;
    borderShared_ = false;
    planeBytes_ = ownedPlanes_[0] ? bytes : 0;
    return ownedPlanes_[0] && ownedPlanes_[1] && ownedPlanes_[2];
}

bool VideoFrame::MakePlain(int width, int height) {
    const size_t bytes = PictureBytes(width, height);
    const size_t yBytes = static_cast<size_t>(width) * height;
    UnshareBorderPlanes(); // set 2 must not keep pointing at the set 1 freed here
    AlignedFree(ownedPlanes_[0]);
    ownedPlanes_[0] = static_cast<uint8_t*>(AlignedAlloc(bytes));
    planes = PlaneSet{};
    planeBytes_ = 0;
    if (!ownedPlanes_[0]) return false;
    planeBytes_ = bytes;
    uint8_t* b = ownedPlanes_[0];
    planes.buffer = b;
    planes.y = b;
    planes.v = b + yBytes;
    planes.u = b + yBytes * 5 / 4;
    return true;
}

bool VideoFrame::MakeOutputSet() {
    AlignedFree(ownedOutput_);
    ownedOutput_ = nullptr;
    outputPlanes = OutputPlaneSet{};
    const int w = info.outputWidth, h = info.outputHeight;
    // An output size below 1 means no output set is wanted, which counts as success.
    if (w < 1 || h < 1) return true;
    const size_t yBytes = static_cast<size_t>(w) * h;
    ownedOutput_ = static_cast<uint8_t*>(AlignedAlloc(yBytes * 3 / 2));
    if (!ownedOutput_) return false;
    outputPlanes.buffer = ownedOutput_;
    outputPlanes.y = ownedOutput_;
    outputPlanes.v = ownedOutput_ + yBytes;
    outputPlanes.u = ownedOutput_ + yBytes * 5 / 4;
    return true;
}

void VideoFrame::FreeSideBuffers() {
    for (auto*& p : sideBuffers) {
        AlignedFree(p);
        p = nullptr;
    }
}

void VideoFrame::MakeBlockRecords(int blockSize) {
    AlignedFree(blockRecords);
    blockRecords = nullptr;
    blockRecordCount = 0;
    if (blockSize < 1) return;
    // Only whole blocks count, and the size comes from the padded fields, which must be set
    // beforehand: 1920 x 1088 with blocks of 16 gives 120 * 68 = 8160 records.
    const int64_t n = static_cast<int64_t>(paddedWidth / blockSize) * (paddedHeight / blockSize);
    if (n < 1) return;
    // A failed allocation leaves the frame without records.
    blockRecords =
        static_cast<MotionBlockRecord*>(AlignedAllocZeroed(static_cast<size_t>(n) * sizeof(MotionBlockRecord)));
    if (!blockRecords) return;
    blockRecordCount = n;
}

// The result covers the plane sets only. A side buffer or the block records that could not be made
// stay null without turning it false, so users of those must check the pointers.
bool VideoFrame::Allocate(bool bordered, bool withOutputSet, int blockSize, int width, int height) {
    if (info.width < 1 || info.height < 1 || width < 1 || height < 1) return false;
    bool ok = true;
    FreeSideBuffers();
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    if (bordered) {
        ok = MakeBordered(width, height);
        if (info.sideBuffers) {
            sideBuffers[0] = static_cast<uint8_t*>(AlignedAlloc(lumaBytes));
            sideBuffers[1] = static_cast<uint8_t*>(AlignedAlloc(lumaBytes));
        }
    } else {
        ok = MakePlain(width, height);
        if (withOutputSet) {
            // MakeOutputSet stands first so that it runs, and drops the old output set, even when
            // the planes failed.
            ok = MakeOutputSet() && ok;
            if (info.sideBuffers && info.outputWidth > 0 && info.outputHeight > 0)
                sideBuffers[2] = static_cast<uint8_t*>(
                    AlignedAlloc(static_cast<size_t>(Pad16(info.outputWidth)) * info.outputHeight));
        }
        if (info.sideBuffers) sideBuffers[0] = static_cast<uint8_t*>(AlignedAlloc(lumaBytes));
    }
    MakeBlockRecords(blockSize);
    return ok;
}

bool VideoFrame::AllocateMode(int mode, bool withOutputSet, int blockSize, int width, int height) {
    if (info.width < 1 || info.height < 1 || width < 1 || height < 1) return false;
    switch (mode) {
    case 0: {
        // Clearing the flag for the call keeps Allocate from making side buffers; it is put back
        // afterwards because info belongs to the caller.
        const uint8_t side = info.sideBuffers;
        info.sideBuffers = 0;
        bool ok = Allocate(true, withOutputSet, blockSize, width, height);
        info.sideBuffers = side;
        return ok;
    }
    case 1: {
        const uint8_t side = info.sideBuffers;
        info.sideBuffers = 0;
        bool ok = Allocate(false, withOutputSet, blockSize, width, height);
        info.sideBuffers = side;
        return ok;
    }
    // Block records and the output set are not touched here, so those of an earlier call stay.
    case 2: {
        FreeSideBuffers();
        bool ok = MakePlain(width, height);
        if (info.sideBuffers)
            sideBuffers[0] = static_cast<uint8_t*>(AlignedAlloc(static_cast<size_t>(width) * height));
        return ok;
    }
    default:
        return false;
    }
}

void VideoFrame::ShareBorderPlanes() {
    // Only the frame's own bordered set 1 has set 2's layout and size.
    if (!ownBorderPlanes_.buffer || !planes.buffer || planes.buffer != ownedPlanes_[0] || planeBytes_ != borderBytes_)
        return;
    // Only pointers are copied, so from here a write through either set shows in both.
    borderPlanes = planes;
    borderShared_ = true;
}

void VideoFrame::UnshareBorderPlanes() {
    if (!borderShared_) return;
    borderPlanes = ownBorderPlanes_;
    borderShared_ = false;
}

void VideoFrame::SeparateBorderPlanes() {
    if (!borderShared_) return;
    // Both are bordered pictures of the same outer size.
    std::memcpy(ownBorderPlanes_.buffer, planes.buffer, borderBytes_);
    UnshareBorderPlanes();
}

// Places the picture at the very start of the buffer, replacing any inset from MakeBordered. For
// 1918 x 1078 the pitch is 1920 and the luma takes 1920 * 1088 = 2088960 bytes, which is where
// innerV lands.
void VideoFrame::SetSize(int width, int height) {
    info.width = width;
    info.height = height;
    info.pitch = Pad16(width);
    const size_t yBytes = static_cast<size_t>(info.pitch) * static_cast<size_t>(Pad16(height));
    for (PlaneSet* s : {&planes, &unprocessedPlanes}) {
        if (!s->buffer) continue;
        s->innerY = s->buffer;
        s->innerV = s->buffer + yBytes;
        s->innerU = s->buffer + yBytes * 5 / 4;
    }
}

void VideoFrame::CopyStreamProperties(const VideoFrame* s) {
    if (!s || s == this) return;
    startTime = s->startTime;
    stopTime = s->stopTime;
    hostValueA = s->hostValueA;
    hostValueB = s->hostValueB;
    noConversion = s->noConversion;
    isInterlacedInput = s->isInterlacedInput;
    skipArtifactReduction = s->skipArtifactReduction;
    stereoPath = s->stereoPath;
    params.CopyValues(s->params);
    std::memcpy(reservedProps, s->reservedProps, sizeof(reservedProps));
    reservedProp = s->reservedProp;
}

void VideoFrame::CopyProperties(const VideoFrame* s) {
    if (!s || s == this) return;
    CopyStreamProperties(s);
    fourCC = s->fourCC;
    hostWord = s->hostWord;
    // Takes the whole info record, sizes included, but no planes: the buffers here keep the size
    // they were allocated with.
    info = s->info;
}

// Works once until bordersExtended is cleared, so code that redraws the picture must clear it to
// get fresh borders.
void VideoFrame::ExtendBorders() {
    if (bordersExtended) return;
    const int w = paddedWidth, h = paddedHeight;
    ExtendPlane(planes.y, w, h, 16);
    ExtendPlane(planes.u, w / 2, h / 2, 8);
    ExtendPlane(planes.v, w / 2, h / 2, 8);
    // A shared set 2 is set 1's memory, whose borders were just filled.
    if (hasBorderPlanes && !borderShared_) {
        ExtendPlane(borderPlanes.y, w, h, 16);
        ExtendPlane(borderPlanes.u, w / 2, h / 2, 8);
        ExtendPlane(borderPlanes.v, w / 2, h / 2, 8);
    }
    bordersExtended = 1;
}

// Repeats the last column and row out to the padded size. With 1918 x 1078 and a pitch of 1920,
// luma gains 2 columns and rows 1078 to 1087, while chroma gains column 959 and rows 539 to 543.
void VideoFrame::PadToMultipleOf16() {
    const int w = info.width, h = info.height;
    // Rows are the frame's own pitch apart (chroma half of it); a pitch
    // between the width and the padded width pads only as far as the row.
    const int pitch = info.pitch > 0 ? info.pitch : Pad16(w);
    if (w < 1 || h < 1 || pitch < w || !planes.innerY || !planes.innerU || !planes.innerV) return;
    const int P = std::min(Pad16(w), pitch), H16 = Pad16(h), C = P / 2;
    const ptrdiff_t ls = pitch, cs = pitch / 2;
    if (P > w) {
        for (int y = 0; y < h; ++y) {
            uint8_t* row = planes.innerY + y * ls;
            std::memset(row + w, row[w - 1], P - w);
        }
        const int cw = w / 2;
        if (cw > 0 && C > cw)
            for (uint8_t* base : {planes.innerU, planes.innerV})
                for (int y = 0; y < h / 2; ++y) {
                    uint8_t* row = base + y * cs;
                    std::memset(row + cw, row[cw - 1], C - cw);
                }
    }
    // Rows come after columns, so the copied last row already has its right padding.
    for (int y = h; y < H16; ++y) std::memcpy(planes.innerY + y * ls, planes.innerY + (h - 1) * ls, P);
    if (h / 2 > 0)
        for (uint8_t* base : {planes.innerU, planes.innerV})
            for (int y = h / 2; y < H16 / 2; ++y) std::memcpy(base + y * cs, base + (h / 2 - 1) * cs, C);
}

void VideoFrame::CreateChild(const FrameInfo* childInfo, int childPaddedWidth, int childPaddedHeight) {
    if (!childInfo || childInfo->width < 1 || childInfo->height < 1) return;
    delete analysisFrame;
    analysisFrame = new VideoFrame;
    analysisFrame->info = *childInfo;
    // The padded size must be in place before Allocate, which counts the block records from it.
    analysisFrame->paddedWidth = childPaddedWidth;
    analysisFrame->paddedHeight = childPaddedHeight;
    analysisFrame->Allocate(true, false, 16, childPaddedWidth, childPaddedHeight);
}

void VideoFrame::ReleaseChild() {
    delete analysisFrame;
    analysisFrame = nullptr;
}

} // namespace qz
