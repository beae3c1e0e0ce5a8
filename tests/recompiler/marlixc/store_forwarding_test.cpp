// Which loads of a loop take the value an earlier store put at their address, and which repeated
// products are dropped; everything else must stay as it was.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/passes/store_forwarding.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

using namespace test;

// Spells registers as gprN, as the expected texts in the table do.
std::string printed(const std::vector<ir::Operation>& ops) {
    return ir::print(ops, Locals());
}

// Stores t5 where reload reads into t0. The two registers differ, so a forwarded load shows up as
// the copy gpr8 = gpr13.
const Body spill = words({i_type(0x2B, 29, 13, 4)}); // sw t5, 4(sp)
const Body reload = words({i_type(0x23, 29, 8, 4)}); // lw t0, 4(sp)

// The load is the last operation of each forwarded case, and it is the only one the pass may
// change.
TEST(StoreForwarding, ALoadTakesTheStoredValueOnlyWhenNothingBetweenMayChangeIt) {
    struct Case {
        const char* name;
        Body body;
        std::string forwarded; // the last operation, a load, afterwards; empty: all as it was
    };
    // A forwarded narrow load must repeat both the store's truncation and its own extension: with
    // 0x1F0 in a2, sb keeps 0xF0, which lbu reads as 0x000000F0 and lb as 0xFFFFFFF0. Byte ranges
    // decide what overlaps: spill covers sp+4 to sp+7, so sw at 0(sp) misses it, while sb at 7(sp)
    // hits its last byte.
    const Case cases[] = {
        {"word", join({spill, words({r_type(12, 8, 24, 0x2B)}), reload}), "gpr8 = gpr13;"},
        {"byte, zero extended", words({i_type(0x28, 4, 6, 0), i_type(0x24, 4, 7, 0)}),
         "gpr7 = u32(u8(gpr6));"},
        {"byte, sign extended", words({i_type(0x28, 4, 6, 0xFFFF), i_type(0x20, 4, 7, 0xFFFF)}),
         "gpr7 = u32(i32(i8(u8(gpr6))));"},
        {"halfword, sign extended", words({i_type(0x29, 4, 6, 0), i_type(0x21, 4, 7, 0)}),
         "gpr7 = u32(i32(i16(u16(gpr6))));"},
        {"halfword, zero extended, r0", words({i_type(0x29, 4, 0, 0), i_type(0x25, 4, 7, 0)}),
         "gpr7 = u32(u16(0u));"},
        {"a store through the same base to other bytes",
         join({spill, words({i_type(0x2B, 29, 12, 0)}), reload}), "gpr8 = gpr13;"},
        {"a load between, and a branch out of a bare block",
         join({spill, words({i_type(0x23, 6, 5, 0)}),
               [](Emitter& out) {
                   // The guarded block holds nothing but a jump away, so the reload is reached
                   // only by falling through, with the stored value still in place. A store inside
                   // such a block is another matter, since it may not have run.
                   out.control("{ const bool taken = " + Emitter::gpr(5) + " != 0u;");
                   out.control("if (taken) {");
                   out.jump_to(0x08804100);
                   // One statement closes both the guarded block and the bare one around it.
                   out.control("} }");
               },
               reload}),
         "gpr8 = gpr13;"},
        {"a load into a deeper block", join({spill, control("if (taken) {"), reload}),
         "gpr8 = gpr13;"},
        {"the base written between", join({spill, words({i_type(0x09, 29, 29, 8)}), reload}), ""},
        {"the value written between", join({spill, words({i_type(0x09, 13, 13, 1)}), reload}), ""},
        {"a store through another base between",
         join({spill, words({i_type(0x2B, 4, 6, 0)}), reload}), ""},
        {"an overlapping store between", join({spill, words({i_type(0x28, 29, 6, 7)}), reload}),
         ""},
        {"a store of a value the pass cannot follow between",
         join({spill, words({i_type(0x39, 29, 2, 4)}) /* swc1 f2, 4(sp) */, reload}), ""},
        {"a label between", join({spill, [](Emitter& out) { out.label("L_08804020"); }, reload}),
         ""},
        {"a store in a guarded block", join({control("if (taken) {"), spill, control("}"), reload}),
         ""},
        {"a memory call between", join({spill, words({i_type(0x2A, 4, 6, 0)}) /* swl */, reload}),
         ""},
        {"another width", join({spill, words({i_type(0x25, 29, 8, 4)})}), ""},
        {"another offset", join({spill, words({i_type(0x23, 29, 8, 2)})}), ""},
        {"a load before the store", join({reload, spill}), ""},
    };
    for (const Case& c : cases) {
        const std::vector<ir::Operation> before = operations(c.body);
        std::vector<ir::Operation> after = before;
        const bool changed = forward_stores(after, 0, after.size());
        // The return value must agree with the edit: true exactly for the cases that forward a
        // load.
        EXPECT_EQ(changed, !c.forwarded.empty()) << c.name;
        if (c.forwarded.empty()) {
            EXPECT_EQ(printed(after), printed(before)) << c.name;
            continue;
        }
        EXPECT_EQ(ir::print(after.back().pattern, Locals()), c.forwarded) << c.name;
        // The load no longer touches memory, so its kind must change with its text; the printed
        // pattern alone would not show this.
        EXPECT_EQ(after.back().kind, ir::OperationKind::compute) << c.name;
        // Everything before the load, the store included, stays.
        after.pop_back();
        std::vector<ir::Operation> kept = before;
        // With the load taken off both lists, the rest must print the same. This catches a pass
        // that also drops or rewrites the store.
        kept.pop_back();
        EXPECT_EQ(printed(after), printed(kept)) << c.name;
    }
}

