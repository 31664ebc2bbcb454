#pragma once
// A process-wide list of byte-string records keyed by a 32-bit id, with a
// scrambled, length-prefixed record file. Results are system result codes:
// 0 on success.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qz {

inline constexpr uint32_t kRecordOk = 0;
inline constexpr uint32_t kRecordInvalidArg = 0x80070057u;    // E_INVALIDARG
inline constexpr uint32_t kRecordOutOfMemory = 0x8007000Eu;   // E_OUTOFMEMORY
inline constexpr uint32_t kRecordNotFound = 0x8002802Bu;      // TYPE_E_ELEMENTNOTFOUND
inline constexpr uint32_t kRecordBufferTooSmall = 0x8007007Au; // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t kRecordFileInvalid = 1006;          // ERROR_FILE_INVALID
inline constexpr uint32_t kRecordNameTooLong = 206;           // ERROR_FILENAME_EXCED_RANGE

// The id that ends a record body; a record may not carry it.
inline constexpr uint32_t kRecordEndMark = 24;
// A body of this many bytes or more is never read, so never written.
inline constexpr uint32_t kRecordBodyLimit = 100000;
// File names hold at most this many characters with the terminator.
inline constexpr size_t kRecordNameCapacity = 260;

struct RecordNode {
    uint32_t id = 0;
    uint32_t size = 0;
    uint8_t* data = nullptr;
    RecordNode* next = nullptr;
};

class RecordList {
public:
    RecordList() = default;
    ~RecordList() { ClearRecords(); }
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    // Replaces the data of the node with `id`, or adds a node at the head.
    // The end mark is refused with kRecordInvalidArg.
    uint32_t SetRecord(uint32_t id, uint32_t size, const uint8_t* data);
    // *size is the capacity of `out` on input. A null `out` asks for the
    // size only. A missing id sets *size to 0 (kRecordNotFound); a buffer
    // too small gets the needed size in *size and nothing written.
    uint32_t GetRecord(uint32_t id, uint32_t* size, uint8_t* out);
    // Removes every node with `id`; kRecordInvalidArg on an empty list.
    uint32_t RemoveRecord(uint32_t id);
    void ClearRecords();

    // Reorders the list at random, seeded by the clock (RecordShuffleSeed),
    // and writes it from the start of the file, which is not shortened.
    uint32_t SaveRecordFile(const wchar_t* fileName);
    // The same with the shuffle's seed given: one list and seed, one file.
    uint32_t SaveRecordFile(const wchar_t* fileName, uint32_t seed);
    // Clears the list, file name included, once the whole body is read.
    uint32_t LoadRecordFile(const wchar_t* fileName);

    uint32_t Count() const;
    // The name of the last file saved or loaded, empty when none.
    std::vector<wchar_t> FileName() const;

private:
    uint32_t SetLocked(uint32_t id, uint32_t size, const uint8_t* data);
    void ClearLocked();
    void ShuffleLocked(uint32_t seed);
    bool KeepName(const wchar_t* fileName);

    mutable std::mutex lock_;
    RecordNode* head_ = nullptr;
    RecordNode* cursor_ = nullptr;
    uint32_t count_ = 0;
    wchar_t fileName_[kRecordNameCapacity] = {};
    int32_t fileNameLength_ = 0;
};

// The shuffle's seed at a time of the system clock (milliseconds since
// 1970): seconds of the minute x 1000 + milliseconds.
uint32_t RecordShuffleSeed(int64_t unixMilliseconds);

// The one list of the process: empty at load, cleared at unload.
RecordList& GlobalRecordList();

// The reversible scramble of a record body and its inverse, in place; the
// byte at `offset` of the body depends only on its value and offset.
void ScrambleRecordBody(uint8_t* body, size_t size);
void UnscrambleRecordBody(uint8_t* body, size_t size);

} // namespace qz
