/*
 * Declares pure virtual controls, an on/off switch and a level, for two lighting filters; the
 * second adds setters for saturation.
 */
#pragma once
// Feature interfaces of the two lighting filters.
#include <cstdint>

namespace qz {

class IQZRA2 {
public:
    virtual uint8_t GetEnabled(uint8_t* out) = 0;   // 0
    virtual int SetEnabled(uint8_t on) = 0;         // 1
    virtual uint32_t GetLevel(uint32_t* out) = 0;   // 2
    virtual int SetLevel(int32_t level) = 0;        // 3

protected:
    // Protected and non-virtual, so callers cannot delete a filter through this interface and no
    // slot is added.
    ~IQZRA2() = default;
};

class IQZRA6 {
public:
    virtual uint8_t GetEnabled(uint8_t* out) = 0;   // 0
    virtual int SetEnabled(uint8_t on) = 0;         // 1
    virtual uint32_t GetLevel(uint32_t* out) = 0;   // 2
    virtual int SetLevel(int32_t level) = 0;        // 3
    // Two placeholders that keep the saturation setters at slots 6 and 7.
    virtual void Reserved4() = 0;                   // 4
    virtual void Reserved5() = 0;                   // 5
    virtual void SetSaturationEnabled(uint8_t on) = 0; // 6
    virtual void SetSaturationLevel(uint32_t level) = 0; // 7

protected:
    ~IQZRA6() = default;
};

} // namespace qz