// Between the two multiplications, mflo and mfhi only read the result, and the spill writes
// memory. Neither s2, t8, hi nor lo changes, so the second mult would compute what is already
// there.
TEST(StoreForwarding, ARepeatedProductIsDroppedWhileHiAndLoHoldIt) {
    const Body mult = words({r_type(18, 24, 0, 0x18)});                         // mult s2, t8
    const Body reads = words({r_type(0, 0, 12, 0x12), r_type(0, 0, 13, 0x10)}); // mflo, mfhi
    std::vector<ir::Operation> ops = operations(join({mult, reads, spill, mult}));
    const std::vector<ir::Operation> before = ops;
    EXPECT_TRUE(forward_stores(ops, 0, ops.size()));
    // The operation stays in the list with a comment as its text, so the list keeps its length.
    EXPECT_EQ(ops.back().pattern, "// hi and lo hold this result already");
    // The recorded writes must go too, or the dropped product would still count as setting hi and
    // lo.
    EXPECT_FALSE(ops.back().writes.hi || ops.back().writes.lo);
    // Each body breaks one condition: an operand is rewritten, lo is replaced, madd adds to the
    // result, a label lets another path in, or the first product is a different one. multu does
    // not match mult even on equal operands: for 0xFFFFFFFF times 1 it leaves 0 in hi, where mult
    // leaves 0xFFFFFFFF.
    const Body kept[] = {
        join({mult, words({r_type(12, 8, 24, 0x2B)}) /* sltu t8, t4, t0 */, mult}),
        join({mult, words({r_type(12, 0, 0, 0x13)}) /* mtlo t4 */, mult}),
        join({mult, words({r_type(18, 18, 0, 0x1C)}) /* madd s2, s2 */, mult}),
        join({mult, [](Emitter& out) { out.label("L_08804020"); }, mult}),
        join({words({r_type(18, 18, 0, 0x18)}), mult}),
        join({words({r_type(18, 24, 0, 0x19)}) /* multu */, mult}),
    };
    for (const Body& body : kept) {
        std::vector<ir::Operation> same = operations(body);
        EXPECT_FALSE(forward_stores(same, 0, same.size())) << printed(same);
        // The pass worked on the list in place, so the untouched text comes from emitting the body
        // again.
        EXPECT_EQ(printed(same), printed(operations(body)));
    }
}

} // namespace
} // namespace marlixc
