/*
 * Feeds short display lists, written as command words into guest RAM, to the interpreter and
 * checks where each run stops. A test writes words at L, wraps them in a GeList and calls run,
 * then reads the list, the global GE state, the queued events and the recorded draws. That state,
 * the recorder, the events and the runtime's stop flag outlive a single run, so tests that loop
 * over cases reset whatever their next case depends on.
 */
#include "ge/display_list.h"
#include "tests/ge_core/ge_fixture.h"

#include <gtest/gtest.h>

namespace marlix::test {
namespace {

constexpr u32 L = 0x08100000;
// Operand bits 16 to 19 supply address bits 24 to 27, so 0x080000 turns a jump operand of 0x100000
// into 0x08100000.
constexpr u32 base_08 = cmd(0x10, 0x080000);
constexpr u32 finish_word = cmd(0x0F);
constexpr u32 end_word = cmd(0x0C);

using DisplayList = GeFixture;

// Stall is exclusive: with L + 8 the two words before it run and pc rests on the third. Zero means
// no stall. The same GeList is passed in again each time, so commands adds up over the runs to 5.
TEST_F(DisplayList, StallAtStartExecutesNothingAndAStallUpdateResumesIt) {
    write(L, {base_08, cmd(0x13, 0x10), cmd(0x13, 0x20), finish_word, end_word});
    GeList list = list_at(L, L);
    EXPECT_TRUE(run(list));
    EXPECT_EQ(list.state, GeListState::stalled);
    EXPECT_EQ(list.commands, 0u);
    EXPECT_EQ(ge_state().regs[0x10], 0u);

    list.stall = L + 8;
    EXPECT_TRUE(run(list));
    EXPECT_EQ(list.state, GeListState::stalled);
    EXPECT_EQ(list.pc, L + 8);
    EXPECT_EQ(ge_state().offset, 0x1000u);

    list.stall = 0;
    EXPECT_TRUE(run(list));
    EXPECT_EQ(list.state, GeListState::finished);
    EXPECT_EQ(list.pc, L + 20);
    EXPECT_EQ(list.commands, 5u);
}

// The current offset takes part in the call target: 0x08000000 + 0x100000 + 0x1000 gives
// 0x08101000, where the callee is written. The callee changes both offset and base, and only the
// offset comes back on return.
TEST_F(DisplayList, CallAndReturnRestoreTheOffsetButNotTheBase) {
    write(L, {base_08, cmd(0x13, 0x10), cmd(0x0A, 0x100000), finish_word, end_word});
    write(0x08101000, {cmd(0x13, 0x20), cmd(0x10, 0x090000), cmd(0x0B)});
    GeList list = list_at(L);
    ASSERT_TRUE(run(list));
    EXPECT_EQ(list.state, GeListState::finished);
    EXPECT_EQ(ge_state().offset, 0x1000u);
    EXPECT_EQ(ge_state().regs[0x10], cmd(0x10, 0x090000));
    EXPECT_TRUE(list.call_stack.empty());
    EXPECT_EQ(list.pc, L + 20);
}

struct FailureCase {
    const char* what;
    std::vector<u32> words;
    u32 start;
    u32 max_depth;
    std::string message;
};

// Both overflow cases call themselves. Operand 0x100004 leads back to the CALL at L + 4, so with
// max_depth 2 the third call fails. SIGNAL errors carry the address of the END that follows,
// because the behaviour takes effect there.
TEST_F(DisplayList, BrokenListsFailWithTheirMessageAndStopTheRun) {
    const FailureCase cases[] = {
        {"call beyond depth",
         {base_08, cmd(0x0A, 0x100004)},
         L,
         2,
         "GE display-list CALL stack overflow at 0x08100004"},
        {"return without call",
         {cmd(0x0B)},
         L,
         32,
         "GE display-list RET with empty stack at 0x08100000"},
        {"unaligned pc", {}, L + 2, 32, "GE display list PC is invalid: 0x08100002"},
        {"jump out of memory",
         {cmd(0x08, 0x001000)},
         L,
         32,
         "GE display list PC is invalid: 0x00001000"},
        {"list runs off the end of RAM",
         {cmd(0x00)},
         0x0BFFFFFC,
         32,
         "GE display list PC is invalid: 0x0C000000"},
        {"list runs off the end of EDRAM",
         {cmd(0x00)},
         0x047FFFFC,
         32,
         "GE display list PC is invalid: 0x04800000"},
        {"signal call beyond depth",
         {base_08, cmd(0x0E, 0x110810), cmd(0x0C, 0x0004)},
         L,
         1,
         "GE SIGNAL CALL stack overflow at 0x08100008"},
        {"signal return without call",
         {cmd(0x0E, 0x120000), end_word},
         L,
         32,
         "GE SIGNAL RET with empty stack at 0x08100004"},
        {"signal behaviour 4",
         {cmd(0x0E, 0x040000), end_word},
         L,
         32,
         "Unsupported GE SIGNAL behavior 4 at 0x08100004"},
        {"signal behaviour 255",
         {cmd(0x0E, 0xFF0000), end_word},
         L,
         32,
         "Unsupported GE SIGNAL behavior 255 at 0x08100004"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag would otherwise still be set from the previous case and satisfy the check below
        // without a new failure.
        rt.stopped = false;
        // Clears base and offset left by earlier cases; the jump to 0x00001000 needs a base of
        // zero.
        reset_ge_state();
        // Words go to the aligned address, while the list itself keeps the unaligned start that
        // the case is about.
        u32 address = c.start & ~3u;
        for (const u32 word : c.words) {
            store32(rt, address, word);
            address += 4;
        }
        GeList list = list_at(c.start);
        list.max_depth = c.max_depth;
        EXPECT_FALSE(run(list));
        EXPECT_EQ(list.state, GeListState::error);
        EXPECT_TRUE(rt.stopped);
        EXPECT_EQ(rt.stop_reason, c.message);
    }
}

struct SignalCase {
    u32 behaviour;
    u32 arg;
    u32 end_low;
    u32 resume;       // where execution goes on after the END
    size_t depth;     // call frames left when the list finishes there
    size_t callbacks; // signal-function events queued
    u32 event_next_pc;
};

// The target's high half comes from the SIGNAL and its low half from the END. Behaviours 16 and 17
// use it as an absolute address: 0x0810 and 0x2000 give 0x08102000. 19 and 20 add it to the
// SIGNAL's own address, L + 4, and 21 and 22 add it to the base. 17, 20 and 22 are the calling
// forms, and their frame remains because the list finishes inside the callee.
TEST_F(DisplayList, SignalBehavioursContinueJumpOrCall) {
    const SignalCase cases[] = {
        {1, 0x42, 0, L + 12, 0, 1, L + 12},
        {2, 0x42, 0, L + 12, 0, 1, L + 12},
        // Behaviour 3 makes the FINISH pause the list and call the signal function.
        {3, 0x42, 0, L + 12, 0, 1, L + 20},
        {8, 0, 0, L + 12, 0, 0, 0},
        {16, 0x0810, 0x2000, 0x08102000, 0, 0, 0},
        {19, 0x0000, 0x1000, L + 4 + 0x1000, 0, 0, 0},
        {21, 0x0010, 0x3000, 0x08103000, 0, 0, 0},
        {17, 0x0810, 0x2000, 0x08102000, 1, 0, 0},
        {20, 0x0000, 0x1000, L + 4 + 0x1000, 1, 0, 0},
        {22, 0x0010, 0x3000, 0x08103000, 1, 0, 0},
    };
    // The finish function is zero, so the closing FINISH queues nothing and any event counted
    // below belongs to the signal function.
    add_callback(7, {0x08800000, 0x99, 0, 0});
    for (const SignalCase& c : cases) {
        SCOPED_TRACE("behaviour " + std::to_string(c.behaviour));
        events.clear();
        write(L, {base_08, cmd(0x0E, c.behaviour << 16 | c.arg), cmd(0x0C, c.end_low)});
        write(c.resume, {cmd(0x0F, 0x42), end_word});
        GeList list = list_at(L);
        list.callback_id = 7;
        ASSERT_TRUE(run(list));
        EXPECT_EQ(list.pc, c.resume + 8);
        EXPECT_EQ(list.call_stack.size(), c.depth);
        if (c.depth) {
            // The return address lies behind the END at L + 8, not behind the SIGNAL.
            EXPECT_EQ(list.call_stack[0].return_pc, L + 12);
        }
        ASSERT_EQ(events.size(), c.callbacks);
        if (c.callbacks) {
            EXPECT_EQ(events[0].function, 0x08800000u);
            EXPECT_EQ(events[0].value, 0x42u);
            EXPECT_EQ(events[0].callback_arg, 0x99u);
            EXPECT_EQ(events[0].next_pc, c.event_next_pc);
        }
        EXPECT_EQ(list.signal_behaviour, c.behaviour);
    }
}

// Behaviour 17 enters the block at 0x08102000 and behaviour 18 leaves it. Unlike RET, this return
// also brings back the base register, and the whole run moves the draw state generation by exactly
// one.
TEST_F(DisplayList, SignalReturnRestoresOffsetAndBaseAndMovesTheDrawState) {
    write(L, {base_08, cmd(0x0E, 0x110810), cmd(0x0C, 0x2000), finish_word, end_word});
    write(0x08102000, {cmd(0x13, 0x40), cmd(0x10, 0x0A0000), cmd(0x0E, 0x120000), cmd(0x0C, 0)});
    const u64 draw_before = ge_state_generations().draw_state;
    GeList list = list_at(L);
    ASSERT_TRUE(run(list));
    EXPECT_EQ(list.state, GeListState::finished);
    EXPECT_EQ(ge_state().offset, 0u);
    EXPECT_EQ(ge_state().regs[0x10], base_08);
    EXPECT_EQ(ge_state_generations().draw_state, draw_before + 1);
}

struct EndCase {
    const char* what;
    bool pause;
    u32 sdk_version;
    bool record;
};

// A pause uses the first function and argument of the record, a finish the second pair, and both
// pass on the FINISH operand. The next pc is reported from version 0x02000011 on; 0x02000010 still
// gets zero.
TEST_F(DisplayList, FinishAndPauseQueueTheirCallbackWithTheSdkNextPc) {
    const EndCase cases[] = {
        {"finish, new sdk", false, 0x02000011, true},
        {"finish, old sdk", false, 0x02000010, true},
        {"pause, new sdk", true, 0x02000011, true},
        {"pause, old sdk", true, 0x01050001, true},
        {"finish, no record", false, 0x02000011, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the callback record of the case before, which the last case needs to be absent.
        reset_ge_list_tables();
        events.clear();
        set_sdk_version(c.sdk_version);
        if (c.record) add_callback(3, {0x08800100, 0x11, 0x08800200, 0x22});
        if (c.pause)
            write(L, {cmd(0x0E, 0x030055), end_word, cmd(0x0F, 0x1234), end_word});
        else
            write(L, {cmd(0x0F, 0x1234), end_word});
        const u32 end_pc = c.pause ? L + 12 : L + 4;
        GeList list = list_at(L);
        list.callback_id = 3;
        list.context_saved = true;
        list.saved_state = ge_state();
        list.saved_state.offset = 0x777;
        ASSERT_TRUE(run(list));
        EXPECT_EQ(list.state, c.pause ? GeListState::paused : GeListState::finished);
        EXPECT_EQ(list.pc, end_pc + 4);
        // Only a finish brings back the state saved at enqueue.
        EXPECT_EQ(ge_state().offset, c.pause ? 0u : 0x777u);
        // The finish cases leave 0x777 behind, and the pause case after them expects to see an
        // offset of zero.
        ge_state().offset = 0;
        if (!c.record) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].function, c.pause ? 0x08800100u : 0x08800200u);
        EXPECT_EQ(events[0].callback_arg, c.pause ? 0x11u : 0x22u);
        EXPECT_EQ(events[0].value, 0x1234u);
        EXPECT_EQ(events[0].next_pc, c.sdk_version >= 0x02000011 ? end_pc + 4 : 0u);
    }
}

// An END stops the list only directly after a FINISH or SIGNAL. The first END and the one after
// the OFFSET word are passed over, and only the last pair finishes, at L + 24.
TEST_F(DisplayList, EndWithoutSignalOrFinishAndFinishAloneContinue) {
    write(L, {end_word, cmd(0x0F, 1), cmd(0x13, 0x10), end_word, finish_word, end_word});
    GeList list = list_at(L);
    ASSERT_TRUE(run(list));
    EXPECT_EQ(list.pc, L + 24);
    EXPECT_EQ(ge_state().offset, 0x1000u);
}

// The counts 3, 6 and 9 reach the recorder as one draw of 18 vertices, which moves the vertex
// address by 16 * 18 bytes. The register still ends up with the last PRIM word, and each merged
// word counts as a command.
TEST_F(DisplayList, ConsecutiveTriangleListsMergeIntoOneDraw) {
    constexpr u32 tri3 = cmd(0x04, 0x030003), tri6 = cmd(0x04, 0x030006),
                  tri9 = cmd(0x04, 0x030009);
    write(L, {base_08, cmd(0x01, 0x200000), tri3, tri6, tri9, finish_word, end_word});
    GeList list = list_at(L);
    ASSERT_TRUE(run(list));
    const auto& prims = prim_recorder().prims;
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0].operand, 0x030000u | 18);
    EXPECT_EQ(prims[0].merged, 3u);
    EXPECT_EQ(prims[0].vaddr, 0x08200000u);
    EXPECT_EQ(ge_state().regs[0x04], tri9);
    EXPECT_EQ(ge_state().vaddr, 0x08200000u + 16 * 18);
    EXPECT_EQ(list.commands, 7u);
}

