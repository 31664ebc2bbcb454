// End-to-end tests of the qzvorn program: small YUV4MPEG2 streams made here
// go through the built binary, and its output, exit code and messages are
// checked. The program runs the library's threads, hence the suite name.
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Stream {
    std::string header;                      // the header line without its newline
    std::vector<std::vector<uint8_t>> frames; // whole pictures only
    bool wellFormed = false;                 // every byte belongs to a whole frame
    int width = 0, height = 0;
};

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class QzvornCliThreaded : public ::testing::Test {
protected:
    static constexpr rlim_t kMaxOutputBytes = 64 << 20;

    void SetUp() override {
        std::string base = ::testing::TempDir() + "qzvorn_cli_XXXXXX";
        std::vector<char> tmpl(base.begin(), base.end());
        tmpl.push_back('\0');
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl.data();
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs the program with `stdinBytes` on standard input.
    Result Run(const std::vector<std::string>& args, const std::string& stdinBytes = {}) {
        const std::string inPath = Path("stdin"), outPath = Path("stdout"), errPath = Path("stderr");
        WriteFile(inPath, stdinBytes);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(inPath.c_str(), O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(127);
            // A run that would write without end fails on a write error, and
            // one that would hang is killed, instead of stalling the suite.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit fsize{kMaxOutputBytes, kMaxOutputBytes};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
            ::alarm(120);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(QZVORN_CLI_PATH));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(QZVORN_CLI_PATH, argv.data());
            ::_exit(127);
        }
        Result r;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        r.out = ReadFile(outPath);
        r.err = ReadFile(errPath);
        return r;
    }

    std::string dir_;
};

// A picture with detail in every plane and different content in U and V, so
// that a shift, a swap or a wrong frame shows.
std::vector<uint8_t> Picture(int w, int h, int i) {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(static_cast<uint8_t>(x * 7 + y * 13 + i * 29));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(x * 11 + y * 3 + i * 17 + 40));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(x * 2 + y * 19 + i * 23 + 128));
    return p;
}

// The same detail in columns only: every vertical filter, and so every way
// of deinterlacing, leaves it as it is.
std::vector<uint8_t> Columns(int w, int h, int i) {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(static_cast<uint8_t>(x * 7 + i * 29));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(x * 11 + i * 17 + 40));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(200 - x * 3 - i * 23));
    return p;
}

// A smooth panning scene, and the same with seeded Gaussian noise (sigma 8
// in luma, 4 in chroma): what a denoiser should bring back towards clean.
std::vector<uint8_t> Scene(int w, int h, int i, double sigma) {
    std::mt19937 rng(1234u + static_cast<uint32_t>(i));
    std::normal_distribution<double> n(0.0, 1.0);
    auto put = [&](std::vector<uint8_t>& p, double v, double s) {
        p.push_back(static_cast<uint8_t>(std::clamp(std::lround(v + s * n(rng)), 0L, 255L)));
    };
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put(p, 128 + 50 * std::sin(0.13 * (x + 2 * i)) * std::cos(0.09 * (y + i)) + 20 * std::sin(0.31 * (x + y + 3 * i)),
                sigma);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) put(p, 120 + 20 * std::sin(0.2 * (x + i)), sigma / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) put(p, 136 + 20 * std::cos(0.17 * (y + i)), sigma / 2);
    return p;
}
std::vector<uint8_t> CleanScene(int w, int h, int i) { return Scene(w, h, i, 0); }
std::vector<uint8_t> NoisyScene(int w, int h, int i) { return Scene(w, h, i, 8); }

using Generator = std::vector<uint8_t> (*)(int, int, int);

std::string MakeY4m(int w, int h, int frames, const std::string& tags = "F25:1 Ip A1:1 C420jpeg",
                    Generator picture = Picture) {
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + tags + "\n";
    for (int i = 0; i < frames; ++i) {
        const auto p = picture(w, h, i);
        s += "FRAME\n";
        s.append(p.begin(), p.end());
    }
    return s;
}

std::string Tag(const std::string& header, char tag) {
    std::istringstream is(header);
    std::string tok;
    is >> tok; // magic
    while (is >> tok)
        if (tok[0] == tag) return tok.substr(1);
    return {};
}

Stream Parse(const std::string& bytes) {
    Stream s;
    const size_t nl = bytes.find('\n');
    if (nl == std::string::npos) return s;
    s.header = bytes.substr(0, nl);
    s.width = std::atoi(Tag(s.header, 'W').c_str());
    s.height = std::atoi(Tag(s.header, 'H').c_str());
    if (s.width < 2 || s.height < 2) return s;
    const size_t size = static_cast<size_t>(s.width) * s.height * 3 / 2;
    size_t pos = nl + 1;
    while (pos < bytes.size()) {
        if (bytes.compare(pos, 6, "FRAME\n") != 0 || bytes.size() - pos - 6 < size) return s;
        s.frames.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(pos + 6),
                              bytes.begin() + static_cast<ptrdiff_t>(pos + 6 + size));
        pos += 6 + size;
    }
    s.wellFormed = true;
    return s;
}

// Largest mean absolute difference over the three planes.
double PlaneError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
    if (a.size() != b.size()) return 1e9;
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
    const size_t start[3] = {0, luma, luma + chroma}, len[3] = {luma, chroma, chroma};
    double worst = 0;
    for (int p = 0; p < 3; ++p) {
        double sum = 0;
        for (size_t i = 0; i < len[p]; ++i) sum += std::abs(int(a[start[p] + i]) - int(b[start[p] + i]));
        worst = std::max(worst, sum / static_cast<double>(len[p]));
    }
    return worst;
}

int CountLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Without conversion every input frame comes out once, in order, unchanged;
// through files and through pipes alike.
TEST_F(QzvornCliThreaded, PassesEveryFrameThroughInOrder) {
    const std::string input = MakeY4m(64, 48, 10, "F25:1 Ip A128:117 C420mpeg2 XTEST=1");
    WriteFile(Path("in.y4m"), input);
    struct Case {
        const char* name;
        bool pipes;
    } cases[] = {{"files", false}, {"pipes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = c.pipes ? Run({"-", "-"}, input) : Run({Path("in.y4m"), Path("out.y4m")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(c.pipes ? r.out : ReadFile(Path("out.y4m")));
        ASSERT_TRUE(s.wellFormed);
        EXPECT_EQ(s.header, "YUV4MPEG2 W64 H48 F25:1 Ip A128:117 C420mpeg2 XTEST=1");
        ASSERT_EQ(s.frames.size(), 10u);
        for (int i = 0; i < 10; ++i) EXPECT_LE(PlaneError(s.frames[i], Picture(64, 48, i), 64, 48), 1.0) << "frame " << i;
        // The summary line and nothing else.
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("10 frames 64x48 at 25 fps -> 10 frames 64x48 at 25 fps"), std::string::npos) << r.err;
    }
}

