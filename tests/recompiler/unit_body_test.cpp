// The behaviour of unit bodies as the dispatch loop sees it: entry lookup, the computed-jump
// budget, running off the end of a window, and stopping at once after a trap in a callee; and
// the rows of the per-game table (copy loop, predicted call, insertion, trap text).
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "tests/recompiler/preemption.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace marlix {
namespace fixture {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

std::vector<u32> dispatched;

void record_dispatch(Runtime&, AllegrexContext&, u32 pc, i32) {
    dispatched.push_back(pc);
}

class UnitBody : public ::testing::Test {
  protected:
    UnitBody() : runner(GUEST_fixture_ELF, fixture::register_generated_code) { dispatched.clear(); }
    ~UnitBody() override { pre_dispatch_hook = nullptr; }
    u32 sym(const char* name) { return runner.symbol(name); }

    GuestRunner runner;
};

TEST_F(UnitBody, EnteringAWordThatIsNoEntryTraps) {
    const u32 inside = sym("op_max") + 4;
    ASSERT_NE(lookup_unit_entry(runner.runtime(), inside), nullptr);
    runner.call(inside);
    EXPECT_EQ(runner.runtime().stop_reason, "Unsupported Allegrex instruction 0x00000000 at " +
                                                hex32(inside) +
                                                ": invalid internal function entry");
    EXPECT_EQ(runner.context().pc, inside);
}

TEST_F(UnitBody, LeavesAfter255ComputedJumpsAndIsReentered) {
    pre_dispatch_hook = record_dispatch;
    runner.call(sym("call_loop"), 600);
    EXPECT_EQ(runner.context().gpr[reg_v0], 1200u);
    // 601 computed jumps: the body leaves at the 256th and 512th, and at the return to 0.
    const u32 after_call = sym("call_loop") + 0x10;
    ASSERT_EQ(dispatched.size(), 4u);
    EXPECT_EQ(dispatched[1], after_call);
    EXPECT_EQ(dispatched[2], after_call);
    EXPECT_EQ(dispatched[3], 0u);
}

// Returns to sites past the `jr` do not count: the loop they are in is closed by its branch,
// like a loop without calls, and the body runs it to the end without leaving.
TEST_F(UnitBody, ForwardReturnsDoNotCountAsComputedJumps) {
    pre_dispatch_hook = record_dispatch;
    runner.call(sym("early_call_loop"), 600);
    EXPECT_EQ(runner.context().gpr[reg_v0], 1800u);
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1], 0u);
}

TEST_F(UnitBody, RunsOffTheWindowIntoTheNextUnit) {
    pre_dispatch_hook = record_dispatch;
    const u32 edge = sym("window_edge");
    runner.call(edge, 5);
    EXPECT_EQ(runner.context().gpr[reg_v0], 7u);
    ASSERT_GE(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1], edge + 8);
    EXPECT_EQ((edge + 8) % 0x4000, 0u);
}

TEST_F(UnitBody, ATrapInACalleeStopsTheCallerAtEveryChainLimit) {
    for (const u32 limit : {0u, 1u, 48u}) {
        GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code, {limit, true});
        const u32 marker = 0x08F00000;
        fresh.call(fresh.symbol("trap_after_call"), marker);
        EXPECT_EQ(fresh.runtime().stop_reason, "Unsupported Allegrex instruction 0x000001CD at " +
                                                   hex32(fresh.symbol("far_trap")) +
                                                   ": special? not lowered yet")
            << "chain limit " << limit;
        EXPECT_EQ(read32(fresh.runtime(), marker), 0u) << "chain limit " << limit;
        EXPECT_EQ(fresh.runtime().chain_depth, 0u);
    }
}

TEST_F(UnitBody, AThreadSwitchInATickUnwindsEveryChainedBody) {
    const u32 marks = 0x08F00000;
    // The return from level 2 into level 1 makes the counter reach the period: level 1 runs
    // the tick, which switches to a thread that stands at level 0's return address. Level 0
    // must not take that for its own callee's return: the new thread starts from the loop.
    const u32 resume = sym("chain_level0") + 0x10;
    const std::vector<u32> dispatches =
        dispatches_with_preemption(runner, sym("chain_level0"), resume, marks, marks);
    ASSERT_GE(dispatches.size(), 2u);
    EXPECT_EQ(dispatches[1], resume);
    EXPECT_EQ(read32(runner.runtime(), marks + 4), 0u);
    EXPECT_EQ(read32(runner.runtime(), marks), 0x10u);
    EXPECT_EQ(runner.runtime().chain_depth, 0u);
    EXPECT_EQ(runner.runtime().stop_reason, "All PSP threads completed");
}

