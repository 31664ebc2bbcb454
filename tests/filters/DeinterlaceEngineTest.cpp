// The deinterlacing engine against pictures worked out in the test: the
// field loaders of each host layout, the 1-2-1 field blend at single and
// double rate (a standing weave modelled here row by row), the direct packed
// path, field extraction and re-interleaving, and the frames it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filters/DPF_Deinterlace.h"
#include "filters/DeinterlaceEngine.h"
#include "filters/DeinterlaceKernels.h"

namespace qz {
namespace {

const uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
const uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');
const uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
const uint32_t kNV12 = MakeFourCC('N', 'V', '1', '2');

using Rows = std::vector<std::vector<int>>;

int Avg(int a, int b) { return (a + b + 1) >> 1; }

// The 1-2-1 blend of a picture; the edge rows lean on their own value.
Rows Blend(const Rows& w) {
    const int h = static_cast<int>(w.size());
    Rows b = w;
    for (int y = 0; y < h; ++y)
        for (size_t x = 0; x < w[y].size(); ++x) {
            const int m = w[y][x];
            if (y == 0)
                b[y][x] = Avg(m, Avg(w[1][x], m));
            else if (y == h - 1)
                b[y][x] = Avg(m, Avg(w[h - 2][x], m));
            else
                b[y][x] = Avg(Avg(w[y - 1][x], w[y + 1][x]), m);
        }
    return b;
}

// A host frame: luma h x w, and chroma per frame row (packed input has its
// own chroma on every row; planar input h / 2 rows).
struct Host {
    int w, h, stride;
    uint32_t fourCC;
    Rows Y, U, V; // U, V: h rows for YUY2, h / 2 rows for planar
    std::vector<uint8_t> bytes;

