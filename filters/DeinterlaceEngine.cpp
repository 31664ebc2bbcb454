#include "filters/DeinterlaceEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/CpuCount.h"
#include "common/DebugLog.h"

namespace qz {

namespace {

const uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
const uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');
const uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');

bool Readable(uint32_t fourCC) { return fourCC == kYV12 || fourCC == kIYUV || fourCC == kYUY2; }

uint8_t* Alloc(size_t bytes) {
    auto* p = static_cast<uint8_t*>(AlignedAlloc(bytes ? bytes : 1));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes ? bytes : 1);
    return p;
}

void Free(uint8_t*& p) {
    AlignedFree(p);
    p = nullptr;
}

void CopyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int rows) {
    for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dstStride, src + r * srcStride, static_cast<size_t>(width));
}

} // namespace

DeinterlaceEngine::DeinterlaceEngine(int workerCount)
    : k_(&DeinterlaceKernelsFor(GlobalCpu().Level())),
      workerCount_(std::clamp(workerCount > 0 ? workerCount : GlobalCpu().WorkerCount(), 1, 64)),
      jobs_(std::make_unique<DeinterlaceJob[]>(static_cast<size_t>(workerCount_))),
      tasks_(std::make_unique<PoolTask[]>(static_cast<size_t>(workerCount_))) {
    for (int i = 0; i < workerCount_; ++i) {
        jobs_[i].index = i;
        jobs_[i].owner = this;
        tasks_[i].Init(&DeinterlaceEngine::WorkerJob, &jobs_[i]);
    }
}

DeinterlaceEngine::~DeinterlaceEngine() { FreeBuffers(); }

void DeinterlaceEngine::SetThreadPool(ThreadPool* pool) {
    for (auto& r : reducers_) r.SetThreadPool(pool);
    for (int i = 0; i < workerCount_; ++i) tasks_[i].SetPool(pool);
}

void DeinterlaceEngine::SetFormat(int w, int h, int ow, int oh, uint8_t fieldPairInput) {
    fieldPairInput_ = fieldPairInput ? 1 : 0;
    width_ = std::max(w, 0);
    frameHeight_ = std::max(h, 0);
    height_ = fieldPairInput_ ? 2 * frameHeight_ : frameHeight_;
    pitch_ = Pad16(std::max(width_, 1));
    paddedHeight_ = Pad16(frameHeight_);
    paddedFieldHeight_ = Pad16(frameHeight_ / 2);
    outputWidth_ = std::max(ow, 0);
    outputHeight_ = fieldPairInput_ ? 2 * std::max(oh, 0) : std::max(oh, 0);
    secondFieldPending_ = 0;
    historyValid_ = 0;
    allocated_ = 0;
    extractionAllocated_ = 0;
}

void DeinterlaceEngine::SetDoubleRate(uint8_t on) {
    if (!doubleRate_ && on && mode_ == 1) historyValid_ = 0;
    doubleRate_ = on ? 1 : 0;
}

bool DeinterlaceEngine::CanDeinterlace() const {
    return !fieldPairInput_ && width_ >= 2 && frameHeight_ >= 4 && (frameHeight_ & 1) == 0;
}

void DeinterlaceEngine::FreeBuffers() {
    for (auto& f : fields_) {
        Free(f.storage);
        f.data = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        Free(fieldU_[i]);
        Free(fieldV_[i]);
    }
    Free(weaveY_);
    Free(weaveU_);
    Free(weaveV_);
    Free(rowScratch_);
    Free(extractBuffer_);
    Free(pairBuffer_);
    allocated_ = 0;
    extractionAllocated_ = 0;
}

