/*
 * Tests the loop that runs recompiled functions by guest pc, together with direct chaining from
 * one function to the next, the tick, the hooks and the error texts. Small hand-written functions
 * are registered at guest addresses, and a test then starts the loop or chains directly and checks
 * the call counts, the pc and the stop reason. Hooks, tick settings, the current thread and the
 * counters are globals, so the fixture resets them before and after each test. Loops that try many
 * variants inside one test have to repeat that reset themselves where a variant changes them.
 */
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/guest_faults.h"
#include "runtime/registry.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// Hand-written guest functions. Each records what it saw in `calls`.
int calls = 0;
// Kept apart from `calls`, so a test can tell how often a hook ran from how often a function did.
int hook_calls = 0;

void advance(Runtime&, AllegrexContext& c) {
    ++calls;
    c.pc += 4;
}
// Moves the pc after asking for the stop, which lets a test see that the function ran to its end.
void stopping(Runtime& rt, AllegrexContext& c) {
    ++calls;
    stop(rt, "stopped by guest");
    c.pc += 4;
}
// Moves the pc before throwing, so the message has to tell the dispatched address from the pc at
// the fault.
void throwing(Runtime&, AllegrexContext& c) {
    c.pc = 0x08804010;
    throw Error("x");
}
// Throws a type other than Error, which the loop must not wrap.
void throws_other(Runtime&, AllegrexContext&) {
    throw std::logic_error("other");
}
void post_hook(Runtime&, AllegrexContext&, u32, i32) {
    ++hook_calls;
}
// The new uid always differs from the current one, so this counts as a switch however often it
// runs.
void switch_thread(Runtime&, AllegrexContext&) {
    set_current_thread(current_thread_uid + 1, "next");
}
void switch_thread_hook(Runtime&, AllegrexContext&) {
    ++hook_calls;
    set_current_thread(current_thread_uid + 1, "next");
}
void counting_hook(Runtime&, AllegrexContext&) {
    ++hook_calls;
}

// Calls `chain` recursively to measure how deep chaining may nest.
u32 deepest = 0;
// The pc stays the same, so each chain call enters this function again until the limit refuses
// one. The depth is read on entry and includes the call itself.
void nest(Runtime& rt, AllegrexContext& c) {
    deepest = std::max(deepest, rt.chain_depth);
    chain(rt, c, nullptr);
}

class Dispatch : public ::testing::Test {
  protected:
    // Everything reset here lives outside the Runtime, so a new `rt` alone would still see the
    // hooks of the test before.
    void SetUp() override {
        calls = hook_calls = 0;
        deepest = 0;
        tick_hook = nullptr;
        tick_period = 0;
        post_dispatch_hook = nullptr;
        pre_dispatch_hook = nullptr;
        set_current_thread(0, "module_start");
    }
    void TearDown() override { SetUp(); }
    Runtime rt;
};

TEST_F(Dispatch, CapsZeroAndOne) {
    register_function(rt, 0x08804000, advance, "recomp_unit_0000");
    // A cap of zero returns before the first call and doesn't count as a stop, so the reason stays
    // empty.
    run(rt, 0x08804000, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(rt.stopped);
    EXPECT_EQ(rt.stop_reason, "");

    // The limit message names the pc that would have run next, not the one that ran last.
    run(rt, 0x08804000, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rt.stop_reason, "Dispatch limit reached at 0x08804004");
}

TEST_F(Dispatch, StopsAtAnUnregisteredPc) {
    register_function(rt, 0x08804000, advance, "recomp_unit_0000");
    run(rt, 0x08804000, 100);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rt.stop_reason, "No recompiled function registered at 0x08804004");
}

TEST_F(Dispatch, AStoppingFunctionFinishesAndSkipsThePostHook) {
    register_function(rt, 0x08804000, stopping, "recomp_unit_0000");
    post_dispatch_hook = post_hook;
    run(rt, 0x08804000, 100);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(rt.context.pc, 0x08804004u);
    EXPECT_EQ(rt.stop_reason, "stopped by guest");
}

