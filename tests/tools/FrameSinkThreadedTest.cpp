// The host's output sink with its writer thread: frames of the pipeline's
// queued path (their freeEvent taken) are written from the library's planes
// and given back once written and no longer kept for repeats; other frames
// are copied during the callback. Either way the stream holds the pictures
// as they were delivered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/FrameSink.h"

namespace qz::cli {
namespace {

constexpr int kW = 64, kH = 48;
constexpr int64_t kFrameTime = 400000; // 25 fps in 100 ns

// A picture in planes of `pitch` (padding bytes 0xEE), each sample from
// its plane, position and `seed`.
struct Planes {
    int pitch;
    std::vector<uint8_t> y, u, v;
    Planes(int p, int seed)
        : pitch(p), y(static_cast<size_t>(p) * kH, 0xEE), u(static_cast<size_t>(p / 2) * (kH / 2), 0xEE), v(u.size(), 0xEE) {
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) y[static_cast<size_t>(r) * p + c] = static_cast<uint8_t>(r * 5 + c + seed);
        for (int r = 0; r < kH / 2; ++r)
            for (int c = 0; c < kW / 2; ++c) {
                u[static_cast<size_t>(r) * (p / 2) + c] = static_cast<uint8_t>(100 + r + seed);
                v[static_cast<size_t>(r) * (p / 2) + c] = static_cast<uint8_t>(30 + c - seed);
            }
    }
    // "FRAME\n" and the packed picture, as the stream must hold it.
    std::string Expected() const {
        std::string s = "FRAME\n";
        for (int r = 0; r < kH; ++r) s.append(reinterpret_cast<const char*>(&y[static_cast<size_t>(r) * pitch]), kW);
        for (const std::vector<uint8_t>* plane : {&u, &v})
            for (int r = 0; r < kH / 2; ++r)
                s.append(reinterpret_cast<const char*>(&(*plane)[static_cast<size_t>(r) * (pitch / 2)]), kW / 2);
        return s;
    }
    void Attach(VideoFrame* f, int64_t start) {
        f->info.width = kW;
        f->info.height = kH;
        f->info.pitch = pitch;
        f->planes.innerY = y.data();
        f->planes.innerU = u.data();
        f->planes.innerV = v.data();
        f->startTime = start;
        f->stopTime = start + kFrameTime;
    }
};

struct TempOutput {
    std::string name;
    int fd = -1;
    TempOutput() {
        const char* tmp = std::getenv("TMPDIR");
        name = std::string(tmp && *tmp ? tmp : "/tmp") + "/qz_sink_XXXXXX";
        fd = mkstemp(name.data());
    }
    ~TempOutput() {
        if (fd >= 0) close(fd);
        unlink(name.c_str());
    }
    std::string Contents() const {
        std::string s;
        FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) return s;
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
        std::fclose(f);
        return s;
    }
};

SinkConfig Config(int fd) {
    SinkConfig c;
    c.fd = fd;
    c.truncateOnError = true;
    c.header.width = kW;
    c.header.height = kH;
    c.header.aspect = {1, 1};
    c.inputWidth = kW;
    c.inputHeight = kH;
    c.retime = true;
    return c;
}

