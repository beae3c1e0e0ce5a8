// Which steps of a loop's shift-and-add chains become products of their base by a constant, and
// which operations must stay as they are.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/passes/shift_products.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

using namespace test;

using Lines = Body;

// Emits the body and runs the pass over the whole of it, index 0 up to the size, as if every
// operation lay in one loop. The pass edits the list in place, so the caller gets only the state
// afterwards.
std::vector<ir::Operation> folded(const Lines& lines) {
    const GameTable game;
    Emitter out(game);
    lines(out);
    std::vector<ir::Operation> ops = out.operations();
    fold_shift_products(ops, 0, ops.size());
    return ops;
}

// x * 41, spelled (x << 2 + x) << 3 + x: v0 from a1, then v1.
const Lines times_five = words({sll(2, 5, 2), addu(2, 2, 5)});
// Shifts v0 in place, so it means x * 40 (0x28) only after times_five has left x * 5 there.
const Lines times_forty = words({sll(2, 2, 3)});
// Writes v1 and leaves v0 at x * 40. The sum 40x + x gives the 0x29 the cases expect.
const Lines plus_x = words({addu(3, 2, 5)});

// Only the last operation of each case is checked. A step may become a product while a1 still
// holds the x the chain began with and every path to the step has run the chain.
TEST(ShiftProducts, AChainStepBecomesAProductOnlyWhileItsBaseHoldsItsValue) {
    const Lines chain = join({times_five, times_forty});
    struct Case {
        const char* name;
        Lines lines;
        std::string last; // the last operation afterwards; empty: as it was
    };
    // Factors are taken modulo 2^32: 40x - x is 39x, and its negation is x * -39, written
    // 0xFFFFFFD9. A last step that writes a1 itself may still fold to 0x27, because its right side
    // reads a1 before the write.
    const Case cases[] = {
        {"a chain", join({chain, plus_x}), "gpr3 = gpr5 * 0x00000029u;"},
        {"a subtraction and a negation", join({chain, words({subu(3, 2, 5), subu(3, 0, 3)})}),
         "gpr3 = gpr5 * 0xFFFFFFD9u;"},
        {"a move of a step", join({chain, words({or_(3, 2, 0)})}), "gpr3 = gpr5 * 0x00000028u;"},
        {"the base written by the last step", join({chain, words({subu(5, 2, 5)})}),
         "gpr5 = gpr5 * 0x00000027u;"},
        {"other operations between",
         join({times_five,
               words({r_type(8, 9, 7, 0x26) /* xor a3, t0, t1 */,
                      i_type(0x23, 7, 7, 0) /* lw a3, 0(a3) */,
                      i_type(0x28, 7, 2, 0) /* sb v0, 0(a3) */}),
               times_forty, plus_x}),
         "gpr3 = gpr5 * 0x00000029u;"},
        {"a branch's bare block between",
         join({chain,
               [](Emitter& out) {
                   // A brace without a condition opens a block that is always entered, so what is
                   // known of v0 and a1 still holds behind it. The "if (taken) {" case below
                   // differs: its block may be skipped.
                   out.control("{ const bool taken = " + Emitter::gpr(2) +
                               " != " + Emitter::gpr(6) + ";");
                   // This adds only a comment line with the disassembly. Although the text names
                   // v1, no register is written by it.
                   out.instruction(base, "addu v1, v0, a1");
               },
               plus_x}),
         "gpr3 = gpr5 * 0x00000029u;"},
        {"the base written between", join({chain, words({r_type(5, 6, 5, 0x26)}), plus_x}), ""},
        {"the base written by a step between", join({chain, words({addu(5, 2, 2), addu(3, 2, 2)})}),
         ""},
        {"a step of another value", join({chain, words({addu(3, 2, 6)})}), ""},
        {"a constant added", join({chain, words({i_type(0x09, 2, 3, 1)})}), ""},
        {"a label between", join({chain, [](Emitter& out) { out.label("L_08804000"); }, plus_x}),
         ""},
        {"a guarded block between",
         join({chain, [](Emitter& out) { out.control("if (taken) {"); }, plus_x}), ""},
        {"a block closing between", join({chain, [](Emitter& out) { out.control("} }"); }, plus_x}),
         ""},
        {"a runtime call between",
         join({chain, [](Emitter& out) { out.runtime_line("call_runtime(runtime, ctx);"); },
               plus_x}),
         ""},
        {"a conditional move between", join({chain, words({r_type(6, 7, 4, 0x0A)}), plus_x}), ""},
        {"an or of two registers", join({chain, words({or_(3, 2, 5)})}), ""},
        {"a shift by a register", join({chain, words({r_type(5, 2, 3, 0x04) /* sllv */})}), ""},
    };
    for (const Case& c : cases) {
        const GameTable game;
        Emitter before(game);
        c.lines(before);
        // folded() gives no view of the body before the pass, so the body is emitted a second time
        // without it. Printing the pattern alone leaves out the indentation and newline, which the
        // texts in the table lack too.
        const std::string was = ir::print(before.operations().back().pattern, Locals());
        EXPECT_EQ(ir::print(folded(c.lines).back().pattern, Locals()),
                  c.last.empty() ? was : c.last)
            << c.name;
    }
}

// The whole of a chain: each step past the first reads the base, the first stays a shift, and
// operations that are no steps are left alone.
TEST(ShiftProducts, EveryStepOfAChainReadsTheBase) {
    // The sltu between the steps reads v0 while it holds x * 5, so that intermediate product must
    // still be written even though later steps no longer need it.
    const std::vector<ir::Operation> ops =
        folded(join({[](Emitter& out) { out.instruction(base, "sll v0, a1, 2"); }, times_five,
                     words({r_type(2, 5, 7, 0x2B)}), times_forty, plus_x}));
    EXPECT_EQ(ir::print(ops, Locals()), "    // 0x08804000: sll v0, a1, 2\n"
                                        "    gpr2 = gpr5 << 2;\n"
                                        "    gpr2 = gpr5 * 0x00000005u;\n"
                                        "    gpr7 = u32(gpr2 < gpr5);\n"
                                        "    gpr2 = gpr5 * 0x00000028u;\n"
                                        "    gpr3 = gpr5 * 0x00000029u;\n");
    // The addu read v0 and a1. Once folded it reads a1 alone, so the register mask must shrink to
    // bit 5 along with the text, or it would still claim a dependency on v0.
    EXPECT_EQ(ops.back().reads.gpr, 1u << 5);
}

} // namespace
} // namespace marlixc
