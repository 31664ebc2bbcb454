#include "tools/FrameSink.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace qz::cli {

namespace {

constexpr int kPoolSize = 6;
constexpr char kFrameLine[] = "FRAME\n";
constexpr size_t kFrameLineBytes = sizeof kFrameLine - 1;
constexpr int64_t kUnitsPerSecond = 10000000; // 100 ns
// Below this a picture is copied on the calling thread alone: waking the
// helpers would cost more than they save.
constexpr size_t kBandCopyBytes = size_t{1} << 19;

} // namespace

FrameSink::FrameSink(SinkConfig config) : cfg_(std::move(config)) {
    for (int i = 0; i < kPoolSize; ++i) {
        storage_.push_back(std::make_unique<Picture>());
        free_.push_back(storage_.back().get());
    }
}

FrameSink::~FrameSink() {
    // A std::thread that is still joinable when destroyed terminates the process, so the writer is
    // joined here if Finish was not called.
    if (writer_.joinable()) Finish(inputEnd_);
}

bool FrameSink::Start() {
    try {
        if (cfg_.copyHelpers > 0) {
            bands_ = std::make_unique<BandCopy>(cfg_.copyHelpers);
            choice_ = HelperChoice(bands_->Helpers());
        }
        writer_ = std::thread(&FrameSink::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

int FrameSink::Callback(void* context, VideoFrame* frame) {
    return static_cast<FrameSink*>(context)->OnFrame(frame);
}

int FrameSink::OnFrame(VideoFrame* f) {
    if (!f) return 0;
    const int w = f->info.width, h = f->info.height, pitch = f->info.pitch;
    const bool readable = f->planes.innerY && f->planes.innerU && f->planes.innerV && w >= 2 && h >= 2 &&
                          w % 2 == 0 && h % 2 == 0 && pitch >= w;
    if (!readable) {
        ++unreadable_;
        f->freeEvent.Set();
        return 0;
    }

    Picture* p = nullptr;
    bool copyAll = false;
    // The pipeline's dispatcher took a queued-path frame's freeEvent.
    const bool queuedPath = !f->freeEvent.IsSet();
    {
        std::unique_lock<std::mutex> lock(m_);
        // A host holds at most two frames while it plays: a third waits
        // until the writer gives one back, which needs nothing of the
        // library. Copying it instead cost the output thread a frame's copy
        // and the writer the memory traffic, where the writer was the limit.
        freeCv_.wait(lock, [&] {
            return !free_.empty() && (!queuedPath || copyAll_ || failed_ || held_.load() < kMaxHeld);
        });
        p = free_.back();
        free_.pop_back();
        copyAll = copyAll_;
    }
    p->width = w;
    p->height = h;
    p->start = f->startTime;
    const uint8_t* const planes[3] = {f->planes.innerY, f->planes.innerU, f->planes.innerV};
    if (!copyAll && held_.load() < kMaxHeld && queuedPath) {
        // Nothing touches a queued-path frame before we set its freeEvent
        // again, so it is written where it lies.
        ++held_;
        p->held = f;
        std::copy(planes, planes + 3, p->planes);
        p->pitch = pitch;
    } else {
        // The library waits for this call (a direct-path frame is ours only
        // until it returns): the copy goes in bands over the helpers.
        CopyPicture(p, planes, pitch, bands_.get());
        // Copied out: the library may reuse the frame from here on.
        f->freeEvent.Set();
    }

    {
        std::lock_guard<std::mutex> lock(m_);
        queue_.push_back(p);
    }
    queueCv_.notify_one();
    ++delivered_;
    return 1;
}

// "FRAME\n" and the picture into the entry's own bytes; in bands over the
// helpers when given and the picture is large enough to gain by it.
void FrameSink::CopyPicture(Picture* p, const uint8_t* const planes[3], int pitch, BandCopy* bands) {
    const int w = p->width, h = p->height;
    const size_t bytes = kFrameLineBytes + PictureBytes(w, h);
    if (p->bytes.size() != bytes) p->bytes.resize(bytes);
    uint8_t* dst = p->bytes.data();
    std::memcpy(dst, kFrameLine, kFrameLineBytes);
    dst += kFrameLineBytes;
    const int cw = w / 2, ch = h / 2, cp = pitch / 2;
    const PlaneCopy copies[3] = {{planes[0], dst, w, h, pitch},
                                 {planes[1], dst + static_cast<size_t>(w) * h, cw, ch, cp},
                                 {planes[2], dst + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch, cw, ch, cp}};
    if (bands && bytes >= kBandCopyBytes) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        bands->Copy(copies, 3, choice_.Next(now));
        return;
    }
    for (const PlaneCopy& c : copies) {
        const uint8_t* src = c.source;
        uint8_t* out = c.destination;
        for (int y = 0; y < c.rows; ++y, src += c.pitch, out += c.width) std::memcpy(out, src, c.width);
    }
}

// A held frame becomes a copy and goes back to the library.
void FrameSink::KeepCopy(Picture* p) {
    if (!p || !p->held) return;
    CopyPicture(p, p->planes, p->pitch, nullptr);
    p->held->freeEvent.Set();
    p->held = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_); // a waiting callback has checked or sleeps
        --held_;
    }
    freeCv_.notify_all();
}

