/*
 * Checks FrameResizer sample by sample, taking the expected picture from a separate PlaneResizer,
 * from the untouched input samples or from hand-computed values. A Rig holds one output frame, its
 * compare source and a resizer set up for their sizes. Fill gives the processed picture, the
 * unprocessed picture and the unwritten bytes separate value ranges, so a wrong sample also tells
 * where it came from. The usual order is Fill, then ScaleFrame, which points the working picture
 * at its final planes, then ComposeCompareView, which adds the unprocessed columns to that
 * picture. Work and Snapshot read the working pointers, so they are meaningful once ScaleFrame has
 * succeeded.
 */
#include "pipeline/FrameResizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace qz {
namespace {

constexpr uint8_t kSentinel = 126; // between the processed and the unprocessed value ranges
// The third entry selects the luma kernel. Chroma is expected to be bilinear whichever array is
// passed.
constexpr uint32_t kLanczos[3] = {0, 0, PlaneResizer::KernelLanczos2};
constexpr uint32_t kBilinear[3] = {0, 0, PlaneResizer::KernelBilinear};

// One queued-path output frame and its compare source, laid out as the
// pipeline lays them out: the output frame plain at a buffer stride wider
// than the picture, the source bordered at the padded width + 32, with the
// source's own pitch set to the host pitch (which must not be used).
struct Rig {
    int sw, sh, dw, dh;
    // Luma strides; the chroma planes use half of each. The two differ by 16, so reading one
    // picture at the other's stride skews its rows and fails the comparisons.
    int srcPitch, compareStride;
    VideoFrame out, source;
    FrameResizer resizer;

    // EXPECT rather than ASSERT is used in here because a fatal assertion returns from the
    // function, which a constructor does not allow. A failed allocation is therefore reported but
    // does not stop the test.
    Rig(int sw_, int sh_, int dw_, int dh_) : sw(sw_), sh(sh_), dw(dw_), dh(dh_) {
        srcPitch = Pad16(sw) + 16;
        compareStride = Pad16(sw) + 32;
        out.info.width = sw, out.info.height = sh, out.info.pitch = srcPitch;
        out.info.bufferStride = srcPitch, out.info.bufferHeight = Pad16(sh);
        out.info.outputWidth = dw, out.info.outputHeight = dh;
        EXPECT_TRUE(out.Allocate(false, sw != dw || sh != dh, 0, srcPitch, Pad16(sh)));
        source.info = out.info;
        source.info.pitch = sw;
        EXPECT_TRUE(source.Allocate(true, false, 0, compareStride, Pad16(sh) + 32));
        // These point at a member of the same Rig, so a Rig has to stay where it was built; a copy
        // would still refer to the first one's source.
        out.prevSource = &source, out.nextSource = &source;
        // The output pitch is dw itself, so a scaled picture has no padding at the row ends, while
        // an equal-size picture keeps srcPitch and does.
        EXPECT_TRUE(resizer.Init(sw, sh, srcPitch, compareStride, dw, dh, dw));
    }
    bool Scaled() const { return sw != dw || sh != dh; }

