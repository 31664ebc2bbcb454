#include "common/RecordList.h"

#include <array>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/File.h"

namespace qz {
namespace {

// The text that closes every body, as UTF-16 units with the terminator:
// 15 units, 30 bytes, whatever the width of wchar_t.
constexpr char kMarker[] = "@_Zad50_File_@";
constexpr size_t kMarkerBytes = sizeof(kMarker) * 2;
constexpr size_t kBodyTail = 4 + kMarkerBytes; // end mark + marker

// Substitution and key tables of the scramble, fixed at build time.
struct ScrambleTables {
    std::array<uint8_t, 256> forward{}, inverse{};
    std::array<uint8_t, 61> key{};
};
// The multiplier 167 is odd, so x * 167 + 91 modulo 256 hits each byte value once and the inverse
// has no gaps: forward[1] is 258 & 255 = 2, so inverse[2] is 1. Changing a constant here makes
// existing record files unreadable.
constexpr ScrambleTables MakeScrambleTables() {
    ScrambleTables t;
    for (int x = 0; x < 256; ++x) t.forward[x] = static_cast<uint8_t>((x * 167 + 91) & 255);
    for (int x = 0; x < 256; ++x) t.inverse[t.forward[x]] = static_cast<uint8_t>(x);
    uint32_t s = 0x2545F491u;
    for (auto& k : t.key) {
        s = s * 1103515245u + 12345u;
        k = static_cast<uint8_t>(s >> 23);
    }
    return t;
}
constexpr ScrambleTables kTables = MakeScrambleTables();

// Least significant byte first, whatever the byte order of the host: 24 is stored as 24, 0, 0, 0.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The shuffle's own generator, so that saving disturbs no other user of
// the standard one.
class ShuffleRandom {
public:
    explicit ShuffleRandom(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ = state_ * 214013u + 2531011u;
        return (state_ >> 16) & 0x7FFF;
    }

private:
    uint32_t state_;
};


// Characters of a name with its terminator; 0 for none or an unbounded one.
size_t NameLength(const wchar_t* name) {
    if (!name) return 0;
    // Reads at most kRecordNameCapacity characters: 259 and a terminator give 260, while 260
    // without one give 0.
    for (size_t n = 0; n < kRecordNameCapacity; ++n)
        if (name[n] == 0) return n + 1;
    return 0;
}

} // namespace

uint32_t RecordShuffleSeed(int64_t unixMilliseconds) {
    return static_cast<uint32_t>((unixMilliseconds / 1000) % 60 * 1000 + unixMilliseconds % 1000);
}

// Adds the key byte, substitutes, then XORs with the low byte of i * 7. If the key byte is 1, a 0
// at offset 1 becomes forward[1] = 2, then 2 ^ 7 = 5.
void ScrambleRecordBody(uint8_t* body, size_t size) {
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<uint8_t>(kTables.forward[(body[i] + kTables.key[i % 61]) & 255] ^ (i * 7));
}

// Undoes the steps in reverse order: 5 ^ 7 = 2, inverse[2] = 1, minus the key byte 1 is 0. The
// mask keeps the table index in range, as i * 7 passes 255 from offset 37 on.
void UnscrambleRecordBody(uint8_t* body, size_t size) {
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<uint8_t>(kTables.inverse[(body[i] ^ (i * 7)) & 255] - kTables.key[i % 61]);
}

uint32_t RecordList::SetRecord(uint32_t id, uint32_t size, const uint8_t* data) {
    std::lock_guard<std::mutex> g(lock_);
    return SetLocked(id, size, data);
}

uint32_t RecordList::SetLocked(uint32_t id, uint32_t size, const uint8_t* data) {
    // A record carrying the end mark would cut every later load short.
    if (id == kRecordEndMark || (size > 0 && !data)) return kRecordInvalidArg;
    // The copy is made before the list is touched, so a failed allocation leaves the old record
    // intact, and data may even point into the record being replaced.
    uint8_t* copy = nullptr;
    if (size > 0) {
        copy = new (std::nothrow) uint8_t[size];
        if (!copy) return kRecordOutOfMemory;
        std::memcpy(copy, data, size);
    }
    for (RecordNode* n = head_; n; n = n->next) {
        if (n->id != id) continue;
        delete[] n->data;
        n->data = copy;
        n->size = size;
        return kRecordOk;
    }
    auto* node = new (std::nothrow) RecordNode;
    if (!node) {
        delete[] copy;
        return kRecordOutOfMemory;
    }
    node->id = id;
    node->size = size;
    node->data = copy;
    node->next = head_;
    head_ = node;
    ++count_;
    return kRecordOk;
}

uint32_t RecordList::GetRecord(uint32_t id, uint32_t* size, uint8_t* out) {
    if (!size) return kRecordInvalidArg;
    std::lock_guard<std::mutex> g(lock_);
    const uint32_t capacity = *size;
    *size = 0;
    // The walk uses the member cursor_, so even this lookup changes shared state and needs the
    // lock. After a hit it stays on the node, which is why removal and clearing reset it.
    for (cursor_ = head_; cursor_; cursor_ = cursor_->next) {
        if (cursor_->id != id) continue;
        *size = cursor_->size;
        if (!out) return kRecordOk;
        if (capacity < cursor_->size) return kRecordBufferTooSmall;
        if (cursor_->size > 0) std::memcpy(out, cursor_->data, cursor_->size);
        return kRecordOk;
    }
    return kRecordNotFound;
}

uint32_t RecordList::RemoveRecord(uint32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    if (!head_) return kRecordInvalidArg;
    // link points at the pointer that leads to the current node, so the head unlinks like any
    // other node. After a removal it stays put, because *link already names the next node. An id
    // that is not found still returns kRecordOk.
    RecordNode** link = &head_;
    while (*link) {
        RecordNode* n = *link;
        if (n->id == id) {
            *link = n->next;
            delete[] n->data;
            delete n;
            --count_;
        } else {
            link = &n->next;
        }
    }
    cursor_ = nullptr;
    return kRecordOk;
}

void RecordList::ClearRecords() {
    std::lock_guard<std::mutex> g(lock_);
    ClearLocked();
}

// The name goes with the records: a list that no longer holds a file's
// records does not name it.
void RecordList::ClearLocked() {
    while (head_) {
        RecordNode* n = head_;
        head_ = n->next;
        delete[] n->data;
        delete n;
    }
    cursor_ = nullptr;
    count_ = 0;
    std::memset(fileName_, 0, sizeof fileName_);
    fileNameLength_ = 0;
}

uint32_t RecordList::Count() const {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}

std::vector<wchar_t> RecordList::FileName() const {
    std::lock_guard<std::mutex> g(lock_);
    return std::vector<wchar_t>(fileName_, fileName_ + fileNameLength_);
}

bool RecordList::KeepName(const wchar_t* fileName) {
    const size_t n = NameLength(fileName);
    if (n == 0) return false;
    std::memcpy(fileName_, fileName, n * sizeof(wchar_t));
    fileNameLength_ = static_cast<int32_t>(n);
    return true;
}

void RecordList::ShuffleLocked(uint32_t seed) {
    ShuffleRandom random(seed);
    // Each round moves one node from behind the head to the front. r is held to 1..count_ - 1 so
    // that before->next exists: with 3 nodes, 0 and 1 move the second node and 2 moves the third.
    for (uint32_t k = 0; k < count_ && count_ > 1; ++k) {
        uint32_t r = random.Next() % count_;
        if (r < 1) r = 1;
        RecordNode* before = head_;
        for (uint32_t i = 1; i < r; ++i) before = before->next;
        RecordNode* moved = before->next;
        before->next = moved->next;
        moved->next = head_;
        head_ = moved;
    }
}

uint32_t RecordList::SaveRecordFile(const wchar_t* fileName) {
    using namespace std::chrono;
    return SaveRecordFile(fileName, RecordShuffleSeed(duration_cast<milliseconds>(
                                        system_clock::now().time_since_epoch()).count()));
}

uint32_t RecordList::SaveRecordFile(const wchar_t* fileName, uint32_t seed) {
    if (!fileName) return kRecordInvalidArg;
    if (NameLength(fileName) == 0) return kRecordNameTooLong;
    std::lock_guard<std::mutex> g(lock_);
    uint64_t bodySize = kBodyTail;
    for (RecordNode* n = head_; n; n = n->next) bodySize += 8 + static_cast<uint64_t>(n->size);
    // A body the reader refuses is not written at all.
    if (bodySize >= kRecordBodyLimit) return kRecordFileInvalid;

    File file;
    if (const uint32_t e = file.OpenReadWrite(fileName)) return e;
    ShuffleLocked(seed);

    std::vector<uint8_t> out(4 + bodySize);
    PutU32(out.data(), static_cast<uint32_t>(bodySize));
    uint8_t* body = out.data() + 4;
    size_t at = 0;
    for (RecordNode* n = head_; n; n = n->next) {
        PutU32(body + at, n->id);
        PutU32(body + at + 4, n->size);
        if (n->size > 0) std::memcpy(body + at + 8, n->data, n->size);
        at += 8 + n->size;
    }
    PutU32(body + at, kRecordEndMark);
    at += 4;
    for (size_t i = 0; i < sizeof(kMarker); ++i) {
        body[at++] = static_cast<uint8_t>(kMarker[i]);
        body[at++] = 0;
    }
    ScrambleRecordBody(body, bodySize);
    if (const uint32_t e = file.Write(out.data(), out.size())) return e;
    KeepName(fileName);
    return kRecordOk;
}

uint32_t RecordList::LoadRecordFile(const wchar_t* fileName) {
    if (!fileName) return kRecordInvalidArg;
    if (NameLength(fileName) == 0) return kRecordNameTooLong;
    File file;
    if (const uint32_t e = file.OpenRead(fileName)) return e;
    uint8_t word[4];
    size_t got = 0;
    if (const uint32_t e = file.Read(word, 4, &got)) return e;
    if (got < 4) return kRecordFileInvalid;
    const uint32_t length = GetU32(word);
    if (length >= kRecordBodyLimit) return kRecordFileInvalid;
    std::vector<uint8_t> body(length);
    if (const uint32_t e = file.Read(body.data(), length, &got)) return e;
    if (got < length) return kRecordFileInvalid;
    UnscrambleRecordBody(body.data(), length);

    // The file is read and unscrambled before the lock is taken, so slow I/O holds up no other
    // caller, and a short or oversized file returns with the old records still in place.
    std::lock_guard<std::mutex> g(lock_);
    ClearLocked();
    // Every bound in 64 bits: a hostile size must not wrap past the body.
    const uint64_t end = length;
    uint64_t at = 0;
    while (at < end) {
        if (at + 4 > end) return kRecordFileInvalid;
        const uint32_t id = GetU32(body.data() + at);
        // The walk ends normally at the end mark or with exactly 4 bytes left; 1 to 3 leftover
        // bytes make the file invalid.
        if (id == kRecordEndMark || at + 4 == end) break;
        if (at + 8 > end) return kRecordFileInvalid;
        const uint32_t size = GetU32(body.data() + at + 4);
        if (at + 8 == end) break;
        if (at + 8 + size > end) return kRecordFileInvalid;
        // Each new id goes to the head, so the list ends up in reverse file order, and a repeated
        // id keeps the later data.
        if (const uint32_t e = SetLocked(id, size, body.data() + at + 8)) return e;
        at += 8 + static_cast<uint64_t>(size);
    }
    KeepName(fileName);
    return kRecordOk;
}

namespace {
// Built at load, cleared when the library unloads.
RecordList g_recordList;
} // namespace

RecordList& GlobalRecordList() { return g_recordList; }

} // namespace qz