// Queued-path frames with a tight and a wider pitch: each is kept until the
// next one replaces it, the last until ReleaseFrames, and the repeats that
// Finish adds show the picture as delivered even after the library has
// reused the frame.
TEST(FrameSinkThreaded, HeldFramesAreWrittenInPlaceAndGivenBackInOrder) {
    for (const int pitch : {kW, kW + 16}) {
        TempOutput out;
        ASSERT_GE(out.fd, 0);
        FrameSink sink(Config(out.fd));
        ASSERT_TRUE(sink.Start());
        Planes a(pitch, 1), b(pitch, 2);
        const std::string wantA = a.Expected(), wantB = b.Expected();
        VideoFrame fa, fb;
        a.Attach(&fa, 0);
        b.Attach(&fb, kFrameTime);
        fa.freeEvent.Wait(); // taken, as the dispatcher takes it
        fb.freeEvent.Wait();

        ASSERT_EQ(FrameSink::Callback(&sink, &fa), 1);
        EXPECT_FALSE(fa.freeEvent.IsSet()) << "pitch " << pitch; // kept for repeats until a later frame comes
        ASSERT_EQ(FrameSink::Callback(&sink, &fb), 1);
        fa.freeEvent.Wait(); // given back once b has replaced it
        // The library may now reuse a: nothing of it may appear any more.
        std::fill(a.y.begin(), a.y.end(), 0);
        sink.ReleaseFrames();
        EXPECT_TRUE(fb.freeEvent.IsSet()) << "pitch " << pitch;
        std::fill(b.y.begin(), b.y.end(), 0);
        std::fill(b.u.begin(), b.u.end(), 0);
        // Two more slots of input: b twice more, from its copy.
        sink.Finish(4 * kFrameTime);
        EXPECT_FALSE(sink.Failed()) << sink.Error();
        EXPECT_EQ(sink.Written(), 4);
        EXPECT_EQ(sink.Repeated(), 2);
        const std::string header = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
        EXPECT_TRUE(out.Contents() == header + wantA + wantB + wantB + wantB) << "pitch " << pitch;
    }
}

// A direct-path frame (its freeEvent still set) is copied during the call:
// the library may reuse it as soon as the callback returns. After
// ReleaseFrames a queued-path frame is copied and given back at once too.
TEST(FrameSinkThreaded, OtherFramesAreCopiedDuringTheCall) {
    TempOutput out;
    ASSERT_GE(out.fd, 0);
    FrameSink sink(Config(out.fd));
    ASSERT_TRUE(sink.Start());
    Planes a(kW + 32, 3), b(kW, 4);
    const std::string wantA = a.Expected(), wantB = b.Expected();
    VideoFrame fa, fb;
    a.Attach(&fa, 0);
    b.Attach(&fb, kFrameTime);
    ASSERT_EQ(FrameSink::Callback(&sink, &fa), 1);
    EXPECT_TRUE(fa.freeEvent.IsSet());
    std::fill(a.y.begin(), a.y.end(), 0);
    sink.ReleaseFrames();
    fb.freeEvent.Wait();
    ASSERT_EQ(FrameSink::Callback(&sink, &fb), 1);
    EXPECT_TRUE(fb.freeEvent.IsSet());
    std::fill(b.v.begin(), b.v.end(), 0);
    sink.Finish(2 * kFrameTime);
    EXPECT_FALSE(sink.Failed()) << sink.Error();
    EXPECT_TRUE(out.Contents() == "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n" + wantA + wantB);
}

// Once the output has failed nothing is written any more, so nothing is
// kept for repeats either: every frame goes back as it comes. A frame kept
// past the failure stalled the pipeline's next dispatch for good (with the
// stabiliser feeding it during the drain, the drain never returned).
TEST(FrameSinkThreaded, AfterAWriteFailureNoFrameIsKept) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    SinkConfig c = Config(fd);
    c.truncateOnError = false;
    FrameSink sink(c);
    ASSERT_TRUE(sink.Start());
    Planes a(kW, 5), b(kW, 6);
    VideoFrame fa, fb;
    a.Attach(&fa, 0);
    b.Attach(&fb, kFrameTime);
    fa.freeEvent.Wait();
    fb.freeEvent.Wait();
    ASSERT_EQ(FrameSink::Callback(&sink, &fa), 1); // its write fails
    ASSERT_EQ(FrameSink::Callback(&sink, &fb), 1);
    // Bounded waits: a frame still held after them is held for good.
    EXPECT_EQ(fb.freeEvent.Wait(10000), kWaitSignaled) << "the frame after the failure is kept";
    EXPECT_EQ(fa.freeEvent.Wait(10000), kWaitSignaled) << "the frame that failed is kept";
    EXPECT_TRUE(sink.Failed());
    sink.ReleaseFrames();
    sink.Finish(2 * kFrameTime);
    close(fd);
}