TEST_F(Dispatch, WrapsErrorsWithTheGuestState) {
    register_function(rt, 0x08804000, throwing, "recomp_unit_0000");
    // Each register holds 0x100 plus its number, so a swapped name shows up at once: a0 is
    // register 4 and reads 0x104, ra is register 31 and reads 0x11F. Register 0 has to stay zero.
    for (u32 i = 0; i < 32; ++i) rt.context.gpr[i] = i == 0 ? 0 : 0x100 + i;
    try {
        run(rt, 0x08804000, 10);
        FAIL();
    } catch (const Error& e) {
        const std::string expected =
            "x while executing recomp_unit_0000 dispatch=0x08804000 guest_pc=0x08804010 "
            "(a0=0x00000104, a1=0x00000105, a2=0x00000106, a3=0x00000107, sp=0x0000011D, "
            "ra=0x0000011F)\n  gpr:"
            "\n    zero=0x00000000 at=0x00000101 v0=0x00000102 v1=0x00000103 a0=0x00000104 "
            "a1=0x00000105 a2=0x00000106 a3=0x00000107"
            "\n    t0=0x00000108 t1=0x00000109 t2=0x0000010A t3=0x0000010B t4=0x0000010C "
            "t5=0x0000010D t6=0x0000010E t7=0x0000010F"
            "\n    s0=0x00000110 s1=0x00000111 s2=0x00000112 s3=0x00000113 s4=0x00000114 "
            "s5=0x00000115 s6=0x00000116 s7=0x00000117"
            "\n    t8=0x00000118 t9=0x00000119 k0=0x0000011A k1=0x0000011B gp=0x0000011C "
            "sp=0x0000011D fp=0x0000011E ra=0x0000011F"
            "\n  (r2/r4-r7/r29/r31 may be stale: hot-register cache not flushed on unwind)";
        EXPECT_EQ(e.what(), expected);
    }
    // An error leaves through the exception alone and is not recorded as a stop.
    EXPECT_FALSE(rt.stopped);
}

TEST_F(Dispatch, OtherExceptionsPassUnchanged) {
    register_function(rt, 0x08804000, throws_other, "recomp_unit_0000");
    EXPECT_THROW(run(rt, 0x08804000, 10), std::logic_error);
}

TEST_F(Dispatch, ChainNestsUpToTheLimit) {
    // Zero turns chaining off, one allows a single call without nesting, and 48 tests deep
    // nesting.
    for (u32 limit : {0u, 1u, 48u}) {
        Runtime local;
        local.chain_limit = limit;
        register_function(local, 0x08804000, nest, "recomp_unit_0000");
        deepest = 0;
        local.context.pc = 0x08804000;
        const bool first = chain(local, local.context, nullptr);
        // Only the outermost result is checked. It is true once that call was made, even though
        // the innermost chain was refused.
        EXPECT_EQ(first, limit > 0);
        EXPECT_EQ(deepest, limit) << limit;
        EXPECT_EQ(local.chain_depth, 0u);
    }
}

TEST_F(Dispatch, ChainDepthIsRestoredWhenACallThrows) {
    register_function(rt, 0x08804000, throwing, "recomp_unit_0000");
    rt.context.pc = 0x08804000;
    EXPECT_THROW(chain(rt, rt.context, nullptr), Error);
    EXPECT_EQ(rt.chain_depth, 0u);
}

TEST_F(Dispatch, ChainRefusesStubsAndHooks) {
    // The function is the same one that chains elsewhere, so the refusal must come from the name
    // it is registered under.
    register_function(rt, 0x08804000, advance, "IoFileMgrForUser::0x42EC03AC");
    rt.context.pc = 0x08804000;
    EXPECT_FALSE(chain(rt, rt.context, nullptr));
    EXPECT_EQ(calls, 0);
    // A refused chain leaves the pc at the target, so the loop can still dispatch it.
    EXPECT_EQ(rt.context.pc, 0x08804000u);
}

TEST_F(Dispatch, ChainPrefersTheUnitTable) {
    register_unit(rt, 0, 0x08804000, 0x4000, advance, nullptr);
    rt.context.pc = 0x08804100; // no registry entry, but inside unit 0's window
    EXPECT_TRUE(chain(rt, rt.context, nullptr));
    EXPECT_EQ(calls, 1);
    // The chained call moved the pc to 0x08804104, still inside unit 0. Index 1 has no unit, and
    // 512 lies past the end of the table.
    EXPECT_TRUE(chain_unit(rt, rt.context, 0, nullptr));
    EXPECT_FALSE(chain_unit(rt, rt.context, 1, nullptr));
    EXPECT_FALSE(chain_unit(rt, rt.context, 512, nullptr));
}

