#pragma once
// Splitting of a Windows-style path (drive, directory, file name, extension).
#include <string>

namespace qz {

inline constexpr size_t kMaxPath = 260;

// Drive and directory with the trailing separator, e.g. "C:\video\".
std::wstring GetPathDirectory(const wchar_t* path);
// File name without its extension, e.g. "clip".
std::wstring GetPathTitle(const wchar_t* path);

} // namespace qz
