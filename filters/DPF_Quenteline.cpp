/*
 * Stretches a picture unevenly across its width and evenly down its height, and can also cut a
 * crop rectangle and scale it back to the full frame. Setters only store values: ComputeGeometry
 * turns the stretch settings into margins, a centre slope and an active strength, so it must run
 * after they or the frame size change, while a crop counts from the next frame. Process then warps
 * from the frame into a work buffer laid out like it, and the result returns to the frame by copy
 * or through the crop resizers. One lock guards geometry, maps and buffers, and is released before
 * the next filter runs.
 */
#include "filters/DPF_Quenteline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "common/CpuCount.h"
#include "filters/StretchWarpKernels.h"
#include "platform/System.h"

namespace qz {
namespace {

// The lower bound keeps the divisors in both map builders above zero; the upper one is the largest
// size a map is built for.
bool MapSizeOk(int n) { return n >= 4 && n <= kStretchMapSize; }

// Truncation toward zero of a single-precision margin, kept inside
// [0, hi] (a degenerate aspect gives an infinite or NaN value).
int32_t TruncMargin(float v, int32_t hi) {
    // Negated so that NaN, which fails every comparison, also gives 0.
    if (!(v > 0.0f)) return 0;
    // Tested before the cast, because converting an infinite or too large float to an integer is
    // undefined.
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(v);
}

// One side's part of margin m, rounded down to the mask's multiple. The two shares add up to 200,
// so the sides together never exceed m: with m = 200 and balance 20, the shares 80 and 120 give 80
// and 120, which ~15 turns into 80 and 112.
int32_t Split(int32_t share, int64_t m, int32_t mask) {
    return static_cast<int32_t>(static_cast<int64_t>(share) * m / 200) & mask;
}

} // namespace

// Maps output columns to source columns symmetrically about the centre. The offset from the centre
// is a linear part of slope s1 plus a quadratic part that grows towards the edges. At d = b the
// two add up to a, so the outer columns land on source columns 0 and iw - 1 whatever the slope.
bool BuildStretchColumnMap(uint16_t* codes, int iw, int width, int s, double centreSlope) {
    if (!MapSizeOk(iw) || !MapSizeOk(width)) return false;
    const double a = (iw - 1) / 2.0, b = (width - 1) / 2.0;
    const double s0 = a / b;
    // s is a percentage: 0 keeps the even slope s0 and makes c zero, so the map is linear; 100
    // uses centreSlope in full.
    const double s1 = s0 + s * (centreSlope - s0) / 100;
    const double c = a - s1 * b;
    const double D = (1 + b) * b;
    int32_t prev = 0;
    for (int i = 0; i < width; ++i) {
        const double d = std::fabs(i - b);
        const double off = s1 * d + c * d * (d + 1) / D;
        const double x = i < b ? a - off : a + off;
        const int32_t p = static_cast<int32_t>(x * 256);
        // High byte: whole source columns moved since the previous output column. Low 7 bits: the
        // fraction in 1/128, forced odd. Going from 1.5 (p = 384) to 2.75 (p = 704) gives step 1
        // and fraction 96, stored as 97.
        codes[i] = static_cast<uint16_t>(((((p >> 8) - (prev >> 8)) & 255) << 8) | ((p >> 1) & 127) | 1);
        prev = p;
    }
    return true;
}

// Even spacing in the same code format, but without the forced low bit. With ih = 5 and height =
// 9, row 3 gives p = 384: source row 1, fraction 64. The last row falls exactly on ih - 1 with
// fraction 0.
bool BuildStretchRowMap(uint16_t* codes, int ih, int height) {
    if (!MapSizeOk(ih) || !MapSizeOk(height)) return false;
    int64_t prev = 0;
    for (int j = 0; j < height; ++j) {
        // 64-bit: j * (ih - 1) * 256 passes 2^31 above 2897 rows.
        const int64_t p = static_cast<int64_t>(j) * (ih - 1) * 256 / (height - 1);
        codes[j] = static_cast<uint16_t>(((((p >> 8) - (prev >> 8)) & 255) << 8) | ((p >> 1) & 127));
        prev = p;
    }
    return true;
}

DPF_Quenteline::DPF_Quenteline() : IDPFilter(L"DPF_QZSK") {
    kernels_ = &StretchWarpKernelsFor(GlobalCpu().Level());
}

DPF_Quenteline::~DPF_Quenteline() {
    AlignedFree(workBuffer_);
    lumaResizer_.FreeBuffers();
    chromaResizer_.FreeBuffers();
}

bool DPF_Quenteline::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IQZSK") != 0) return false;
    *out = static_cast<IQZSK*>(this);
    return true;
}