    Host(int w_, int h_, uint32_t fourCC_, uint32_t seed, int pad = 8) : w(w_), h(h_), stride(w_ + pad), fourCC(fourCC_) {
        std::mt19937 rng(seed);
        const bool packed = fourCC == kYUY2;
        const int ch = packed ? h : h / 2;
        Y.assign(h, std::vector<int>(w));
        U.assign(ch, std::vector<int>(w / 2));
        V.assign(ch, std::vector<int>(w / 2));
        for (auto& r : Y) for (int& v : r) v = static_cast<int>(rng() & 255);
        for (auto& r : U) for (int& v : r) v = static_cast<int>(rng() & 255);
        for (auto& r : V) for (int& v : r) v = static_cast<int>(rng() & 255);
        if (packed) {
            bytes.assign(static_cast<size_t>(2 * stride) * h, 0xEE);
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < w / 2; ++i) {
                    uint8_t* p = &bytes[static_cast<size_t>(y) * 2 * stride + 4 * i];
                    p[0] = static_cast<uint8_t>(Y[y][2 * i]);
                    p[1] = static_cast<uint8_t>(U[y][i]);
                    p[2] = static_cast<uint8_t>(Y[y][2 * i + 1]);
                    p[3] = static_cast<uint8_t>(V[y][i]);
                }
        } else {
            const size_t luma = static_cast<size_t>(stride) * h;
            bytes.assign(luma * 3 / 2, 0xEE);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(Y[y][x]);
            uint8_t* first = bytes.data() + luma;
            uint8_t* second = first + luma / 4;
            uint8_t* u = fourCC == kIYUV ? first : second;
            uint8_t* v = fourCC == kIYUV ? second : first;
            for (int r = 0; r < h / 2; ++r)
                for (int i = 0; i < w / 2; ++i) {
                    u[static_cast<size_t>(r) * (stride / 2) + i] = static_cast<uint8_t>(U[r][i]);
                    v[static_cast<size_t>(r) * (stride / 2) + i] = static_cast<uint8_t>(V[r][i]);
                }
        }
    }
    // Chroma row k of the field of parity `a` (0 field A, 1 field B).
    const std::vector<int>& FieldU(int a, int k) const { return fourCC == kYUY2 ? U[2 * k + a] : U[k]; }
    const std::vector<int>& FieldV(int a, int k) const { return fourCC == kYUY2 ? V[2 * k + a] : V[k]; }
    void Into(VideoFrame* f) {
        f->planes.buffer = bytes.data();
        f->fourCC = fourCC;
        f->startTime = 10;
        f->stopTime = 20;
    }
};

// An output frame over a buffer of the engine's layout, guard-filled.
struct Out {
    int w, h, P, PH;
    std::vector<uint8_t> buf;
    VideoFrame f;
    Out(int w_, int h_) : w(w_), h(h_), P(Pad16(w_)), PH(Pad16(h_)), buf(static_cast<size_t>(P) * PH * 3 / 2, 0xA5) {
        f.planes.buffer = buf.data();
    }
    ~Out() { f.planes.buffer = nullptr; }
    int Y(int x, int y) const { return buf[static_cast<size_t>(y) * P + x]; }
    int V(int x, int r) const { return buf[static_cast<size_t>(P) * PH + static_cast<size_t>(r) * (P / 2) + x]; }
    int U(int x, int r) const { return buf[static_cast<size_t>(P) * PH * 5 / 4 + static_cast<size_t>(r) * (P / 2) + x]; }
};

void ExpectLuma(const Out& o, const Rows& want, const char* what) {
    for (int y = 0; y < o.h; ++y)
        for (int x = 0; x < o.w; ++x) ASSERT_EQ(o.Y(x, y), want[y][x]) << what << " luma " << x << "," << y;
}

void ExpectChroma(const Out& o, const Rows& u, const Rows& v, const char* what) {
    for (int r = 0; r < o.h / 2; ++r)
        for (int x = 0; x < o.w / 2; ++x) {
            ASSERT_EQ(o.U(x, r), u[r][x]) << what << " U " << x << "," << r;
            ASSERT_EQ(o.V(x, r), v[r][x]) << what << " V " << x << "," << r;
        }
}

// Model of the standing weave of double-rate blending.
struct WeaveModel {
    Rows Y, U, V; // h rows each
    bool valid = false;
    void Refresh(const Host& in, int o) {
        const int n = in.h / 2;
        if (Y.empty()) {
            Y.assign(in.h, std::vector<int>(in.w, 0));
            U.assign(in.h, std::vector<int>(in.w / 2, 0));
            V = U;
        }
        for (int a = 0; a < 2; ++a) {
            if (valid && a != (o ? 0 : 1)) continue;
            for (int k = 0; k < n; ++k) {
                Y[2 * k + a] = in.Y[2 * k + a];
                U[2 * k + a] = in.FieldU(a, k);
                V[2 * k + a] = in.FieldV(a, k);
            }
        }
        valid = true;
    }
    void Expect(const Out& out, const char* what) const {
        ExpectLuma(out, Blend(Y), what);
        Rows u(out.h / 2), v(out.h / 2);
        for (int r = 0; r < out.h / 2; ++r)
            for (int x = 0; x < out.w / 2; ++x) {
                u[r].push_back(Avg(U[2 * r][x], U[2 * r + 1][x]));
                v[r].push_back(Avg(V[2 * r][x], V[2 * r + 1][x]));
            }
        ExpectChroma(out, u, v, what);
    }
};

struct Size {
    int w, h;
};
const Size kSizes[] = {{32, 32}, {40, 20}, {18, 4}};

// Single rate: every row is the 1-2-1 blend of the frame (a still picture is
// not returned unchanged), chroma the average of the two fields' chroma.
TEST(DeinterlaceBlend, SingleRateIsTheBlendOfTheFrame) {
    for (Size s : kSizes)
        for (uint32_t cc : {kYV12, kIYUV}) {
            DeinterlaceEngine e(1);
            e.SetFormat(s.w, s.h, s.w, s.h, 0);
            e.SetMode(1);
            Host in(s.w, s.h, cc, 7 + s.w);
            VideoFrame f;
            in.Into(&f);
            Out out(s.w, s.h);
            ASSERT_TRUE(e.Process(&f, in.stride, s.h, &out.f, 1, 1));
            ExpectLuma(out, Blend(in.Y), "single");
            ExpectChroma(out, in.U, in.V, "single");
            EXPECT_EQ(out.f.startTime, 10);
            EXPECT_EQ(out.f.stopTime, 20);
            f.planes.buffer = nullptr;
        }
}

// The nested rounding-up averages differ from the rounded 1-2-1 sum: rows
// 0, 0, 1 blend to 1 in the middle, where (0 + 2 * 0 + 1 + 2) >> 2 is 0.
TEST(DeinterlaceBlend, NestedAveragesRoundUp) {
    DeinterlaceEngine e(1);
    e.SetFormat(16, 4, 16, 4, 0);
    e.SetMode(1);
    std::vector<uint8_t> host(16 * 4 * 3 / 2, 128);
    const uint8_t rows[4] = {0, 0, 1, 1};
    for (int y = 0; y < 4; ++y) std::fill(host.begin() + 16 * y, host.begin() + 16 * (y + 1), rows[y]);
    VideoFrame f;
    f.planes.buffer = host.data();
    f.fourCC = kYV12;
    Out out(16, 4);
    ASSERT_TRUE(e.Process(&f, 16, 4, &out.f, 1, 1));
    // Row 0 = avg(0, avg(0, 0)); row 1 = avg(avg(0, 1), 0) = 1; row 2 =
    // avg(avg(0, 1), 1) = 1; row 3 = avg(1, avg(1, 1)).
    const int want[4] = {0, 1, 1, 1};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(out.Y(5, y), want[y]) << y;
    f.planes.buffer = nullptr;
}

// Packed input at single rate takes the direct path: the luma is that of the
// planar path, each chroma byte blended down its column and then averaged
// over the row pair.
TEST(DeinterlaceBlend, PackedSingleRateMatchesThePlanarLuma) {
    for (Size s : kSizes) {
        DeinterlaceEngine e(1);
        e.SetFormat(s.w, s.h, s.w, s.h, 0);
        e.SetMode(1);
        Host in(s.w, s.h, kYUY2, 3 + s.h);
        VideoFrame f;
        in.Into(&f);
        Out out(s.w, s.h);
        ASSERT_TRUE(e.Process(&f, in.stride, s.h, &out.f, 0, 0));
        ExpectLuma(out, Blend(in.Y), "packed");
        const Rows bu = Blend(in.U), bv = Blend(in.V);
        Rows u(s.h / 2), v(s.h / 2);
        for (int r = 0; r < s.h / 2; ++r)
            for (int x = 0; x < s.w / 2; ++x) {
                u[r].push_back(Avg(bu[2 * r][x], bu[2 * r + 1][x]));
                v[r].push_back(Avg(bv[2 * r][x], bv[2 * r + 1][x]));
            }
        ExpectChroma(out, u, v, "packed");
        f.planes.buffer = nullptr;
    }
}

// Double rate over a sequence of frames in both field orders and layouts:
// the first output after a reset weaves both new fields, then each output
// refreshes its own field's rows of the standing weave. Packed input goes
// through the loaders here, each field carrying its own rows' chroma.
TEST(DeinterlaceBlend, DoubleRateBlendsTheStandingWeave) {
    for (Size s : kSizes)
        for (uint32_t cc : {kYV12, kIYUV, kYUY2})
            for (int p : {1, 0}) {
                DeinterlaceEngine e(1);
                e.SetFormat(s.w, s.h, s.w, s.h, 0);
                e.SetMode(1);
                e.SetDoubleRate(1);
                WeaveModel model;
                for (int frame = 0; frame < 3; ++frame) {
                    Host in(s.w, s.h, cc, 100 * frame + s.w + p);
                    VideoFrame f;
                    in.Into(&f);
                    for (int o : {p, 1 - p}) {
                        Out out(s.w, s.h);
                        ASSERT_TRUE(e.Process(&f, in.stride, s.h, &out.f, static_cast<uint8_t>(o),
                                              static_cast<uint8_t>(p)));
                        model.Refresh(in, o);
                        model.Expect(out, "double");
                    }
                    f.planes.buffer = nullptr;
                }
            }
}

// The second output of a frame is made from the fields loaded by the first:
// a buffer changed in between is not read.
TEST(DeinterlaceBlend, SecondOutputIgnoresAChangedBuffer) {
    DeinterlaceEngine e(1);
    e.SetFormat(32, 32, 32, 32, 0);
    e.SetMode(1);
    e.SetDoubleRate(1);
    Host in(32, 32, kYV12, 5);
    Host other(32, 32, kYV12, 6);
    VideoFrame f;
    in.Into(&f);
    WeaveModel model;
    Out first(32, 32), second(32, 32);
    ASSERT_TRUE(e.Process(&f, in.stride, 32, &first.f, 1, 1));
    model.Refresh(in, 1);
    other.Into(&f);
    ASSERT_TRUE(e.Process(&f, in.stride, 32, &second.f, 0, 1));
    model.Refresh(in, 0);
    model.Expect(second, "second");
    f.planes.buffer = nullptr;
}

// 1, 3 and 8 workers share out the rows of each mode and rate and give one
// picture.
TEST(DeinterlaceBlendThreaded, WorkerCountsGiveIdenticalOutput) {
    ThreadPool pool;
    ASSERT_TRUE(pool.Create(0, 0));
    const int w = 72, h = 50;
    std::vector<std::vector<uint8_t>> results;
    for (int workers : {1, 3, 8})
      for (int mode : {0, 1})
        for (int rate : {0, 1}) {
        DeinterlaceEngine e(workers);
        e.SetThreadPool(&pool);
        e.SetFormat(w, h, w, h, 0);
        e.SetMode(mode);
        e.SetDoubleRate(static_cast<uint8_t>(rate));
        std::vector<uint8_t> all;
        for (int frame = 0; frame < 2; ++frame) {
            Host in(w, h, kYV12, 40 + frame);
            VideoFrame f;
            in.Into(&f);
            for (int o : rate ? std::vector<int>{1, 0} : std::vector<int>{1}) {
                Out out(w, h);
                ASSERT_TRUE(e.Process(&f, in.stride, h, &out.f, static_cast<uint8_t>(o), 1));
                all.insert(all.end(), out.buf.begin(), out.buf.end());
            }
            f.planes.buffer = nullptr;
        }
        results.push_back(all);
    }
    for (size_t i = 4; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 4]) << i;
    pool.Destroy();
}

