// What FrameQueue::Push takes from its source and what the destination
// keeps: every per-frame parameter value travels; the destination's own
// description, pixel format and host word stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/FrameQueue.h"
#include "common/VideoFrame.h"

namespace qz {
namespace {

// Fourteen values, one per parameter word, none equal to another or zero.
void SetParams(KeyFrameParam& p, uint32_t base) {
    // The offsets run from 1 to 15, so bases 100, 500 and 900 give ranges that do not overlap, and
    // a wrong word tells which call it came from.
    p.denoiser.value = base + 1;
    p.fileDenoiser.value = base + 2;
    p.autoLight.values[0] = base + 3;
    p.autoLight.values[1] = base + 4;
    p.hxhd.value = base + 5;
    p.hxColor.value = base + 6;
    p.hx3d.value = base + 7;
    p.stabilizer.values[0] = base + 8;
    p.stabilizer.values[1] = base + 9;
    for (uint32_t i = 0; i < 6; ++i) p.dehaze.values[i] = base + 10 + i;
}

// Must use the same offsets as SetParams. The checks are not fatal, so one run reports every word
// that went astray.
void ExpectParams(const KeyFrameParam& p, uint32_t base) {
    EXPECT_EQ(p.denoiser.value, base + 1);
    EXPECT_EQ(p.fileDenoiser.value, base + 2);
    EXPECT_EQ(p.autoLight.values[0], base + 3);
    EXPECT_EQ(p.autoLight.values[1], base + 4);
    EXPECT_EQ(p.hxhd.value, base + 5);
    EXPECT_EQ(p.hxColor.value, base + 6);
    EXPECT_EQ(p.hx3d.value, base + 7);
    EXPECT_EQ(p.stabilizer.values[0], base + 8);
    EXPECT_EQ(p.stabilizer.values[1], base + 9);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(p.dehaze.values[i], base + 10 + i) << "dehaze " << i;
}

TEST(FrameQueuePush, CopiesEveryParameterAndKeepsTheDestinationsOwnWords) {
    constexpr int W = 40, H = 22;
    FrameQueue q;
    // Two frames, so that the second push has another frame to go to and the first result can be
    // checked again afterwards.
    q.Resize(2);
    // Destination words a host or the owner set, every one distinct.
    FrameInfo own;
    own.width = W;
    own.height = H;
    own.pitch = Pad16(W) + 32;
    own.warpParamA = 3;
    own.warpParamB = 4;
    own.bufferStride = 96;
    own.bufferHeight = 64;
    own.outputWidth = 80;
    own.outputHeight = 44;
    own.unused9 = 9;
    own.fieldParity = 1;
    own.fieldOrder = 1;
    own.reserved11[0] = 0x21;
    own.reserved11[1] = 0x22;
    for (VideoFrame* d : q.frames) {
        d->info = own;
        // Both padded sizes are 32 more than the ones the source is allocated with, so the picture
        // has to be placed by the destination's own layout.
        d->paddedWidth = Pad16(W) + 32;
        d->paddedHeight = Pad16(H) + 32;
        ASSERT_TRUE(d->Allocate(true, false, 16, d->paddedWidth, d->paddedHeight));
        d->fourCC = MakeFourCC('N', 'V', '1', '2');
        d->hostWord = 0xD0D0D0D0u;
        // A parameter that Push failed to copy would still read 501 to 515 instead of 101 to 115.
        SetParams(d->params, 500);
    }

    VideoFrame s;
    s.info.width = W;
    s.info.height = H;
    ASSERT_TRUE(s.AllocateMode(2, false, 16, Pad16(W), Pad16(H)));
    s.SetSize(W, H);
    // Every byte gets the same value, so the pixel check below needs to know only the
    // destination's layout, not the source's.
    std::memset(s.planes.buffer, 17, s.PlaneBufferBytes());
    s.info.outputWidth = 1234; // a description the destination must not take
    s.info.fieldParity = 0;
    s.info.warpParamA = 77;
    s.fourCC = MakeFourCC('R', 'G', '3', '2');
    s.hostWord = 0x51515151u;
    s.hostValueA = 0xA1;
    s.hostValueB = 0xB2;
    s.noConversion = 1;
    s.isInterlacedInput = 1;
    s.skipArtifactReduction = 1;
    s.stereoPath = 1;
    for (int i = 0; i < 8; ++i) s.reservedProps[i] = static_cast<uint8_t>(0x30 + i);
    s.reservedProp = 0x40;
    // Both times need more than 32 bits and this one is negative, so a narrowed or unsigned copy
    // would show.
    s.startTime = -123456789012345;
    s.stopTime = 987654321098765;
    SetParams(s.params, 100);

    VideoFrame* d = q.Push(&s, false, false);
    ASSERT_NE(d, nullptr);
    // Compares the whole description at once, so a field that is missing from the list above is
    // covered too.
    EXPECT_EQ(0, std::memcmp(&d->info, &own, sizeof(FrameInfo)));
    EXPECT_EQ(d->fourCC, MakeFourCC('N', 'V', '1', '2'));
    EXPECT_EQ(d->hostWord, 0xD0D0D0D0u);
    ExpectParams(d->params, 100);
    EXPECT_EQ(d->startTime, -123456789012345);
    EXPECT_EQ(d->stopTime, 987654321098765);
    EXPECT_EQ(d->hostValueA, 0xA1u);
    EXPECT_EQ(d->hostValueB, 0xB2u);
    EXPECT_EQ(d->noConversion, 1);
    EXPECT_EQ(d->isInterlacedInput, 1);
    EXPECT_EQ(d->skipArtifactReduction, 1);
    EXPECT_EQ(d->stereoPath, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d->reservedProps[i], 0x30 + i) << i;
    EXPECT_EQ(d->reservedProp, 0x40);
    // The picture went in at the destination's size.
    const int S = d->paddedWidth;
    // Only the 40 x 22 visible luma pixels are checked. Rows are S bytes apart, the destination's
    // padded width.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(d->planes.innerY[y * S + x], 17);

    // The other frame of the queue was not touched.
    ExpectParams(q.At(1)->params, 500);
    // The source changes after the first push. That d still holds the 100 range at the end shows
    // that it has its own copy, not a link to the source.
    SetParams(s.params, 900);
    VideoFrame* e = q.Push(&s, false, false);
    ASSERT_NE(e, d);
    ExpectParams(e->params, 900);
    ExpectParams(d->params, 100);
}

// A queued frame for the queued path's input: bordered, the picture of w x h
// inside a 16-sample ring, each set filled with `stale` first.
void MakeQueued(VideoFrame* d, int w, int h, uint8_t stale) {
    d->info.width = w;
    d->info.height = h;
    d->paddedWidth = Pad16(w) + 32;
    d->paddedHeight = Pad16(h) + 32;
    d->info.pitch = d->paddedWidth;
    ASSERT_TRUE(d->Allocate(true, false, 16, d->paddedWidth, d->paddedHeight));
    const size_t bytes = static_cast<size_t>(d->paddedWidth) * d->paddedHeight * 3 / 2;
    std::memset(d->planes.buffer, stale, bytes);
    std::memset(d->borderPlanes.buffer, stale + 1, bytes);
}

uint8_t SourceSample(int plane, int x, int y) { return static_cast<uint8_t>(plane * 80 + 3 * x + 7 * y); }

// Both sets of a frame copied with its border set, once its borders are
// extended: every sample of every plane, ring included, is the source's
// sample nearest to it (the padding to whole blocks and the ring repeat the
// picture's edges), for pictures that are and are not whole blocks.
TEST(FrameQueuePush, BorderSetHoldsThePictureWithItsEdgesRepeated) {
    struct Size { int w, h; };
    for (const Size& z : {Size{48, 32}, Size{40, 22}, Size{34, 18}}) {
        FrameQueue q;
        q.Resize(1);
        MakeQueued(q.At(0), z.w, z.h, 5);
        VideoFrame s;
        s.info.width = z.w;
        s.info.height = z.h;
        ASSERT_TRUE(s.AllocateMode(2, false, 16, Pad16(z.w), Pad16(z.h)));
        s.SetSize(z.w, z.h);
        uint8_t* sp[3] = {s.planes.innerY, s.planes.innerU, s.planes.innerV};
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? z.w / 2 : z.w, ph = p ? z.h / 2 : z.h, pitch = p ? s.info.pitch / 2 : s.info.pitch;
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) sp[p][y * pitch + x] = SourceSample(p, x, y);
        }
        VideoFrame* d = q.Push(&s, false, true);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->hasBorderPlanes);
        d->ExtendBorders();
        for (const PlaneSet* set : {&d->planes, &d->borderPlanes}) {
            const uint8_t* planes[3] = {set->y, set->u, set->v};
            for (int p = 0; p < 3; ++p) {
                const int c = p ? 2 : 1, ring = 16 / c, stride = d->paddedWidth / c;
                const int pw = z.w / c, ph = z.h / c;
                for (int y = 0; y < d->paddedHeight / c; ++y)
                    for (int x = 0; x < stride; ++x) {
                        const int sx = std::clamp(x - ring, 0, pw - 1), sy = std::clamp(y - ring, 0, ph - 1);
                        ASSERT_EQ(planes[p][y * stride + x], SourceSample(p, sx, sy))
                            << z.w << "x" << z.h << (set == &d->planes ? " set 1" : " set 2") << " plane " << p
                            << " at " << x << "," << y;
                    }
            }
        }
    }
}

} // namespace
} // namespace qz
