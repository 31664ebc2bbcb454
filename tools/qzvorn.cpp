// qzvorn: runs a YUV4MPEG2 stream through the library, as any host would:
// the factory and the shell's interface, nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/PipelineInterfaces.h"
#include "shell/IDPShell.h"
#include "tools/FrameSink.h"
#include "tools/OverlayPicture.h"
#include "tools/OverlaySchedule.h"
#include "tools/Options.h"
#include "tools/PngImage.h"
#include "tools/Printable.h"
#include "tools/SyntheticSource.h"
#include "tools/Y4m.h"

namespace qz::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int64_t kUnitsPerSecond = 10000000; // 100 ns
// Output frames one input frame may become when retimed.
constexpr int64_t kMaxRepeat = 1000;
// The highest target rate the library converts to.
constexpr int64_t kMaxFieldRate = 240;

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

// Start of input frame i in 100 ns; the last representable time from there
// on rather than a wrap to the past.
int64_t FrameTime(int64_t i, Rational rate) {
    const __int128 t = static_cast<__int128>(i) * kUnitsPerSecond * rate.den / rate.num;
    return t > INT64_MAX ? INT64_MAX : static_cast<int64_t>(t);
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
using ShellPtr = std::unique_ptr<IDPShell, ShellDeleter>;

// Where the pictures come from: a YUV4MPEG2 stream or the built-in picture.
struct Source {
    std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, &std::fclose};
    FILE* in = nullptr; // null for the built-in picture
    std::optional<Y4mReader> reader;
    std::optional<SyntheticSource> synth;
    Y4mHeader header;
};

// The stream as this host hands it to the library.
struct Plan {
    int width = 0, height = 0;
    int outWidth = 0, outHeight = 0;
    int shownWidth = 0; // the unscaled picture: twice the width side by side
    bool interlaced = false;
    uint8_t fieldOrder = 1; // parity of the first field, 1 for the top field
    bool doubleRate = false; // one output frame per field, at the field rate
    Rational rate;
};

struct Output {
    int fd = STDOUT_FILENO;
    bool regular = false;
    ~Output() {
        if (fd >= 0 && fd != STDOUT_FILENO) ::close(fd);
    }
};

std::string OpenSource(const Options& o, Source* s) {
    if (o.synthetic) {
        s->header.width = o.synWidth;
        s->header.height = o.synHeight;
        s->header.rate = o.synRate;
        s->header.aspect = {1, 1};
        s->header.colorspace = "420jpeg";
        s->synth.emplace(o.synWidth, o.synHeight, o.synRate);
        return {};
    }
    if (o.input == "-") {
        if (::isatty(STDIN_FILENO)) return "refusing to read video from a terminal; give an INPUT file or a pipe";
        s->in = stdin;
    } else {
        s->in = std::fopen(o.input.c_str(), "rb");
        if (!s->in) return "cannot open '" + Printable(o.input) + "': " + std::strerror(errno);
        s->file.reset(s->in);
    }
    // A buffer smaller than a plane: stdio reads each plane's bulk straight
    // into the host buffer and copies only the ends through its own.
    std::setvbuf(s->in, nullptr, _IOFBF, 1 << 16);
    s->reader.emplace(s->in);
    std::string err = s->reader->ReadHeader();
    if (!err.empty()) return err;
    s->header = s->reader->Header();
    return {};
}

Plan MakePlan(const Options& o, const Y4mHeader& h) {
    Plan p;
    p.width = h.width;
    p.height = h.height;
    // Side by side: two unscaled views.
    p.outWidth = o.outWidth ? o.outWidth : (o.stereo ? 2 * h.width : h.width);
    p.outHeight = o.outHeight ? o.outHeight : h.height;
    p.shownWidth = o.stereo ? 2 * h.width : h.width;
    p.interlaced = o.interlaced == 1 || h.interlace == 't' || h.interlace == 'b';
    p.fieldOrder = o.fieldOrder >= 0 ? static_cast<uint8_t>(o.fieldOrder) : (h.interlace == 'b' ? 0 : 1);
    p.rate = h.rate;
    p.doubleRate = o.doubleRate;
    return p;
}