void FrameSink::ReleaseFrames() {
    std::unique_lock<std::mutex> lock(m_);
    copyAll_ = true;
    freeCv_.notify_all(); // a callback waiting for a held frame copies now
    if (!writer_.joinable() || finishing_) return;
    releaseAsked_ = true;
    released_ = false;
    queueCv_.notify_one();
    releasedCv_.wait(lock, [this] { return released_; });
}

void FrameSink::Finish(int64_t inputEnd) {
    {
        std::lock_guard<std::mutex> lock(m_);
        inputEnd_ = inputEnd;
        finishing_ = true;
    }
    queueCv_.notify_one();
    if (writer_.joinable()) writer_.join();
}

void FrameSink::Run() {
    for (;;) {
        Picture* p = nullptr;
        bool release = false;
        {
            std::unique_lock<std::mutex> lock(m_);
            queueCv_.wait(lock, [this] { return !queue_.empty() || finishing_ || releaseAsked_; });
            if (!queue_.empty()) {
                p = queue_.front();
                queue_.pop_front();
            } else if (releaseAsked_) {
                releaseAsked_ = false;
                release = true;
            } else {
                break;
            }
        }
        if (release) {
            // Everything queued is written; only the frame kept for repeats is left.
            KeepCopy(last_);
            {
                std::lock_guard<std::mutex> lock(m_);
                released_ = true;
            }
            releasedCv_.notify_all();
            continue;
        }
        Handle(p);
    }
    int64_t end = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        end = inputEnd_;
    }
    if (!failed_ && headerWritten_ && cfg_.retime && last_) {
        for (const int64_t total = Slot(end); nextSlot_ < total && !failed_; ++nextSlot_) {
            WritePicture(last_);
            ++repeated_;
        }
    }
    // A stream without frames still gets its header.
    if (!failed_ && !headerWritten_) WriteHeader(cfg_.header.width, cfg_.header.height);
    Release(last_);
    last_ = nullptr;
}

void FrameSink::Handle(Picture* p) {
    if (failed_) {
        // Nothing is written any more, so nothing is kept for repeats: a
        // frame held here would stall the pipeline's next dispatch for good.
        Release(p);
        Release(last_);
        last_ = nullptr;
        return;
    }
    if (!headerWritten_) WriteHeader(p->width, p->height);
    if (p->width != outWidth_ || p->height != outHeight_) {
        ++mismatched_;
        Release(p);
        return;
    }
    const int64_t slot = cfg_.retime ? Slot(p->start) : nextSlot_;
    const bool shown = slot >= nextSlot_;
    if (!shown) {
        ++dropped_;
    } else if (cfg_.retime) {
        // Slots before this frame show the previous one (the first frame
        // also covers any slots before it).
        Picture* fill = last_ ? last_ : p;
        for (; nextSlot_ < slot && !failed_; ++nextSlot_) {
            WritePicture(fill);
            ++repeated_;
        }
    }
    // The previous frame is not written again: it goes back before this
    // one is written, so that the library's next frame can come meanwhile.
    Release(last_);
    last_ = nullptr;
    if (shown) {
        WritePicture(p);
        ++nextSlot_;
    }
    last_ = p;
    if (failed_) {
        Release(last_);
        last_ = nullptr;
    }
}

// First output slot at or after `time`; a thousandth of a slot of slack
// absorbs the rounding of the library's 100 ns times.
int64_t FrameSink::Slot(int64_t time) const {
    if (time <= 0) return 0;
    // The 128-bit type keeps time multiplied by the rate from overflowing.
    const __int128 unit = static_cast<__int128>(cfg_.header.rate.den) * kUnitsPerSecond;
    const __int128 x = static_cast<__int128>(time) * cfg_.header.rate.num - unit / 1000;
    if (x <= 0) return 0;
    // Rounds up. At 30000/1001 fps, time 333667 lies just past slot 1; the slack brings it back
    // under, so the result is 1 and not 2.
    return static_cast<int64_t>((x + unit - 1) / unit);
}