// Frames the engine cannot read are refused and leave the fields and history
// as they were: the next second output still shows the last good frame.
TEST(DeinterlaceIntake, UnreadableFramesAreRefusedAndChangeNothing) {
    const int w = 32, h = 32;
    struct Bad {
        const char* what;
        uint32_t fourCC;
        int strideLess, heightLess;
    };
    const Bad bads[] = {{"NV12", kNV12, 0, 0}, {"RGB", MakeFourCC('R', 'G', 'B', '3'), 0, 0},
                        {"short stride", kYV12, 9, 0}, {"short buffer", kYV12, 0, 2}};
    for (const Bad& b : bads) {
        DeinterlaceEngine e(1);
        e.SetFormat(w, h, w, h, 0);
        e.SetMode(1);
        e.SetDoubleRate(1);
        Host good(w, h, kYV12, 1), bad(w, h, kYV12, 2);
        VideoFrame f;
        good.Into(&f);
        WeaveModel model;
        Out a(w, h);
        ASSERT_TRUE(e.Process(&f, good.stride, h, &a.f, 1, 1));
        model.Refresh(good, 1);
        bad.Into(&f);
        f.fourCC = b.fourCC;
        Out refused(w, h);
        EXPECT_FALSE(e.Process(&f, bad.stride - b.strideLess, h - b.heightLess, &refused.f, 1, 1)) << b.what;
        EXPECT_EQ(refused.buf, std::vector<uint8_t>(refused.buf.size(), 0xA5)) << b.what;
        EXPECT_EQ(e.HistoryValid(), 1) << b.what;
        f.fourCC = kYV12;
        Out next(w, h);
        ASSERT_TRUE(e.Process(&f, bad.stride, h, &next.f, 0, 1)) << b.what;
        model.Refresh(good, 0);
        model.Expect(next, b.what);
        f.planes.buffer = nullptr;
    }
}

