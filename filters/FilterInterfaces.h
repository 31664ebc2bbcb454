/*
 * Declares three purely abstract interfaces through which filters are switched and configured
 * without access to their classes. The number after each method is its place in declaration order,
 * so inserting or reordering methods would shift the calls of separately built users.
 */
#pragma once
// Feature interfaces of the chain filters.
#include <cstdint>

namespace qz {

class IStabilizer2 {
public:
    virtual int SetEnabled(uint8_t on) = 0;                          // 0
    virtual void SetLevel(int32_t crop, float strength) = 0;         // 1
    virtual uint8_t GetEnabled(uint8_t* out) = 0;                    // 2
    // Occupies position 3 so that the two methods after it stay at 4 and 5; an implementing class
    // still has to define it.
    virtual void Placeholder3() = 0;                                 // 3
    virtual void SetSkipDrain(uint8_t skip) = 0;                     // 4
    virtual void SetSideBySide(uint32_t on) = 0;                     // 5

protected:
    // Protected and non-virtual: the object cannot be deleted through this interface, and the
    // destructor takes no place among the numbered methods.
    ~IStabilizer2() = default;
};

class IFileDenoiser {
public:
    virtual int SetEnabled(uint8_t on) = 0;                          // 0
    virtual int SetStrength(int strength) = 0;                       // 1
    virtual uint8_t GetEnabled() = 0;                                // 2

protected:
    ~IFileDenoiser() = default;
};

class IQZSK {
public:
    virtual void ComputeGeometry(int32_t w, int32_t h) = 0;          // 0
    virtual void SetParams(int32_t aspectX, int32_t aspectY, int32_t strength, int32_t amount, int32_t balance) = 0; // 1
    virtual void GetParams(int32_t* aspectX, int32_t* aspectY, int32_t* strength, int32_t* amount, int32_t* balance) = 0; // 2
    virtual void SetTargetSize(int32_t w, int32_t h) = 0;            // 3
    virtual void SetCrop(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0; // 4
    virtual void NeedsProcessing(uint8_t* out) = 0;                  // 5

protected:
    ~IQZSK() = default;
};

} // namespace qz
