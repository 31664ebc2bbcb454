/*
 * Converts packed RGB, YUY2 and planar or semi-planar 4:2:0 pictures to planar 4:2:0, and RGB to
 * packed YUY2. SetSize comes first: it fixes the largest accepted picture and the padded size pw_
 * x ph_ that places the planes, even in a caller's destination. The ToPlanar calls and Rgb24ToYuv
 * write to that destination; the ToBuffer and ToYuy2 calls convert the full SetSize width into
 * buffer_, which the converter owns. Planar conversion of 24-bit RGB is split into band jobs,
 * while the other conversions run on the calling thread.
 */
#include "pipeline/FormatConverter.h"

#include <algorithm>
#include <cstring>

#include "common/CpuCount.h"
#include "pipeline/FormatConverterKernels.h"
#include "platform/System.h"

namespace qz {

namespace {

// Bytes per source row of the packed formats (24-bit rows are padded to 4).
size_t Rgb32Pitch(int stride) { return static_cast<size_t>(stride) * 4; }
// Adding 3 and clearing the low two bits rounds up to a multiple of 4: a stride of 5 pixels gives
// 15 bytes, padded to 16, and a stride of 4 stays at 12.
size_t Rgb24Pitch(int stride) { return (static_cast<size_t>(stride) * 3 + 3) & ~static_cast<size_t>(3); }
size_t Yuy2Pitch(int stride) { return static_cast<size_t>(stride) * 2; }

} // namespace

FormatConverter::FormatConverter() { Init(GlobalCpu().WorkerCount()); }

FormatConverter::FormatConverter(int jobCount) { Init(jobCount); }

// Each task keeps a pointer to its entry in jobs_, so the two arrays are built together and jobs_
// must not be replaced while the tasks exist.
void FormatConverter::Init(int jobCount) {
    kernels_ = &FormatConverterKernelsFor(GlobalCpu().Level());
    jobCount_ = std::clamp(jobCount, 1, kMaxJobs);
    jobs_ = std::make_unique<ConvertBandJob[]>(static_cast<size_t>(jobCount_));
    tasks_ = std::make_unique<PoolTask[]>(static_cast<size_t>(jobCount_));
    for (int k = 0; k < jobCount_; ++k) {
        jobs_[k].index = k;
        jobs_[k].owner = this;
        tasks_[k].Init(&FormatConverter::RunBandTask, &jobs_[k]);
    }
}

// The tasks point into jobs_, so they go first.
FormatConverter::~FormatConverter() {
    tasks_.reset();
    jobs_.reset();
    AlignedFree(buffer_);
}

// Frees the buffer before anything else, so pointers returned by earlier conversions end here,
// even when the new size is refused.
bool FormatConverter::SetSize(uint32_t width, uint32_t height) {
    AlignedFree(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    if (width > static_cast<uint32_t>(kMaxSide) || height > static_cast<uint32_t>(kMaxSide)) {
        // With a size of 0 LayoutFits refuses every picture, so nothing converts until a valid
        // size is set.
        width_ = height_ = pw_ = ph_ = 0;
        return false;
    }
    width_ = width;
    height_ = height;
    // Both sides round up to a multiple of 16: 1918 x 1080 becomes 1920 x 1088.
    pw_ = (width + 15) & ~15u;
    ph_ = (height + 15) & ~15u;
    // Two bytes per padded sample hold a YUY2 picture; the planar layout needs one and a half, so
    // it fits as well.
    const size_t bytes = static_cast<size_t>(pw_) * 2 * ph_;
    // An empty size counts as success without a buffer, and the conversions into buffer_ then
    // return null.
    if (bytes == 0) return true;
    buffer_ = static_cast<uint8_t*>(AlignedAlloc(bytes, 16));
    // The size is already stored, so conversions into a caller's destination still work, and
    // RgbToYuy2 tries the allocation again.
    if (!buffer_) return false;
    capacity_ = bytes;
    return true;
}

void FormatConverter::SetThreadPool(ThreadPool* pool) {
    for (int k = 0; k < jobCount_; ++k) tasks_[k].SetPool(pool);
}

bool FormatConverter::IsKnownFourCC(uint32_t fourCC) {
    return fourCC == kRG32 || fourCC == kRG24 || fourCC == kYUY2 || fourCC == kIYUV || fourCC == kYV12 ||
           fourCC == kNV12;
}

// The stride counts pixels, not bytes, for the packed formats too; the pitch helpers turn it into
// bytes. A picture smaller than the SetSize size is accepted and fills the top left of the padded
// planes.
bool FormatConverter::LayoutFits(uint32_t fourCC, int32_t width, int32_t height, int32_t stride) const {
    if (!IsKnownFourCC(fourCC)) return false;
    if (width < 1 || height < 1 || stride < width || stride > kMaxStride) return false;
    // The casts to unsigned rely on the test above having ruled out negative sides.
    return static_cast<uint32_t>(width) <= width_ && static_cast<uint32_t>(height) <= height_;
}

size_t FormatConverter::SourceBytes(uint32_t fourCC, int32_t width, int32_t height, int32_t stride) {
    if (width < 0 || height < 0 || stride < 0) return 0;
    const size_t h = static_cast<size_t>(height), s = static_cast<size_t>(stride);
    switch (fourCC) {
    case kRG32: return Rgb32Pitch(stride) * h;
    case kRG24: return Rgb24Pitch(stride) * h;
    case kYUY2: return Yuy2Pitch(stride) * h;
    // The second chroma plane starts at 5/4 of the luma size and ends last.
    case kIYUV:
    // For 640 x 480 with stride 640 the second chroma plane starts at 384000 and takes 240 * 320 =
    // 76800 bytes, 460800 in total.
    case kYV12: return s * 5 * h / 4 + (h / 2) * (s / 2);
    // U and V share each chroma row, so it takes a full stride rather than half.
    case kNV12: return s * h + (h / 2) * s;
    default: return 0;
    }
}

// Also refuses an empty SetSize size, since LayoutFits wants sides of at least 1.
bool FormatConverter::OwnFits(uint32_t fourCC, int32_t stride) const {
    return LayoutFits(fourCC, static_cast<int32_t>(width_), static_cast<int32_t>(height_), stride);
}

// ---- RGB to 4:2:0 ----------------------------------------------------------

void FormatConverter::RgbRows(int bytesPerPixel, const uint8_t* source, size_t sourcePitch, int width, int height,
                              uint8_t* destination, bool flip, int firstPair, int pairCount, bool lastRow) const {
    const RowPairFn pair = bytesPerPixel == 4 ? kernels_->rgb32RowPair : kernels_->rgb24RowPair;
    // The output order is Y, V, U. With pw_ = 32 and ph_ = 16 the luma takes 512 bytes, V starts
    // at 512 and U at 640, and the picture ends at 768.
    const size_t pw = pw_, cp = pw_ / 2, plane = static_cast<size_t>(pw_) * ph_;
    uint8_t* y = destination;
    uint8_t* v = destination + plane;
    uint8_t* u = destination + plane * 5 / 4;
    // Output row r takes source row r, or height - 1 - r for a bottom-up
    // source; luma and chroma both count from this picture's height.
    auto row = [&](int r) { return source + sourcePitch * static_cast<size_t>(flip ? height - 1 - r : r); };
    // A pair writes two luma rows and one row of each chroma plane, all placed by k, so bands with
    // separate pairs write separate rows. Bottom-up with height 480, pair 0 reads source rows 479
    // and 478.
    for (int k = firstPair; k < firstPair + pairCount; ++k) {
        const size_t r0 = static_cast<size_t>(2 * k);
        pair(row(2 * k), row(2 * k + 1), width, y + pw * r0, y + pw * (r0 + 1), u + cp * k, v + cp * k);
    }
    // The unpaired row of an odd height gets luma alone, as there are height / 2 chroma rows. With
    // height 5 and a bottom-up source, output row 4 comes from source row 0.
    if (lastRow && (height & 1)) kernels_->rgbLumaRow(row(height - 1), bytesPerPixel, width, y + pw * (height - 1));
}

bool FormatConverter::Rgb32ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                    uint8_t* destination, uint8_t flip) {
    if (!source || !destination || !LayoutFits(kRG32, width, height, stride)) return false;
    RgbRows(4, source, Rgb32Pitch(stride), width, height, destination, flip != 0, 0, height / 2, true);
    return true;
}

// The result belongs to the converter: the next conversion into buffer_ overwrites it, and SetSize
// or a growing RgbToYuy2 frees it.
uint8_t* FormatConverter::Rgb32ToBuffer(const uint8_t* source, int32_t stride, uint8_t flip) {
    if (!source || !buffer_ || !OwnFits(kRG32, stride)) return nullptr;
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    RgbRows(4, source, Rgb32Pitch(stride), w, h, buffer_, flip != 0, 0, h / 2, true);
    return buffer_;
}

// The first rowPairs % n bands take one pair more. Ten pairs in 4 bands give starts 0, 3, 6, 8 and
// counts 3, 3, 2, 2; with fewer pairs than bands the later ones are empty.
void FormatConverter::BandRows(int k, int n, int rowPairs, int* firstPair, int* pairCount) {
    // An invalid band or count yields an empty range, so the caller's loop does nothing.
    if (n < 1 || k < 0 || k >= n || rowPairs < 0) {
        *firstPair = 0;
        *pairCount = 0;
        return;
    }
    const int q = rowPairs / n, r = rowPairs % n;
    if (k < r) {
        *firstPair = k * (q + 1);
        *pairCount = q + 1;
    } else {
        *firstPair = k * q + r;
        *pairCount = q;
    }
}

void FormatConverter::RunBand(ConvertBandJob* job) {
    if (!job || !job->owner) return;
    const FormatConverter& c = *job->owner;
    if (c.bandKind_ != 1) return;
    int first = 0, count = 0;
    // The band is derived from the index and the full height. With height 1 there are no pairs,
    // and the last job still writes the single row.
    BandRows(job->index, c.jobCount_, job->height / 2, &first, &count);
    // The last band also takes the single row of an odd height.
    c.RgbRows(3, job->source, Rgb24Pitch(job->stride), job->width, job->height, job->destination, job->flip != 0,
              first, count, job->index == c.jobCount_ - 1);
}

// Every job gets the whole picture's geometry, because a bottom-up source is addressed from its
// full height. The jobs are shared by the object, so two of these conversions must not overlap on
// one converter.
void FormatConverter::RunRgb24Bands(const uint8_t* source, int width, int height, int stride, uint8_t* destination,
                                    bool flip) {
    bandKind_ = 1;
    for (int k = 0; k < jobCount_; ++k) {
        ConvertBandJob& j = jobs_[k];
        j.source = source;
        j.destination = destination;
        j.width = width;
        j.height = height;
        j.stride = stride;
        j.flip = flip ? 1 : 0;
    }
    RunBands(tasks_.get(), jobCount_);
}

bool FormatConverter::Rgb24ToYuv(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                 uint8_t* destination, uint8_t flip) {
    if (!source || !destination || !LayoutFits(kRG24, width, height, stride)) return false;
    RunRgb24Bands(source, width, height, stride, destination, flip != 0);
    return true;
}

uint8_t* FormatConverter::Rgb24ToBuffer(const uint8_t* source, int32_t stride, uint8_t flip) {
    if (!source || !buffer_ || !OwnFits(kRG24, stride)) return nullptr;
    RunRgb24Bands(source, static_cast<int>(width_), static_cast<int>(height_), stride, buffer_, flip != 0);
    return buffer_;
}

// ---- YUY2 and planar sources ---------------------------------------------------

void FormatConverter::Yuy2Rows(const uint8_t* source, int width, int height, int stride, uint8_t* destination) const {
    const RowPairFn pair = kernels_->yuy2RowPair;
    const size_t pitch = Yuy2Pitch(stride), pw = pw_, cp = pw_ / 2, plane = static_cast<size_t>(pw_) * ph_;
    uint8_t* y = destination;
    uint8_t* v = destination + plane;
    uint8_t* u = destination + plane * 5 / 4;
    for (int k = 0; k < height / 2; ++k) {
        const size_t r0 = static_cast<size_t>(2 * k);
        pair(source + pitch * r0, source + pitch * (r0 + 1), width, y + pw * r0, y + pw * (r0 + 1), u + cp * k,
             v + cp * k);
    }
    // YUY2 stores a luma sample in every even byte, so x = 3 is read from byte 6. As with RGB, the
    // unpaired row brings no chroma.
    if (height & 1) {
        const uint8_t* s = source + pitch * static_cast<size_t>(height - 1);
        uint8_t* d = y + pw * static_cast<size_t>(height - 1);
        for (int x = 0; x < width; ++x) d[x] = s[2 * x];
    }
}

bool FormatConverter::Yuy2ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                   uint8_t* destination) {
    if (!source || !destination || !LayoutFits(kYUY2, width, height, stride)) return false;
    Yuy2Rows(source, width, height, stride, destination);
    return true;
}