    // Processed values 0..80, unprocessed 150..250: scaled values of the two
    // never meet, nor reach the sentinel.
    void Fill(uint32_t seed) {
        // The standard fixes the sequence of mt19937, so a seed gives the same picture on every
        // run. Two rigs of equal size and seed can thus be compared with each other.
        std::mt19937 rng(seed);
        // One full-size luma plane plus two quarter-size chroma planes make 3/2 of the luma bytes.
        // The fill includes row padding and spare rows, so those hold the sentinel too.
        const size_t bytes = static_cast<size_t>(srcPitch) * Pad16(sh) * 3 / 2;
        std::memset(out.planes.buffer, kSentinel, bytes);
        for (int p = 0; p < 3; ++p) {
            // Chroma rows round up: a picture 9 rows high has 5 chroma rows, and the last one
            // needs data because the equal-size path shows it.
            const int w = p ? sw / 2 : sw, h = p ? (sh + 1) / 2 : sh;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    Proc(p)[y * ProcStride(p) + x] = static_cast<uint8_t>(rng() % 81);
                    Unproc(p)[y * (p ? compareStride / 2 : compareStride) + x] =
                        static_cast<uint8_t>(150 + rng() % 101);
                }
        }
        // Columns that ScaleFrame leaves for the compare picture must still read as the sentinel
        // afterwards, which needs the output set filled beforehand.
        if (Scaled()) std::memset(out.outputPlanes.buffer, kSentinel, static_cast<size_t>(dw) * dh * 3 / 2);
    }
    uint8_t* Proc(int p) { return p == 0 ? out.planes.y : p == 1 ? out.planes.u : out.planes.v; }
    const uint8_t* Unproc(int p) const {
        const PlaneSet& s = source.unprocessedPlanes;
        return p == 0 ? s.innerY : p == 1 ? s.innerU : s.innerV;
    }
    // as_const picks the const overload; without it this function would call itself without end.
    // Casting const away is allowed because the planes are written through by Fill anyway.
    uint8_t* Unproc(int p) { return const_cast<uint8_t*>(std::as_const(*this).Unproc(p)); }
    int ProcStride(int p) const { return p ? srcPitch / 2 : srcPitch; }
    // The working picture after ScaleFrame.
    uint8_t* Work(int p) { return p == 0 ? out.planes.innerY : p == 1 ? out.planes.innerU : out.planes.innerV; }
    // Scaled pictures live in the output set at pitch dw, equal-size ones in the frame's own
    // planes at srcPitch.
    int WorkStride(int p) const { return (Scaled() ? dw : srcPitch) / (p ? 2 : 1); }
    int WorkWidth(int p) const { return (Scaled() ? dw : sw) / (p ? 2 : 1); }
    int WorkRows(int p) const {
        const int h = Scaled() ? dh : sh;
        // Scaled chroma rounds down and equal-size chroma rounds up: 9 rows unscaled give 5, 14
        // rows scaled give 7.
        return p ? (Scaled() ? h / 2 : (h + 1) / 2) : h;
    }
    // Copies whole strides, padding included, so a comparison of two snapshots also catches writes
    // past the picture's right edge.
    std::vector<uint8_t> Snapshot(int p) {
        std::vector<uint8_t> v;
        for (int y = 0; y < WorkRows(p); ++y)
            v.insert(v.end(), Work(p) + y * WorkStride(p), Work(p) + y * WorkStride(p) + WorkStride(p));
        return v;
    }
};

// A whole-width scale of one plane by a resizer of its own: what every
// column of a compare band must hold.
std::vector<uint8_t> ScaledPlane(const uint8_t* src, int sw, int sh, int stride, int dw, int dh, int kernel) {
    // A fresh resizer keeps the reference independent of any region or kernel state in the one
    // under test. The same stride is passed for both input pictures, as one plane is scaled here.
    PlaneResizer rs;
    rs.Init(sw, sh, stride, stride, dw, dh, dw);
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh, kSentinel);
    rs.Scale(src, out.data(), kernel, 0);
    return out;
}

// Picture (1 processed, 2 unprocessed) and its column shown at output
// column x of a plane w wide.
std::pair<int, int> Shown(int w, int region, int x) {
    // For w = 1920, half is 960 and q is 480. In region 3, output column 0 shows processed column
    // 480 and output column 960 shows unprocessed column 480, so both halves show the same centre
    // part, 480 to 1439.
    const int half = w / 2, q = w / 4;
    switch (region) {
    case 0: return {1, x};
    // Regions 5 and 6 arrange columns just as 1 and 2 do; what sets them apart is that they get no
    // divider.
    case 1: case 5: return x < half ? std::pair{1, x} : std::pair{2, x};
    case 2: case 6: return x < half ? std::pair{2, x} : std::pair{1, x};
    case 3: return x < half ? std::pair{1, x + q} : std::pair{2, x - half + q};
    case 4: return x < half ? std::pair{2, x + q} : std::pair{1, x - half + q};
    default: return {2, x};
    }
}

