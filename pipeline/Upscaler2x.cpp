#include "pipeline/Upscaler2x.h"

namespace qz {

// Stand-in: the 2x upscaler is not built yet; bands are not scaled.
Upscaler2x::Upscaler2x() = default;
Upscaler2x::~Upscaler2x() = default;
void Upscaler2x::InitBuffers(int32_t, int32_t, int32_t, int32_t, float, float) {}
void Upscaler2x::Init(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void Upscaler2x::Process(const uint8_t*, uint8_t*) {}
void Upscaler2x::Sharpen(uint8_t*, int32_t) {}
void Upscaler2x::HighlightKeyValue(uint8_t*, int32_t, int32_t) {}

} // namespace qz
