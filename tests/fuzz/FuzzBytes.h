#pragma once
// Reads a fuzzer's bytes as a stream of small decisions. Past the end every
// read gives zero, so any prefix of an input is itself a valid input.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qz::fuzz {

class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    size_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32)); }

    // One entry of a table, chosen by the next byte.
    template <typename T, size_t N> T Pick(const T (&table)[N]) { return table[Byte() % N]; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace qz::fuzz
