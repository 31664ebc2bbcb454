#pragma once
// Read-only settings store. The values of a key come from the environment:
// value "DumpInfo" reads QZVORN_DUMPINFO, and so on (decimal or 0x hex).
#include <cstdint>

namespace qz {

// False when the value is missing or malformed; *out is then untouched.
bool ReadRegistryU32(const wchar_t* key, const wchar_t* valueName, uint32_t* out);

} // namespace qz