bool DeinterlaceEngine::Allocate() {
    FreeBuffers();
    const size_t P = static_cast<size_t>(pitch_);
    const size_t fieldBytes = P * paddedFieldHeight_ * 3 / 2;
    for (auto& f : fields_) {
        f.storage = Alloc(fieldBytes + 2 * kGuard);
        f.data = f.storage + kGuard;
    }
    const size_t chroma = P / 2 * std::max(frameHeight_ / 2, 1);
    for (int i = 0; i < 2; ++i) {
        fieldU_[i] = Alloc(chroma);
        fieldV_[i] = Alloc(chroma);
    }
    weaveY_ = Alloc(P * paddedHeight_);
    weaveU_ = Alloc(P / 2 * paddedHeight_);
    weaveV_ = Alloc(P / 2 * paddedHeight_);
    rowScratch_ = Alloc(8 * P);
    for (auto& r : reducers_) r.SetSize(width_, paddedFieldHeight_);
    allocated_ = 1;
    return true;
}

bool DeinterlaceEngine::AllocateExtraction() {
    Free(extractBuffer_);
    Free(pairBuffer_);
    const size_t P = static_cast<size_t>(pitch_);
    extractBuffer_ = Alloc(P * Pad16(height_) * 3 / 2);
    pairBuffer_ = Alloc(static_cast<size_t>(outputWidth_) * outputHeight_ * 3 / 2);
    extractionAllocated_ = 1;
    return true;
}

// ---- intake ----

bool DeinterlaceEngine::Process(VideoFrame* in, uint32_t stride, int inputHeight, VideoFrame* out,
                                uint8_t outputParity, uint8_t inputParity) {
    if (!in || !out || !in->planes.buffer || !out->planes.buffer) return false;
    if (!CanDeinterlace()) {
        if (DumpInfo()) DebugLog(L"DeinterlaceEngine: %dx%d cannot be deinterlaced", width_, height_);
        return false;
    }
    const uint32_t fourCC = in->fourCC;
    const int s = static_cast<int>(std::min<uint32_t>(stride, 1u << 20));
    if (!Readable(fourCC) || s < width_ || inputHeight < height_ || (fourCC == kYUY2 && (width_ & 1))) {
        if (DumpInfo()) DebugLog(L"DeinterlaceEngine: frame refused (layout %d x %d)", s, inputHeight);
        return false;
    }
    const size_t need = static_cast<size_t>(pitch_) * paddedHeight_ * 3 / 2;
    if (out->PlaneBufferBytes() != 0 && out->PlaneBufferBytes() < need) return false;
    if (!allocated_) Allocate();

    out->CopyProperties(in);
    uint8_t* dst = out->planes.buffer;
    const uint8_t o = outputParity ? 1 : 0, p = inputParity ? 1 : 0;
    const uint8_t* src = in->planes.buffer;

    if (fourCC == kYUY2 && mode_ == 1 && !doubleRate_) {
        ProcessYuy2Direct(src, s, dst);
        return true;
    }
    if (o == p) {
        std::swap(fields_[0], fields_[2]);
        std::swap(fields_[1], fields_[3]);
        Load(src, fourCC, s);
        if (doubleRate_ && inputDenoise_) Denoise();
    }
    if (mode_ == 1)
        ProcessBlend(dst, o, p);
    else if (mode_ == 0)
        ProcessLineDouble(dst, o);
    previousMode_ = mode_;
    previousDoubleRate_ = doubleRate_;
    historyValid_ = 1;
    return true;
}

bool DeinterlaceEngine::Load(const uint8_t* src, uint32_t fourCC, int stride) {
    const int n = height_ / 2, w = width_;
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    if (fourCC == kYUY2) {
        const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(stride);
        for (int k = 0; k < n; ++k)
            for (int f = 0; f < 2; ++f) {
                const uint8_t* r = src + (2 * k + f) * row;
                uint8_t* y = Luma(f) + k * P;
                uint8_t* u = fieldU_[f] + k * C;
                uint8_t* v = fieldV_[f] + k * C;
                for (int x = 0; x < w; ++x) y[x] = r[2 * x];
                for (int i = 0; i < w / 2; ++i) {
                    u[i] = r[4 * i + 1];
                    v[i] = r[4 * i + 3];
                }
            }
        return true;
    }
    // YV12 has V first, IYUV U first; both fields carry the whole chroma.
    const ptrdiff_t S = stride;
    for (int k = 0; k < n; ++k) {
        std::memcpy(Luma(0) + k * P, src + 2 * k * S, static_cast<size_t>(w));
        std::memcpy(Luma(1) + k * P, src + (2 * k + 1) * S, static_cast<size_t>(w));
    }
    const uint8_t* first = src + S * height_;
    const uint8_t* second = src + S * height_ * 5 / 4;
    const uint8_t* sv = fourCC == kIYUV ? second : first;
    const uint8_t* su = fourCC == kIYUV ? first : second;
    for (int f = 0; f < 2; ++f) {
        CopyRows(sv, S / 2, fieldV_[f], C, w / 2, n);
        CopyRows(su, S / 2, fieldU_[f], C, w / 2, n);
    }
    return true;
}

