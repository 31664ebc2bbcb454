#pragma once
// Stand-ins for the engines the main pipeline calls whose own code has not
// landed yet. Each keeps the call signature the pipeline uses and does the
// least that keeps frames flowing: a copy where a picture must appear,
// nothing otherwise. They live in their own namespace so that the real
// classes can land beside them; each real class replaces its stand-in here
// and the `standin::` qualifier at the pipeline's call sites.
#include <atomic>
#include <cstdint>

#include "common/VideoFrame.h"

namespace qz {

class ThreadPool;

namespace standin {

class Upscaler2x {};

} // namespace standin
} // namespace qz
