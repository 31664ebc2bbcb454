/*
 * Cuts a path string into drive, directory, name and extension by scanning the text alone, without
 * touching the file system; the two public functions then return the joined or single parts.
 */
#include "common/PathNames.h"

namespace qz {

namespace {

struct PathParts {
    std::wstring drive, dir, name, ext;
};

// Each part is kept to kMaxPath - 1 characters.
PathParts Split(const wchar_t* path) {
    PathParts p;
    // A null path yields four empty parts, so both callers return an empty string.
    if (!path) return p;
    std::wstring s(path);
    size_t pos = 0;
    if (s.size() >= 2 && s[1] == L':') {
        p.drive = s.substr(0, 2);
        pos = 2;
    }
    size_t lastSep = std::wstring::npos;
    for (size_t i = pos; i < s.size(); ++i)
        if (s[i] == L'\\' || s[i] == L'/') lastSep = i;
    size_t nameStart = pos;
    if (lastSep != std::wstring::npos) {
        p.dir = s.substr(pos, lastSep + 1 - pos);
        nameStart = lastSep + 1;
    }
    std::wstring file = s.substr(nameStart);
    size_t dot = file.rfind(L'.');
    // The last dot counts: "a.tar.gz" gives name "a.tar" and extension ".gz", while ".cfg" gives
    // an empty name.
    if (dot != std::wstring::npos) {
        p.name = file.substr(0, dot);
        p.ext = file.substr(dot);
    } else {
        p.name = file;
    }
    for (std::wstring* part : {&p.drive, &p.dir, &p.name, &p.ext})
        if (part->size() > kMaxPath - 1) part->resize(kMaxPath - 1);
    return p;
}

} // namespace

std::wstring GetPathDirectory(const wchar_t* path) {
    PathParts p = Split(path);
    std::wstring r = p.drive + p.dir;
    if (r.size() > kMaxPath - 1) r.resize(kMaxPath - 1);
    return r;
}

std::wstring GetPathTitle(const wchar_t* path) { return Split(path).name; }

} // namespace qz