// A host holds at most two frames while it plays: with the writer stuck on
// a full pipe, the third queued-path frame's callback waits until the
// writer gives one back (it used to copy the frame, at the cost of the
// output thread and the writer's memory traffic), and once a frame is
// held no more than two are. The stream is still what was delivered.
TEST(FrameSinkThreaded, NoMoreThanTwoFramesAreHeld) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0); // under one frame: the writer blocks
    SinkConfig c = Config(fds[1]);
    c.truncateOnError = false;
    c.retime = false;
    FrameSink sink(c);
    ASSERT_TRUE(sink.Start());
    constexpr int kFrames = 5;
    std::vector<Planes> pictures;
    for (int i = 0; i < kFrames; ++i) pictures.emplace_back(kW, 10 + i);
    std::string want = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
    for (const Planes& p : pictures) want += p.Expected();
    VideoFrame frames[kFrames];
    for (int i = 0; i < kFrames; ++i) {
        pictures[static_cast<size_t>(i)].Attach(&frames[i], i * kFrameTime);
        frames[i].freeEvent.Wait(); // taken, as the dispatcher takes it
    }
    ASSERT_EQ(FrameSink::Callback(&sink, &frames[0]), 1);
    ASSERT_EQ(FrameSink::Callback(&sink, &frames[1]), 1);

    // The library's output thread: the rest of the frames, each checked as
    // its call returns.
    std::atomic<int> returned{0};
    std::atomic<bool> copied{false}, tooMany{false};
    std::thread output([&] {
        for (int i = 2; i < kFrames; ++i) {
            FrameSink::Callback(&sink, &frames[i]);
            if (frames[i].freeEvent.IsSet()) copied = true;
            int held = 0;
            for (int k = 0; k <= i; ++k) held += frames[k].freeEvent.IsSet() ? 0 : 1;
            if (held > 2) tooMany = true;
            ++returned;
        }
    });
    // Nothing drains the pipe yet: a callback that returned now did not
    // wait for the writer. (A late return passes unseen, never falsely.)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0) << "the third frame's callback returned while two frames were held";
    EXPECT_FALSE(frames[0].freeEvent.IsSet() || frames[1].freeEvent.IsSet());

    std::string got;
    std::thread reader([&] {
        char b[4096];
        for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(n));
    });
    output.join();
    EXPECT_FALSE(copied) << "a queued-path frame was copied and given back during its call";
    EXPECT_FALSE(tooMany) << "more than two frames were held";
    sink.ReleaseFrames();
    sink.Finish(kFrames * kFrameTime);
    EXPECT_FALSE(sink.Failed()) << sink.Error();
    for (VideoFrame& f : frames) EXPECT_TRUE(f.freeEvent.IsSet());
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
}

// A frame that is not written again goes back before the next one is
// written, so that the library can hand in the one after meanwhile: with
// the writer stuck inside the second frame's write, the first is free.
// Held until the second was written, the writer waited for the library's
// next frame after every write. A frame a gap repeats is still kept.
TEST(FrameSinkThreaded, AFrameGoesBackBeforeTheNextIsWritten) {
    for (const bool gap : {false, true}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Room for the header and one frame, not two: the second write blocks.
        ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 8192), 8192);
        SinkConfig c = Config(fds[1]);
        c.truncateOnError = false;
        FrameSink sink(c);
        ASSERT_TRUE(sink.Start());
        Planes a(kW, 20), b(kW, 21);
        VideoFrame fa, fb;
        a.Attach(&fa, 0);
        // With a gap, b starts two slots later: a fills the slot between.
        b.Attach(&fb, gap ? 2 * kFrameTime : kFrameTime);
        fa.freeEvent.Wait();
        fb.freeEvent.Wait();
        std::string want = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n" + a.Expected();
        if (gap) want += a.Expected();
        want += b.Expected();
        ASSERT_EQ(FrameSink::Callback(&sink, &fa), 1);
        ASSERT_EQ(FrameSink::Callback(&sink, &fb), 1);
        bool aBack = false; // its event taken, as the library takes it
        if (!gap) {
            // Bounded: a frame still held after it is held until b is written.
            aBack = fa.freeEvent.Wait(10000) == kWaitSignaled;
            EXPECT_TRUE(aBack) << "the first frame is kept during the second's write";
        }
        std::string got;
        std::thread reader([&] {
            char buf[4096];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        });
        sink.ReleaseFrames();
        sink.Finish((gap ? 3 : 2) * kFrameTime);
        EXPECT_FALSE(sink.Failed()) << sink.Error();
        EXPECT_TRUE((aBack || fa.freeEvent.IsSet()) && fb.freeEvent.IsSet());
        close(fds[1]);
        reader.join();
        close(fds[0]);
        EXPECT_TRUE(got == want) << "gap " << gap << ": " << got.size() << " bytes against " << want.size();
    }
}

