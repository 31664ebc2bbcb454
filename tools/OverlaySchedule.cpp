/*
 * Cuts the timeline at the starts and ends of the timed overlays, picks the picture for each piece
 * and turns the pieces into records that point at their pixels. The constructor does all of this
 * once. AddBefore then only moves a cursor forward through records_, which runs parallel to
 * segments_, so a call with a smaller time than before hands in nothing.
 */
#include "tools/OverlaySchedule.h"

#include <algorithm>
#include <utility>

namespace qz::cli {

std::vector<OverlaySegment> OverlaySegments(const std::vector<OverlaySpec>& specs) {
    std::vector<int64_t> bounds{0};
    for (const OverlaySpec& s : specs)
        if (s.timed) {
            bounds.push_back(s.start);
            bounds.push_back(s.end);
        }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    int untimed = -1;
    for (size_t k = 0; k < specs.size(); ++k)
        if (!specs[k].timed) untimed = static_cast<int>(k);

    // Timed overlays 0 at [0, 100) and 1 at [50, 80), with no untimed one, give the bounds 0, 50,
    // 80, 100 and the choices 0, 1, 0, -1.
    std::vector<OverlaySegment> segments;
    for (size_t i = 0; i < bounds.size(); ++i) {
        // No overlay starts or ends inside a piece, so its first instant decides for all of it.
        const int64_t t = bounds[i];
        int shown = -1;
        for (size_t k = 0; k < specs.size(); ++k) {
            const OverlaySpec& s = specs[k];
            if (s.timed && s.start <= t && t < s.end && (shown < 0 || s.start >= specs[shown].start))
                shown = static_cast<int>(k);
        }
        if (shown < 0) shown = untimed;
        const int64_t end = i + 1 < bounds.size() ? bounds[i + 1] : INT64_MAX;
        // A bound that leaves the choice unchanged only lengthens the last segment.
        if (!segments.empty() && segments.back().overlay == shown) segments.back().end = end;
        else segments.push_back({t, end, shown});
    }
    if (segments.size() == 1 && segments[0].overlay < 0) segments.clear();
    return segments;
}

OverlaySchedule::OverlaySchedule(const std::vector<OverlaySpec>& specs, std::vector<std::vector<uint8_t>> pictures,
                                 int width, int height)
    : segments_(OverlaySegments(specs)), pictures_(std::move(pictures)) {
    for (const OverlaySegment& s : segments_)
        if (s.overlay < 0 && clear_.empty()) clear_.assign(static_cast<size_t>(width) * height * 4, 0);
    // Sized once and not resized later, so the addresses given to `add` stay good.
    records_.resize(segments_.size());
    for (size_t i = 0; i < segments_.size(); ++i) {
        const OverlaySegment& s = segments_[i];
        OverlayImageRecord& r = records_[i];
        r.image = s.overlay >= 0 ? pictures_[static_cast<size_t>(s.overlay)].data() : clear_.data();
        // Shown from the first frame on: the library's own way to say so.
        r.sticky = s.overlay >= 0 && !specs[static_cast<size_t>(s.overlay)].timed && s.start == 0;
        r.startTime = s.start;
        r.endTime = s.end;
    }
}

void OverlaySchedule::AddBefore(int64_t time, const std::function<void(const OverlayImageRecord*)>& add) {
    while (next_ < records_.size() && segments_[next_].start < time) add(&records_[next_++]);
}

} // namespace qz::cli
