// The timeline of overlays cut into segments, and the records handed in
// for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/OverlaySchedule.h"

namespace qz::cli {
namespace {

constexpr int64_t kS = 10000000; // one second in 100 ns

OverlaySpec Timed(double a, double b) {
    return {"x.png", true, static_cast<int64_t>(a * kS), static_cast<int64_t>(b * kS)};
}
OverlaySpec Untimed() { return {"x.png", false, 0, 0}; }

TEST(QzvornOverlaySchedule, SegmentsShowOneOverlayAtATime) {
    constexpr int64_t kEnd = INT64_MAX;
    struct Case {
        const char* name;
        std::vector<OverlaySpec> specs;
        std::vector<OverlaySegment> want;
    } cases[] = {
        {"untimed", {Untimed()}, {{0, kEnd, 0}}},
        {"timed", {Timed(1, 2)}, {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, kEnd, -1}}},
        {"timed from 0", {Timed(0, 2)}, {{0, 2 * kS, 0}, {2 * kS, kEnd, -1}}},
        {"untimed fills the gaps", {Untimed(), Timed(1, 2)}, {{0, kS, 0}, {kS, 2 * kS, 1}, {2 * kS, kEnd, 0}}},
        {"the later start wins", {Timed(2, 4), Timed(1, 3)},
         {{0, kS, -1}, {kS, 2 * kS, 1}, {2 * kS, 4 * kS, 0}, {4 * kS, kEnd, -1}}},
        {"nested", {Timed(1, 4), Timed(2, 3)},
         {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, 3 * kS, 1}, {3 * kS, 4 * kS, 0}, {4 * kS, kEnd, -1}}},
        {"equal starts: the later option", {Timed(1, 2), Timed(1, 3)}, {{0, kS, -1}, {kS, 3 * kS, 1}, {3 * kS, kEnd, -1}}},
        {"a gap between", {Timed(1, 2), Timed(3, 4)},
         {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, 3 * kS, -1}, {3 * kS, 4 * kS, 1}, {4 * kS, kEnd, -1}}},
        {"touching", {Timed(1, 2), Timed(2, 3)}, {{0, kS, -1}, {kS, 2 * kS, 0}, {2 * kS, 3 * kS, 1}, {3 * kS, kEnd, -1}}},
        {"the last untimed", {Untimed(), Untimed()}, {{0, kEnd, 1}}},
        {"empty interval", {Timed(1, 1)}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OverlaySegment> got = OverlaySegments(c.specs);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.want[i].start) << i;
            EXPECT_EQ(got[i].end, c.want[i].end) << i;
            EXPECT_EQ(got[i].overlay, c.want[i].overlay) << i;
        }
    }
}

// Each segment's record goes in once, before the first frame that can
// start inside it: an untimed picture from the start is sticky, a later
// return of it is not, and a stretch without overlay is a transparent
// picture of the frame's size.
TEST(QzvornOverlaySchedule, RecordsGoInBeforeTheirStart) {
    const int w = 4, h = 2;
    const std::vector<uint8_t> a(w * h * 4, 1), b(w * h * 4, 2);
    OverlaySchedule s({Untimed(), Timed(1, 2), Timed(3, 4)}, {a, b, b}, w, h);
    std::vector<OverlayImageRecord> got;
    auto add = [&](const OverlayImageRecord* r) { got.push_back(*r); };

    s.AddBefore(400000, add);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(got[0].image, got[0].image + a.size()), a);
    EXPECT_EQ(got[0].sticky, 1);
    EXPECT_EQ(got[0].startTime, 0);
    EXPECT_EQ(got[0].endTime, kS);
    s.AddBefore(kS, add); // a frame that stops at 1 s starts before it
    EXPECT_EQ(got.size(), 1u);
    s.AddBefore(kS + 1, add);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(got[1].image, got[1].image + b.size()), b);
    EXPECT_EQ(got[1].sticky, 0);
    EXPECT_EQ(got[1].startTime, kS);
    EXPECT_EQ(got[1].endTime, 2 * kS);
    s.AddBefore(INT64_MAX, add);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].image, got[0].image);
    EXPECT_EQ(got[2].sticky, 0);
    EXPECT_EQ(got[2].startTime, 2 * kS);
    EXPECT_EQ(got[4].startTime, 4 * kS);
    EXPECT_EQ(got[4].endTime, INT64_MAX);
    EXPECT_EQ(got[4].image, got[0].image);
    s.AddBefore(INT64_MAX, add);
    EXPECT_EQ(got.size(), 5u);

    // Before the first picture, a transparent one from 0: the library shows
    // the oldest record in use whatever its start.
    OverlaySchedule timed({Timed(0.5, 1)}, {a}, w, h);
    got.clear();
    timed.AddBefore(1, add);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t> clear(a.size(), 0);
    EXPECT_EQ(std::vector<uint8_t>(got[0].image, got[0].image + a.size()), clear);
    EXPECT_EQ(got[0].sticky, 0);
    EXPECT_EQ(got[0].startTime, 0);
    EXPECT_EQ(got[0].endTime, kS / 2);
    timed.AddBefore(INT64_MAX, add);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(got[1].image, got[1].image + a.size()), a);
    EXPECT_EQ(got[1].sticky, 0);
    EXPECT_EQ(got[2].startTime, kS);
    EXPECT_EQ(got[2].image, got[0].image);
}

} // namespace
} // namespace qz::cli
