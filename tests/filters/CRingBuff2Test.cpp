/*
 * Drives a ring of 32 slots and checks its counts, the positions it grants and its buffer
 * pointers. Put plays the writer: it asks for a position, then reports one slot done. The tests
 * play the reader with GetReadPos followed by ReadDone, so both sides run on one thread and each
 * count can be predicted exactly.
 */
#include "filters/CRingBuff2.h"

#include <gtest/gtest.h>

#include "filters/FrameSlotRecord.h"

namespace qz {
namespace {

void Put(CRingBuff2& ring, int n) {
    for (int i = 0; i < n; ++i) {
        // The count goes in as the wish and comes back as the grant, so it is set again on each
        // pass.
        int32_t c = 1;
        ring.GetWritePos(&c);
        ASSERT_EQ(c, 1);
        ring.WriteDone(1);
    }
}

TEST(CRingBuff2, EmptyRingHasThirtyTwoFreeAndAWriteNeedsDataAtMostThirty) {
    CRingBuff2 ring;
    EXPECT_EQ(ring.GetFreeCount(), 32);
    EXPECT_EQ(ring.GetDataCount(), 0);
    EXPECT_TRUE(ring.CanRead(0));
    EXPECT_FALSE(ring.CanRead(1));
    EXPECT_TRUE(ring.CanWrite(31));
    EXPECT_FALSE(ring.CanWrite(32));
    // Data, free and the write test at each fill level.
    for (int d = 0; d <= 31; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(ring.GetDataCount(), d);
        EXPECT_EQ(ring.GetFreeCount(), 32 - d);
        EXPECT_EQ(ring.CanWrite(1), d <= 30);
        // Brings the ring to d + 1 for the next pass. At 31 it is skipped: one slot still counts
        // as free, but a write gets no grant and Put would fail.
        if (d < 31) Put(ring, 1);
    }
    // Full at 31: no grant, position 0.
    int32_t c = 1;
    EXPECT_EQ(ring.GetWritePos(&c), 0);
    EXPECT_EQ(c, 0);
    // A read asking for more than is queued is cut to the data count.
    c = 40;
    EXPECT_EQ(ring.GetReadPos(&c), 0);
    EXPECT_EQ(c, 31);
    ring.ReadDone(31);
    EXPECT_EQ(ring.GetDataCount(), 0);
    EXPECT_EQ(ring.GetReadIndex(), 31);
}

TEST(CRingBuff2, IndicesWrapAndResetEmpties) {
    CRingBuff2 ring;
    int expectedRead = 0;
    for (int round = 0; round < 20; ++round) {
        const int n = 1 + round % 7;
        Put(ring, n);
        int32_t c = n;
        EXPECT_EQ(ring.GetReadPos(&c), expectedRead);
        EXPECT_EQ(c, n);
        ring.ReadDone(n);
        // The first seven rounds move the index by 1 + 2 + ... + 7 = 28, the next two to 29 and
        // 31, and the tenth wraps: (31 + 3) & 31 = 2.
        expectedRead = (expectedRead + n) & 31;
        EXPECT_EQ(ring.GetDataCount(), 0);
        EXPECT_EQ(ring.GetFreeCount(), 32);
    }
    Put(ring, 5);
    EXPECT_EQ(ring.Reset(), 0);
    EXPECT_EQ(ring.GetDataCount(), 0);
    EXPECT_EQ(ring.GetReadIndex(), 0);
    // The waiting thresholds: with no waiter both sides always signal.
    EXPECT_TRUE(ring.IsReadable());
    EXPECT_TRUE(ring.IsWritable());
    ring.readWait.store(3);
    Put(ring, 2);
    EXPECT_FALSE(ring.IsReadable());
    Put(ring, 1);
    EXPECT_TRUE(ring.IsReadable());
}

TEST(CRingBuff2, BuffersCarryAClearedRecordAndAreKeptForTheSameSize) {
    CRingBuff2 ring;
    const size_t frame = 64 * 48 * 3 / 2;
    const size_t bytes = SlotBufferBytes(frame);
    EXPECT_EQ(bytes, frame + 240);
    // 64 x 48 gives 4608 + 240 = 4848, already a multiple of 16, while 1 + 240 = 241 comes out as
    // 256.
    EXPECT_EQ(SlotBufferBytes(1), 256u);
    ASSERT_TRUE(ring.AllocateBuffers(bytes, frame));
    ASSERT_NE(ring.readerView.load(), nullptr);
    uint8_t* first = ring.table[0];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) & 15, 0u);
    first[0] = 7;
    first[frame] = 1; // analysed
    ASSERT_TRUE(ring.AllocateBuffers(bytes, frame));
    EXPECT_EQ(ring.table[0], first);
    EXPECT_EQ(first[frame], 0);
    ring.FreeBuffers();
    EXPECT_EQ(ring.table[0], nullptr);
    EXPECT_EQ(ring.writerView.load(), nullptr);
}

} // namespace
} // namespace qz
