#pragma once
// The stabiliser's frame ring: one producer (the chain thread) and one
// consumer (the engine thread) move their own index without a lock; four
// auto-reset events and an abort flag carry the hand-over and the control
// protocol between the engine and its callers.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Sync.h"

namespace qz {

// Abstract ring over element type E and count type C. Only the threshold
// tests live here; the ring itself implements the rest.
template <class E, class C> class CBuffer {
public:
    CBuffer() = default;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;
    virtual ~CBuffer() = default;

    // Read position; *count is cut to the data count when fewer are queued.
    virtual C GetReadPos(C* count) = 0;
    virtual void ReadDone(C n) = 0;
    // Write position, or 0 with *count := 0 when there is no room.
    virtual C GetWritePos(C* count) = 0;
    virtual void WriteDone(C n) = 0;
    // Copies entries at the write position, wrapping, without advancing.
    virtual void Write(const E* entries, C n) = 0;
    // Whether the waiting writer (reader) has what it waits for; with no
    // waiter, always.
    virtual bool IsWritable() { return CanWrite(writeWait.load(std::memory_order_acquire)); }
    virtual bool IsReadable() { return CanRead(readWait.load(std::memory_order_acquire)); }
    virtual C Reset() = 0;
    virtual bool CanRead(C n) = 0;
    virtual bool CanWrite(C n) = 0;
    virtual C GetReadIndex() = 0;
    virtual C GetFreeCount() = 0;
    virtual C GetDataCount() = 0;

    std::atomic<C> readGrant{0};
    std::atomic<C> writeGrant{0};
    std::atomic<C> readWait{0};
    std::atomic<C> writeWait{0};
    Event spaceEvent{false, false};   // an entry was freed
    Event dataEvent{false, false};    // an entry was added, or a command is pending
    Event controlEvent{false, false}; // the host has posted a command
    Event ackEvent{false, false};     // the engine has carried it out
    std::atomic<int32_t> abort{0};
    // Orders the abort flag against the signals; never held around index
    // updates or pixel work.
    CriticalSection lock;
};

// 32 owned frame buffers. A write needs a free count above the entries
// written, so at most 31 are ever queued.
class CRingBuff2 : public CBuffer<uint8_t*, int32_t> {
public:
    static constexpr int32_t kEntries = 32;

    CRingBuff2() = default;
    ~CRingBuff2() override;

    int32_t GetReadPos(int32_t* count) override;
    void ReadDone(int32_t n) override;
    int32_t GetWritePos(int32_t* count) override;
    void WriteDone(int32_t n) override;
    void Write(uint8_t* const* entries, int32_t n) override;
    int32_t Reset() override;
    bool CanRead(int32_t n) override { return GetDataCount() >= n; }
    bool CanWrite(int32_t n) override { return GetFreeCount() > n; }
    int32_t GetReadIndex() override { return readIndex.load(std::memory_order_acquire); }
    int32_t GetFreeCount() override;
    int32_t GetDataCount() override;

    // Frees every buffer and allocates 32 of `bytes` (16-byte aligned,
    // zeroed); false, with every buffer freed, when one cannot be made.
    // Buffers of the same size are kept with everything from recordOffset
    // on cleared. Both views point at the table afterwards.
    [[nodiscard]] bool AllocateBuffers(size_t bytes, size_t recordOffset = 0);
    void FreeBuffers();
    size_t BufferSize() const { return bufferSize; }

    // The ring is the one owner of these buffers; the views are null while
    // there are none, and the reader's also after a discard.
    uint8_t* table[kEntries] = {};
    std::atomic<uint8_t**> writerView{nullptr};
    std::atomic<int32_t> writeIndex{0};
    std::atomic<int32_t> readIndex{0};
    size_t bufferSize = 0;
    std::atomic<uint8_t**> readerView{nullptr};
};

} // namespace qz
