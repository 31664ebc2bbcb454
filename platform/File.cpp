/*
 * Opens, reads and writes files through POSIX descriptors, with names given as wide strings and
 * turned into UTF-8 first. Both open calls close the descriptor already held and store the new one
 * only on success, so a failed open leaves none. Reads and writes loop until the whole size is
 * moved, and errors come back as errno values, with 0 for success.
 */
#include "platform/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qz {
namespace {

void AppendUtf8(std::string& out, uint32_t c) {
    // Surrogates and values past the Unicode range have no UTF-8 form, so U+FFFD replaces them.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Never returns 0, which callers would take as success.
uint32_t LastError() { return errno != 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EIO); }

} // namespace

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
                ++p;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

uint32_t File::OpenReadWrite(const wchar_t* name) {
    Close();
    const std::string path = WideToUtf8(name);
    // Without O_TRUNC, existing contents are kept.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return LastError();
    // No sharing while it is open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may change errno.
        const uint32_t e = LastError();
        ::close(fd);
        return e;
    }
    fd_ = fd;
    return 0;
}

uint32_t File::OpenRead(const wchar_t* name) {
    Close();
    const std::string path = WideToUtf8(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastError();
    fd_ = fd;
    return 0;
}

void File::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

uint32_t File::Read(void* data, size_t size, size_t* got) {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(data);
    while (done < size) {
        const ssize_t n = ::read(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (got) *got = done;
            return LastError();
        }
        // End of file is not an error: the result is 0 and only `got` shows the shortfall.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (got) *got = done;
    return 0;
}

uint32_t File::Write(const void* data, size_t size) {
    size_t done = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    while (done < size) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        // No progress without an error would otherwise loop forever.
        if (n == 0) return static_cast<uint32_t>(EIO);
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace qz
