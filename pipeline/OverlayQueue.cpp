/*
 * Recycles a fixed set of overlay entries and picks the one a frame shows. owned_ holds the
 * objects, while entries_ orders them from newest to oldest; only the first usedCount of that
 * order take part in a pick. Push reuses the entry at the back, and PickCurrent lowers usedCount
 * as newer entries take over.
 */
#include "pipeline/OverlayQueue.h"

#include <algorithm>

namespace qz {

namespace {

// Host times may be sentinels: differences wrap instead of overflowing.
int64_t WrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

} // namespace

OverlayQueue::OverlayQueue(int entries) { Resize(entries); }

OverlayQueue::~OverlayQueue() = default;

void OverlayQueue::Clear() {
    for (OverlayBitmap* e : entries_) e->Clear();
    usedCount = 0;
    missCount = 0;
}

// New entries join at the front. Shrinking removes the most recently created objects, wherever
// they stand in the order, and their pointers must leave entries_ before the objects are
// destroyed.
void OverlayQueue::Resize(int n) {
    n = std::max(0, n);
    Clear();
    while (static_cast<int>(owned_.size()) < n) {
        owned_.push_back(std::make_unique<OverlayBitmap>());
        entries_.push_front(owned_.back().get());
    }
    while (static_cast<int>(owned_.size()) > n) {
        OverlayBitmap* gone = owned_.back().get();
        entries_.erase(std::find(entries_.begin(), entries_.end(), gone));
        owned_.pop_back();
    }
}

OverlayBitmap* OverlayQueue::Push(const OverlayImageRecord* record, uint8_t forPreparation) {
    if (entries_.empty() || !record) return nullptr;
    OverlayBitmap* e = entries_.back();
    entries_.pop_back();
    // Cleared before the load, so planes prepared for the previous image are not taken for the new
    // one's.
    e->prepared = 0;
    e->forPreparation = forPreparation;
    e->Load(record);
    e->sticky = record->sticky;
    e->startTime = record->startTime;
    entries_.push_front(e);
    return e;
}

OverlayBitmap* OverlayQueue::PickCurrent(int64_t start, int64_t stop) {
    if (usedCount < 1) return nullptr;
    if (usedCount > Count() || usedCount > kEntries) {
        usedCount = std::min(Count(), kEntries);
        return nullptr;
    }
    int i = usedCount - 1;
    OverlayBitmap* current = At(i);
    // With starts 300, 200 and 100 (newest first) and a frame at 250, the walk stops at the 200
    // entry and usedCount becomes 2. A sticky newer entry is taken whatever its start.
    while (i > 0) {
        const OverlayBitmap* newer = At(i - 1);
        if (newer->startTime > start && !newer->sticky) break;
        --i;
        current = At(i);
    }
    usedCount = i + 1;
    // Expired once it ended five frame durations ago; shown on five such
    // frames, then the whole list goes. In 128 bits: host times are any i64.
    const __int128 late = static_cast<__int128>(start) - current->endTime;
    const __int128 limit = static_cast<__int128>(5) * WrapSub(stop, start);
    if (!current->sticky && late >= limit) {
        if (++missCount > 5) {
            usedCount = 0;
            return nullptr;
        }
    } else {
        missCount = 0;
    }
    return current->transparent ? nullptr : current;
}

} // namespace qz
