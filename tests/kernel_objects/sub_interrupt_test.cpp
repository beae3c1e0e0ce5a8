/*
 * Checks the table of sub-interrupt handlers, which is keyed by an interrupt number together with
 * a sub-number. An entry is registered disabled, becomes runnable once enabled, remembers that it
 * was triggered, and loses all of this when released. The table is global and is reset before each
 * test. The vblank entry is the pair 30 and 15, which the tests register and then inspect
 * directly.
 */
#include "hle/kernel/sub_interrupts.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u32 illegal_interrupt = 0x80020064;
constexpr u32 handler_exists = 0x80020067;
constexpr u32 no_handler = 0x80020068;
constexpr u32 state_at = 0x08800000;

class SubInterrupts : public ::testing::Test {
  protected:
    void SetUp() override { reset_sub_interrupts(); }

    // Writes all four argument registers each time, so an omitted argument is 0 and not a leftover
    // from the previous call.
    u32 call(void (*handler)(Runtime&, AllegrexContext&), u32 a0, u32 a1, u32 a2 = 0, u32 a3 = 0) {
        ctx.gpr[reg_a0] = a0;
        ctx.gpr[reg_a1] = a1;
        ctx.gpr[reg_a2] = a2;
        ctx.gpr[reg_a3] = a3;
        handler(rt, ctx);
        return ctx.gpr[reg_v0];
    }
    u32 register_vblank(u32 handler, u32 arg) {
        return call(register_sub_interrupt_handler, 30, 15, handler, arg);
    }

    Runtime rt;
    // Separate from the runtime's own context, which is enough because these handlers are called
    // without any guest threads.
    AllegrexContext ctx{};
};

TEST_F(SubInterrupts, RegistrationChecksTheNumberTheHandlerAndThePair) {
    // 66 is the highest interrupt number accepted. A null handler is refused with the same code as
    // a number out of range.
    EXPECT_EQ(call(register_sub_interrupt_handler, 67, 0, 0x08900000), illegal_interrupt);
    EXPECT_EQ(call(register_sub_interrupt_handler, 0xFFFFFFFF, 0, 0x08900000), illegal_interrupt);
    EXPECT_EQ(call(register_sub_interrupt_handler, 66, 0, 0), illegal_interrupt);
    EXPECT_EQ(call(register_sub_interrupt_handler, 66, 0, 0x08900000), 0u);
    EXPECT_EQ(sub_interrupt_table().size(), 1u);

    EXPECT_EQ(register_vblank(0x08900100, 7), 0u);
    // A second registration for a pair fails and leaves the first handler and argument in place,
    // as the checks below confirm.
    EXPECT_EQ(register_vblank(0x08900200, 8), handler_exists);
    const SubInterruptHandler* entry = vblank_sub_interrupt();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->handler, 0x08900100u);
    EXPECT_EQ(entry->arg, 7u);
    EXPECT_FALSE(entry->runnable()) << "a fresh registration waits for its enable";
}

// Sub-number 14 differs from the registered 15 under the same interrupt, so a lookup that compared
// only the interrupt number would be caught.
TEST_F(SubInterrupts, EveryOperationOnAnUnknownPairFails) {
    register_vblank(0x08900100, 0);
    // The final 1 is an enabled state for resume but an unusable state address for suspend.
    // Suspend still answers no_handler, so the pair is looked up before the address is checked.
    for (auto handler : {release_sub_interrupt_handler, enable_sub_interrupt, disable_sub_interrupt,
                         suspend_sub_interrupts, resume_sub_interrupts})
        EXPECT_EQ(call(handler, 30, 14, 1), no_handler);
    // An unknown pair isn't an error for the query; it simply reports that nothing occurred.
    EXPECT_EQ(call(query_sub_interrupt_occurred, 30, 14), 0u);
    EXPECT_FALSE(vblank_sub_interrupt()->enabled);
}

TEST_F(SubInterrupts, SuspendReportsTheOldStateAndResumeRestoresIt) {
    register_vblank(0x08900100, 0);
    call(enable_sub_interrupt, 30, 15);
    EXPECT_TRUE(vblank_sub_interrupt()->runnable());

    store32(rt, state_at, 0xAAAAAAAA);
    EXPECT_EQ(call(suspend_sub_interrupts, 30, 15, state_at), 0u);
    EXPECT_EQ(load32(rt, state_at), 1u);
    // The entry is already disabled by the first suspend, so the second saves 0. Nested callers
    // must each resume with the value they were given, or an inner resume would enable the entry
    // too early.
    EXPECT_EQ(call(suspend_sub_interrupts, 30, 15, state_at), 0u);
    EXPECT_EQ(load32(rt, state_at), 0u);

    EXPECT_EQ(call(resume_sub_interrupts, 30, 15, 0), 0u);
    EXPECT_FALSE(vblank_sub_interrupt()->enabled);
    EXPECT_EQ(call(resume_sub_interrupts, 30, 15, 1), 0u);
    EXPECT_TRUE(vblank_sub_interrupt()->enabled);

    EXPECT_EQ(call(suspend_sub_interrupts, 30, 15, 0), 0u) << "no state address: nothing written";
    EXPECT_FALSE(vblank_sub_interrupt()->enabled);
}

// The address is checked before the entry is disabled. At ram_end - 2 only two of the four bytes
// needed lie inside RAM.
TEST_F(SubInterrupts, SuspendWithABadStateAddressChangesNothing) {
    register_vblank(0x08900100, 0);
    call(enable_sub_interrupt, 30, 15);
    for (u32 address : {0x00001000u, ram_end - 2})
        EXPECT_EQ(call(suspend_sub_interrupts, 30, 15, address), 0x800200D3u);
    EXPECT_TRUE(vblank_sub_interrupt()->enabled);
}

TEST_F(SubInterrupts, QueryReportsADeliveryUntilTheEntryIsReleased) {
    register_vblank(0x08900100, 0);
    EXPECT_EQ(call(query_sub_interrupt_occurred, 30, 15), 0u);
    call(enable_sub_interrupt, 30, 15);
    // Marks a delivery by hand, since no interrupt is raised here. The mark outlasts the disable
    // that follows.
    mark_triggered(*vblank_sub_interrupt());
    call(disable_sub_interrupt, 30, 15);
    EXPECT_EQ(call(query_sub_interrupt_occurred, 30, 15), 1u);

    EXPECT_EQ(call(release_sub_interrupt_handler, 30, 15), 0u);
    EXPECT_EQ(call(release_sub_interrupt_handler, 30, 15), no_handler);
    EXPECT_EQ(call(query_sub_interrupt_occurred, 30, 15), 0u);
    // Registering the same pair again starts with a clear mark, so an old delivery isn't reported
    // for the new handler.
    register_vblank(0x08900100, 0);
    EXPECT_EQ(call(query_sub_interrupt_occurred, 30, 15), 0u);
}

} // namespace
} // namespace marlix
