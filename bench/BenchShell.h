#pragma once
// A shell opened the way a host opens it, for the whole-library benches.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/IDPShell.h"

namespace qz::bench {

struct ShellDeleter {
    void operator()(IDPShell* s) const { delete s; }
};
using ShellPtr = std::unique_ptr<IDPShell, ShellDeleter>;

// A w x h "IYUV" stream converted to `outputRate` fps, delivered to `fn`;
// exits when the library cannot make its shell.
inline ShellPtr OpenConversionShell(int w, int h, int outputRate, void* context, FilterFunction fn) {
    uint32_t status = 0;
    ShellPtr shell(CreateVornShell(&status, 0));
    if (!shell) {
        std::fprintf(stderr, "the library could not create its shell (status %u)\n", status);
        std::exit(1);
    }
    shell->SetOutputCallback(context, fn);
    const FrameInfo fi = MakeFrameInfo(w, h);
    shell->SetFrameInfo(&fi);
    shell->SetInputLayout(w, h, w);
    shell->SetFrameRate(outputRate);
    shell->Reset();
    return shell;
}

} // namespace qz::bench
