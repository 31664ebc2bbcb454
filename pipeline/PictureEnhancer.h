#pragma once
// Sharpens the luma of a picture, leaving letterbox bars (dark rows at the
// top and bottom) and the first and last picture rows as they are. Chroma is
// not touched.
#include <cstdint>

namespace qz {

struct PictureEnhancerKernels;

class PictureEnhancer {
public:
    PictureEnhancer();
    ~PictureEnhancer();
    PictureEnhancer(const PictureEnhancer&) = delete;
    PictureEnhancer& operator=(const PictureEnhancer&) = delete;

    // Allocation size (the largest picture expected); a larger picture grows
    // the buffer on its first use. The whole picture counts as active.
    void SetSize(int width, int height);
    void FreeBuffer();

    // Finds the bars of a width x height picture: the first row with a mean
    // above 17 in the top quarter and the last one in the bottom quarter.
    void DetectActiveRows(const uint8_t* Y, int pitch, int width, int height);
    // In place, gain 0..255 (below 4 nothing changes), between the rows last
    // detected (clipped to the picture).
    void Sharpen(uint8_t* Y, int gain, int pitch, int width, int height);

    int ActiveTop() const { return activeTop_; }
    int ActiveBottom() const { return activeBottom_; }

private:
    [[nodiscard]] bool Reserve(int width, int height);

    const PictureEnhancerKernels* k_ = nullptr;
    uint16_t* work_ = nullptr; // blurred rows, then three rows of the horizontal pass
    int width_ = 0, height_ = 0, alignedWidth_ = 0;
    int activeTop_ = 0, activeBottom_ = -1;
};

} // namespace qz