uint8_t* FormatConverter::Yuy2ToBuffer(const uint8_t* source, int32_t stride) {
    if (!source || !buffer_ || !OwnFits(kYUY2, stride)) return nullptr;
    Yuy2Rows(source, static_cast<int>(width_), static_cast<int>(height_), stride, buffer_);
    return buffer_;
}

namespace {

// Rows of `width` bytes between pitches; one copy when both sides are packed.
void CopyRows(const uint8_t* source, size_t sourcePitch, uint8_t* destination, size_t destinationPitch, size_t width,
              size_t rows) {
    // Without padding on either side the rows are contiguous, so one copy covers them all;
    // otherwise only width bytes per row are written and the destination's padding stays as it
    // was.
    if (sourcePitch == width && destinationPitch == width) {
        std::memcpy(destination, source, width * rows);
        return;
    }
    for (size_t r = 0; r < rows; ++r) std::memcpy(destination + destinationPitch * r, source + sourcePitch * r, width);
}

} // namespace

void FormatConverter::PlanarCopy(const uint8_t* source, int width, int height, int stride, uint8_t* destination,
                                 bool vFirst) const {
    const size_t s = static_cast<size_t>(stride), h = static_cast<size_t>(height), pw = pw_, cp = pw_ / 2;
    const size_t plane = static_cast<size_t>(pw_) * ph_;
    CopyRows(source, s, destination, pw, static_cast<size_t>(width), h);
    const uint8_t* first = source + s * h;
    // For an odd height this is not the end of the first plane's rows: stride 8 and height 5 put
    // the chroma planes at 40 and 50, while the first uses 2 * 4 = 8 bytes.
    const uint8_t* second = source + s * 5 * h / 4;
    // The output has V before U, so a V-first source keeps its order and a U-first source has its
    // chroma planes swapped.
    const uint8_t* sv = vFirst ? first : second;
    const uint8_t* su = vFirst ? second : first;
    uint8_t* v = destination + plane;
    uint8_t* u = destination + plane * 5 / 4;
    const size_t cs = s / 2, cw = static_cast<size_t>(width / 2);
    CopyRows(sv, cs, v, cp, cw, h / 2);
    CopyRows(su, cs, u, cp, cw, h / 2);
}

