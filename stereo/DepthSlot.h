#pragma once
// One frame's depth results, carried from the intake thread through a worker
// to the output thread, and the ring of slots that bounds the frames in flight.
#include <cstdint>
#include <deque>

#include "common/MotionSearch.h"
#include "platform/Sync.h"

namespace qz {

class DepthSlot {
public:
    DepthSlot();
    ~DepthSlot();
    DepthSlot(const DepthSlot&) = delete;
    DepthSlot& operator=(const DepthSlot&) = delete;

    // (width / 16) x (height / 16) records and a width x height map, both
    // 16-byte aligned and zeroed (the first frames read the border of a map
    // no estimate has written yet). False when either allocation failed; the
    // slot then has no buffers.
    [[nodiscard]] bool AllocBuffers(int width, int height);
    void FreeBuffers();

    Event event{false, true}; // auto-reset; signalled = free
    uint8_t sceneChange = 0;
    int32_t activeTop = 0;    // half-resolution rows of the padded plane
    int32_t activeBottom = 0;
    BlockRecord* records = nullptr;
    uint8_t* depthMap = nullptr;      // width x height, pitch width
    uint8_t* depthInterior = nullptr; // depthMap + 16 rows + 16 columns
    int32_t focusX = 0;               // padded-plane coordinates
    int32_t focusY = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class DepthSlotRing {
public:
    DepthSlotRing() = default;
    ~DepthSlotRing() { Clear(); }
    DepthSlotRing(const DepthSlotRing&) = delete;
    DepthSlotRing& operator=(const DepthSlotRing&) = delete;

    void Clear();
    // Clear, then n new slots, each added at the front.
    void Refill(int n);
    int Size() const { return static_cast<int>(slots_.size()); }
    // Slot i from the front.
    DepthSlot* At(int i) const { return slots_[static_cast<size_t>(i)]; }
    DepthSlot* Back() const { return slots_.empty() ? nullptr : slots_.back(); }
    // Under the ring lock: the back slot moves to the front.
    void RotateBackToFront();

private:
    CriticalSection lock_;
    std::deque<DepthSlot*> slots_;
};

} // namespace qz
