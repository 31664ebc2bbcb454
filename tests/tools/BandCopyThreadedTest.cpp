// The banded copy that takes a direct-path frame out of the output
// callback: whatever the number of helpers and however the rows divide into
// bands, every row of every plane lands packed in its place, nothing past
// it is touched, and copy after copy (helpers waking late find the next
// copy's bands) each gets its own planes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/BandCopy.h"

namespace qz::cli {
namespace {

struct Shape {
    int width, rows, pitch;
};

// Source sample of (copy, plane, row, column), never the guard byte 0xA5
// in a way that could hide a missing row: rows and copies differ.
uint8_t Sample(int copy, int plane, int row, int column) {
    return static_cast<uint8_t>(row * 31 + column * 7 + plane * 57 + copy * 101);
}

TEST(BandCopyThreaded, EveryRowOfEveryPlaneLandsPackedInItsPlace) {
    // One row, fewer rows than bands, an odd count, tight and padded pitches.
    const std::vector<std::vector<Shape>> jobs = {
        {{1920, 1080, 1920}, {960, 540, 960}, {960, 540, 960}},
        {{100, 1, 112}},
        {{33, 3, 48}, {16, 7, 16}},
        {{642, 601, 656}, {321, 300, 328}, {321, 300, 328}},
    };
    for (const int helpers : {0, 1, 3}) {
        BandCopy bands(helpers);
        EXPECT_EQ(bands.Helpers(), helpers);
        for (int copy = 0; copy < 40; ++copy) {
            const std::vector<Shape>& job = jobs[static_cast<size_t>(copy) % jobs.size()];
            std::vector<std::vector<uint8_t>> sources, destinations;
            std::vector<PlaneCopy> planes;
            for (size_t k = 0; k < job.size(); ++k) {
                const Shape& s = job[k];
                std::vector<uint8_t> src(static_cast<size_t>(s.pitch) * s.rows, 0xEE);
                for (int r = 0; r < s.rows; ++r)
                    for (int c = 0; c < s.width; ++c)
                        src[static_cast<size_t>(r) * s.pitch + c] = Sample(copy, static_cast<int>(k), r, c);
                sources.push_back(std::move(src));
                // One guard byte past the packed plane.
                destinations.emplace_back(static_cast<size_t>(s.width) * s.rows + 1, 0xA5);
            }
            for (size_t k = 0; k < job.size(); ++k)
                planes.push_back({sources[k].data(), destinations[k].data(), job[k].width, job[k].rows, job[k].pitch});
            bands.Copy(planes.data(), static_cast<int>(planes.size()));
            for (size_t k = 0; k < job.size(); ++k) {
                const Shape& s = job[k];
                int wrong = 0;
                for (int r = 0; r < s.rows; ++r)
                    for (int c = 0; c < s.width; ++c)
                        wrong += destinations[k][static_cast<size_t>(r) * s.width + c] != Sample(copy, static_cast<int>(k), r, c);
                EXPECT_EQ(wrong, 0) << "helpers " << helpers << " copy " << copy << " plane " << k;
                EXPECT_EQ(destinations[k].back(), 0xA5) << "helpers " << helpers << " copy " << copy << " plane " << k;
            }
        }
    }
}

} // namespace
} // namespace qz::cli
