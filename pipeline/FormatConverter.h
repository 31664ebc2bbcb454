#pragma once
// Converts host picture buffers, named by FourCC, into the pipeline's planar
// 4:2:0 layout (Y, then V, then U; luma pitch and height padded to 16), and
// 24-bit or 32-bit RGB into packed YUY2 for the host's RGB input path.
//
// Layout of every 4:2:0 output: Y at 0 with pitch pw and ph rows, V at
// pw * ph and U at 5 * pw * ph / 4, both with pitch pw / 2. Only width x
// height luma and (width / 2) x (height / 2) chroma samples are written.
//
// Every conversion checks its layout first and writes nothing when it does
// not fit (see LayoutFits). One conversion at a time per converter.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/ThreadPool.h"
#include "common/VideoFrame.h"

namespace qz {

class FormatConverter;
struct FormatConverterKernels;

// One band of the pooled 24-bit RGB conversion.
struct ConvertBandJob {
    int32_t index = 0;
    FormatConverter* owner = nullptr;
    const uint8_t* source = nullptr;
    uint8_t* destination = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // pixels
    uint8_t flip = 0;
};

class FormatConverter {
public:
    static constexpr uint32_t kRG32 = MakeFourCC('R', 'G', '3', '2');
    static constexpr uint32_t kRG24 = MakeFourCC('R', 'G', '2', '4');
    static constexpr uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
    static constexpr uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');
    static constexpr uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
    static constexpr uint32_t kNV12 = MakeFourCC('N', 'V', '1', '2');
    // Sides and strides beyond these are refused: no video comes close, and
    // every offset then stays far inside 64 bits.
    static constexpr int32_t kMaxSide = 1 << 15;
    static constexpr int32_t kMaxStride = 1 << 18;
    static constexpr int kMaxJobs = 64;

    // One band job per worker of the processor.
    FormatConverter();
    // A given number of band jobs (clamped to 1..kMaxJobs).
    explicit FormatConverter(int jobCount);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // Replaces the own buffer (2 x pw x ph bytes). False when the size is
    // beyond kMaxSide (the converter then has size 0) or the buffer could
    // not be made (only the conversions into a caller's buffer work then).
    [[nodiscard]] bool SetSize(uint32_t width, uint32_t height);
    void SetThreadPool(ThreadPool* pool);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    uint32_t PaddedWidth() const { return pw_; }
    uint32_t PaddedHeight() const { return ph_; }
    size_t Capacity() const { return capacity_; }
    const uint8_t* Buffer() const { return buffer_; }
    int JobCount() const { return jobCount_; }
    // Bytes of a 4:2:0 destination for this size.
    size_t PlanarBytes() const { return static_cast<size_t>(pw_) * ph_ * 3 / 2; }

    static bool IsKnownFourCC(uint32_t fourCC);
    // True when a picture of width x height with this stride (pixels) can be
    // converted into the 4:2:0 layout of this converter's size: a known
    // FourCC, 1 <= width <= Width(), 1 <= height <= Height(),
    // width <= stride <= kMaxStride. Hosts refuse layouts that do not fit.
    bool LayoutFits(uint32_t fourCC, int32_t width, int32_t height, int32_t stride) const;
    // Bytes of the source layout of a FourCC (what a host buffer must hold);
    // 0 for an unknown FourCC or a negative argument.
    static size_t SourceBytes(uint32_t fourCC, int32_t width, int32_t height, int32_t stride);

    // 4:2:0 into a caller's buffer of PlanarBytes(); false when refused.
    [[nodiscard]] bool Rgb32ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination,
                       uint8_t flip);
    [[nodiscard]] bool Rgb24ToYuv(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination,
                    uint8_t flip);
    [[nodiscard]] bool Yuy2ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination);
    [[nodiscard]] bool Yv12ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination);
    [[nodiscard]] bool IyuvToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination);
    [[nodiscard]] bool Nv12ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination);

    // 4:2:0 of a picture of this converter's size into the own buffer;
    // returns it, or nullptr when refused.
    uint8_t* Rgb32ToBuffer(const uint8_t* source, int32_t stride, uint8_t flip);
    uint8_t* Rgb24ToBuffer(const uint8_t* source, int32_t stride, uint8_t flip);
    uint8_t* Yuy2ToBuffer(const uint8_t* source, int32_t stride);
    uint8_t* Yv12ToBuffer(const uint8_t* source, int32_t stride);

    // Packed YUY2 (rows of 2 x pw bytes) into the own buffer; with doubled
    // the source has 2 x Height() rows. Returns the own buffer, or nullptr
    // when refused (or when a larger buffer could not be made).
    uint8_t* Rgb24ToYuy2(const uint8_t* source, int32_t stride, uint8_t flip, uint8_t doubled);
    uint8_t* Rgb32ToYuy2(const uint8_t* source, int32_t stride, uint8_t flip, uint8_t doubled);

    // Dispatch by FourCC for the pipeline's feature operations.
    // Any other FourCC: nothing is written (false).
    [[nodiscard]] bool ConvertToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride, uint8_t* destination,
                         uint32_t fourCC, uint8_t flip);
    // "RG32", "RG24", "YUY2", "YV12" into the own buffer; any other FourCC
    // returns the source unchanged; nullptr when refused.
    uint8_t* ConvertToBuffer(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip);
    // "RG32" and "RG24" to packed YUY2; any other FourCC returns the source
    // unchanged; nullptr when refused.
    uint8_t* ConvertRgbInput(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip, uint8_t doubled);

    // The task body of one band; a null job does nothing.
    static void RunBand(ConvertBandJob* job);
    // Row pairs of band k of n: jobs below rowPairs mod n take one more.
    static void BandRows(int k, int n, int rowPairs, int* firstPair, int* pairCount);

private:
    static void RunBandTask(void* job) { RunBand(static_cast<ConvertBandJob*>(job)); }
    void Init(int jobCount);
    // Output row pairs [firstPair, firstPair + pairCount) of an RGB picture,
    // plus its last row when lastRow is set and the height is odd.
    void RgbRows(int bytesPerPixel, const uint8_t* source, size_t sourcePitch, int width, int height,
                 uint8_t* destination, bool flip, int firstPair, int pairCount, bool lastRow) const;
    void RunRgb24Bands(const uint8_t* source, int width, int height, int stride, uint8_t* destination, bool flip);
    void Yuy2Rows(const uint8_t* source, int width, int height, int stride, uint8_t* destination) const;
    void PlanarCopy(const uint8_t* source, int width, int height, int stride, uint8_t* destination,
                    bool vFirst) const;
    uint8_t* RgbToYuy2(int bytesPerPixel, const uint8_t* source, int32_t stride, uint8_t flip, uint8_t doubled);
    bool OwnFits(uint32_t fourCC, int32_t stride) const;

    const FormatConverterKernels* kernels_ = nullptr; // taken once, at construction
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    size_t capacity_ = 0;
    uint8_t* buffer_ = nullptr;
    uint32_t pw_ = 0;
    uint32_t ph_ = 0;
    int32_t bandKind_ = 0; // 1: 24-bit RGB to 4:2:0
    int32_t jobCount_ = 0;
    std::unique_ptr<ConvertBandJob[]> jobs_;
    std::unique_ptr<PoolTask[]> tasks_;
};

} // namespace qz