TEST(FrameResizer, EqualSizesRedirectTheWorkingPictureAndMoveNothing) {
    Rig r(64, 20, 64, 20);
    r.Fill(1);
    // Wrong values on purpose of the check below: ScaleFrame must set the size and pitch from what
    // Init was given, not leave what the frame carries.
    r.out.info.width = 1, r.out.info.pitch = 7;
    const std::vector<uint8_t> before(r.out.planes.buffer,
                                      r.out.planes.buffer + static_cast<size_t>(r.srcPitch) * Pad16(20) * 3 / 2);
    r.resizer.ScaleFrame(&r.out, kLanczos, 0);
    EXPECT_EQ(r.out.planes.innerY, r.out.planes.y);
    EXPECT_EQ(r.out.planes.innerU, r.out.planes.u);
    EXPECT_EQ(r.out.planes.innerV, r.out.planes.v);
    EXPECT_EQ(r.out.info.width, 64);
    EXPECT_EQ(r.out.info.height, 20);
    EXPECT_EQ(r.out.info.pitch, r.srcPitch);
    // Region 0 shows the processed picture alone, so even with the divider requested the buffer
    // must stay byte for byte the same.
    r.resizer.ComposeCompareView(&r.out, 0, true);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.out.planes.buffer));
}

TEST(FrameResizer, DifferentSizesScaleIntoTheOutputSet) {
    Rig r(100, 40, 150, 60);
    r.Fill(2);
    r.resizer.ScaleFrame(&r.out, nullptr, 0); // no parameters: the 4-tap kernel
    EXPECT_EQ(r.out.planes.innerY, r.out.outputPlanes.y);
    EXPECT_EQ(r.out.planes.innerU, r.out.outputPlanes.u);
    EXPECT_EQ(r.out.planes.innerV, r.out.outputPlanes.v);
    EXPECT_EQ(r.out.info.width, 150);
    EXPECT_EQ(r.out.info.height, 60);
    EXPECT_EQ(r.out.info.pitch, 150);
    for (int p = 0; p < 3; ++p) {
        // Chroma is scaled as a picture of half the size in both directions, from 50x20 to 75x30
        // here.
        const int s = p ? 2 : 1;
        const auto want = ScaledPlane(r.Proc(p), 100 / s, 40 / s, r.ProcStride(p), 150 / s, 60 / s,
                                      p ? PlaneResizer::KernelBilinear : PlaneResizer::KernelLanczos2);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), r.Work(p))) << "plane " << p;
    }
}

