#pragma once
// When which overlay shows, and the records that make the library show it.
//
// The library shows one overlay at a time: the newest record that has
// started (by the frame's start time) replaces the older ones, the oldest
// record in use shows whatever its start, and a record past its end still
// shows for about ten frames before the whole list is dropped. So the host
// does not hand all pictures in at once: it cuts the timeline into
// segments with one picture (or none) each, from time 0 on without gaps,
// and hands each segment's record in just before the first input frame
// that reaches its start, starting at the segment's start. A segment
// without a picture is a fully transparent record: it ends the one before
// it on time, and at the start it is the older record that keeps the first
// picture from showing early.
#include <cstdint>
#include <functional>
#include <vector>

#include "pipeline/OverlayRecords.h"
#include "tools/Options.h"

namespace qz::cli {

// A stretch of time, [start, end), showing overlay `overlay` (an index into
// the options' list) or, at -1, none; the last one ends at INT64_MAX.
struct OverlaySegment {
    int64_t start = 0, end = 0;
    int overlay = -1;
};

// The segments from time 0 on: where timed overlays cover a time, the one
// that starts last (of equal starts, the later on the command line); else
// the last overlay without times; else none. Neighbours always differ;
// none at all when no overlay ever shows.
std::vector<OverlaySegment> OverlaySegments(const std::vector<OverlaySpec>& specs);

class OverlaySchedule {
public:
    // `pictures[i]` are overlay i's pixels at the frame size (see
    // RgbaToVuya); `width` x `height` is that size.
    OverlaySchedule(const std::vector<OverlaySpec>& specs, std::vector<std::vector<uint8_t>> pictures, int width,
                    int height);

    bool Empty() const { return segments_.empty(); }
    // Hands `add` the record of every segment not handed in yet that starts
    // before `time`, in order. The records and pixels stay valid for the
    // schedule's life.
    void AddBefore(int64_t time, const std::function<void(const OverlayImageRecord*)>& add);

private:
    std::vector<OverlaySegment> segments_;
    std::vector<std::vector<uint8_t>> pictures_;
    std::vector<uint8_t> clear_; // all transparent
    std::vector<OverlayImageRecord> records_;
    size_t next_ = 0;
};

} // namespace qz::cli