struct MergeStopCase {
    const char* what;
    u32 first;
    u32 second;
    bool stall_at_second;
    size_t draws;
};

// Only triangle lists with a non-zero multiple of 3 merge, and the sum has to fit the 16-bit
// count: 0xFFF0 + 0x12 is 0x10002 and stays split, while 0xFFF0 + 0x0F is exactly 0xFFFF and
// merges. A word at the stall address may not be read ahead.
TEST_F(DisplayList, MergingStopsAtOtherKindsCountsStallAndTheVertexLimit) {
    const MergeStopCase cases[] = {
        {"strip", cmd(0x04, 0x030003), cmd(0x04, 0x040003), false, 2},
        {"line list first", cmd(0x04, 0x010006), cmd(0x04, 0x030003), false, 2},
        {"count not a multiple of 3", cmd(0x04, 0x030003), cmd(0x04, 0x030004), false, 2},
        {"zero count", cmd(0x04, 0x030003), cmd(0x04, 0x030000), false, 2},
        {"stall address", cmd(0x04, 0x030003), cmd(0x04, 0x030003), true, 1},
        {"sum above 0xFFFF", cmd(0x04, 0x03FFF0), cmd(0x04, 0x030012), false, 2},
        {"sum exactly 0xFFFF", cmd(0x04, 0x03FFF0), cmd(0x04, 0x03000F), false, 1},
    };
    for (const MergeStopCase& c : cases) {
        SCOPED_TRACE(c.what);
        clear_prim_recorder();
        write(L, {c.first, c.second, finish_word, end_word});
        GeList list = list_at(L, c.stall_at_second ? L + 4 : 0);
        ASSERT_TRUE(run(list));
        EXPECT_EQ(prim_recorder().prims.size(), c.draws);
        // The stall case also has a single draw, but made from the first word alone.
        EXPECT_EQ(prim_recorder().prims[0].merged, c.draws == 1 && !c.stall_at_second ? 2u : 1u);
    }
}