uint32_t DPF_Quenteline::SetFrameInfo(const FrameInfo* fi) {
    if (!fi) return 1;
    std::lock_guard<CriticalSection> g(mapLock_);
    width_ = fi->width;
    height_ = fi->height;
    // Made again at the next frame that needs it, at that frame's layout.
    if (fi->height != workHeight_ || fi->pitch != workPitch_) {
        AlignedFree(workBuffer_);
        workBuffer_ = nullptr;
        workBytes_ = 0;
        workPitch_ = workHeight_ = 0;
    }
    lumaResizer_.FreeBuffers();
    chromaResizer_.FreeBuffers();
    // A usable crop is at least 4 wide, so the cleared key cannot match and the next RescaleCrop
    // calls Init on the freed resizers.
    std::fill(std::begin(resizerKey_), std::end(resizerKey_), 0);
    return 1;
}

// Compares the output shape W:H with the aspect A:B by cross products. For 1920 x 1080 against
// 4:3, P = 4320 and Q = 5760, a ratio of 0.75. A 640-wide frame then has M = 160; amount 50 makes
// it 80, and balance 0 gives each side 40, rounded down to 32. The slope is 0.75.
void DPF_Quenteline::ComputeGeometry(int32_t w, int32_t h) {
    std::lock_guard<CriticalSection> g(mapLock_);
    const int32_t tw = targetWidth_.load(), th = targetHeight_.load();
    // A target of -1 means that the caller's size is used for that direction.
    const int64_t W = tw != -1 ? tw : w, H = th != -1 ? th : h;
    const int32_t setting = strengthSetting_.load();
    // With a setting of 0 the aspect is the output shape itself, so P equals Q and no margin is
    // cut.
    const int64_t A = setting != 0 ? aspectX_.load() : W, B = setting != 0 ? aspectY_.load() : H;
    const int64_t P = H * A, Q = W * B;
    // The host's balance is clamped here: outside -100..100 one side's
    // margin would go negative (and 100 - balance can overflow).
    const int32_t amount = amount_.load(), balance = std::clamp(balance_.load(), -100, 100);
    StretchMargins m;
    double slope = 1.0;
    if (P != Q) {
        if (P < Q) {
            int64_t M = TruncMargin(static_cast<float>(width_) *
                                        (1.0f - static_cast<float>(P) / static_cast<float>(Q)), width_);
            M = std::clamp<int64_t>(M * amount / 100, 0, width_);
            m.left = Split(100 - balance, M, ~15);
            m.right = Split(100 + balance, M, ~15);
        } else {
            int64_t M = TruncMargin(static_cast<float>(height_) *
                                        (1.0f - static_cast<float>(Q) / static_cast<float>(P)), height_);
            // Capped at half the height, so at least half the rows remain.
            M = std::clamp<int64_t>(M * amount / 100, 0, height_ / 2);
            m.top = Split(100 - balance, M, ~3);
            m.bottom = Split(100 + balance, M, ~3);
        }
        // The share of rows kept is the source step per output row; times P / Q it becomes the
        // step per column wanted at the centre.
        slope = (static_cast<double>(height_ - m.top - m.bottom) / height_) *
                (static_cast<double>(P) / static_cast<double>(Q));
    }
    // Before any frame size (0 / 0), or with a degenerate aspect.
    if (!std::isfinite(slope)) slope = 1.0;
    margins_ = m;
    strength_ = std::clamp(setting, 0, 100);
    centreSlope_ = std::clamp(slope, 0.0, 2.0);
    // The maps are rebuilt by Warp at the next frame, not here.
    mapsDirty_ = true;
}

// Stores the settings only; the active strength and margins stay as they are until ComputeGeometry
// runs. With s = 0 the aspect is stored as 0, which is what GetParams then returns.
void DPF_Quenteline::SetParams(int32_t ax, int32_t ay, int32_t s, int32_t amount, int32_t balance) {
    std::lock_guard<CriticalSection> g(mapLock_);
    aspectX_.store(s == 0 ? 0 : ax);
    aspectY_.store(s == 0 ? 0 : ay);
    strengthSetting_.store(s);
    amount_.store(amount);
    balance_.store(balance);
}