// A source job scaled straight from its bordered source: the output set
// holds the source's own picture scaled, and the job's plane set 1 (which
// a copy of the source filled before) is never written.
TEST(FrameResizer, SourceJobScalesFromItsSourceAndLeavesItsOwnPlanes) {
    // The cases shrink both ways, enlarge both ways, and change the height alone; the last shows
    // that one differing dimension is enough to scale.
    struct Case { int sw, sh, dw, dh; };
    for (const Case c : {Case{100, 40, 58, 30}, Case{100, 40, 150, 60}, Case{64, 32, 64, 48}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        Rig r(c.sw, c.sh, c.dw, c.dh);
        r.Fill(3);
        const size_t planeBytes = static_cast<size_t>(r.srcPitch) * Pad16(c.sh) * 3 / 2;
        // Fill put processed samples here. Overwriting them makes any write to the job's own
        // planes visible in the loop at the end.
        std::memset(r.out.planes.buffer, kSentinel, planeBytes);
        // Scaling straight from the source requires this layout: the pitch has to equal the
        // bordered width, unlike the picture-width pitch Rig sets by default.
        r.source.paddedWidth = r.compareStride;
        r.source.paddedHeight = Pad16(c.sh) + 32;
        r.source.info.pitch = r.compareStride;
        std::mt19937 rng(5);
        // The samples come from the source's main planes, not from unprocessedPlanes, which Fill
        // writes and the compare view reads.
        const uint8_t* src[3] = {r.source.planes.innerY, r.source.planes.innerU, r.source.planes.innerV};
        for (int p = 0; p < 3; ++p) {
            const int w = p ? c.sw / 2 : c.sw, h = p ? c.sh / 2 : c.sh, st = p ? r.compareStride / 2 : r.compareStride;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) const_cast<uint8_t*>(src[p])[y * st + x] = static_cast<uint8_t>(rng() % 81);
        }
        ASSERT_TRUE(r.resizer.ScaleFrameFromSource(&r.out, &r.source, kLanczos, 0));
        EXPECT_EQ(r.out.planes.innerY, r.out.outputPlanes.y);
        EXPECT_EQ(r.out.info.width, c.dw);
        EXPECT_EQ(r.out.info.height, c.dh);
        EXPECT_EQ(r.out.info.pitch, c.dw);
        for (int p = 0; p < 3; ++p) {
            const int s = p ? 2 : 1;
            const auto want = ScaledPlane(src[p], c.sw / s, c.sh / s, r.compareStride / s, c.dw / s, c.dh / s,
                                          p ? PlaneResizer::KernelBilinear : PlaneResizer::KernelLanczos2);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), r.Work(p))) << "plane " << p;
        }
        for (size_t i = 0; i < planeBytes; ++i) ASSERT_EQ(r.out.planes.buffer[i], kSentinel) << i;
    }
}

// Anything but a whole bordered picture of the input size at another output
// size is left to the copy and ScaleFrame.
TEST(FrameResizer, SourceScalingRefusesWhatTheCopyMustServe) {
    auto ready = [](Rig& r) {
        r.source.paddedWidth = r.compareStride;
        r.source.paddedHeight = Pad16(r.sh) + 32;
        r.source.info.pitch = r.compareStride;
    };
    // Equal sizes leave nothing to scale, so the call must return false even though the source
    // layout is acceptable.
    Rig same(64, 20, 64, 20);
    ready(same);
    EXPECT_FALSE(same.resizer.ScaleFrameFromSource(&same.out, &same.source, kLanczos, 0));
    Rig r(100, 40, 58, 30);
    ready(r);
    // From here one condition is broken at a time and restored before the next. The final call
    // with everything restored succeeds, which shows that each refusal came from the one change.
    r.source.info.width = 98; // a smaller picture than the stream's
    EXPECT_FALSE(r.resizer.ScaleFrameFromSource(&r.out, &r.source, kLanczos, 0));
    r.source.info.width = 100;
    r.source.info.pitch = 100; // not laid out at the bordered width
    EXPECT_FALSE(r.resizer.ScaleFrameFromSource(&r.out, &r.source, kLanczos, 0));
    r.source.info.pitch = r.compareStride;
    EXPECT_FALSE(r.resizer.ScaleFrameFromSource(&r.out, nullptr, kLanczos, 0));
    EXPECT_TRUE(r.resizer.ScaleFrameFromSource(&r.out, &r.source, kLanczos, 0));
}