bool FormatConverter::Yv12ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                   uint8_t* destination) {
    if (!source || !destination || !LayoutFits(kYV12, width, height, stride)) return false;
    PlanarCopy(source, width, height, stride, destination, true);
    return true;
}

uint8_t* FormatConverter::Yv12ToBuffer(const uint8_t* source, int32_t stride) {
    if (!source || !buffer_ || !OwnFits(kYV12, stride)) return nullptr;
    PlanarCopy(source, static_cast<int>(width_), static_cast<int>(height_), stride, buffer_, true);
    return buffer_;
}

bool FormatConverter::IyuvToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                   uint8_t* destination) {
    if (!source || !destination || !LayoutFits(kIYUV, width, height, stride)) return false;
    PlanarCopy(source, width, height, stride, destination, false);
    return true;
}

bool FormatConverter::Nv12ToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                   uint8_t* destination) {
    if (!source || !destination || !LayoutFits(kNV12, width, height, stride)) return false;
    const SplitChromaFn split = kernels_->splitChroma;
    const size_t s = static_cast<size_t>(stride), h = static_cast<size_t>(height), pw = pw_, cp = pw_ / 2;
    const size_t plane = static_cast<size_t>(pw_) * ph_;
    for (size_t r = 0; r < h; ++r) std::memcpy(destination + pw * r, source + s * r, static_cast<size_t>(width));
    const uint8_t* uv = source + s * h;
    uint8_t* v = destination + plane;
    uint8_t* u = destination + plane * 5 / 4;
    // Each interleaved row is split into one U row and one V row of width / 2 samples; the source
    // advances by a full stride, the outputs by half of pw_.
    for (size_t k = 0; k < h / 2; ++k) split(uv + s * k, width / 2, u + cp * k, v + cp * k);
    return true;
}