// A format whose buffers cannot be had (more bytes than an address space
// holds) refuses the frame instead of throwing, leaves `out` alone, and the
// engine works again once a format it can hold is set. The sanitizer's
// allocator ends the run on such a request, so it is not tried there.
TEST(DeinterlaceIntake, BuffersThatCannotBeHadRefuseTheFrame) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on an impossible allocation";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer aborts on an impossible allocation";
#endif
#endif
    const int hugeW = 1 << 20, hugeH = 1 << 30;
    DeinterlaceEngine e(1);
    e.SetFormat(hugeW, hugeH, hugeW, hugeH, 0);
    e.SetMode(1);
    ASSERT_TRUE(e.CanDeinterlace());
    Host tiny(16, 4, kYV12, 3);
    VideoFrame f;
    tiny.Into(&f);
    Out refused(16, 4);
    EXPECT_FALSE(e.Process(&f, hugeW, hugeH, &refused.f, 1, 1));
    EXPECT_EQ(refused.buf, std::vector<uint8_t>(refused.buf.size(), 0xA5));
    EXPECT_EQ(e.ExtractField(tiny.bytes.data(), kYV12, hugeW, hugeH, 1), nullptr);

    const int w = 32, h = 32;
    e.SetFormat(w, h, w, h, 0);
    Host good(w, h, kYV12, 4);
    good.Into(&f);
    Out a(w, h);
    ASSERT_TRUE(e.Process(&f, good.stride, h, &a.f, 1, 1));
    ExpectLuma(a, Blend(good.Y), "after the refused format");
    ExpectChroma(a, good.U, good.V, "after the refused format");
    f.planes.buffer = nullptr;
}