// Refuses a stream this host cannot write sensibly: a target rate that
// would repeat each input frame more than 1000 times, or a display aspect
// whose sample aspect at the output size does not fit the header.
std::string CheckPlan(const Options& o, const Plan& p, const Y4mHeader& src) {
    if (o.fps > 0 && o.retime &&
        static_cast<__int128>(o.fps) * p.rate.den > static_cast<__int128>(kMaxRepeat) * p.rate.num) {
        const int64_t repeats = (o.fps * p.rate.den + p.rate.num / 2) / p.rate.num;
        return "--fps " + std::to_string(o.fps) + " is more than " + std::to_string(kMaxRepeat) +
               " times the input rate of " + RateText(p.rate) + " fps: each input frame would be written about " +
               std::to_string(repeats) + " times";
    }
    if (o.crop && (int64_t{p.width} - (o.cropLeft & ~1) - (o.cropRight & ~1) < 4 ||
                   int64_t{p.height} - (o.cropTop & ~1) - (o.cropBottom & ~1) < 4))
        return "--crop " + std::to_string(o.cropLeft) + "," + std::to_string(o.cropTop) + "," +
               std::to_string(o.cropRight) + "," + std::to_string(o.cropBottom) + " leaves less than 4x4 of the " +
               std::to_string(p.width) + "x" + std::to_string(p.height) + " input";
    if (p.doubleRate) {
        if (!p.interlaced) return "--double-rate needs interlaced input (It or Ib, or --interlaced)";
        if (static_cast<__int128>(2) * p.rate.num > static_cast<__int128>(kMaxFieldRate) * p.rate.den)
            return "--double-rate: the field rate of " + RateText(p.rate) + " fps input is above " +
                   std::to_string(kMaxFieldRate) + " fps";
        if (2 * p.rate.num < p.rate.den) return "--double-rate: the field rate is below 1 fps";
    }
    if (o.stereo && p.outWidth > 8192)
        return "--stereo doubles the width: " + std::to_string(p.width) +
               " is wider than 4096; give --size for the side-by-side frame";
    Rational aspect;
    return ScaleAspect(src.aspect, p.shownWidth, p.height, p.outWidth, p.outHeight, &aspect);
}

// Every --overlay picture read, scaled to the frame and converted, before
// anything is written.
std::string LoadOverlays(const Options& o, const Plan& p, std::optional<OverlaySchedule>* out) {
    if (o.overlays.empty()) return {};
    std::vector<std::vector<uint8_t>> pictures;
    for (const OverlaySpec& overlay : o.overlays) {
        RgbaImage image;
        if (std::string err = ReadPng(overlay.path, &image); !err.empty()) return err;
        pictures.push_back(RgbaToVuya(ScaleRgba(image, p.width, p.height)));
    }
    out->emplace(o.overlays, std::move(pictures), p.width, p.height);
    return {};
}

// The output; never over the input itself.
std::string OpenOutput(const Options& o, FILE* in, Output* out) {
    if (o.output == "-") {
        if (::isatty(STDOUT_FILENO)) return "refusing to write video to a terminal; give an OUTPUT file or a pipe";
    } else {
        struct stat os {}, is {};
        if (in && ::stat(o.output.c_str(), &os) == 0 && ::fstat(::fileno(in), &is) == 0 && os.st_dev == is.st_dev &&
            os.st_ino == is.st_ino)
            return "INPUT and OUTPUT are the same file";
        out->fd = ::open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out->fd < 0) return "cannot create '" + Printable(o.output) + "': " + std::strerror(errno);
    }
    struct stat st {};
    out->regular = ::fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode);
    return {};
}

