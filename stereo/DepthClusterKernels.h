#pragma once
// Nearest-cluster assignment of the depth estimator's half-resolution
// samples: the distance of a sample to all 24 clusters in 16-bit lanes
// (saturating sums, multiply-high weights), the lowest distance winning and
// the lowest cluster on ties. A plain reference, an SSE2 path and an SSSE3
// path (absolute values in one instruction) with identical results;
// DepthClusterKernelsFor picks a set.
#include <cstdint>

#include "common/CpuCount.h"

namespace qz {

inline constexpr int kDepthClusterCount = 24;

// Cluster features as the distance reads them: 16-bit lanes, 8 clusters a
// vector. column is the half-resolution centroid column; u, v, y are 0..255,
// mvx, mvy -128..127.
struct alignas(16) DepthClusterLanes {
    int16_t column[kDepthClusterCount];
    int16_t u[kDepthClusterCount];
    int16_t v[kDepthClusterCount];
    int16_t y[kDepthClusterCount];
    int16_t mvx[kDepthClusterCount];
    int16_t mvy[kDepthClusterCount];
};

// One row of half-resolution sample features, each pointer at column 0.
struct DepthSampleRow {
    const uint8_t* u;
    const uint8_t* v;
    const uint8_t* y;
    const int8_t* mvx;
    const int8_t* mvy;
};

// Distance of sample s to cluster c, unsigned 16-bit with saturating sums:
//   min(|du| + |dv|, 255) * 64
// + (min(|dcolumn|, 255) * 128 * columnWeight) >> 16
// + (min(|dmvx| + |dmvy|, 255) * 128 * motionWeight) >> 16
// + (|dy| * 128 * 2621) >> 16.
// For the `count` samples at columns x0, x0 + step, ...: labels[x] := the
// cluster of least distance, the lowest index on equal distances.
using AssignClustersFn = void (*)(const DepthClusterLanes* clusters, uint16_t columnWeight, uint16_t motionWeight,
                                  const DepthSampleRow* row, int x0, int step, int count, uint8_t* labels);

struct DepthClusterKernels {
    AssignClustersFn assign;
};

// The plain set at Isa::Scalar, the SSE2 set at Isa::SSE2, else the SSSE3 set.
const DepthClusterKernels& DepthClusterKernelsFor(Isa isa);

} // namespace qz
