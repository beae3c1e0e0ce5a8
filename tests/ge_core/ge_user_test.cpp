/*
 * Drives the GE handlers as a guest would, by argument registers and returned v0, and compares
 * results, delivered callbacks and saved contexts. The main session is a table of calls run in
 * order on one fixture. The last test starts this same program again with the worker disabled, so
 * that all session tests also have to pass when lists run inside the handlers.
 */
#include "ge/ge_async.h"
#include "hle/ge/ge_user.h"
#include "tests/ge_core/handler_fixture.h"
#include "tests/support/child_process.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace marlix::test {
namespace {

constexpr u32 list_a = 0x08100000;
constexpr u32 list_b = 0x08101000;
constexpr u32 list_c = 0x08102000;
constexpr u32 callback_block = 0x08300000;
constexpr u32 option_block = 0x08300100;
constexpr u32 id0 = 0x35000000;

// One handler call with its four arguments and the v0 it must return. Rows build on each other:
// ids are handed out in sequence from id0, so an enqueue added or removed in the middle shifts the
// ids and states expected by later rows.
struct Step {
    const char* what;
    Handler handler;
    u32 a0, a1, a2, a3;
    u32 v0;
};

// Guest-visible results of one session, the same whether lists run on the worker or inside the
// handlers: every synchronisation point sees the state the guest would.
const Step session[] = {
    {"set callback", set_ge_callback, callback_block, 0, 0, 0, 0},
    {"set callback without block", set_ge_callback, 0, 0, 0, 0, 0x800200D3},
    {"enqueue finishing list", enqueue_display_list_tail, list_a, 0, 0, 0, id0},
    {"sync finished list", sync_display_list, id0, 0, 0, 0, 0},
    {"enqueue list stalled early", enqueue_display_list_tail, list_b, list_b + 4, 0, 0, id0 + 1},
    {"sync stalled list", sync_display_list, id0 + 1, 0, 0, 0, 3},
    {"enqueue same start again", enqueue_display_list_tail, list_b, 0, 0, 0, 0x80000021},
    {"draw sync mode 1 sees stall", wait_ge_draw, 1, 0, 0, 0, 3},
    {"release stall", update_list_stall, id0 + 1, 0, 0, 0, 0},
    {"sync released list", sync_display_list, id0 + 1, 0, 0, 0, 0},
    {"finished start reusable", enqueue_display_list_head, list_b, list_b, 0, 0, id0 + 2},
    {"enqueue pausing list", enqueue_display_list_tail, list_c, 0, 0, 0, id0 + 3},
    {"draw sync", wait_ge_draw, 0, 0, 0, 0, 0},
    {"paused list", sync_display_list, id0 + 3, 1, 0, 0, 4},
    {"draw sync mode 1 sees pause", wait_ge_draw, 1, 0, 0, 0, 4},
    {"dequeue paused", dequeue_display_list, id0 + 3, 0, 0, 0, 0},
    {"dequeue stalled", dequeue_display_list, id0 + 2, 0, 0, 0, 0},
    {"dequeue unknown", dequeue_display_list, 0x35000099, 0, 0, 0, 0x80000100},
    {"sync unknown", sync_display_list, 0x35000099, 0, 0, 0, 0x80000100},
    {"sync mode 2", sync_display_list, id0, 2, 0, 0, 0x800001FE},
    {"draw sync mode 2", wait_ge_draw, 2, 0, 0, 0, 0x800001FE},
    {"read last finish", read_ge_register, 0x0F, 0, 0, 0, 0x0F000033},
    {"read register 256", read_ge_register, 256, 0, 0, 0, 0x80000102},
    {"unaligned list", enqueue_display_list_tail, list_a + 2, 0, 0, 0, 0x80000103},
    {"unaligned stall", enqueue_display_list_tail, list_a, 2, 0, 0, 0x80000103},
    {"list outside memory", enqueue_display_list_tail, 0x00010000, 0, 0, 0, 0x80000103},
    {"stack count 256", enqueue_display_list_tail, list_a, 0, 0, option_block, 0x80000104},
    {"option outside memory", enqueue_display_list_tail, list_a, 0, 0, 0x10, 0x800200D3},
    {"stall update unaligned", update_list_stall, id0, 6, 0, 0, 0x80000103},
    {"stall update unknown", update_list_stall, 0x35000099, 0, 0, 0, 0x80000100},
    {"remove callback", remove_ge_callback, 0, 0, 0, 0, 0},
    {"remove it again", remove_ge_callback, 0, 0, 0, 0, 0x80000100},
    {"translation 0x300", sceGeEdramSetAddrTranslation, 0x300, 0, 0, 0, 0x800001FE},
    {"translation 0x400", sceGeEdramSetAddrTranslation, 0x400, 0, 0, 0, 0},
    {"translation back to 0", sceGeEdramSetAddrTranslation, 0, 0, 0, 0, 0x400},
    {"edram address", sceGeEdramGetAddr, 0, 0, 0, 0, 0x04000000},
    {"edram size", sceGeEdramGetSize, 0, 0, 0, 0, 0x00200000},
};

// The suite name is also the filter of the child run below, so a test added here runs on both
// paths and changes the number of passes expected there.
class GeUserSession : public GeHandlerFixture {};

TEST_F(GeUserSession, HandlersGiveTheSameGuestResultsOnEitherPath) {
    write(callback_block, {0x08800000, 1, 0x08800100, 2});
    // The third word asks for 256 stack entries, which the "stack count 256" row expects to be
    // refused.
    write(option_block, {16, 0, 256, 0});
    write(list_a, {cmd(0x0F, 0x11), cmd(0x0C)});
    // The two leading words give the list something to stall behind: with the stall at list_b + 4
    // only the first one runs before the release.
    write(list_b, {cmd(0x00), cmd(0x00), cmd(0x0F, 0x22), cmd(0x0C)});
    // SIGNAL behaviour 3 turns the FINISH into a pause, so the third event goes to the signal
    // function with argument 1, not to the finish function.
    write(list_c, {cmd(0x0E, 0x030000), cmd(0x0C), cmd(0x0F, 0x33), cmd(0x0C)});
    for (const Step& step : session) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(call(step.handler, step.a0, step.a1, step.a2, step.a3), step.v0);
    }
    // Proves that the session really took the intended path: a worker exists exactly when the
    // environment allows one.
    EXPECT_EQ(ge_async_worker_started(), ge_async_allowed());
    const std::vector<GeCallbackEvent> events = delivered();
    ASSERT_EQ(events.size(), 3u);
    const GeCallbackEvent expected[] = {
        {0x08800100, 0x11, 2, list_a + 8},
        {0x08800100, 0x22, 2, list_b + 16},
        {0x08800000, 0x33, 1, list_c + 16},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].function, expected[i].function);
        EXPECT_EQ(events[i].value, expected[i].value);
        EXPECT_EQ(events[i].callback_arg, expected[i].callback_arg);
        EXPECT_EQ(events[i].next_pc, expected[i].next_pc);
    }
    EXPECT_FALSE(rt.stopped);
}

