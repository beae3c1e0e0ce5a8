// A function too large to keep its registers in locals reaches its frame through the body's
// stack span, and its saves through a copy of their run that runs when the span is not null:
// the same results with the frame in RAM and in RAM's uncached mirror, and the same faults, with
// the registers as of the faulting instruction, when the frame straddles RAM's end or sp moves
// out of RAM.
#include "runtime/error.h"
#include "runtime/memory.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace marlix {
namespace stack_span {
void register_generated_code(Runtime&);
}

namespace {

class StackSpanProgram : public ::testing::Test {
  protected:
    StackSpanProgram() : runner(GUEST_stack_span_ELF, stack_span::register_generated_code) {}

    // stack_frame(0x11110000, 0x2222) with its stack at `stack` and sp moved to `moved` at the
    // end; t2 starts at 5 and v1 at a marker.
    void run(u32 stack, u32 moved) {
        ctx().gpr[10] = 5;
        ctx().gpr[reg_v1] = 0xDEADBEEF;
        ctx().gpr[reg_a2] = moved;
        ctx().gpr[reg_a3] = stack;
        runner.call(runner.symbol("stack_frame"), 0x11110000, 0x00002222);
    }
    AllegrexContext& ctx() { return runner.context(); }

    test::GuestRunner runner;
};

TEST_F(StackSpanProgram, TheFrameGoesThroughTheSpan) {
    std::ifstream unit(std::string(UNITS_stack_span_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    EXPECT_NE(text.str().find("guest_store32_in(stack_span, 0u, &fast_view, ctx.gpr[29]"),
              std::string::npos);
    // The saves' straight run also has a copy that runs when the span is not null.
    EXPECT_NE(text.str().find("guest_span_store32(stack_span, 0u, ctx.gpr[4]);"),
              std::string::npos);
}

TEST_F(StackSpanProgram, TheSameResultsInRamAndInItsUncachedMirror) {
    for (const u32 stack : {0x08F00100u, 0x48F00100u}) {
        store32(runner.runtime(), 0x08F00208, 77);
        run(stack, 0x08F00200);
        const std::string where = hex32(stack);
        EXPECT_EQ(ctx().gpr[reg_v0], 0x11112222u) << where;
        EXPECT_EQ(ctx().gpr[reg_v1], 77u) << where;
        EXPECT_EQ(ctx().gpr[10], 1105u) << where;
        EXPECT_EQ(read32(runner.runtime(), 0x08F000C0), 0x11110000u) << where;
        EXPECT_EQ(read32(runner.runtime(), 0x08F000C4), 0x00002222u) << where;
        EXPECT_EQ(read32(runner.runtime(), 0x08F000FC), ctx().gpr[reg_ra]) << where;
        store32(runner.runtime(), 0x08F000C0, 0);
        store32(runner.runtime(), 0x08F000C4, 0);
    }
}

TEST_F(StackSpanProgram, AFrameStraddlingRamsEndFaultsAtItsFirstAccessPastIt) {
    EXPECT_THROW(run(ram_end + 16, 0x08F00200), Error);
    EXPECT_EQ(ctx().gpr[reg_sp], ram_end - 48);
    EXPECT_EQ(ctx().gpr[10], 5u);
    EXPECT_EQ(read32(runner.runtime(), ram_end - 48), 0x11110000u);
    EXPECT_EQ(read32(runner.runtime(), ram_end - 44), 0x00002222u);
}

TEST_F(StackSpanProgram, SpMovedOutOfRamFaultsAtTheNextStackAccess) {
    EXPECT_THROW(run(0x08F00100, 0x00001000), Error);
    EXPECT_EQ(ctx().gpr[reg_sp], 0x00001000u);
    EXPECT_EQ(ctx().gpr[reg_v0], 0x11112222u);
    EXPECT_EQ(ctx().gpr[10], 1105u);
    EXPECT_EQ(ctx().gpr[reg_v1], 0xDEADBEEFu);
}

} // namespace
} // namespace marlix