// Fields need two rows, and field-pair input cannot be deinterlaced.
TEST(DeinterlaceIntake, TooSmallOrFieldPairFormatsAreRefused) {
    struct Case {
        int w, h;
        uint8_t pairs;
        bool ok;
    };
    for (Case c : {Case{16, 2, 0, false}, Case{16, 3, 0, false}, Case{16, 4, 0, true}, Case{1, 4, 0, false},
                   Case{16, 8, 1, false}}) {
        DeinterlaceEngine e(1);
        e.SetFormat(c.w, c.h, c.w, c.h, c.pairs);
        EXPECT_EQ(e.CanDeinterlace(), c.ok) << c.w << "x" << c.h;
        const int rows = c.pairs ? 2 * c.h : c.h;
        Host in(std::max(c.w, 2), rows, kYV12, 3);
        VideoFrame f;
        in.Into(&f);
        Out out(std::max(c.w, 2), rows);
        EXPECT_EQ(e.Process(&f, in.stride, rows, &out.f, 1, 1), c.ok) << c.w << "x" << c.h;
        f.planes.buffer = nullptr;
    }
}

// Each field of each layout as a half-height picture: parity 1 takes rows
// 0, 2, ..., parity 0 rows 1, 3, ...; planar chroma row j is host chroma row
// 2j or 2j + 1 in the host's own plane order; packed chroma row j that of
// field row 2j. Other layouts are refused.
TEST(DeinterlaceFields, ExtractFieldTakesEachLayoutsRows) {
    const int w = 24, h = 20, n = h / 2, f16 = Pad16(n), P = Pad16(w);
    for (uint32_t cc : {kYV12, kIYUV, kYUY2})
        for (int parity : {1, 0}) {
            DeinterlaceEngine e(1);
            e.SetFormat(w, h, w, h, 0);
            Host in(w, h, cc, 9);
            const uint8_t* x = e.ExtractField(in.bytes.data(), cc, in.stride, h, static_cast<uint8_t>(parity));
            ASSERT_NE(x, nullptr);
            const int first = parity ? 0 : 1;
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < w; ++c) ASSERT_EQ(x[k * P + c], in.Y[first + 2 * k][c]) << k << "," << c;
            const uint8_t* v = x + P * f16;
            const uint8_t* u = x + P * f16 * 5 / 4;
            for (int j = 0; j < n / 2; ++j) {
                const int row = cc == kYUY2 ? first + 4 * j : first + 2 * j;
                for (int c = 0; c < w / 2; ++c) {
                    ASSERT_EQ(u[j * (P / 2) + c], in.U[row][c]) << j;
                    ASSERT_EQ(v[j * (P / 2) + c], in.V[row][c]) << j;
                }
            }
        }
    DeinterlaceEngine e(1);
    e.SetFormat(w, h, w, h, 0);
    Host in(w, h, kYV12, 9);
    EXPECT_EQ(e.ExtractField(in.bytes.data(), kNV12, in.stride, h, 1), nullptr);
    EXPECT_EQ(e.ExtractField(in.bytes.data(), kYV12, w - 1, h, 1), nullptr);
    EXPECT_EQ(e.ExtractField(in.bytes.data(), kYV12, in.stride, h - 1, 1), nullptr);
}

// A half-height picture of ow x oh / 2 in a frame's set-1 planes.
struct FieldPicture {
    int w, h, pitch;
    std::vector<uint8_t> buf;
    VideoFrame f;
    FieldPicture(int w_, int h_, int base) : w(w_), h(h_), pitch(Pad16(w_)), buf(static_cast<size_t>(pitch) * h_ * 3 / 2) {
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(base + i % 7);
        f.info.width = w;
        f.info.height = h;
        f.info.pitch = pitch;
        f.planes.buffer = f.planes.innerY = buf.data();
        f.planes.innerV = buf.data() + static_cast<size_t>(pitch) * h;
        f.planes.innerU = buf.data() + static_cast<size_t>(pitch) * h * 5 / 4;
    }
    ~FieldPicture() { f.planes = PlaneSet{}; }
    int Y(int x, int y) const { return buf[static_cast<size_t>(y) * pitch + x]; }
    int V(int x, int r) const { return buf[static_cast<size_t>(pitch) * h + static_cast<size_t>(r) * (pitch / 2) + x]; }
};