void DPF_Quenteline::GetParams(int32_t* ax, int32_t* ay, int32_t* s, int32_t* amount, int32_t* balance) {
    std::lock_guard<CriticalSection> g(mapLock_);
    if (ax) *ax = aspectX_.load();
    if (ay) *ay = aspectY_.load();
    if (s) *s = strengthSetting_.load();
    if (amount) *amount = amount_.load();
    if (balance) *balance = balance_.load();
}

void DPF_Quenteline::SetTargetSize(int32_t w, int32_t h) {
    std::lock_guard<CriticalSection> g(mapLock_);
    targetWidth_.store(w);
    targetHeight_.store(h);
}

void DPF_Quenteline::SetCrop(int32_t l, int32_t t, int32_t r, int32_t b) {
    // Negative values would read before the work buffer.
    std::lock_guard<CriticalSection> g(mapLock_);
    // Rounded down to even values, so that the half-size chroma planes can be cut at the same
    // place.
    cropLeft_.store(std::max(l, 0) & ~1);
    cropTop_.store(std::max(t, 0) & ~1);
    cropRight_.store(std::max(r, 0) & ~1);
    cropBottom_.store(std::max(b, 0) & ~1);
}

// True only for a real crop: a rectangle as large as the frame does not count. The sums are 64-bit
// because the stored values can be as large as an int32.
bool DPF_Quenteline::CropUsable(int w, int h) const {
    // The 4-tap kernel needs 4 samples each way.
    const int64_t cw = int64_t{w} - cropLeft_.load() - cropRight_.load();
    const int64_t ch = int64_t{h} - cropTop_.load() - cropBottom_.load();
    return cw >= 4 && ch >= 4 && (cw != w || ch != h);
}

// Judges the crop by the size last described; Process tests it again with the frame's own size.
void DPF_Quenteline::NeedsProcessing(uint8_t* out) {
    if (!out) return;
    std::lock_guard<CriticalSection> g(mapLock_);
    *out = strength_ != 0 || CropUsable(width_, height_) ? 1 : 0;
}

StretchMargins DPF_Quenteline::Margins() {
    std::lock_guard<CriticalSection> g(mapLock_);
    return margins_;
}
double DPF_Quenteline::CentreSlope() {
    std::lock_guard<CriticalSection> g(mapLock_);
    return centreSlope_;
}
int32_t DPF_Quenteline::ActiveStrength() {
    std::lock_guard<CriticalSection> g(mapLock_);
    return strength_;
}

// Grows but never shrinks, and does not keep the old contents. On failure the buffer is null with
// size 0, and Process passes the frame on unchanged.
bool DPF_Quenteline::EnsureWorkBuffer(int pitch, int height) {
    // Laid out like the frame: luma rows at its pitch over its padded
    // height, then V and U at half the pitch.
    const size_t bytes = static_cast<size_t>(pitch) * Pad16(height) * 3 / 2;
    if (bytes > workBytes_) {
        AlignedFree(workBuffer_);
        workBuffer_ = static_cast<uint8_t*>(AlignedAlloc(bytes, 16));
        workBytes_ = workBuffer_ ? bytes : 0;
        if (!workBuffer_) return false;
    }
    workPitch_ = pitch;
    workHeight_ = height;
    return true;
}

namespace {
struct Planes {
    uint8_t *y, *u, *v;
};
// V comes before U. With pitch 640 and a padded height of 480, V starts at 307200, U at 384000,
// and the end is 460800.
Planes WorkPlanes(uint8_t* buffer, int pitch, int height) {
    const size_t luma = static_cast<size_t>(pitch) * Pad16(height);
    return {buffer, buffer + luma * 5 / 4, buffer + luma};
}
} // namespace

// Copies the visible picture only, leaving the rest of each row alone; chroma sizes round up for
// odd frames.
void DPF_Quenteline::CopyWork(VideoFrame& frame, bool toFrame) {
    const int w = frame.info.width, h = frame.info.height, pitch = frame.info.pitch;
    const Planes work = WorkPlanes(workBuffer_, pitch, h);
    const PlaneSet& p = frame.planes;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, cp = pitch / 2;
    for (int j = 0; j < h; ++j) {
        uint8_t* f = p.innerY + static_cast<ptrdiff_t>(j) * pitch;
        uint8_t* b = work.y + static_cast<ptrdiff_t>(j) * pitch;
        std::memcpy(toFrame ? f : b, toFrame ? b : f, w);
    }
    for (int j = 0; j < ch; ++j) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(j) * cp;
        std::memcpy(toFrame ? p.innerU + o : work.u + o, toFrame ? work.u + o : p.innerU + o, cw);
        std::memcpy(toFrame ? p.innerV + o : work.v + o, toFrame ? work.v + o : p.innerV + o, cw);
    }
}

