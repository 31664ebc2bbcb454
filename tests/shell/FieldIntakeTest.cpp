// The shell's two field intakes against pictures worked out by hand: which
// field each deinterlaced frame is built around, and the size, rows, chroma,
// parity and times of each field that field processing hands to the chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filters/DPF_Quenteline.h"
#include "pipeline/VornProcess.h"
#include "shell/DPShell.h"
#include "support/FrameCapture.h"
#include "support/HostFrames.h"

namespace qz {
namespace {

using hosttest::Capture;
using hosttest::ChainSpy;
using hosttest::Picture;
using hosttest::PlanarHost;

class FieldIntakeThreaded : public ::testing::Test {
protected:
    void Start(int w, int h) {
        uint32_t status = 1;
        shell = CreateVornShell(&status, 0);
        ASSERT_NE(shell, nullptr);
        shell->SetOutputCallback(&out, &Capture::Callback);
        FrameInfo fi = MakeFrameInfo(w, h);
        ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
        shell->SetInputLayout(w, h, w);
        shell->Reset();
        DPShell* s = static_cast<DPShell*>(shell);
        s->Stretcher()->Connect(&spy);
        spy.Connect(s->Pipeline());
    }
    void Stop() {
        if (!shell) return;
        DPShell* s = static_cast<DPShell*>(shell);
        s->Stretcher()->Connect(s->Pipeline());
        delete shell;
        shell = nullptr;
        spy.next = nullptr;
        spy.seen.clear();
        out.frames.clear();
    }
    void TearDown() override { Stop(); }
    IDPShell* shell = nullptr;
    Capture out;
    ChainSpy spy;
};

// Rows of `parity`'s field: parity 1 is the field of rows 0, 2, 4, ...,
// parity 0 that of rows 1, 3, 5, ...
int FirstRow(int parity) { return parity ? 0 : 1; }

// A deinterlaced frame is the whole frame, and the rows of the field it is
// built around are the host's rows, within `tolerance`, whatever the other
// rows are made from. The two fields differ by at least 89 everywhere.
void ExpectBuiltAround(const Picture& f, int parity, int w, int h, int seed, int tolerance, const char* what) {
    ASSERT_EQ(f.w, w) << what;
    ASSERT_EQ(f.h, h) << what;
    ASSERT_TRUE(f.hasPlanes) << what;
    for (int y = FirstRow(parity); y < h; y += 2)
        for (int x = 0; x < w; ++x)
            ASSERT_LE(std::abs(f.Y(x, y) - PlanarHost::Y(x, y, seed)), tolerance) << what << " at " << x << "," << y;
}

// At double rate each frame is built around one field: the first around the
// field order's, the second around the other. The first after a reset takes
// its field over exactly; a later one may be pulled towards the previous
// output by at most a quarter of a difference below 34, so within 9.
TEST_F(FieldIntakeThreaded, DoubleRateFramesAreBuiltAroundFirstThenSecondField) {
    constexpr int W = 32, H = 20;
    for (uint8_t order : {uint8_t{1}, uint8_t{0}}) {
        for (uint32_t fourCC : {MakeFourCC('Y', 'V', '1', '2'), MakeFourCC('I', 'Y', 'U', 'V')}) {
            Start(W, H);
            shell->SetFrameRate(60); // conversion on: one frame per field
            PlanarHost p(W, H, 4, fourCC);
            VideoFrame f;
            p.Fill(&f, 1000, 401000);
            f.info = MakeFrameInfo(W, H);
            f.info.fieldOrder = order;
            shell->DeliverFrame(&f);
            f.planes.buffer = nullptr;
            shell->Drain();
            ASSERT_EQ(spy.Count(), 2u);
            ExpectBuiltAround(spy.seen[0], order, W, H, 4, 0, "first");
            ExpectBuiltAround(spy.seen[1], order ? 0 : 1, W, H, 4, 9, "second");
            EXPECT_EQ(spy.seen[0].start, 1000);
            EXPECT_EQ(spy.seen[0].stop, 201000);
            EXPECT_EQ(spy.seen[1].start, 201000);
            EXPECT_EQ(spy.seen[1].stop, 401000);
            Stop();
        }
    }
}

// At single rate one whole frame covers the whole interval, and the direct
// path delivers it as it left the chain's head.
TEST_F(FieldIntakeThreaded, SingleRateGivesOneWholeFrameDeliveredAsMade) {
    constexpr int W = 48, H = 32;
    for (uint8_t order : {uint8_t{1}, uint8_t{0}}) {
        Start(W, H);
        PlanarHost p(W, H, 7, MakeFourCC('Y', 'V', '1', '2'));
        VideoFrame f;
        p.Fill(&f, 0, 400000);
        f.info = MakeFrameInfo(W, H);
        f.info.fieldOrder = order;
        shell->DeliverFrame(&f);
        f.planes.buffer = nullptr;
        shell->Drain();
        ASSERT_EQ(spy.Count(), 1u);
        const Picture& made = spy.seen[0];
        EXPECT_EQ(made.w, W);
        EXPECT_EQ(made.h, H);
        EXPECT_TRUE(made.hasPlanes);
        EXPECT_EQ(made.start, 0);
        EXPECT_EQ(made.stop, 400000);
        ASSERT_EQ(out.Count(), 1u);
        const Picture& delivered = out.frames[0];
        EXPECT_EQ(delivered.w, W);
        EXPECT_EQ(delivered.h, H);
        EXPECT_EQ(delivered.y, made.y);
        EXPECT_EQ(delivered.u, made.u);
        EXPECT_EQ(delivered.v, made.v);
        Stop();
    }
}

// Each field is a half-height picture: luma row k is host row 2k of the
// parity-1 field or 2k + 1 of the parity-0 field; chroma row j is host
// chroma row 2j or 2j + 1 the same way, (height / 2) / 2 rows. The first
// field is the field order's, and each covers half of the interval.
TEST_F(FieldIntakeThreaded, ProcessFieldsHandsOnHalfHeightFieldsInOrder) {
    struct Size {
        int w, h;
    };
    for (Size s : {Size{32, 16}, Size{48, 20}, Size{64, 36}}) {
        for (uint8_t order : {uint8_t{1}, uint8_t{0}}) {
            for (uint32_t fourCC : {MakeFourCC('I', 'Y', 'U', 'V'), MakeFourCC('Y', 'V', '1', '2')}) {
                Start(s.w, s.h);
                PlanarHost p(s.w, s.h, 2, fourCC);
                VideoFrame f;
                p.Fill(&f, 5000, 405001);
                f.info = MakeFrameInfo(s.w, s.h);
                f.info.fieldOrder = order;
                shell->ProcessFields(&f);
                f.planes.buffer = nullptr;
                // Both fields ran on this thread before the call returned,
                // and the direct path delivered each as it passed.
                ASSERT_EQ(spy.Count(), 2u);
                ASSERT_EQ(out.Count(), 2u);
                const int parities[2] = {order, order ? 0 : 1};
                const int64_t starts[2] = {5000, 205000}, stops[2] = {205000, 405000};
                for (int i = 0; i < 2; ++i) {
                    for (const Picture* pic : {&spy.seen[static_cast<size_t>(i)], &out.frames[static_cast<size_t>(i)]}) {
                        const int fh = s.h / 2, first = FirstRow(parities[i]);
                        EXPECT_EQ(pic->fieldParity, parities[i]);
                        EXPECT_EQ(pic->start, starts[i]);
                        EXPECT_EQ(pic->stop, stops[i]);
                        ASSERT_EQ(pic->w, s.w);
                        ASSERT_EQ(pic->h, fh);
                        EXPECT_EQ(pic->pitch, Pad16(s.w));
                        ASSERT_TRUE(pic->hasPlanes);
                        for (int k = 0; k < fh; ++k)
                            for (int x = 0; x < s.w; ++x)
                                ASSERT_EQ(pic->Y(x, k), PlanarHost::Y(x, 2 * k + first, 2))
                                    << s.w << "x" << s.h << " field " << i << " row " << k;
                        for (int j = 0; j < fh / 2; ++j)
                            for (int x = 0; x < s.w / 2; ++x) {
                                ASSERT_EQ(pic->U(x, j), PlanarHost::U(x, 2 * j + first, 2))
                                    << s.w << "x" << s.h << " field " << i << " chroma row " << j;
                                ASSERT_EQ(pic->V(x, j), PlanarHost::V(x, 2 * j + first, 2))
                                    << s.w << "x" << s.h << " field " << i << " chroma row " << j;
                            }
                    }
                }
                Stop();
            }
        }
    }
}

// No frame of field processing is under two rows. Fields of a frame under
// four rows would be one row high without a chroma row: the frame passes as
// progressive, whole, over the host's whole interval, as DeliverFrame passes
// it. Odd heights of four rows or more give fields of h / 2 rows, the last
// host row left out of the field of parity 1.
TEST_F(FieldIntakeThreaded, ProcessFieldsNeverHandsOnAFieldUnderTwoRows) {
    constexpr int W = 18;
    for (int h : {2, 3, 4, 5, 7}) {
        SCOPED_TRACE("height " + std::to_string(h));
        Start(W, h);
        PlanarHost p(W, h, 6, MakeFourCC('Y', 'V', '1', '2'));
        VideoFrame f;
        p.Fill(&f, 1000, 401000);
        f.info = MakeFrameInfo(W, h);
        f.info.fieldOrder = 1;
        shell->ProcessFields(&f);
        f.planes.buffer = nullptr;
        shell->Drain();
        const bool progressive = h < 4;
        ASSERT_EQ(spy.Count(), progressive ? 1u : 2u);
        ASSERT_EQ(out.Count(), spy.Count());
        for (size_t i = 0; i < spy.Count(); ++i) {
            const Picture& pic = spy.seen[i];
            const int rows = progressive ? h : h / 2;
            // Parity 1 (rows 0, 2, ...) first, then parity 0.
            const int first = progressive ? 0 : (i == 0 ? 0 : 1), step = progressive ? 1 : 2;
            ASSERT_EQ(pic.w, W);
            ASSERT_EQ(pic.h, rows);
            ASSERT_GE(pic.h, 2);
            ASSERT_TRUE(pic.hasPlanes);
            EXPECT_EQ(pic.start, progressive ? 1000 : i == 0 ? 1000 : 201000);
            EXPECT_EQ(pic.stop, progressive ? 401000 : i == 0 ? 201000 : 401000);
            for (int k = 0; k < rows; ++k)
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(pic.Y(x, k), PlanarHost::Y(x, first + step * k, 6)) << "frame " << i << " row " << k;
            ASSERT_GE(rows / 2, 1);
            for (int j = 0; j < rows / 2; ++j)
                for (int x = 0; x < W / 2; ++x) {
                    ASSERT_EQ(pic.U(x, j), PlanarHost::U(x, first + step * j, 6)) << "frame " << i << " chroma row " << j;
                    ASSERT_EQ(pic.V(x, j), PlanarHost::V(x, first + step * j, 6)) << "frame " << i << " chroma row " << j;
                }
        }
        Stop();
    }
}

// An interval of 333,667 splits at 166,833: the second frame starts where
// the first stops and lasts as long, so it ends one short of the host's stop.
TEST_F(FieldIntakeThreaded, DoubleRateSplitsAnOddIntervalAtItsHalf) {
    constexpr int W = 32, H = 20;
    Start(W, H);
    shell->SetFrameRate(60);
    PlanarHost p(W, H, 4, MakeFourCC('Y', 'V', '1', '2'));
    VideoFrame f;
    p.Fill(&f, 0, 333667);
    f.info = MakeFrameInfo(W, H);
    f.info.fieldOrder = 1;
    shell->DeliverFrame(&f);
    f.planes.buffer = nullptr;
    shell->Drain();
    ASSERT_EQ(spy.Count(), 2u);
    EXPECT_EQ(spy.seen[0].start, 0);
    EXPECT_EQ(spy.seen[0].stop, 166833);
    EXPECT_EQ(spy.seen[1].start, 166833);
    EXPECT_EQ(spy.seen[1].stop, 333666);
}

// Fields of one row cannot be deinterlaced: such a frame passes as a
// progressive one, unchanged. A layout without a stride is refused, and
// field pairs are dropped.
TEST_F(FieldIntakeThreaded, FramesTooShortForFieldsPassAsProgressive) {
    constexpr int W = 32, H = 2;
    Start(W, H);
    PlanarHost p(W, H, 3, MakeFourCC('Y', 'V', '1', '2'));
    VideoFrame f;
    p.Fill(&f, 0, 400000);
    f.info = MakeFrameInfo(W, H);
    shell->DeliverFrame(&f);
    shell->Drain();
    ASSERT_EQ(spy.Count(), 1u);
    const Picture& made = spy.seen[0];
    ASSERT_EQ(made.h, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(made.Y(x, y), PlanarHost::Y(x, y, 3)) << x << "," << y;
    f.planes.buffer = nullptr;
    Stop();

    Start(W, 20);
    shell->SetInputLayout(W, 20, 0);
    PlanarHost q(W, 20, 3, MakeFourCC('Y', 'V', '1', '2'));
    q.Fill(&f, 0, 400000);
    f.info = MakeFrameInfo(W, 20);
    shell->DeliverFrame(&f);
    shell->Drain();
    EXPECT_EQ(spy.Count(), 0u);

    // Field pairs are for field processing: such a frame is dropped.
    shell->SetInputLayout(W, 20, W);
    shell->SetDeinterlaceOptions(8);
    shell->DeliverFrame(&f);
    shell->Drain();
    EXPECT_EQ(spy.Count(), 0u);
    shell->SetDeinterlaceOptions(0);
    shell->DeliverFrame(&f);
    f.planes.buffer = nullptr;
    shell->Drain();
    EXPECT_EQ(spy.Count(), 1u);
}

} // namespace
} // namespace qz
