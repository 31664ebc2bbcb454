// qzvorn: runs a YUV4MPEG2 stream through the library, as any host would:
// the factory and the shell's interface, nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/IDPShell.h"
#include "tools/FrameSink.h"
#include "tools/Options.h"
#include "tools/SyntheticSource.h"
#include "tools/Y4m.h"

namespace qz::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int64_t kUnitsPerSecond = 10000000; // 100 ns

int Fail(const std::string& message, int code = kExitFailure) {
    std::fprintf(stderr, "qzvorn: %s\n", message.c_str());
    return code;
}

std::string RateText(Rational r) {
    char b[32];
    if (r.den == 1) std::snprintf(b, sizeof b, "%lld", static_cast<long long>(r.num));
    else std::snprintf(b, sizeof b, "%.3f", static_cast<double>(r.num) / r.den);
    return b;
}

// Start of input frame i in 100 ns.
int64_t FrameTime(int64_t i, Rational rate) {
    return static_cast<int64_t>(static_cast<__int128>(i) * kUnitsPerSecond * rate.den / rate.num);
}

class Progress {
public:
    Progress(bool enabled, bool terminal) : enabled_(enabled), terminal_(terminal), begin_(Clock::now()) {}

    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - begin_).count(); }

    void Update(int64_t in, int64_t out, bool force = false) {
        if (!enabled_) return;
        const auto now = Clock::now();
        const double interval = terminal_ ? 0.25 : 2.0;
        if (!force && std::chrono::duration<double>(now - last_).count() < interval) return;
        last_ = now;
        const double t = Elapsed();
        const double s = t > 0 ? t : 1e-9;
        std::fprintf(stderr, "%sframes in %lld, out %lld | %.1f fps in, %.1f fps out | %.1f s%s",
                     terminal_ ? "\r" : "", static_cast<long long>(in), static_cast<long long>(out), in / s, out / s,
                     t, terminal_ ? "\033[K" : "\n");
        shown_ = true;
    }
    // Leaves the terminal line for what follows.
    void End() {
        if (enabled_ && terminal_ && shown_) std::fputs("\r\033[K", stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_, terminal_, shown_ = false;
    Clock::time_point begin_, last_{};
};

struct ShellDeleter {
    void operator()(IDPShell* s) const { delete s; }
};

int Run(const Options& o) {
    // A closed pipe is reported as a write error, not a silent kill.
    std::signal(SIGPIPE, SIG_IGN);

    // Source.
    FILE* in = nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> inCloser(nullptr, &std::fclose);
    std::optional<Y4mReader> reader;
    Y4mHeader src;
    if (o.synthetic) {
        src.width = o.synWidth;
        src.height = o.synHeight;
        src.rate = o.synRate;
        src.aspect = {1, 1};
        src.colorspace = "420jpeg";
    } else {
        if (o.input == "-") {
            if (::isatty(STDIN_FILENO)) return Fail("refusing to read video from a terminal; give an INPUT file or a pipe");
            in = stdin;
        } else {
            in = std::fopen(o.input.c_str(), "rb");
            if (!in) return Fail("cannot open '" + o.input + "': " + std::strerror(errno));
            inCloser.reset(in);
        }
        std::setvbuf(in, nullptr, _IOFBF, 1 << 20);
        reader.emplace(in);
        const std::string err = reader->ReadHeader();
        if (!err.empty()) return Fail(err);
        src = reader->Header();
    }

    const bool interlaced = o.interlaced == 1 || src.interlace == 't' || src.interlace == 'b';
    // Field order byte: the parity of the first field, 1 for the top field.
    const uint8_t fieldOrder = o.fieldOrder >= 0 ? static_cast<uint8_t>(o.fieldOrder) : (src.interlace == 'b' ? 0 : 1);
    const int w = src.width, h = src.height;
    const int outW = o.outWidth ? o.outWidth : w, outH = o.outHeight ? o.outHeight : h;

    // Output; never over the input itself.
    int fd = STDOUT_FILENO;
    bool regular = false;
    if (o.output == "-") {
        if (::isatty(STDOUT_FILENO)) return Fail("refusing to write video to a terminal; give an OUTPUT file or a pipe");
    } else {
        struct stat os {}, is {};
        if (in && ::stat(o.output.c_str(), &os) == 0 && ::fstat(::fileno(in), &is) == 0 && os.st_dev == is.st_dev &&
            os.st_ino == is.st_ino)
            return Fail("INPUT and OUTPUT are the same file");
        fd = ::open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return Fail("cannot create '" + o.output + "': " + std::strerror(errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd != STDOUT_FILENO) ::close(fd);
        }
    } fdCloser{fd};
    {
        struct stat st {};
        regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }

    SinkConfig sc;
    sc.fd = fd;
    sc.truncateOnError = regular;
    sc.header = src;
    sc.header.width = outW;
    sc.header.height = outH;
    sc.header.interlace = 'p'; // deinterlaced when it was not
    if (o.fps > 0) sc.header.rate = {o.fps, 1};
    sc.inputWidth = w;
    sc.inputHeight = h;
    sc.retime = o.retime;
    FrameSink sink(sc);

    // The library.
    uint32_t status = 0;
    std::unique_ptr<IDPShell, ShellDeleter> shell(CreateVornShell(&status, 0));
    if (!shell) return Fail("the library could not create its shell (status " + std::to_string(status) + ")");
    shell->SetOutputCallback(&sink, &FrameSink::Callback);

    FrameInfo fi;
    fi.width = w;
    fi.height = h;
    fi.pitch = Pad16(w);
    fi.bufferStride = Pad16(w);
    fi.bufferHeight = Pad16(h);
    fi.outputWidth = outW;
    fi.outputHeight = outH;
    fi.fieldOrder = fieldOrder;
    if (shell->SetFrameInfo(&fi) == 0)
        return Fail("the library refused the frame size " + std::to_string(w) + "x" + std::to_string(h));
    if (outW != w || outH != h) shell->SetOutputSize(outW, outH, false);
    shell->SetInputLayout(w, h, w);
    if (o.fps > 0) shell->SetFrameRate(o.fps);
    if (o.film) shell->SetFilmMode(1);
    if (o.compare > 0) shell->SetCompareMode(static_cast<uint32_t>(o.compare));
    shell->Reset();

    if (!sink.Start()) return Fail("cannot start the writer thread");

    // One host buffer: intake converts or deinterlaces it before returning.
    // Progressive input goes in as "IYUV" (Y, U, V); interlaced as "YV12"
    // (Y, V, U), the planar layout the deinterlacer loads.
    std::vector<uint8_t> buffer(PictureBytes(w, h));
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
    uint8_t* py = buffer.data();
    uint8_t* pu = interlaced ? py + luma + chroma : py + luma;
    uint8_t* pv = interlaced ? py + luma : py + luma + chroma;
    auto frame = std::make_unique<VideoFrame>();
    const uint32_t fourCC = interlaced ? MakeFourCC('Y', 'V', '1', '2') : MakeFourCC('I', 'Y', 'U', 'V');

    std::optional<SyntheticSource> synth;
    if (o.synthetic) synth.emplace(w, h, src.rate);

    Progress progress(o.progress || (!o.quiet && ::isatty(STDERR_FILENO)), ::isatty(STDERR_FILENO));
    std::string inputError;
    int64_t count = 0;
    while (o.frames < 0 || count < o.frames) {
        if (synth) {
            synth->Render(count, py, pu, pv);
        } else {
            const Y4mReader::Status st = reader->ReadFrame(py, pu, pv);
            if (st == Y4mReader::Status::End) break;
            if (st == Y4mReader::Status::Error) {
                inputError = reader->Error();
                break;
            }
        }
        frame->info = fi;
        frame->planes.buffer = buffer.data();
        frame->fourCC = fourCC;
        frame->startTime = FrameTime(count, src.rate);
        frame->stopTime = FrameTime(count + 1, src.rate);
        if (interlaced) shell->DeliverFrame(frame.get());
        else shell->DeliverProgressiveFrame(frame.get(), 0);
        ++count;
        progress.Update(count, sink.Written());
        if (sink.Failed()) break;
    }

    shell->Drain();
    // No callback can come once the shell is gone.
    shell.reset();
    sink.Finish(FrameTime(count, src.rate));
    progress.Update(count, sink.Written(), true);
    progress.End();

    for (const auto& warning : sink.Warnings()) std::fprintf(stderr, "qzvorn: warning: %s\n", warning.c_str());
    if (sink.Failed()) return Fail(sink.Error());
    if (!inputError.empty()) return Fail(inputError);

    if (!o.quiet) {
        const double t = progress.Elapsed();
        const double s = t > 0 ? t : 1e-9;
        const int ow = sink.OutputWidth() ? sink.OutputWidth() : outW;
        const int oh = sink.OutputHeight() ? sink.OutputHeight() : outH;
        std::fprintf(stderr,
                     "qzvorn: %lld frames %dx%d at %s fps -> %lld frames %dx%d at %s fps in %.2f s "
                     "(%.1f fps in, %.1f fps out; %lld delivered, %lld repeated, %lld dropped)\n",
                     static_cast<long long>(count), w, h, RateText(src.rate).c_str(),
                     static_cast<long long>(sink.Written()), ow, oh, RateText(sc.header.rate).c_str(), t, count / s,
                     sink.Written() / s, static_cast<long long>(sink.Delivered()),
                     static_cast<long long>(sink.Repeated()), static_cast<long long>(sink.Dropped()));
    }
    return 0;
}

} // namespace

} // namespace qz::cli

int main(int argc, char** argv) {
    using namespace qz::cli;
    Options o;
    const std::string err = ParseOptions(argc, argv, &o);
    if (!err.empty()) {
        std::fprintf(stderr, "qzvorn: %s\n", err.c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    return Run(o);
}
