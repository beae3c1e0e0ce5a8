/*
 * Checks how recompiled functions are registered and found by guest address. A function goes into
 * a map of records and, for aligned addresses in the covered area, into dense tables with one slot
 * per four bytes. Units, equal-sized windows of code, have a table of their own, whose base and
 * stride follow from the registrations. The two meet when a function with a foreign name lands
 * inside a unit: it overrides the unit's entry, whichever of them is registered first.
 */
#include "runtime/registry.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// Stubs with empty bodies; the tests compare their addresses to see which function a lookup
// returned.
void f_a(Runtime&, AllegrexContext&) {}
void f_b(Runtime&, AllegrexContext&) {}
void f_entry(Runtime&, AllegrexContext&) {}
void f_body(Runtime&, AllegrexContext&, u16, MemoryView*) {}

class Registry : public ::testing::Test {
  protected:
    Runtime rt;
};

TEST_F(Registry, RefusesNullFunctions) {
    try {
        register_function(rt, 0x08804000, nullptr, "x");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Attempted to register a null recompiled function");
    }
    // The refusal must come before the map is touched, so no null entry is left behind.
    EXPECT_TRUE(rt.functions.empty());
}

TEST_F(Registry, DenseTablesGrowInMegabyteSteps) {
    register_function(rt, 0x08804000, f_a, "recomp_unit_0000");
    EXPECT_EQ(rt.dense_base, 0x08800000u);
    // The base is rounded down to a megabyte, and one megabyte at four bytes per slot gives
    // 0x40000 slots.
    EXPECT_EQ(rt.dense_functions.size(), 0x40000u);
    register_function(rt, 0x08BA8000 + 0x3FFC, f_b, "recomp_unit_0233");
    // Address 0x08BABFFC pushes the end up to 0x08C00000, four megabytes above the base. The
    // chainable table must grow in step, since both are indexed by the same slot.
    EXPECT_EQ(rt.dense_functions.size(), 0x100000u);
    EXPECT_EQ(rt.dense_chainable.size(), 0x100000u);

    register_function(rt, 0x08700000, f_b, "recomp_unit_0001");
    EXPECT_EQ(rt.dense_base, 0x08700000u);
    EXPECT_EQ(rt.dense_functions.size(), 0x140000u);
    // Lowering the base by a megabyte moves existing entries up by 0x40000 slots, here from 0x1000
    // to 0x41000. Without that move, old addresses would find the wrong function.
    EXPECT_EQ(rt.dense_functions[(0x08804000 - 0x08700000) / 4], f_a);
    EXPECT_EQ(lookup_function(rt, 0x08804000), f_a);
    EXPECT_EQ(lookup_function(rt, 0x08BABFFC), f_b);
}

TEST_F(Registry, LowAndOddAddressesLiveOnlyInTheMap) {
    register_function(rt, 4, f_a, "psp_interrupt_return");
    register_function(rt, 0x08804002, f_b, "odd");
    // Neither address gets a slot, so the lookups below have to be answered from the map.
    EXPECT_TRUE(rt.dense_functions.empty());
    EXPECT_EQ(lookup_function(rt, 4), f_a);
    EXPECT_EQ(lookup_function(rt, 0x08804002), f_b);
}

TEST_F(Registry, AliasesShareTheSlotButNotTheRecord) {
    register_function(rt, 0x88804000, f_a, "recomp_unit_0000");
    EXPECT_EQ(lookup_function(rt, 0x08804000), f_a);
    EXPECT_EQ(lookup_function(rt, 0x48804000), f_a);
    // Slots ignore the top address bits, but records are keyed by the address exactly as
    // registered, so the alias finds the function and no name.
    EXPECT_EQ(find_function_record(rt, 0x08804000), nullptr);
    ASSERT_NE(find_function_record(rt, 0x88804000), nullptr);
    EXPECT_EQ(function_name_or_unknown(rt, 0x08804000), "unknown");
}

TEST_F(Registry, HooksOverrideTheirUnit) {
    register_unit(rt, 0, 0x08804000, 0x4000, f_entry, f_body);
    const u32 in_unit5 = 0x08804000 + 5 * 0x4000 + 0x10;
    register_function(rt, in_unit5, f_a, "hook");
    // Unit 5 is not registered yet. Unit 0 has already fixed base and stride, which is enough to
    // place 0x08818010 in window 5 and mark it.
    EXPECT_EQ(rt.unit_overridden[5], 1);
    register_unit(rt, 5, 0x08804000 + 5 * 0x4000, 0x4000, f_entry, f_body);
    // The late registration keeps its body but not its entry, so an entry lookup cannot bypass the
    // hook.
    EXPECT_EQ(rt.unit_entry[5], nullptr);
    EXPECT_EQ(rt.unit_body[5], f_body);
    EXPECT_EQ(lookup_unit_entry(rt, in_unit5), nullptr);
    EXPECT_EQ(lookup_unit_entry(rt, 0x08804000), f_entry);

    const i64 slot = dense_slot(rt, in_unit5);
    EXPECT_EQ(rt.dense_chainable[slot], nullptr);
    register_function(rt, in_unit5, f_b, "recomp_unit_0005");
    // Chainability follows the latest name registered at the address, whereas the unit's override
    // mark is not taken back.
    EXPECT_EQ(rt.dense_chainable[slot], f_b);
    EXPECT_EQ(rt.unit_overridden[5], 1); // an override stays in force
}

