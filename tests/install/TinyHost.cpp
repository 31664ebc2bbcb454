// A host built from the installed tree alone: the installed headers, found
// from <prefix>/include as <qzvorn/...>, the flags pkg-config or the CMake
// package give, and the installed library. It
// creates a shell, describes the frame, hands in one picture, checks it comes
// back intact through the callback and deletes the shell. Exit code 0 on
// success; argv[1], when given, is the directory the library must come from.
#ifdef QZ_BUILDING_LIBRARY
#error "the installed headers must not need the library's own definitions"
#endif

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <qzvorn/shell/IDPShell.h>

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Received {
    int frames = 0;
    bool intact = false;
    int64_t start = -1;
};

const std::vector<uint8_t>* gPicture = nullptr;

bool SameAsPicture(const qz::VideoFrame& f) {
    const std::vector<uint8_t>& p = *gPicture;
    if (f.info.width != kWidth || f.info.height != kHeight) return false;
    const int pitch = f.info.pitch;
    const uint8_t* u = p.data() + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    for (int y = 0; y < kHeight; ++y)
        if (std::memcmp(f.planes.innerY + static_cast<size_t>(y) * pitch, p.data() + y * kWidth, kWidth)) return false;
    for (int y = 0; y < kHeight / 2; ++y)
        if (std::memcmp(f.planes.innerU + static_cast<size_t>(y) * (pitch / 2), u + y * (kWidth / 2), kWidth / 2) ||
            std::memcmp(f.planes.innerV + static_cast<size_t>(y) * (pitch / 2), v + y * (kWidth / 2), kWidth / 2))
            return false;
    return true;
}

int OnFrame(void* context, qz::VideoFrame* frame) {
    auto* r = static_cast<Received*>(context);
    ++r->frames;
    r->intact = SameAsPicture(*frame);
    r->start = frame->startTime;
    frame->freeEvent.Set();
    return 1;
}

int Fail(const char* what) {
    std::fprintf(stderr, "tiny host: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The factory must be the installed library's, not a build-tree copy.
    Dl_info where{};
    if (!dladdr(reinterpret_cast<void*>(&CreateVornShell), &where) || !where.dli_fname)
        return Fail("cannot tell where CreateVornShell comes from");
    std::printf("tiny host: library %s\n", where.dli_fname);
    if (argc > 1 && std::string(where.dli_fname).rfind(std::string(argv[1]) + "/", 0) != 0)
        return Fail("the library is not the installed one");

    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    gPicture = &picture;

    uint32_t status = 1;
    qz::IDPShell* shell = CreateVornShell(&status, 2);
    if (!shell || status != 0) return Fail("CreateVornShell failed");

    Received received;
    shell->SetOutputCallback(&received, &OnFrame);
    qz::FrameInfo fi;
    fi.width = kWidth;
    fi.height = kHeight;
    fi.pitch = kWidth;
    fi.bufferStride = kWidth;
    fi.bufferHeight = kHeight;
    fi.outputWidth = kWidth;
    fi.outputHeight = kHeight;
    if (shell->SetFrameInfo(&fi) != 1) return Fail("SetFrameInfo refused a valid size");
    shell->SetInputLayout(kWidth, kHeight, kWidth);
    shell->Reset();

    qz::VideoFrame frame;
    frame.planes.buffer = picture.data();
    frame.fourCC = qz::MakeFourCC('I', 'Y', 'U', 'V');
    frame.startTime = 400000;
    frame.stopTime = 800000;
    shell->DeliverProgressiveFrame(&frame, 0);
    frame.planes.buffer = nullptr;
    shell->Drain();
    delete shell;

    if (received.frames != 1) return Fail("expected exactly one frame through the callback");
    if (received.start != 400000) return Fail("the frame came back with another start time");
    if (!received.intact) return Fail("the frame came back changed");
    std::printf("tiny host: one frame processed and received\n");
    return 0;
}