TEST(FrameResizer, DoublingUsesTheHalfSampleWeightsAndClampsOvershoot) {
    FrameResizer fr;
    ASSERT_TRUE(fr.Init(960, 540, 960, 992, 1920, 1080, 1920));
    for (const PlaneResizer* rs : {&fr.LumaResizer(), &fr.ChromaResizer()}) {
        // There are four weights per output sample, so 4 * 101 is the set for output 101. It lies
        // at source position 50.5, halfway between two samples. The weights add up to 16384, which
        // stands for 1.
        for (const int16_t* q : {rs->LanczosXWeights() + 4 * 101, rs->LanczosYWeights() + 4 * 101}) {
            EXPECT_EQ(q[0], -1024);
            EXPECT_EQ(q[1], 9216);
            EXPECT_EQ(q[2], 9216);
            EXPECT_EQ(q[3], -1024);
        }
    }

    // A 0 -> 255 step between columns 31 and 32 (chroma 15 and 16).
    Rig r(64, 12, 128, 24);
    r.Fill(3);
    // The step is placed at the same relative spot in every plane, and all rows are alike, so
    // vertical scaling leaves the values unchanged and the checks see the horizontal filter alone.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 6 : 12); ++y)
            for (int x = 0; x < (p ? 32 : 64); ++x) r.Proc(p)[y * r.ProcStride(p) + x] = x < (p ? 16 : 32) ? 0 : 255;
    r.resizer.ScaleFrame(&r.out, kLanczos, 0);
    for (int y = 0; y < 24; ++y) {
        const uint8_t* row = r.Work(0) + y * 128;
        EXPECT_EQ(row[62], 0);
        // Output 63 lies at source 31.5, with taps 0, 0, 255, 255: 255 * (9216 - 1024) / 16384 =
        // 127.5, rounded to 128. Outputs 62 and 64 fall on columns 31 and 32 and return them
        // unchanged.
        EXPECT_EQ(row[63], 128);
        EXPECT_EQ(row[64], 255);
        EXPECT_EQ(row[61], 0);   // about -16 before the clamp
        EXPECT_EQ(row[65], 255); // 271 before the clamp
    }
    for (int y = 0; y < 12; ++y) {
        const uint8_t* row = r.Work(1) + y * 64; // chroma: always bilinear
        EXPECT_EQ(row[30], 0);
        // Halfway between 0 and 255 is 127.5, rounded up. There is no overshoot to clamp, since
        // bilinear weights are not negative.
        EXPECT_EQ(row[31], 128);
        EXPECT_EQ(row[32], 255);
    }
}

TEST(FrameResizer, HalvingTakesEverySecondSample) {
    for (const uint32_t* params : {kBilinear, kLanczos}) {
        Rig r(1920, 16, 960, 8);
        r.Fill(4);
        r.resizer.ScaleFrame(&r.out, params, 0);
        // Output x lies at source 2x, exactly on a sample, so the neighbours get no weight and
        // both kernels must return the same picture.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < r.WorkRows(p); ++y)
                for (int x = 0; x < r.WorkWidth(p); ++x)
                    ASSERT_EQ(r.Work(p)[y * r.WorkStride(p) + x], r.Proc(p)[2 * y * r.ProcStride(p) + 2 * x])
                        << "kernel " << params[2] << " plane " << p << " at " << x << "," << y;
    }
}

