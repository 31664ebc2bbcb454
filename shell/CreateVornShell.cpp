#include <new>

#include "common/DebugLog.h"
#include "shell/DPShell.h"

extern "C" __attribute__((visibility("default"))) qz::IDPShell* CreateVornShell(uint32_t* status, int threadCount) {
    using namespace qz;
    if (DumpInfo()) DebugLog(L"CreateVornShell(VornDVD): thread num %d", threadCount);
    auto* s = new (std::nothrow) DPShell;
    if (!s || !s->Started()) {
        // A shell whose threads did not start would hang on its first drain.
        delete s;
        if (status) *status = 1;
        return nullptr;
    }
    if (status) *status = 0;
    return s;
}
