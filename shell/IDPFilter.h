#pragma once
// Abstract base of every filter and of the shell: a place in the processing
// chain, five callback pairs, a name and nineteen virtual operations.
#include <cstdint>

#include "common/FrameInfo.h"
#include "common/VideoFrame.h"

namespace qz {

class IDPShell;

// Pair 0 is the output callback, called as function(context, frame).
using FilterFunction = int (*)(void* context, VideoFrame* frame);

struct FilterCallback {
    void* context = nullptr;
    FilterFunction function = nullptr;
};

class IDPFilter {
public:
    explicit IDPFilter(const wchar_t* filterName);
    IDPFilter(const IDPFilter&) = delete;
    IDPFilter& operator=(const IDPFilter&) = delete;

    virtual ~IDPFilter();                                                 // slot 0
    virtual int Connect(IDPFilter* nextFilter);                           // slot 1
    virtual bool QueryInterface(const wchar_t* interfaceName, void** out); // slot 2
    virtual uint32_t SetFrameInfo(const FrameInfo* frameInfo);            // slot 3
    virtual void Process(VideoFrame* frame);                              // slot 4
    virtual void SetOutputCallback(void* context, FilterFunction fn);     // slot 5
    virtual void SetCallback1(void* context, FilterFunction fn);          // slot 6
    virtual void SetGlobalCallback(void* context, FilterFunction fn);     // slot 7
    virtual void SetCallback2(void* context, FilterFunction fn);          // slot 8
    virtual void SetCallback3(void* context, FilterFunction fn);          // slot 9
    virtual void SetCallback4(void* context, FilterFunction fn);          // slot 10
    virtual void Reset();                                                 // slot 11
    virtual void Drain();                                                 // slot 12
    virtual void ReleaseHistory();                                        // slot 13
    virtual void Reserved14();                                            // slot 14
    virtual void DiscardQueued();                                         // slot 15
    virtual void Reserved16();                                            // slot 16
    virtual void DrainAndStop();                                          // slot 17
    virtual void Reserved18();                                            // slot 18

    IDPShell* shell = nullptr;
    IDPFilter* prev = nullptr;
    IDPFilter* next = nullptr;
    void* callbackContexts[5] = {};
    FilterFunction callbackFunctions[5] = {};
    wchar_t name[64] = {};
};

// The process-wide pair shared by every filter (stored, never called).
FilterCallback GlobalFilterCallback();

} // namespace qz
