/*
 * Gives filters their default behaviour: linking into a doubly linked chain, storing callbacks and
 * doing nothing for the processing operations. Connect passes the shell pointer downstream, so a
 * filter needs its own shell set before it links others. The callback setters only store their
 * pair; nothing here calls one.
 */
#include "shell/IDPFilter.h"

#include <atomic>

namespace qz {

namespace {
std::atomic<void*> g_globalContext{nullptr};
std::atomic<FilterFunction> g_globalFunction{nullptr};
} // namespace

FilterCallback GlobalFilterCallback() { return {g_globalContext.load(), g_globalFunction.load()}; }

IDPFilter::IDPFilter(const wchar_t* filterName) {
    int i = 0;
    // Stops at 63 characters so the terminator fits: a 70-character name keeps its first 63 and
    // the zero goes to name[63]. Null gives an empty name.
    if (filterName)
        for (; i < 63 && filterName[i]; ++i) name[i] = filterName[i];
    name[i] = 0;
}

IDPFilter::~IDPFilter() = default;

// Returns 1 for null, leaving both links unchanged, and 0 once linked.
int IDPFilter::Connect(IDPFilter* nextFilter) {
    if (!nextFilter) return 1;
    nextFilter->shell = shell;
    for (IDPFilter* f = nextFilter->next; f; f = f->next) {
        if (f == nextFilter) break; // a ring would never end
        f->shell = shell;
    }
    next = nextFilter;
    nextFilter->prev = this;
    return 0;
}

bool IDPFilter::QueryInterface(const wchar_t*, void**) { return false; }
uint32_t IDPFilter::SetFrameInfo(const FrameInfo*) { return 0; }
void IDPFilter::Process(VideoFrame*) {}
void IDPFilter::SetOutputCallback(void* c, FilterFunction f) { callbackContexts[0] = c; callbackFunctions[0] = f; }
void IDPFilter::SetCallback1(void* c, FilterFunction f) { callbackContexts[1] = c; callbackFunctions[1] = f; }
// Replaces the pair for every filter in the process, whichever instance is called.
void IDPFilter::SetGlobalCallback(void* c, FilterFunction f) { g_globalContext.store(c); g_globalFunction.store(f); }
void IDPFilter::SetCallback2(void* c, FilterFunction f) { callbackContexts[2] = c; callbackFunctions[2] = f; }
void IDPFilter::SetCallback3(void* c, FilterFunction f) { callbackContexts[3] = c; callbackFunctions[3] = f; }
void IDPFilter::SetCallback4(void* c, FilterFunction f) { callbackContexts[4] = c; callbackFunctions[4] = f; }
void IDPFilter::Reset() {}
void IDPFilter::Drain() {}
void IDPFilter::ReleaseHistory() {}
void IDPFilter::Reserved14() {}
void IDPFilter::DiscardQueued() {}
void IDPFilter::Reserved16() {}
void IDPFilter::DrainAndStop() {}
void IDPFilter::Reserved18() {}

} // namespace qz
