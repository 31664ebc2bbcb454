/*
 * Checks the memory layout of a video frame's plane sets, the padding and border filling done on
 * them, and the queue that copies source frames into its own slots. A frame gets its size in info
 * first, then its buffers from Allocate or AllocateMode; after AllocateMode the tests call SetSize
 * before they write through the inner pointers. The queue tests share two helpers: MakeSource
 * builds a source with a recognisable gradient, and SizeQueue gives the slots their buffers, which
 * has to happen before a picture is pushed. Expected positions are spelled out as pointer offsets,
 * so a change of border width, plane order or stride shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/FrameQueue.h"
#include "common/VideoFrame.h"

namespace qz {
namespace {

// Reads info as twelve 32-bit words, so reordering its fields breaks the test even if each default
// stays the same. Words 3, 4 and 10 start at -1, the others at 0. The free and processed events
// start set, so a first wait on either passes at once; done and ready start unset.
TEST(VideoFrame, NewFrameDefaults) {
    VideoFrame f;
    const int32_t* w = reinterpret_cast<const int32_t*>(&f.info);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(w[i], (i == 3 || i == 4 || i == 10) ? -1 : 0) << "word " << i;
    EXPECT_FALSE(f.doneEvent.IsSet());
    EXPECT_TRUE(f.freeEvent.IsSet());
    EXPECT_FALSE(f.readyEvent.IsSet());
    EXPECT_TRUE(f.processedEvent.IsSet());
    EXPECT_EQ(f.blockRecords, nullptr);
}

// Planes lie in the order Y, V, U. With 1920 x 1088 bytes of luma, V starts at 2088960 and U a
// quarter of the luma size later, at 2611200. The offsets use the allocated height 1088, not the
// picture height 1080.
TEST(VideoFrame, SetSizePlacesPlanes) {
    VideoFrame f;
    f.info.width = 1920;
    f.info.height = 1080;
    ASSERT_TRUE(f.AllocateMode(2, false, 16, 1920, 1088));
    f.SetSize(1920, 1080);
    EXPECT_EQ(f.info.pitch, 1920);
    EXPECT_EQ(f.planes.innerY, f.planes.buffer);
    EXPECT_EQ(f.planes.innerV - f.planes.buffer, 1920 * 1088);
    EXPECT_EQ(f.planes.innerU - f.planes.buffer, 1920 * 1088 * 5 / 4);
    EXPECT_EQ(f.blockRecords, nullptr); // intake frames carry no records

    f.SetSize(720, 576); // set 3 has no buffer: untouched
    EXPECT_EQ(f.unprocessedPlanes.innerY, nullptr);
    EXPECT_EQ(f.info.pitch, 720);
}

// The picture size in info is still 0 x 0. Allocate must refuse on that alone, although the padded
// size passed in is usable, and must leave no buffer behind.
TEST(VideoFrame, AllocateNeedsASize) {
    VideoFrame f;
    EXPECT_FALSE(f.Allocate(true, false, 16, 64, 64));
    EXPECT_EQ(f.planes.buffer, nullptr);
}

// The padded size is the picture plus 16 on each side: 64 + 32 = 96 and 48 + 32 = 80. The inner
// luma pointer therefore sits 16 rows down and 16 columns in, at 16 * 96 + 16 = 1552. Chroma has
// half the stride and half the border, giving 48 * 8 + 8 = 392. Block records cover the padded
// area, borders included: 6 * 5 = 30.
TEST(VideoFrame, BorderedLayoutAndBlockRecords) {
    VideoFrame f;
    f.info.width = 64;
    f.info.height = 48;
    f.paddedWidth = 96;
    f.paddedHeight = 80;
    ASSERT_TRUE(f.Allocate(true, false, 16, 96, 80));
    EXPECT_EQ(f.planes.innerY - f.planes.y, 16 * 96 + 16);
    EXPECT_EQ(f.planes.v - f.planes.buffer, 96 * 80);
    EXPECT_EQ(f.planes.u - f.planes.buffer, 96 * 80 * 5 / 4);
    EXPECT_EQ(f.planes.innerU - f.planes.u, 48 * 8 + 8);
    EXPECT_NE(f.borderPlanes.buffer, nullptr);
    EXPECT_NE(f.unprocessedPlanes.buffer, nullptr);
    EXPECT_EQ(f.blockRecordCount, (96 / 16) * (80 / 16));
}

TEST(VideoFrame, ExtendBordersOncePerContent) {
    VideoFrame f;
    f.info.width = 32;
    f.info.height = 32;
    f.paddedWidth = 64;
    f.paddedHeight = 64;
    ASSERT_TRUE(f.Allocate(true, false, 16, 64, 64));
    std::memset(f.planes.buffer, 0, 64 * 64 * 3 / 2);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) f.planes.innerY[y * 64 + x] = static_cast<uint8_t>(x + y * 2);
    f.ExtendBorders();
    EXPECT_EQ(f.planes.y[0], f.planes.innerY[0]);                  // corner
    EXPECT_EQ(f.planes.y[63 * 64 + 63], f.planes.innerY[31 * 64 + 31]);
    // Padded row 20 is picture row 4, and column 3 lies in the left border, so it takes that row's
    // first pixel: 0 + 4 * 2 = 8.
    EXPECT_EQ(f.planes.y[20 * 64 + 3], f.planes.innerY[4 * 64 + 0]); // left border
    // Changing a pixel directly does not tell the frame that its content is new, so the second
    // call leaves the border corner at its old value, 0.
    f.planes.innerY[0] = 200;
    f.ExtendBorders(); // same content: nothing changes
    EXPECT_NE(f.planes.y[0], 200);
}

// Luma grows from 1274 x 717 to 1280 x 720. Chroma sizes round down, so the 637 x 358 samples grow
// to 640 x 360.
TEST(VideoFrame, PadToMultipleOf16) {
    VideoFrame f;
    f.info.width = 1274;
    f.info.height = 717;
    ASSERT_TRUE(f.AllocateMode(2, false, 16, 1280, 720));
    f.SetSize(1274, 717);
    const int P = 1280, C = 640;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < P; ++x) f.planes.innerY[y * P + x] = static_cast<uint8_t>((x * 7 + y) & 0xFF);
    for (uint8_t* c : {f.planes.innerU, f.planes.innerV})
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < C; ++x) c[y * C + x] = static_cast<uint8_t>((x + 3 * y) & 0xFF);
    f.PadToMultipleOf16();
    for (int y = 0; y < 717; ++y)
        for (int x = 1274; x < P; ++x) ASSERT_EQ(f.planes.innerY[y * P + x], f.planes.innerY[y * P + 1273]);
    // Compares the full pitch, not just 1274 bytes: the added rows must repeat row 716 together
    // with its padded columns.
    for (int y = 717; y < 720; ++y) ASSERT_EQ(0, std::memcmp(f.planes.innerY + y * P, f.planes.innerY + 716 * P, P));
    for (uint8_t* c : {f.planes.innerU, f.planes.innerV}) {
        for (int y = 0; y < 358; ++y)
            for (int x = 637; x < C; ++x) ASSERT_EQ(c[y * C + x], c[y * C + 636]);
        for (int y = 358; y < 360; ++y) ASSERT_EQ(0, std::memcmp(c + y * C, c + 357 * C, C));
    }
    // A multiple of 16 changes nothing.
    VideoFrame g;
    g.info.width = 1280;
    g.info.height = 720;
    ASSERT_TRUE(g.AllocateMode(2, false, 16, 1280, 720));
    g.SetSize(1280, 720);
    for (size_t i = 0; i < 1280 * 720 * 3 / 2; ++i) g.planes.buffer[i] = static_cast<uint8_t>(i * 13);
    g.PadToMultipleOf16();
    for (size_t i = 0; i < 1280 * 720 * 3 / 2; ++i) ASSERT_EQ(g.planes.buffer[i], static_cast<uint8_t>(i * 13));
}

// A frame owns at most one child. Creating another must delete the first, and ReleaseChild must
// clear the pointer, or the destructor would delete the child a second time.
TEST(VideoFrame, ChildIsOwnedOnce) {
    VideoFrame f;
    FrameInfo ci;
    ci.width = 32;
    ci.height = 32;
    f.CreateChild(&ci, 64, 64);
    ASSERT_NE(f.analysisFrame, nullptr);
    EXPECT_NE(f.analysisFrame->planes.buffer, nullptr);
    f.CreateChild(&ci, 64, 64); // replaces
    f.ReleaseChild();
    EXPECT_EQ(f.analysisFrame, nullptr);
    f.CreateChild(&ci, 64, 64); // deleted by the destructor (ASan checks)
    // A child whose planes cannot be allocated is not kept: zero width leaves the pointer null
    // rather than pointing at a frame without buffers.
    ci.width = 0;
    VideoFrame g;
    g.CreateChild(&ci, 64, 64);
    EXPECT_EQ(g.analysisFrame, nullptr);
}

// A host points plane sets at its own buffer, on a bare frame or on one that
// made its own planes: deleting the frame frees only what the frame made. A
// block freed by mistake would be handed out again by the next allocations
// of its size and its bytes overwritten.
TEST(VideoFrame, HostBufferIsNotFreed) {
    const size_t bytes = 64 * 64 * 3 / 2;
    for (const bool ownPlanes : {false, true}) {
        SCOPED_TRACE(ownPlanes ? "frame with its own planes" : "bare frame");
        auto* host = static_cast<uint8_t*>(AlignedAlloc(bytes));
        ASSERT_NE(host, nullptr);
        for (size_t i = 0; i < bytes; ++i) host[i] = static_cast<uint8_t>(i * 7);
        auto* f = new VideoFrame;
        if (ownPlanes) {
            f->info = MakeFrameInfo(64, 64);
            ASSERT_TRUE(f->Allocate(false, true, 16, 64, 64));
            EXPECT_GT(f->PlaneBufferBytes(), 0u);
        } else {
            EXPECT_EQ(f->PlaneBufferBytes(), 0u);
        }
        // All four sets now name the host's block, even where the frame had put its own. The
        // buffer pointers alone therefore cannot tell the destructor what to free.
        f->planes.buffer = host;
        f->borderPlanes.buffer = host;
        f->unprocessedPlanes.buffer = host;
        f->outputPlanes.buffer = host;
        delete f;
        // The eight blocks are held until the checks are done, so the allocator cannot satisfy
        // each request with the same block.
        std::vector<uint8_t*> later;
        for (int i = 0; i < 8; ++i) {
            later.push_back(static_cast<uint8_t*>(AlignedAlloc(bytes)));
            EXPECT_NE(later.back(), host) << "the host's buffer was freed";
            std::memset(later.back(), 0xEE, bytes);
        }
        bool intact = true;
        for (size_t i = 0; i < bytes; ++i) intact &= host[i] == static_cast<uint8_t>(i * 7);
        EXPECT_TRUE(intact);
        for (uint8_t* p : later) AlignedFree(p);
        AlignedFree(host);
    }
}

TEST(VideoFrame, CopyPropertiesCarriesValuesNotPictures) {
    VideoFrame a, b;
    a.startTime = 100;
    a.stopTime = 500;
    a.fourCC = MakeFourCC('Y', 'V', '1', '2');
    a.noConversion = 1;
    a.stereoPath = 1;
    a.params.dehaze.values[5] = 77;
    a.info.width = 10;
    a.reservedProps[7] = 9;
    uint8_t pic[4];
    // Any non-null pointer will do here: it would show up in b if the plane sets were copied along
    // with the values.
    a.planes.buffer = pic;
    b.CopyProperties(&a);
    EXPECT_EQ(b.startTime, 100);
    EXPECT_EQ(b.stopTime, 500);
    EXPECT_EQ(b.fourCC, a.fourCC);
    EXPECT_EQ(b.noConversion, 1);
    EXPECT_EQ(b.stereoPath, 1);
    EXPECT_EQ(b.params.dehaze.values[5], 77u);
    EXPECT_EQ(b.info.width, 10);
    EXPECT_EQ(b.reservedProps[7], 9);
    EXPECT_EQ(b.planes.buffer, nullptr);
    // pic goes out of scope before a does, so the pointer is dropped first.
    a.planes.buffer = nullptr;
}

// A plain intake-style source of w x h filled with a marker value.
void MakeSource(VideoFrame& s, int w, int h, uint8_t mark) {
    s.info.width = w;
    s.info.height = h;
    // A failed ASSERT in a helper returns from the helper only; the calling test carries on.
    ASSERT_TRUE(s.AllocateMode(2, false, 16, Pad16(w), Pad16(h)));
    s.SetSize(w, h);
    // Clears the padding beyond w and h too, so a later match with the edge pixels there comes
    // from the padding step and not from leftover bytes.
    std::memset(s.planes.buffer, 0, s.PlaneBufferBytes());
    const int P = s.info.pitch;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.planes.innerY[y * P + x] = static_cast<uint8_t>(mark + x + y);
    for (uint8_t* c : {s.planes.innerU, s.planes.innerV})
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) c[y * (P / 2) + x] = static_cast<uint8_t>(mark + 2 * x + y);
    // The start time doubles as a label by which a test can tell which source a slot holds.
    s.startTime = mark;
}

void SizeQueue(FrameQueue& q, int n, int w, int h) {
    q.Resize(n);
    for (int i = 0; i < n; ++i) {
        VideoFrame* f = q.At(i);
        f->info.width = w;
        f->info.height = h;
        f->info.pitch = Pad16(w);
        // Adds a border of 16 on each side of the padded picture: 1274 x 717 becomes 1280 x 720,
        // then 1312 x 752.
        f->paddedWidth = Pad16(w) + 32;
        f->paddedHeight = Pad16(h) + 32;
        ASSERT_TRUE(f->Allocate(true, false, 16, f->paddedWidth, f->paddedHeight));
    }
}

// Slots are reordered, not copied among each other: a's slot keeps its address while moving to
// index 2. The fourth push then reuses that oldest slot and brings it to index 0, so a pointer
// returned by Push holds its picture only until the queue wraps.
TEST(FrameQueue, PushRotatesOldestToFront) {
    FrameQueue q;
    SizeQueue(q, 3, 32, 16);
    VideoFrame a, b, c, e;
    MakeSource(a, 32, 16, 10);
    MakeSource(b, 32, 16, 20);
    MakeSource(c, 32, 16, 30);
    MakeSource(e, 32, 16, 40);
    VideoFrame* holdsA = q.Push(&a, false, false);
    q.Push(&b, false, false);
    q.Push(&c, false, false);
    EXPECT_EQ(q.At(0)->startTime, 30);
    EXPECT_EQ(q.At(1)->startTime, 20);
    EXPECT_EQ(q.At(2)->startTime, 10);
    EXPECT_EQ(q.At(2), holdsA);
    VideoFrame* holdsE = q.Push(&e, false, false);
    EXPECT_EQ(holdsE, holdsA);
    EXPECT_EQ(q.At(0), holdsA);
    EXPECT_EQ(q.At(0)->planes.innerY[0], 40);
}

TEST(FrameQueue, PushPadsOddSizesAndCopiesSets) {
    FrameQueue q;
    SizeQueue(q, 1, 1274, 717);
    VideoFrame s;
    MakeSource(s, 1274, 717, 5);
    s.unprocessedPlanes = s.planes; // borrowed for the copy
    VideoFrame* d = q.Push(&s, true, true);
    s.unprocessedPlanes = PlaneSet{};
    // Slot and source have different strides, 1312 against 1280, so rows are compared one at a
    // time, each at its own stride.
    const int S = d->paddedWidth, C = S / 2;
    for (int y = 0; y < 717; ++y) {
        ASSERT_EQ(0, std::memcmp(d->planes.innerY + y * S, s.planes.innerY + y * s.info.pitch, 1274));
        for (int x = 1274; x < 1280; ++x) ASSERT_EQ(d->planes.innerY[y * S + x], d->planes.innerY[y * S + 1273]);
    }
    for (int y = 717; y < 720; ++y) ASSERT_EQ(0, std::memcmp(d->planes.innerY + y * S, d->planes.innerY + 716 * S, 1280));
    for (int y = 0; y < 358; ++y)
        for (int x = 637; x < 640; ++x) ASSERT_EQ(d->planes.innerU[y * C + x], d->planes.innerU[y * C + 636]);
    for (int y = 358; y < 360; ++y) ASSERT_EQ(0, std::memcmp(d->planes.innerV + y * C, d->planes.innerV + 357 * C, 640));
    EXPECT_EQ(0, std::memcmp(d->unprocessedPlanes.innerY, d->planes.innerY, 1280));
    const size_t bytes = static_cast<size_t>(S) * d->paddedHeight * 3 / 2;
    EXPECT_EQ(0, std::memcmp(d->borderPlanes.buffer, d->planes.buffer, bytes));
    EXPECT_EQ(d->hasBorderPlanes, 1);
    EXPECT_EQ(d->keepUnprocessed, 1);
    // The borders around the new picture are not filled yet; with the flag at 0, the next
    // ExtendBorders call does the work.
    EXPECT_EQ(d->bordersExtended, 0);

    // Set 2 is set 1 until set 1 is about to change; then it is a copy in
    // its own buffer, which the change leaves as it entered.
    EXPECT_TRUE(d->BorderPlanesShared());
    const std::vector<uint8_t> entered(d->planes.buffer, d->planes.buffer + bytes);
    d->SeparateBorderPlanes();
    EXPECT_FALSE(d->BorderPlanesShared());
    ASSERT_NE(d->borderPlanes.buffer, d->planes.buffer);
    std::memset(d->planes.buffer, 9, bytes);
    EXPECT_EQ(0, std::memcmp(d->borderPlanes.buffer, entered.data(), bytes));
    // The inner pointers must be rebuilt on the new buffer, at 16 * 1312 + 16 = 21008 for luma and
    // 656 * 8 + 8 = 5256 for chroma.
    EXPECT_EQ(d->borderPlanes.innerY, d->borderPlanes.y + 16 * S + 16);
    EXPECT_EQ(d->borderPlanes.innerU, d->borderPlanes.u + C * 8 + 8);
    // Extending the borders reaches both copies.
    d->ExtendBorders();
    // The corner comes from set 2's own first pixel, 5, and not from the 9 now filling set 1.
    EXPECT_EQ(d->borderPlanes.y[0], entered[16 * static_cast<size_t>(S) + 16]);

    // Pushed again without the copy, set 2 is its own buffer, not set 1.
    VideoFrame* again = q.Push(&s, false, false);
    ASSERT_EQ(again, d);
    EXPECT_FALSE(d->BorderPlanesShared());
    EXPECT_NE(d->borderPlanes.buffer, d->planes.buffer);
    EXPECT_EQ(d->hasBorderPlanes, 0);
}

// Zero is a valid size. Clear drops the slots and also resets pending, which the caller had set by
// hand.
TEST(FrameQueue, ResizeAndClear) {
    FrameQueue q;
    q.Resize(0);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(q.pending, 0);
    q.Resize(4);
    q.pending = 3;
    EXPECT_EQ(q.Count(), 4);
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(q.pending, 0);
    EXPECT_EQ(q.Push(nullptr, false, false), nullptr);
}

TEST(VideoFrame, PadToMultipleOf16KeepsToTheFramesOwnPitch) {
    // A frame laid out wider than its padded width (as the buffer words may
    // ask): padding at the frame's own pitch, nothing past the padded width.
    constexpr int w = 20, h = 10, pitch = 48, rows = 16;
    // Every byte starts as 9, so a write past the padded width is visible. Only columns 20 to 31
    // and rows 10 to 15 of luma may change; columns 32 to 47 must stay 9.
    std::vector<uint8_t> y(pitch * rows, 9), u(pitch / 2 * rows / 2, 9), v(u.size(), 9);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) y[r * pitch + x] = static_cast<uint8_t>(10 * r + x);
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            u[r * 24 + x] = static_cast<uint8_t>(100 + 10 * r + x);
            v[r * 24 + x] = static_cast<uint8_t>(200 + 10 * r + x);
        }
    VideoFrame f;
    f.info.width = w;
    f.info.height = h;
    f.info.pitch = pitch;
    f.planes.innerY = y.data();
    f.planes.innerU = u.data();
    f.planes.innerV = v.data();
    f.PadToMultipleOf16();
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < pitch; ++x) {
            const int src = std::min(r, h - 1);
            // For example, row 12, column 25 takes the last picture row, 9, and its last pixel: 10
            // * 9 + 19 = 109.
            const int want = x < w ? 10 * src + x : x < 32 ? 10 * src + w - 1 : 9;
            ASSERT_EQ(y[r * pitch + x], want) << x << "," << r;
        }
    for (int r = 0; r < rows / 2; ++r)
        for (int x = 0; x < 24; ++x) {
            const int src = std::min(r, h / 2 - 1);
            // Here -1 marks bytes that must stay untouched, since u and v add different bases to
            // the expected value. Row 7, column 12 gives 10 * 4 + 9 = 49, so 149 in u and 249 in
            // v.
            const int want = x < w / 2 ? 10 * src + x : x < 16 ? 10 * src + w / 2 - 1 : -1;
            if (want < 0) {
                ASSERT_EQ(u[r * 24 + x], 9) << x << "," << r;
                ASSERT_EQ(v[r * 24 + x], 9) << x << "," << r;
            } else {
                ASSERT_EQ(u[r * 24 + x], 100 + want) << x << "," << r;
                ASSERT_EQ(v[r * 24 + x], 200 + want) << x << "," << r;
            }
        }
    f.planes = PlaneSet{};
}

} // namespace
} // namespace qz