// Addresses far above the last unit window once made the unit lookup index past the table.
TEST_F(Dispatch, TransfersFarAboveTheUnitsFindNothing) {
    register_unit(rt, 0, 0x08804000, 0x4000, advance, nullptr);
    for (const u32 pc : {0x0BFFFF00u, 0x12345678u, 0x1FFFFFFCu, 0x88804000u + 512u * 0x4000u}) {
        rt.context.pc = pc;
        EXPECT_FALSE(chain(rt, rt.context, nullptr)) << hex32(pc);
        // Works out the index as a caller would: mirror bits off, then one unit for each 0x4000
        // bytes above the base. For 0x0BFFFF00 that gives 3582, far beyond the table.
        const u32 index = ((pc & guest_mask) - 0x08804000u) >> 14;
        EXPECT_FALSE(chain_unit(rt, rt.context, index, nullptr)) << hex32(pc);
        run(rt, pc, 10);
        // The message keeps the pc as given, with its mirror bits.
        EXPECT_EQ(rt.stop_reason, "No recompiled function registered at " + hex32(pc));
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(Dispatch, ThreadSwitchesInsideAndAfterChainedCalls) {
    tick_period = 256;
    tick_hook = switch_thread_hook;
    register_function(rt, 0x08804000, switch_thread, "recomp_unit_0000");
    register_function(rt, 0x08804004, advance, "recomp_unit_0000");

    rt.context.pc = 0x08804000; // the called code switches threads itself
    // False does not mean here that nothing ran. The call was made and counted as one tick, but
    // the thread changed, so the caller must not go on as if it were still its own turn.
    EXPECT_FALSE(chain(rt, rt.context, nullptr));
    EXPECT_FALSE(rt.thread_switched);
    EXPECT_EQ(rt.tick_counter, 1u);

    // One below the period of 256, so the tick of the next call resets the counter and runs the
    // hook. In this case the flag stays set for the code that chained.
    rt.tick_counter = 255; // the tick hook switches after the call
    rt.context.pc = 0x08804004;
    EXPECT_FALSE(chain(rt, rt.context, nullptr));
    EXPECT_TRUE(rt.thread_switched);
    EXPECT_EQ(rt.tick_counter, 0u);
    EXPECT_EQ(hook_calls, 1);
}

TEST_F(Dispatch, TickEdge) {
    tick_period = 256;
    tick_hook = counting_hook;
    register_function(rt, 0x08804000, advance, "recomp_unit_0000");
    // The first run brings the counter to 255, which is still short of the period; the second
    // reaches 256, runs the hook and starts again from 0. A run that ended at its cap doesn't keep
    // the next one from starting.
    rt.tick_counter = 254;
    run(rt, 0x08804000, 1);
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(rt.tick_counter, 255u);
    run(rt, 0x08804000, 1);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(rt.tick_counter, 0u);
}

// The hook is set, but a period of zero turns ticks off. Chaining, the loop and a direct tick must
// all leave the counter alone.
TEST_F(Dispatch, PeriodZeroCountsNothing) {
    tick_hook = counting_hook;
    register_function(rt, 0x08804000, advance, "recomp_unit_0000");
    register_function(rt, 0x08804004, advance, "recomp_unit_0000");
    rt.context.pc = 0x08804000;
    EXPECT_TRUE(chain(rt, rt.context, nullptr));
    run(rt, 0x08804000, 2);
    EXPECT_TRUE(tick(rt, rt.context));
    EXPECT_EQ(rt.tick_counter, 0u);
    EXPECT_EQ(hook_calls, 0);
}

// The loop runs lean while no dispatch hook is set, but the code it runs may set or clear one
// at any dispatch (an HLE handler, the scheduler's tick): each must take effect at once.
struct HookTrace {
    std::vector<u32> pre, post; // the pc each hook saw
};
HookTrace trace;
void trace_pre(Runtime&, AllegrexContext&, u32 pc, i32) {
    trace.pre.push_back(pc);
}
// The pc argument is the address that was dispatched. The context has already moved on by the time
// this hook runs.
void trace_post(Runtime&, AllegrexContext&, u32 pc, i32) {
    trace.post.push_back(pc);
}
// The functions at 0x08804000 + 4k: word 2 installs both hooks, word 5 removes them.
void hooking(Runtime&, AllegrexContext& c) {
    // Taken before the pc moves, since the same function is registered at all the words.
    const u32 word = (c.pc - 0x08804000) / 4;
    if (word == 2) pre_dispatch_hook = trace_pre, post_dispatch_hook = trace_post;
    if (word == 5) pre_dispatch_hook = nullptr, post_dispatch_hook = nullptr;
    c.pc += 4;
}
void installing_tick(Runtime&, AllegrexContext&) {
    ++hook_calls;
    pre_dispatch_hook = trace_pre;
}

TEST_F(Dispatch, HooksSetAndClearedMidRunTakeEffectAtOnce) {
    // The fixture doesn't clear the trace, so each test that uses it does so first.
    trace = {};
    for (u32 i = 0; i < 8; ++i)
        register_function(rt, 0x08804000 + 4 * i, hooking, "recomp_unit_0000");
    run(rt, 0x08804000, 8);
    pre_dispatch_hook = nullptr;
    // The post hook runs for the dispatch that set it; neither runs after they are cleared.
    EXPECT_EQ(trace.pre, (std::vector<u32>{0x0880400C, 0x08804010, 0x08804014}));
    // Word 2 sets the hooks during its own call: too late for its pre hook, in time for its post
    // hook. Word 5 clears them the same way, after its pre hook ran and before its post hook. So
    // one list covers words 3 to 5 and the other words 2 to 4.
    EXPECT_EQ(trace.post, (std::vector<u32>{0x08804008, 0x0880400C, 0x08804010}));
    EXPECT_EQ(rt.stop_reason, "Dispatch limit reached at 0x08804020");
}

TEST_F(Dispatch, APreHookSetByTheLoopsTickRunsBeforeTheNextDispatch) {
    trace = {};
    // The tick comes due after the third and the sixth call, so the pre hook sees its first
    // dispatch at the fourth function, 0x0880400C.
    tick_period = 3;
    tick_hook = installing_tick;
    for (u32 i = 0; i < 6; ++i)
        register_function(rt, 0x08804000 + 4 * i, advance, "recomp_unit_0000");
    run(rt, 0x08804000, 6);
    pre_dispatch_hook = nullptr;
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(hook_calls, 2); // the tick still counts every dispatch after the switch of form
    EXPECT_EQ(trace.pre, (std::vector<u32>{0x0880400C, 0x08804010, 0x08804014}));
}

// The lean loop runs dispatches in unrolled turns; a run must count every call however it
// ends: at the cap, at a stop, at an unregistered pc or at a hook set by a call, at any place
// in a turn.
void installing_post(Runtime&, AllegrexContext& c) {
    ++calls;
    post_dispatch_hook = post_hook;
    c.pc += 4;
}

// Crosses four ways to end a run or leave the lean loop with ten positions, so that each exit is
// met at different places in an unrolled turn.
TEST_F(Dispatch, EveryCallCountsWhereverTheLeanLoopLeaves) {
    enum class End { cap, stop, unregistered, hook };
    const u32 hook_cap = 12;
    for (const End end : {End::cap, End::stop, End::unregistered, End::hook}) {
        for (u32 last = 1; last <= 10; ++last) { // the call at which the run ends, 1-based
            // The hook variants leave a post hook installed and the counters raised, so the
            // globals are reset for each combination.
            SetUp();
            Runtime fresh;
            // Sixteen functions are more than the longest capped run of 12, so the cap and hook
            // variants can't run into an unregistered pc.
            for (u32 i = 0; i < 16; ++i) {
                RecompiledFunction f = advance;
                if (i + 1 == last && end == End::stop) f = stopping;
                if (i + 1 == last && end == End::hook) f = installing_post;
                // In the unregistered variant only the first `last` words have functions, so the
                // call after them finds none.
                if (end != End::unregistered || i < last)
                    register_function(fresh, 0x08804000 + 4 * i, f, "recomp_unit_0000");
            }
            // The variants that end by a stop or a missing function get 100, which they never
            // reach.
            const u32 cap = end == End::hook ? hook_cap : end == End::cap ? last : 100;
            run(fresh, 0x08804000, cap);

            const u32 done = end == End::hook ? hook_cap : last;
            std::string reason = "Dispatch limit reached at " + hex32(0x08804000 + 4 * done);
            if (end == End::stop) reason = "stopped by guest";
            if (end == End::unregistered)
                reason = "No recompiled function registered at " + hex32(0x08804000 + 4 * last);
            EXPECT_EQ(calls, static_cast<int>(done)) << last;
            // The post hook runs for the call that installs it and for each one after: installed
            // at call 10 of 12 it runs 3 times, for calls 10, 11 and 12.
            EXPECT_EQ(hook_calls, end == End::hook ? static_cast<int>(hook_cap - last + 1) : 0);
            EXPECT_EQ(fresh.stop_reason, reason) << last;
        }
    }
}

// `thread_switched` tells chained code that a tick switched threads during this dispatch; the
// next dispatch must start with it clear, with ticks on (the tick switches) or off.
std::vector<bool> switched_at_entry;
void switching_call(Runtime& rt, AllegrexContext& c) {
    // The flag is recorded before the line below sets it again, so each entry shows what the loop
    // handed over.
    switched_at_entry.push_back(rt.thread_switched);
    if (tick_hook == nullptr) rt.thread_switched = true; // as a tick inside the call would
    c.pc += 4;
}

TEST_F(Dispatch, EachDispatchStartsWithTheThreadSwitchCleared) {
    for (const bool ticks : {false, true}) {
        SetUp();
        switched_at_entry.clear();
        // A period of 1 makes the tick hook switch threads after each of the seven dispatches, the
        // hardest case for clearing the flag.
        if (ticks) tick_period = 1, tick_hook = switch_thread_hook;
        for (u32 i = 0; i < 7; ++i)
            register_function(rt, 0x08804000 + 4 * i, switching_call, "recomp_unit_0000");
        rt.thread_switched = true; // left over from before the run
        run(rt, 0x08804000, 7);
        EXPECT_EQ(switched_at_entry, std::vector<bool>(7, false)) << ticks;
        EXPECT_EQ(hook_calls, ticks ? 7 : 0);
    }
}

// The loop asks the unit table first, whatever the stride and through the mirrors, so that an
// address inside a window that is not an entry reaches the unit's entry; the registry answers
// past the table.
u32 unit_entered_at = 0;
// Notes the pc it was entered with and stops, so a test can tell a unit's answer from the
// registry's.
void unit_entry_trap(Runtime& rt, AllegrexContext& c) {
    unit_entered_at = c.pc;
    stop(rt, "unit");
}
void registered(Runtime& rt, AllegrexContext&) {
    stop(rt, "registry");
}

TEST_F(Dispatch, RunsTheUnitTableFirstAtEveryStride) {
    struct Case {
        u32 stride, pc;
        const char* reason;
    };
    // The rows probe the edges of unit 0: its first word, an address near its end, mirrors of it,
    // the word just below it, and the first address past the 512 windows. With a stride of 0x1000
    // the window ends at 0x08805000, so 0x88804FF8 is still inside.
    const Case cases[] = {
        {0x4000, 0x08804000, "unit"},
        {0x4000, 0x08807FF8, "unit"},
        {0x4000, 0x88804010, "unit"},
        {0x4000, 0xE8804010, "unit"},
        {0x4000, 0x08803FFC, "registry"},
        {0x4000, 0x08804000 + 512 * 0x4000, "registry"},
        {0x4000, 0x00000000 + 0xE0000000, "No recompiled function registered at 0xE0000000"},
        {0x1000, 0x08804000, "unit"},
        {0x1000, 0x88804FF8, "unit"},
        {0x1000, 0x08803FFC, "registry"},
        {0x0000, 0x08804000, "registry"},
    };
    for (const Case& c : cases) {
        Runtime fresh;
        // A stride of 0 stands for a table that is switched off. The unit is still registered, so
        // the registry's answer shows that the switch counts, not an empty table.
        if (c.stride == 0) fresh.units_enabled = false;
        register_unit(fresh, 0, 0x08804000, c.stride == 0 ? 0x4000 : c.stride, unit_entry_trap,
                      nullptr);
        // 0x08804000 is in the registry as well as in the unit table, so the answer "unit" proves
        // which one is asked first.
        for (const u32 pc : {0x08803FFCu, 0x08804000u, 0x08804000u + 512 * 0x4000})
            register_function(fresh, pc, registered, "recomp_unit_0000");
        unit_entered_at = 0;
        run(fresh, c.pc, 10);
        EXPECT_EQ(fresh.stop_reason, c.reason) << hex32(c.stride) << " " << hex32(c.pc);
        // The unit gets the pc unmasked: entered through 0x88804010, it sees 0x88804010.
        EXPECT_EQ(unit_entered_at, fresh.stop_reason == "unit" ? c.pc : 0u) << hex32(c.pc);
    }
}

TEST_F(Dispatch, CallGuestFunctionRunsOnceAndClearsR0) {
    register_function(rt, 0x08804000, advance, "recomp_unit_0000");
    AllegrexContext copy{};
    // Register 0 must read as zero in guest code, so a leftover value in the caller's context has
    // to be cleared.
    copy.gpr[0] = 5;
    EXPECT_TRUE(call_guest_function(rt, 0x08804000, copy));
    EXPECT_EQ(copy.pc, 0x08804004u);
    EXPECT_EQ(copy.gpr[0], 0u);
    // With no function at the address the result is false, not an exception.
    EXPECT_FALSE(call_guest_function(rt, 0x08900000, copy));
}

// This function and the next leave different values in v0, which shows which of them was run.
void native_fast(Runtime&, AllegrexContext& c) {
    c.gpr[reg_v0] = 0xFA57;
}
void translated(Runtime&, AllegrexContext& c) {
    c.gpr[reg_v0] = 0x7EA1;
}

TEST_F(Dispatch, PredictedCalls) {
    register_function(rt, 0x088B1554, translated, "recomp_unit_0050");
    rt.context.pc = 0x888B1554; // the top address bit is a mirror
    call_predicted(rt, 0x088B1554, rt.context);
    EXPECT_EQ(rt.context.gpr[reg_v0], 0x7EA1u);

    // The fast path is stored under the address without its mirror bit and wins over the
    // translation registered there.
    rt.native_fast_paths[0x088B1554] = native_fast;
    rt.context.pc = 0x088B1554;
    call_predicted(rt, 0x088B1554, rt.context);
    EXPECT_EQ(rt.context.gpr[reg_v0], 0xFA57u);

    // Another target than predicted runs only chainable translations.
    register_function(rt, 0x088B2000, translated, "recomp_unit_0051");
    // This name doesn't mark a translated unit, so the call is refused: v0 stays 0 and the pc
    // stays at the target.
    register_function(rt, 0x088B2004, native_fast, "hook");
    // Cleared so that the value from the call before can't pass for a new result.
    rt.context.gpr[reg_v0] = 0;
    rt.context.pc = 0x088B2000;
    call_predicted(rt, 0x088B1554, rt.context);
    EXPECT_EQ(rt.context.gpr[reg_v0], 0x7EA1u);
    rt.context.gpr[reg_v0] = 0;
    rt.context.pc = 0x088B2004;
    call_predicted(rt, 0x088B1554, rt.context);
    EXPECT_EQ(rt.context.gpr[reg_v0], 0u);
    EXPECT_EQ(rt.context.pc, 0x088B2004u);

    rt.context.pc = 0x08900000;
    try {
        // Here the prediction is right but nothing is registered for it, which throws; a wrong
        // prediction that can't be chained just returns.
        call_predicted(rt, 0x08900000, rt.context);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Missing AOT function for native fast path 0x08900000");
    }
}

TEST_F(Dispatch, FaultReasons) {
    unsupported_instruction(rt, 0x08B74000, 0x7C000000, "vfpu not lowered yet");
    EXPECT_EQ(rt.stop_reason,
              "Unsupported Allegrex instruction 0x7C000000 at 0x08B74000: vfpu not lowered yet");
    // The second fault replaces the reason left by the first, although nothing was run in between.
    arithmetic_overflow(rt, 0x08804000, 0x00851020);
    EXPECT_EQ(rt.stop_reason, "Allegrex arithmetic overflow for 0x00851020 at 0x08804000");
}

} // namespace
} // namespace marlix