void FrameSink::WriteHeader(int width, int height) {
    // The frames delivered decide the size; the summary line reports it.
    Y4mHeader h = cfg_.header;
    h.width = width;
    h.height = height;
    // Keep the display aspect when the picture is scaled to another shape.
    const std::string err = ScaleAspect(cfg_.header.aspect, cfg_.inputWidth, cfg_.inputHeight, width, height, &h.aspect);
    if (!err.empty()) {
        Fail(err);
        return;
    }
    outWidth_ = width;
    outHeight_ = height;
    headerWritten_ = true;
    const std::string line = FormatY4mHeader(h);
    if (WriteAll(line.data(), line.size())) goodBytes_ += line.size();
}

void FrameSink::WritePicture(Picture* p) {
    if (failed_) return;
    if (p->held) {
        if (!WritePieces(p)) return;
        goodBytes_ += kFrameLineBytes + PictureBytes(p->width, p->height);
    } else {
        if (!WriteAll(p->bytes.data(), p->bytes.size())) return;
        goodBytes_ += p->bytes.size();
    }
    ++written_;
}

// A held frame straight from the library's planes: whole planes when their
// pitch is the width, else row by row.
bool FrameSink::WritePieces(Picture* p) {
    std::vector<iovec>& v = p->pieces;
    v.clear();
    v.push_back({const_cast<char*>(kFrameLine), kFrameLineBytes});
    auto add = [&v](const uint8_t* plane, int width, int rows, int pitch) {
        if (pitch == width) {
            v.push_back({const_cast<uint8_t*>(plane), static_cast<size_t>(width) * static_cast<size_t>(rows)});
            return;
        }
        for (int y = 0; y < rows; ++y)
            v.push_back({const_cast<uint8_t*>(plane + static_cast<ptrdiff_t>(y) * pitch), static_cast<size_t>(width)});
    };
    add(p->planes[0], p->width, p->height, p->pitch);
    add(p->planes[1], p->width / 2, p->height / 2, p->pitch / 2);
    add(p->planes[2], p->width / 2, p->height / 2, p->pitch / 2);
    for (size_t i = 0; i < v.size();) {
        const int n = static_cast<int>(std::min<size_t>(v.size() - i, IOV_MAX));
        const ssize_t r = ::writev(cfg_.fd, &v[i], n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            Fail(std::string("cannot write the output: ") + std::strerror(r < 0 ? errno : EIO));
            return false;
        }
        size_t done = static_cast<size_t>(r);
        for (; i < v.size() && done >= v[i].iov_len; ++i) done -= v[i].iov_len;
        if (done > 0) {
            v[i].iov_base = static_cast<char*>(v[i].iov_base) + done;
            v[i].iov_len -= done;
        }
    }
    return true;
}

bool FrameSink::WriteAll(const void* data, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::write(cfg_.fd, b, n);
        // A signal may interrupt the call before any byte is written; that is retried, and short
        // writes continue from where they stopped.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            Fail(std::string("cannot write the output: ") + std::strerror(r < 0 ? errno : EIO));
            return false;
        }
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void FrameSink::Fail(const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // The first error is kept, as later ones may only follow from it.
        if (error_.empty()) error_ = message;
    }
    // Only whole frames stay in a file.
    if (cfg_.truncateOnError) {
        const int rc = ::ftruncate(cfg_.fd, static_cast<off_t>(goodBytes_));
        (void)rc; // nothing better to do when even that fails
    }
    failed_ = true;
}

void FrameSink::Release(Picture* p) {
    if (!p) return;
    if (p->held) {
        p->held->freeEvent.Set();
        p->held = nullptr;
        --held_;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        free_.push_back(p);
    }
    freeCv_.notify_one();
}

std::string FrameSink::Error() const {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
}

std::vector<std::string> FrameSink::Warnings() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> w;
    if (mismatched_ > 0)
        w.push_back(std::to_string(mismatched_) + " frames of another size than the stream's were left out");
    if (unreadable_ > 0) w.push_back(std::to_string(unreadable_.load()) + " frames without a readable picture were left out");
    return w;
}

} // namespace qz::cli
