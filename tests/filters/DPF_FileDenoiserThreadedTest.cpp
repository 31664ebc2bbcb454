// The file denoiser filter before a spy in place of the next filter, with the
// compare mode handed to it as the shell does; the engine's stages run on
// pool threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "filters/DPF_FileDenoiser.h"
#include "filters/DenoiseFrames.h"

namespace qz {
namespace {

using denoisetest::Aim;
using denoisetest::FillScene;
using denoisetest::TestFrame;

// Keeps what reaches it: the frame pointer and copies of both plane sets.
class NextSpy : public IDPFilter {
public:
    NextSpy() : IDPFilter(L"NextSpy") {}
    // Copies are taken inside the call because the frame and its planes belong to the caller and
    // may be gone when a test looks. The pointer in last is kept to compare addresses; after Run
    // it can refer to a dead local frame, so it must not be followed then.
    void Process(VideoFrame* f) override {
        last = f;
        ++count;
        keep = f->keepUnprocessed;
        start = f->startTime;
        stop = f->stopTime;
        hostA = f->hostValueA;
        working = Copy(f, f->planes);
        unprocessed = Copy(f, f->unprocessedPlanes);
    }
    static std::vector<uint8_t> Copy(const VideoFrame* f, const PlaneSet& s) {
        std::vector<uint8_t> out;
        const int w = f->info.width, h = f->info.height, p = f->info.pitch;
        // A set with a missing plane gives an empty vector, which never equals a real picture, so
        // a filter that forgets to attach one fails the comparison.
        if (!s.innerY || !s.innerU || !s.innerV) return out;
        // Takes w bytes of each row and leaves the pitch padding out, so frames of different pitch
        // compare equal. Chroma follows at half pitch, U before V: 72 x 40 gives 2880 + 720 + 720
        // = 4320 bytes.
        for (int r = 0; r < h; ++r) out.insert(out.end(), s.innerY + r * p, s.innerY + r * p + w);
        for (const uint8_t* c : {s.innerU, s.innerV})
            for (int r = 0; r < h / 2; ++r) out.insert(out.end(), c + r * (p / 2), c + r * (p / 2) + w / 2);
        return out;
    }
    VideoFrame* last = nullptr;
    int count = 0;
    uint8_t keep = 0;
    int64_t start = 0, stop = 0;
    uint32_t hostA = 0;
    std::vector<uint8_t> working, unprocessed;
};

class FileDenoiserFilterThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        Attach(filter_);
        Attach(control_);
        const FrameInfo fi = MakeFrameInfo(72, 40);
        filter_.SetFrameInfo(&fi);
        control_.SetFrameInfo(&fi);
    }
    void Attach(DPF_FileDenoiser& f) { f.next = &spy_; }
    // One mode for both filters, as the shell hands it down.
    void SetCompareMode(uint32_t mode) {
        filter_.SetCompareMode(mode);
        control_.SetCompareMode(mode);
    }
    // Runs one frame of the scene at time t through a filter; returns the
    // denoised picture of the incoming frame.
    std::vector<uint8_t> Run(DPF_FileDenoiser& f, int t) {
        TestFrame tf(72, 40, 0, 48);
        FillScene(tf, t, 6);
        VideoFrame vf;
        Aim(vf, tf);
        vf.startTime = 1000 * t;
        vf.stopTime = 1000 * t + 1000;
        f.Process(&vf);
        lastWasIncoming_ = spy_.last == &vf;
        std::vector<uint8_t> out = tf.Picture();
        vf.planes = PlaneSet{};
        return out;
    }
    DPF_FileDenoiser filter_{2}, control_{2};
    NextSpy spy_;
    bool lastWasIncoming_ = false;
};

// The untouched input that Run builds for the same t. The size and fill arguments must stay equal
// to those in Run, or every pass-through check compares different scenes.
std::vector<uint8_t> ScenePicture(int t) {
    TestFrame tf(72, 40, 0, 48);
    FillScene(tf, t, 6);
    return tf.Picture();
}