// Writes the stretched picture to the work buffer and only reads the frame, so a false return
// leaves the frame intact. The caller must hold mapLock_ and have called EnsureWorkBuffer for this
// frame.
bool DPF_Quenteline::Warp(VideoFrame& frame) {
    const int w = frame.info.width, h = frame.info.height, pitch = frame.info.pitch;
    const StretchMargins m = margins_;
    // The margins come from the described size, and the frame may be smaller, so they are checked
    // against the frame itself.
    if (w > kStretchMapSize || h > kStretchMapSize || m.left < 0 || m.top < 0 || m.right < 0 || m.bottom < 0 ||
        m.left >= w || m.right >= w || m.top >= h || m.bottom >= h || m.left + m.right >= w ||
        m.top + m.bottom >= h)
        return false;
    if (w != mapWidth_ || h != mapHeight_) {
        mapWidth_ = w;
        mapHeight_ = h;
        mapsDirty_ = true;
    }
    const int iw = w - m.left - m.right, ih = h - m.top - m.bottom;
    if (mapsDirty_) {
        // Cleared before building, so a failed build is not repeated for each frame but waits for
        // a new size or geometry.
        mapsDirty_ = false;
        mapsValid_ = BuildStretchColumnMap(columnCodes_, iw, w, strength_, centreSlope_) &&
                     BuildStretchRowMap(rowCodes_, ih, h);
        if (mapsValid_) {
            // Adding up the steps turns the codes into absolute source positions; the clamp keeps
            // them inside the inner picture.
            int32_t x = 0;
            for (int i = 0; i < w; ++i) {
                x += columnCodes_[i] >> 8;
                columnX_[i] = std::clamp(x, 0, iw - 1);
                columnF_[i] = static_cast<int16_t>(columnCodes_[i] & 127);
            }
            int32_t y = 0;
            for (int j = 0; j < h; ++j) {
                y += rowCodes_[j] >> 8;
                rowY_[j] = std::clamp(y, 0, ih - 1);
                rowF_[j] = static_cast<int16_t>(rowCodes_[j] & 127);
            }
        }
    }
    // Old maps never serve a new geometry.
    if (!mapsValid_) return false;

    const PlaneSet& p = frame.planes;
    const Planes work = WorkPlanes(workBuffer_, pitch, h);
    const ptrdiff_t ls = pitch, cs = pitch / 2;
    // Left margins are multiples of 16 and top margins of 4, so halving them for chroma is exact.
    const uint8_t* srcY = p.innerY + m.top * ls + m.left;
    const uint8_t* srcU = p.innerU + (m.top / 2) * cs + m.left / 2;
    const uint8_t* srcV = p.innerV + (m.top / 2) * cs + m.left / 2;
    for (int j = 0; j < h; ++j) {
        // The second row is the one below, or the last inner row again at the bottom edge.
        const int y = rowY_[j], y1 = std::min(y + 1, ih - 1);
        kernels_->LumaRow(srcY + y * ls, srcY + y1 * ls, rowF_[j], iw, columnX_, columnF_, temp_[0],
                          work.y + j * ls, w);
    }
    const bool main = w % 16 == 0 && iw % 16 == 0 && h >= 8 && !forceGeneral_.load();
    const int ciw = (iw + 1) / 2, cLast = (ih - 1) / 2, cOut = (w + 1) / 2;
    for (int mrow = 0; mrow < (h + 1) / 2; ++mrow) {
        // Chroma row m is the one computed for luma row 2m + 1.
        const int j = std::min(2 * mrow + 1, h - 1);
        const int y = rowY_[j], y1 = std::min(y + 1, ih - 1), fy = rowF_[j];
        uint8_t* outU = work.u + mrow * cs;
        uint8_t* outV = work.v + mrow * cs;
        if (main) {
            // A source luma row's chroma: its own row when even, the average
            // of the two around it when odd (clamped to the inner picture).
            auto rows = [&](int r, int& r0, int& r1) {
                // Row 5 gives chroma rows 2 and 3, row 4 gives row 2 twice.
                r0 = (r & 1) ? (r - 1) / 2 : r / 2;
                r1 = (r & 1) ? std::min((r + 1) / 2, cLast) : r0;
            };
            int a0, a1, b0, b1;
            rows(y, a0, a1);
            rows(y1, b0, b1);
            kernels_->ChromaRowMain(srcU + a0 * cs, srcU + a1 * cs, srcU + b0 * cs, srcU + b1 * cs, fy, ciw,
                                    columnX_, temp_[1], outU, cOut);
            kernels_->ChromaRowMain(srcV + a0 * cs, srcV + a1 * cs, srcV + b0 * cs, srcV + b1 * cs, fy, ciw,
                                    columnX_, temp_[2], outV, cOut);
        } else {
            // Here luma row 5 gives chroma rows 2 and 3, and the luma row's own fraction is passed
            // along with them.
            const int r0 = std::min(y >> 1, cLast), r1 = std::min((y >> 1) + 1, cLast);
            kernels_->ChromaRowGeneral(srcU + r0 * cs, srcU + r1 * cs, fy, ciw, columnX_, columnF_, temp_[1], outU,
                                       cOut);
            kernels_->ChromaRowGeneral(srcV + r0 * cs, srcV + r1 * cs, fy, ciw, columnX_, columnF_, temp_[2], outV,
                                       cOut);
        }
    }
    return true;
}

