#pragma once
// Host times may be sentinels such as INT64_MIN or INT64_MAX: a duration and
// a start plus a duration wrap instead of overflowing, so that
// start + (stop - start) is the host's own stop time again.
#include <cstdint>

namespace qz {

inline int64_t WrappedDuration(int64_t start, int64_t stop) {
    return static_cast<int64_t>(static_cast<uint64_t>(stop) - static_cast<uint64_t>(start));
}

inline int64_t WrappedAdd(int64_t time, int64_t duration) {
    return static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(duration));
}

} // namespace qz
