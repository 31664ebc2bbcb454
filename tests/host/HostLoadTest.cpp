// A host built the way a real one is: it loads the shared library at run
// time, finds the factory by name and drives the shell only through the
// public header.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "shell/IDPShell.h"

namespace {

// Two tests load the shared library, look up CreateVornShell by name and drive the shell it
// returns. The first hands in twelve known pictures and lets the callback compare what comes back,
// with Host holding the times and the mismatch count; the second sets values and reads them back
// through the getters. A Library must outlive the shell made from it, because the shell's code
// lives in the loaded library: both tests declare lib first and delete the shell before it is
// closed.
struct Library {
    void* handle = dlopen(QZVORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle) dlclose(handle);
    }
};

struct Picture {
    int w, h;
    std::vector<uint8_t> bytes;
    // Holds the Y plane, then quarter-size U and V, with no padding: 1280x720 gives 921600 +
    // 230400 + 230400 = 1382400 bytes.
    Picture(int width, int height, int seed) : w(width), h(height), bytes(static_cast<size_t>(width) * height * 3 / 2) {
        // The seed shifts the pattern, so pictures delivered in the wrong order do not compare
        // equal: byte 0 is 0 for seed 0, 17 >> 3 = 2 for seed 1 and 4 for seed 2.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed * 17) >> 3);
    }
};

// The callback's context. The mutex guards starts and stops while frames arrive; pictures must be
// set before the callback is registered, since OnFrame dereferences it unchecked.
struct Host {
    std::mutex m;
    const std::vector<Picture>* pictures = nullptr;
    std::vector<int64_t> starts, stops;
    std::atomic<int> bad{0};

    static int OnFrame(void* ctx, qz::VideoFrame* f) {
        auto* h = static_cast<Host*>(ctx);
        std::lock_guard<std::mutex> g(h->m);
        h->starts.push_back(f->startTime);
        h->stops.push_back(f->stopTime);
        // The start time doubles as the picture's index: 800000 / 400000 selects picture 2. A time
        // beyond the last picture counts as bad instead of indexing past the vector.
        const size_t i = static_cast<size_t>(f->startTime / 400000);
        if (i >= h->pictures->size()) {
            h->bad++;
        } else {
            const Picture& p = (*h->pictures)[i];
            // The returned pitch may differ from the width, so rows are compared one by one and
            // padding is ignored; chroma rows are P / 2 apart.
            const int P = f->info.pitch;
            const uint8_t* su = p.bytes.data() + static_cast<size_t>(p.w) * p.h;
            const uint8_t* sv = su + static_cast<size_t>(p.w) * p.h / 4;
            bool ok = f->info.width == p.w && f->info.height == p.h;
            // Testing ok in the loop condition stops at the first mismatch, and a wrong frame size
            // skips the plane reads altogether.
            for (int y = 0; ok && y < p.h; ++y)
                ok = !std::memcmp(f->planes.innerY + static_cast<size_t>(y) * P, p.bytes.data() + static_cast<size_t>(y) * p.w, p.w);
            for (int y = 0; ok && y < p.h / 2; ++y)
                ok = !std::memcmp(f->planes.innerU + static_cast<size_t>(y) * (P / 2), su + static_cast<size_t>(y) * (p.w / 2), p.w / 2) &&
                     !std::memcmp(f->planes.innerV + static_cast<size_t>(y) * (P / 2), sv + static_cast<size_t>(y) * (p.w / 2), p.w / 2);
            if (!ok) h->bad++;
        }
        // Set on both paths, and after the last read of the planes, because it tells the shell
        // that the host has finished with the frame.
        f->freeEvent.Set();
        return 1;
    }
};

TEST(HostLoad, FramesComeBackIntactThroughTheCallback) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto create = reinterpret_cast<CreateVornShellFn>(dlsym(lib.handle, "CreateVornShell"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(dlsym(lib.handle, "_ZN2qz7DPShellC1Ev"), nullptr); // nothing else is exported

    // Starts non-zero, so a factory that never writes the status fails the check below.
    uint32_t status = 1;
    qz::IDPShell* shell = create(&status, 4);
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(status, 0u);

    const int W = 1280, H = 720;
    std::vector<Picture> pictures;
    for (int i = 0; i < 12; ++i) pictures.emplace_back(W, H, i);
    Host host;
    host.pictures = &pictures;
    shell->SetOutputCallback(&host, &Host::OnFrame);
    qz::FrameInfo fi;
    fi.width = W;
    fi.height = H;
    fi.pitch = W;
    fi.bufferStride = W;
    fi.bufferHeight = H;
    fi.outputWidth = W;
    fi.outputHeight = H;
    ASSERT_EQ(shell->SetFrameInfo(&fi), 1u);
    shell->SetInputLayout(W, H, W);
    shell->Reset();
    for (size_t i = 0; i < pictures.size(); ++i) {
        qz::VideoFrame f; // built by the host from the header alone
        f.planes.buffer = pictures[i].bytes.data();
        f.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
        f.startTime = static_cast<int64_t>(i) * 400000;
        f.stopTime = f.startTime + 400000;
        shell->DeliverProgressiveFrame(&f, 0);
        // The vector owns these bytes, so the borrowed pointer is cleared before f is destroyed.
        f.planes.buffer = nullptr;
    }
    // Draining before the delete lets pending frames reach the callback; the host's vectors are
    // then read without the lock.
    shell->Drain();
    delete shell;

    // Must be an ASSERT: the loop below indexes starts and stops by picture number.
    ASSERT_EQ(host.starts.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(host.starts[i], static_cast<int64_t>(i) * 400000);
        EXPECT_EQ(host.stops[i], static_cast<int64_t>(i + 1) * 400000);
    }
    EXPECT_EQ(host.bad.load(), 0);
}

} // namespace

