#pragma once
// Command line of the qzvorn host.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/Y4m.h"

namespace qz::cli {

// One --overlay: a PNG file, shown from `start` to `end` (100 ns, the clock
// of the frames' start times) or, without times, whenever no timed overlay
// is.
struct OverlaySpec {
    std::string path;
    bool timed = false;
    int64_t start = 0, end = 0;
};

// The longest time an overlay option takes, in seconds.
inline constexpr int64_t kMaxOverlaySeconds = 1000000000;

// Parses "FILE[@START-END]" (seconds, decimals allowed, rounded to 100 ns;
// the times follow the last '@', and an empty time part means none, for
// names that hold an '@'). Empty on success, else why the text is refused.
std::string ParseOverlay(const std::string& text, OverlaySpec* out);

struct Options {
    std::string input;  // "-" is standard input; empty with --synthetic
    std::string output; // "-" is standard output
    int fps = 0;        // 0: no frame-rate conversion
    bool film = false;
    int outWidth = 0, outHeight = 0; // 0: the input size
    int compare = 0;
    int denoise = -1; // -1: off, else the denoiser's strength 0..255
    // Enhancement (artifact reduction and sharpening): on when any of the
    // three is given. -1: not given. Each of --sharpen and --artifact sets
    // its own level only; --enhance sets both.
    int enhance = -1; // the shell's enhance level: sharpen N, artifact 3N/4
    int sharpen = -1;
    int artifact = -1;
    bool Enhancing() const { return enhance >= 0 || sharpen >= 0 || artifact >= 0; }
    int light = -1;      // -1: lighting off, else its level 0..255
    int saturation = -1; // -1: saturation off, else its level 0..255
    // Aspect stretch: content aspect X:Y (0:0 off), strength, amount and
    // balance in percent.
    int stretchX = 0, stretchY = 0;
    int stretchStrength = 100, stretchAmount = 0, stretchBalance = 0;
    bool crop = false;
    int cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    int stabilizeCrop = -1;          // -1: off, else the crop per mille of the width per side, 0..100
    float stabilizeStrength = -1.0f; // below 0: automatic, else the rotation strength 0..0.05
    std::vector<OverlaySpec> overlays; // in command-line order
    bool stereo = false;      // side-by-side stereo
    bool stereoDepth = false; // by depth instead of by row warp
    int stereoStrength = -1;  // -1: the library's default
    bool synthetic = false;
    int synWidth = 0, synHeight = 0;
    Rational synRate;
    int64_t frames = -1; // -1: all (48 for the synthetic source)
    int interlaced = -1; // -1 as the header says, else 1
    int fieldOrder = -1; // -1 as the header says (top first by default), 1 top first, 0 bottom first
    bool doubleRate = false; // one output frame per field
    bool blend = false;      // field blending instead of motion-adaptive deinterlacing
    bool retime = true;
    bool progress = false;
    bool quiet = false;
    bool help = false;
};

// The levels the enhancement options come to: a level not given is 0,
// unless --enhance gives it.
struct EnhanceLevels {
    int sharpen = 0;
    int artifact = 0;
    // For IDPShell::SetEnhanceLevel: its three quarters are `artifact`,
    // which the shell passes to the pipeline and, as the strength of the
    // fields' input denoise at double rate, to the deinterlacer.
    int shellLevel = 0;
};
EnhanceLevels ResolveEnhanceLevels(const Options& o);

// Parses argv. Empty on success, else a one-line message.
std::string ParseOptions(int argc, char** argv, Options* out);
const char* HelpText();

} // namespace qz::cli
