// Depth clustering assignment: every table pointer against the plain one.
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"
#include "stereo/DepthClusterKernels.h"

namespace qz::kernels {
namespace {

// Runs the cluster assignment kernel of one Isa level against the scalar one, and times it.
// SampleRow owns the sample bytes and lends them out as a DepthSampleRow, while MakeClusters fills
// the cluster lanes in one of three spreads. CheckAssign combines fills, spreads, weights and
// sample spans, and returns the first mismatch as text or an empty string. RunAssign times one
// fixed span over smooth samples.
AssignClustersFn Assign(Isa level) { return DepthClusterKernelsFor(level).assign; }

// Every sample row and label row has this length, so each span in CheckAssign must keep its
// columns within 0 to 1023.
constexpr int kRowWidth = 1024;

// Sample features of one row, exactly sized.
struct SampleRow {
    Bytes u{kRowWidth}, v{kRowWidth}, y{kRowWidth}, mvx{kRowWidth}, mvy{kRowWidth};
    void Fill(Fill f, std::mt19937& rng) {
        for (Bytes* b : {&u, &v, &y, &mvx, &mvy}) FillBytes(b->data(), b->size(), f, rng);
    }
    // The result points into this object's buffers, so the SampleRow must outlive it. The motion
    // bytes are stored unsigned and read as signed: 255 becomes -1.
    DepthSampleRow Row() const {
        return {u.data(), v.data(), y.data(), reinterpret_cast<const int8_t*>(mvx.data()),
                reinterpret_cast<const int8_t*>(mvy.data())};
    }
};

// Clusters spread over the row, or bunched (many equal distances: the
// lowest index must win), or all alike.
enum class Spread { Random, Bunched, Equal };

// Builds clusters in index order, so a copy can take only from a lower index that is already
// filled. Copies may chain, which leaves groups of identical clusters for the lowest index rule to
// settle.
void MakeClusters(DepthClusterLanes& c, Spread spread, std::mt19937& rng) {
    for (int k = 0; k < kDepthClusterCount; ++k) {
        // Cluster 0 is always fresh since nothing precedes it. In the bunched spread about one
        // later cluster in four is fresh too.
        const bool fresh = spread == Spread::Random || (spread == Spread::Bunched && (rng() & 3) == 0) || k == 0;
        // k is at least 1 when the modulo runs, so there is no division by zero; for k = 6 the
        // source is one of 0 to 5.
        const int from = fresh ? k : static_cast<int>(rng() % static_cast<uint32_t>(k));
        if (spread == Spread::Equal && k > 0) {
            c.column[k] = c.column[0], c.u[k] = c.u[0], c.v[k] = c.v[0], c.y[k] = c.y[0];
            c.mvx[k] = c.mvx[0], c.mvy[k] = c.mvy[0];
            continue;
        }
        if (!fresh) {
            c.column[k] = c.column[from], c.u[k] = c.u[from], c.v[k] = c.v[from], c.y[k] = c.y[from];
            c.mvx[k] = c.mvx[from], c.mvy[k] = c.mvy[from];
            continue;
        }
        c.column[k] = static_cast<int16_t>(rng() % kRowWidth);
        c.u[k] = static_cast<int16_t>(rng() & 255);
        c.v[k] = static_cast<int16_t>(rng() & 255);
        c.y[k] = static_cast<int16_t>(rng() & 255);
        // Maps 0 to 255 onto -128 to 127, the range of the signed sample motion.
        c.mvx[k] = static_cast<int16_t>(static_cast<int>(rng() & 255) - 128);
        c.mvy[k] = static_cast<int16_t>(static_cast<int>(rng() & 255) - 128);
    }
}

std::string CheckAssign(Isa level, uint32_t seed) {
    const AssignClustersFn fn = Assign(level), ref = Assign(Isa::Scalar);
    std::mt19937 rng(seed);
    // Both weight lists reach 0 and 65535. From 32768 on the top bit is set, so a kernel that
    // treated the weight as a signed 16-bit number would get it negative.
    const uint16_t columnWeights[] = {6881, 1, 65535, 32768, 0, 12345};
    const uint16_t motionWeights[] = {16384, 0, 65535, 777};
    struct Span {
        int x0, step, count;
    };
    // The last column read is x0 + (count - 1) * step, which must stay below kRowWidth: {8, 4,
    // 252} ends at 8 + 251 * 4 = 1012. The spans include the whole row, its last column alone and
    // a count of zero.
    const Span spans[] = {{8, 4, 60}, {10, 4, 59}, {8, 2, 120}, {0, 1, kRowWidth}, {1023, 1, 1}, {5, 3, 0}, {8, 4, 252}};
    for (Fill fill : kFills)
        for (Spread spread : {Spread::Random, Spread::Bunched, Spread::Equal})
            for (uint16_t wx : columnWeights)
                for (uint16_t wm : motionWeights) {
                    SampleRow row;
                    row.Fill(fill, rng);
                    DepthClusterLanes c;
                    MakeClusters(c, spread, rng);
                    // Some clusters exactly on samples (distance 0 ties).
                    for (int k = 0; k < kDepthClusterCount; k += 5) {
                        const int x = static_cast<int>(rng() % kRowWidth);
                        c.column[k] = static_cast<int16_t>(x);
                        c.u[k] = row.u[static_cast<size_t>(x)], c.v[k] = row.v[static_cast<size_t>(x)];
                        c.y[k] = row.y[static_cast<size_t>(x)];
                        // The cast to int8_t has to come before widening, to match how Row()
                        // presents the sample. A byte of 200 becomes -56 on both sides; without
                        // the cast the cluster would hold 200 and no longer sit on its sample.
                        c.mvx[k] = static_cast<int8_t>(row.mvx[static_cast<size_t>(x)]);
                        c.mvy[k] = static_cast<int8_t>(row.mvy[static_cast<size_t>(x)]);
                    }
                    const DepthSampleRow r = row.Row();
                    for (const Span& s : spans) {
                        Bytes got(kRowWidth), want(kRowWidth);
                        fn(&c, wx, wm, &r, s.x0, s.step, s.count, got.data());
                        ref(&c, wx, wm, &r, s.x0, s.step, s.count, want.data());
                        // The whole label rows are compared, not just the first s.count bytes, so
                        // bytes beyond the span count as well.
                        const std::string d = Compare("assign " + std::string(FillName(fill)) + " wx " +
                                                          std::to_string(wx) + " wm " + std::to_string(wm) + " x0 " +
                                                          std::to_string(s.x0) + " step " + std::to_string(s.step),
                                                      want.data(), got.data(), got.size());
                        if (!d.empty()) return d;
                    }
                }
    return "";
}

volatile int g_sink;

// One grid row of the 480-wide analysis picture: 60 samples, every 4th.
int64_t RunAssign(Isa level, int64_t iterations) {
    const AssignClustersFn fn = Assign(level);
    std::mt19937 rng(3);
    SampleRow row;
    row.Fill(Fill::Smooth, rng);
    DepthClusterLanes c;
    MakeClusters(c, Spread::Random, rng);
    // The samples timed below lie in columns 8 to 8 + 59 * 4 = 244. Dividing by 4 brings the
    // cluster columns from 0 to 1023 down to 0 to 255, around those samples.
    for (int k = 0; k < kDepthClusterCount; ++k) c.column[k] = static_cast<int16_t>(c.column[k] / 4);
    const DepthSampleRow r = row.Row();
    Bytes labels(kRowWidth);
    for (int64_t i = 0; i < iterations; ++i) fn(&c, 6881, 16384, &r, 8, 4, 60, labels.data());
    g_sink = labels[100];
    // The samples handled per call; it must match the count passed to fn.
    return 60;
}

} // namespace

// The quotient equals the number of kernels only while the table holds nothing but function
// pointers.
KernelFamily DepthClusterFamily() { return {"DepthClusterKernels", sizeof(DepthClusterKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> DepthClusterSlots() {
    return {
        {"DepthClusterKernels", "assign", [](Isa l) { return Erase(Assign(l)); }, CheckAssign,
         {{"DepthCluster.assign", RunAssign}},
         {Isa::SSE2, Isa::SSSE3}},
    };
}

} // namespace qz::kernels