// ---- RGB to packed YUY2 ------------------------------------------------------

uint8_t* FormatConverter::RgbToYuy2(int bytesPerPixel, const uint8_t* source, int32_t stride, uint8_t flip,
                                    uint8_t doubled) {
    if (!source || !OwnFits(bytesPerPixel == 4 ? kRG32 : kRG24, stride)) return nullptr;
    // Doubled means that the source itself holds twice height_ rows, all of which are read; no row
    // is repeated.
    const size_t rows = static_cast<size_t>(height_) * (doubled ? 2 : 1);
    const size_t rowBytes = static_cast<size_t>(pw_) * 2;
    // Grown to exactly what is written; it never shrinks before SetSize.
    const size_t need = rowBytes * rows;
    // SetSize leaves room for the plain case. For 720 x 240 it reserves 345600 bytes, while the
    // doubled picture needs 1440 * 480 = 691200 and makes the buffer grow.
    if (!buffer_ || need > capacity_) {
        // The new block is obtained before the old one is freed, so a failure returns null with
        // buffer_ and capacity_ still valid.
        auto* grown = static_cast<uint8_t*>(AlignedAlloc(need, 16));
        if (!grown) return nullptr;
        AlignedFree(buffer_);
        buffer_ = grown;
        capacity_ = need;
    }
    const RgbYuy2RowFn fn = bytesPerPixel == 4 ? kernels_->rgb32Yuy2Row : kernels_->rgb24Yuy2Row;
    const size_t pitch = bytesPerPixel == 4 ? Rgb32Pitch(stride) : Rgb24Pitch(stride);
    const int w = static_cast<int>(width_);
    for (size_t r = 0; r < rows; ++r) {
        // The flip spans all rows, doubled ones included: with 480 rows, source row 0 lands in
        // output row 479.
        const size_t out = flip ? rows - 1 - r : r;
        fn(source + pitch * r, w, buffer_ + rowBytes * out);
    }
    return buffer_;
}

