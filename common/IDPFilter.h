#pragma once
// Abstract base of every filter and of the shell: a place in the processing
// chain, five callback pairs, a name and nineteen virtual operations. It sits
// below the shell so that the filters need nothing of the shell's; the last
// filter hands its frames to an IChainOutput (common/ChainOutput.h).
#include <atomic>
#include <cstdint>
#include <mutex>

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

namespace detail {
// The process-wide pair shared by every filter (stored, never called); the
// lock keeps its two halves together.
inline std::mutex globalCallbackLock;
inline std::atomic<void*> globalCallbackContext{nullptr};
inline std::atomic<FilterFunction> globalCallbackFunction{nullptr};
} // namespace detail

// Defined in the header so that a host needs no symbol of the library
// beyond the factory.
class IDPFilter {
public:
    explicit IDPFilter(const wchar_t* filterName) {
        int i = 0;
        if (filterName)
            for (; i < 63 && filterName[i]; ++i) name[i] = filterName[i];
        name[i] = 0;
    }
    IDPFilter(const IDPFilter&) = delete;
    IDPFilter& operator=(const IDPFilter&) = delete;

    virtual ~IDPFilter() = default;                                         // slot 0
    virtual int Connect(IDPFilter* nextFilter) {                            // slot 1
        if (!nextFilter) return 1;
        nextFilter->shell = shell;
        for (IDPFilter* f = nextFilter->next; f && f != nextFilter; f = f->next) f->shell = shell;
        next = nextFilter;
        nextFilter->prev = this;
        return 0;
    }
    virtual bool QueryInterface(const wchar_t*, void**) { return false; }  // slot 2
    virtual uint32_t SetFrameInfo(const FrameInfo*) { return 0; }          // slot 3
    virtual void Process(VideoFrame*) {}                                    // slot 4
    virtual void SetOutputCallback(void* c, FilterFunction f) { Store(0, c, f); } // slot 5
    virtual void SetCallback1(void* c, FilterFunction f) { Store(1, c, f); }      // slot 6
    virtual void SetGlobalCallback(void* c, FilterFunction f) {                   // slot 7
        std::lock_guard<std::mutex> g(detail::globalCallbackLock);
        detail::globalCallbackContext.store(c);
        detail::globalCallbackFunction.store(f);
    }
    virtual void SetCallback2(void* c, FilterFunction f) { Store(2, c, f); } // slot 8
    virtual void SetCallback3(void* c, FilterFunction f) { Store(3, c, f); } // slot 9
    virtual void SetCallback4(void* c, FilterFunction f) { Store(4, c, f); } // slot 10
    virtual void Reset() {}                                                 // slot 11
    virtual void Drain() {}                                                 // slot 12
    virtual void ReleaseHistory() {}                                        // slot 13
    virtual void Reserved14() {}                                            // slot 14
    virtual void DiscardQueued() {}                                         // slot 15
    virtual void Reserved16() {}                                            // slot 16
    virtual void DrainAndStop() {}                                          // slot 17
    virtual void Reserved18() {}                                            // slot 18

    // The shell that heads the chain, as the host knows it. Filters do not
    // call it: they sit below the shell.
    IDPShell* shell = nullptr;
    IDPFilter* prev = nullptr;
    IDPFilter* next = nullptr;
    void* callbackContexts[5] = {};
    FilterFunction callbackFunctions[5] = {};
    wchar_t name[64] = {};

    // Pair k as one snapshot: a setter on another thread never leaves a reader
    // with the context of one pair and the function of another.
    FilterCallback CallbackPair(int k) {
        std::lock_guard<std::mutex> g(callbackLock_);
        return {callbackContexts[k], callbackFunctions[k]};
    }

private:
    void Store(int k, void* c, FilterFunction f) {
        std::lock_guard<std::mutex> g(callbackLock_);
        callbackContexts[k] = c;
        callbackFunctions[k] = f;
    }
    std::mutex callbackLock_;
};

inline FilterCallback GlobalFilterCallback() {
    std::lock_guard<std::mutex> g(detail::globalCallbackLock);
    return {detail::globalCallbackContext.load(), detail::globalCallbackFunction.load()};
}

} // namespace qz
