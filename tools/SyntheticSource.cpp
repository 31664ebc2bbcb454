/*
 * Draws each test frame as a function of its index alone: Render turns the index into seconds,
 * derives the position of every layer from that, and asks one lambda which layer covers a pixel.
 * Threads fill separate bands of rows, and after they have joined, DrawCounter writes the frame
 * number over the luma. Nothing is carried from frame to frame, so frames can be rendered in any
 * order; the cosine table is built by the constructor and only read afterwards.
 */
#include "tools/SyntheticSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace qz::cli {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Yuv {
    uint8_t y, u, v;
};

// 100% bars in limited range: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                          {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// 0 .. span and back, for a coordinate that grows without bound.
int Bounce(double p, int span) {
    // Without room to move the result stays 0, which also keeps the modulo below from dividing by
    // zero.
    if (span <= 0) return 0;
    // One trip there and back is 2 x span long: with span 100, p = 130 comes out as 70 and p = 230
    // as 30.
    const int64_t q = static_cast<int64_t>(p) % (2 * static_cast<int64_t>(span));
    return static_cast<int>(q <= span ? q : 2 * span - q);
}

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Segments a..g of the digits 0-9, bit 0 = a.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

} // namespace

SyntheticSource::SyntheticSource(int width, int height, Rational rate) : w_(width), h_(height), rate_(rate) {
    cos_.resize(1024);
    // Entry 0 is 256, entry 256 is 0 and entry 512 is -256.
    for (int i = 0; i < 1024; ++i) cos_[i] = static_cast<int16_t>(std::lround(256.0 * std::cos(2.0 * kPi * i / 1024.0)));
}

void SyntheticSource::Render(int64_t index, uint8_t* y, uint8_t* u, uint8_t* v) const {
    const int w = w_, h = h_;
    // Frame 50 at 25/1 is at 2.0 seconds; at 30000/1001, frame 30000 is at 1001 seconds.
    const double t = static_cast<double>(index) * rate_.den / rate_.num;
    // The mask wraps negative phases too (-1 becomes 1023), which the zone plate needs once
    // zonePhase exceeds its radial term.
    auto cosT = [this](int64_t phase) { return static_cast<int>(cos_[static_cast<size_t>(phase & 1023)]); };

    // Geometry of this frame.
    const int barsEnd = h / 8, sweepStart = h - h / 8;
    const int barScroll = static_cast<int>(std::fmod(t * w / 4.0, static_cast<double>(w)));
    const int64_t drift = static_cast<int64_t>(t * w / 8.0);
    const int radius = std::max(4, h / 4);
    const int zx = w / 2 + static_cast<int>(w / 4.0 * std::sin(2.0 * kPi * t / 4.0));
    const int zy = h / 2 + static_cast<int>(h / 10.0 * std::sin(2.0 * kPi * t / 3.0));
    // Q16 factor for a phase of r2 x 230 / radius. At the rim that grows by about 460 table steps
    // per pixel, a little under the 512 at which a wave has just two samples per cycle.
    const int64_t zoneK = (230LL << 16) / radius; // near Nyquist at the rim
    // Half a turn per second; subtracting it from the phase makes the rings travel outwards.
    const int64_t zonePhase = static_cast<int64_t>(t * 512.0);
    const int side = std::max(8, h / 5);
    const int cell = std::max(2, side / 8);
    const int sqx = Bounce(t * w / 3.0, w - side);
    // The span is what the strips above and below leave free, so the square moves between them.
    const int sqy = barsEnd + Bounce(t * h / 4.0, sweepStart - barsEnd - side);
    const int sweepScroll = static_cast<int>(std::fmod(t * w / 10.0, static_cast<double>(w)));

    // Which layer covers a luma position, with its colour.
    auto sample = [&](int x, int yy) -> Yuv {
        // The tests run from front to back and the first match wins. The bar index stays within 0
        // to 7: at w = 640 without scroll, x = 100 gives 800 / 640 = 1, the yellow bar.
        if (yy < barsEnd) return kBars[((x + barScroll) % w) * 8 / w];
        if (yy >= sweepStart) {
            // Linear sweep from 0.02 to 0.48 cycles per pixel across the width.
            const int64_t xs = (x + sweepScroll) % w;
            // The phase is the sum of the frequency over xs, in 1024 steps per cycle. Its slope is
            // 0.02 + 0.46 x xs / w cycles per pixel, hence the halved 46 / 200 in the square term.
            const int64_t phase = (1024 * 2 * xs) / 100 + (1024 * 46 * xs * xs) / (200LL * w);
            return {Clamp8(128 + (100 * cosT(phase)) / 256), 128, 128};
        }
        if (x >= sqx && x < sqx + side && yy >= sqy && yy < sqy + side) {
            // Neighbouring cells differ by one in this sum, so its lowest bit alternates the
            // colours.
            const bool light = (((x - sqx) / cell) + ((yy - sqy) / cell)) & 1;
            return light ? Yuv{200, 90, 180} : Yuv{50, 160, 100};
        }
        const int64_t dx = x - zx, dy = yy - zy;
        const int64_t r2 = dx * dx + dy * dy;
        if (r2 < static_cast<int64_t>(radius) * radius) {
            const int64_t phase = ((r2 * zoneK) >> 16) - zonePhase;
            return {Clamp8(128 + (100 * cosT(phase)) / 256), 128, 128};
        }
        // A triangle wave with period 2w: tri climbs to w and falls back, so the luma runs between
        // 48 and 198 without a jump where the drift wraps.
        const int64_t p = (x + 2LL * yy + drift) % (2LL * w);
        const int tri = static_cast<int>(p <= w ? p : 2LL * w - p);
        return {Clamp8(48 + tri * 150 / w), Clamp8(128 + (40 * cosT(1024LL * x / w + drift / 4)) / 256),
                Clamp8(128 + (40 * cosT(1024LL * yy / h + 256)) / 256)};
    };

    // Bands of chroma rows (and their two luma rows) in parallel: the source
    // must keep up with the library at 1080p.
    const int cw = w / 2, ch = h / 2;
    auto band = [&](int c0, int c1) {
        for (int cy = c0; cy < c1; ++cy) {
            for (int yy = 2 * cy; yy < std::min(h, 2 * cy + 2); ++yy)
                for (int x = 0; x < w; ++x) y[static_cast<size_t>(yy) * w + x] = sample(x, yy).y;
            for (int x = 0; x < cw; ++x) {
                // Chroma comes from the top left pixel of each 2 x 2 block, not from an average.
                const Yuv c = sample(2 * x, 2 * cy);
                u[static_cast<size_t>(cy) * cw + x] = c.u;
                v[static_cast<size_t>(cy) * cw + x] = c.v;
            }
        }
        if (c1 == ch && (h & 1)) // an odd last luma row has no chroma row
            for (int x = 0; x < w; ++x) y[static_cast<size_t>(h - 1) * w + x] = sample(x, h - 1).y;
    };
    // hardware_concurrency may return 0 when the count is unknown; the clamp then leaves one band.
    const int bands = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    std::vector<std::thread> threads;
    // Each band ends where the next begins (540 chroma rows in 8 bands split at 67, 135, 202 and
    // so on), so no row is skipped or written twice and the threads need no lock.
    for (int b = 1; b < bands; ++b) threads.emplace_back(band, ch * b / bands, ch * (b + 1) / bands);
    band(0, ch / bands);
    for (auto& t : threads) t.join();
    // Must follow the joins, or a band could paint over the digits.
    DrawCounter(index, y, w / 32, barsEnd + h / 32, std::max(1, h / 100));
}

