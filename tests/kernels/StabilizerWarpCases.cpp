// Stabiliser warp kernels: every table pointer against the plain one, on
// exactly sized rows (reads past the sampled pixels show under the
// sanitizers, writes past the width as a changed guard byte).
#include <random>
#include <string>
#include <vector>

#include "filters/StabilizerWarpKernels.h"
#include "kernels/KernelCases.h"
#include "kernels/KernelSupport.h"

namespace qz::kernels {
namespace {

// Compares the shift and rotation kernels of one instruction level with the scalar ones and times
// them on full-size rows. The checks go through many widths and fills, make sample positions that
// stay inside the source, run both functions on the same input and report the first difference, or
// an empty string if there is none. The horizontal shift turns bytes into 16-bit intermediates,
// the vertical shift blends two such rows back into bytes, and the row rotation goes from bytes to
// bytes in one step. The timing functions share a single workload, and the slot list joins every
// kernel with its check and its run.
const StabilizerWarpKernels& K(Isa level) { return StabilizerWarpKernelsFor(level); }

std::vector<int> Widths() {
    std::vector<int> w;
    // Widths 1 to 40 cover every remainder of blocks of 8, 16 and 32, including rows shorter than
    // one block. Zero is left out, so these checks say nothing about an empty row.
    for (int i = 1; i <= 40; ++i) w.push_back(i);
    for (int i : {63, 64, 65, 960, 1917, 1920}) w.push_back(i);
    return w;
}

std::string Where(const char* what, int width, Fill f, size_t at) {
    return std::string(what) + " width " + std::to_string(width) + " " + FillName(f) + ": first difference at " +
           std::to_string(at);
}

// Column pairs anywhere in a source row of `span` samples, weights summing to
// 16384 (both ends included: 0 and 16384 on either side).
void RandomColumns(std::mt19937& rng, int width, int span, std::vector<int32_t>& cols, std::vector<uint16_t>& w) {
    cols.resize(width);
    w.resize(2 * static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) {
        // A column is at most span - 2, which keeps its right neighbour inside the row. This needs
        // span to be at least 2. The columns are in no order, so a kernel cannot pass by assuming
        // they rise.
        cols[i] = static_cast<int32_t>(rng() % static_cast<uint32_t>(span - 1));
        const uint32_t pick = rng() % 8;
        // One draw in eight puts all the weight on the left sample and one in eight all on the
        // right, since a plain draw from 16385 values would hardly ever hit either end.
        const int w1 = pick == 0 ? 0 : pick == 1 ? 16384 : static_cast<int>(rng() % 16385);
        w[2 * i] = static_cast<uint16_t>(16384 - w1);
        w[2 * i + 1] = static_cast<uint16_t>(w1);
    }
}

std::string CheckShiftHorizontal(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> cols;
    std::vector<uint16_t> w;
    for (int width : Widths())
        for (Fill f : kFills) {
            // The source is only 1 to 5 samples longer than the output, so with a width of 1 it
            // can be just two samples.
            const int span = width + 1 + static_cast<int>(rng() % 5);
            Bytes src(static_cast<size_t>(span), rng() % 16);
            FillBytes(src.data(), src.size(), f, rng);
            RandomColumns(rng, width, span, cols, w);
            // Nine marker elements follow the row. They are part of the comparison, so a store
            // past the width shows up.
            std::vector<int16_t> want(width + 9, -7777), got(width + 9, -7777);
            K(Isa::Scalar).shiftHorizontal(src.data(), want.data(), width, cols.data(), w.data());
            K(level).shiftHorizontal(src.data(), got.data(), width, cols.data(), w.data());
            const size_t at = FirstDifference(want.data(), got.data(), want.size() * 2);
            if (at != want.size() * 2) return Where("shift horizontal", width, f, at / 2);
        }
    return "";
}

std::string CheckShiftVertical(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int width : Widths())
        for (Fill f : kFills) {
            // Intermediates as the horizontal pass makes them: 64 times a pixel at most.
            std::vector<int16_t> a(width), b(width);
            for (int i = 0; i < width; ++i) {
                // The top value is 255 * 64 = 16320. The subtraction is unsigned, so a pixel of 0
                // less 5 wraps, the cast brings it back to -5, and the lines below lift it to 0.
                a[i] = static_cast<int16_t>(FillValue(f, i, 0, rng) * 64 - (rng() % 64));
                b[i] = static_cast<int16_t>(FillValue(f, i, 1, rng) * 64 - (rng() % 64));
                if (a[i] < 0) a[i] = 0;
                if (b[i] < 0) b[i] = 0;
            }
            const int w1 = static_cast<int>(rng() % 16385);
            // The two destinations draw their second argument separately, so the result may not
            // depend on where the row starts.
            Bytes want(static_cast<size_t>(width), rng() % 16), got(static_cast<size_t>(width), rng() % 16);
            // The two weights add up to 16384 for any w1, 0 and 16384 included.
            K(Isa::Scalar).shiftVertical(a.data(), b.data(), want.data(), width, 16384 - w1, w1);
            K(level).shiftVertical(a.data(), b.data(), got.data(), width, 16384 - w1, w1);
            const size_t at = FirstDifference(want.data(), got.data(), static_cast<size_t>(width));
            if (at != static_cast<size_t>(width)) return Where("shift vertical", width, f, at);
        }
    return "";
}

// Lines through a source of three times the width and 40 rows, with slopes
// up to a pixel per column both ways, kept inside it.
std::string CheckRotateRow(Isa level, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int width : Widths())
        for (Fill f : kFills) {
            const int sw = 3 * width + 2, sh = 40;
            Plane src(sw, sh, rng() % 16);
            src.Fill(f, rng);
            // Positions and slopes have 10 fraction bits, so 1024 is one pixel per column and m0
            // runs from -1024 to 1024.
            const int32_t m0 = static_cast<int32_t>(rng() % 2049) - 1024;
            // Wider rows get flatter slopes, as the source has just 40 rows. At width 960 the
            // divisor is 60, so m1 lies within -17 to 17, and 17 * 959 = 16303 is a climb of about
            // 16 rows.
            const int32_t m1 = static_cast<int32_t>(rng() % 2049 / std::max(1, width / 16)) - 1024 / std::max(1, width / 16);
            // Start so that both ends stay at least a pixel inside.
            const int64_t spanX = int64_t{m0} * (width - 1), spanY = int64_t{m1} * (width - 1);
            // A falling line has to start high enough to end at 0 or above, a rising one low
            // enough to end before the last column. The whole part then never exceeds sw - 2,
            // leaving a right neighbour: at width 1, sw is 5, hiX is 4095 and the column is at
            // most 3.
            const int64_t loX = std::max<int64_t>(0, -spanX), hiX = (int64_t{sw - 1} << 10) - 1 - std::max<int64_t>(0, spanX);
            const int64_t loY = std::max<int64_t>(0, -spanY), hiY = (int64_t{sh - 1} << 10) - 1 - std::max<int64_t>(0, spanY);
            // An empty interval has no valid start, and the remainders below need a count of at
            // least one.
            if (hiX < loX || hiY < loY) continue;
            const int32_t x0 = static_cast<int32_t>(loX + rng() % static_cast<uint32_t>(hiX - loX + 1));
            const int32_t y0 = static_cast<int32_t>(loY + rng() % static_cast<uint32_t>(hiY - loY + 1));
            Bytes want(static_cast<size_t>(width), rng() % 16), got(static_cast<size_t>(width), rng() % 16);
            K(Isa::Scalar).rotateRow(src.At(0, 0), src.stride, want.data(), width, x0, y0, m0, m1);
            K(level).rotateRow(src.At(0, 0), src.stride, got.data(), width, x0, y0, m0, m1);
            const size_t at = FirstDifference(want.data(), got.data(), static_cast<size_t>(width));
            if (at != static_cast<size_t>(width)) return Where("rotate row", width, f, at);
        }
    return "";
}