// Each reducer sees one field parity as its frame sequence; the chroma areas
// of the field planes are handed over but never used afterwards.
void DeinterlaceEngine::Denoise() {
    const size_t area = static_cast<size_t>(pitch_) * paddedFieldHeight_;
    for (int f = 0; f < 2; ++f) {
        uint8_t* y = Luma(f);
        reducers_[f].Process(y, y + area * 5 / 4, y + area, denoiseParams_, pitch_, width_, paddedFieldHeight_);
    }
}

// ---- mode 0 stand-in ----

// Line doubling of the output's own field (field A when o is set).
void DeinterlaceEngine::ProcessLineDouble(uint8_t* out, uint8_t o) {
    const int base = o ? 0 : 1, n = height_ / 2;
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    for (int k = 0; k < n; ++k) {
        std::memcpy(out + 2 * k * P, Luma(base) + k * P, static_cast<size_t>(pitch_));
        std::memcpy(out + (2 * k + 1) * P, Luma(base) + k * P, static_cast<size_t>(pitch_));
    }
    uint8_t* ov = out + P * paddedHeight_;
    uint8_t* ou = out + P * paddedHeight_ * 5 / 4;
    CopyRows(fieldV_[base], C, ov, C, width_ / 2, n);
    CopyRows(fieldU_[base], C, ou, C, width_ / 2, n);
}

// ---- mode 1: field blend ----

void DeinterlaceEngine::ProcessBlend(uint8_t* out, uint8_t o, uint8_t p) {
    (void)p;
    const int n = height_ / 2, w = width_, cw = width_ / 2;
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    uint8_t* ov = out + P * paddedHeight_;
    uint8_t* ou = out + P * paddedHeight_ * 5 / 4;
    if (!doubleRate_) {
        BlendFieldsFrame(out);
        for (int r = 0; r < n; ++r) {
            k_->AverageRow(fieldV_[0] + r * C, fieldV_[1] + r * C, ov + r * C, cw);
            k_->AverageRow(fieldU_[0] + r * C, fieldU_[1] + r * C, ou + r * C, cw);
        }
        return;
    }
    // The standing weave: each output refreshes its own field's rows, the
    // others still hold the field just before it in time.
    const bool fresh = !historyValid_ || previousMode_ != 1;
    for (int f = 0; f < 2; ++f) {
        if (!(fresh || (f == 0 ? o == 1 : o == 0))) continue;
        CopyRows(Luma(f), P, weaveY_ + f * P, 2 * P, w, n);
        CopyRows(fieldV_[f], C, weaveV_ + f * C, 2 * C, cw, n);
        CopyRows(fieldU_[f], C, weaveU_ + f * C, 2 * C, cw, n);
    }
    RunBlendStage(weaveY_, out);
    BlendEdgeRows(weaveY_, out, w, height_, pitch_);
    for (int r = 0; r < n; ++r) {
        k_->AverageRow(weaveV_ + 2 * r * C, weaveV_ + (2 * r + 1) * C, ov + r * C, cw);
        k_->AverageRow(weaveU_ + 2 * r * C, weaveU_ + (2 * r + 1) * C, ou + r * C, cw);
    }
}

