// The host interface under a byte stream: each input creates a shell, plays
// a sequence of IDPShell calls decoded from the bytes, and deletes the shell,
// often with frames still held.
//
// The host obeys the contract of shell/IDPShell.h, so whatever goes wrong is
// the library's: its buffers are exactly as large as the layout it declares
// (a layout outside every limit gets a token buffer the library must refuse
// to read), it reads both ends of every row of each delivered picture, it
// keeps a queued-path frame only until it sets its freeEvent (holding at
// most two while it plays, any number while paused), it never touches a
// frame after Reset or delete, never calls Drain, Reset or SetFrameInfo from
// the callback, and makes no intake or drain call while paused.
//
// Overlays: the host sets a geometry (any sides, negative and oversize
// ones included) and hands in records whose picture is exactly the image
// width x height x 4 bytes of the geometry it last set, as it must; the
// queue's count and its newest entry are checked after each admission.
//
// One host input plugs in here once its code exists: the record file (a
// call that hands the loader the next bytes of the input as the file).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "pipeline/VornProcess.h"
#include "shell/DPShell.h"
#include "shell/IDPShell.h"
#include "tests/fuzz/FuzzBytes.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using qz::FrameInfo;
using qz::IDPShell;
using qz::MakeFourCC;
using qz::VideoFrame;
using qz::fuzz::FuzzBytes;

constexpr int kMaxCalls = 48;
constexpr int kMaxSide = 8192;
constexpr int kMaxStride = 1 << 18;
// Pictures the host is willing to make, to keep one input's memory bounded.
constexpr int64_t kMaxFramePixels = int64_t{1} << 20;
constexpr int64_t kMaxOutputPixels = int64_t{1} << 21;
constexpr int64_t kMaxHostBufferBytes = int64_t{1} << 24;
// The pixel work one input may ask for: frame and output sizes set, host
// pictures made and handed in, and pictures delivered back. Pixel work costs
// the same whatever the control path, so past this the input has shown what
// it can; it keeps every run of an instrumented build well under a second.
// A side of 2 or 8192 stays reachable, only not with many rows at once.
constexpr int64_t kMaxWork = int64_t{1} << 21;
// Frames handed in per input: each costs a dispatch whatever its size.
constexpr int kMaxFramesIn = 256;
constexpr int kMaxHeldWhilePlaying = 2;
// Overlay geometry the host is willing to make: the library keeps 15
// entries of the image and display size.
constexpr int64_t kMaxOverlayPixels = int64_t{1} << 18;
constexpr int64_t kMaxOverlayDisplayPixels = int64_t{1} << 20;

const uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');
const uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
const uint32_t kNV12 = MakeFourCC('N', 'V', '1', '2');
const uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
const uint32_t kRG24 = MakeFourCC('R', 'G', '2', '4');
const uint32_t kRG32 = MakeFourCC('R', 'G', '3', '2');

const int32_t kSides[] = {16, 32, 48, 64, 2, 1, 17, 33, 95, 0, -1, 8192, 8193, 176, 320, 1920, 1080, 240, 120, INT_MAX,
                          INT_MIN, 24, 18, 1088};