// Bench workload: the rows of one 1920x1080 luma plane with a 5% crop, at
// 0.01 rad for the rotated rows.
struct Workload {
    std::vector<uint8_t> src, dst;
    // Holds two rows: the horizontal run writes the first, and the vertical run blends the first
    // with the second.
    std::vector<int16_t> temp;
    std::vector<int32_t> cols;
    std::vector<uint16_t> weights;
    Workload() : src(1920 * 1088), dst(1920 * 1080), temp(1920 * 2), cols(1920), weights(2 * 1920) {
        std::mt19937 rng(7);
        for (auto& v : src) v = static_cast<uint8_t>(rng());
        for (int i = 0; i < 1920; ++i) {
            // Each output column advances 0.9 source columns. Column 1 sits at 97.4, so cols is 97
            // and the weights are 9831 and 6553. The last column lands near 1823.6, inside the
            // 1920 samples of a row.
            const float pos = 96.5f + static_cast<float>(i) * 1728.0f / 1920.0f;
            cols[i] = static_cast<int32_t>(pos);
            const int w1 = static_cast<int>((pos - static_cast<float>(cols[i])) * 16384.0f);
            weights[2 * i] = static_cast<uint16_t>(16384 - w1);
            weights[2 * i + 1] = static_cast<uint16_t>(w1);
        }
    }
};
Workload& Work() {
    static Workload w;
    return w;
}

