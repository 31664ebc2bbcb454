/*
 * Turns the spacing of two input start times and a target rate into a conversion type, and that
 * type into timed output jobs. Choosing and scheduling refuse the same intervals, so a nonzero
 * type chosen from two start times can also be scheduled from them. Nothing is kept between calls:
 * the caller holds the current type, which NoteConversionType updates, and the input count, from
 * which ConversionSchedule finds its place in the cycle.
 */
#include "pipeline/FrameRateConversion.h"

#include <limits>

#include "common/DebugLog.h"

namespace qz {

namespace {

// Indexed by the type value, so the order must follow FrcvtType.
const wchar_t* const kFrcvtNames[kFrcvtTypeCount] = {
    L"FRCVT_TYPE_1TO1", L"FRCVT_TYPE_4TO5", L"FRCVT_TYPE_3TO4", L"FRCVT_TYPE_2TO3",
    L"FRCVT_TYPE_3TO5", L"FRCVT_TYPE_1TO2", L"FRCVT_TYPE_2TO5", L"FRCVT_TYPE_1TO3",
    L"FRCVT_TYPE_1TO4", L"FRCVT_TYPE_1TO5", L"FRCVT_TYPE_1TO6",
};

// Inputs slower than 9 fps are never converted.
constexpr int64_t kSlowestConvertedInterval = 1111112;

// Upper bounds of r = (T + 1) * (frameRate + 1) for types 0..9.
constexpr int64_t kTypeBounds[] = {12500000, 13333333, 15000000, 16666666, 20000000,
                                   25000000, 30000000, 40000000, 50000000, 60000000};

// 23.976 and 24 fps.
constexpr int64_t kFilmIntervalLow = 416459, kFilmIntervalHigh = 417291;

// Phase of the cycle; a negative count still walks the cycle in order.
int Phase(int32_t inputCount, int cycle) {
    // The remainder takes the sign of inputCount: -1 % 4 is -1, which becomes phase 3, the one
    // before phase 0.
    const int m = inputCount % cycle;
    return m < 0 ? m + cycle : m;
}

} // namespace

const wchar_t* FrcvtTypeName(int32_t type) {
    return type >= 0 && type < kFrcvtTypeCount ? kFrcvtNames[type] : L"";
}

bool FrameInterval(int64_t previousStart, int64_t newestStart, int64_t* interval) {
    constexpr int64_t kSentinel = std::numeric_limits<int64_t>::min();
    int64_t t = 0;
    // The sentinel test comes first, and the builtin reports a difference that does not fit
    // instead of wrapping. *interval is written on failure too, so callers may read it without
    // testing the result.
    const bool ok = previousStart != kSentinel && newestStart != kSentinel &&
                    !__builtin_sub_overflow(newestStart, previousStart, &t);
    *interval = ok ? t : 0;
    return ok;
}

int32_t ChooseConversionType(int64_t interval, int32_t frameRate, bool filmRule) {
    // A clock that does not advance cannot be converted, and with a negative
    // rate a negative interval would otherwise give a positive product.
    if (interval <= 0 || interval >= kSlowestConvertedInterval) return kFrcvt1To1;
    int64_t r = 0;
    if (__builtin_mul_overflow(interval + 1, static_cast<int64_t>(frameRate) + 1, &r)) return kFrcvt1To1;
    int32_t type = kFrcvt1To6;
    // The index of the first bound above r is the type. 30 fps input (T = 333333) at a rate of 60
    // gives r = 333334 * 61 = 20333374, which is below 25000000 at index 5, so 1TO2. An r at or
    // above the last bound keeps 1TO6.
    for (int i = 0; i < 10; ++i) {
        if (r < kTypeBounds[i]) {
            type = i;
            break;
        }
    }
    // Runs after the table so that it overrides it: 24 fps input at a rate of 60 gives r =
    // 25416748 and 2TO5 from the table, but 1TO2 under the film rule.
    if (filmRule && interval >= kFilmIntervalLow && interval < kFilmIntervalHigh)
        type = frameRate < 48 ? kFrcvt1To1 : kFrcvt1To2;
    return type;
}

int32_t ChooseConversionType(int64_t previousStart, int64_t newestStart, int32_t frameRate, bool filmRule) {
    int64_t t = 0;
    if (!FrameInterval(previousStart, newestStart, &t)) return kFrcvt1To1;
    return ChooseConversionType(t, frameRate, filmRule);
}

bool NoteConversionType(int32_t* current, int32_t type, int64_t interval) {
    // An unchanged type returns before the log, so a steady stream writes one line, not one per
    // frame.
    if (*current == type) return false;
    if (DumpInfo()) DebugLog(L"MOTION type = %s, interval = %I64d", FrcvtTypeName(type), static_cast<long long>(interval));
    *current = type;
    return true;
}

int ConversionSchedule(int32_t type, int64_t previousStart, int64_t newestStart, int32_t inputCount,
                       ConversionJob jobs[kMaxConversionJobs]) {
    int64_t T = 0;
    // Only intervals that can choose a nonzero type are scheduled; every start
    // below then lies between the two input frames, so nothing overflows.
    if (!FrameInterval(previousStart, newestStart, &T) || T <= 0 || T >= kSlowestConvertedInterval) return 0;
    const int64_t t1 = previousStart, t0 = newestStart;
    int n = 0;
    // The distances are the parts of T from the previous frame and to the newest one; 4 and 1 mean
    // four fifths of the way. The largest case, 1TO6, adds five of these and one source job, which
    // just fills the array.
    auto qi = [&](uint32_t a, uint32_t b, int64_t s, int64_t d) { jobs[n++] = ConversionJob{true, a, b, s, d}; };
    auto qo = [&](int64_t d) { jobs[n++] = ConversionJob{false, 0, 0, t0, d}; };
    switch (type) {
    case kFrcvt4To5: {
        // With T = 400000, d is 320000. Counted from the first pair's older frame, the four phases
        // start jobs at 320000, 640000, 960000 and 1280000, and the source job follows at 1600000,
        // so the spacing stays even across input frames.
        const int64_t d = (4 * T) / 5;
        switch (Phase(inputCount, 4)) {
        case 0: qi(4, 1, t1 + d, d); break;
        case 1: qi(3, 2, t1 + (3 * d) / 4, d); break;
        case 2: qi(2, 3, t0 - (3 * d) / 4, d); break;
        default: qi(1, 4, t0 - d, d); qo(d); break;
        }
        break;
    }
    case kFrcvt3To4: {
        const int64_t d = (3 * T) / 4;
        switch (Phase(inputCount, 3)) {
        case 0: qi(3, 1, t1 + d, d); break;
        case 1: qi(1, 1, t1 + (2 * d) / 3, d); break;
        default: qi(1, 3, t0 - d, d); qo(d); break;
        }
        break;
    }
    case kFrcvt2To3: {
        const int64_t d = (2 * T) / 3;
        if (Phase(inputCount, 2) == 0) {
            qi(2, 1, t1 + d, d);
        } else {
            qi(1, 2, t0 - d, d);
            qo(d);
        }
        break;
    }
    case kFrcvt3To5: {
        const int64_t d = (3 * T) / 5;
        switch (Phase(inputCount, 3)) {
        case 0: qi(3, 2, t1 + d, d); break;
        // The middle input of the three carries two interpolated jobs, at 1/5 and 4/5 of T,
        // because the output step of 3/5 fits twice there.
        case 1: qi(1, 4, t1 + d / 3, d); qi(4, 1, t1 + (4 * d) / 3, d); break;
        default: qi(2, 3, t0 - d, d); qo(d); break;
        }
        break;
    }
    case kFrcvt1To2: {
        const int64_t d = T / 2;
        qi(1, 1, t1 + d, d);
        qo(d);
        break;
    }
    case kFrcvt2To5: {
        const int64_t d = (2 * T) / 5;
        if (Phase(inputCount, 2) == 0) {
            qi(2, 3, t1 + d, d);
            qi(4, 1, t1 + 2 * d, d);
        } else {
            qi(1, 4, t0 - 2 * d, d);
            qi(3, 2, t0 - d, d);
            qo(d);
        }
        break;
    }
    case kFrcvt1To3:
    case kFrcvt1To4:
    case kFrcvt1To5:
    case kFrcvt1To6: {
        // k steps of T / k, the last one the input frame itself.
        const int steps = type - kFrcvt1To3 + 3;
        const int64_t d = T / steps;
        for (int k = 1; k < steps; ++k)
            qi(static_cast<uint32_t>(k), static_cast<uint32_t>(steps - k), t1 + k * d, d);
        qo(d);
        break;
    }
    default:
        break;
    }
    return n;
}

} // namespace qz