const int32_t kBoundaries[] = {0, 1, -1, 2, 3, 15, 16, 17, 31, 32, 33, 64, 100, 127, 128, 255, 256, 257, 1000,
                               8191, 8192, 8193, 16384, 65535, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
const uint32_t kFourCCs[] = {kIYUV, kIYUV, kYV12, kNV12, kYUY2, kRG24, kRG32, 0, MakeFourCC('Y', 'U', 'V', '9')};
const int32_t kRates[] = {0, 60, 24, 25, 30, 50, 59, 120, 240, 1, -1, 1000, INT_MAX, INT_MIN};
const int64_t kIntervals[] = {416667, 400000, 333667, 166833, 0, 1, -1, 10000000, INT64_MAX, INT64_MIN};

bool InFrameLimits(int32_t w, int32_t h) { return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide; }

// The host's own arithmetic on extreme values saturates or wraps instead of
// overflowing.
int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
int32_t Padded(int32_t v) { return Saturate((static_cast<int64_t>(v) + 15) & ~int64_t{15}); }
int64_t WrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// A picture the host is willing to make: sides within the limits but too
// many pixels lose rows, so both sides' extremes are still reached.
void CapPixels(int32_t w, int32_t* h, int64_t maxPixels) {
    if (InFrameLimits(w, *h) && static_cast<int64_t>(w) * *h > maxPixels)
        *h = static_cast<int32_t>(std::max<int64_t>(1, maxPixels / w));
}

// Bytes of a host picture of the format and layout (h rows, up to twice the
// frame limit for doubled input); -1 for a layout no host buffer could
// describe.
int64_t HostBytes(uint32_t fourCC, int32_t w, int32_t h, int32_t stride) {
    if (!InFrameLimits(w, std::max(1, h / 2)) || h < 1 || stride < w || stride > kMaxStride) return -1;
    const int64_t s = stride, hh = h;
    if (fourCC == kRG32) return 4 * s * hh;
    if (fourCC == kRG24) return ((3 * s + 3) & ~int64_t{3}) * hh;
    if (fourCC == kYUY2) return 2 * s * hh;
    if (fourCC == kNV12) return s * hh + (hh / 2) * s;
    // The second chroma plane starts at five quarters of the luma plane.
    if (fourCC == kIYUV || fourCC == kYV12) return s * 5 * hh / 4 + (hh / 2) * (s / 2);
    return -1;
}

// An exactly sized host buffer with a pattern; a token buffer when the
// layout cannot be real, which the library must not read. A real layout
// too large for this host is not made: the host skips the call.
struct HostBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    bool tooLarge = false;
    HostBuffer(uint32_t fourCC, int32_t w, int32_t h, int32_t stride, uint8_t seed) {
        int64_t n = HostBytes(fourCC, w, h, stride);
        tooLarge = n > kMaxHostBufferBytes;
        if (n < 1 || tooLarge) n = 1;
        bytes.reset(new uint8_t[static_cast<size_t>(n)]);
        // One period of the pattern, then copies: a byte loop over a buffer of
        // a wide stride took most of an instrumented run.
        constexpr int64_t kPeriod = 4099;
        uint8_t period[kPeriod];
        for (int64_t i = 0; i < kPeriod; ++i) period[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + seed);
        for (int64_t i = 0; i < n; i += kPeriod)
            std::memcpy(bytes.get() + i, period, static_cast<size_t>(std::min(kPeriod, n - i)));
    }
    uint8_t* Data() { return bytes.get(); }
};

// What a player does with the pictures it is given: looks at every sample
// of the picture the frame describes.
uint32_t ReadPicture(const VideoFrame* f) {
    const int w = f->info.width, h = f->info.height, pitch = f->info.pitch;
    QZ_FUZZ_CHECK(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && pitch >= w, "delivered %dx%d pitch %d", w, h,
                  pitch);
    QZ_FUZZ_CHECK(f->planes.innerY && f->planes.innerU && f->planes.innerV, "delivered %dx%d frame without planes", w,
                  h);
    uint32_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = f->planes.innerY + static_cast<ptrdiff_t>(y) * pitch;
        sum += row[0] + row[w - 1];
    }
    const int cw = w / 2, ch = h / 2;
    for (const uint8_t* plane : {f->planes.innerU, f->planes.innerV})
        for (int y = 0; y < ch && cw > 0; ++y) {
            const uint8_t* row = plane + static_cast<ptrdiff_t>(y) * (pitch / 2);
            sum += row[0] + row[cw - 1];
        }
    return sum;
}

// The host: its callback, the frames it holds, and what it knows of its own
// frames. As the pipeline's probe it learns which frames are output frames
// of the queued path: each passes through a worker's job before delivery.
class Host : public qz::VornProcess::Probe {
public:
    void OnJobStart(int, VideoFrame* f) override {
        std::lock_guard<std::mutex> g(m_);
        queuedFrames_.insert(f);
    }

    static int Callback(void* context, VideoFrame* frame) { return static_cast<Host*>(context)->Take(frame); }

    // Everything else (the shell's intake frames, the host's field frame, a
    // chain filter's own frame) comes from the direct path: usable only
    // during the callback, never held. A new intake frame may sit where an
    // output frame was.
    void SetIntakeFrames(std::vector<VideoFrame*> frames) {
        std::lock_guard<std::mutex> g(m_);
        for (VideoFrame* f : frames) queuedFrames_.erase(f);
        intakeFrames_ = std::move(frames);
    }
    void SetFieldFrame(VideoFrame* f) { fieldFrame_.store(f); }

