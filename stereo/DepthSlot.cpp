/*
 * Manages the two aligned buffers of a depth slot and a ring that owns its slots through raw
 * pointers. Allocation frees the old buffers first, so a failed call leaves the slot empty rather
 * than at its former size. The ring hands out slots from the back and rotates them to the front,
 * which leaves the least recently taken one at the back.
 */
#include "stereo/DepthSlot.h"

#include <cstring>
#include <mutex>

#include "platform/System.h"

namespace qz {

DepthSlot::DepthSlot() = default;

DepthSlot::~DepthSlot() { FreeBuffers(); }

bool DepthSlot::AllocBuffers(int w, int h) {
    FreeBuffers();
    if (w < 32 || h < 32) return false;
    const size_t recordCount = static_cast<size_t>(w / 16) * static_cast<size_t>(h / 16);
    const size_t mapBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    records = static_cast<BlockRecord*>(AlignedAllocZeroed(recordCount * sizeof(BlockRecord), 16));
    depthMap = static_cast<uint8_t*>(AlignedAllocZeroed(mapBytes, 16));
    if (!records || !depthMap) {
        FreeBuffers();
        return false;
    }
    // With w = 64 the offset is 16 * 64 + 16 = 1040, which is column 16 of row 16.
    depthInterior = depthMap + 16 * w + 16;
    width = w;
    height = h;
    return true;
}

void DepthSlot::FreeBuffers() {
    AlignedFree(records);
    AlignedFree(depthMap);
    records = nullptr;
    depthMap = nullptr;
    depthInterior = nullptr;
    width = height = 0;
}

void DepthSlotRing::Clear() {
    while (!slots_.empty()) {
        delete slots_.back();
        slots_.pop_back();
    }
}

void DepthSlotRing::Refill(int n) {
    Clear();
    for (int i = 0; i < n; ++i) slots_.push_front(new DepthSlot);
}

void DepthSlotRing::RotateBackToFront() {
    std::lock_guard<CriticalSection> g(lock_);
    if (slots_.empty()) return;
    DepthSlot* s = slots_.back();
    slots_.pop_back();
    slots_.push_front(s);
}

} // namespace qz