// Jumps between windows go on from body to body without the loop, as many as the chain limit
// lets them; then the body returns and the loop dispatches the next one.
TEST_F(UnitBody, JumpsBetweenWindowsChainUpToTheLimit) {
    const u32 marks = 0x08F00000;
    for (const u32 limit : {0u, 1u, 48u}) {
        GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code, {limit, true});
        dispatched.clear();
        pre_dispatch_hook = record_dispatch;
        fresh.call(fresh.symbol("long_ring"), 100, marks);
        pre_dispatch_hook = nullptr;
        EXPECT_EQ(fresh.context().gpr[reg_v0], 200u) << "chain limit " << limit;
        EXPECT_EQ(read32(fresh.runtime(), marks), 0x30u) << "chain limit " << limit;
        EXPECT_EQ(fresh.runtime().chain_depth, 0u);
        // 200 jumps, and the call's entry and its return to 0.
        EXPECT_EQ(dispatched.size(), 2u + 200u / (limit + 1)) << "chain limit " << limit;
    }
}

// The text of every unit of the fixture, one after the other.
std::string fixture_units_text() {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(UNITS_fixture_DIR)) {
        if (!file.path().filename().string().starts_with("generated_unit_")) continue;
        std::ifstream unit(file.path());
        std::stringstream part;
        part << unit.rdbuf();
        text += part.str();
    }
    return text;
}

// The label a body gives its copy of the code at `address`.
std::string label_of(u32 address) {
    char text[16];
    std::snprintf(text, sizeof text, "L_%08X", address);
    return text;
}

struct RunForm {
    u32 chain_limit;
    bool units;
};
constexpr RunForm run_forms[] = {{0, true}, {1, true}, {48, true}, {48, false}};

// A short piece of another window's code that a jump reaches runs from a copy in the jumping
// body; a fault in it finds the registers and the guest pc where the jump between windows leaves
// them, whether the copy runs (units on) or not (units off, the jump through the runtime).
TEST_F(UnitBody, AFaultInCopiedCodeFindsWhatTheJumpBetweenWindowsLeaves) {
    EXPECT_NE(fixture_units_text().find(label_of(sym("copied_fault_there")) + "_copy:"),
              std::string::npos);
    for (const RunForm form : run_forms) {
        GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code,
                          {form.chain_limit, form.units});
        AllegrexContext& c = fresh.context();
        c.gpr[10] = 0x5A5A5A5A;
        c.gpr[reg_v0] = 7;
        EXPECT_THROW(fresh.call(fresh.symbol("copied_fault"), 0, 0x00000010), Error);
        const std::string form_text =
            "chain limit " + std::to_string(form.chain_limit) + (form.units ? "" : ", units off");
        EXPECT_EQ(c.pc, fresh.symbol("copied_fault_there")) << form_text;
        EXPECT_EQ(c.gpr[8], 0x11u) << form_text;
        EXPECT_EQ(c.gpr[9], 0x22u) << form_text;
        EXPECT_EQ(c.gpr[10], 0x5A5A5A5Au) << form_text;
        EXPECT_EQ(c.gpr[reg_v0], 7u) << form_text;
        EXPECT_EQ(fresh.runtime().chain_depth, 0u) << form_text;

        store32(fresh.runtime(), 0x08F00000, 41);
        fresh.call(fresh.symbol("copied_fault"), 0, 0x08F00000);
        EXPECT_EQ(c.gpr[reg_v0], 42u) << form_text;
        EXPECT_EQ(c.gpr[8], 0x11u) << form_text;
    }
}

// A copy holds no loop: a loop that a jump enters in its middle leaves the copy on its way back
// and goes on in its own window's body.
TEST_F(UnitBody, ALoopEnteredFromAnotherWindowLeavesItsCopyOnTheWayBack) {
    for (const RunForm form : run_forms) {
        GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code,
                          {form.chain_limit, form.units});
        for (const u32 rounds : {1u, 2u, 7u}) {
            fresh.call(fresh.symbol("copied_loop"), rounds);
            EXPECT_EQ(fresh.context().gpr[reg_v0], rounds - 1)
                << "chain limit " << form.chain_limit << ", rounds " << rounds;
        }
    }
}