    void SetKeep(int keep) {
        std::lock_guard<std::mutex> g(m_);
        keep_ = std::clamp(keep, 0, kMaxHeldWhilePlaying);
        while (static_cast<int>(held_.size()) > keep_ && !paused_) ReleaseOldest();
    }
    void Pause() {
        std::lock_guard<std::mutex> g(m_);
        paused_ = true;
    }
    // Resuming gives back what was kept beyond the playing limit, and all
    // of it when no frame can come any more.
    void Resume() {
        std::lock_guard<std::mutex> g(m_);
        paused_ = false;
        while (static_cast<int>(held_.size()) > (receiving_ ? keep_ : 0)) ReleaseOldest();
    }
    // A player keeps its newest frames only while newer ones come: one that
    // stops taking frames gives back what it holds (unless paused, until it
    // resumes). Frames held for good would stall the library once its queue
    // comes round to them.
    void SetReceiving(bool receiving) {
        std::lock_guard<std::mutex> g(m_);
        receiving_ = receiving;
        if (!receiving_ && !paused_)
            while (!held_.empty()) ReleaseOldest();
    }
    bool Paused() {
        std::lock_guard<std::mutex> g(m_);
        return paused_;
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> g(m_);
        while (!held_.empty()) ReleaseOldest();
    }
    // After Reset or before delete: the frames are the library's again.
    void Forget() {
        std::lock_guard<std::mutex> g(m_);
        held_.clear();
        paused_ = false;
    }

private:
    int Take(VideoFrame* f) {
        QZ_FUZZ_CHECK(f != nullptr, "null frame delivered");
        ++deliveries_;
        sink_ += ReadPicture(f);
        deliveredPixels_ += static_cast<int64_t>(f->info.width) * f->info.height;
        std::lock_guard<std::mutex> g(m_);
        const bool direct = f == fieldFrame_.load() || std::this_thread::get_id() == hostThread_ ||
                            std::find(intakeFrames_.begin(), intakeFrames_.end(), f) != intakeFrames_.end() ||
                            queuedFrames_.count(f) == 0;
        // A call already under way when the callback went holds nothing.
        if (!direct && receiving_ && (paused_ || keep_ > 0)) {
            held_.push_back(f);
            while (!paused_ && static_cast<int>(held_.size()) > keep_) ReleaseOldest();
        } else {
            f->freeEvent.Set();
        }
        return 1;
    }
    // Under m_. A held frame must still be intact when it is given back.
    void ReleaseOldest() {
        VideoFrame* f = held_.front();
        held_.pop_front();
        sink_ += ReadPicture(f);
        f->freeEvent.Set();
    }

    const std::thread::id hostThread_ = std::this_thread::get_id();
    std::vector<VideoFrame*> intakeFrames_;
    std::unordered_set<VideoFrame*> queuedFrames_;
    std::atomic<VideoFrame*> fieldFrame_{nullptr};
    std::mutex m_;
    std::deque<VideoFrame*> held_;
    int keep_ = 0;
    bool paused_ = false;
    bool receiving_ = true;
    std::atomic<uint32_t> sink_{0};
    std::atomic<int> deliveries_{0};
    std::atomic<int64_t> deliveredPixels_{0};

public:
    int Deliveries() const { return deliveries_.load(); }
    int64_t DeliveredPixels() const { return deliveredPixels_.load(); }
    int Held() {
        std::lock_guard<std::mutex> g(m_);
        return static_cast<int>(held_.size());
    }
};

const char* const kCallNames[22] = {
    "SetFrameInfo", "SetInputLayout", "DeliverProgressiveFrame", "DeliverFrame", "ProcessFields", "SetFrameRate",
    "SetOutputSize", "SetCompareMode", "Reset", "Drain", "DrainAndStop", "feature setter", "overlay",
    "hold frames", "pause or resume", "output callback", "chain call or getter", "still or source mode",
    "ConvertRgbInput", "PrepareOutputFrame", "stream", "release held frames"};

// One input's session with one shell.
class Session {
public:
    Session(FuzzBytes& in, IDPShell* shell) : in_(in), shell_(shell) {
        info_ = FrameInfo{};
        interval_ = in_.Pick(kIntervals);
    }

    void Run() {
        // QZ_FUZZ_TRACE=1 names each call: the way to turn a failing input
        // into a call sequence.
        static const bool trace = std::getenv("QZ_FUZZ_TRACE") != nullptr;
        for (int call = 0; call < kMaxCalls && !in_.Empty(); ++call) {
            const int op = in_.Byte() % 22;
            if (trace) std::fprintf(stderr, "call %d: %s\n", call, kCallNames[op]);
            Step(op);
            if (trace) std::fprintf(stderr, "  layout %dx%d/%d, frame %dx%d, %lld work, %d frames out, %d held\n",
                                    iw_, ih_, stride_, info_.width, info_.height,
                                    static_cast<long long>(work_), host_.Deliveries(), host_.Held());
        }
    }

private:
    void Step(int op) {
        switch (op) {
        case 0: SetFrameInfo(); break;
        case 1: SetInputLayout(); break;
        case 2: Progressive(in_.Pick(kFourCCs)); break;
        case 3: Interlaced(false); break;
        case 4: Interlaced(true); break;
        case 5: shell_->SetFrameRate(in_.Pick(kRates)); break;
        case 6: SetOutputSize(); break;
        case 7: shell_->SetCompareMode(in_.Bool() ? in_.Byte() % 9 : in_.U32()); break;
        case 8: Reset(); break;
        case 9: if (!Paused()) shell_->Drain(); break;
        case 10: if (!Paused()) shell_->DrainAndStop(); break;
        case 11: Setter(); break;
        case 12: Overlay(); break;
        case 13: host_.SetKeep(in_.Byte() % (kMaxHeldWhilePlaying + 1)); break;
        case 14: if (in_.Bool()) host_.Pause(); else host_.Resume(); break;
        case 15: Callback(); break;
        case 16: ChainCall(); break;
        case 17: Modes(); break;
        case 18: ConvertRgb(); break;
        case 19: PrepareOutput(); break;
        case 20: Stream(); break;
        case 21: host_.ReleaseAll(); break;
        }
    }

