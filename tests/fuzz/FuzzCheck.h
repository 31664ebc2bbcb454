#pragma once
// A broken promise ends the run the way a sanitizer report does, so the
// fuzzer keeps the input and the replay test fails on it.
#include <cstdio>
#include <cstdlib>

#define QZ_FUZZ_CHECK(cond, ...)                                                      \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                        \
            std::fputc('\n', stderr);                                                 \
            std::abort();                                                             \
        }                                                                             \
    } while (0)
