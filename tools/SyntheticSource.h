#pragma once
// A detailed moving test picture, so that the host runs without input: a
// drifting gradient, scrolling colour bars, a moving zone plate, a bouncing
// checkerboard, a scrolling frequency sweep and a frame counter. Motion is
// set in pixels per second, so every rate shows the same movement.
#include <cstdint>
#include <vector>

#include "tools/Y4m.h"

namespace qz::cli {

class SyntheticSource {
public:
    SyntheticSource(int width, int height, Rational rate);
    // Frame `index` into planes of stride width (Y) and width / 2 (U, V).
    void Render(int64_t index, uint8_t* y, uint8_t* u, uint8_t* v) const;

private:
    void DrawCounter(int64_t index, uint8_t* y, int x0, int y0, int cell) const;

    int w_, h_;
    Rational rate_;
    std::vector<int16_t> cos_; // 1024 steps per turn, amplitude 256
};

} // namespace qz::cli
