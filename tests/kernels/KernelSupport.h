#pragma once
// Helpers shared by the kernel cases: exactly sized buffers (the sanitizers
// see any read past the end), guard-filled outputs (any write past the end
// shows as a difference), fills that break SIMD code, first difference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace qz::kernels {

// Guard value of output buffers: kernels must leave it where they do not write.
inline constexpr uint8_t kGuard = 0xA5;

enum class Fill { Random, Zero, Full, Checker, Smooth };
inline constexpr Fill kFills[] = {Fill::Random, Fill::Zero, Fill::Full, Fill::Checker, Fill::Smooth};

inline const char* FillName(Fill f) {
    switch (f) {
    case Fill::Random: return "random";
    case Fill::Zero: return "zero";
    case Fill::Full: return "full";
    case Fill::Checker: return "checker";
    default: return "smooth";
    }
}

// Value at (x, y) of a fill; Checker alternates 0 and 255 both ways, Smooth
// is a ramp with noise in the low bits.
inline uint8_t FillValue(Fill f, int x, int y, std::mt19937& rng) {
    switch (f) {
    case Fill::Random: return static_cast<uint8_t>(rng());
    case Fill::Zero: return 0;
    case Fill::Full: return 255;
    case Fill::Checker: return ((x + y) & 1) ? 255 : 0;
    default: return static_cast<uint8_t>(x * 3 + y * 5 + (rng() & 3));
    }
}

inline void FillBytes(uint8_t* p, size_t n, Fill f, std::mt19937& rng) {
    for (size_t i = 0; i < n; ++i) p[i] = FillValue(f, static_cast<int>(i), 0, rng);
}

// Bytes allocated to the exact size, so that the sanitizers see any access
// past the end; the start is 16-byte aligned (malloc on x86-64) plus `offset`.
class Bytes {
public:
    explicit Bytes(size_t n, size_t offset = 0, uint8_t value = kGuard)
        : size_(n), storage_(static_cast<uint8_t*>(std::malloc(n + offset + (n + offset == 0))), std::free),
          data_(storage_.get() + offset) {
        for (size_t i = 0; i < n; ++i) data_[i] = value;
    }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }

private:
    size_t size_;
    std::unique_ptr<uint8_t, void (*)(void*)> storage_;
    uint8_t* data_;
};

// A plane of width x height samples, stride `stride`, exactly sized.
struct Plane {
    int stride, height;
    Bytes bytes;
    Plane(int stride_, int height_, size_t offset = 0)
        : stride(stride_), height(height_), bytes(static_cast<size_t>(stride_) * height_, offset) {}
    uint8_t* At(int x, int y) { return bytes.data() + static_cast<ptrdiff_t>(y) * stride + x; }
    void Fill(qz::kernels::Fill f, std::mt19937& rng) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < stride; ++x) *At(x, y) = FillValue(f, x, y, rng);
    }
};

// Index of the first differing byte, or `n` when both are equal.
inline size_t FirstDifference(const void* a, const void* b, size_t n) {
    const auto* p = static_cast<const uint8_t*>(a);
    const auto* q = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return i;
    return n;
}

// "" when equal, else what, where and both values.
inline std::string Compare(const std::string& what, const void* want, const void* got, size_t n) {
    const size_t at = FirstDifference(want, got, n);
    if (at == n) return "";
    return what + ": first difference at byte " + std::to_string(at) + ", reference " +
           std::to_string(static_cast<const uint8_t*>(want)[at]) + ", got " +
           std::to_string(static_cast<const uint8_t*>(got)[at]);
}

} // namespace qz::kernels
