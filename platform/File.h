#pragma once
// Whole-file access for the few places that read or write a file. Names are
// wide strings; they are converted to UTF-8 for the system. Failures report
// the system's error code (never 0).
#include <cstddef>
#include <cstdint>
#include <string>

namespace qz {

// UTF-8 form of a wide string (UTF-32 or UTF-16 units, whichever wchar_t
// holds); an invalid unit becomes U+FFFD.
std::string WideToUtf8(const wchar_t* text);

class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Read and write, created when missing, held exclusively; an existing
    // file is written from its start and not shortened. 0 or the error.
    uint32_t OpenReadWrite(const wchar_t* name);
    // An existing file, read only. 0 or the error.
    uint32_t OpenRead(const wchar_t* name);
    void Close();

    // Reads up to `size` bytes; *got is what was read (short at the end).
    uint32_t Read(void* data, size_t size, size_t* got);
    // Writes all `size` bytes. 0 or the error.
    uint32_t Write(const void* data, size_t size);

private:
    int fd_ = -1;
};

} // namespace qz