// A window whose unit is overridden after the generated code registered is no longer entered by
// a jump from another body, direct or computed: the jump goes back to the loop, which runs the
// native function.
u32 native_ring_back, native_ring_calls;
void native_ring_there(Runtime&, AllegrexContext& c) {
    ++native_ring_calls;
    c.gpr[reg_v0] += 1;
    c.pc = native_ring_back;
}

TEST_F(UnitBody, AJumpIntoAUnitOverriddenAfterRegistrationGoesThroughTheLoop) {
    struct Ring {
        const char *routine, *there, *back;
    };
    const u32 marks = 0x08F00000;
    for (const Ring ring : {Ring{"jump_ring", "ring_there", "ring_back"},
                            Ring{"computed_ring", "computed_there", "computed_back"}}) {
        for (const u32 limit : {0u, 1u, 48u}) {
            GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code, {limit, true});
            native_ring_back = fresh.symbol(ring.back);
            native_ring_calls = 0;
            register_function(fresh.runtime(), fresh.symbol(ring.there), native_ring_there,
                              "native_ring_there");
            fresh.call(fresh.symbol(ring.routine), 100, marks);
            EXPECT_EQ(native_ring_calls, 100u) << ring.routine << ", chain limit " << limit;
            EXPECT_EQ(fresh.context().gpr[reg_v0], 200u)
                << ring.routine << ", chain limit " << limit;
            EXPECT_EQ(read32(fresh.runtime(), marks), 0x30u)
                << ring.routine << ", chain limit " << limit;
            EXPECT_EQ(fresh.runtime().chain_depth, 0u);
        }
    }
}

std::string form_name(const RunForm& form) {
    return "chain limit " + std::to_string(form.chain_limit) + (form.units ? "" : ", units off");
}

// A computed jump into another window goes on in that window's body at the entry it reaches, as
// one link of the chain, whichever way the jump is made (the body's own tail call, the runtime).
TEST_F(UnitBody, ComputedJumpsBetweenWindowsChainUpToTheLimit) {
    const u32 marks = 0x08F00000;
    for (const RunForm form : run_forms) {
        GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code,
                          {form.chain_limit, form.units});
        dispatched.clear();
        pre_dispatch_hook = record_dispatch;
        fresh.call(fresh.symbol("computed_ring"), 100, marks);
        pre_dispatch_hook = nullptr;
        EXPECT_EQ(fresh.context().gpr[reg_v0], 200u) << form_name(form);
        EXPECT_EQ(read32(fresh.runtime(), marks), 0x30u) << form_name(form);
        EXPECT_EQ(fresh.runtime().chain_depth, 0u) << form_name(form);
        // 200 jumps, and the call's entry and its return to 0.
        if (form.units)
            EXPECT_EQ(dispatched.size(), 2u + 200u / (form.chain_limit + 1)) << form_name(form);
        else
            EXPECT_EQ(dispatched.size(), 202u) << form_name(form);
    }
}

// A computed jump to a word of another window that is no entry there stops the run at that word,
// as the runtime's entry into it does.
TEST_F(UnitBody, AComputedJumpToAWordOfAnotherWindowThatIsNoEntryStopsThere) {
    for (const RunForm form : run_forms) {
        GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code,
                          {form.chain_limit, form.units});
        const u32 inside = fresh.symbol("computed_there") + 4;
        fresh.call(fresh.symbol("computed_jump"), inside);
        EXPECT_EQ(fresh.runtime().stop_reason,
                  form.units ? "Unsupported Allegrex instruction 0x00000000 at " + hex32(inside) +
                                   ": invalid internal function entry"
                             : "No recompiled function registered at " + hex32(inside))
            << form_name(form);
        EXPECT_EQ(fresh.context().pc, inside) << form_name(form);
        EXPECT_EQ(fresh.runtime().chain_depth, 0u) << form_name(form);
    }
}

// The tick a jump between windows counts runs before the jump's target: a thread switch there
// leaves the jumping thread at the target, with the delay slot done, and nothing more of it runs.
int tick_calls;
u32 tick_pc, tick_v0;
void switching_tick_at_jump(Runtime&, AllegrexContext& c) {
    if (tick_calls++ == 0) {
        tick_pc = c.pc;
        tick_v0 = c.gpr[reg_v0];
        set_current_thread(current_thread_uid + 1, "preempting");
        c.pc = 0;
    }
}