// Generated code tail-enters a unit's body only where one byte says so: the unit registered with
// its body, and no override before or after.
TEST_F(Registry, TheTailEntryByteFollowsRegistrationAndOverrides) {
    register_unit(rt, 0, 0x08804000, 0x4000, f_entry, f_body);
    register_function(rt, 0x08808010, f_a, "hook"); // unit 1, before it registers
    register_unit(rt, 1, 0x08808000, 0x4000, f_entry, f_body);
    // Without a body there is nothing to tail-enter, even though the unit has an entry.
    register_unit(rt, 2, 0x0880C000, 0x4000, f_entry, nullptr);
    EXPECT_EQ(rt.unit_tail_enter[0], 1);
    EXPECT_EQ(rt.unit_tail_enter[1], 0);
    EXPECT_EQ(rt.unit_tail_enter[2], 0);
    EXPECT_EQ(rt.unit_tail_enter[3], 0);
    // A name with the unit prefix does not count as an override, even at an address inside the
    // window. The hook four bytes further on does, and clears the byte.
    register_function(rt, 0x08804020, f_b, "recomp_unit_0000"); // a unit's own entry
    EXPECT_EQ(rt.unit_tail_enter[0], 1);
    register_function(rt, 0x08804024, f_a, "hook"); // after it registered
    EXPECT_EQ(rt.unit_tail_enter[0], 0);
}

TEST_F(Registry, OnlyFullUnitNamesAreChainable) {
    const struct {
        const char* name;
        bool chainable;
    } cases[] = {{"recomp_unit_0000", true},
                 {"recomp_unit_", true},
                 {"recomp_unit", false},
                 {"recomp_unitX0000", false},
                 {"IoFileMgrForUser::0x42EC03AC", false}};
    u32 pc = 0x08804000;
    for (const auto& c : cases) {
        register_function(rt, pc, f_a, c.name);
        EXPECT_EQ(rt.dense_chainable[dense_slot(rt, pc)] != nullptr, c.chainable) << c.name;
        // Moves to a fresh slot, so one case cannot be judged by the function of the one before.
        pc += 4;
    }
}

TEST_F(Registry, AMisalignedUnitAbandonsTheTable) {
    register_unit(rt, 0, 0x08804000, 0x4000, f_entry, f_body);
    register_unit(rt, 1, 0x08808000, 0x4000, f_entry, f_body);
    EXPECT_EQ(lookup_unit_entry(rt, 0x08808000), f_entry);
    // Unit 2 at 0x08810000 puts unit 0 at 0x08808000, which contradicts the base 0x08804000. Since
    // the index is computed from one base and stride, the whole table is given up.
    register_unit(rt, 2, 0x08810000, 0x4000, f_entry, f_body); // implies another base
    EXPECT_FALSE(rt.units_enabled);
    EXPECT_EQ(rt.unit_tail_enter[0], 0);
    EXPECT_EQ(rt.unit_stride, 0u);
    register_unit(rt, 0, 0x08804000, 0x4000, f_entry, f_body);
    // Abandoning is permanent for this Runtime: registering unit 0 again does not bring the table
    // back.
    EXPECT_EQ(lookup_unit_entry(rt, 0x08804000), nullptr);
}

TEST_F(Registry, UnitCallsThatCannotFitAreIgnored) {
    register_unit(rt, 3, 0x4000, 0x4000, f_entry, f_body); // base below 3 * size
    register_unit(rt, 512, 0x08804000, 0x4000, f_entry, f_body);
    register_unit(rt, 0, 0x08804000, 0, f_entry, f_body);
    register_unit(rt, 0, 0x08804000, 0x4000, nullptr, f_body);
    EXPECT_EQ(rt.unit_stride, 0u);
    // Unlike a contradictory base, these calls leave the table usable. Index 512 is refused
    // because the last valid one is 511.
    EXPECT_TRUE(rt.units_enabled);
}

// The 16 KiB windows take a shift that relies on a PC below the base wrapping far above the
// table; any other stride divides. Both must agree on every edge.
TEST_F(Registry, UnitIndexEdgesAtBothStrides) {
    struct Case {
        u32 stride, pc;
        i64 index;
    };
    const Case cases[] = {
        {0x4000, 0x08804000, 0},
        {0x4000, 0x08807FFC, 0},
        {0x4000, 0x08808000, 1},
        {0x4000, 0x08803FFC, -1},
        {0x4000, 0x00000000, -1},
        {0x4000, 0x08804000 + 511 * 0x4000, 511},
        {0x4000, 0x08804000 + 512 * 0x4000, -1},
        {0x4000, 0x1FFFFFFC, -1},
        {0x1000, 0x08804000, 0},
        {0x1000, 0x08805000, 1},
        {0x1000, 0x08803FFC, -1},
        {0x1000, 0x08804000 + 512 * 0x1000, -1},
        {0x1000, 0x00000000, -1},
    };
    for (const Case& c : cases) {
        // Each case needs its own Runtime, as the first registration fixes the stride.
        Runtime fresh;
        register_unit(fresh, 0, 0x08804000, c.stride, f_entry, f_body);
        // For PC 0x08803FFC the difference to the base wraps to 0xFFFFFFFC; shifted right by 14 it
        // is 0x3FFFF, far beyond 511, so a single upper bound also rejects addresses below the
        // base.
        EXPECT_EQ(unit_index_of(fresh, c.pc), c.index) << hex32(c.stride) << " " << hex32(c.pc);
        // Index 1 or 511 is valid but has no unit registered, so its entry is null.
        EXPECT_EQ(lookup_unit_entry(fresh, c.pc), c.index == 0 ? f_entry : nullptr) << hex32(c.pc);
    }
    Runtime empty;
    EXPECT_EQ(unit_index_of(empty, 0x08804000), -1);
}

} // namespace
} // namespace marlix
