#pragma once
// Bytes of the input (header tags, option values, file names, library
// messages) as they may be shown on a terminal.
#include <string>
#include <string_view>

namespace qz::cli {

// `bytes` with every control character (0x00-0x1f, 0x7f and the C1 range
// U+0080-U+009F), every byte that is not part of well-formed UTF-8 and the
// backslash itself written as an escape: "\xNN" (two lower-case hex
// digits) for a byte, "\\" for a backslash. Printable UTF-8 stays as it is.
// The result holds no control byte, is well-formed UTF-8 and maps back to
// exactly one input.
std::string Printable(std::string_view bytes);

} // namespace qz::cli