TEST_F(UnitBody, AThreadSwitchInTheTickOfAJumpStopsTheJumpingThread) {
    const u32 marks = 0x08F00000;
    // Direct jumps, and computed jumps.
    const std::pair<const char*, const char*> rings[] = {{"jump_ring", "ring_back"},
                                                         {"computed_ring", "computed_back"}};
    for (const auto& [ring, back] : rings) {
        GuestRunner fresh(GUEST_fixture_ELF, fixture::register_generated_code);
        tick_calls = 0;
        tick_hook = switching_tick_at_jump;
        tick_period = 3;
        fresh.runtime().tick_counter = 1;
        fresh.call(fresh.symbol(ring), 10, marks);
        tick_hook = nullptr;
        tick_period = 0;
        set_current_thread(-1, "");
        // The jump over counted the second tick, the jump back the third.
        EXPECT_EQ(tick_pc, fresh.symbol(back)) << ring;
        EXPECT_EQ(tick_v0, 2u) << ring;
        EXPECT_EQ(read32(fresh.runtime(), marks), 0u) << ring;
        EXPECT_EQ(fresh.runtime().chain_depth, 0u) << ring;
        EXPECT_EQ(fresh.runtime().stop_reason, "All PSP threads completed") << ring;
    }
}

TEST_F(UnitBody, AFaultTwoCallsDeepRestoresTheChainDepth) {
    EXPECT_THROW(runner.call(sym("chain_level0"), 0x08F00000, 0x00000010), Error);
    EXPECT_EQ(runner.runtime().chain_depth, 0u);
    runner.call(sym("chain_level0"), 0x08F00000, 0x08F00000);
    EXPECT_EQ(read32(runner.runtime(), 0x08F00000), 0x10u);
    EXPECT_EQ(read32(runner.runtime(), 0x08F00004), 0x20u);
}

TEST_F(UnitBody, AFaultFindsTheRegistersAsTheInstructionsBeforeItLeftThem) {
    AllegrexContext& c = runner.context();
    c.gpr[10] = 0x5A5A5A5A;
    EXPECT_THROW(runner.call(sym("fault_after_writes"), 3, 0x00000010), Error);
    EXPECT_EQ(c.gpr[8], 0x11111111u);
    EXPECT_EQ(c.gpr[9], 0x22222222u);
    EXPECT_EQ(c.gpr[reg_v0], 8u);
    EXPECT_EQ(c.gpr[10], 0x5A5A5A5Au);
    EXPECT_EQ(c.lo, 9u);
    EXPECT_EQ(c.hi, 0u);
}

TEST_F(UnitBody, CopyLoopBecomesOneForwardCopy) {
    Runtime& rt = runner.runtime();
    const u32 d = 0x08F00010;
    for (u32 i = 0; i < 4; ++i) store8(rt, d - 4 + i, static_cast<u8>(0xA0 + i));
    runner.call(sym("copy_loop_test"), d);
    EXPECT_EQ(runner.context().gpr[reg_v0], d + 8);
    EXPECT_EQ(runner.context().gpr[reg_v1], d + 5);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(read8(rt, d + i), 0xA0 + i % 4) << "byte " << i;

    std::ifstream unit(std::string(UNITS_fixture_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    EXPECT_NE(text.str().find("copy_lz_match(runtime"), std::string::npos);
}

TEST_F(UnitBody, PredictedCallReachesTheNativeFastPath) {
    runner.runtime().native_fast_paths[sym("predicted_target")] = [](Runtime&, AllegrexContext& c) {
        c.gpr[reg_v0] = 77;
        c.pc = c.gpr[reg_ra];
    };
    runner.call(sym("predicted_caller"));
    EXPECT_EQ(runner.context().gpr[reg_v0], 77u);
}

TEST_F(UnitBody, InsertionRunsAfterItsInstruction) {
    runner.call(sym("insertion_test"), 4);
    EXPECT_EQ(runner.context().gpr[reg_v0], 5u);
    EXPECT_EQ(runner.context().gpr[reg_v1], 0x1234u);
}

TEST_F(UnitBody, AnchoredInsertionFindsItsInstruction) {
    runner.call(sym("anchored_insertion_test"), 4);
    EXPECT_EQ(runner.context().gpr[reg_v0], 0x101u);
}

TEST_F(UnitBody, TrapTextComesFromTheTable) {
    runner.call(sym("custom_trap"));
    EXPECT_EQ(runner.runtime().stop_reason, "Unsupported Allegrex instruction 0x000001CD at " +
                                                hex32(sym("custom_trap_site")) +
                                                ": fixture assertion tripped");
}

} // namespace
} // namespace marlix::test
