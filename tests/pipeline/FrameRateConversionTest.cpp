// Conversion type from the input interval and the target rate, the output
// jobs of one input frame, and the log line of a type change.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/DebugLog.h"
#include "pipeline/FrameRateConversion.h"
#include "platform/DebugOutput.h"

namespace qz {
namespace {

// Checks how an input interval and a target rate select a conversion type, which output frames
// that type schedules for one input frame, and when a change of type is logged. Times are in units
// of 100 ns, so 400000 is 25 frames per second. The type chosen in the first tests is what the
// schedule tests pass on, together with the older time, the newer time and a running frame count
// that picks the place in a repeating cycle. The log test shares a file-level list with its sink,
// and it must put back the sink and the dump setting that it changes.
struct TypeCase {
    int64_t interval;
    int32_t frameRate;
    bool film;
    int32_t type;
};

TEST(FrameRateConversion, TypeFollowsIntervalRateAndFilmRule) {
    // The r figures noted here equal (interval + 1) * (rate + 1), for example 400001 * 51 =
    // 20,400,051. Neighbouring rows sit on both sides of a limit: 1111111 still converts and
    // 1111112 doesn't. The row with the largest 32-bit rate needs a 64-bit product.
    const TypeCase cases[] = {
        {400000, 50, false, kFrcvt1To2},   // 25 -> 50: r = 20,400,051
        {416667, 60, false, kFrcvt2To5},   // 24 -> 60: r = 25,416,748
        {333333, 60, false, kFrcvt1To2},   // 30 -> 60
        {416667, 60, true, kFrcvt1To2},    // 24 -> 60, film mode
        {417083, 60, true, kFrcvt1To2},    // 23.976 -> 60, film mode
        {416667, 30, true, kFrcvt1To1},    // 24 -> 30, film mode
        {416667, 30, false, kFrcvt4To5},   // 24 -> 30 without it
        {416458, 60, true, kFrcvt2To5},    // just outside the film band
        {417291, 60, true, kFrcvt2To5},
        {416667, 48, true, kFrcvt1To2},
        {416667, 47, true, kFrcvt1To1},
        {1200000, 60, false, kFrcvt1To1},  // about 8 fps: never converted
        {1111112, 1000, false, kFrcvt1To1},
        {1111111, 1000, false, kFrcvt1To6},
        {249999, 49, false, kFrcvt4To5},   // r = 12,500,000, the first value of type 1
        {249998, 49, false, kFrcvt1To1},   // r = 12,499,950
        {400000, 25, false, kFrcvt1To1},
        {400000, 30, false, kFrcvt1To1},   // 25 -> 30 is no listed ratio
        {400000, 31, false, kFrcvt4To5},
        {400000, 75, false, kFrcvt1To3},
        {400000, 150, false, kFrcvt1To6},
        {0, 60, false, kFrcvt1To1},        // no advance
        {-400000, -60, false, kFrcvt1To1}, // negative product must not count
        {1111111, std::numeric_limits<int32_t>::max(), false, kFrcvt1To6},
    };
    for (const TypeCase& c : cases)
        EXPECT_EQ(ChooseConversionType(c.interval, c.frameRate, c.film), c.type)
            << "T " << c.interval << " rate " << c.frameRate << " film " << c.film;
}

TEST(FrameRateConversion, SentinelOrOverflowingTimesGiveNoConversion) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    // Starts non-zero so that the reset to 0 on failure can be seen.
    int64_t t = 1;
    // A plain subtraction would see 25 fps here.
    EXPECT_FALSE(FrameInterval(kMin, kMin + 400000, &t));
    EXPECT_EQ(t, 0);
    EXPECT_EQ(ChooseConversionType(kMin, kMin + 400000, 50, false), kFrcvt1To1);
    // The smallest value is rejected as the newer time as well as the older one.
    EXPECT_EQ(ChooseConversionType(0, kMin, 50, false), kFrcvt1To1);
    EXPECT_FALSE(FrameInterval(-kMax, kMax, &t)); // overflows
    EXPECT_EQ(ChooseConversionType(-kMax, kMax, 50, false), kFrcvt1To1);
    // Times close to the upper limit are fine as long as their difference fits; only the sentinel
    // and an overflow are refused.
    EXPECT_TRUE(FrameInterval(kMax - 400000, kMax, &t));
    EXPECT_EQ(t, 400000);
    EXPECT_EQ(ChooseConversionType(kMax - 400000, kMax, 50, false), kFrcvt1To2);
    ConversionJob jobs[kMaxConversionJobs];
    EXPECT_EQ(ConversionSchedule(kFrcvt1To2, kMin, kMin + 400000, 1, jobs), 0);
    EXPECT_EQ(ConversionSchedule(kFrcvt1To2, -kMax, kMax, 1, jobs), 0);
}

TEST(FrameRateConversion, NamesOfTheTypes) {
    EXPECT_STREQ(FrcvtTypeName(kFrcvt1To1), L"FRCVT_TYPE_1TO1");
    EXPECT_STREQ(FrcvtTypeName(kFrcvt2To5), L"FRCVT_TYPE_2TO5");
    EXPECT_STREQ(FrcvtTypeName(kFrcvt1To6), L"FRCVT_TYPE_1TO6");
    // Values on either side of the known types give an empty string, not null.
    EXPECT_STREQ(FrcvtTypeName(-1), L"");
    EXPECT_STREQ(FrcvtTypeName(11), L"");
}

// Copies the scheduled jobs into a vector so that tests can check their number. t1 is the older
// input time, t0 the newer one and c the frame count.
std::vector<ConversionJob> Schedule(int32_t type, int64_t t1, int64_t t0, int32_t c) {
    ConversionJob jobs[kMaxConversionJobs];
    const int n = ConversionSchedule(type, t1, t0, c, jobs);
    return std::vector<ConversionJob>(jobs, jobs + n);
}

void ExpectJob(const ConversionJob& j, bool interpolated, uint32_t a, uint32_t b, int64_t start, int64_t d) {
    EXPECT_EQ(j.interpolated, interpolated);
    // Distances are compared only for interpolated jobs; for a source frame the a and b arguments
    // are ignored.
    if (interpolated) {
        EXPECT_EQ(j.prevDistance, a);
        EXPECT_EQ(j.nextDistance, b);
    }
    EXPECT_EQ(j.start, start);
    EXPECT_EQ(j.duration, d);
}

TEST(FrameRateConversion, Schedule25To50) {
    const int64_t t1 = 10000000, t0 = t1 + 400000;
    // This cycle is one input long, so the count of 7 makes no difference.
    const auto jobs = Schedule(kFrcvt1To2, t1, t0, 7);
    ASSERT_EQ(jobs.size(), 2u);
    ExpectJob(jobs[0], true, 1, 1, t1 + 200000, 200000);
    ExpectJob(jobs[1], false, 0, 0, t0, 200000);
}

TEST(FrameRateConversion, Schedule24To60) {
    const int64_t t1 = 5000000, t0 = t1 + 416667;
    const auto even = Schedule(kFrcvt2To5, t1, t0, 2);
    ASSERT_EQ(even.size(), 2u);
    // Two fifths of 416667 is truncated to 166666, and the second start is twice that, 333332,
    // rather than four fifths truncated separately.
    ExpectJob(even[0], true, 2, 3, t1 + 166666, 166666);
    ExpectJob(even[1], true, 4, 1, t1 + 333332, 166666);
    const auto odd = Schedule(kFrcvt2To5, t1, t0, 3);
    ASSERT_EQ(odd.size(), 3u);
    // Odd counts are measured back from the newer time, so the truncation error doesn't reach the
    // last frame, which lands exactly on t0.
    ExpectJob(odd[0], true, 1, 4, t0 - 333332, 166666);
    ExpectJob(odd[1], true, 3, 2, t0 - 166666, 166666);
    ExpectJob(odd[2], false, 0, 0, t0, 166666);
}

TEST(FrameRateConversion, NoJobsWithoutConversion) {
    EXPECT_TRUE(Schedule(kFrcvt1To1, 0, 400000, 1).empty());
    EXPECT_TRUE(Schedule(11, 0, 400000, 1).empty());
    EXPECT_TRUE(Schedule(kFrcvt1To2, 0, 0, 1).empty());
    // An interval of 1200000 is beyond the longest that converts, so naming a valid type isn't
    // enough to get jobs.
    EXPECT_TRUE(Schedule(kFrcvt1To2, 0, 1200000, 1).empty());
}

// Over a whole cycle every type emits its share of output frames, evenly
// spaced, each at its distances' share of the interval, in time order, and
// the cycle ends with the input frame itself.
TEST(FrameRateConversion, EveryCycleIsEvenlySpacedAndEndsWithTheSource) {
    const struct {
        int32_t type;
        int inputs, outputs;
    } cycles[] = {{kFrcvt4To5, 4, 5}, {kFrcvt3To4, 3, 4}, {kFrcvt2To3, 2, 3}, {kFrcvt3To5, 3, 5},
                  {kFrcvt1To2, 1, 2}, {kFrcvt2To5, 2, 5}, {kFrcvt1To3, 1, 3}, {kFrcvt1To4, 1, 4},
                  {kFrcvt1To5, 1, 5}, {kFrcvt1To6, 1, 6}};
    // Divides evenly for each ratio listed, e.g. 4 * 600000 / 5 = 480000, so the tolerances only
    // have to absorb the schedule's own rounding.
    const int64_t T = 600000;
    for (const auto& cy : cycles) {
        SCOPED_TRACE("type " + std::to_string(cy.type));
        std::vector<int64_t> starts;
        const int64_t base = 1000000000;
        for (int c = 0; c < cy.inputs; ++c) {
            const int64_t t1 = base + c * T, t0 = t1 + T;
            for (const ConversionJob& j : Schedule(cy.type, t1, t0, c)) {
                starts.push_back(j.start);
                EXPECT_GE(j.start, t1);
                EXPECT_LE(j.start, t0);
                if (j.interpolated) {
                    // The start should divide the interval in the ratio of the two distances: 2
                    // and 3 put it 2/5 of the way, at t1 + 240000.
                    const int64_t ideal = t1 + T * j.prevDistance / (j.prevDistance + j.nextDistance);
                    EXPECT_NEAR(static_cast<double>(j.start), static_cast<double>(ideal), 2.0);
                } else {
                    EXPECT_EQ(c, cy.inputs - 1) << "the source frame closes the cycle";
                }
            }
        }
        ASSERT_EQ(static_cast<int>(starts.size()), cy.outputs);
        EXPECT_EQ(starts.back(), base + cy.inputs * T);
        const double step = static_cast<double>(cy.inputs * T) / cy.outputs;
        // The first output lies one step after the base, not on it, hence i + 1.
        for (size_t i = 0; i < starts.size(); ++i)
            EXPECT_NEAR(static_cast<double>(starts[i] - base), step * static_cast<double>(i + 1), 3.0) << i;
    }
}

TEST(FrameRateConversion, NegativeCountStillWalksTheCycle) {
    // In C++ -1 % 2 is -1, so a bare remainder would match neither place in the cycle. -1 has to
    // act as odd, with 3 jobs, and -2 as even, with 2.
    EXPECT_EQ(Schedule(kFrcvt2To5, 0, 416667, -1).size(), 3u);
    EXPECT_EQ(Schedule(kFrcvt2To5, 0, 416667, -2).size(), 2u);
}

// Capture receives nothing but the line, so the list has to live outside it, and the test clears
// it before use.
std::vector<std::string> gLines;
void Capture(const std::string& line) { gLines.push_back(line); }

TEST(FrameRateConversion, OneLogLinePerTypeChange) {
    gLines.clear();
    SetDebugSink(&Capture);
    SetDumpInfoForTest(1);
    // No type has this value, so the first call counts as a change.
    int32_t current = -1;
    EXPECT_TRUE(NoteConversionType(&current, kFrcvt1To2, 400000));
    EXPECT_FALSE(NoteConversionType(&current, kFrcvt1To2, 400000));
    // A different interval with the same type is not a change and logs nothing.
    EXPECT_FALSE(NoteConversionType(&current, kFrcvt1To2, 400001));
    EXPECT_TRUE(NoteConversionType(&current, kFrcvt2To5, 416667));
    EXPECT_EQ(current, kFrcvt2To5);
    SetDumpInfoForTest(0);
    EXPECT_TRUE(NoteConversionType(&current, kFrcvt1To1, 1200000)); // changes, silently
    // Removes the sink so that later tests don't add to the list.
    SetDebugSink(nullptr);
    EXPECT_EQ(current, kFrcvt1To1);
    // Three changes were reported but only two were logged, because the last came with dumping
    // switched off.
    ASSERT_EQ(gLines.size(), 2u);
    EXPECT_NE(gLines[0].find("MOTION type = FRCVT_TYPE_1TO2, interval = 400000"), std::string::npos) << gLines[0];
    EXPECT_NE(gLines[1].find("MOTION type = FRCVT_TYPE_2TO5, interval = 416667"), std::string::npos) << gLines[1];
}

} // namespace
} // namespace qz
