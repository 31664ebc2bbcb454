/*
 * Passes buffer pointers from a writer to a reader through a circular table with two indexes. Each
 * side asks for a position and count, works on the entries, then moves its own index with
 * WriteDone or ReadDone. The table can also own equally sized buffers, which both views expose
 * once all of them exist.
 */
#include "filters/CRingBuff2.h"

#include <cstring>

#include "platform/System.h"

namespace qz {

CRingBuff2::~CRingBuff2() {
    FreeBuffers();
    // Wake anyone still waiting before the events go.
    spaceEvent.Set();
    dataEvent.Set();
    controlEvent.Set();
    ackEvent.Set();
}

// Equal indexes read as empty. With the write index at 2 and the read index at 5, the writer has
// wrapped and kEntries - 3 entries wait.
int32_t CRingBuff2::GetDataCount() {
    const int32_t w = writeIndex.load(std::memory_order_acquire);
    const int32_t r = readIndex.load(std::memory_order_acquire);
    return w >= r ? w - r : w - r + kEntries;
}

int32_t CRingBuff2::GetFreeCount() {
    const int32_t w = writeIndex.load(std::memory_order_acquire);
    const int32_t r = readIndex.load(std::memory_order_acquire);
    return w >= r ? r - w + kEntries : r - w;
}

// Cuts a request that is too large down to what is there, whereas GetWritePos grants all or
// nothing.
int32_t CRingBuff2::GetReadPos(int32_t* count) {
    if (!CanRead(*count)) *count = GetDataCount();
    return readIndex.load(std::memory_order_acquire);
}

void CRingBuff2::ReadDone(int32_t n) {
    // The mask wraps correctly only while kEntries is a power of two.
    readIndex.store((readIndex.load(std::memory_order_relaxed) + n) & (kEntries - 1), std::memory_order_release);
}

int32_t CRingBuff2::GetWritePos(int32_t* count) {
    if (!CanWrite(*count)) {
        *count = 0;
        return 0;
    }
    return writeIndex.load(std::memory_order_acquire);
}

void CRingBuff2::WriteDone(int32_t n) {
    // The release store pairs with the acquire loads of the index, so entries must be filled
    // before this call.
    writeIndex.store((writeIndex.load(std::memory_order_relaxed) + n) & (kEntries - 1), std::memory_order_release);
}

// Fills slots without moving the index; the reader's count grows only at WriteDone.
void CRingBuff2::Write(uint8_t* const* entries, int32_t n) {
    const int32_t w = writeIndex.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) table[(w + i) & (kEntries - 1)] = entries[i];
}

int32_t CRingBuff2::Reset() {
    writeIndex.store(0, std::memory_order_release);
    readIndex.store(0, std::memory_order_release);
    return 0;
}

bool CRingBuff2::AllocateBuffers(size_t bytes, size_t recordOffset) {
    if (bufferSize == bytes && table[0]) {
        // Same size: the buffers are kept, their records cleared.
        for (auto* b : table) std::memset(b + recordOffset, 0, bytes - recordOffset);
        writerView.store(table, std::memory_order_release);
        readerView.store(table, std::memory_order_release);
        return true;
    }
    FreeBuffers();
    for (auto& b : table) {
        // A new buffer starts cleared, record and all.
        b = static_cast<uint8_t*>(AlignedAllocZeroed(bytes, 16));
        if (!b) {
            // Drops the buffers already made, so the table is either complete or empty.
            FreeBuffers();
            return false;
        }
    }
    bufferSize = bytes;
    writerView.store(table, std::memory_order_release);
    readerView.store(table, std::memory_order_release);
    return true;
}

void CRingBuff2::FreeBuffers() {
    // The views go null before the buffers are freed, so a later load finds no stale table.
    writerView.store(nullptr, std::memory_order_release);
    readerView.store(nullptr, std::memory_order_release);
    for (auto& b : table) {
        AlignedFree(b);
        b = nullptr;
    }
    bufferSize = 0;
}

} // namespace qz