// Two processed fields make one frame: the first fills the even rows when
// its parity is set and the odd rows when not, the second the other rows
// whatever its parity. Without field pairs the frame passes as it is, and a
// picture smaller than a field of the output is returned untouched.
TEST(DeinterlaceFields, OutputFieldInterleavesTwoPictures) {
    const int w = 32, h = 12; // output 32 x 24 of field pairs
    for (int firstParity : {1, 0})
        for (int secondParity : {1, 0}) {
            DeinterlaceEngine e(1);
            e.SetFormat(w, h, w, h, 1);
            FieldPicture a(w, h, 10), b(w, h, 100);
            EXPECT_EQ(e.OutputField(&a.f, static_cast<uint8_t>(firstParity)), nullptr);
            VideoFrame* made = e.OutputField(&b.f, static_cast<uint8_t>(secondParity));
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->info.width, w);
            EXPECT_EQ(made->info.height, 2 * h);
            const int P = made->info.pitch;
            const int aRow = firstParity ? 0 : 1;
            for (int y = 0; y < 2 * h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int want = (y % 2 == aRow) ? a.Y(x, y / 2) : b.Y(x, y / 2);
                    ASSERT_EQ(made->planes.innerY[y * P + x], want) << y;
                }
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w / 2; ++x) {
                    const int want = (r % 2 == aRow) ? a.V(x, r / 2) : b.V(x, r / 2);
                    ASSERT_EQ(made->planes.innerV[r * (P / 2) + x], want) << r;
                }
        }
    DeinterlaceEngine plain(1);
    plain.SetFormat(w, h, w, h, 0);
    FieldPicture a(w, h, 1);
    EXPECT_EQ(plain.OutputField(&a.f, 1), &a.f);

    DeinterlaceEngine pairs(1);
    pairs.SetFormat(w, h, w, h, 1);
    for (Size small : {Size{w - 2, h}, Size{w, h - 2}}) {
        FieldPicture s(small.w, small.h, 1);
        const std::vector<uint8_t> before = s.buf;
        EXPECT_EQ(pairs.OutputField(&s.f, 1), &s.f);
        EXPECT_EQ(s.buf, before);
    }
    // Still waiting for its first picture.
    FieldPicture first(w, h, 1);
    EXPECT_EQ(pairs.OutputField(&first.f, 1), nullptr);
}

// The input denoise threshold, and what clears history.
TEST(DeinterlaceControl, ThresholdAndHistory) {
    DPF_Deinterlace d(1);
    d.SetThreshold(-100);
    EXPECT_EQ(d.Threshold(), 0);
    d.SetThreshold(200);
    EXPECT_EQ(d.Threshold(), 255);
    d.SetThreshold(32);
    EXPECT_EQ(d.Threshold(), 96);

    const int w = 32, h = 16;
    FrameInfo fi = MakeFrameInfo(w, h);
    Host in(w, h, kYV12, 4);
    auto deliver = [&](uint8_t o) {
        VideoFrame f;
        in.Into(&f);
        Out out(w, h);
        const bool ok = d.Deinterlace(&f, in.stride, h, &out.f, o, 1);
        f.planes.buffer = nullptr;
        return ok;
    };
    struct Clear {
        const char* what;
        void (*run)(DPF_Deinterlace&, const FrameInfo&);
    };
    const Clear clears[] = {
        {"Reset", [](DPF_Deinterlace& x, const FrameInfo&) { x.Reset(); }},
        {"progressive", [](DPF_Deinterlace& x, const FrameInfo&) { x.SetHistoryValid(0); }},
        {"SetOptions", [](DPF_Deinterlace& x, const FrameInfo&) { x.SetOptions(0); }},
        {"SetFrameInfo", [](DPF_Deinterlace& x, const FrameInfo& f) { x.SetFrameInfo(&f); }},
        {"SetOutputSize", [](DPF_Deinterlace& x, const FrameInfo&) { x.SetOutputSize(32, 16); }},
        {"double rate on in blend mode",
         [](DPF_Deinterlace& x, const FrameInfo&) {
             x.SetMode(1);
             x.SetDoubleRate(1);
         }},
    };
    for (const Clear& c : clears) {
        d.SetFrameInfo(&fi);
        d.SetMode(0);
        d.SetDoubleRate(0);
        ASSERT_TRUE(deliver(1)) << c.what;
        EXPECT_EQ(d.HistoryValid(), 1) << c.what;
        c.run(d, fi);
        EXPECT_EQ(d.HistoryValid(), 0) << c.what;
    }
    // Double rate switched on in the motion-adaptive mode keeps history.
    d.SetMode(0);
    d.SetDoubleRate(0);
    ASSERT_TRUE(deliver(1));
    d.SetDoubleRate(1);
    EXPECT_EQ(d.HistoryValid(), 1);
}

} // namespace
} // namespace qz

