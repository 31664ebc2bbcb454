/*
 * Turns decoded video frames into a Y4M stream on a file descriptor. The frame callback copies
 * each readable picture into a pooled buffer and queues it; a single writer thread takes the queue
 * in order, writes the header once and then the pictures, and hands buffers back to the pool. With
 * retiming on, start times map to slots of a constant frame rate, so pictures are repeated or
 * dropped to fit. Start comes before the first frame and Finish after the last one, since Finish
 * lets the writer drain the queue and exit.
 */
#include "tools/FrameSink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qz::cli {

namespace {

// Bounds memory use. Once a picture has been handled, last_ keeps one buffer, which leaves five
// for queueing and writing.
constexpr int kPoolSize = 6;
constexpr char kFrameLine[] = "FRAME\n";
constexpr size_t kFrameLineBytes = sizeof kFrameLine - 1;
constexpr int64_t kUnitsPerSecond = 10000000; // 100 ns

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
        // If no thread starts, nothing returns buffers to the pool, and a seventh readable frame
        // would block in OnFrame forever.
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
    {
        std::unique_lock<std::mutex> lock(m_);
        // Blocks the callback while the writer is behind, which slows delivery instead of losing
        // frames.
        freeCv_.wait(lock, [this] { return !free_.empty(); });
        p = free_.back();
        free_.pop_back();
    }
    const size_t bytes = kFrameLineBytes + PictureBytes(w, h);
    if (p->bytes.size() != bytes) p->bytes.resize(bytes);
    p->width = w;
    p->height = h;
    p->start = f->startTime;
    uint8_t* dst = p->bytes.data();
    std::memcpy(dst, kFrameLine, kFrameLineBytes);
    dst += kFrameLineBytes;
    for (int y = 0; y < h; ++y, dst += w) std::memcpy(dst, f->planes.innerY + static_cast<ptrdiff_t>(y) * pitch, w);
    // Chroma planes have half the width, height and pitch of luma, hence the even-size check
    // above. Rows are copied one by one to drop the pitch padding.
    const int cw = w / 2, ch = h / 2, cp = pitch / 2;
    for (const uint8_t* plane : {f->planes.innerU, f->planes.innerV})
        for (int y = 0; y < ch; ++y, dst += cw) std::memcpy(dst, plane + static_cast<ptrdiff_t>(y) * cp, cw);
    // Copied out: the library may reuse the frame from here on.
    f->freeEvent.Set();

    {
        std::lock_guard<std::mutex> lock(m_);
        queue_.push_back(p);
    }
    queueCv_.notify_one();
    ++delivered_;
    return 1;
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
        {
            std::unique_lock<std::mutex> lock(m_);
            queueCv_.wait(lock, [this] { return !queue_.empty() || finishing_; });
            // finishing_ alone does not end the loop: pictures still queued are written first.
            if (queue_.empty()) break;
            p = queue_.front();
            queue_.pop_front();
        }
        Handle(p);
    }
    int64_t end = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        end = inputEnd_;
    }
    if (!failed_ && headerWritten_ && cfg_.retime && last_) {
        // Holds the last picture until the input ends. At 25 fps with an end of 10000000 (one
        // second), Slot gives 25, so slots up to 24 are filled.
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
    // After a failure buffers must still go back to the pool, or the callback would wait forever.
    if (failed_) {
        Release(p);
        return;
    }
    if (!headerWritten_) WriteHeader(p->width, p->height);
    if (p->width != outWidth_ || p->height != outHeight_) {
        ++mismatched_;
        Release(p);
        return;
    }
    if (!cfg_.retime) {
        WritePicture(p);
    } else {
        const int64_t slot = Slot(p->start);
        if (slot < nextSlot_) {
            ++dropped_;
        } else {
            // Slots before this frame show the previous one (the first frame
            // also covers any slots before it).
            const Picture* fill = last_ ? last_ : p;
            // With nextSlot_ at 3 and slot at 5, the fill goes to slots 3 and 4, p to slot 5, and
            // nextSlot_ ends at 6.
            for (; nextSlot_ < slot && !failed_; ++nextSlot_) {
                WritePicture(fill);
                ++repeated_;
            }
            WritePicture(p);
            ++nextSlot_;
        }
    }
    // Released only now because fill may point to it. A dropped picture also becomes last_, so
    // later gaps show the newest one.
    Release(last_);
    last_ = p;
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

void FrameSink::WritePicture(const Picture* p) {
    if (failed_) return;
    if (!WriteAll(p->bytes.data(), p->bytes.size())) return;
    // Counted only after a complete write, so Fail can cut a partial picture off at this length.
    goodBytes_ += p->bytes.size();
    ++written_;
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