// 0.4 s at 25 fps converted to 60 fps: 24 frames at the new rate, and the
// input frames that fall on the output grid (0 s, 0.2 s) in their slots.
TEST_F(QzvornCliThreaded, FrameRateConversionKeepsDurationAndTimes) {
    const Result r = Run({"--fps", "60", "-", "-"}, MakeY4m(64, 48, 10));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(Tag(s.header, 'F'), "60:1");
    EXPECT_EQ(Tag(s.header, 'W'), "64");
    EXPECT_EQ(Tag(s.header, 'H'), "48");
    ASSERT_EQ(s.frames.size(), 24u);
    EXPECT_LE(PlaneError(s.frames[0], Picture(64, 48, 0), 64, 48), 1.0);
    EXPECT_LE(PlaneError(s.frames[12], Picture(64, 48, 5), 64, 48), 1.0);
    // Never a frame from the future: slot k shows input at most k * 25 / 60.
    for (int k = 0; k < 24; ++k)
        for (int later = (k * 25) / 60 + 1; later < 10; ++later)
            EXPECT_GT(PlaneError(s.frames[k], Picture(64, 48, later), 64, 48), 4.0) << "slot " << k;
}

// Without retiming each delivered frame is written once, under the target
// rate's header.
TEST_F(QzvornCliThreaded, NoRetimeWritesWhatIsDelivered) {
    const Result r = Run({"--fps", "60", "--no-retime", "-", "-"}, MakeY4m(64, 48, 10));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(Tag(s.header, 'F'), "60:1");
    ASSERT_GE(s.frames.size(), 10u);
    const std::string delivered = std::to_string(s.frames.size()) + " delivered, 0 repeated, 0 dropped";
    EXPECT_NE(r.err.find(delivered), std::string::npos) << r.err;
}

// The header follows the frames actually delivered, and the summary, the
// only line, says which size was written.
TEST_F(QzvornCliThreaded, OutputSizeInHeader) {
    const Result r = Run({"--size", "32x24", "-", "-"}, MakeY4m(64, 48, 4));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    ASSERT_EQ(s.frames.size(), 4u);
    EXPECT_TRUE((s.width == 32 && s.height == 24) || (s.width == 64 && s.height == 48)) << s.header;
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    EXPECT_NE(r.err.find("-> 4 frames " + size + " at 25 fps"), std::string::npos) << r.err;
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_EQ(Tag(s.header, 'A'), "1:1");
}