// With the box reported invisible, the conditional jump goes to L + 0x10, the PRIM word. The
// failing draw there must stop the run with the recorder's text and the address of that PRIM.
TEST_F(DisplayList, FailedDrawAndBoundingBoxJump) {
    prim_recorder().bbox_visible = 0;
    write(L, {base_08, cmd(0x07, 8), cmd(0x09, 0x100010), cmd(0x13, 0x99), cmd(0x04, 0x030003)});
    prim_recorder().fail_with = "vertex data outside guest memory";
    GeList list = list_at(L);
    EXPECT_FALSE(run(list));
    EXPECT_EQ(ge_state().offset, 0u); // the invisible box jumped over the OFFSET
    EXPECT_EQ(rt.stop_reason,
              "GE rasterizer failed at 0x08100010: vertex data outside guest memory");
}

// The jump at L + 4 targets itself, so only the command limit ends the loop.
TEST_F(DisplayList, CommandLimitStopsARunawayListButNotAFinishOnTheLastWord) {
    write(L, {base_08, cmd(0x08, 0x100004)});
    GeList loop = list_at(L);
    EXPECT_FALSE(run(loop));
    EXPECT_EQ(loop.commands, ge_command_limit);
    EXPECT_EQ(rt.stop_reason, "GE display list exceeded the command safety limit at 0x08100004");

    rt.stopped = false;
    rt.stop_reason.clear();
    ge_state().offset = 0x55;
    write(L, {cmd(0x13, 0x10)});
    GeList exhausted = list_at(L);
    // Starting at the limit shows that the count is checked before a word is executed; otherwise
    // the offset would become 0x1000.
    exhausted.commands = ge_command_limit;
    EXPECT_FALSE(run(exhausted));
    EXPECT_EQ(ge_state().offset, 0x55u); // nothing executed
    EXPECT_EQ(rt.stop_reason, "GE display list exceeded the command safety limit at 0x08100000");

    write(L, {finish_word, end_word});
    GeList last = list_at(L);
    // FINISH and END use up exactly the last two commands, and the list must count as finished,
    // not as a runaway.
    last.commands = ge_command_limit - 2;
    EXPECT_TRUE(run(last));
    EXPECT_EQ(last.state, GeListState::finished);
}

} // namespace
} // namespace marlix::test
