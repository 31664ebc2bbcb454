/*
 * Keeps an enabled flag and a level, each in its own atomic, so getters and setters need no lock.
 */
#include "pipeline/DPF_QZRA2.h"

#include <algorithm>
#include <cwchar>

namespace qz {

bool DPF_QZRA2::QueryInterface(const wchar_t* n, void** out) {
    if (!n || !out || std::wcscmp(n, L"IQZRA2") != 0) return false;
    *out = static_cast<IQZRA2*>(this);
    return true;
}

uint8_t DPF_QZRA2::GetEnabled(uint8_t* out) {
    const uint8_t v = enabled_.load();
    if (out) *out = v;
    return v;
}

int DPF_QZRA2::SetEnabled(uint8_t on) {
    enabled_.store(on);
    return 1;
}

uint32_t DPF_QZRA2::GetLevel(uint32_t* out) {
    const uint32_t v = static_cast<uint32_t>(level_.load());
    if (out) *out = v;
    return v;
}

int DPF_QZRA2::SetLevel(int32_t level) {
    // The stored level stays within 0 to 255, so the unsigned cast in GetLevel cannot change it.
    level_.store(std::clamp(level, 0, 255));
    return 1;
}

} // namespace qz
