/*
 * Bundles eight small groups of 32-bit words, all zero until set, into one object. The groups and
 * the bundle have virtual destructors and so are not trivially copyable, which is why CopyValues
 * assigns word by word instead of copying raw memory.
 */
#pragma once
// Per-frame parameter bundle; carried unchanged by every stage.
#include <cstdint>

namespace qz {

class DenoiserParam {
public:
    virtual ~DenoiserParam() = default;
    uint32_t value = 0;
};
class FileDenoiserParam {
public:
    virtual ~FileDenoiserParam() = default;
    uint32_t value = 0;
};
class AutoLightParam {
public:
    virtual ~AutoLightParam() = default;
    uint32_t values[2] = {0, 0};
};
class HXHDParam {
public:
    virtual ~HXHDParam() = default;
    uint32_t value = 0;
};
class HXColorParam {
public:
    virtual ~HXColorParam() = default;
    uint32_t value = 0;
};
class HX3DParam {
public:
    virtual ~HX3DParam() = default;
    uint32_t value = 0;
};
class StabilizerParam {
public:
    virtual ~StabilizerParam() = default;
    uint32_t values[2] = {0, 0};
};
class DehazeParam {
public:
    virtual ~DehazeParam() = default;
    uint32_t values[6] = {0, 0, 0, 0, 0, 0};
};

class KeyFrameParam {
public:
    virtual ~KeyFrameParam() = default;
    // Copies the values only.
    void CopyValues(const KeyFrameParam& o) {
        // A word added to a group is lost here until it gets its own assignment. The loop bounds
        // 2, 2 and 6 must follow the array sizes in the group classes. Copying an object onto
        // itself changes nothing.
        denoiser.value = o.denoiser.value;
        fileDenoiser.value = o.fileDenoiser.value;
        for (int i = 0; i < 2; ++i) autoLight.values[i] = o.autoLight.values[i];
        hxhd.value = o.hxhd.value;
        hxColor.value = o.hxColor.value;
        hx3d.value = o.hx3d.value;
        for (int i = 0; i < 2; ++i) stabilizer.values[i] = o.stabilizer.values[i];
        for (int i = 0; i < 6; ++i) dehaze.values[i] = o.dehaze.values[i];
    }

    DenoiserParam denoiser;
    FileDenoiserParam fileDenoiser;
    AutoLightParam autoLight;
    HXHDParam hxhd;
    HXColorParam hxColor;
    HX3DParam hx3d;
    StabilizerParam stabilizer;
    DehazeParam dehaze;
};

} // namespace qz