TEST_F(QzvornCliThreaded, SyntheticSourceMoves) {
    const Result r = Run({"--synthetic", "64x48@30000/1001", "--frames", "7", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(s.header, "YUV4MPEG2 W64 H48 F30000:1001 Ip A1:1 C420jpeg");
    ASSERT_EQ(s.frames.size(), 7u);
    for (size_t i = 1; i < s.frames.size(); ++i) EXPECT_NE(s.frames[i], s.frames[i - 1]) << "frame " << i;
}

// Interlaced input (by header or by option) is deinterlaced: progressive
// frames, one per input frame at single rate, with the planes in place.
TEST_F(QzvornCliThreaded, InterlacedInputComesOutProgressive) {
    struct Case {
        const char* tags;
        std::vector<std::string> args;
    } cases[] = {{"F25:1 It", {"-", "-"}}, {"F25:1 Ib", {"-", "-"}}, {"F25:1 Ip", {"--interlaced=bff", "-", "-"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        const Result r = Run(c.args, MakeY4m(64, 48, 6, c.tags, Columns));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        EXPECT_EQ(Tag(s.header, 'I'), "p");
        ASSERT_EQ(s.frames.size(), 6u);
        for (int i = 0; i < 6; ++i) EXPECT_LE(PlaneError(s.frames[i], Columns(64, 48, i), 64, 48), 1.0) << "frame " << i;
    }
}

// Double rate gives one frame per field at twice the input rate; blending
// keeps one frame per input frame. Vertical columns survive both modes; at
// double rate each output may be pulled towards the one before by at most a
// quarter of a difference below 34, and these columns change by 29 a frame.
TEST_F(QzvornCliThreaded, DoubleRateAndBlendModes) {
    struct Case {
        std::vector<std::string> args;
        const char* rate;
        size_t frames;
        double maxError; // < 0: not compared (enhancement changes the picture)
    } cases[] = {{{"--double-rate", "-", "-"}, "50:1", 12, 9.0},
                 {{"--double-rate", "--enhance", "64", "-", "-"}, "50:1", 12, -1.0},
                 {{"--deinterlace-mode", "blend", "-", "-"}, "25:1", 6, 1.0},
                 {{"--deinterlace-mode=motion", "-", "-"}, "25:1", 6, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = Run(c.args, MakeY4m(64, 48, 6, "F25:1 It", Columns));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        EXPECT_EQ(Tag(s.header, 'F'), c.rate);
        EXPECT_EQ(Tag(s.header, 'I'), "p");
        ASSERT_EQ(s.frames.size(), c.frames);
        if (c.maxError < 0) continue;
        for (size_t i = 0; i < c.frames; ++i)
            EXPECT_LE(PlaneError(s.frames[i], Columns(64, 48, static_cast<int>(i * 6 / c.frames)), 64, 48), c.maxError)
                << "frame " << i;
    }
    // Progressive input has no fields.
    const Result r = Run({"--double-rate", "-", "-"}, MakeY4m(64, 48, 2, "F25:1 Ip"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("--double-rate needs interlaced input"), std::string::npos) << r.err;
}

// The enhancement options reach the library's two levels: both at 0 change
// nothing, sharpening alone touches only luma, artifact reduction alone
// works on chroma too.
TEST_F(QzvornCliThreaded, EnhancementOptionsSetTheTwoLevels) {
    const int w = 64, h = 48, n = 4;
    const std::string input = MakeY4m(w, h, n);
    const size_t luma = static_cast<size_t>(w) * h;
    struct Case {
        std::vector<std::string> args;
        bool lumaChanges, chromaChanges;
    } cases[] = {
        {{"--enhance", "0", "-", "-"}, false, false},
        {{"--sharpen", "0", "--artifact", "0", "-", "-"}, false, false},
        {{"--enhance", "200", "--artifact", "0", "-", "-"}, true, false},
        {{"--sharpen", "200", "--artifact", "0", "-", "-"}, true, false},
        {{"--sharpen", "0", "--artifact", "255", "-", "-"}, true, true},
        {{"--enhance", "200", "-", "-"}, true, true},
        // Either alone leaves the other level at 0.
        {{"--sharpen", "200", "-", "-"}, true, false},
        {{"--sharpen", "0", "-", "-"}, false, false},
        {{"--artifact", "0", "-", "-"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 4 ? " " + c.args[2] + " " + c.args[3] : ""));
        const Result r = Run(c.args, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
        bool lumaChanged = false, chromaChanged = false;
        for (int i = 0; i < n; ++i) {
            const std::vector<uint8_t> want = Picture(w, h, i);
            lumaChanged |= !std::equal(want.begin(), want.begin() + luma, s.frames[i].begin());
            chromaChanged |= !std::equal(want.begin() + luma, want.end(), s.frames[i].begin() + luma);
        }
        EXPECT_EQ(lumaChanged, c.lumaChanges);
        EXPECT_EQ(chromaChanged, c.chromaChanges);
    }
}

// Each of --sharpen and --artifact sets its own level only: alone it runs
// exactly as with the other level given as 0, and --enhance N exactly as
// --sharpen N --artifact 3N/4. Interlaced input at double rate as well,
// where the fields are first denoised at the artifact level plus 64.
TEST_F(QzvornCliThreaded, EnhancementLevelNotGivenIsZero) {
    using Args = std::vector<std::string>;
    const struct {
        Args a, b;
        bool same;
    } pairs[] = {
        {{"--artifact", "255"}, {"--artifact", "255", "--sharpen", "0"}, true},
        {{"--sharpen", "200"}, {"--sharpen", "200", "--artifact", "0"}, true},
        {{"--enhance", "100"}, {"--sharpen", "100", "--artifact", "75"}, true},
        {{"--enhance", "100", "--artifact", "10"}, {"--sharpen", "100", "--artifact", "10"}, true},
        {{"--enhance", "0"}, {"--artifact", "0"}, true},
        // The levels the library falls back on are not those.
        {{"--artifact", "255"}, {"--artifact", "255", "--sharpen", "128"}, false},
        {{"--sharpen", "200"}, {"--sharpen", "200", "--artifact", "96"}, false},
    };
    const struct {
        const char* name;
        std::string input;
        Args extra;
    } inputs[] = {
        {"progressive", MakeY4m(64, 48, 6, "F25:1 Ip A1:1 C420jpeg", NoisyScene), {}},
        {"double rate", MakeY4m(64, 48, 6, "F25:1 It A1:1 C420jpeg", NoisyScene), {"--double-rate"}},
    };
    for (const auto& in : inputs) {
        for (const auto& p : pairs) {
            std::string trace = std::string(in.name) + ":";
            for (const auto& x : p.a) trace += " " + x;
            trace += " against";
            for (const auto& x : p.b) trace += " " + x;
            SCOPED_TRACE(trace);
            std::string out[2];
            for (int k = 0; k < 2; ++k) {
                Args args = k == 0 ? p.a : p.b;
                args.insert(args.end(), in.extra.begin(), in.extra.end());
                args.push_back("-");
                args.push_back("-");
                const Result r = Run(args, in.input);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                ASSERT_TRUE(Parse(r.out).wellFormed);
                out[k] = r.out;
            }
            EXPECT_EQ(out[0] == out[1], p.same);
        }
    }
}

TEST_F(QzvornCliThreaded, QuietAndProgress) {
    const std::string input = MakeY4m(64, 48, 3);
    Result r = Run({"--quiet", "-", "-"}, input);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    r = Run({"--quiet", "--progress", "-", "-"}, input);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("frames in 3, out 3"), std::string::npos) << r.err;
}

// A truncated stream keeps the whole frames before the cut and nothing of
// the broken one.
TEST_F(QzvornCliThreaded, TruncatedFrameKeepsOnlyWholeFrames) {
    std::string input = MakeY4m(64, 48, 10);
    input.resize(input.size() - 100);
    WriteFile(Path("in.y4m"), input);
    const Result r = Run({Path("in.y4m"), Path("out.y4m")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("qzvorn: truncated frame 9: 4508 of 4608 bytes\n"), std::string::npos) << r.err;
    const Stream s = Parse(ReadFile(Path("out.y4m")));
    ASSERT_TRUE(s.wellFormed);
    ASSERT_EQ(s.frames.size(), 9u);
    EXPECT_LE(PlaneError(s.frames[8], Picture(64, 48, 8), 64, 48), 1.0);
}

TEST_F(QzvornCliThreaded, BadInputExitsWithOneLine) {
    const std::string good = MakeY4m(64, 48, 2);
    std::string badMarker = good;
    badMarker.replace(badMarker.find("FRAME"), 5, "FRAMX");
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    } cases[] = {
        {"empty", "", "qzvorn: bad header: empty input\n"},
        {"wrong magic", "YUV4MPEG3 W64 H48 F25:1\n", "qzvorn: bad header: not a YUV4MPEG2 stream"},
        {"no height", "YUV4MPEG2 W64 F25:1\n", "qzvorn: bad header: no height (H)\n"},
        {"bad rate", "YUV4MPEG2 W64 H48 F25\n", "qzvorn: bad header: bad frame rate 'F25'\n"},
        {"unknown tag", "YUV4MPEG2 W64 H48 Z1\n", "qzvorn: bad header: unknown tag 'Z1'\n"},
        {"no newline", "YUV4MPEG2 W64 H48", "qzvorn: bad header: the input ends inside the header\n"},
        {"4:4:4", "YUV4MPEG2 W64 H48 F25:1 C444\n", "qzvorn: unsupported format C444:"},
        {"10 bit", "YUV4MPEG2 W64 H48 F25:1 C420p10\n", "qzvorn: unsupported format C420p10:"},
        {"odd width", "YUV4MPEG2 W63 H48 F25:1\n", "qzvorn: unsupported frame size 63x48:"},
        {"mixed", "YUV4MPEG2 W64 H48 F25:1 Im\n", "qzvorn: unsupported interlacing Im"},
        {"frame marker", badMarker, "qzvorn: bad frame header at frame 0"},
        {"cut frame line", good.substr(0, good.size() - 4608 - 3), "qzvorn: truncated frame 1: the input ends inside its FRAME line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run({"-", "-"}, c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_TRUE(Parse(r.out).wellFormed || r.out.empty());
    }
}

// Input quoted in a message shows the bytes a terminal would obey escaped:
// header tags, option values, file names.
TEST_F(QzvornCliThreaded, MessagesShowQuotedInputEscaped) {
    const std::string evil = "\x1b]0;owned\x07\x1b[2J";
    const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J";
    WriteFile(Path("text" + evil + ".png"), "not a picture\n");
    WriteFile(Path("in.y4m"), MakeY4m(64, 48, 1));
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"-", "-"}, "YUV4MPEG2 W32" + evil + " H16\n", 1, "qzvorn: bad header: bad width 'W32" + shown + "'\n"},
        {{"-", "-"}, "YUV4MPEG2 W64 H48 C420\x9b" "2J\n", 1, "qzvorn: unsupported format C420\\x9b2J:"},
        {{"--fps", "6" + evil, "-", "-"}, "", 2, "qzvorn: --fps 6" + shown + " is out of range"},
        {{"--" + evil, "-", "-"}, "", 2, "qzvorn: unknown option '--" + shown + "'"},
        {{Path("missing" + evil), "-"}, "", 1,
         "qzvorn: cannot open '" + Path("missing" + shown) + "': No such file or directory\n"},
        {{Path("in.y4m"), Path("no/such/dir" + evil)}, "", 1,
         "qzvorn: cannot create '" + Path("no/such/dir" + shown) + "': No such file or directory\n"},
        {{"--overlay", Path("text" + evil + ".png"), Path("in.y4m"), "-"}, "", 1,
         "qzvorn: overlay '" + Path("text" + shown + ".png") + "' is not a PNG file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = Run(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    }
}

// Header rates outside 1/1000 to 1000 fps, and targets that would write an
// input frame more than 1000 times, are refused before anything is written;
// the rates at the edges go through with the frame count their duration
// gives.
TEST_F(QzvornCliThreaded, ExtremeFrameRatesAreRefusedWithOneLine) {
    struct Case {
        const char* rate;
        std::vector<std::string> args;
        const char* message; // nullptr: accepted
        size_t frames;       // written when accepted
    } cases[] = {
        {"F1:999999999999", {"--fps", "60"}, "qzvorn: unsupported frame rate F1:999999999999:", 0},
        {"F1:1001", {}, "qzvorn: unsupported frame rate F1:1001:", 0},
        {"F1001:1", {}, "qzvorn: unsupported frame rate F1001:1:", 0},
        {"F16:769", {"--fps", "240"}, "qzvorn: --fps 240 is more than 1000 times the input rate", 0},
        // Two frames of 1000 s at 1 fps: 2000 slots.
        {"F1:1000", {"--fps", "1"}, nullptr, 2000},
        // Two frames of 769/16 s, 96.125 s, at 1 fps: slots 0 to 96.
        {"F16:769", {"--fps", "1"}, nullptr, 97},
        {"F16:769", {"--fps", "240", "--no-retime"}, nullptr, 2},
        {"F1000:1", {}, nullptr, 2},
    };
    for (const Case& c : cases) {
        std::string trace = c.rate;
        for (const auto& a : c.args) trace += " " + a;
        SCOPED_TRACE(trace);
        std::vector<std::string> args = c.args;
        args.push_back("-");
        args.push_back("-");
        const Result r = Run(args, MakeY4m(16, 16, 2, std::string(c.rate) + " Ip A1:1 C420jpeg"));
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        if (c.message) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes written";
        } else {
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Stream s = Parse(r.out);
            ASSERT_TRUE(s.wellFormed);
            EXPECT_EQ(s.frames.size(), c.frames);
        }
    }
}

// The display aspect of a reshaped picture is reduced without overflow, and
// refused when even the reduced pair is too large for a header to carry.
// Conversion is on so that every size is scaled.
TEST_F(QzvornCliThreaded, LargeAspectRatiosAreReducedOrRefused) {
    struct Case {
        int w, h;
        const char* aspect;
        const char* size;
        const char* expected; // nullptr: refused
    } cases[] = {
        // 128*64 : 117*48 = 8192:5616 = 512:351.
        {64, 48, "128:117", "48x48", "512:351"},
        // 1:1 once reduced; then 4096*8192 : 16*16 = 131072:1. Unreduced,
        // the numerator is past 2^63.
        {4096, 16, "999999999999:999999999999", "16x8192", "131072:1"},
        // 999999999999 * 131072 has 17 digits.
        {4096, 16, "999999999999:1", "16x8192", nullptr},
        {16, 4096, "1:999999999999", "8192x16", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.aspect) + " to " + c.size);
        const Result r = Run({"--fps", "25", "--size", c.size, "-", "-"},
                             MakeY4m(c.w, c.h, 1, std::string("F25:1 Ip A") + c.aspect + " C420jpeg"));
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        if (!c.expected) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.rfind("qzvorn: the display aspect", 0), 0u) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes written";
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        EXPECT_EQ(s.frames.size(), 1u);
        EXPECT_EQ(Tag(s.header, 'A'), c.expected);
    }
}

// A dim, flat picture: luma 40 to 79, chroma within 20 of grey. Nothing in
// it is bright, so only the options' own corrections can move a plane.
std::vector<uint8_t> Dim(int w, int h, int i) {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(static_cast<uint8_t>(40 + (x + y + i) % 40));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(140 + (x + i) % 8));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(108 + y % 8));
    return p;
}

// Mean distance of samples from grey.
double OffGrey(const std::vector<uint8_t>& f, size_t start, size_t len) {
    double off = 0;
    for (size_t i = start; i < start + len; ++i) off += std::abs(int(f[i]) - 128);
    return off / double(len);
}

// --light moves the luma of a dim picture and leaves its chroma;
// --saturation pushes chroma away from grey and leaves the luma; level 0
// of both leaves the picture as it is.
TEST_F(QzvornCliThreaded, LightAndSaturationOptions) {
    const int w = 64, h = 48, frames = 6;
    const std::string input = MakeY4m(w, h, frames, "F25:1 Ip A1:1 C420jpeg", Dim);
    const Stream in = Parse(input);
    ASSERT_EQ(in.frames.size(), size_t(frames));
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    struct Case {
        std::vector<std::string> args;
        bool lumaMoves, chromaMoves;
    } cases[] = {
        {{"--light", "255"}, true, false},
        {{"--saturation=255"}, false, true},
        {{"--light", "200", "--saturation", "200"}, true, true},
        {{"--light", "0", "--saturation", "0"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-");
        args.push_back("-");
        SCOPED_TRACE(args[0]);
        const Result r = Run(args, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        ASSERT_EQ(s.frames.size(), size_t(frames));
        for (int i = 0; i < frames; ++i) {
            const auto& a = in.frames[i];
            const auto& b = s.frames[i];
            const bool lumaSame = std::equal(a.begin(), a.begin() + luma, b.begin());
            const bool chromaSame = std::equal(a.begin() + luma, a.end(), b.begin() + luma);
            EXPECT_EQ(lumaSame, !c.lumaMoves) << "frame " << i;
            EXPECT_EQ(chromaSame, !c.chromaMoves) << "frame " << i;
            if (c.chromaMoves) {
                EXPECT_GT(OffGrey(b, luma, 2 * chroma), OffGrey(a, luma, 2 * chroma) + 2) << "frame " << i;
            }
        }
    }
}

TEST_F(QzvornCliThreaded, BadOptionsExitWithUsageCode) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--fps", "0", "-", "-"}, "qzvorn: --fps 0 is out of range"},
        {{"--fps", "241", "-", "-"}, "qzvorn: --fps 241 is out of range"},
        {{"--fps", "29.97", "-", "-"}, "qzvorn: --fps 29.97 is out of range"},
        {{"--compare", "8", "-", "-"}, "qzvorn: --compare 8 is out of range"},
        {{"--denoise", "256", "-", "-"}, "qzvorn: --denoise 256 is out of range"},
        {{"--denoise=-1", "-", "-"}, "qzvorn: --denoise -1 is out of range"},
        {{"--denoise"}, "qzvorn: --denoise needs a value"},
        {{"--light", "256", "-", "-"}, "qzvorn: --light 256 is out of range"},
        {{"--light=-1", "-", "-"}, "qzvorn: --light -1 is out of range"},
        {{"--saturation", "300", "-", "-"}, "qzvorn: --saturation 300 is out of range"},
        {{"--saturation"}, "qzvorn: --saturation needs a value"},
        {{"--size", "33x24", "-", "-"}, "qzvorn: --size 33x24 is out of range"},
        {{"--size=64", "-", "-"}, "qzvorn: --size 64 is out of range"},
        {{"--frames", "0", "-", "-"}, "qzvorn: --frames 0 is out of range"},
        {{"--synthetic", "64x48", "-"}, "qzvorn: --synthetic 64x48 is out of range"},
        {{"--synthetic", "64x48@500", "-"}, "qzvorn: --synthetic 64x48@500 is out of range"},
        {{"--interlaced=both", "-", "-"}, "qzvorn: --interlaced=both is out of range"},
        {{"--deinterlace-mode", "edge", "-", "-"}, "qzvorn: --deinterlace-mode edge is out of range"},
        {{"--double-rate=1", "-", "-"}, "qzvorn: --double-rate takes no value"},
        {{"--double-rate", "--fps", "50", "-", "-"}, "qzvorn: --double-rate sets the rate itself"},
        {{"--double-rate", "--deinterlace-mode", "blend", "-", "-"}, "qzvorn: --double-rate cannot be combined"},
        {{"--enhance", "256", "-", "-"}, "qzvorn: --enhance 256 is out of range (0 to 255)"},
        {{"--sharpen", "-1", "-", "-"}, "qzvorn: --sharpen -1 is out of range (0 to 255)"},
        {{"--artifact=x", "-", "-"}, "qzvorn: --artifact x is out of range (0 to 255)"},
        {{"--sharpen"}, "qzvorn: --sharpen needs a value"},
        {{"--stabilize=101", "-", "-"}, "qzvorn: --stabilize=101 is out of range"},
        {{"--stabilize=50,0.06", "-", "-"}, "qzvorn: --stabilize=50,0.06 is out of range"},
        {{"--stabilize=50,", "-", "-"}, "qzvorn: --stabilize=50, is out of range"},
        {{"--stabilize=-1", "-", "-"}, "qzvorn: --stabilize=-1 is out of range"},
        {{"--stabilize=x,0.01", "-", "-"}, "qzvorn: --stabilize=x,0.01 is out of range"},
        {{"--stereo=both", "-", "-"}, "qzvorn: --stereo=both is out of range (warp or depth)"},
        {{"--stereo=", "-", "-"}, "qzvorn: --stereo= is out of range (warp or depth)"},
        {{"--stereo=depth", "--stereo-strength", "-1", "-", "-"}, "qzvorn: --stereo-strength -1 is out of range"},
        {{"--stereo=depth", "--fps", "50", "-", "-"}, "qzvorn: --stereo keeps the input rate"},
        {{"--stereo", "--stereo-strength", "256", "-", "-"}, "qzvorn: --stereo-strength 256 is out of range"},
        {{"--stereo-strength", "10", "-", "-"}, "qzvorn: --stereo-strength needs --stereo"},
        {{"--stereo", "--fps", "50", "-", "-"}, "qzvorn: --stereo keeps the input rate"},
        {{"--stereo", "--double-rate", "-", "-"}, "qzvorn: --stereo keeps the input rate"},
        {{"--fps"}, "qzvorn: --fps needs a value"},
        {{"--stretch", "4:3,101", "-", "-"}, "qzvorn: --stretch 4:3,101 is out of range"},
        {{"--stretch", "4/3", "-", "-"}, "qzvorn: --stretch 4/3 is out of range"},
        {{"--stretch", "0:3", "-", "-"}, "qzvorn: --stretch 0:3 is out of range"},
        {{"--stretch=4:3,50,0,-101", "-", "-"}, "qzvorn: --stretch 4:3,50,0,-101 is out of range"},
        {{"--stretch", "4:3,50,0,0,1", "-", "-"}, "qzvorn: --stretch 4:3,50,0,0,1 is out of range"},
        {{"--stretch"}, "qzvorn: --stretch needs a value"},
        {{"--crop", "1,2,3", "-", "-"}, "qzvorn: --crop 1,2,3 is out of range"},
        {{"--crop", "-2,0,0,0", "-", "-"}, "qzvorn: --crop -2,0,0,0 is out of range"},
        {{"--crop"}, "qzvorn: --crop needs a value"},
        {{"--overlay", "a.png@5-3", "-", "-"}, "qzvorn: --overlay a.png@5-3 is out of range (START 5 is after END 3)"},
        {{"--overlay=a.png@-1-2", "-", "-"}, "qzvorn: --overlay a.png@-1-2 is out of range (times cannot be negative)"},
        {{"--overlay", "a.png@1", "-", "-"}, "qzvorn: --overlay a.png@1 is out of range (FILE.png[@START-END]"},
        {{"--overlay"}, "qzvorn: --overlay needs a value"},
        {{"--bogus", "-", "-"}, "qzvorn: unknown option '--bogus'"},
        // A value option left without its value takes neither OUTPUT nor
        // the next option as one.
        {{"-", "--enhance", "-"}, "qzvorn: --enhance needs a value ('-', the last argument, is the OUTPUT)\n"},
        {{"--synthetic", "64x48@24", "--frames", "out.y4m"},
         "qzvorn: --frames needs a value ('out.y4m', the last argument, is the OUTPUT)\n"},
        {{"--size", "--fps", "60", "-", "-"}, "qzvorn: --size needs a value ('--fps' is an option)\n"},
        {{"-"}, "qzvorn: expected INPUT and OUTPUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = Run(c.args, MakeY4m(64, 48, 1));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(QzvornCliThreaded, HelpListsEveryOption) {
    const Result r = Run({"--help"});
    ASSERT_EQ(r.exitCode, 0);
    for (const char* option : {"--fps", "--film", "--size", "--compare", "--denoise", "--enhance", "--sharpen",
                               "--artifact", "--light", "--saturation", "--stretch", "--crop", "--stabilize",
                               "--overlay FILE.png[@START-END]", "--stereo[=MODE]", "MODE warp", "MODE depth", "--stereo-strength", "twice the input width", "--interlaced",
                               "--double-rate", "--deinterlace-mode", "--synthetic", "--frames", "--no-retime",
                               "--progress", "--quiet", "--help"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // Each enhancement level on its own leaves the other at 0.
    for (const char* rule : {"--sharpen N         sharpening at level 0 to 255; artifact reduction stays\n"
                             "                      at 0 unless",
                             "--artifact N        artifact reduction at level 0 to 255; sharpening stays\n"
                             "                      at 0 unless",
                             "refused as needing a value"})
        EXPECT_NE(r.out.find(rule), std::string::npos) << rule;
}

// Stabilising end to end: every frame comes out, in order, cropped (the
// picture is scaled up by the margins); crop 0 leaves the frames alone.
TEST_F(QzvornCliThreaded, StabilizeCropsEveryFrameAndCropZeroPassesThem) {
    const std::string input = MakeY4m(64, 48, 12);
    struct Case {
        std::vector<std::string> args;
        bool cropped;
    } cases[] = {{{"--stabilize", "-", "-"}, true},
                 {{"--stabilize=60,0.02", "-", "-"}, true},
                 {{"--stabilize=50,auto", "-", "-"}, true},
                 {{"--stabilize=0", "-", "-"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result r = Run(c.args, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        ASSERT_EQ(s.frames.size(), 12u);
        for (int i = 0; i < 12; ++i) {
            const double e = PlaneError(s.frames[i], Picture(64, 48, i), 64, 48);
            if (c.cropped)
                EXPECT_GT(e, 1.0) << "frame " << i;
            else
                EXPECT_LE(e, 1.0) << "frame " << i;
        }
    }
}

// Denoising end to end: the output comes closer to the clean scene than the
// noisy input was; strength 0 changes no byte.
TEST_F(QzvornCliThreaded, DenoiseBringsNoisyInputTowardsTheCleanScene) {
    constexpr int w = 96, h = 64, n = 12;
    const std::string noisy = MakeY4m(w, h, n, "F25:1 Ip A1:1 C420jpeg", NoisyScene);
    const Stream in = Parse(noisy);
    ASSERT_TRUE(in.wellFormed);

    const Result zero = Run({"--denoise", "0", "-", "-"}, noisy);
    ASSERT_EQ(zero.exitCode, 0) << zero.err;
    const Stream z = Parse(zero.out);
    ASSERT_TRUE(z.wellFormed);
    EXPECT_EQ(z.frames, in.frames);

    const Result r = Run({"--denoise=200", "-", "-"}, noisy);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
    double before = 0, after = 0;
    for (int i = 2; i < n; ++i) {
        const auto clean = CleanScene(w, h, i);
        before += PlaneError(in.frames[static_cast<size_t>(i)], clean, w, h);
        after += PlaneError(s.frames[static_cast<size_t>(i)], clean, w, h);
    }
    EXPECT_LT(after, 0.9 * before) << "mean absolute error before " << before / (n - 2) << ", after " << after / (n - 2);
}

// A flat picture comes out of the denoiser exactly as it went in, at every
// strength and in every column: 200 is 12 groups of sixteen and 8 columns.
TEST_F(QzvornCliThreaded, DenoiseLeavesAFlatPictureFlat) {
    constexpr int w = 200, h = 48, n = 4;
    const std::string flat = MakeY4m(w, h, n, "F25:1 Ip A1:1 C420jpeg", [](int pw, int ph, int) {
        std::vector<uint8_t> p(static_cast<size_t>(pw) * ph, 100);
        p.resize(p.size() * 3 / 2, 128);
        return p;
    });
    const Stream in = Parse(flat);
    ASSERT_TRUE(in.wellFormed);
    for (const char* strength : {"1", "64", "127", "128", "200", "254", "255"}) {
        const Result r = Run({"--denoise", strength, "-", "-"}, flat);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
        for (size_t i = 0; i < s.frames.size(); ++i)
            for (size_t k = 0; k < s.frames[i].size(); ++k)
                ASSERT_EQ(s.frames[i][k], in.frames[i][k]) << "--denoise " << strength << ", frame " << i << ", byte " << k;
    }
}

// With the compare view the right half shows the picture as it came in and
// the left half the denoised one.
TEST_F(QzvornCliThreaded, DenoiseCompareViewKeepsTheInputInTheRightHalf) {
    constexpr int w = 96, h = 64, n = 6;
    const std::string noisy = MakeY4m(w, h, n, "F25:1 Ip A1:1 C420jpeg", NoisyScene);
    const Stream in = Parse(noisy);
    const Result r = Run({"--denoise", "255", "--compare", "1", "-", "-"}, noisy);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
    for (size_t i = 1; i < s.frames.size(); ++i) {
        int leftChanged = 0;
        for (int y = 0; y < h; ++y) {
            // Past the divider, drawn on the two middle columns.
            for (int x = w / 2 + 1; x < w; ++x)
                ASSERT_EQ(s.frames[i][y * w + x], in.frames[i][y * w + x]) << "frame " << i << " at " << x << "," << y;
            for (int x = 0; x < w / 2 - 1; ++x) leftChanged += s.frames[i][y * w + x] != in.frames[i][y * w + x];
        }
        EXPECT_GT(leftChanged, w * h / 4) << "frame " << i;
    }
}

} // namespace

namespace {

// Luma constant down each column, or along each row; chroma likewise.
std::vector<uint8_t> ColumnsOnly(int w, int h, int i) {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(static_cast<uint8_t>(x * 9 + i * 29));
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(x * 5 + 60 * k + i));
    return p;
}
std::vector<uint8_t> RowsOnly(int w, int h, int i) {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(static_cast<uint8_t>(y * 5 + i * 29));
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(y * 7 + 60 * k + i));
    return p;
}

// Frames one level apart: one scene, so the left view comes from the
// previous frame.
std::vector<uint8_t> Drift(int w, int h, int i) {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(static_cast<uint8_t>(x * 7 + y * 13 + i));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(x * 11 + y * 3 + i + 40));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.push_back(static_cast<uint8_t>(x * 2 + y * 19 + i + 128));
    return p;
}

// Side by side of two w x h pictures into a 2w x h one (any plane layout
// of the same shape: Y then U then V).
std::vector<uint8_t> SideBySide(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r, int w, int h) {
    std::vector<uint8_t> out;
    auto plane = [&](size_t at, int pw, int ph) {
        for (int y = 0; y < ph; ++y) {
            out.insert(out.end(), l.begin() + at + y * pw, l.begin() + at + (y + 1) * pw);
            out.insert(out.end(), r.begin() + at + y * pw, r.begin() + at + (y + 1) * pw);
        }
    };
    plane(0, w, h);
    plane(static_cast<size_t>(w) * h, w / 2, h / 2);
    plane(static_cast<size_t>(w) * h * 5 / 4, w / 2, h / 2);
    return out;
}

} // namespace

// The frame's own aspect at full strength: the column map is the identity
// with fractions forced odd, so each pixel takes 1/128 of its right
// neighbour; chroma row m is the main kernel's value for luma row 2m + 1,
// the rounded-up average of chroma rows m and m + 1.
TEST_F(QzvornCliThreaded, StretchAtTheFramesOwnAspectFollowsTheSevenBitRule) {
    constexpr int w = 64, h = 48, n = 3;
    const std::string input = MakeY4m(w, h, n);
    const Result r = Run({"--stretch", "4:3,100,100", "-", "-"}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
    auto lerp = [](int a, int b) { return a + ((b - a) >> 7); };
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> in = Picture(w, h, i);
        const std::vector<uint8_t>& out = s.frames[i];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int a = in[y * w + x], b = in[y * w + std::min(x + 1, w - 1)];
                ASSERT_EQ(out[y * w + x], lerp(a, b)) << "frame " << i << " luma " << x << "," << y;
            }
        for (int plane = 0; plane < 2; ++plane) {
            const size_t base = w * h + plane * (w / 2) * (h / 2);
            for (int m = 0; m < h / 2; ++m)
                for (int x = 0; x < w / 2; ++x) {
                    const int c0 = in[base + m * (w / 2) + x], c1 = in[base + std::min(m + 1, h / 2 - 1) * (w / 2) + x];
                    ASSERT_EQ(out[base + m * (w / 2) + x], (c0 + c1 + 1) / 2)
                        << "frame " << i << " plane " << plane << " at " << x << "," << m;
                }
        }
    }
    // Strength 0 changes nothing.
    const Result off = Run({"--stretch", "4:3,0", "-", "-"}, input);
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(off.out, input);
}

// Content narrower than the frame, cut to a zoom: the picture changes and
// the output keeps the input's size.
TEST_F(QzvornCliThreaded, StretchZoomKeepsTheFrameSize) {
    const std::string input = MakeY4m(128, 48, 2, "F25:1 Ip A1:1 C420jpeg", ColumnsOnly);
    const Result r = Run({"--stretch", "4:3,50,100", "-", "-"}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_EQ(s.header, "YUV4MPEG2 W128 H48 F25:1 Ip A1:1 C420jpeg");
    const std::vector<uint8_t> in = ColumnsOnly(128, 48, 0);
    EXPECT_NE(s.frames[0], in);
    // Margins of 32 on each side (128 * (1 - 192 / 384) = 64): column 0
    // shows source column 32, and rows stay constant.
    EXPECT_EQ(s.frames[0][0], in[32]);
    for (int y = 1; y < 48; ++y)
        for (int x = 0; x < 128; ++x) ASSERT_EQ(s.frames[0][y * 128 + x], s.frames[0][x]) << x << "," << y;
}

// A crop rescales only in the directions it cuts: a picture constant in
// that direction comes back unchanged; one with detail does not.
TEST_F(QzvornCliThreaded, CropRescalesTheRectangleToTheFrame) {
    const std::string cols = MakeY4m(64, 48, 2, "F25:1 Ip A1:1 C420jpeg", ColumnsOnly);
    const Result a = Run({"--crop", "0,8,0,8", "-", "-"}, cols);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.out, cols);
    const std::string rows = MakeY4m(64, 48, 2, "F25:1 Ip A1:1 C420jpeg", RowsOnly);
    const Result b = Run({"--crop=8,0,8,0", "-", "-"}, rows);
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(b.out, rows);
    const Result c = Run({"--crop", "8,0,8,0", "-", "-"}, cols);
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const Stream s = Parse(c.out);
    ASSERT_TRUE(s.wellFormed);
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_NE(s.frames[0], ColumnsOnly(64, 48, 0));
    EXPECT_EQ(s.frames[0][0], ColumnsOnly(64, 48, 0)[8]); // output column 0 sits on source column 8
}

TEST_F(QzvornCliThreaded, CropLeavingLessThanFourByFourIsRefused) {
    const Result ok = Run({"--crop", "30,22,30,22", "-", "-"}, MakeY4m(64, 48, 1));
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    const Result r = Run({"--crop", "31,0,33,0", "-", "-"}, MakeY4m(64, 48, 1)); // 30 + 32 after rounding
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.err.rfind("qzvorn: --crop 31,0,33,0 leaves less than 4x4", 0), 0u) << r.err;
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_EQ(r.out, "");
}

// Strength 0 leaves each view unscaled: the left half is the previous frame
// (the first frame itself at the start), the right half the current one.
// The sample aspect is kept (each view is the input picture).
TEST_F(QzvornCliThreaded, StereoWritesPreviousAndCurrentSideBySide) {
    constexpr int w = 64, h = 48, n = 5;
    const std::string input = MakeY4m(w, h, n, "F25:1 Ip A128:117 C420jpeg", Drift);
    for (const char* flag : {"--stereo", "--stereo=warp"}) {
        SCOPED_TRACE(flag);
        const Result r = Run({flag, "--stereo-strength", "0", "-", "-"}, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        EXPECT_EQ(s.header, "YUV4MPEG2 W128 H48 F25:1 Ip A128:117 C420jpeg");
        ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(s.frames[i], SideBySide(Drift(w, h, std::max(i - 1, 0)), Drift(w, h, i), w, h)) << "frame " << i;
        EXPECT_NE(r.err.find("5 frames 64x48 at 25 fps -> 5 frames 128x48 at 25 fps"), std::string::npos) << r.err;
    }
    // The default strength stretches the left view only.
    const Result d = Run({"--stereo", "-", "-"}, input);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const Stream s = Parse(d.out);
    ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
    const auto flat = SideBySide(Drift(w, h, 2), Drift(w, h, 3), w, h);
    int leftChanged = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * w; ++x) {
            const size_t at = static_cast<size_t>(y) * 2 * w + x;
            if (x >= w) ASSERT_EQ(s.frames[3][at], flat[at]) << x << "," << y;
            else leftChanged += s.frames[3][at] != flat[at];
        }
    EXPECT_GT(leftChanged, w * h / 2);
}

// The depth mode is a mode of its own: side by side at twice the width, the
// sample aspect kept, every frame delivered, and at strength 0 (where the
// row warp shows the previous frame on the left) not the warp's picture.
TEST_F(QzvornCliThreaded, StereoDepthWritesItsOwnSideBySideFrames) {
    constexpr int w = 64, h = 48, n = 5;
    const std::string input = MakeY4m(w, h, n, "F25:1 Ip A128:117 C420jpeg", Drift);
    for (const char* strength : {"0", "200"}) {
        SCOPED_TRACE(strength);
        const Result r = Run({"--stereo=depth", "--stereo-strength", strength, "-", "-"}, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        EXPECT_EQ(s.header, "YUV4MPEG2 W128 H48 F25:1 Ip A128:117 C420jpeg");
        ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
        EXPECT_NE(r.err.find("5 frames 64x48 at 25 fps -> 5 frames 128x48 at 25 fps"), std::string::npos) << r.err;
        if (std::string(strength) == "0") {
            for (int i = 1; i < n; ++i)
                EXPECT_NE(s.frames[i], SideBySide(Drift(w, h, i - 1), Drift(w, h, i), w, h)) << "frame " << i;
        }
    }
}

// --size sets the whole side-by-side frame: each view is half its width,
// the right view the input clipped to it.
TEST_F(QzvornCliThreaded, StereoWithSizeClipsTheRightView) {
    constexpr int w = 64, h = 48;
    const Result r = Run({"--stereo", "--size", "64x48", "-", "-"}, MakeY4m(w, h, 3, "F25:1 Ip A1:1 C420jpeg", Drift));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Stream s = Parse(r.out);
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 48);
    // Each view holds the picture at half its width: sample aspect 2:1.
    EXPECT_EQ(Tag(s.header, 'A'), "2:1");
    ASSERT_EQ(s.frames.size(), 3u);
    const auto in = Drift(w, h, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            ASSERT_EQ(s.frames[2][static_cast<size_t>(y) * w + w / 2 + x], in[static_cast<size_t>(y) * w + x]) << x << "," << y;
}

namespace {

using Rgba = std::array<uint8_t, 4>;

// An 8-bit RGBA PNG of `fill`, with the rectangle [x0, x1) x [y0, y1)
// (top-down rows) in `box`.
bool WritePng(const std::string& path, int w, int h, Rgba fill, Rgba box, int x0, int y0, int x1, int y1) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba& p = x >= x0 && x < x1 && y >= y0 && y < y1 ? box : fill;
            pixels.insert(pixels.end(), p.begin(), p.end());
        }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    for (int y = 0; y < h; ++y) rows.push_back(pixels.data() + static_cast<size_t>(y) * w * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

constexpr Rgba kClear{0, 0, 0, 0}, kRed{255, 0, 0, 255};

// Flat black: Y 16, U and V 128.
std::vector<uint8_t> Black(int w, int h, int) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h, 16);
    p.resize(static_cast<size_t>(w) * h * 3 / 2, 128);
    return p;
}

// Whether luma (x, y) lies within `margin` of the rectangle [x0, x1) x [y0, y1).
bool Near(int x, int y, int x0, int y0, int x1, int y1, int margin) {
    return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
}

} // namespace

// A missing or unreadable overlay ends the run with one line before any
// output is made.
TEST_F(QzvornCliThreaded, OverlayFilesAreCheckedBeforeAnythingIsWritten) {
    WriteFile(Path("text.png"), "not a picture\n");
    ASSERT_TRUE(WritePng(Path("ok.png"), 64, 48, kClear, kRed, 0, 0, 8, 8));
    const std::string png = ReadFile(Path("ok.png"));
    WriteFile(Path("cut.png"), png.substr(0, png.size() / 2));
    WriteFile(Path("in.y4m"), MakeY4m(64, 48, 2));
    struct Case {
        std::string overlay;
        std::string message;
    } cases[] = {
        {Path("missing.png"), "qzvorn: cannot open overlay '" + Path("missing.png") + "': No such file or directory\n"},
        {Path("text.png") + "@0-1", "qzvorn: overlay '" + Path("text.png") + "' is not a PNG file\n"},
        {Path("cut.png"), "qzvorn: overlay '" + Path("cut.png") + "' is unreadable: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlay);
        std::remove(Path("out.y4m").c_str());
        const Result r = Run({"--overlay", Path("ok.png"), "--overlay", c.overlay, Path("in.y4m"), Path("out.y4m")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_NE(::access(Path("out.y4m").c_str(), F_OK), 0) << "output created";
    }
}

// Overlays of the frame's size and of other sizes, timed and sticky, at
// other output sizes and in stereo: every frame comes out, and away from
// the overlay's opaque pixels the picture is untouched (the library blends
// only around them).
TEST_F(QzvornCliThreaded, OverlayRunsKeepThePictureAwayFromTheOverlay) {
    constexpr int w = 64, h = 48, n = 10;
    // One scene, so that the stereo left view is the previous frame.
    const std::string input = MakeY4m(w, h, n, "F25:1 Ip A1:1 C420jpeg", Drift);
    // Red on the top-left quarter's block (16..31, 8..23) of the frame, at
    // the frame's size and at half of it.
    ASSERT_TRUE(WritePng(Path("full.png"), w, h, kClear, kRed, 16, 8, 32, 24));
    ASSERT_TRUE(WritePng(Path("half.png"), w / 2, h / 2, kClear, kRed, 8, 4, 16, 12));
    ASSERT_TRUE(WritePng(Path("big.png"), 4 * w, 4 * h, kClear, kRed, 64, 32, 128, 96));
    enum Compare { kNo, kFrame, kSideBySide };
    struct Case {
        std::vector<std::string> args;
        Compare compare; // the input pictures come out as they are, or side by side
    } cases[] = {
        {{"--overlay", Path("full.png")}, kFrame},
        {{"--overlay", Path("full.png") + "@0.1-0.2", "--overlay", Path("half.png") + "@0.15-0.3"}, kFrame},
        {{"--overlay", Path("half.png"), "--size", "96x72"}, kNo},
        {{"--overlay", Path("big.png") + "@0-1", "--fps", "50"}, kNo},
        {{"--overlay", Path("big.png") + "@0-1", "--enhance", "128"}, kNo},
        {{"--overlay", Path("full.png"), "--stereo", "--stereo-strength", "0"}, kSideBySide},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-");
        args.push_back("-");
        SCOPED_TRACE(args[1] + " " + args[2]);
        const Result r = Run(args, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        ASSERT_GE(s.frames.size(), static_cast<size_t>(n));
        if (c.compare == kNo) continue;
        ASSERT_EQ(s.frames.size(), static_cast<size_t>(n));
        for (size_t i = 0; i < s.frames.size(); ++i) {
            const int source = static_cast<int>(i);
            const std::vector<uint8_t> want =
                c.compare == kSideBySide ? SideBySide(Drift(w, h, std::max(source - 1, 0)), Drift(w, h, source), w, h)
                                         : Drift(w, h, source);
            const int fw = s.width;
            // Luma, and chroma by the luma position of its top-left sample.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < fw; ++x) {
                    if (Near(x % w, y, 16, 8, 32, 24, 4)) continue;
                    ASSERT_EQ(s.frames[i][y * fw + x], want[y * fw + x]) << "frame " << i << " luma " << x << "," << y;
                }
            for (int p = 0; p < 2; ++p)
                for (int y = 0; y < h / 2; ++y)
                    for (int x = 0; x < fw / 2; ++x) {
                        if (Near((2 * x) % w, 2 * y, 16, 8, 32, 24, 4)) continue;
                        const size_t at = static_cast<size_t>(fw) * h + p * (fw / 2) * (h / 2) + y * (fw / 2) + x;
                        ASSERT_EQ(s.frames[i][at], want[at]) << "frame " << i << " plane " << p << " at " << x << "," << y;
                    }
        }
    }
}

// A red block over black from 0.2 s to 0.4 s
// at 25 fps: frames 5 to 9 show it where the PNG has it (rows top-down in
// the file, so a flipped picture shows in the lower half), the others do
// not; a half-size PNG is scaled to the same place; an untimed one shows
// on every frame. Converted to 50 fps, output frames 10 to 19 (0.2 to
// 0.38 s) show it, interpolated ones included.
TEST_F(QzvornCliThreaded, OverlayAppearsOnItsFrames) {
    constexpr int w = 64, h = 48, n = 15;
    const std::string input = MakeY4m(w, h, n, "F25:1 Ip A1:1 C420jpeg", Black);
    ASSERT_TRUE(WritePng(Path("full.png"), w, h, kClear, kRed, 16, 8, 32, 24));
    ASSERT_TRUE(WritePng(Path("half.png"), w / 2, h / 2, kClear, kRed, 8, 4, 16, 12));
    struct Case {
        std::string overlay;
        int first, last; // frames that show it
        int frames;
        std::vector<std::string> more;
    } cases[] = {
        {Path("full.png") + "@0.2-0.4", 5, 9, n, {}},
        {Path("half.png") + "@0.2-0.4", 5, 9, n, {}},
        {Path("full.png"), 0, n - 1, n, {}},
        {Path("half.png") + "@", 0, n - 1, n, {}},
        {Path("full.png") + "@0.2-0.4", 10, 19, 2 * n, {"--fps", "50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlay);
        std::vector<std::string> args = {"--overlay", c.overlay, "-", "-"};
        args.insert(args.begin(), c.more.begin(), c.more.end());
        const Result r = Run(args, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Stream s = Parse(r.out);
        ASSERT_TRUE(s.wellFormed);
        ASSERT_EQ(s.frames.size(), static_cast<size_t>(c.frames));
        for (int i = 0; i < c.frames; ++i) {
            const bool shown = i >= c.first && i <= c.last;
            const std::vector<uint8_t>& f = s.frames[i];
            // Red is Y 81, U 90, V 239 in studio range; opaque over black,
            // within two levels of it (the blend's own rounding).
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int v = f[y * w + x];
                    if (shown && Near(x, y, 18, 10, 30, 22, 0)) {
                        ASSERT_NEAR(v, 81, 2) << "frame " << i << " at " << x << "," << y;
                    } else if (!shown || !Near(x, y, 16, 8, 32, 24, 2)) {
                        ASSERT_EQ(v, 16) << "frame " << i << " at " << x << "," << y;
                    }
                }
            const size_t u = static_cast<size_t>(w) * h, v = u + u / 4;
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    const size_t at = static_cast<size_t>(y) * (w / 2) + x;
                    if (shown && Near(x, y, 10, 6, 14, 10, 0)) {
                        ASSERT_NEAR(f[u + at], 90, 2) << "frame " << i << " U at " << x << "," << y;
                        ASSERT_NEAR(f[v + at], 239, 2) << "frame " << i << " V at " << x << "," << y;
                    } else if (!shown || !Near(x, y, 8, 4, 16, 12, 2)) {
                        ASSERT_EQ(f[u + at], 128) << "frame " << i << " U at " << x << "," << y;
                        ASSERT_EQ(f[v + at], 128) << "frame " << i << " V at " << x << "," << y;
                    }
                }
        }
    }
}