// Needs the whole picture, warped or copied, in the work buffer: it reads from there and
// overwrites the frame.
void DPF_Quenteline::RescaleCrop(VideoFrame& frame) {
    const int w = frame.info.width, h = frame.info.height, pitch = frame.info.pitch;
    const int cl = cropLeft_.load(), ct = cropTop_.load();
    const int cw = w - cl - cropRight_.load(), ch = h - ct - cropBottom_.load();
    // Tables are made again only when the rectangle or the frame changes.
    const int32_t key[5] = {cw, ch, w, h, pitch};
    if (!std::equal(std::begin(key), std::end(key), resizerKey_)) {
        lumaResizer_.Init(cw, ch, pitch, pitch, w, h, pitch);
        chromaResizer_.Init(cw / 2, ch / 2, pitch / 2, pitch / 2, w / 2, h / 2, pitch / 2);
        std::copy(std::begin(key), std::end(key), resizerKey_);
    }
    const Planes work = WorkPlanes(workBuffer_, pitch, h);
    const ptrdiff_t cs = pitch / 2;
    const PlaneSet& p = frame.planes;
    // The source starts at the crop corner: with left 8, top 60 and pitch 640 that is byte 38408
    // in luma and 9604 in chroma.
    lumaResizer_.Scale(work.y + static_cast<ptrdiff_t>(ct) * pitch + cl, p.innerY, PlaneResizer::KernelLanczos2, 0);
    chromaResizer_.Scale(work.v + cs * (ct / 2) + cl / 2, p.innerV, PlaneResizer::KernelBilinear, 0);
    chromaResizer_.Scale(work.u + cs * (ct / 2) + cl / 2, p.innerU, PlaneResizer::KernelBilinear, 0);
}

void DPF_Quenteline::Process(VideoFrame* frame) {
    if (!frame) return;
    {
        // Held for the whole filtering step, so settings cannot change between the crop test and
        // its use.
        std::lock_guard<CriticalSection> g(mapLock_);
        VideoFrame& f = *frame;
        const int w = f.info.width, h = f.info.height, pitch = f.info.pitch;
        const bool picture = f.planes.innerY && f.planes.innerU && f.planes.innerV && w > 0 && h > 0 && pitch >= w;
        const bool crop = picture && CropUsable(w, h);
        if (picture && (strength_ != 0 || crop) && EnsureWorkBuffer(pitch, h)) {
            // A warp that cannot run leaves the frame as it came (then
            // cropped like an unwarped one).
            const bool warped = strength_ != 0 && Warp(f);
            if (warped && crop) {
                // The warped picture is already in the work buffer, so it is scaled straight into
                // the frame without a copy.
                RescaleCrop(f);
            } else if (warped) {
                CopyWork(f, true);
            } else if (crop) {
                // The resizers read from the work buffer, so the unwarped frame has to be copied
                // there first.
                CopyWork(f, false);
                RescaleCrop(f);
            }
        }
    }
    // Outside the lock, and reached for every frame that is not null, changed or not.
    if (next) next->Process(frame);
}

} // namespace qz