// In every region each output column holds exactly one picture: ScaleFrame
// writes only the processed columns, ComposeCompareView only the rest, and
// each shows the right column of its picture. Scaled and equal-size paths,
// widths a multiple of 4 and not, an odd height.
TEST(FrameResizer, CompareRegionsWriteEveryColumnOnce) {
    for (const int w : {1920, 1366, 1280}) {
        for (const bool scaled : {true, false}) {
            for (int region = 0; region <= 7; ++region) {
                // The odd input height of 9 exercises the chroma rounding: 5 rows are shown at
                // equal size, while the scaled path reads 4 and produces 7.
                Rig r(scaled ? 1000 : w, 9, w, scaled ? 14 : 9);
                r.Fill(static_cast<uint32_t>(w + region));
                std::vector<uint8_t> proc[3], unproc[3], before[3];
                for (int p = 0; p < 3; ++p) {
                    const int s = p ? 2 : 1;
                    if (scaled) {
                        // The references are made before ScaleFrame runs, from the whole width, so
                        // a band must match the full picture at its columns and not a separately
                        // scaled strip.
                        proc[p] = ScaledPlane(r.Proc(p), r.sw / s, r.sh / s, r.ProcStride(p), r.dw / s, r.dh / s,
                                              p ? PlaneResizer::KernelBilinear : PlaneResizer::KernelLanczos2);
                        unproc[p] = ScaledPlane(r.Unproc(p), r.sw / s, r.sh / s, r.compareStride / s, r.dw / s,
                                                r.dh / s, PlaneResizer::KernelBilinear);
                    }
                }
                r.resizer.ScaleFrame(&r.out, kLanczos, region);
                // At equal sizes the compare view moves processed columns within the same buffer,
                // so their old places may be overwritten. The snapshot keeps what they held.
                for (int p = 0; p < 3; ++p) before[p] = r.Snapshot(p);
                auto expect = [&](int p, int x, int y, bool composed) -> int {
                    const int pw = r.WorkWidth(p), stride = r.WorkStride(p);
                    // This applies to the equal-size path, where the stride is wider than the
                    // picture; scaled rows have no padding.
                    if (x >= pw) return before[p][y * stride + x]; // padding stays
                    const auto [pic, col] = Shown(pw, region, x);
                    if (!scaled) {
                        if (pic == 1) return before[p][y * stride + col];
                        return r.Unproc(p)[y * (p ? r.compareStride / 2 : r.compareStride) + col];
                    }
                    if (pic == 1) return proc[p][y * pw + col];
                    // Until the compare view is composed, the columns of the unprocessed picture
                    // must still be untouched.
                    return composed ? unproc[p][y * pw + col] : kSentinel;
                };
                auto check = [&](bool composed) {
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < r.WorkRows(p); ++y)
                            for (int x = 0; x < r.WorkStride(p); ++x)
                                ASSERT_EQ(r.Work(p)[y * r.WorkStride(p) + x], expect(p, x, y, composed))
                                    << (scaled ? "scaled" : "equal") << " width " << w << " region " << region
                                    << (composed ? " composed" : " scaled only") << " plane " << p << " at " << x
                                    << "," << y;
                };
                // At equal sizes ScaleFrame copies nothing, so the processed picture still fills
                // every column and the intermediate state cannot match the expected split.
                if (scaled) check(false);
                r.resizer.ComposeCompareView(&r.out, region, false);
                check(true);
            }
        }
    }
}

TEST(FrameResizer, RegionThreeAt1920MovesTheCentreHalves) {
    Rig r(1920, 6, 1920, 6);
    r.Fill(5);
    // A copy is needed because region 3 shifts the processed picture left in place, overwriting
    // its first 960 columns.
    std::vector<uint8_t> proc(r.Proc(0), r.Proc(0) + 6 * r.srcPitch);
    r.resizer.ScaleFrame(&r.out, kLanczos, 3);
    r.resizer.ComposeCompareView(&r.out, 3, true);
    for (int y = 0; y < 6; ++y)
        for (int x = 480; x < 1440; ++x) {
            // Source columns 480 to 1439 appear twice: processed at 0 to 959 and unprocessed at
            // 960 to 1919.
            ASSERT_EQ(r.Work(0)[y * r.srcPitch + x - 480], proc[y * r.srcPitch + x]) << x;
            ASSERT_EQ(r.Work(0)[y * r.srcPitch + x + 480], r.Unproc(0)[y * r.compareStride + x]) << x;
        }
}

