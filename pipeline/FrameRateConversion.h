#pragma once
// Frame-rate conversion arithmetic: the conversion type that the input frame
// interval and the target rate give, and the output jobs of one input frame.
// Pure functions; the pipeline keeps the current type and dispatches the jobs.
#include <cstdint>

namespace qz {

// Output frames per input frame; the value is what the pipeline stores.
enum FrcvtType : int32_t {
    kFrcvt1To1 = 0, // no conversion
    kFrcvt4To5 = 1,
    kFrcvt3To4 = 2,
    kFrcvt2To3 = 3,
    kFrcvt3To5 = 4,
    kFrcvt1To2 = 5,
    kFrcvt2To5 = 6,
    kFrcvt1To3 = 7,
    kFrcvt1To4 = 8,
    kFrcvt1To5 = 9,
    kFrcvt1To6 = 10,
};
inline constexpr int kFrcvtTypeCount = 11;

// L"FRCVT_TYPE_1TO1" .. L"FRCVT_TYPE_1TO6"; L"" outside 0..10.
const wchar_t* FrcvtTypeName(int32_t type);

// Interval between the start times of the previous and the newest input
// frame, in 100 ns. False (interval 0) when either time is the host's
// INT64_MIN sentinel or the difference does not fit in 64 bits.
bool FrameInterval(int64_t previousStart, int64_t newestStart, int64_t* interval);

// The type for an input frame interval (100 ns) and a target rate in frames
// per second. filmRule: the pipeline's film mode or source mode is nonzero,
// which turns 23.976 and 24 fps input into 1TO1 below 48 fps and 1TO2 from
// 48 on. Intervals of 0 or less, and products that overflow, give 1TO1.
int32_t ChooseConversionType(int64_t interval, int32_t frameRate, bool filmRule);

// As above from the two start times; an invalid interval gives 1TO1.
int32_t ChooseConversionType(int64_t previousStart, int64_t newestStart, int32_t frameRate, bool filmRule);

// Stores `type` into *current; on a change, and with "DumpInfo" set, writes
// the "MOTION type = ..." line. True when the type changed.
bool NoteConversionType(int32_t* current, int32_t type, int64_t interval);

// One output job of an input frame. Interpolated jobs take the previous input
// frame as the older source (index 1) and the newest as the newer (index 0);
// a source job is the newest input frame itself (index 0).
struct ConversionJob {
    bool interpolated = false;
    uint32_t prevDistance = 0;
    uint32_t nextDistance = 0;
    int64_t start = 0;
    int64_t duration = 0;
};
inline constexpr int kMaxConversionJobs = 6;

// The jobs, in dispatch order, of the newest input frame for a nonzero type,
// with inputCount the frame's number since the last reset (the phase of the
// cycle). Returns their count; 0 for type 0, an unknown type or an invalid
// interval (the caller then queues the frame as one source frame).
int ConversionSchedule(int32_t type, int64_t previousStart, int64_t newestStart, int32_t inputCount,
                       ConversionJob jobs[kMaxConversionJobs]);

} // namespace qz