namespace qz {
namespace {

// One interpolated pixel at x = 8 of two 32-sample field rows: a and b hold
// the samples at x - 2 .. x + 2, everything else is 0.
struct Pixel {
    int a[5], b[5];
    int other = 10, motion = 20;
    bool still = false;
    int masked = 0;
};

int Interpolate(const DeinterlaceKernels& k, const Pixel& p) {
    uint8_t a[36] = {}, b[36] = {}, other[32], motion[32], still[2], dst[32];
    for (int i = 0; i < 5; ++i) {
        a[2 + 6 + i] = static_cast<uint8_t>(p.a[i]);
        b[2 + 6 + i] = static_cast<uint8_t>(p.b[i]);
    }
    std::fill(other, other + 32, static_cast<uint8_t>(p.other));
    std::fill(motion, motion + 32, static_cast<uint8_t>(p.motion));
    still[0] = still[1] = p.still ? 255 : 0;
    k.InterpolateRow(a + 2, b + 2, other, motion, still, dst, 32, p.masked);
    return dst[8];
}

// The vertical pair at x is (100, 160): d0 60, m0 130, so a direction needs
// a difference below 60 and an average within 29 of 130.
TEST(DeinterlaceInterpolate, DirectionChoiceIsStrictAndPulledByConfidence) {
    struct Case {
        const char* what;
        Pixel p;
        int want;
    };
    const Case cases[] = {
        // x-2 above / x+2 below: d4 4, m4 122; the other slant differs by
        // 255: confidence 7, taken as it is.
        {"diagonal, confident", {{120, 0, 100, 0, 0}, {255, 255, 160, 255, 124}}, 122},
        // Opposite slant (d3) only 45: confidence 45 - 4 - 40 = 1, pulled
        // to avg(avg(122, 130), 130).
        {"diagonal, pulled", {{120, 0, 100, 0, 45}, {0, 255, 160, 255, 124}}, 128},
        // Opposite slant 50: confidence 6, not pulled.
        {"diagonal, 46 larger", {{120, 0, 100, 0, 50}, {0, 255, 160, 255, 124}}, 122},
        // Confidence 3: avg(122, 130).
        {"diagonal, half pulled", {{120, 0, 100, 0, 47}, {0, 255, 160, 255, 124}}, 126},
        // d4 equal to d0: the vertical stays.
        {"equal difference", {{100, 0, 100, 0, 0}, {255, 255, 160, 255, 160}}, 130},
        // m4 100 is exactly 30 = d0 >> 1 from m0: not taken.
        {"average at the limit", {{98, 0, 100, 0, 0}, {255, 255, 160, 255, 102}}, 130},
        // m4 101 is 29 away: taken.
        {"average inside", {{99, 0, 100, 0, 0}, {255, 255, 160, 255, 103}}, 101},
        // A vertical edge: both rows alike, d0 0.
        {"vertical edge", {{0, 0, 100, 255, 255}, {0, 0, 100, 255, 255}}, 100},
    };
    for (Isa level : {Isa::Scalar, Isa::SSE2})
        for (const Case& c : cases) EXPECT_EQ(Interpolate(DeinterlaceKernelsFor(level), c.p), c.want) << c.what;
}

// With the vertical choice (F 130) against the other field's 10: still
// blocks blend with weight clamp(motion - 3, 0, 8) / 8, moving blocks take F
// from motion 4 on and avg(F, other) below; the masked stage averages the
// result with the other field's pixel once more.
TEST(DeinterlaceInterpolate, MotionDecision) {
    struct Case {
        bool still;
        int motion, want;
    };
    const Case cases[] = {{true, 0, 10},   {true, 3, 10},   {true, 4, 25},   {true, 7, 70},  {true, 11, 130},
                          {true, 200, 130}, {false, 0, 70}, {false, 3, 70}, {false, 4, 130}};
    for (Isa level : {Isa::Scalar, Isa::SSE2})
        for (const Case& c : cases)
            for (int masked : {0, 1}) {
                Pixel p{{0, 0, 100, 0, 0}, {0, 0, 160, 0, 0}};
                p.still = c.still;
                p.motion = c.motion;
                p.masked = masked;
                const int want = masked ? (c.want + 10 + 1) >> 1 : c.want;
                EXPECT_EQ(Interpolate(DeinterlaceKernelsFor(level), p), want)
                    << c.still << " " << c.motion << " " << masked;
            }
}

// Output 100 against previous outputs 18, 19, 33 and 34 away on both sides:
// weight 16, 15, 1 and 0 of a quarter-pull, the shift rounding down.
TEST(DeinterlaceInterpolate, SmoothingWeightFadesBetween18And34) {
    const int q[] = {82, 81, 67, 66, 118, 133, 134, 100};
    const int want[] = {96, 96, 99, 100, 105, 100, 100, 100};
    for (Isa level : {Isa::Scalar, Isa::SSE2}) {
        uint8_t out[8], prev[8];
        for (int i = 0; i < 8; ++i) {
            out[i] = 100;
            prev[i] = static_cast<uint8_t>(q[i]);
        }
        DeinterlaceKernelsFor(level).SmoothRow(out, prev, 8);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(out[i], want[i]) << q[i];
            EXPECT_EQ(prev[i], 100) << "the unsmoothed value is kept";
        }
    }
}

// A picture that does not change weaves once it has history: at single rate
// the frame itself apart from its first and last rows from the second frame
// on, at double rate each output's own field with the other field's rows
// from the third, apart from the averaged edge rows (the one of each output,
// and the other through the smoothing towards the previous output).
TEST(DeinterlaceMotionAdaptive, StaticPictureWeaves) {
    const int w = 32, h = 32;
    for (int rate : {0, 1})
        for (int p : {1, 0}) {
            DeinterlaceEngine e(1);
            e.SetFormat(w, h, w, h, 0);
            e.SetMode(0);
            e.SetDoubleRate(static_cast<uint8_t>(rate));
            Host in(w, h, kYV12, 77);
            VideoFrame f;
            in.Into(&f);
            for (int frame = 0; frame < 3; ++frame)
                for (int o : rate ? std::vector<int>{p, 1 - p} : std::vector<int>{p}) {
                    Out out(w, h);
                    ASSERT_TRUE(e.Process(&f, in.stride, h, &out.f, static_cast<uint8_t>(o), static_cast<uint8_t>(p)));
                    // At double rate the second frame's first output is
                    // still smoothed towards the first frame's last, which
                    // had no history to weave with.
                    if (frame < 1 + rate) continue;
                    for (int y = 1; y < h - 1; ++y) {
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(out.Y(x, y), in.Y[y][x]) << rate << " " << p << " " << o << " frame " << frame << " at " << x << "," << y;
                    }
                }
            f.planes.buffer = nullptr;
        }
}

} // namespace
} // namespace qz