TEST(FrameResizer, DividerOnlyInRegionsOneAndTwo) {
    for (const bool scaled : {true, false}) {
        for (int region = 1; region <= 7; ++region) {
            std::vector<uint8_t> plain[3];
            // The run without a divider has to come first, as it stores the picture the second run
            // is compared with. Both use the same seed, so the divider is the sole difference.
            for (const bool divider : {false, true}) {
                Rig r(scaled ? 960 : 1280, 8, 1280, scaled ? 12 : 8);
                r.Fill(6);
                r.resizer.ScaleFrame(&r.out, kLanczos, region);
                r.resizer.ComposeCompareView(&r.out, region, divider);
                if (!divider) {
                    for (int p = 0; p < 3; ++p) plain[p] = r.Snapshot(p);
                    continue;
                }
                for (int p = 0; p < 3; ++p) {
                    const auto now = r.Snapshot(p);
                    const int stride = r.WorkStride(p);
                    for (int y = 0; y < r.WorkRows(p); ++y)
                        for (int x = 0; x < stride; ++x) {
                            // The line is two luma columns wide, one on each side of the middle:
                            // 1280 / 2 = 640 gives 639 and 640. Chroma stays as it was.
                            const bool line = p == 0 && (region == 1 || region == 2) && (x == 639 || x == 640);
                            ASSERT_EQ(now[y * stride + x], line ? 255 : plain[p][y * stride + x])
                                << (scaled ? "scaled" : "equal") << " region " << region << " plane " << p << " at "
                                << x << "," << y;
                        }
                }
            }
        }
    }
}

TEST(FrameResizer, RefusesWhatItCannotServe) {
    FrameResizer fr;
    EXPECT_FALSE(fr.Init(64, 32, 60, 96, 128, 64, 128)); // pitch below the width
    EXPECT_FALSE(fr.Init(64, 32, 64, 48, 128, 64, 128)); // compare stride below the width
    EXPECT_FALSE(fr.Init(64, 32, 64, 96, 128, 64, 100)); // output pitch below the width
    // An empty picture is refused as well. After four failed calls fr still counts as
    // uninitialised, which the next block relies on.
    EXPECT_FALSE(fr.Init(0, 32, 64, 96, 128, 64, 128));

    // Uninitialised: the frame is left alone.
    Rig r(64, 16, 96, 24);
    r.Fill(7);
    const FrameInfo info = r.out.info;
    fr.ScaleFrame(&r.out, kLanczos, 0);
    fr.ComposeCompareView(&r.out, 1, true);
    EXPECT_EQ(r.out.info.width, info.width);
    // The working pointer starts out null in this layout and is set by a successful ScaleFrame, so
    // null shows that nothing was redirected.
    EXPECT_EQ(r.out.planes.innerY, nullptr);

    // Different sizes without an output-size set: nothing scaled, no compare.
    Rig missing(64, 16, 64, 16);
    FrameResizer up;
    // The resizer expects 96x24 output, but the frame was allocated for equal sizes and so has no
    // output set to scale into.
    ASSERT_TRUE(up.Init(64, 16, missing.srcPitch, missing.compareStride, 96, 24, 96));
    up.ScaleFrame(&missing.out, kLanczos, 1);
    up.ComposeCompareView(&missing.out, 1, true);
    EXPECT_EQ(missing.out.info.width, 64);
    EXPECT_EQ(missing.out.planes.innerY, nullptr);

    // Rectangles outside the input picture are not copied.
    Rig same(64, 16, 64, 16);
    same.Fill(8);
    // Sets the working pointers that the snapshots read. The processed picture holds 0 to 80 and
    // the source 150 to 250, so even one copied sample would show.
    same.resizer.ScaleFrame(&same.out, kLanczos, 0);
    const auto y0 = same.Snapshot(0), u0 = same.Snapshot(1);
    // Each call breaks one bound of the 64x16 picture: source right edge 65, destination 40 + 32 =
    // 72, source bottom 17, and source left -2. A rectangle that does not fit is dropped whole,
    // not clipped to the part that does.
    same.resizer.CopyRectFromSource(&same.out, {32, 0, 65, 16}, {0, 0, 0, 0});
    same.resizer.CopyRectFromSource(&same.out, {0, 0, 32, 16}, {40, 0, 0, 0});
    same.resizer.CopyRectFromSource(&same.out, {0, 8, 32, 17}, {0, 0, 0, 0});
    same.resizer.CopyRectFromSource(&same.out, {-2, 0, 30, 16}, {0, 0, 0, 0});
    EXPECT_EQ(same.Snapshot(0), y0);
    EXPECT_EQ(same.Snapshot(1), u0);
}

} // namespace
} // namespace qz
