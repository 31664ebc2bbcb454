#pragma once
// Receives the library's output frames and writes them as YUV4MPEG2.
//
// The output callback runs on a library thread. A direct-path frame is
// valid only during the call: its picture is copied out (in bands over a
// few helper threads when the config asks for them) and the copy queued
// for the writer thread. A queued-path frame (its freeEvent taken by the
// pipeline) is the host's until its freeEvent is set: it is queued as it is
// and written from the library's planes, and released once written or, kept
// for repeats, once a later frame replaces it. At most two are held, as a
// playing host holds them: the callback of a third waits until the writer
// gives one back. Entries come from a small fixed pool; when all are queued
// the callback waits too, which paces the library to the output. Before the
// shell goes, ReleaseFrames gives every held frame back.
//
// Retiming: the stream is written at a constant rate. Each delivered frame
// goes to the first output slot at or after its start time; gaps repeat the
// previous frame and frames that land on a filled slot are dropped, so the
// output keeps the input's duration whatever the library delivers.
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/IDPShell.h"
#include "tools/BandCopy.h"
#include "tools/Y4m.h"

namespace qz::cli {

struct SinkConfig {
    int fd = -1;                // output, opened by the caller
    bool truncateOnError = false; // a regular file: cut back to the last whole frame
    Y4mHeader header;           // rate, aspect, colour and X tags of the output; W/H as requested
    int inputWidth = 0, inputHeight = 0;
    bool retime = true;
    int copyHelpers = 0;        // threads that help copy a frame lent only for the callback
};

class FrameSink {
public:
    explicit FrameSink(SinkConfig config);
    ~FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    bool Start();
    // The output callback: function(context, frame).
    static int Callback(void* context, VideoFrame* frame);
    // Once no frame can arrive any more: fills the output to `inputEnd`
    // (100 ns) when retiming, and waits for the writer.
    void Finish(int64_t inputEnd);
    // Writes what is queued and copies the frame kept for repeats, so that no
    // library frame is held any more; later frames are copied. Call before
    // the shell is deleted.
    void ReleaseFrames();

    bool Failed() const { return failed_.load(); }
    std::string Error() const;
    std::vector<std::string> Warnings() const;

    int64_t Delivered() const { return delivered_.load(); }
    int64_t Written() const { return written_.load(); }
    int64_t Repeated() const { return repeated_.load(); }
    int64_t Dropped() const { return dropped_.load(); }
    int OutputWidth() const { return outWidth_; }
    int OutputHeight() const { return outHeight_; }

private:
    struct Picture {
        std::vector<uint8_t> bytes; // "FRAME\n", then Y, U, V (a copy)
        VideoFrame* held = nullptr; // or the library's frame itself
        const uint8_t* planes[3] = {nullptr, nullptr, nullptr}; // its Y, U, V
        int pitch = 0;
        std::vector<struct iovec> pieces; // the held picture's rows as written
        int width = 0, height = 0;
        int64_t start = 0;
    };

    int OnFrame(VideoFrame* frame);
    void Run();
    void Handle(Picture* p);
    void WriteHeader(int width, int height);
    void WritePicture(Picture* p);
    bool WriteAll(const void* data, size_t n);
    bool WritePieces(Picture* p);
    void CopyPicture(Picture* p, const uint8_t* const planes[3], int pitch, BandCopy* bands);
    void KeepCopy(Picture* p);
    void Fail(const std::string& message);
    void Release(Picture* p);
    int64_t Slot(int64_t time) const;

    SinkConfig cfg_;
    std::vector<std::unique_ptr<Picture>> storage_;
    std::vector<Picture*> free_;
    std::deque<Picture*> queue_;
    bool finishing_ = false;
    bool copyAll_ = false;       // ReleaseFrames asked: no frame is held any more
    // Library frames held now: only the callback adds (one library thread
    // at a time), the writer gives back.
    static constexpr int kMaxHeld = 2;
    std::atomic<int> held_{0};
    bool releaseAsked_ = false, released_ = false;
    mutable std::mutex m_;
    std::condition_variable freeCv_, queueCv_, releasedCv_;
    std::thread writer_;
    std::unique_ptr<BandCopy> bands_; // callback thread only
    HelperChoice choice_{0};

    // Writer thread only, read by the caller after Finish.
    Picture* last_ = nullptr;
    bool headerWritten_ = false;
    int outWidth_ = 0, outHeight_ = 0;
    int64_t nextSlot_ = 0;
    int64_t inputEnd_ = 0;
    uint64_t goodBytes_ = 0;
    int64_t mismatched_ = 0;

    std::atomic<bool> failed_{false};
    std::string error_;
    std::atomic<int64_t> delivered_{0}, written_{0}, repeated_{0}, dropped_{0}, unreadable_{0};
};

} // namespace qz::cli