SinkConfig MakeSinkConfig(const Options& o, const Plan& p, const Y4mHeader& src, const Output& out) {
    SinkConfig sc;
    sc.fd = out.fd;
    sc.truncateOnError = out.regular;
    sc.header = src;
    sc.header.width = p.outWidth;
    sc.header.height = p.outHeight;
    sc.header.interlace = 'p'; // deinterlaced when it was not
    if (o.fps > 0) sc.header.rate = {o.fps, 1};
    else if (p.doubleRate) sc.header.rate = Reduce({2 * p.rate.num, p.rate.den});
    sc.inputWidth = p.shownWidth;
    sc.inputHeight = p.height;
    sc.retime = o.retime;
    sc.copyHelpers = BandCopy::DefaultHelpers();
    return sc;
}

// The pipeline's feature interface, asked of each filter of the chain by
// name: the host interface sets the two enhancement levels only together.
IVornProcessDVD* PipelineInterface(IDPShell* shell) {
    for (IDPFilter* f = shell->next; f && f != shell; f = f->next) {
        void* p = nullptr;
        if (f->QueryInterface(L"IVornProcessDVD", &p) && p) return static_cast<IVornProcessDVD*>(p);
    }
    return nullptr;
}

// The library's shell, set up for the stream and delivering to `sink`.
std::string Configure(const Options& o, const Plan& p, bool overlays, FrameSink* sink, ShellPtr* out) {
    uint32_t status = 0;
    ShellPtr shell(CreateVornShell(&status, 0));
    if (!shell) return "the library could not create its shell (status " + std::to_string(status) + ")";
    shell->SetOutputCallback(sink, &FrameSink::Callback);

    // A stereo request takes effect at the next frame description.
    if (o.stereo) {
        shell->SetStereoMode(o.stereoDepth ? 1 : 0); // 0 row warp, 1 depth
        shell->EnableStereo(1);
        if (o.stereoStrength >= 0) shell->SetStereoStrength(static_cast<uint32_t>(o.stereoStrength));
    }
    FrameInfo fi = MakeFrameInfo(p.width, p.height, p.outWidth, p.outHeight);
    fi.fieldOrder = p.fieldOrder;
    if (shell->SetFrameInfo(&fi) == 0)
        return "the library refused the frame size " + std::to_string(p.width) + "x" + std::to_string(p.height);
    if (p.outWidth != p.width || p.outHeight != p.height) shell->SetOutputSize(p.outWidth, p.outHeight, false);
    shell->SetInputLayout(p.width, p.height, p.width);
    // Blending is the shell's choice for film sources; that source mode must
    // be set before the rate, which it turns off.
    if (o.blend) shell->SetSourceMode(3);
    if (o.fps > 0) shell->SetFrameRate(o.fps);
    // Double rate: the shell makes one frame per field when frame-rate
    // conversion is on, here to the field rate rounded to whole frames.
    if (p.doubleRate)
        shell->SetFrameRate(static_cast<int32_t>((2 * p.rate.num + p.rate.den / 2) / p.rate.den));
    if (o.film) shell->SetFilmMode(1);
    if (o.compare > 0) shell->SetCompareMode(static_cast<uint32_t>(o.compare));
    if (o.denoise >= 0) {
        shell->SetFileDenoiserStrength(o.denoise);
        shell->SetFileDenoiserEnabled(1);
    }
    if (o.Enhancing()) {
        // The shell's level sets both: the artifact level through it (the
        // deinterlacer takes its strength from there), then the sharpen
        // level on its own where it differs.
        const EnhanceLevels e = ResolveEnhanceLevels(o);
        shell->SetEnhanceEnabled(1);
        shell->SetEnhanceLevel(e.shellLevel);
        if (e.sharpen != e.shellLevel) {
            IVornProcessDVD* dvd = PipelineInterface(shell.get());
            if (!dvd) return "the library's pipeline did not answer \"IVornProcessDVD\"";
            dvd->SetSharpenLevel(e.sharpen);
        }
    }
    if (o.light >= 0) {
        shell->SetAutoLightEnabled(1);
        shell->SetAutoLightLevel(o.light);
    }
    if (o.saturation >= 0) {
        shell->SetSaturationEnabled(1);
        shell->SetSaturationLevel(static_cast<uint32_t>(o.saturation));
    }
    if (o.stretchX > 0) {
        shell->SetStretchParams(o.stretchX, o.stretchY, o.stretchStrength, o.stretchAmount, o.stretchBalance);
        shell->ComputeStretchGeometry(p.width, p.height);
    }
    if (o.crop) shell->SetStretchCrop(o.cropLeft, o.cropTop, o.cropRight, o.cropBottom);
    if (o.stabilizeCrop >= 0) {
        shell->SetStabilizerLevel(o.stabilizeCrop, o.stabilizeStrength);
        shell->SetStabilizerEnabled(1);
    }
    // Overlays are pictures of the frame's size, blended at the output size
    // (each view's, side by side). Every frame description empties the
    // list, so this comes after the last one (SetOutputSize makes one).
    if (overlays) {
        OverlayGeometry g;
        g.imageWidth = p.width;
        g.imageHeight = p.height;
        g.displayWidth = o.stereo ? p.outWidth / 2 : p.outWidth;
        g.displayHeight = p.outHeight;
        shell->SetOverlayRect(&g);
    }
    shell->Reset();
    *out = std::move(shell);
    return {};
}

