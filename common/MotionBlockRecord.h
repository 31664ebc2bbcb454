#pragma once
#include <cstdint>

namespace qz {

// Per-16x16-block motion record of a frame, 68 words.
// Stand-in layout: the frame-rate conversion work names the fields.
struct MotionBlockRecord {
    int32_t words[68];
};
static_assert(sizeof(MotionBlockRecord) == 272, "MotionBlockRecord is 68 words");

} // namespace qz