namespace qz {
namespace {

// A smooth scene panned by `speed` whole pixels per frame, YV12.
std::vector<uint8_t> PannedFrame(int w, int h, int frame, int speed) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x + frame * speed;
            const double v = 128 + 50 * std::sin(u * 0.09) * std::cos(y * 0.07) + 30 * std::sin((u + y) * 0.05);
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
        }
    return f;
}

// At double rate each output keeps its own field's rows, pulled towards the
// previous output only while the fields move little: a pan of 12 pixels a
// frame (block vectors of 12) switches the pull off, one of 1 leaves it on.
TEST(DeinterlaceMotionAdaptive, LargeMotionSwitchesSmoothingOff) {
    const int w = 128, h = 128;
    for (int speed : {12, 1}) {
        DeinterlaceEngine e(1);
        e.SetFormat(w, h, w, h, 0);
        e.SetMode(0);
        e.SetDoubleRate(1);
        int pulled = 0;
        for (int frame = 0; frame < 5; ++frame) {
            std::vector<uint8_t> host = PannedFrame(w, h, frame, speed);
            VideoFrame f;
            f.planes.buffer = host.data();
            f.fourCC = kYV12;
            for (int o : {1, 0}) {
                Out out(w, h);
                ASSERT_TRUE(e.Process(&f, w, h, &out.f, static_cast<uint8_t>(o), 1));
                if (frame < 2) continue;
                for (int y = o ? 2 : 1; y < h - 1; y += 2)
                    for (int x = 0; x < w; ++x) pulled += out.Y(x, y) != host[static_cast<size_t>(y) * w + x];
            }
            f.planes.buffer = nullptr;
        }
        if (speed == 12)
            EXPECT_EQ(pulled, 0);
        else
            EXPECT_GT(pulled, 1000);
    }
}

// The whole-map override from the block counts: still wins from 60 still
// blocks per moving one, moving from 60 moving per still one (so a picture
// of moving blocks only is all moving); anything closer keeps the map. No
// blocks at all counts as still.
TEST(DeinterlaceMotionAdaptive, StillMapFollowsA60To1Majority) {
    struct Case {
        int64_t still, moving;
        int want; // 255 all still, 0 all moving, -1 as built
    };
    const Case cases[] = {
        {60, 1, 255},   {59, 1, -1},   {61, 1, 255},  {120, 2, 255}, {119, 2, -1},
        {5, 0, 255},    {0, 0, 255},   {1, 60, 0},    {1, 59, -1},   {2, 120, 0},
        {2, 119, -1},   {0, 1, 0},     {0, 7, 0},     {1, 1, -1},    {30, 30, -1},
        {60000000000, 1000000000, 255}, {59999999999, 1000000000, -1},
        {1000000000, 60000000000, 0},   {1000000000, 59999999999, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeinterlaceEngine::StillMapVerdict(c.still, c.moving), c.want) << c.still << " still, " << c.moving << " moving";
}

} // namespace
} // namespace qz