    int32_t Side() { return in_.Pick(kSides); }
    int32_t Boundary() { return in_.Bool() ? in_.Pick(kBoundaries) : in_.I32(); }
    // A paused player neither feeds nor drains: it may hold every frame.
    bool Paused() { return host_.Paused(); }

    void SetFrameInfo() {
        FrameInfo fi;
        fi.width = Side();
        fi.height = Side();
        CapPixels(fi.width, &fi.height, kMaxFramePixels);
        const int32_t pw = Padded(fi.width), ph = Padded(fi.height);
        const int32_t strides[] = {pw, Saturate(int64_t{pw} + 16), fi.width, Saturate(2 * int64_t{pw}), 16384, 16385,
                                   INT_MAX, 0, -1, Saturate(int64_t{pw} - 16)};
        const int32_t heights[] = {ph, Saturate(int64_t{ph} + 16), fi.height, Saturate(2 * int64_t{ph}), 16384, 16385,
                                   INT_MAX, 0, -1, Saturate(int64_t{ph} - 16)};
        fi.bufferStride = in_.Pick(strides);
        fi.bufferHeight = in_.Pick(heights);
        fi.pitch = in_.Bool() ? pw : Boundary();
        const uint8_t outputs = in_.Byte();
        fi.outputWidth = outputs & 1 ? Side() : fi.width;
        fi.outputHeight = outputs & 2 ? Side() : fi.height;
        CapPixels(fi.outputWidth, &fi.outputHeight, kMaxOutputPixels);
        if (outputs & 4) {
            fi.warpParamA = Boundary();
            fi.warpParamB = Boundary();
        }
        fi.fieldParity = in_.Bool() ? -1 : in_.Byte() % 3;
        fi.fieldOrder = in_.Byte() % 3;
        fi.sideBuffers = in_.Byte() & 1;
        // The library sets up buffers of the frame and output sizes: cheaper
        // per pixel than processing them.
        if (!Spend((Pixels(fi.width, fi.height) + Pixels(fi.outputWidth, fi.outputHeight)) / 4)) return;
        const uint32_t ok = shell_->SetFrameInfo(&fi);
        if (ok) info_ = fi;
        NoteIntakeFrame();
    }

    void NoteIntakeFrame() {
        qz::FrameQueue& q = static_cast<qz::DPShell*>(shell_)->IntakeQueue();
        std::vector<VideoFrame*> frames;
        {
            std::lock_guard<qz::CriticalSection> g(q.lock);
            for (int i = 0; i < q.Count(); ++i) frames.push_back(q.At(i));
        }
        host_.SetIntakeFrames(std::move(frames));
    }

    void SetInputLayout() {
        const uint8_t how = in_.Byte() % 4;
        if (how == 0) {
            // The frame's own layout, the usual host.
            iw_ = info_.width;
            ih_ = info_.height;
            stride_ = in_.Bool() ? info_.width : Padded(info_.width);
        } else {
            iw_ = how == 1 ? info_.width : Side();
            ih_ = how == 1 ? Side() : Side();
            const int32_t strides[] = {iw_, Padded(iw_), Saturate(int64_t{iw_} + 1), Saturate(int64_t{iw_} - 1), 0, -1,
                                       Saturate(2 * int64_t{iw_}), kMaxStride, kMaxStride + 1, INT_MAX, 1400000000};
            stride_ = in_.Pick(strides);
        }
        shell_->SetInputLayout(iw_, ih_, stride_);
    }

