// Which accesses take their address as a constant: those whose base holds a value made from
// constants on every path to them; everything else must stay as it was.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/passes/constant_addresses.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

using namespace test;

// v0 = 0x088100F0, as guest code makes the address of a global.
const Body address = words({i_type(0x0F, 0, 2, 0x0881), i_type(0x09, 2, 2, 240)});
// With v0 = 0x088100F0 the offset 28 is 0x1C, so the folded address is 0x0881010C. The load writes
// a2, not its base, so v0 stays known after it.
const Body load = words({i_type(0x23, 2, 6, 28)});   // lw a2, 28(v0)
const Body store = words({i_type(0x2B, 2, 6, 284)}); // sw a2, 284(v0)

TEST(ConstantAddresses, AnAccessTakesItsAddressOnlyWhenItsBaseIsKnownOnEveryPath) {
    struct Case {
        const char* name;
        Body body;
        // The value stored or loaded still goes through its register; only the address becomes a
        // literal.
        std::string folded; // the last operation afterwards; empty: as it was
    };
    // The sign-extended offset is added to the base: 0x08818000 with 0xFFFC (-4) gives 0x08817FFC.
    // A guarded block that leaves the base alone keeps the constant, but one that makes or changes
    // it does not, since the path around the block holds another value. A label can be reached
    // from elsewhere with a different v0, and a runtime call is handed the context that holds the
    // registers.
    const Case cases[] = {
        {"lui and addiu", join({address, load}), "gpr6 = guest_load32(&fast_view, 0x0881010Cu);"},
        {"a store, after other stores",
         join({address, load, store, words({i_type(0x2B, 2, 7, 0)})}),
         "guest_store32(&fast_view, 0x088100F0u, gpr7);"},
        {"lui and ori, a negative offset, a byte",
         join({words({i_type(0x0F, 0, 4, 0x0881), i_type(0x0D, 4, 4, 0x8000)}),
               words({i_type(0x20, 4, 5, 0xFFFC)})}),
         "gpr5 = u32(i32(i8(guest_load8(&fast_view, 0x08817FFCu))));"},
        {"a move, then an address from r0",
         join({address, words({r_type(2, 0, 8, 0x21), i_type(0x09, 0, 9, 0x100)}),
               words({i_type(0x29, 8, 9, 2)})}),
         "guest_store16(&fast_view, 0x088100F2u, u16(gpr9));"},
        {"a load into its own base", join({address, words({i_type(0x23, 2, 2, 8)})}),
         "gpr2 = guest_load32(&fast_view, 0x088100F8u);"},
        {"a branch's delay slot makes it",
         join({control("{ const bool taken = 0u != 0u;"), address, control("if (taken) {"),
               [](Emitter& out) { out.jump_to(0x08804100); }, control("} }"), load}),
         "gpr6 = guest_load32(&fast_view, 0x0881010Cu);"},
        {"a guarded block leaves it alone",
         join({address, control("if (taken) {"), words({i_type(0x09, 3, 3, 1)}), control("}"),
               load}),
         "gpr6 = guest_load32(&fast_view, 0x0881010Cu);"},
        {"a label between", join({address, [](Emitter& out) { out.label("L_08804020"); }, load}),
         ""},
        {"the base loaded between", join({address, words({i_type(0x23, 2, 2, 0)}), load}), ""},
        {"the base added to", join({address, words({r_type(2, 4, 2, 0x21)}), load}), ""},
        {"the base made in a guarded block",
         join({control("if (taken) {"), address, control("}"), load}), ""},
        {"the base changed in a guarded block",
         join({address, control("if (taken) {"), words({i_type(0x09, 2, 2, 4)}), control("}"),
               load}),
         ""},
        {"a loop closes between", join({control("for (;;) {"), address, control("}"), load}), ""},
        {"a call between",
         join({address, [](Emitter& out) { out.runtime_line("call(runtime, ctx);"); }, load}), ""},
        {"an unaligned merge", join({address, words({i_type(0x22, 2, 6, 0)}) /* lwl */}), ""},
    };
    for (const Case& c : cases) {
        const std::vector<ir::Operation> before = operations(c.body);
        // The pass rewrites the operations in place, so the untouched copy stays in `before` for
        // comparison.
        std::vector<ir::Operation> after = before;
        const bool changed = fold_constant_addresses(after);
        const std::string last = ir::print(after.back().pattern, Locals());
        if (c.folded.empty()) {
            // Only the last operation is compared, and `changed` is not checked: in "the base
            // loaded between" the middle load has a known base itself and may fold, while the load
            // after it must not.
            EXPECT_EQ(last, ir::print(before.back().pattern, Locals())) << c.name;
            continue;
        }
        EXPECT_TRUE(changed) << c.name;
        EXPECT_EQ(last, c.folded) << c.name;
        // The read set must agree with the new text, or passes that go by it would still count the
        // base as used. For the load into its own base, gpr2 is then written but no longer read.
        // The dereference needs the folded operation to keep its `access`.
        EXPECT_FALSE(after.back().reads.has_gpr(after.back().access->base)) << c.name;
    }
}

} // namespace
} // namespace marlixc
