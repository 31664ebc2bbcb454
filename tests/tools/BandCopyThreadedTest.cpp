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
            // All helpers, some or none, in turn.
            const int active = copy % (helpers + 1);
            bands.Copy(planes.data(), static_cast<int>(planes.size()), active);
            for (size_t k = 0; k < job.size(); ++k) {
                const Shape& s = job[k];
                int wrong = 0;
                for (int r = 0; r < s.rows; ++r)
                    for (int c = 0; c < s.width; ++c)
                        wrong += destinations[k][static_cast<size_t>(r) * s.width + c] != Sample(copy, static_cast<int>(k), r, c);
                EXPECT_EQ(wrong, 0) << "helpers " << active << " of " << helpers << " copy " << copy << " plane " << k;
                EXPECT_EQ(destinations[k].back(), 0xA5) << "helpers " << helpers << " copy " << copy << " plane " << k;
            }
        }
    }
}

// The choice of helpers by the time to the next frame: eight frames with
// none, eight with all, then the one whose median time was shorter for the
// rest of the round, and the trials again. Each time belongs to the frame
// before it; one stalled frame in a trial does not decide.
TEST(HelperChoice, KeepsTheChoiceWhoseFramesFollowSooner) {
    constexpr int kTrial = HelperChoice::kTrial, kRound = 2 * HelperChoice::kTrial + HelperChoice::kKeep;
    struct Case {
        int64_t none, all; // ns from a frame to the next with each choice
        int kept;
    };
    for (const Case c : {Case{400000, 150000, 3}, Case{150000, 400000, 0}, Case{200000, 200000, 0}}) {
        HelperChoice choice(3);
        int64_t now = 1000;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kRound; ++i) {
                const int helpers = choice.Next(now);
                const int want = i < kTrial ? 0 : i < 2 * kTrial ? 3 : c.kept;
                ASSERT_EQ(helpers, want) << "round " << round << " frame " << i << " none " << c.none << " all " << c.all;
                int64_t gap = helpers == 0 ? c.none : c.all;
                // One stall in each trial, longer than the other choice's gaps.
                if (i == 2 || i == kTrial + 3) gap = 5000000;
                now += gap;
            }
        }
    }
    HelperChoice none(0);
    for (int i = 0; i < kRound; ++i) EXPECT_EQ(none.Next(i * 1000), 0);
}

} // namespace
} // namespace qz::cli