struct Pumped {
    int64_t count = 0;      // input frames handed in
    std::string inputError; // why reading stopped early
};

// Hands the input to the library until it ends, the frame limit is reached
// or the output fails.
Pumped Pump(const Options& o, const Plan& p, Source* src, IDPShell* shell, const FrameSink& sink,
            OverlaySchedule* overlays, Progress* progress) {
    // One host buffer: intake converts or deinterlaces it before returning.
    // Progressive input goes in as "IYUV" (Y, U, V); interlaced as "YV12"
    // (Y, V, U), the planar layout the deinterlacer loads.
    std::vector<uint8_t> buffer(PictureBytes(p.width, p.height));
    const size_t luma = static_cast<size_t>(p.width) * p.height, chroma = luma / 4;
    uint8_t* py = buffer.data();
    uint8_t* pu = p.interlaced ? py + luma + chroma : py + luma;
    uint8_t* pv = p.interlaced ? py + luma : py + luma + chroma;
    auto frame = std::make_unique<VideoFrame>();
    const uint32_t fourCC = p.interlaced ? MakeFourCC('Y', 'V', '1', '2') : MakeFourCC('I', 'Y', 'U', 'V');
    FrameInfo fi = MakeFrameInfo(p.width, p.height, p.outWidth, p.outHeight);
    fi.fieldOrder = p.fieldOrder;

    Pumped r;
    while (o.frames < 0 || r.count < o.frames) {
        if (src->synth) {
            src->synth->Render(r.count, py, pu, pv);
        } else {
            const Y4mReader::Status st = src->reader->ReadFrame(py, pu, pv);
            if (st == Y4mReader::Status::End) break;
            if (st == Y4mReader::Status::Error) {
                r.inputError = src->reader->Error();
                break;
            }
        }
        frame->info = fi;
        frame->planes.buffer = buffer.data();
        frame->fourCC = fourCC;
        frame->startTime = FrameTime(r.count, p.rate);
        frame->stopTime = FrameTime(r.count + 1, p.rate);
        // Every output frame made from here on may start in this frame's
        // interval: the records that start there go in first.
        if (overlays)
            overlays->AddBefore(frame->stopTime, [shell](const OverlayImageRecord* rec) { shell->AddOverlay(rec); });
        if (p.interlaced) shell->DeliverFrame(frame.get());
        else shell->DeliverProgressiveFrame(frame.get(), 0);
        ++r.count;
        progress->Update(r.count, sink.Written());
        if (sink.Failed()) break;
    }
    return r;
}