TEST_F(FileDenoiserFilterThreaded, DisabledPassesTheSameFrameUntouchedAndHoldsNothing) {
    // Full strength is set while the filter is off, to show that strength alone neither changes
    // the picture nor allocates.
    filter_.SetStrength(255);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(Run(filter_, t), ScenePicture(t));
        EXPECT_TRUE(lastWasIncoming_);
        EXPECT_FALSE(filter_.Allocated());
    }
    // Enabled: buffers at the next frame and a changed picture.
    filter_.SetEnabled(1);
    EXPECT_EQ(filter_.GetEnabled(), 1);
    EXPECT_FALSE(filter_.Allocated());
    EXPECT_NE(Run(filter_, 2), ScenePicture(2));
    EXPECT_TRUE(filter_.Allocated());
    EXPECT_TRUE(filter_.Engine().Allocated());
    // Disabled again: freed at the next frame, which passes untouched.
    filter_.SetEnabled(0);
    EXPECT_TRUE(filter_.Allocated());
    EXPECT_EQ(Run(filter_, 3), ScenePicture(3));
    EXPECT_TRUE(lastWasIncoming_);
    EXPECT_FALSE(filter_.Allocated());
    EXPECT_FALSE(filter_.Engine().Allocated());
}

TEST_F(FileDenoiserFilterThreaded, StrengthIsClampedAndZeroKeepsThePicture) {
    filter_.SetStrength(300);
    EXPECT_EQ(filter_.Engine().Strength(), 255);
    filter_.SetStrength(-5);
    EXPECT_EQ(filter_.Engine().Strength(), 0);
    // The strength is still 0 from the clamped -5, so the full path runs and must give back each
    // byte.
    filter_.SetEnabled(1);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(Run(filter_, t), ScenePicture(t)) << t;
}

TEST_F(FileDenoiserFilterThreaded, CompareModeHandsOnItsOwnFrameWithBothPictures) {
    filter_.SetEnabled(1);
    control_.SetEnabled(1);
    filter_.SetStrength(200);
    control_.SetStrength(200);
    SetCompareMode(1);
    for (int t = 0; t < 3; ++t) {
        // The control runs with the compare view off: its output is what
        // the denoised picture must be.
        SetCompareMode(0);
        const std::vector<uint8_t> want = Run(control_, t);
        SetCompareMode(t == 2 ? 7 : 1);
        const std::vector<uint8_t> got = Run(filter_, t);
        EXPECT_EQ(got, want) << "the incoming frame is denoised too";
        EXPECT_FALSE(lastWasIncoming_);
        EXPECT_EQ(spy_.last, &filter_.CompareFrame());
        EXPECT_EQ(spy_.keep, 1);
        EXPECT_EQ(spy_.working, want);
        EXPECT_EQ(spy_.unprocessed, ScenePicture(t));
        EXPECT_EQ(spy_.start, 1000 * t);
        EXPECT_EQ(spy_.stop, 1000 * t + 1000);
    }
}

TEST_F(FileDenoiserFilterThreaded, AnEarlierKeptPictureLetsTheFramePassItself) {
    filter_.SetEnabled(1);
    filter_.SetStrength(200);
    SetCompareMode(2);
    TestFrame tf(72, 40, 0, 48), kept(72, 40, 0, 48);
    FillScene(tf, 0, 6);
    FillScene(kept, 5, 6);
    VideoFrame vf;
    Aim(vf, tf);
    vf.unprocessedPlanes.innerY = kept.y.data();
    vf.unprocessedPlanes.innerU = kept.u.data();
    vf.unprocessedPlanes.innerV = kept.v.data();
    vf.keepUnprocessed = 1;
    filter_.Process(&vf);
    EXPECT_EQ(spy_.last, &vf);
    EXPECT_NE(tf.Picture(), ScenePicture(0));
    EXPECT_EQ(spy_.unprocessed, ScenePicture(5));
    vf.planes = PlaneSet{};
    vf.unprocessedPlanes = PlaneSet{};
}

TEST_F(FileDenoiserFilterThreaded, EmptyFrameInfoKeepsSizesBuffersAndHistory) {
    filter_.SetEnabled(1);
    control_.SetEnabled(1);
    filter_.SetStrength(150);
    control_.SetStrength(150);
    // The two runs may be evaluated in either order; that is harmless, as each returns its own
    // copy and touches only its own filter's history. Two frames are needed so there is a history
    // to lose.
    for (int t = 0; t < 2; ++t) ASSERT_EQ(Run(filter_, t), Run(control_, t));
    FrameInfo empty = MakeFrameInfo(0, 40);
    EXPECT_EQ(filter_.SetFrameInfo(&empty), 1u);
    // The empty description is remembered as the last one given, yet the engine below still
    // reports 72 x 40.
    EXPECT_EQ(filter_.LastFrameInfo().width, 0);
    empty = MakeFrameInfo(-3, -40);
    EXPECT_EQ(filter_.SetFrameInfo(&empty), 1u);
    EXPECT_EQ(filter_.Engine().Width(), 72);
    EXPECT_EQ(filter_.Engine().Height(), 40);
    EXPECT_TRUE(filter_.Allocated());
    // The history carries on as if nothing had come.
    EXPECT_EQ(Run(filter_, 2), Run(control_, 2));
    // A real description restarts it at the next frame.
    DPF_FileDenoiser fresh(2);
    fresh.SetEnabled(1);
    fresh.SetStrength(150);
    fresh.next = &spy_;
    const FrameInfo fi = MakeFrameInfo(72, 40);
    EXPECT_EQ(filter_.SetFrameInfo(&fi), 1u);
    // The fresh filter has seen no earlier frame, so equal output means the old history had no
    // influence on frame 3.
    EXPECT_EQ(Run(filter_, 3), Run(fresh, 3));
}

