// The artifact reducer as a whole. Its stages always run as pool tasks, so
// every test here is threaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/ThreadPool.h"
#include "pipeline/ArtifactReducer.h"
#include "pipeline/ArtifactReducerKernels.h"

namespace qz {
namespace {

// A w x h picture with luma pitch `pitch`, planes exactly as large as the
// picture needs, so that the sanitizers see any access past it.
struct Picture {
    int w, h, pitch;
    std::vector<uint8_t> y, u, v;
    Picture(int w_, int h_, int pitch_, uint8_t fill = 0)
        : w(w_), h(h_), pitch(pitch_), y(static_cast<size_t>(pitch_) * (h_ - 1) + w_, fill),
          u(static_cast<size_t>(pitch_ / 2) * (h_ / 2 - 1) + w_ / 2, 128), v(u.size(), 128) {}
    uint8_t& Y(int x, int yy) { return y[static_cast<size_t>(yy) * pitch + x]; }
    uint8_t& U(int x, int yy) { return u[static_cast<size_t>(yy) * (pitch / 2) + x]; }
    uint8_t& V(int x, int yy) { return v[static_cast<size_t>(yy) * (pitch / 2) + x]; }
    // The same picture laid out with another pitch.
    Picture WithPitch(int p) const {
        Picture o(w, h, p, 0xA5);
        for (int r = 0; r < h; ++r)
            std::copy_n(&y[static_cast<size_t>(r) * pitch], w, &o.y[static_cast<size_t>(r) * p]);
        for (int r = 0; r < h / 2; ++r) {
            std::copy_n(&u[static_cast<size_t>(r) * (pitch / 2)], w / 2, &o.u[static_cast<size_t>(r) * (p / 2)]);
            std::copy_n(&v[static_cast<size_t>(r) * (pitch / 2)], w / 2, &o.v[static_cast<size_t>(r) * (p / 2)]);
        }
        return o;
    }
    bool SameAs(const Picture& o) const {
        for (int r = 0; r < h; ++r)
            if (!std::equal(&y[static_cast<size_t>(r) * pitch], &y[static_cast<size_t>(r) * pitch] + w,
                            &o.y[static_cast<size_t>(r) * o.pitch]))
                return false;
        for (int r = 0; r < h / 2; ++r) {
            const size_t a = static_cast<size_t>(r) * (pitch / 2), b = static_cast<size_t>(r) * (o.pitch / 2);
            if (!std::equal(&u[a], &u[a] + w / 2, &o.u[b]) || !std::equal(&v[a], &v[a] + w / 2, &o.v[b])) return false;
        }
        return true;
    }
};

void Reduce(ArtifactReducer& r, Picture& p, int quality) {
    const int32_t params[4] = {128, quality, 0, 0};
    r.Process(p.y.data(), p.u.data(), p.v.data(), params, p.pitch, p.w, p.h);
}

// Blocky moving content: a smooth pattern drifting by (3, 2) per frame,
// quantised per 8x8 block with some noise, like a coarsely coded picture.
Picture Moving(int w, int h, int pitch, int t) {
    Picture p(w, h, pitch);
    std::mt19937 rng(static_cast<uint32_t>(t * 7919 + 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double s = 128 + 70 * std::sin((x - 3.0 * t) / 6.0) * std::cos((y - 2.0 * t) / 9.0);
            const int block = ((x / 8) * 13 + (y / 8) * 7) % 5 - 2;
            p.Y(x, y) = static_cast<uint8_t>(std::clamp(static_cast<int>(s) + 3 * block + static_cast<int>(rng() % 3), 0, 255));
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            p.U(x, y) = static_cast<uint8_t>(128 + ((x / 4 + y / 4 + t) % 3) * 6);
            p.V(x, y) = static_cast<uint8_t>(120 + (x * 2 + t) % 9);
        }
    return p;
}

struct Pool {
    ThreadPool pool;
    explicit Pool(int n) { EXPECT_TRUE(pool.Create(n, 0)); }
};

TEST(ArtifactReducerThreaded, QualityZeroLeavesPictureAndHistoryAlone) {
    Pool pool(2);
    ArtifactReducer r(2);
    r.SetThreadPool(&pool.pool);
    r.SetSize(64, 64);
    Picture a = Moving(64, 64, 64, 0);
    Reduce(r, a, 200);
    const std::vector<uint8_t> history(r.ReferencePlane(0), r.ReferencePlane(0) + 64 * 64);
    ASSERT_TRUE(std::equal(history.begin(), history.end(), a.y.begin())) << "the output is the history";
    for (int q : {0, -5}) {
        Picture b = Moving(64, 64, 64, 3), before = b;
        Reduce(r, b, q);
        EXPECT_TRUE(b.SameAs(before)) << "q " << q;
        EXPECT_TRUE(std::equal(history.begin(), history.end(), r.ReferencePlane(0))) << "q " << q;
    }
}

// The stages a still first frame gets at q = 1: deblocking at QP 8, every
// horizontal edge, then every vertical one, on each plane in turn.
void DeblockModel(Picture& p, int qp) {
    const ArtifactReducerKernels& k = ArtifactReducerKernelsFor(Isa::Scalar);
    struct PlaneRef {
        uint8_t* data;
        int w, h;
    } planes[3] = {{p.y.data(), p.w, p.h}, {p.u.data(), p.w / 2, p.h / 2}, {p.v.data(), p.w / 2, p.h / 2}};
    for (auto& pl : planes)
        for (int y = 8; y < pl.h; y += 8) k.DeblockHorizontalEdge(pl.data + y * pl.w, pl.w, pl.w, qp);
    for (auto& pl : planes)
        for (int y = 0; y < pl.h; y += 4) k.DeblockVerticalEdges(pl.data + y * pl.w, pl.w, pl.w, qp);
}

TEST(ArtifactReducerThreaded, QualityOneOnAStillPictureIsDeblockingAtQp8) {
    Pool pool(3);
    ArtifactReducer r(3);
    r.SetThreadPool(&pool.pool);
    r.SetSize(64, 48);
    Picture p = Moving(64, 48, 64, 0), want = p;
    DeblockModel(want, 8);
    ASSERT_FALSE(want.SameAs(p)) << "the fixture must have edges to deblock";
    Reduce(r, p, 1);
    EXPECT_EQ(r.DeblockLevel(), 8);
    EXPECT_EQ(r.DeringLevel(), 0);
    EXPECT_EQ(r.TemporalLevel(), 0);
    EXPECT_TRUE(p.SameAs(want));
}

TEST(ArtifactReducerThreaded, InPlaceAndCopyPathsAgreeOverThreeFrames) {
    Pool pool(4);
    ArtifactReducer fast(4), copy(4);
    fast.SetThreadPool(&pool.pool);
    copy.SetThreadPool(&pool.pool);
    fast.SetSize(64, 64);
    copy.SetSize(80, 64);
    for (int t = 0; t < 3; ++t) {
        Picture a = Moving(64, 64, 64, t);
        Picture b = a.WithPitch(80);
        Reduce(fast, a, 319);
        Reduce(copy, b, 319);
        EXPECT_TRUE(a.SameAs(b)) << "frame " << t;
        // Nothing outside the picture is written.
        for (int y = 0; y + 1 < 64; ++y)
            for (int x = 64; x < 80; ++x) ASSERT_EQ(b.Y(x, y), 0xA5) << x << "," << y;
    }
    EXPECT_GT(fast.TemporalLevel(), 0);
    EXPECT_GT(fast.DeringLevel(), 0);
}

// Heights that are not a multiple of 16 (1080 lines among them) in planes
// that hold the padded rows: cleaned in place, they come out as the copy
// path makes them, with the same history, and the rows under the picture
// are handed back untouched.
TEST(ArtifactReducerThreaded, PaddedPlanesOfAnyHeightAgreeWithTheCopyPath) {
    struct Size {
        int w, h;
    } sizes[] = {{64, 40}, {48, 18}, {32, 2}, {64, 1080}, {96, 30}};
    Pool pool(3);
    for (const Size& s : sizes) {
        const int rows = (s.h + 15) & ~15;
        ArtifactReducer inPlace(3), copy(3);
        inPlace.SetThreadPool(&pool.pool);
        copy.SetThreadPool(&pool.pool);
        inPlace.SetSize(s.w, s.h);
        copy.SetSize(s.w, s.h);
        for (int t = 0; t < 4; ++t) {
            Picture a = Moving(s.w, s.h, s.w, t);
            // The same picture in planes of `rows` rows, a marker below it.
            std::vector<uint8_t> y(static_cast<size_t>(s.w) * rows, 0x5A), u(y.size() / 4, 0x5A), v(u.size(), 0x5A);
            std::copy(a.y.begin(), a.y.end(), y.begin());
            std::copy(a.u.begin(), a.u.end(), u.begin());
            std::copy(a.v.begin(), a.v.end(), v.begin());
            const int32_t params[4] = {128, 319, 0, 0};
            inPlace.Process(y.data(), u.data(), v.data(), params, s.w, s.w, s.h, rows);
            Reduce(copy, a, 319);
            const std::string at = std::to_string(s.w) + "x" + std::to_string(s.h) + " frame " + std::to_string(t);
            ASSERT_TRUE(std::equal(a.y.begin(), a.y.end(), y.begin())) << at;
            ASSERT_TRUE(std::equal(a.u.begin(), a.u.end(), u.begin())) << at;
            ASSERT_TRUE(std::equal(a.v.begin(), a.v.end(), v.begin())) << at;
            EXPECT_TRUE(std::all_of(y.begin() + static_cast<ptrdiff_t>(a.y.size()), y.end(), [](uint8_t b) { return b == 0x5A; })) << at;
            EXPECT_TRUE(std::all_of(u.begin() + static_cast<ptrdiff_t>(a.u.size()), u.end(), [](uint8_t b) { return b == 0x5A; })) << at;
            EXPECT_TRUE(std::all_of(v.begin() + static_cast<ptrdiff_t>(a.v.size()), v.end(), [](uint8_t b) { return b == 0x5A; })) << at;
            const size_t luma = static_cast<size_t>(s.w) * rows;
            for (int i = 0; i < 3; ++i) {
                const size_t n = i == 0 ? luma : luma / 4;
                ASSERT_TRUE(std::equal(copy.ReferencePlane(i), copy.ReferencePlane(i) + n, inPlace.ReferencePlane(i)))
                    << at << " reference plane " << i;
            }
            EXPECT_EQ(inPlace.DeblockLevel(), copy.DeblockLevel()) << at;
            EXPECT_EQ(inPlace.TemporalLevel(), copy.TemporalLevel()) << at;
        }
    }
}

TEST(ArtifactReducerThreaded, OneAndEightPoolThreadsGiveTheSameOutput) {
    Pool one(1), eight(8);
    ArtifactReducer a(1), b(8);
    a.SetThreadPool(&one.pool);
    b.SetThreadPool(&eight.pool);
    a.SetSize(128, 96);
    b.SetSize(128, 96);
    for (int t = 0; t < 4; ++t) {
        Picture p = Moving(120, 90, 128, t), q = p;
        Reduce(a, p, 319);
        Reduce(b, q, 319);
        EXPECT_TRUE(p.SameAs(q)) << "frame " << t;
    }
}

// After a reset the history is black with neutral chroma: only a nearly
// black block with enough detail is blended, by at most its strength.
TEST(ArtifactReducerThreaded, AfterResetOnlyNearBlackDetailedBlocksBlend) {
    Pool pool(2);
    ArtifactReducer r(2);
    r.SetThreadPool(&pool.pool);
    r.SetSize(64, 64);
    Picture history = Moving(64, 64, 64, 5);
    Reduce(r, history, 255);
    r.Reset();
    EXPECT_TRUE(std::all_of(r.ReferencePlane(0), r.ReferencePlane(0) + 64 * 64, [](uint8_t s) { return s == 0; }));
    for (int i = 1; i <= 2; ++i)
        EXPECT_TRUE(std::all_of(r.ReferencePlane(i), r.ReferencePlane(i) + 32 * 32, [](uint8_t s) { return s == 128; }));
    // Stripes two columns wide in every 8: no step at the block grid, a range
    // below the deringing gate, activity 660 (strength 2) and a cost of 704
    // against black for the dark block; the bright one costs far more.
    Picture p(64, 64, 64, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool stripe = x % 8 == 3 || x % 8 == 4;
            p.Y(16 + x, 16 + y) = stripe ? 11 : 0;
            p.Y(32 + x, 32 + y) = stripe ? 211 : 200;
        }
    Picture before = p;
    Reduce(r, p, 255);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool dark = x >= 16 && x < 32 && y >= 16 && y < 32;
            const int want = dark && before.Y(x, y) == 11 ? 9 : before.Y(x, y); // (11 + 0) >> 1, limited to 11 - 2
            ASSERT_EQ(p.Y(x, y), want) << x << "," << y;
        }
    EXPECT_TRUE(std::equal(p.u.begin(), p.u.end(), before.u.begin()));
}

// A pattern moving by 16 pixels is found by the search but never blended:
// such blocks come out as deringing and deblocking alone leave them.
TEST(ArtifactReducerThreaded, BlocksMovingSixteenPixelsAreNotBlended) {
    Pool pool(2);
    ArtifactReducer r(2);
    r.SetThreadPool(&pool.pool);
    const int w = 128, h = 64;
    r.SetSize(w, h);
    auto pattern = [](int x, int y, int brighter) {
        return static_cast<uint8_t>(60 + brighter + 40 * std::sin(x / 10.0) + 10 * std::cos(y / 7.0));
    };
    Picture a(w, h, w), b(w, h, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            a.Y(x, y) = pattern(x, y, 0);
            b.Y(x, y) = pattern(x - 16, y, 2);
        }
    Reduce(r, a, 255);
    Picture before = b;
    Reduce(r, b, 255);
    // The stages before the blend, on a copy.
    Picture want = before;
    r.DeringLumaPlane(want.y.data(), w, h, r.DeringLevel());
    r.DeringChromaPlane(want.u.data(), w / 2, h / 2, r.DeringLevel());
    r.DeringChromaPlane(want.v.data(), w / 2, h / 2, r.DeringLevel());
    DeblockModel(want, r.DeblockLevel());
    int moving = 0, blended = 0;
    for (int by = 0; by < h / 16; ++by)
        for (int bx = 0; bx < w / 16; ++bx) {
            const BlockRecord& rec = r.MotionField()[by * (w / 16) + bx];
            bool same = true;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) same &= b.Y(16 * bx + x, 16 * by + y) == want.Y(16 * bx + x, 16 * by + y);
            if (rec.mvx * rec.mvx + rec.mvy * rec.mvy >= 256) {
                ++moving;
                EXPECT_TRUE(same) << "block " << bx << "," << by << " moving " << rec.mvx << "," << rec.mvy;
            } else if (!same) {
                ++blended;
            }
        }
    EXPECT_GE(moving, 8) << "the search must find the motion";
    EXPECT_EQ(r.DeblockLevel(), 31);
}

TEST(ArtifactReducerThreaded, ResetForgetsTheHistory) {
    Pool pool(2);
    ArtifactReducer r(2), fresh(2);
    r.SetThreadPool(&pool.pool);
    fresh.SetThreadPool(&pool.pool);
    r.SetSize(64, 64);
    fresh.SetSize(64, 64);
    for (int t = 0; t < 2; ++t) {
        Picture p = Moving(64, 64, 64, t);
        Reduce(r, p, 255);
    }
    r.Reset();
    Picture a = Moving(64, 64, 64, 2), b = a;
    Reduce(r, a, 255);
    Reduce(fresh, b, 255);
    EXPECT_TRUE(a.SameAs(b));
}

// Every picture is addressed by its own size and pitch: a smaller one
// (fields, another stream) is read and written only inside itself, and a
// size change starts without history.
TEST(ArtifactReducerThreaded, PicturesOfOtherSizesStayInsideThemselves) {
    Pool pool(2);
    ArtifactReducer r(2);
    r.SetThreadPool(&pool.pool);
    r.SetSize(64, 64);
    Picture big = Moving(64, 64, 64, 0);
    Reduce(r, big, 255);
    struct Size {
        int w, h, pitch;
    } sizes[] = {{64, 32, 64}, {50, 34, 64}, {40, 18, 48}, {64, 64, 64}, {96, 80, 96}};
    for (const Size& s : sizes) {
        Picture p = Moving(s.w, s.h, s.pitch, 1).WithPitch(s.pitch), q = p;
        Reduce(r, p, 255);
        ArtifactReducer fresh(2);
        fresh.SetThreadPool(&pool.pool);
        fresh.SetSize(64, 64);
        Reduce(fresh, q, 255);
        EXPECT_TRUE(p.SameAs(q)) << s.w << "x" << s.h << ": a new size starts without history";
        for (int y = 0; y + 1 < s.h; ++y)
            for (int x = s.w; x < s.pitch; ++x) ASSERT_EQ(p.Y(x, y), 0xA5) << s.w << "x" << s.h << " at " << x;
    }
}

TEST(ArtifactReducerThreaded, DeringingGateSkipsFlatBlocksUnlessTheLevelIsHigh) {
    ArtifactReducer r(1);
    std::mt19937 rng(4);
    // Low-contrast texture: range 3 in every block.
    std::vector<uint8_t> plane(32 * 32);
    for (auto& s : plane) s = static_cast<uint8_t>(100 + rng() % 4);
    for (int level : {1, 4, 12}) {
        std::vector<uint8_t> p = plane;
        r.DeringLumaPlane(p.data(), 32, 32, level);
        EXPECT_EQ(p, plane) << "level " << level << " (16 - L above the range)";
    }
    const auto& k = ArtifactReducerKernelsFor(Isa::Scalar);
    for (int level : {13, 16, 19}) {
        // From 16 - L <= 3 every block is examined, with mid 0 (range below
        // 16), so every sample above 0 may be smoothed, within +-L; from 16 on
        // the activity gate (768 - 48L) passes every block with any detail.
        std::vector<uint8_t> p = plane;
        r.DeringLumaPlane(p.data(), 32, 32, level);
        EXPECT_NE(p, plane) << "level " << level;
        for (size_t i = 0; i < p.size(); ++i) ASSERT_LE(std::abs(p[i] - plane[i]), level);
        if (level < 16) continue;
        // 16x16 blocks in raster order, their four 8x8 blocks in reading order.
        std::vector<uint8_t> want = plane;
        for (int y = 0; y < 32; y += 16)
            for (int x = 0; x < 32; x += 16)
                for (int b = 0; b < 4; ++b) {
                    const int bx = x + 8 * (b & 1), by = y + 8 * (b >> 1);
                    const int edges = (bx == 0 ? kDeringLeft : 0) | (bx == 24 ? kDeringRight : 0) |
                                      (by == 0 ? kDeringTop : 0) | (by == 24 ? kDeringBottom : 0);
                    k.DeringBlock8(want.data() + by * 32 + bx, 32, 0, level, edges);
                }
        EXPECT_EQ(p, want) << "level " << level;
    }
}


// The temporal blend of one sample against its reference, limited to s.
int BlendModel(int c, int r, int s, bool luma, bool weak) {
    const int d = std::abs(c - r);
    int f = c;
    if (weak)
        f = d > 32 ? c : d > 8 ? (7 * c + r + 4) >> 3 : (3 * c + r + 2) >> 2;
    else if (d > 32)
        f = c;
    else if (d > 8)
        f = luma ? (c + r) >> 1 : (c + r + 1) >> 1;
    else
        f = luma && c < 24 ? (c + r) >> 1 : (c + 3 * r + 2) >> 2;
    return std::clamp(f, std::max(c - s, 0), std::min(c + s, 255));
}

enum class BlendChoice { Displaced, CoLocated, Weak, None };

// Stage 4 from the block records: which kernel, against which reference
// block. `floorHalf` and `costFirst` get the choice wrong on purpose.
void TemporalModel(Picture& cur, const Picture& ref, const BlockRecord* rec, int level, bool floorHalf = false,
                   bool weakBeforeColocated = false, std::vector<BlendChoice>* choices = nullptr) {
    const int bw = cur.w / 16, bh = cur.h / 16;
    const Picture c0 = cur;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const BlockRecord& b = rec[by * bw + bx];
            const int s = std::min(b.activity / 256, level);
            BlendChoice k = BlendChoice::None;
            if (s > 0 && b.mvx * b.mvx + b.mvy * b.mvy < 256) {
                if (b.cost < 384)
                    k = BlendChoice::Displaced;
                else if (weakBeforeColocated && b.cost < 1536)
                    k = BlendChoice::Weak;
                else if (b.zeroCost < 768)
                    k = BlendChoice::CoLocated;
                else if (b.cost < 1536)
                    k = BlendChoice::Weak;
            }
            if (choices) choices->push_back(k);
            if (k == BlendChoice::None) continue;
            const bool moved = k != BlendChoice::CoLocated, weak = k == BlendChoice::Weak;
            const int mx = moved ? b.mvx : 0, my = moved ? b.mvy : 0;
            auto half = [&](int v) { return floorHalf ? (v >> 1) : v / 2; };
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int X = 16 * bx + x, Y = 16 * by + y;
                    cur.Y(X, Y) = static_cast<uint8_t>(
                        BlendModel(c0.y[static_cast<size_t>(Y) * c0.pitch + X],
                                   ref.y[static_cast<size_t>(Y + my) * ref.pitch + X + mx], s, true, weak));
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int X = 8 * bx + x, Y = 8 * by + y;
                    const size_t at = static_cast<size_t>(Y) * (c0.pitch / 2) + X;
                    const size_t from = static_cast<size_t>(Y + half(my)) * (ref.pitch / 2) + X + half(mx);
                    cur.u[at] = static_cast<uint8_t>(BlendModel(c0.u[at], ref.u[from], s, false, weak));
                    cur.v[at] = static_cast<uint8_t>(BlendModel(c0.v[at], ref.v[from], s, false, weak));
                }
        }
}