// Each of the 64 lists stalls on its own first word and so keeps its id in use, which leaves none
// for another list.
TEST_F(GeUserSession, SixtyFifthListFailsAndIdsAreReusedFromTheCursor) {
    for (u32 i = 0; i < 64; ++i) {
        write(list_a + 16 * i, {cmd(0x00)});
        ASSERT_EQ(call(enqueue_display_list_tail, list_a + 16 * i, list_a + 16 * i), id0 + i);
    }
    write(list_c, {cmd(0x0F), cmd(0x0C)});
    EXPECT_EQ(call(enqueue_display_list_tail, list_c), 0x80020190u);
    // The new words must be in place before the stall is lifted, or the list would run past its
    // single word into the following lists.
    write(list_a + 16 * 5, {cmd(0x0F), cmd(0x0C)});
    EXPECT_EQ(call(update_list_stall, id0 + 5, 0), 0u);
    // List 5 finishes although the lists queued before it are still stalled, and its id becomes
    // the only free one, so the next enqueue has to get id0 + 5.
    EXPECT_EQ(call(sync_display_list, id0 + 5, 0), 0u);
    EXPECT_EQ(call(enqueue_display_list_tail, list_c, list_c), id0 + 5);
}

// The list changes the offset and register 0x9C, and finishing must undo both because the option
// block names a context to save into. The second half stores and loads a context directly.
TEST_F(GeUserSession, ContextsSaveRegistersAndComeBackWhenTheListFinishes) {
    constexpr u32 context = 0x08400000;
    constexpr u32 raw = 0x08401000;
    write(option_block, {8, context});
    write(list_a, {cmd(0x13, 0x77), cmd(0x9C, 0x123450), cmd(0x0F), cmd(0x0C)});
    ge_state().regs[0x9C] = cmd(0x9C, 0x111110);
    ge_state().vaddr = 0x08500000;
    ASSERT_EQ(call(enqueue_display_list_tail, list_a, 0, 0, option_block), id0);
    ASSERT_EQ(call(wait_ge_draw, 0), 0u);
    // Back to the enqueue-time state; the context block holds it as command words.
    EXPECT_EQ(ge_state().regs[0x9C], cmd(0x9C, 0x111110));
    EXPECT_EQ(ge_state().offset, 0u);
    EXPECT_EQ(read32(rt, context + 4 * 5), 0x08500000u);
    EXPECT_EQ(read32(rt, context + 4 * 226), 0x2A000000u);
    // Matrix values are stored as data commands: the command byte fills the top 8 bits, so only
    // the upper 24 bits of the float fit.
    EXPECT_EQ(read32(rt, context + 4 * 227), 0x2B000000u | (ge_one_float >> 8));
    // The block closes with an END word followed by a zero word.
    EXPECT_EQ(read32(rt, context + 4 * 384), 0x0C000000u);
    EXPECT_EQ(read32(rt, context + 4 * 385), 0u);

    // The raw form carries registers and the offset, not the matrices.
    ge_state().regs[0x13] = cmd(0x13, 0x0010);
    ASSERT_EQ(call(store_ge_context, raw), 0u);
    // Register and matrix are changed after the store, so the load shows what the raw form holds:
    // the offset returns as 0x10 << 8 = 0x1000, while the matrix keeps its new value.
    ge_state().regs[0x13] = 0;
    ge_state().transform.world[0] = 0x40000000;
    const u64 camera = ge_state_generations().camera;
    ASSERT_EQ(call(load_ge_context, raw), 0u);
    EXPECT_EQ(ge_state().offset, 0x1000u);
    EXPECT_EQ(ge_state().transform.world[0], 0x40000000u);
    EXPECT_EQ(ge_state_generations().camera, camera + 1);
    EXPECT_EQ(call(load_ge_context, 0), 0x800200D3u);
    // Only 0x100 bytes are left before RAM ends at 0x0C000000, too few for the block.
    EXPECT_EQ(call(store_ge_context, 0x0BFFFF00), 0x800200D3u);
}

// The same session once more in a child process with the worker switched off.
TEST(GeUserPaths, SessionPassesWithTheWorkerSwitchedOff) {
    if (!ge_async_allowed()) GTEST_SKIP() << "this process already runs without the worker";
    ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=GeUserSession.*"};
    run.environment = {{"MARLIX_GE_ASYNC", "0"}};
    const ChildResult child = run_child(run);
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // A filter that matches nothing would also exit with 0, so the count of passed tests is
    // checked too.
    EXPECT_NE(child.out.find("[  PASSED  ] 3 tests"), std::string::npos) << child.out;
}

} // namespace
} // namespace marlix::test