// blend(weave(A, B)) without forming the weave.
void DeinterlaceEngine::BlendFieldsFrame(uint8_t* out) {
    const int n = height_ / 2, w = width_;
    const ptrdiff_t P = pitch_;
    const uint8_t* A = Luma(0);
    const uint8_t* B = Luma(1);
    for (int k = 0; k < n; ++k) {
        const uint8_t* a = A + k * P;
        const uint8_t* b = B + k * P;
        // Row 2k between field B's rows k - 1 and k; row 0 mirrors row 1.
        k_->BlendRow(k > 0 ? b - P : b, a, k > 0 ? b : a, out + 2 * k * P, w);
        // Row 2k + 1 between field A's rows k and k + 1; the last row mirrors.
        k_->BlendRow(a, b, k + 1 < n ? a + P : b, out + (2 * k + 1) * P, w);
    }
}

void DeinterlaceEngine::BlendEdgeRows(const uint8_t* src, uint8_t* dst, int width, int height, int stride) {
    const ptrdiff_t S = stride;
    const uint8_t* last = src + (height - 1) * S;
    k_->BlendRow(src + S, src, src, dst, width);
    k_->BlendRow(last - S, last, last, dst + (height - 1) * S, width);
}

void DeinterlaceEngine::RunBlendStage(const uint8_t* src, uint8_t* dst) {
    for (int i = 0; i < workerCount_; ++i) {
        DeinterlaceJob& j = jobs_[i];
        j.src = src;
        j.dst = dst;
        j.width = width_;
        j.rows = height_;
        j.srcStride = j.dstStride = pitch_;
    }
    bool queued[64];
    for (int i = 0; i < workerCount_; ++i) {
        queued[i] = tasks_[i].Run();
        // Without a pool that could start, the rows are still done.
        if (!queued[i]) WorkerJob(&jobs_[i]);
    }
    for (int i = 0; i < workerCount_; ++i)
        if (queued[i]) tasks_[i].Wait();
}

void DeinterlaceEngine::WorkerJob(void* job) {
    auto* j = static_cast<DeinterlaceJob*>(job);
    j->owner->BlendRows121(*j);
}

// Rows 1 .. rows - 2 of the blend, this worker's rows interleaved with the
// others'.
void DeinterlaceEngine::BlendRows121(const DeinterlaceJob& j) {
    const ptrdiff_t S = j.srcStride, D = j.dstStride;
    for (int y = j.index + 1; y < j.rows - 1; y += workerCount_) {
        const uint8_t* m = j.src + y * S;
        k_->BlendRow(m - S, m, m + S, j.dst + y * D, j.width);
    }
}

// Every byte of the packed rows is blended with the bytes above and below;
// chroma is the average of the two blended rows of a pair.
void DeinterlaceEngine::ProcessYuy2Direct(const uint8_t* src, int stride, uint8_t* out) {
    const int h = height_, w = width_, bytes = 2 * width_;
    const ptrdiff_t S = 2 * static_cast<ptrdiff_t>(stride), P = pitch_, C = pitch_ / 2;
    uint8_t* ov = out + P * paddedHeight_;
    uint8_t* ou = out + P * paddedHeight_ * 5 / 4;
    uint8_t* b[2] = {rowScratch_, rowScratch_ + 2 * P};
    uint8_t* avg = rowScratch_ + 4 * P;
    for (int r = 0; r < h / 2; ++r) {
        for (int i = 0; i < 2; ++i) {
            const int y = 2 * r + i;
            const uint8_t* m = src + y * S;
            // The edge rows take the one neighbour they have and themselves.
            const uint8_t* above = y == 0 ? m + S : m - S;
            const uint8_t* below = (y == 0 || y + 1 == h) ? m : m + S;
            k_->BlendRow(above, m, below, b[i], bytes);
            uint8_t* dy = out + y * P;
            for (int x = 0; x < w; ++x) dy[x] = b[i][2 * x];
        }
        k_->AverageRow(b[0], b[1], avg, bytes);
        for (int x = 0; x < w / 2; ++x) {
            ou[r * C + x] = avg[4 * x + 1];
            ov[r * C + x] = avg[4 * x + 3];
        }
    }
}

// ---- field processing ----