int Sad16(const Picture& a, int ax, int ay, const Picture& b, int bx, int by) {
    int sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            sum += std::abs(a.y[static_cast<size_t>(ay + y) * a.pitch + ax + x] - b.y[static_cast<size_t>(by + y) * b.pitch + bx + x]);
    return sum;
}

// The second frame is built from the first one's output, block column by
// block column: moved by (-3, 1) with a few changed samples (displaced
// average), moved with more of them (weak blend), in place with a few
// (co-located average), and new content (no blend). Every block's output
// must be what its record selects, the chroma taken half a vector away
// (rounded toward zero: -3 gives -1).
TEST(ArtifactReducerThreaded, TemporalBlendFollowsEachBlocksRecord) {
    Pool pool(3);
    ArtifactReducer r(3);
    r.SetThreadPool(&pool.pool);
    const int w = 128, h = 64, q = 255;
    r.SetSize(w, h);
    Picture ref(w, h, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ref.Y(x, y) = static_cast<uint8_t>(128 + 60 * std::sin(x / 5.0) * std::cos(y / 7.0) + 30 * std::sin((x + 2 * y) / 11.0));
            if (x < w / 2 && y < h / 2) {
                ref.U(x, y) = static_cast<uint8_t>(128 + 50 * std::sin(x / 2.0 + y / 5.0));
                ref.V(x, y) = static_cast<uint8_t>(100 + 40 * std::cos(x / 3.0 - y / 4.0));
            }
        }
    Reduce(r, ref, q); // its output is the next frame's reference
    const int mvx = -3, mvy = 1;
    Picture cur(w, h, w);
    auto clampX = [&](int x) { return std::clamp(x, 0, w - 1); };
    auto clampY = [&](int y) { return std::clamp(y, 0, h - 1); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int kind = x / 32; // 0 displaced, 1 weak, 2 co-located, 3 new
            const bool moved = kind <= 1;
            const int sx = moved ? clampX(x + mvx) : x, sy = moved ? clampY(y + mvy) : y;
            int v = ref.Y(sx, sy);
            const int lx = x % 16, ly = y % 16;
            const int changed = kind == 0 ? (ly % 4 == 1 && lx % 4 == 2) : kind == 1 ? (ly % 2 == 0 && lx % 3 == 0)
                                                                                       : (ly % 3 == 0 && lx % 3 == 1);
            if (kind == 3) v = 255 - v;
            else if (changed) v += kind == 0 ? 14 : kind == 1 ? 13 : 25;
            cur.Y(x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const bool moved = x / 16 <= 1;
            const int sx = moved ? std::clamp(x + mvx / 2, 0, w / 2 - 1) : x, sy = moved ? std::clamp(y + mvy / 2, 0, h / 2 - 1) : y;
            cur.U(x, y) = static_cast<uint8_t>(ref.U(sx, sy) + ((x + y) % 5 == 0 ? 12 : 3));
            cur.V(x, y) = static_cast<uint8_t>(ref.V(sx, sy) - ((x * 3 + y) % 7 == 0 ? 20 : 2));
        }
    Picture got = cur;
    Reduce(r, got, q);
    EXPECT_EQ(r.TemporalLevel(), (q + 32) / 64);

    // The records must match the pictures: costs are the SADs at the vector
    // and at zero.
    const BlockRecord* rec = r.MotionField();
    for (int by = 0; by < h / 16; ++by)
        for (int bx = 0; bx < w / 16; ++bx) {
            const BlockRecord& b = rec[by * (w / 16) + bx];
            ASSERT_EQ(b.zeroCost, Sad16(cur, 16 * bx, 16 * by, ref, 16 * bx, 16 * by)) << bx << "," << by;
            ASSERT_EQ(b.cost, Sad16(cur, 16 * bx, 16 * by, ref, 16 * bx + b.mvx, 16 * by + b.mvy)) << bx << "," << by;
        }

    // The stages before the blend, then the blend.
    Picture want = cur;
    r.DeringLumaPlane(want.y.data(), w, h, r.DeringLevel());
    r.DeringChromaPlane(want.u.data(), w / 2, h / 2, r.DeringLevel());
    r.DeringChromaPlane(want.v.data(), w / 2, h / 2, r.DeringLevel());
    DeblockModel(want, r.DeblockLevel());
    Picture before = want;
    std::vector<BlendChoice> choices;
    TemporalModel(want, ref, rec, r.TemporalLevel(), false, false, &choices);
    EXPECT_TRUE(got.SameAs(want));

    // The clip reaches every choice, displaced ones with an odd negative
    // vector, and the wrong choices would show.
    int count[4] = {};
    bool oddDisplaced[2] = {};
    for (size_t i = 0; i < choices.size(); ++i) {
        ++count[static_cast<int>(choices[i])];
        const bool odd = rec[i].mvx < 0 && (rec[i].mvx & 1);
        if (choices[i] == BlendChoice::Displaced) oddDisplaced[0] |= odd;
        if (choices[i] == BlendChoice::Weak) oddDisplaced[1] |= odd;
    }
    for (int k = 0; k < 4; ++k) EXPECT_GT(count[k], 0) << "no block takes choice " << k;
    EXPECT_TRUE(oddDisplaced[0] && oddDisplaced[1]);
    Picture floorHalf = before, weakFirst = before;
    TemporalModel(floorHalf, ref, rec, r.TemporalLevel(), true, false);
    TemporalModel(weakFirst, ref, rec, r.TemporalLevel(), false, true);
    EXPECT_FALSE(got.SameAs(floorHalf)) << "half vectors rounded down look the same";
    EXPECT_FALSE(got.SameAs(weakFirst)) << "weak before co-located looks the same";
}

} // namespace
} // namespace qz
