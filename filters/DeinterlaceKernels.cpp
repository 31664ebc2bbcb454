#include "filters/DeinterlaceKernels.h"

#include <emmintrin.h>

namespace qz {
namespace deinterlace {
namespace {

inline uint8_t Avg(int p, int q) { return static_cast<uint8_t>((p + q + 1) >> 1); }

// ---- plain references ----

void BlendRowRef(const uint8_t* above, const uint8_t* mid, const uint8_t* below, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) dst[x] = Avg(Avg(above[x], below[x]), mid[x]);
}

void AverageRowRef(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) dst[x] = Avg(a[x], b[x]);
}

// ---- SSE2 (pavgb is exactly the rounding-up average) ----

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void BlendRowSse2(const uint8_t* above, const uint8_t* mid, const uint8_t* below, uint8_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16)
        Store16(dst + x, _mm_avg_epu8(_mm_avg_epu8(Load16(above + x), Load16(below + x)), Load16(mid + x)));
    for (; x < width; ++x) dst[x] = Avg(Avg(above[x], below[x]), mid[x]);
}

void AverageRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) Store16(dst + x, _mm_avg_epu8(Load16(a + x), Load16(b + x)));
    for (; x < width; ++x) dst[x] = Avg(a[x], b[x]);
}

} // namespace
} // namespace deinterlace

namespace {
using namespace deinterlace;
const DeinterlaceKernels kRef = {BlendRowRef, AverageRowRef};
const DeinterlaceKernels kSse2 = {BlendRowSse2, AverageRowSse2};
} // namespace

const DeinterlaceKernels& DeinterlaceKernelsFor(Isa isa) {
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2 : kRef;
}

} // namespace qz
