// A unit's entry lookup: the ordinal of an entry, 0 for every other pc, including those off the
// word grid, below the first entry, past the last and far away.
#include "generated/generated_abi.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u16 slots[] = {1, 0, 2, 0, 3};
constexpr UnitEntryTable table{slots, 0x08804004u, 5 * 4, 3};

TEST(EntryLookup, FindsEntriesAndNothingElse) {
    const struct {
        u32 pc;
        u16 ordinal;
    } cases[] = {
        {0x08804004, 1}, {0x0880400C, 2}, {0x08804014, 3}, // the entries
        {0x08804008, 0}, {0x08804010, 0},                  // words between them
        {0x08804006, 0}, {0x08804005, 0}, {0x08804013, 0}, // off the word grid
        {0x08804000, 0}, {0x08804002, 0},                  // below the first
        {0x08804018, 0}, {0x08804017, 0},                  // past the last
        {0x00000000, 0}, {0xFFFFFFFC, 0},                  // far away
    };
    for (const auto& c : cases) EXPECT_EQ(unit_entry_ordinal(table, c.pc), c.ordinal) << c.pc;
}

} // namespace
} // namespace marlix