uint8_t* DeinterlaceEngine::ExtractField(const uint8_t* src, uint32_t fourCC, uint32_t stride, int inputHeight,
                                         uint8_t parity) {
    const int w = width_, h = height_;
    const int s = static_cast<int>(std::min<uint32_t>(stride, 1u << 20));
    if (!src || !Readable(fourCC) || w < 2 || h < 2 || s < w || inputHeight < h) return nullptr;
    if (!extractionAllocated_) AllocateExtraction();
    const int n = h / 2, f16 = Pad16(n);
    const ptrdiff_t P = pitch_, C = pitch_ / 2;
    uint8_t* dy = extractBuffer_;
    uint8_t* dv = dy + P * f16;
    uint8_t* du = dy + P * f16 * 5 / 4;
    const int first = parity ? 0 : 1;
    if (fourCC == kYUY2) {
        const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(s);
        for (int k = 0; k < n; ++k) {
            const uint8_t* r = src + (first + 2 * k) * row;
            for (int x = 0; x < w; ++x) dy[k * P + x] = r[2 * x];
        }
        for (int j = 0; j < n / 2; ++j) {
            const uint8_t* r = src + (first + 4 * j) * row;
            for (int i = 0; i < w / 2; ++i) {
                du[j * C + i] = r[4 * i + 1];
                dv[j * C + i] = r[4 * i + 3];
            }
        }
        return extractBuffer_;
    }
    const ptrdiff_t S = s;
    CopyRows(src + first * S, 2 * S, dy, P, w, n);
    const uint8_t* a = src + S * h;
    const uint8_t* b = src + S * h * 5 / 4;
    const uint8_t* sv = fourCC == kIYUV ? b : a;
    const uint8_t* su = fourCC == kIYUV ? a : b;
    CopyRows(sv + first * (S / 2), S, dv, C, w / 2, n / 2);
    CopyRows(su + first * (S / 2), S, du, C, w / 2, n / 2);
    return extractBuffer_;
}

VideoFrame* DeinterlaceEngine::OutputField(VideoFrame* frame, uint8_t parity) {
    if (!fieldPairInput_ || !frame) return frame;
    const int ow = outputWidth_, oh = outputHeight_;
    const FrameInfo& fi = frame->info;
    const PlaneSet& ps = frame->planes;
    // The picture must be a field of the output size at least.
    if (ow < 2 || oh < 4 || !ps.innerY || !ps.innerU || !ps.innerV || fi.width < ow || fi.height < oh / 2 ||
        fi.pitch < ow) {
        if (DumpInfo()) DebugLog(L"DeinterlaceEngine::OutputField: %dx%d does not fit", fi.width, fi.height);
        return frame;
    }
    if (!extractionAllocated_) AllocateExtraction();
    const ptrdiff_t W = ow, FP = fi.pitch;
    uint8_t* pairY = pairBuffer_;
    uint8_t* pairV = pairBuffer_ + W * oh;
    uint8_t* pairU = pairBuffer_ + W * oh * 5 / 4;
    // The second picture fills the rows the first left, whatever its parity.
    if (!secondFieldPending_) firstFieldEven_ = parity != 0;
    const bool evenRows = secondFieldPending_ ? !firstFieldEven_ : firstFieldEven_;
    const ptrdiff_t offset = evenRows ? 0 : W;
    CopyRows(ps.innerY, FP, pairY + offset, 2 * W, ow, oh / 2);
    CopyRows(ps.innerV, FP / 2, pairV + offset / 2, W, ow / 2, oh / 4);
    CopyRows(ps.innerU, FP / 2, pairU + offset / 2, W, ow / 2, oh / 4);
    if (!secondFieldPending_) {
        secondFieldPending_ = 1;
        return nullptr;
    }
    pairFrame_.info.width = ow;
    pairFrame_.info.height = oh;
    pairFrame_.info.pitch = ow;
    pairFrame_.planes.buffer = pairFrame_.planes.y = pairFrame_.planes.innerY = pairY;
    pairFrame_.planes.u = pairFrame_.planes.innerU = pairU;
    pairFrame_.planes.v = pairFrame_.planes.innerV = pairV;
    secondFieldPending_ = 0;
    return &pairFrame_;
}

} // namespace qz
