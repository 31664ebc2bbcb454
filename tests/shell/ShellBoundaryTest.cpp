// What a hostile or careless host hands the shell: layouts that do not
// describe its buffer, output sizes and buffer sizes out of range, sentinel
// times, and an output smaller than the input.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/DebugLog.h"
#include "filters/DPF_Quenteline.h"
#include "pipeline/VornProcess.h"
#include "platform/DebugOutput.h"
#include "shell/DPShell.h"
#include "support/FrameCapture.h"
#include "support/HostFrames.h"

namespace qz {
namespace {

using hosttest::Capture;
using hosttest::ChainSpy;
using hosttest::PlanarHost;

std::mutex gLinesMutex;
std::vector<std::string> gLines;
void KeepLine(const std::string& line) {
    std::lock_guard<std::mutex> g(gLinesMutex);
    gLines.push_back(line);
}

class ShellBoundaryThreaded : public ::testing::Test {
protected:
    void Start(int w, int h, int ow = -1, int oh = -1) {
        uint32_t status = 1;
        shell = CreateVornShell(&status, 0);
        ASSERT_NE(shell, nullptr);
        shell->SetOutputCallback(&out, &Capture::Callback);
        FrameInfo fi = MakeFrameInfo(w, h, ow, oh);
        ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
        shell->SetInputLayout(w, h, w);
        shell->Reset();
    }
    void Splice() {
        DPShell* s = Impl();
        s->Stretcher()->Connect(&spy);
        spy.Connect(s->Pipeline());
    }
    DPShell* Impl() { return static_cast<DPShell*>(shell); }
    void TearDown() override {
        if (shell && spy.next) Impl()->Stretcher()->Connect(Impl()->Pipeline());
        delete shell;
        SetDebugSink(nullptr);
        SetDumpInfoForTest(GlobalDebugSettings().dumpInfo);
    }
    static void ClearLines() {
        std::lock_guard<std::mutex> g(gLinesMutex);
        gLines.clear();
    }
    void CaptureLog() {
        ClearLines();
        SetDumpInfoForTest(1);
        SetDebugSink(&KeepLine);
    }
    int LinesWith(const std::string& a, const std::string& b) {
        std::lock_guard<std::mutex> g(gLinesMutex);
        int n = 0;
        for (const std::string& l : gLines) n += l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        return n;
    }
    IDPShell* shell = nullptr;
    Capture out;
    ChainSpy spy;
};

enum class Intake { Progressive, Interlaced, Fields };
const char* Name(Intake i) {
    return i == Intake::Progressive ? "progressive" : i == Intake::Interlaced ? "interlaced" : "fields";
}

void Hand(IDPShell* s, Intake how, std::vector<uint8_t>& buffer, uint32_t fourCC) {
    VideoFrame f;
    f.planes.buffer = buffer.data();
    f.fourCC = fourCC;
    f.startTime = 0;
    f.stopTime = 400000;
    if (how == Intake::Progressive) s->DeliverProgressiveFrame(&f, 0);
    if (how == Intake::Interlaced) s->DeliverFrame(&f);
    if (how == Intake::Fields) s->ProcessFields(&f);
    f.planes.buffer = nullptr;
}

// Every intake path reads the host buffer by the declared layout; a layout
// that does not describe a readable picture of the frame is refused and
// nothing reaches the chain. The buffers are exactly as large as the layout
// says, so an over-read is caught by the address checker.
TEST_F(ShellBoundaryThreaded, EveryIntakePathRefusesALayoutThatDoesNotFit) {
    constexpr int W = 320, H = 240;
    struct Row {
        int w, h, stride;
        bool progressiveTakesIt; // a smaller picture is converted into the frame's corner
    };
    const Row rows[] = {
        {W, 120, W, true},          // shorter than the frame
        {160, H, 160, true},        // narrower than the frame
        {-320, H, W, false},        // negative width
        {W, -240, W, false},        // negative height
        {W, H, 1400000000, false},  // a stride of 1.4 GB
        {W, H, W - 1, false},       // stride below the width
        {0, 0, 0, false},           // never declared
        {W + 16, H, W + 16, false}, // wider than the frame
        {W, H + 2, W, false},       // taller than the frame
        {W, H, -W, false},          // negative stride
    };
    const uint32_t iyuv = MakeFourCC('I', 'Y', 'U', 'V');
    for (Intake how : {Intake::Progressive, Intake::Interlaced, Intake::Fields}) {
        Start(W, H);
        Splice();
        for (const Row& r : rows) {
            shell->SetInputLayout(r.w, r.h, r.stride);
            // Exactly the declared picture, or the frame's when the
            // declaration is nonsense.
            const bool sane = r.w > 0 && r.h > 0 && r.stride >= r.w && r.stride <= 4 * W;
            std::vector<uint8_t> buffer(sane ? static_cast<size_t>(r.stride) * r.h * 3 / 2
                                             : static_cast<size_t>(W) * H * 3 / 2,
                                        90);
            const size_t before = spy.Count();
            Hand(shell, how, buffer, iyuv);
            shell->Drain();
            const bool taken = how == Intake::Progressive && r.progressiveTakesIt;
            EXPECT_EQ(spy.Count() - before, taken ? 1u : 0u)
                << Name(how) << " layout " << r.w << "x" << r.h << " stride " << r.stride;
        }
        // The intake is free again: the frame's own layout is taken.
        shell->SetInputLayout(W, H, W);
        PlanarHost p(W, H, 5);
        const size_t before = spy.Count();
        Hand(shell, how, p.bytes, p.fourCC);
        shell->Drain();
        EXPECT_EQ(spy.Count() - before, how == Intake::Fields ? 2u : 1u) << Name(how);
        TearDown();
        shell = nullptr;
        spy.next = nullptr;
    }
}

// Sizes the frame limits or the scaler cannot make are refused, the
// previous size stays, frames keep coming at it, and each refusal is logged.
TEST_F(ShellBoundaryThreaded, OutputSizeOutOfRangeIsRefusedAndTheOldSizeKept) {
    Start(64, 48);
    CaptureLog();
    shell->SetOutputSize(96, 72, false);
    uint32_t w = 0, h = 0;
    shell->GetOutputSize(&w, &h);
    ASSERT_EQ(w, 96u);
    ASSERT_EQ(h, 72u);
    struct Row {
        int w, h;
        bool fields;
    };
    const Row rows[] = {{172, INT_MAX, false}, {INT_MAX, 172, false}, {0, 72, false},     {96, 0, false},
                        {-96, 72, false},      {96, -72, false},      {1, 72, false},     {96, 1, false},
                        {8193, 72, false},     {96, 8193, false},     {96, 3, true},      {INT_MIN, INT_MIN, false},
                        {1, 1, false}};
    for (const Row& r : rows) {
        ClearLines();
        shell->SetOutputSize(r.w, r.h, r.fields);
        shell->GetOutputSize(&w, &h);
        EXPECT_EQ(w, 96u) << r.w << "x" << r.h;
        EXPECT_EQ(h, 72u) << r.w << "x" << r.h;
        const std::string size = std::to_string(r.w) + "x" + std::to_string(r.fields ? r.h / 2 : r.h);
        EXPECT_EQ(LinesWith("SetOutputSize", size + " refused"), 1) << size;
    }
    // The limits themselves are sizes.
    shell->SetOutputSize(8192, 2, false);
    shell->GetOutputSize(&w, &h);
    EXPECT_EQ(w, 8192u);
    EXPECT_EQ(h, 2u);
    shell->SetOutputSize(96, 144, true);
    shell->GetOutputSize(&w, &h);
    EXPECT_EQ(w, 96u);
    EXPECT_EQ(h, 72u);

    // Frames still come at the kept size, with their planes.
    shell->SetFrameRate(60);
    PlanarHost p(64, 48, 1);
    for (int i = 0; i < 3; ++i) {
        VideoFrame f;
        p.Fill(&f, i * 400000, (i + 1) * 400000);
        shell->DeliverProgressiveFrame(&f, 0);
        f.planes.buffer = nullptr;
    }
    shell->Drain();
    ASSERT_GE(out.Count(), 3u);
    for (const auto& pic : out.frames) {
        EXPECT_TRUE(pic.hasPlanes);
        EXPECT_EQ(pic.w, 96);
        EXPECT_EQ(pic.h, 72);
    }
}

// The output words of a frame description obey the same limits; the
// buffer words are bounded at twice the padded size. A refused description
// changes nothing.
TEST_F(ShellBoundaryThreaded, FrameInfoWithOutOfRangeOutputOrBufferWordsIsRefused) {
    Start(64, 48);
    CaptureLog();
    VideoFrame* before = Impl()->IntakeQueue().At(0);
    struct Row {
        int ow, oh, bufferStride, bufferHeight;
        bool outputRefusal;
    };
    const Row rows[] = {
        {1, 48, 64, 48, true},          {64, 1, 64, 48, true},        {8193, 48, 64, 48, true},
        {64, 8193, 64, 48, true},       {-1, 48, 64, 48, true},       {INT_MAX, INT_MAX, 64, 48, true},
        {0, 48, 64, 48, true},          {64, 0, 64, 48, true},        {64, 48, 129, 48, false},
        {64, 48, 64, 97, false},        {64, 48, INT_MAX, 48, false}, {64, 48, 64, INT_MAX, false},
        {64, 48, 1 << 20, 1 << 20, false},
    };
    for (const Row& r : rows) {
        ClearLines();
        FrameInfo fi = MakeFrameInfo(64, 48);
        fi.outputWidth = r.ow;
        fi.outputHeight = r.oh;
        fi.bufferStride = r.bufferStride;
        fi.bufferHeight = r.bufferHeight;
        EXPECT_EQ(shell->SetFrameInfo(&fi), 0u) << r.ow << "x" << r.oh << " buffer " << r.bufferStride << "x" << r.bufferHeight;
        EXPECT_EQ(Impl()->IntakeQueue().At(0), before);
        uint32_t w = 0, h = 0;
        shell->GetOutputSize(&w, &h);
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 48u);
        if (r.outputRefusal) {
            const std::string size = std::to_string(r.ow) + "x" + std::to_string(r.oh);
            EXPECT_EQ(LinesWith("SetFrameInfo", "output " + size + " refused"), 1) << size;
        }
    }
    // A frame without a chroma sample across or down is no 4:2:0 frame: the
    // scaler cannot take it even at its own size.
    for (const auto& [w, h] : {std::pair{1, 16}, std::pair{16, 1}, std::pair{1, 1}}) {
        FrameInfo fi = MakeFrameInfo(w, h);
        EXPECT_EQ(shell->SetFrameInfo(&fi), 0u) << w << "x" << h;
        EXPECT_EQ(Impl()->IntakeQueue().At(0), before);
    }
    // At the bounds: taken.
    const Row fine[] = {{64, 48, 128, 96, false}, {2, 2, 64, 48, false}, {8192, 8192, 64, 48, false},
                        {0, 0, 64, 48, false}};
    for (const Row& r : fine) {
        FrameInfo fi = MakeFrameInfo(64, 48);
        fi.outputWidth = r.ow;
        fi.outputHeight = r.oh;
        fi.bufferStride = r.bufferStride;
        fi.bufferHeight = r.bufferHeight;
        EXPECT_EQ(shell->SetFrameInfo(&fi), 1u) << r.ow << "x" << r.oh << " buffer " << r.bufferStride << "x" << r.bufferHeight;
    }
}

// Sentinel host times wrap as they do in the pipeline: the halves of the
// interval are taken on the wrapped duration, and each stop is its start
// plus the half, wrapped.
TEST_F(ShellBoundaryThreaded, SentinelTimesWrapInBothFieldIntakes) {
    constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
    constexpr int64_t k62 = int64_t{1} << 62;
    struct Row {
        int64_t start, stop;
        int64_t stop1, start2, stop2;
    };
    const Row rows[] = {
        {0, 333667, 166833, 166833, 333666},
        // max - min wraps to -1: half 0.
        {kMin, kMax, kMin, kMin, kMin},
        // 0 - min wraps to min: half -2^62; min - 2^62 wraps to 2^62.
        {kMin, 0, k62, k62, 0},
        // 21 ticks across the wrap point: half 10.
        {kMax - 10, kMin + 10, kMax, kMax, kMin + 9},
        // max - 0 is exact: half 2^62 - 1 (truncated).
        {0, kMax, k62 - 1, k62 - 1, 2 * (k62 - 1)},
        // min - 0 is exact: half -2^62.
        {0, kMin, -k62, -k62, kMin},
        // max - min + ... : start max, stop min wraps to 1: half 0.
        {kMax, kMin, kMax, kMax, kMax},
    };
    for (Intake how : {Intake::Interlaced, Intake::Fields}) {
        Start(32, 16);
        Splice();
        shell->SetFrameRate(how == Intake::Interlaced ? 60 : 0); // double rate
        PlanarHost p(32, 16, 3);
        for (const Row& r : rows) {
            spy.seen.clear();
            VideoFrame f;
            p.Fill(&f, r.start, r.stop);
            f.info = MakeFrameInfo(32, 16);
            if (how == Intake::Interlaced) shell->DeliverFrame(&f);
            else shell->ProcessFields(&f);
            f.planes.buffer = nullptr;
            shell->Drain();
            ASSERT_EQ(spy.Count(), 2u) << Name(how) << " " << r.start << ".." << r.stop;
            EXPECT_EQ(spy.seen[0].start, r.start) << Name(how) << " " << r.start << ".." << r.stop;
            EXPECT_EQ(spy.seen[0].stop, r.stop1) << Name(how) << " " << r.start << ".." << r.stop;
            EXPECT_EQ(spy.seen[1].start, r.start2) << Name(how) << " " << r.start << ".." << r.stop;
            EXPECT_EQ(spy.seen[1].stop, r.stop2) << Name(how) << " " << r.start << ".." << r.stop;
            shell->Reset();
        }
        TearDown();
        shell = nullptr;
        spy.next = nullptr;
    }
}

// A host that asks for a smaller size gets it without frame-rate conversion
// or compare. A 2:1 reduction maps every output sample onto a source sample
// exactly (the four-tap luma and the bilinear chroma then take that sample
// alone), so the picture is the source's even columns of its even rows.
TEST_F(ShellBoundaryThreaded, SmallerOutputIsHonouredWithoutConversion) {
    constexpr int W = 64, H = 48;
    for (bool viaSetOutputSize : {false, true}) {
        if (viaSetOutputSize) {
            Start(W, H);
            shell->SetOutputSize(W / 2, H / 2, false);
        } else {
            Start(W, H, W / 2, H / 2);
        }
        PlanarHost p(W, H, 9);
        for (int i = 0; i < 3; ++i) {
            VideoFrame f;
            p.Fill(&f, i * 400000, (i + 1) * 400000);
            shell->DeliverProgressiveFrame(&f, 0);
            f.planes.buffer = nullptr;
        }
        shell->Drain();
        ASSERT_EQ(out.Count(), 3u);
        for (int i = 0; i < 3; ++i) {
            const auto& pic = out.frames[static_cast<size_t>(i)];
            EXPECT_EQ(pic.start, i * 400000);
            ASSERT_EQ(pic.w, W / 2);
            ASSERT_EQ(pic.h, H / 2);
            ASSERT_TRUE(pic.hasPlanes);
            for (int y = 0; y < H / 2; ++y)
                for (int x = 0; x < W / 2; ++x) ASSERT_EQ(pic.Y(x, y), PlanarHost::Y(2 * x, 2 * y, 9)) << x << "," << y;
            for (int y = 0; y < H / 4; ++y)
                for (int x = 0; x < W / 4; ++x) {
                    ASSERT_EQ(pic.U(x, y), PlanarHost::U(2 * x, 2 * y, 9)) << x << "," << y;
                    ASSERT_EQ(pic.V(x, y), PlanarHost::V(2 * x, 2 * y, 9)) << x << "," << y;
                }
        }
        TearDown();
        shell = nullptr;
        out.frames.clear();
    }
}

} // namespace
} // namespace qz