    // Pays for pixel work of that many units out of the input's budget
    // (shared with the pictures delivered back); false, paying nothing,
    // when it would run over.
    bool Spend(int64_t units) {
        if (work_ + units + host_.DeliveredPixels() > kMaxWork) return false;
        work_ += units;
        return true;
    }
    static int64_t Pixels(int32_t w, int32_t h) {
        return InFrameLimits(w, h) ? static_cast<int64_t>(w) * h : 0;
    }
    // A frame handed in: the larger of the host picture and the frame the
    // library makes of it, and the host's buffer bytes (made and filled
    // here, read there).
    bool SpendFrame(uint32_t fourCC, int32_t w, int32_t h, int32_t stride) {
        if (framesIn_ >= kMaxFramesIn) return false;
        ++framesIn_;
        const int64_t bytes = std::max<int64_t>(0, HostBytes(fourCC, w, h, stride));
        return Spend(std::max(Pixels(w, h), Pixels(info_.width, info_.height)) + std::min(bytes, kMaxHostBufferBytes) / 8);
    }

    void StampTimes(VideoFrame* f) {
        const uint8_t how = in_.Byte() % 8;
        switch (how) {
        case 0: clock_ = WrapAdd(INT64_MAX, -(interval_ / 2)); break;
        case 1: clock_ = INT64_MIN; break;
        case 2: clock_ = WrapAdd(clock_, WrapMul(-3, interval_)); break;
        case 3: f->startTime = clock_; f->stopTime = clock_; return;
        default: break;
        }
        f->startTime = clock_;
        f->stopTime = WrapAdd(clock_, interval_);
        clock_ = f->stopTime;
    }

    void Progressive(uint32_t fourCC) {
        if (Paused() || !SpendFrame(fourCC, iw_, ih_, stride_)) return;
        HostBuffer buffer(fourCC, iw_, ih_, stride_, in_.Byte());
        if (buffer.tooLarge) return;
        VideoFrame f;
        f.info = info_;
        f.planes.buffer = buffer.Data();
        f.fourCC = fourCC;
        f.hostWord = in_.Byte();
        StampTimes(&f);
        shell_->DeliverProgressiveFrame(&f, in_.Byte() & 1);
        f.planes.buffer = nullptr;
    }

    // DeliverFrame, or ProcessFields on the host's thread.
    void Interlaced(bool fields) {
        if (Paused()) return;
        const uint32_t fourCC = in_.Bool() ? kIYUV : in_.Pick(kFourCCs);
        if (!SpendFrame(fourCC, iw_, ih_, stride_)) return;
        HostBuffer buffer(fourCC, iw_, ih_, stride_, in_.Byte());
        if (buffer.tooLarge) return;
        VideoFrame f;
        f.info = info_;
        f.info.fieldOrder = in_.Byte() & 1;
        f.planes.buffer = buffer.Data();
        f.fourCC = fourCC;
        StampTimes(&f);
        if (fields) {
            host_.SetFieldFrame(&f);
            shell_->ProcessFields(&f);
            host_.SetFieldFrame(nullptr);
        } else {
            shell_->DeliverFrame(&f);
        }
        f.planes.buffer = nullptr;
    }

    // A run of frames of the frame's own layout, enough to reach the
    // conversion cycles.
    void Stream() {
        const int n = 1 + in_.Byte() % 24;
        const uint8_t seed = in_.Byte();
        for (int i = 0; i < n; ++i) {
            if (Paused() || !SpendFrame(kIYUV, iw_, ih_, stride_)) return;
            HostBuffer buffer(kIYUV, iw_, ih_, stride_, static_cast<uint8_t>(seed + 5 * i));
            if (buffer.tooLarge) return;
            VideoFrame f;
            f.info = info_;
            f.planes.buffer = buffer.Data();
            f.fourCC = kIYUV;
            f.startTime = clock_;
            f.stopTime = WrapAdd(clock_, 416667);
            clock_ = f.stopTime;
            shell_->DeliverProgressiveFrame(&f, 0);
            f.planes.buffer = nullptr;
        }
    }

    void SetOutputSize() {
        int32_t w = in_.Bool() ? Side() : Boundary();
        int32_t h = in_.Bool() ? Side() : Boundary();
        CapPixels(w, &h, kMaxOutputPixels);
        const bool keep = in_.Bool();
        if (!Spend(Pixels(w, h) / 4)) return;
        shell_->SetOutputSize(w, h, keep);
    }

    void Reset() {
        shell_->Reset();
        host_.Forget();
    }

    void Callback() {
        switch (in_.Byte() % 3) {
        case 0: shell_->SetOutputCallback(nullptr, nullptr); host_.SetReceiving(false); break;
        case 1: shell_->SetOutputCallback(&host_, nullptr); host_.SetReceiving(false); break;
        default: shell_->SetOutputCallback(&host_, &Host::Callback); host_.SetReceiving(true); break;
        }
    }

