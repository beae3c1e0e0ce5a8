// Results the guest CPU defines where a standard MIPS (and so the qemu reference) does not
// help: the Allegrex-only instructions, division by zero, overflowing adds, r0 destinations and
// the memory edges. Each row runs one routine of allegrex_fixture.S.
#include "runtime/memory.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <gtest/gtest.h>
#include <optional>

namespace marlix {
namespace fixture {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

// Arguments for one routine and the registers expected after it. An empty v1 means that register
// is not compared, which differs from expecting 0.
struct OpCase {
    const char* routine;
    u32 a0, a1;
    u32 v0;
    std::optional<u32> v1 = std::nullopt;
};

// For divisions v0 is the quotient and v1 the remainder. Dividing by zero leaves the dividend as
// the remainder, and the signed quotient depends on its sign: 7 gives 0xFFFFFFFF, but 0xFFFFFFF9
// (-7) gives 1. Variable shifts and rotates use the low five bits of the amount, so 36 rotates by
// 4 and 33 shifts by 1. The op_madd rows add the product to 1: -1 gives 0, and 0x10000 squared
// gives 1 in both halves.
const OpCase op_cases[] = {
    {"op_max", 0xFFFFFFFF, 1, 1},
    {"op_min", 0xFFFFFFFF, 1, 0xFFFFFFFF},
    {"op_clz", 0, 0, 32},
    {"op_clz", 1, 0, 31},
    {"op_clz", 0x80000000, 0, 0},
    {"op_clo", 0xFFFFFFFF, 0, 32},
    {"op_clo", 0xF0000000, 0, 4},
    {"op_bitrev", 1, 0, 0x80000000},
    {"op_bitrev", 0x12345678, 0, 0x1E6A2C48},
    {"op_bitrev_twice", 0x12345678, 0, 0x12345678},
    {"op_seb", 0x80, 0, 0xFFFFFF80},
    {"op_seh", 0x8000, 0, 0xFFFF8000},
    {"op_wsbh", 0x11223344, 0, 0x22114433},
    {"op_wsbw", 0x11223344, 0, 0x44332211},
    {"op_rotr4", 0x12345678, 0, 0x81234567},
    {"op_rotrv", 0x12345678, 36, 0x81234567},
    {"op_ext_23_8", 0x3F800000, 0, 0x7F},
    {"op_ext_0_32", 0xDEADBEEF, 0, 0xDEADBEEF},
    {"op_ins_8_8", 0x000000AB, 0x11223344, 0x1122AB44},
    {"op_sllv", 1, 33, 2},
    {"op_slt", 0xFFFFFFFF, 1, 1},
    {"op_sltu", 0xFFFFFFFF, 1, 0},
    {"op_sltiu_fffc", 5, 0, 1},
    {"op_sltiu_fffc", 0xFFFFFFFD, 0, 0},
    {"op_addu", 0x7FFFFFFF, 1, 0x80000000},
    {"op_add", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE},
    {"op_add_sa", 2, 3, 5},
    {"op_div", 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
    {"op_div", 7, 0, 0xFFFFFFFF, 7},
    {"op_div", 0, 0, 0xFFFFFFFF, 0},
    {"op_div", 0xFFFFFFF9, 0, 1, 0xFFFFFFF9},
    {"op_div", 0xFFFFFFF9, 2, 0xFFFFFFFD, 0xFFFFFFFF},
    {"op_divu", 9, 0, 0xFFFFFFFF, 9},
    {"op_divu", 0xFFFFFFF9, 2, 0x7FFFFFFC, 1},
    {"op_mult", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0},
    {"op_multu", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE},
    {"op_madd", 0xFFFFFFFF, 1, 0, 0},
    {"op_madd", 0x10000, 0x10000, 1, 1},
    {"op_movz", 9, 0, 9},
    {"op_movz", 9, 1, 7},
    {"op_movn", 9, 1, 9},
    {"op_movn", 9, 0, 7},
    {"op_sub", 5, 7, 0xFFFFFFFE},
    {"op_sub", 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000},
    {"op_maddu_wrap", 1, 1, 0, 0},
    {"op_maddu_wrap", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFE},
    // v0: 1 for the delay slot, 16 for the fall-through; v1 0: the link is set on both paths.
    {"op_bgezal", 0, 0, 1, 0},
    {"op_bgezal", 0x80000000, 0, 17, 0},
    {"op_bltzal", 0x80000000, 0, 1, 0},
    {"op_bltzal", 1, 0, 17, 0},
    {"op_bgezall", 5, 0, 1, 0},
    {"op_bgezall", 0xFFFFFFFF, 0, 16, 0},
};

class Instruction : public ::testing::TestWithParam<OpCase> {};

TEST_P(Instruction, GivesTheGuestResult) {
    const OpCase& c = GetParam();
    // A new runner for each row keeps registers and memory left by one routine from affecting the
    // next.
    GuestRunner runner(GUEST_fixture_ELF, fixture::register_generated_code);
    runner.call(runner.symbol(c.routine), c.a0, c.a1);
    EXPECT_EQ(runner.runtime().stop_reason, "All PSP threads completed");
    EXPECT_EQ(runner.context().gpr[reg_v0], c.v0) << c.routine;
    // Only rows that state a v1 compare it; for multiplications and divisions it is the high half
    // or the remainder.
    if (c.v1) {
        EXPECT_EQ(runner.context().gpr[reg_v1], *c.v1) << c.routine << " hi";
    }
}

// No name generator is given, so the rows are numbered in the test names. Failure messages
// therefore print the routine.
INSTANTIATE_TEST_SUITE_P(Table, Instruction, ::testing::ValuesIn(op_cases));

// 0x7FFFFFFF + 1 does not fit a signed word, so the add must stop the run before it writes its
// result.
TEST(InstructionEdges, OverflowingAddStopsAndLeavesTheDestination) {
    GuestRunner runner(GUEST_fixture_ELF, fixture::register_generated_code);
    const u32 add = runner.symbol("op_add");
    // A marker that the sum, 0x80000000, cannot be mistaken for; it has to be set before the call.
    runner.context().gpr[reg_v0] = 0xCAFEF00D;
    runner.call(add, 0x7FFFFFFF, 1);
    EXPECT_EQ(runner.runtime().stop_reason,
              "Allegrex arithmetic overflow for 0x00851020 at " + hex32(add));
    EXPECT_EQ(runner.context().gpr[reg_v0], 0xCAFEF00Du);
}

// Code uses r0 as the constant 0, so a value stored there would leak into every later instruction
// that reads it.
TEST(InstructionEdges, RegisterZeroIsNeverWritten) {
    GuestRunner runner(GUEST_fixture_ELF, fixture::register_generated_code);
    runner.call(runner.symbol("op_to_r0"), 0x08900000, 5);
    EXPECT_EQ(runner.context().gpr[0], 0u);
    EXPECT_EQ(runner.context().gpr[reg_v0], 0u);
}

struct LoadCase {
    const char* routine;
    u32 address;
    u32 expected;
};

TEST(InstructionEdges, LoadsExtendAndReachEveryPartOfMemory) {
    GuestRunner runner(GUEST_fixture_ELF, fixture::register_generated_code);
    Runtime& rt = runner.runtime();
    // The word is 0x44338080, so both the lowest byte and the lowest halfword have their sign bit
    // set and show whether a load extends with sign or zeros.
    store32(rt, 0x08900000, 0x44338000u | 0x80);
    store32(rt, 0x08900004, 0x88776655u);
    // This is the last word of main memory; the byte and halfword loads at its upper end must work
    // too.
    store32(rt, 0x0BFFFFFC, 0xA1B2C3D4u);
    store32(rt, 0x04000000, 0x0DDBA11u);
    // The load at 0x08900001 takes three bytes of the first word and one of the second: 80 33 44
    // 55 reads as 0x55443380. Address 0x88900004 differs from 0x08900004 only in the top bit and
    // must reach the same word.
    const LoadCase cases[] = {
        {"op_lb", 0x08900000, 0xFFFFFF80}, {"op_lbu", 0x08900000, 0x80},
        {"op_lh", 0x08900000, 0xFFFF8080}, {"op_lw_plus1", 0x08900000, 0x55443380},
        {"op_lw", 0x0BFFFFFC, 0xA1B2C3D4}, {"op_lb", 0x0BFFFFFF, 0xFFFFFFA1},
        {"op_lw", 0x04000000, 0x0DDBA11},  {"op_lw", 0x88900004, 0x88776655},
        {"op_lh", 0x0BFFFFFE, 0xFFFFA1B2},
    };
    // All cases share one runner, so the words stored above stay in place from call to call.
    for (const LoadCase& c : cases) {
        runner.call(runner.symbol(c.routine), c.address);
        EXPECT_EQ(runner.context().gpr[reg_v0], c.expected)
            << c.routine << " at " << hex32(c.address);
    }
}

// Address 0 lies below guest memory. The load at 0x0BFFFFFD starts inside it, but its fourth byte
// would be at 0x0C000000, just past the end, so the whole width of an access must be checked.
TEST(InstructionEdges, AccessesOutsideGuestMemoryThrow) {
    GuestRunner runner(GUEST_fixture_ELF, fixture::register_generated_code);
    for (const auto& [routine, address] :
         {std::pair{"op_sw", 0x00000000u}, std::pair{"op_lw", 0x0BFFFFFDu}}) {
        try {
            runner.call(runner.symbol(routine), address, 1);
            // Reached only when the call returns normally; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << routine << " at " << hex32(address) << " did not throw";
        } catch (const Error& error) {
            // Only the start of the message is compared, so the address printed after it is not
            // checked.
            EXPECT_NE(
                std::string(error.what()).find("Guest memory access outside PSP RAM/EDRAM at "),
                std::string::npos);
        }
        // The exception leaves through the chained calls, and the depth must be restored on that
        // way too, since the next case uses the same runner.
        EXPECT_EQ(runner.runtime().chain_depth, 0u);
    }
}

} // namespace
} // namespace marlix::test