uint8_t* FormatConverter::Rgb24ToYuy2(const uint8_t* source, int32_t stride, uint8_t flip, uint8_t doubled) {
    return RgbToYuy2(3, source, stride, flip, doubled);
}

uint8_t* FormatConverter::Rgb32ToYuy2(const uint8_t* source, int32_t stride, uint8_t flip, uint8_t doubled) {
    return RgbToYuy2(4, source, stride, flip, doubled);
}

// ---- dispatch ----------------------------------------------------------------

bool FormatConverter::ConvertToPlanar(const uint8_t* source, int32_t width, int32_t height, int32_t stride,
                                      uint8_t* destination, uint32_t fourCC, uint8_t flip) {
    // The flip reaches the RGB formats alone; the YUV sources are read from the top down.
    switch (fourCC) {
    case kRG32: return Rgb32ToPlanar(source, width, height, stride, destination, flip);
    case kRG24: return Rgb24ToYuv(source, width, height, stride, destination, flip);
    case kYUY2: return Yuy2ToPlanar(source, width, height, stride, destination);
    case kIYUV: return IyuvToPlanar(source, width, height, stride, destination);
    case kYV12: return Yv12ToPlanar(source, width, height, stride, destination);
    case kNV12: return Nv12ToPlanar(source, width, height, stride, destination);
    default: return false;
    }
}

uint8_t* FormatConverter::ConvertToBuffer(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip) {
    switch (fourCC) {
    case kRG32: return Rgb32ToBuffer(source, stride, flip);
    case kRG24: return Rgb24ToBuffer(source, stride, flip);
    case kYUY2: return Yuy2ToBuffer(source, stride);
    case kYV12: return Yv12ToBuffer(source, stride);
    // IYUV, NV12 and unknown codes return the source pointer unconverted, so a result other than
    // null need not be buffer_.
    default: return const_cast<uint8_t*>(source);
    }
}

uint8_t* FormatConverter::ConvertRgbInput(const uint8_t* source, uint32_t fourCC, int32_t stride, uint8_t flip,
                                          uint8_t doubled) {
    switch (fourCC) {
    case kRG32: return Rgb32ToYuy2(source, stride, flip, doubled);
    case kRG24: return Rgb24ToYuy2(source, stride, flip, doubled);
    // A source that is not RGB passes through unchanged; the cast removes const only to match the
    // return type, so the caller must not assume it may write there.
    default: return const_cast<uint8_t*>(source);
    }
}

} // namespace qz
