#pragma once
// The overlay entries of the pipeline, newest first, with how many of them
// are in use and the rule that picks the one a frame shows. The lock
// serialises the host's overlay calls with every pick and blend.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/OverlayBitmap.h"
#include "pipeline/OverlayRecords.h"

namespace qz {

// The entry a frame picked, with the load it picked: a frame blends the entry
// only while its generation is still this one (the host may have replaced or
// emptied it since).
struct OverlayPick {
    OverlayBitmap* entry = nullptr;
    uint64_t generation = 0;
};

class OverlayQueue {
public:
    static constexpr int kEntries = 15;

    // The entries exist from the start (without buffers until a geometry is
    // set), so an overlay added before any size recycles one like any other.
    explicit OverlayQueue(int entries = kEntries);
    ~OverlayQueue();
    OverlayQueue(const OverlayQueue&) = delete;
    OverlayQueue& operator=(const OverlayQueue&) = delete;

    // Every entry emptied, none in use.
    void Clear();
    // Clear, then n entries. Entries that stay are the same objects, so a
    // pick that names one stays safe to look at; the pipeline keeps 15.
    void Resize(int n);
    int Count() const { return static_cast<int>(entries_.size()); }
    OverlayBitmap* At(int i) const { return entries_[static_cast<size_t>(i)]; }

    // The oldest entry, loaded from the record, becomes the newest.
    OverlayBitmap* Push(const OverlayImageRecord* record, uint8_t forPreparation);
    // The entry a frame of these times shows, or null; retires entries older
    // than it and counts expired frames. The caller holds the lock.
    OverlayBitmap* PickCurrent(int64_t start, int64_t stop);
    // The picked entry, if it still holds what was picked and has something
    // to blend. The caller holds the lock.
    static OverlayBitmap* StillCurrent(const OverlayPick& pick) {
        OverlayBitmap* e = pick.entry;
        return e && e->generation == pick.generation && !e->transparent ? e : nullptr;
    }

    int32_t usedCount = 0;
    int32_t missCount = 0;
    std::mutex lock;

private:
    std::deque<OverlayBitmap*> entries_;
    std::vector<std::unique_ptr<OverlayBitmap>> owned_;
};

} // namespace qz