// Frame number in seven-segment digits, white on black, for checking order.
void SyntheticSource::DrawCounter(int64_t index, uint8_t* y, int x0, int y0, int c) const {
    char digits[24];
    // Six digits at least; a larger index prints more, so the box and the loop below go by n.
    const int n = std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(index));
    const int digitW = 4 * c, digitH = 7 * c, gap = 2 * c;
    // Clips to the frame, so on a small picture the digits are cut off instead of written outside
    // the plane.
    auto fill = [&](int x, int yy, int fw, int fh, uint8_t value) {
        for (int r = std::max(0, yy); r < std::min(h_, yy + fh); ++r)
            for (int col = std::max(0, x); col < std::min(w_, x + fw); ++col) y[static_cast<size_t>(r) * w_ + col] = value;
    };
    // Black box behind the digits, starting c to the left and above. With c = 10 and six digits it
    // is 370 x 90 pixels.
    fill(x0 - c, y0 - c, n * (digitW + gap) + c, digitH + 2 * c, 16);
    for (int i = 0; i < n; ++i) {
        // Digit 1 is 0x06, bits 1 and 2, so only the two right-hand strokes b and c are drawn.
        const uint8_t s = kSegments[digits[i] - '0'];
        const int x = x0 + i * (digitW + gap);
        if (s & 0x01) fill(x, y0, digitW, c, 235);                  // a
        if (s & 0x02) fill(x + digitW - c, y0, c, 4 * c, 235);      // b
        if (s & 0x04) fill(x + digitW - c, y0 + 3 * c, c, 4 * c, 235); // c
        if (s & 0x08) fill(x, y0 + digitH - c, digitW, c, 235);     // d
        if (s & 0x10) fill(x, y0 + 3 * c, c, 4 * c, 235);           // e
        if (s & 0x20) fill(x, y0, c, 4 * c, 235);                   // f
        if (s & 0x40) fill(x, y0 + 3 * c, digitW, c, 235);          // g
    }
}

} // namespace qz::cli