int64_t RunShiftHorizontal(Isa level, int64_t n) {
    Workload& w = Work();
    for (int64_t i = 0; i < n; ++i)
        for (int y = 0; y < 1080; ++y)
            K(level).shiftHorizontal(w.src.data() + y * 1920, w.temp.data(), 1920, w.cols.data(), w.weights.data());
    return int64_t{1920} * 1080;
}
int64_t RunShiftVertical(Isa level, int64_t n) {
    Workload& w = Work();
    for (int64_t i = 0; i < n; ++i)
        for (int y = 0; y < 1080; ++y)
            K(level).shiftVertical(w.temp.data(), w.temp.data() + 1920, w.dst.data() + y * 1920, 1920, 9000, 7384);
    return int64_t{1920} * 1080;
}
int64_t RunRotateRow(Isa level, int64_t n) {
    Workload& w = Work();
    // Each output row starts 9/1024 of a column further left and about 0.9 rows further down. The
    // last one starts near column 51, row 1021 and climbs 9 * 1919 / 1024, about 17 rows, which
    // stays within the 1088 source rows.
    for (int64_t i = 0; i < n; ++i)
        for (int y = 0; y < 1080; ++y)
            K(level).rotateRow(w.src.data(), 1920, w.dst.data() + y * 1920, 1920, (60 << 10) + 500 - 9 * y,
                               ((y * 9 / 10 + 50) << 10) + 300, 921, 9);
    return int64_t{1920} * 1080;
}

template <auto Slot> AnyFn At(Isa level) { return Erase(K(level).*Slot); }

} // namespace

// Holds as a count only while every member of the table is a function pointer.
KernelFamily StabilizerWarpFamily() { return {"StabilizerWarpKernels", sizeof(StabilizerWarpKernels) / sizeof(AnyFn)}; }

std::vector<KernelSlot> StabilizerWarpSlots() {
    using SK = StabilizerWarpKernels;
    const std::string f = "StabilizerWarpKernels";
    return {
        {f, "shiftHorizontal", At<&SK::shiftHorizontal>, CheckShiftHorizontal, {{"ShiftHorizontal", RunShiftHorizontal}}},
        {f, "shiftVertical", At<&SK::shiftVertical>, CheckShiftVertical, {{"ShiftVertical", RunShiftVertical}}},
        {f, "rotateRow", At<&SK::rotateRow>, CheckRotateRow, {{"RotateRow", RunRotateRow}}},
    };
}

} // namespace qz::kernels
