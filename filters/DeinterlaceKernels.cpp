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

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int Absd(int p, int q) { return p > q ? p - q : q - p; }

void InterpolateRowRef(const uint8_t* a, const uint8_t* b, const uint8_t* other, const uint8_t* motion,
                       const uint8_t* still, uint8_t* dst, int width, int masked) {
    for (int x = 0; x < width; ++x) {
        const int d0 = Absd(a[x], b[x]), m0 = Avg(a[x], b[x]);
        const int d4 = Absd(a[x - 2], b[x + 2]), m4 = Avg(a[x - 2], b[x + 2]);
        const int d2 = Absd(a[x - 1], b[x + 1]), m2 = Avg(a[x - 1], b[x + 1]);
        const int d1 = Absd(a[x + 1], b[x - 1]), m1 = Avg(a[x + 1], b[x - 1]);
        const int d3 = Absd(a[x + 2], b[x - 2]), m3 = Avg(a[x + 2], b[x - 2]);
        const int t = d0 >> 1;
        int D = d0, E = m0, C = 0;
        const int leftSlant = d1 < d3 ? d1 : d3, rightSlant = d2 < d4 ? d2 : d4;
        const int cand[4][3] = {{d4, m4, leftSlant}, {d2, m2, leftSlant}, {d1, m1, rightSlant}, {d3, m3, rightSlant}};
        for (const auto& c : cand)
            if (c[0] < D && Absd(c[1], m0) < t) {
                D = c[0];
                E = c[1];
                C = Clamp(c[2] - c[0] - 40, 0, 7);
            }
        int F;
        switch ((7 - C) >> 1) {
        case 0: F = E; break;
        case 1: F = Avg(E, Avg(E, m0)); break;
        case 2: F = Avg(E, m0); break;
        default: F = Avg(Avg(E, m0), m0); break;
        }
        const int o = other[x], mm = motion[x];
        int G;
        if (still[x >> 4]) {
            const int w = Clamp(mm - 3, 0, 8);
            G = (F * w + o * (8 - w)) >> 3;
        } else {
            G = mm >= 4 ? F : Avg(F, o);
        }
        dst[x] = static_cast<uint8_t>(masked ? Avg(G, o) : G);
    }
}

void SmoothRowRef(uint8_t* out, uint8_t* previous, int width) {
    for (int x = 0; x < width; ++x) {
        const int c = out[x], q = previous[x];
        previous[x] = static_cast<uint8_t>(c);
        const int diff = Absd(c, q);
        const int weight = diff <= 18 ? 16 : diff < 34 ? 34 - diff : 0;
        // The shift floors (rounds toward minus infinity).
        const int pull = ((Avg(c, Avg(c, q)) - c) * weight) >> 4;
        out[x] = static_cast<uint8_t>(Clamp(c + pull, 0, 255));
    }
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
const DeinterlaceKernels kRef = {BlendRowRef, AverageRowRef, InterpolateRowRef, SmoothRowRef};
const DeinterlaceKernels kSse2 = {BlendRowSse2, AverageRowSse2, InterpolateRowRef, SmoothRowRef};
} // namespace

const DeinterlaceKernels& DeinterlaceKernelsFor(Isa isa) {
    return static_cast<int>(isa) >= static_cast<int>(Isa::SSE2) ? kSse2 : kRef;
}

} // namespace qz