namespace {

TEST(HostLoad, GetterSetterRoundTrips) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto create = reinterpret_cast<CreateVornShellFn>(dlsym(lib.handle, "CreateVornShell"));
    ASSERT_NE(create, nullptr);
    qz::IDPShell* s = create(nullptr, 0);
    ASSERT_NE(s, nullptr);
    qz::FrameInfo fi;
    fi.width = 320;
    fi.height = 240;
    fi.pitch = 320;
    fi.bufferStride = 320;
    fi.bufferHeight = 240;
    fi.outputWidth = 320;
    fi.outputHeight = 240;
    ASSERT_EQ(s->SetFrameInfo(&fi), 1u);

    uint32_t u = 0, v = 0;
    uint8_t b = 0;
    s->SetCompareMode(3);
    EXPECT_EQ(s->GetCompareMode(&u), 3u);
    EXPECT_EQ(u, 3u);

    s->SetOutputSize(640, 480, false);
    EXPECT_EQ(s->GetOutputSize(&u, &v), 640u);
    EXPECT_EQ(v, 480u);
    // With the last argument true the reported height is halved, 480 to 240.
    s->SetOutputSize(640, 480, true);
    s->GetOutputSize(&u, &v);
    EXPECT_EQ(v, 240u);

    // One setter drives two levels: 100 gives sharpen 100 but artifact 75.
    s->SetEnhanceLevel(100);
    EXPECT_EQ(s->GetSharpenLevel(&u), 100u);
    EXPECT_EQ(s->GetArtifactLevel(&u), 75u);

    uint32_t active = 0;
    s->GetProcessingActive(&active);
    EXPECT_EQ(active, 0u);
    s->SetFrameRate(60);
    EXPECT_TRUE(s->IsFrameRateOn());
    s->GetProcessingActive(&active);
    EXPECT_EQ(active, 1u);
    s->SetFrameRate(0);
    EXPECT_FALSE(s->IsFrameRateOn());
    s->SetEnhanceEnabled(1);
    EXPECT_TRUE(s->IsEnhanceOn());
    s->SetEnhanceEnabled(0);
    EXPECT_FALSE(s->IsEnhanceOn());

    s->SetStabilizerEnabled(1);
    EXPECT_EQ(s->GetStabilizerEnabled(&b), 1);
    EXPECT_EQ(b, 1);
    s->SetStabilizerEnabled(0);

    s->SetStretchParams(16, 9, 40, 50, 60);
    int32_t p[5] = {};
    s->GetStretchParams(&p[0], &p[1], &p[2], &p[3], &p[4]);
    EXPECT_EQ(p[0], 16);
    EXPECT_EQ(p[4], 60);

    EXPECT_EQ(s->GetAutoLightLevel(&u), 128u); // until the host sets one
    s->SetAutoLightEnabled(1);
    s->SetAutoLightLevel(300);
    EXPECT_EQ(s->GetAutoLightEnabled(&b), 1);
    // Levels above 255 are clamped, so 300 reads back as 255.
    EXPECT_EQ(s->GetAutoLightLevel(&u), 255u);

    s->SetFileDenoiserEnabled(1);
    // Cleared because the auto light check left b at 1, which would hide a getter that writes
    // nothing.
    b = 0;
    EXPECT_EQ(s->GetFileDenoiserEnabled(&b), 1);
    EXPECT_EQ(b, 1);

    s->SetStereoStrength(7);
    u = 0;
    s->GetStereoStrength(&u);
    EXPECT_EQ(u, 7u);

    EXPECT_EQ(s->SetReservedFlag(1), 1);
    uint8_t flag = 1;
    // The flag starts at 1 so that the zero written here is visible, even though
    // SetReservedFlag(1) was called just before.
    s->Placeholder118(&flag);
    EXPECT_EQ(flag, 0);
    delete s;
}

} // namespace