TEST_F(FileDenoiserFilterThreaded, ResetTakesEffectAtTheNextFrame) {
    filter_.SetEnabled(1);
    filter_.SetStrength(220);
    for (int t = 0; t < 3; ++t) Run(filter_, t);
    const FileDenoiser& e = filter_.Engine();
    // A copy, since HistoryY points at live memory and comparing it with itself later would prove
    // nothing. The plane is 80 x 48 = 3840 bytes, more than the 72 x 40 picture.
    const std::vector<uint8_t> before(e.HistoryY(), e.HistoryY() + 80 * 48);
    filter_.Reset();
    EXPECT_EQ(std::vector<uint8_t>(e.HistoryY(), e.HistoryY() + 80 * 48), before);
    DPF_FileDenoiser fresh(2);
    fresh.SetEnabled(1);
    fresh.SetStrength(220);
    fresh.next = &spy_;
    EXPECT_EQ(Run(filter_, 3), Run(fresh, 3));
}

TEST_F(FileDenoiserFilterThreaded, BufferWordsDoNotDecideTheLayout) {
    // Words 5 and 6 larger than the padded size, and half-height frames in
    // buffers of exactly their size (fields): the frames' own layout rules.
    FrameInfo wide = MakeFrameInfo(72, 80);
    wide.bufferStride = 256;
    wide.bufferHeight = 200;
    filter_.SetFrameInfo(&wide);
    const FrameInfo half = MakeFrameInfo(72, 40);
    control_.SetFrameInfo(&half);
    filter_.SetEnabled(1);
    control_.SetEnabled(1);
    filter_.SetStrength(255);
    control_.SetStrength(255);
    for (int t = 0; t < 3; ++t) {
        SetCompareMode(t == 1 ? 3 : 0);
        TestFrame a(72, 40, 0, 48), b(72, 40, 0, 48);
        FillScene(a, t, 6);
        FillScene(b, t, 6);
        VideoFrame va, vb;
        Aim(va, a);
        Aim(vb, b);
        filter_.Process(&va);
        control_.Process(&vb);
        EXPECT_EQ(a.Picture(), b.Picture()) << t;
        va.planes = PlaneSet{};
        vb.planes = PlaneSet{};
    }
}

TEST_F(FileDenoiserFilterThreaded, FramesBelowEightByEightPassUntouched) {
    filter_.SetEnabled(1);
    filter_.SetStrength(255);
    SetCompareMode(1);
    TestFrame tf(7, 40, 16, 48);
    FillScene(tf, 0, 6);
    const std::vector<uint8_t> before = tf.y;
    VideoFrame vf;
    Aim(vf, tf);
    filter_.Process(&vf);
    EXPECT_EQ(spy_.last, &vf);
    EXPECT_EQ(tf.y, before);
    vf.planes = PlaneSet{};
}

TEST_F(FileDenoiserFilterThreaded, HostSettingsDuringFramesAreSafe) {
    // Strength, reset and compare mode from the host while the chain's
    // thread denoises; every frame is one snapshot, and nothing races.
    filter_.SetEnabled(1);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; !done.load(); ++i) {
            filter_.SetStrength(i % 256);
            if (i % 7 == 0) filter_.Reset();
            SetCompareMode(static_cast<uint32_t>(i % 3));
            std::this_thread::yield();
        }
    });
    std::atomic<int> frames{0};
    std::thread chain([&] {
        for (int t = 0; t < 40; ++t) {
            Run(filter_, t % 5);
            frames++;
        }
    });
    // Bounded: a hang fails instead of stalling the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames.load() < 40 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool finished = frames.load() == 40;
    done.store(true);
    host.join();
    if (!finished) {
        ADD_FAILURE() << "frames stalled";
        chain.detach();
        return;
    }
    chain.join();
    EXPECT_EQ(spy_.count, 40);
}

} // namespace
} // namespace qz
