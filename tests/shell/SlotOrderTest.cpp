// The host calls operations by position: the declaration order is the
// interface. Each operation must sit at its slot in the virtual table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "shell/IDPShell.h"

namespace qz {
namespace {

// Itanium C++ ABI: a pointer to a virtual member holds 1 + the byte offset
// of its entry; the virtual destructor takes the first two entries.
template <typename M> long EntryOf(M m) {
    struct Raw {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof(M) == sizeof(Raw));
    std::memcpy(&raw, &m, sizeof(raw));
    if ((raw.ptr & 1) == 0) return -1; // not virtual
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

long SlotOf(long entry) { return entry < 0 ? -1 : entry - 1; }

TEST(SlotOrder, FilterOperations) {
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Connect)), 1);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::QueryInterface)), 2);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetFrameInfo)), 3);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Process)), 4);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetOutputCallback)), 5);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetCallback1)), 6);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetGlobalCallback)), 7);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetCallback2)), 8);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetCallback3)), 9);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetCallback4)), 10);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Reset)), 11);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Drain)), 12);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::ReleaseHistory)), 13);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Reserved14)), 14);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::DiscardQueued)), 15);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Reserved16)), 16);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::DrainAndStop)), 17);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Reserved18)), 18);
}

TEST(SlotOrder, ShellOperationsMatchTheSlotList) {
    int listed = 0;
#define QZ_SLOT(n, name)                                                  \
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::name)), n) << #name;              \
    ++listed;
#include "shell/IDPShellSlots.inc"
#undef QZ_SLOT
    EXPECT_EQ(listed, 132 - 19);
}

TEST(SlotOrder, NamedSlotsHoldTheirOperations) {
    // A hand-checked sample of the host interface, independent of the list.
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::GetCompareMode)), 20);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::DeliverOutput)), 22);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetInputLayout)), 25);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::DeliverProgressiveFrame)), 28);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetFrameRate)), 37);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetEnhanceLevel)), 43);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetSourceName)), 58);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetSaturationLevel)), 78);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::GetFileDenoiserEnabled)), 96);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::SetStereoRendererFlag)), 115);
    EXPECT_EQ(SlotOf(EntryOf(&IDPShell::Placeholder131)), 131);
}

} // namespace
} // namespace qz