    void Setter() {
        const int32_t v = Boundary();
        const uint8_t b = static_cast<uint8_t>(v);
        switch (in_.Byte() % 26) {
        case 0: shell_->SetEnhanceEnabled(b); break;
        case 1: shell_->SetEnhanceLevel(v); break;
        case 2: shell_->SetDeinterlaceOptions(b); break;
        case 3: shell_->SetFilmMode(static_cast<uint32_t>(v)); break;
        case 4: shell_->SetCompareDivider(static_cast<uint32_t>(v)); break;
        case 5: shell_->SetStabilizerEnabled(b); break;
        case 6: {
            const float strengths[] = {static_cast<float>(v) / 1000.0f, -1e30f, 1e30f, 0.0f,
                                       std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
            shell_->SetStabilizerLevel(v, in_.Pick(strengths));
            break;
        }
        case 7: shell_->SetStabilizerSkipDrain(b); break;
        case 8: shell_->SetStabilizerSideBySide(static_cast<uint32_t>(v)); break;
        case 9: shell_->SetStretchParams(v, Boundary(), Boundary(), Boundary(), Boundary()); break;
        case 10: shell_->SetStretchTargetSize(v, Boundary()); break;
        case 11: shell_->SetStretchCrop(v, Boundary(), Boundary(), Boundary()); break;
        case 12: shell_->ComputeStretchGeometry(v, Boundary()); break;
        case 13: shell_->SetAutoLightEnabled(b); break;
        case 14: shell_->SetAutoLightLevel(v); break;
        case 15: shell_->SetSaturationEnabled(b); break;
        case 16: shell_->SetSaturationLevel(static_cast<uint32_t>(v)); break;
        case 17: shell_->SetFileDenoiserEnabled(b); break;
        case 18: shell_->SetFileDenoiserStrength(v); break;
        case 19: shell_->EnableStereo(b); break;
        case 20: shell_->SetStereoStrength(static_cast<uint32_t>(v)); break;
        case 21: shell_->SetStereoMode(in_.Bool() ? static_cast<uint32_t>(v) % 3 : static_cast<uint32_t>(v)); break;
        case 22: shell_->SetFlatOverlay(b); break;
        case 23: shell_->SetStereoRendererFlag(b); shell_->SetStereoRendererFlagEx(b, in_.Byte()); break;
        case 24:
            shell_->SetExPair(static_cast<uint32_t>(v), in_.U32());
            shell_->SetExFlag2(b); shell_->SetExFlag3(b); shell_->SetExFlag4(b); shell_->SetExFlag5(b);
            shell_->SetExOption7(static_cast<uint32_t>(v));
            break;
        default: {
            // A path of up to 600 characters, terminated.
            std::vector<wchar_t> path(1 + in_.U16() % 600, L'a');
            for (size_t i = 0; i + 1 < path.size(); ++i) {
                const uint8_t c = in_.Byte();
                path[i] = c % 5 == 0 ? L'\\' : c % 7 == 0 ? L'.' : static_cast<wchar_t>(L'a' + c % 26);
            }
            path.back() = 0;
            shell_->SetSourceName(in_.Bool() ? path.data() : nullptr);
            break;
        }
        }
    }

    // Sometimes a geometry, then a record with a picture of the size the
    // last geometry declares (a token when its image size is not one a
    // picture can have: the library must not read it).
    void Overlay() {
        if (in_.Byte() % 4) {
            qz::OverlayGeometry g;
            g.imageWidth = in_.Bool() ? Side() : Boundary();
            g.imageHeight = in_.Bool() ? Side() : Boundary();
            CapPixels(g.imageWidth, &g.imageHeight, kMaxOverlayPixels);
            g.displayWidth = in_.Bool() ? Side() : Boundary();
            g.displayHeight = in_.Bool() ? Side() : Boundary();
            CapPixels(g.displayWidth, &g.displayHeight, kMaxOverlayDisplayPixels);
            const bool set = in_.Byte() % 8 != 0;
            // Entries of the image size, prepared at the display size.
            if (set && !Spend((Pixels(g.imageWidth, g.imageHeight) + Pixels(g.displayWidth, g.displayHeight)) / 4))
                return;
            shell_->SetOverlayRect(set ? &g : nullptr);
            if (set) overlay_ = g;
        }
        const bool sized = InFrameLimits(overlay_.imageWidth, overlay_.imageHeight);
        const int64_t pixels = sized ? static_cast<int64_t>(overlay_.imageWidth) * overlay_.imageHeight : 1;
        // Mostly transparent with opaque runs, so that bands form.
        std::vector<uint8_t> image(static_cast<size_t>(4 * pixels), in_.Byte());
        const int runs = in_.Byte() % 6;
        for (int i = 0; i < runs && sized; ++i) {
            const int64_t at = static_cast<int64_t>(in_.U32() % static_cast<uint32_t>(pixels));
            const int64_t len = std::min<int64_t>(pixels - at, 1 + in_.U16() % 4096);
            const uint8_t alpha = in_.Byte(), y = in_.Byte();
            for (int64_t k = at; k < at + len; ++k) {
                image[static_cast<size_t>(4 * k + 2)] = y;
                image[static_cast<size_t>(4 * k + 3)] = alpha;
            }
        }
        if (in_.Bool())
            for (int64_t k = 0; k < pixels && sized; ++k) image[static_cast<size_t>(4 * k + 3)] = 0;
        qz::OverlayImageRecord r;
        r.image = in_.Byte() % 8 ? image.data() : nullptr;
        r.sticky = in_.Byte() & 1;
        r.startTime = in_.Bool() ? clock_ : in_.I64();
        r.endTime = in_.Bool() ? WrapAdd(clock_, WrapMul(10, interval_)) : in_.I64();
        const bool withRecord = in_.Byte() % 8 != 0;
        if (withRecord && sized && !Spend(pixels)) return;
        const int usedBefore = UsedOverlays();
        shell_->AddOverlay(withRecord ? &r : nullptr);
        CheckOverlays(withRecord ? &r : nullptr, sized, usedBefore);
    }

    qz::OverlayQueue& Overlays() { return static_cast<qz::DPShell*>(shell_)->Pipeline()->Overlays(); }
    int UsedOverlays() {
        std::lock_guard<std::mutex> g(Overlays().lock);
        return Overlays().usedCount;
    }

    // The queue keeps its 15 entries, counts at most 15 in use, and an
    // admitted record is the newest entry, byte for byte.
    void CheckOverlays(const qz::OverlayImageRecord* r, bool sized, int usedBefore) {
        qz::OverlayQueue& q = Overlays();
        std::lock_guard<std::mutex> g(q.lock);
        QZ_FUZZ_CHECK(q.Count() == qz::OverlayQueue::kEntries, "%d overlay entries", q.Count());
        QZ_FUZZ_CHECK(q.usedCount >= 0 && q.usedCount <= qz::OverlayQueue::kEntries, "%d overlays in use",
                      q.usedCount);
        const qz::OverlayBitmap* e = q.At(0);
        if (!sized || overlay_.imageWidth < 1 || overlay_.imageHeight < 1) {
            QZ_FUZZ_CHECK(!e->HasBuffers(), "overlay entry with buffers for an image size %dx%d",
                          overlay_.imageWidth, overlay_.imageHeight);
            return;
        }
        if (!r || !r->image || q.usedCount < 1 || !e->HasBuffers()) return;
        const size_t bytes = static_cast<size_t>(e->width) * static_cast<size_t>(e->height) * 4;
        QZ_FUZZ_CHECK(e->width == overlay_.imageWidth && e->height == overlay_.imageHeight,
                      "entry %dx%d for geometry %dx%d", e->width, e->height, overlay_.imageWidth,
                      overlay_.imageHeight);
        // With fewer than 15 in use before (picks on other threads only lower
        // the count) the record was admitted or re-timed the newest entry.
        if (usedBefore < qz::OverlayQueue::kEntries)
            QZ_FUZZ_CHECK(std::memcmp(e->image, r->image, bytes) == 0,
                          "newest overlay entry is not the record just added (%d in use before)", usedBefore);
        for (int i = 0; i < e->bandCount; ++i) {
            const qz::OverlayPoint tl = e->bandTopLeft[static_cast<size_t>(i)];
            const qz::OverlayPoint br = e->bandBottomRight[static_cast<size_t>(i)];
            QZ_FUZZ_CHECK(tl.x >= 0 && tl.y >= 0 && br.x < e->width && br.y < e->height && tl.x <= br.x &&
                              tl.y <= br.y,
                          "band %d (%d,%d)-(%d,%d) of %dx%d", i, tl.x, tl.y, br.x, br.y, e->width, e->height);
        }
    }

    // The chain operations, placeholders and getters.
    void ChainCall() {
        uint32_t u = 0, u2 = 0;
        uint8_t b = 0;
        int32_t a[5] = {};
        switch (in_.Byte() % 12) {
        case 0: shell_->ReleaseHistory(); break;
        case 1: shell_->Reserved14(); shell_->Reserved16(); shell_->Reserved18(); break;
        case 2: shell_->DiscardQueued(); break;
        case 3: shell_->GetOutputSize(&u, &u2); shell_->GetOutputSize(nullptr, nullptr); break;
        case 4: shell_->GetProcessingActive(&u); shell_->GetProcessingActive(nullptr); break;
        case 5: {
            int32_t state[4] = {Boundary(), Boundary(), Boundary(), Boundary()};
            shell_->UpdateQualityLevel(state);
            break;
        }
        case 6:
            shell_->GetSharpenLevel(&u); shell_->GetArtifactLevel(&u); shell_->GetCompareMode(&u);
            shell_->GetStereoStrength(&u); shell_->GetAutoLightLevel(&u);
            break;
        case 7:
            shell_->GetStabilizerEnabled(&b); shell_->GetAutoLightEnabled(&b); shell_->GetFileDenoiserEnabled(&b);
            shell_->StretchNeedsProcessing(&b); shell_->IsFrameRateOn(); shell_->IsEnhanceOn();
            break;
        case 8: shell_->GetStretchParams(&a[0], &a[1], &a[2], &a[3], &a[4]); break;
        case 9:
            shell_->Placeholder19(); shell_->Placeholder66(in_.U16()); shell_->Placeholder90(&b);
            shell_->Placeholder93(&b); shell_->Placeholder98(&b); shell_->Placeholder118(&b); shell_->Placeholder131();
            break;
        case 10: shell_->SetReservedFlag(in_.U32()); break;
        default: {
            void* out = nullptr;
            shell_->QueryInterface(L"IVornProcessDVD", &out);
            shell_->Connect(nullptr);
            break;
        }
        }
    }

    void Modes() {
        const uint32_t v = in_.Bool() ? in_.Byte() % 5 : in_.U32();
        if (in_.Bool()) shell_->SetStillMode(v);
        else shell_->SetSourceMode(v);
    }

    // RGB of the frame's size at the declared stride; doubled input has
    // twice the rows.
    void ConvertRgb() {
        const uint32_t fourCC = in_.Bool() ? kRG32 : in_.Bool() ? kRG24 : in_.Pick(kFourCCs);
        const uint8_t seed = in_.Byte(), flip = in_.Byte() & 1, doubled = in_.Byte() & 1;
        const int32_t rows = doubled ? Saturate(2 * int64_t{info_.height}) : info_.height;
        if (!SpendFrame(fourCC, info_.width, rows, stride_)) return;
        HostBuffer buffer(fourCC, info_.width, rows, stride_, seed);
        if (buffer.tooLarge) return;
        shell_->ConvertRgbInput(buffer.Data(), fourCC, flip, doubled);
    }

    // A host frame of its own with planes that fit what it describes.
    void PrepareOutput() {
        int32_t w = Side(), h = Side();
        CapPixels(w, &h, kMaxFramePixels);
        if (!InFrameLimits(w, h) || !Spend(Pixels(w, h))) return;
        const int32_t pitch = in_.Bool() ? Padded(w) : w + in_.Byte() % 16;
        std::vector<uint8_t> planes(static_cast<size_t>(pitch) * h + 2 * static_cast<size_t>(pitch / 2) * ((h + 1) / 2) + 1);
        VideoFrame f;
        f.info.width = w;
        f.info.height = h;
        f.info.pitch = pitch;
        f.planes.buffer = planes.data();
        f.planes.y = f.planes.innerY = planes.data();
        f.planes.v = f.planes.innerV = planes.data() + static_cast<size_t>(pitch) * h;
        f.planes.u = f.planes.innerU = f.planes.innerV + static_cast<size_t>(pitch / 2) * ((h + 1) / 2);
        const uint8_t value = in_.Byte();
        const bool field = in_.Bool();
        VideoFrame* out = shell_->PrepareOutputFrame(&f, value, field);
        // The first field of a pair is kept until its second arrives: null then.
        QZ_FUZZ_CHECK(out != nullptr || field, "PrepareOutputFrame returned null");
        f.planes = qz::PlaneSet{};
    }

    FuzzBytes& in_;
    IDPShell* shell_;
    Host host_;
    FrameInfo info_;
    int32_t iw_ = 0, ih_ = 0, stride_ = 0;
    int64_t interval_ = 416667;
    int64_t clock_ = 0;
    // The geometry last set (the library keeps its image size).
    qz::OverlayGeometry overlay_;
    int64_t work_ = 0;
    int framesIn_ = 0;

public:
    Host& HostSide() { return host_; }
    void Start() {
        static_cast<qz::DPShell*>(shell_)->Pipeline()->SetProbe(&host_);
        shell_->SetOutputCallback(&host_, &Host::Callback);
        NoteIntakeFrame();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    uint32_t status = 1;
    IDPShell* shell = CreateVornShell(&status, static_cast<int8_t>(in.Byte()));
    QZ_FUZZ_CHECK(shell != nullptr && status == 0, "CreateVornShell failed with status %u", status);
    const bool releaseBeforeDelete = in.Bool();
    {
        Session session(in, shell);
        session.Start();
        session.Run();
        // Delete with or without frames held; the host stops using them.
        if (releaseBeforeDelete) {
            session.HostSide().Resume();
            session.HostSide().ReleaseAll();
        }
        session.HostSide().Forget();
        delete shell;
    }
    return 0;
}
