// Branches that skip one computation: its select where the branch falls through gives the
// branch's results either way, and the skipped instruction, an entry, still runs on its own, from
// the runtime and by a jump. A skipped add that traps keeps its branch.
#include "runtime/format.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace marlix {
namespace skipped_computations {
void register_generated_code(Runtime&);
}

namespace {

using test::GuestRunner;

class SkippedComputations : public ::testing::Test {
  protected:
    SkippedComputations()
        : runner(GUEST_skipped_computations_ELF, skipped_computations::register_generated_code) {}

    u32 call(const char* routine, u32 a0, u32 a1) {
        runner.call(runner.symbol(routine), a0, a1);
        EXPECT_EQ(runner.runtime().stop_reason, "All PSP threads completed") << routine;
        return runner.context().gpr[reg_v0];
    }

    GuestRunner runner;
};

u32 crc_bits(u32 byte, u32 crc) {
    for (int bit = 0; bit < 8; ++bit) {
        const bool low = ((crc ^ byte) & 1) != 0;
        byte >>= 1;
        crc = (crc >> 1) ^ (low ? 0xA001u : 0u);
    }
    return crc;
}

TEST_F(SkippedComputations, TheSelectGivesTheBranchesResults) {
    std::ifstream unit(std::string(UNITS_skipped_computations_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    EXPECT_NE(text.str().find(" = taken ? "), std::string::npos);
    for (const u32 byte : {0x00u, 0x01u, 0x5Au, 0xFFu})
        for (const u32 crc : {0x0000u, 0xFFFFu, 0x1234u})
            EXPECT_EQ(call("crc_bits", byte, crc), crc_bits(byte, crc))
                << hex32(byte) << hex32(crc);
    EXPECT_EQ(call("double_unless_zero", 3, 4), 14u);
    EXPECT_EQ(call("double_unless_zero", 0, 4), 4u);
}

TEST_F(SkippedComputations, TheSkippedInstructionRunsOnItsOwn) {
    runner.context().gpr[reg_v0] = 21;
    EXPECT_EQ(call("doubling", 0, 0), 42u);
    EXPECT_EQ(call("jump_to_doubling", 9, 0), 20u);
}

TEST_F(SkippedComputations, ASkippedAddThatTrapsKeepsItsBranch) {
    EXPECT_EQ(call("add_unless_zero", 0x7FFFFFFF, 0), 0x7FFFFFFFu);
    EXPECT_EQ(call("add_unless_zero", 5, 6), 11u);
    runner.call(runner.symbol("add_unless_zero"), 0x7FFFFFFF, 1);
    EXPECT_EQ(runner.runtime().stop_reason, "Allegrex arithmetic overflow for 0x00851020 at " +
                                                hex32(runner.symbol("add_unless_zero") + 8));
}

} // namespace
} // namespace marlix