// The run's last word on standard error, one line whatever happened, and
// the exit code.
int Report(const Options& o, const Plan& p, const SinkConfig& sc, const FrameSink& sink, const Pumped& pumped,
           const Progress& progress) {
    std::string warnings;
    for (const auto& w : sink.Warnings()) warnings += "; warning: " + w;
    if (sink.Failed()) return Fail(sink.Error() + warnings);
    if (!pumped.inputError.empty()) return Fail(pumped.inputError + warnings);
    if (o.quiet) {
        if (!warnings.empty()) std::fprintf(stderr, "qzvorn: %s\n", warnings.c_str() + 2);
        return 0;
    }

    const double t = progress.Elapsed();
    const double s = t > 0 ? t : 1e-9;
    const int ow = sink.OutputWidth() ? sink.OutputWidth() : p.outWidth;
    const int oh = sink.OutputHeight() ? sink.OutputHeight() : p.outHeight;
    const int64_t count = pumped.count;
    std::fprintf(stderr,
                 "qzvorn: %lld frames %dx%d at %s fps -> %lld frames %dx%d at %s fps in %.2f s "
                 "(%.1f fps in, %.1f fps out; %lld delivered, %lld repeated, %lld dropped)%s\n",
                 static_cast<long long>(count), p.width, p.height, RateText(p.rate).c_str(),
                 static_cast<long long>(sink.Written()), ow, oh, RateText(sc.header.rate).c_str(), t, count / s,
                 sink.Written() / s, static_cast<long long>(sink.Delivered()), static_cast<long long>(sink.Repeated()),
                 static_cast<long long>(sink.Dropped()), warnings.c_str());
    return 0;
}

int Run(const Options& o) {
    // A closed pipe is reported as a write error, not a silent kill.
    std::signal(SIGPIPE, SIG_IGN);

    Source src;
    if (std::string err = OpenSource(o, &src); !err.empty()) return Fail(err);
    const Plan plan = MakePlan(o, src.header);
    if (std::string err = CheckPlan(o, plan, src.header); !err.empty()) return Fail(err);

    std::optional<OverlaySchedule> overlays;
    if (std::string err = LoadOverlays(o, plan, &overlays); !err.empty()) return Fail(err);

    Output out;
    if (std::string err = OpenOutput(o, src.in, &out); !err.empty()) return Fail(err);
    const SinkConfig sc = MakeSinkConfig(o, plan, src.header, out);
    FrameSink sink(sc);

    ShellPtr shell;
    if (std::string err = Configure(o, plan, overlays.has_value(), &sink, &shell); !err.empty()) return Fail(err);
    if (!sink.Start()) return Fail("cannot start the writer thread");

    Progress progress(o.progress || (!o.quiet && ::isatty(STDERR_FILENO)), ::isatty(STDERR_FILENO));
    const Pumped pumped = Pump(o, plan, &src, shell.get(), sink, overlays ? &*overlays : nullptr, &progress);

    shell->Drain();
    // The sink may still hold frames of the pipeline: they go back first.
    sink.ReleaseFrames();
    // No callback can come once the shell is gone.
    shell.reset();
    sink.Finish(FrameTime(pumped.count, plan.rate));
    progress.Update(pumped.count, sink.Written(), true);
    progress.End();
    return Report(o, plan, sc, sink, pumped, progress);
}

} // namespace

} // namespace qz::cli

int main(int argc, char** argv) {
    using namespace qz::cli;
    Options o;
    const std::string err = ParseOptions(argc, argv, &o);
    if (!err.empty()) {
        std::fprintf(stderr, "qzvorn: %s\n", err.c_str());
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    return Run(o);
}