// Direct-path frames large enough to be copied in bands over the helpers,
// with tight and padded pitches, heights whose chroma rows do not split
// evenly, and the library's picture overwritten as soon as each call
// returns: the stream holds every picture as it was delivered.
TEST(FrameSinkThreaded, LargeDirectFramesAreCopiedInBandsDuringTheCall) {
    struct Size {
        int width, height, pitch;
    };
    for (const Size size : {Size{1920, 1080, 1920}, Size{1280, 722, 1312}, Size{642, 1202, 656}}) {
        TempOutput out;
        ASSERT_GE(out.fd, 0);
        SinkConfig c = Config(out.fd);
        c.header.width = size.width;
        c.header.height = size.height;
        c.inputWidth = size.width;
        c.inputHeight = size.height;
        c.copyHelpers = 3;
        FrameSink sink(c);
        ASSERT_TRUE(sink.Start());
        const size_t ySize = static_cast<size_t>(size.pitch) * size.height;
        const size_t cSize = static_cast<size_t>(size.pitch / 2) * (size.height / 2);
        std::vector<uint8_t> y(ySize), u(cSize), v(cSize);
        std::string want = "YUV4MPEG2 W" + std::to_string(size.width) + " H" + std::to_string(size.height) +
                           " F25:1 Ip A1:1 C420jpeg\n";
        constexpr int kFrames = 4;
        for (int f = 0; f < kFrames; ++f) {
            // Every row differs from its neighbours and from the other frames'.
            for (size_t i = 0; i < ySize; ++i) y[i] = static_cast<uint8_t>(i / size.pitch * 7 + i % size.pitch + f * 13);
            for (size_t i = 0; i < cSize; ++i) {
                u[i] = static_cast<uint8_t>(i / (size.pitch / 2) * 3 + f);
                v[i] = static_cast<uint8_t>(i % (size.pitch / 2) + i / (size.pitch / 2) * 5 - f);
            }
            want += "FRAME\n";
            for (int r = 0; r < size.height; ++r)
                want.append(reinterpret_cast<const char*>(&y[static_cast<size_t>(r) * size.pitch]), size.width);
            for (const std::vector<uint8_t>* plane : {&u, &v})
                for (int r = 0; r < size.height / 2; ++r)
                    want.append(reinterpret_cast<const char*>(&(*plane)[static_cast<size_t>(r) * (size.pitch / 2)]),
                                size.width / 2);
            VideoFrame frame;
            frame.info.width = size.width;
            frame.info.height = size.height;
            frame.info.pitch = size.pitch;
            frame.planes.innerY = y.data();
            frame.planes.innerU = u.data();
            frame.planes.innerV = v.data();
            frame.startTime = f * kFrameTime;
            ASSERT_EQ(FrameSink::Callback(&sink, &frame), 1);
            EXPECT_TRUE(frame.freeEvent.IsSet());
            // The library reuses its picture at once.
            std::fill(y.begin(), y.end(), 0);
            std::fill(u.begin(), u.end(), 0);
            std::fill(v.begin(), v.end(), 0);
        }
        sink.ReleaseFrames();
        sink.Finish(kFrames * kFrameTime);
        EXPECT_FALSE(sink.Failed()) << sink.Error();
        EXPECT_TRUE(out.Contents() == want) << size.width << "x" << size.height << " pitch " << size.pitch;
    }
}

} // namespace
} // namespace qz::cli
