/*
 * Drives the event flag handlers directly through argument registers, without running guest
 * threads, and checks the return code, the guest result word and the pattern left in the kernel
 * table. Waits here are either refused or satisfied at once, so none has to block. The later tests
 * cover the diagnostics configured by environment variables. reset_event_flags reads the poll
 * limit again each time, so a test must set the variable before calling it. The switches that turn
 * the diagnostics on are read once per process, which is why the full diagnostic run happens in a
 * death test child.
 */
#include "hle/kernel/event_flag_diag.h"
#include "hle/kernel/event_flags.h"
#include "tests/kernel_objects/object_fixture.h"
#include "tests/support/scoped_env.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u32 unknown_flag = 0x8002019A;
constexpr u32 illegal_mode = 0x800201B1;
constexpr u32 unmatched = 0x800201AF;
constexpr u32 result_at = 0x08800000;

class EventFlags : public ObjectFixture {
  protected:
    // The base fixture is set up first, then the flag table is emptied and the diagnostic state
    // starts over.
    void SetUp() override {
        ObjectFixture::SetUp();
        reset_event_flags();
    }
    // The pattern comes first here because most tests set only that, while the handler takes it
    // third, after the name address and the attributes. The name address is 0, which gives the
    // flag the name "event_flag".
    u32 create(u32 pattern, u32 attr = 0) {
        return call(sceKernelCreateEventFlag, {0, attr, pattern});
    }
    // Dereferences the lookup unchecked, so the id must belong to a live flag.
    u32 pattern_of(u32 flag) { return event_flags().find(flag)->pattern; }
};

TEST_F(EventFlags, UnknownIdsAndRefusedWaits) {
    const u32 flag = create(0xF);
    // Only one flag exists, so flag + 1 is an id that was never handed out. The last three rows
    // use the valid id and fail on the bits or the mode instead.
    const struct {
        const char* name;
        void (*handler)(Runtime&, AllegrexContext&);
        u32 id, bits, mode, expected;
    } cases[] = {
        {"delete", sceKernelDeleteEventFlag, flag + 1, 0, 0, unknown_flag},
        {"set", sceKernelSetEventFlag, flag + 1, 1, 0, unknown_flag},
        {"clear", sceKernelClearEventFlag, flag + 1, 0, 0, unknown_flag},
        {"wait", sceKernelWaitEventFlag, flag + 1, 1, 0, unknown_flag},
        {"poll", sceKernelPollEventFlag, flag + 1, 1, 0, unknown_flag},
        {"wait_no_bits", sceKernelWaitEventFlag, flag, 0, 0, illegal_mode},
        {"wait_mode_2", sceKernelWaitEventFlag, flag, 1, 0x02, illegal_mode},
        {"wait_mode_high", sceKernelWaitEventFlag, flag, 1, 0x80000000, illegal_mode},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.handler, {c.id, c.bits, c.mode, 0}), c.expected) << c.name;
        // A refused call must leave the existing flag untouched, even when it named another id.
        EXPECT_EQ(pattern_of(flag), 0xFu) << c.name;
    }
    // 0x31 combines match any (0x01), clear all (0x10) and clear requested (0x20). Clearing only
    // the requested 0x3 would leave 0xC, so the 0 below shows that clear all wins.
    EXPECT_EQ(call(sceKernelWaitEventFlag, {flag, 0x3, 0x31, result_at}), 0u) << "mode 0x31";
    EXPECT_EQ(load32(rt, result_at), 0xFu);
    EXPECT_EQ(pattern_of(flag), 0u);
}

TEST_F(EventFlags, SatisfiedWaitsAndPollsStoreThePatternThenClear) {
    // In the second row 0x5 & 0x6 is 0x4, which satisfies "any"; 0x5 is stored and 0x5 & ~0x6
    // leaves 0x1. Polls that do not match still store the pattern but clear nothing. Unlike waits,
    // polls accept zero bits and unknown mode bits: 0x42 lacks 0x01, so it matches as "all".
    const struct {
        const char* name;
        void (*handler)(Runtime&, AllegrexContext&);
        u32 pattern, bits, mode, expected, result, after;
    } cases[] = {
        {"wait_all", sceKernelWaitEventFlag, 0x7, 0x3, 0x00, 0, 0x7, 0x7},
        {"wait_any_clear_requested", sceKernelWaitEventFlag, 0x5, 0x6, 0x21, 0, 0x5, 0x1},
        {"wait_all_clear_all", sceKernelWaitEventFlag, 0x3, 0x3, 0x10, 0, 0x3, 0x0},
        {"poll_all_short", sceKernelPollEventFlag, 0x1, 0x3, 0x00, unmatched, 0x1, 0x1},
        {"poll_any_none", sceKernelPollEventFlag, 0x8, 0x3, 0x01, unmatched, 0x8, 0x8},
        {"poll_any_clear_all", sceKernelPollEventFlag, 0x9, 0x1, 0x11, 0, 0x9, 0x0},
        {"poll_no_bits_all_mode", sceKernelPollEventFlag, 0x4, 0x0, 0x00, 0, 0x4, 0x4},
        {"poll_unknown_mode_bits", sceKernelPollEventFlag, 0x6, 0x2, 0x42, 0, 0x6, 0x6},
    };
    for (const auto& c : cases) {
        const u32 flag = create(c.pattern);
        // None of the rows expects this value, so a store that did not happen shows up.
        store32(rt, result_at, 0xEEEEEEEE);
        EXPECT_EQ(call(c.handler, {flag, c.bits, c.mode, result_at}), c.expected) << c.name;
        EXPECT_EQ(load32(rt, result_at), c.result) << c.name;
        EXPECT_EQ(pattern_of(flag), c.after) << c.name;
    }
}

TEST_F(EventFlags, ResultAddressesThatAreNotGuestWordsAreSkipped) {
    const u32 flag = create(0x1);
    // A null address, one below guest memory, and one where a word would run two bytes past the
    // end of RAM. None of them changes the return code, whether the call matches or not.
    for (u32 address : {0u, 0x00000100u, ram_end - 2}) {
        EXPECT_EQ(call(sceKernelPollEventFlag, {flag, 0x2, 0, address}), unmatched);
        EXPECT_EQ(call(sceKernelPollEventFlag, {flag, 0x1, 0, address}), 0u);
        EXPECT_EQ(call(sceKernelWaitEventFlag, {flag, 0x1, 0, address}), 0u);
    }
    // The last whole word of RAM overlaps ram_end - 2, so it would show a partial store.
    EXPECT_EQ(load32(rt, ram_end - 4), 0u);
}

TEST_F(EventFlags, ClearKeepsTheMaskedBitsAndSetOrsBitsIn) {
    const u32 flag = create(0xF0, 0x200);
    EXPECT_EQ(event_flags().find(flag)->attr, 0x200u);
    EXPECT_EQ(event_flags().find(flag)->name, "event_flag");
    // The argument names the bits to keep, not those to drop: 0xF0 & 0x3C = 0x30. Setting 0x101
    // then gives 0x131.
    EXPECT_EQ(call(sceKernelClearEventFlag, {flag, 0x3C}), 0u);
    EXPECT_EQ(pattern_of(flag), 0x30u);
    EXPECT_EQ(call(sceKernelSetEventFlag, {flag, 0x101}), 0u);
    EXPECT_EQ(pattern_of(flag), 0x131u);
    EXPECT_EQ(event_flags().find(flag)->initial_pattern, 0xF0u);
}

TEST_F(EventFlags, WithoutTheDiagnosticThePollLimitNeverStops) {
    test::ScopedEnv limit("MARLIX_EVENT_DIAG_STOP_POLLS", "3");
    test::ScopedEnv diag("MARLIX_EVENT_DIAG", nullptr);
    // Must follow both environment changes, because the limit is read here.
    reset_event_flags();
    EXPECT_EQ(event_flag_diag().poll_limit, 3u);
    const u32 flag = create(0);
    // Ten polls are well past the limit of 3, yet they are not even counted while the diagnostic
    // is off.
    for (int i = 0; i < 10; ++i) call(sceKernelPollEventFlag, {flag, 1, 0, 0});
    EXPECT_FALSE(rt.stopped);
    EXPECT_EQ(event_flag_diag().polls, 0u);
}

TEST_F(EventFlags, ThePollLimitIsReadInAutomaticBase) {
    // The prefix picks the base: 0x10 is hexadecimal 16 and 010 is octal 8. Text with trailing
    // characters, as in 12abc, gives 0 rather than 12.
    const struct {
        const char* text;
        u64 limit;
    } cases[] = {{"0x10", 16}, {"010", 8}, {"25", 25}, {"12abc", 0}, {"", 0}};
    for (const auto& c : cases) {
        test::ScopedEnv limit("MARLIX_EVENT_DIAG_STOP_POLLS", c.text);
        reset_event_flags();
        EXPECT_EQ(event_flag_diag().poll_limit, c.limit) << c.text;
    }
}

// Runs in a fresh process, because the diagnostic switches are read once.
void poll_until_the_limit() {
    // The variables are set before the first use of any event flag code, or the values read once
    // would miss them.
    setenv("MARLIX_EVENT_DIAG", "", 1);
    setenv("MARLIX_EVENT_DIAG_FILTER", "stream", 1);
    setenv("MARLIX_EVENT_DIAG_STOP_POLLS", "3", 1);
    Runtime rt;
    AllegrexContext& ctx = rt.context;
    reset_thread_manager();
    reset_event_flags();
    // The lengths count the terminating zero: eight letters plus one, and five plus one below.
    copy_in(rt, 0x08800000, "streamer", 9);
    copy_in(rt, 0x08800010, "other", 6);
    auto call = [&](void (*handler)(Runtime&, AllegrexContext&), u32 a0, u32 a1, u32 a2) {
        ctx.gpr[reg_a0] = a0;
        ctx.gpr[reg_a1] = a1;
        ctx.gpr[reg_a2] = a2;
        ctx.gpr[reg_a3] = 0;
        // A marker that shows whether the handler wrote v0. The poll that reaches the limit leaves
        // it alone, hence v0=5555 in the expected output.
        ctx.gpr[reg_v0] = 0x5555;
        handler(rt, ctx);
        return ctx.gpr[reg_v0];
    };
    // "other" does not contain the filter "stream", so this flag prints no lines and its poll
    // below does not count towards the limit.
    const u32 quiet = call(sceKernelCreateEventFlag, 0x08800010, 0, 0);
    const u32 flag = call(sceKernelCreateEventFlag, 0x08800000, 0x201, 0x4);
    // The pattern goes from 0x4 to 0x5 by the set, then to 0x1 by the clear, which keeps only bit
    // 0x1. The first counted poll asks for 0x2 and fails, the second matches, and the third
    // reaches the limit.
    call(sceKernelSetEventFlag, flag, 0x1, 0);
    call(sceKernelClearEventFlag, flag, 0x1, 0);
    call(sceKernelPollEventFlag, quiet, 1, 0);
    call(sceKernelPollEventFlag, flag, 0x2, 0);
    call(sceKernelPollEventFlag, flag, 0x1, 1);
    const u32 last = call(sceKernelPollEventFlag, flag, 0x1, 1);
    std::fprintf(stderr, "v0=%X stopped=%d reason=%s\n", last, rt.stopped, rt.stop_reason.c_str());
    std::exit(0);
}

TEST(EventFlagDiagnosticsDeathTest, LinesOfTheFilteredFlagAndThePollLimitStop) {
    // This style runs the test program afresh for the child, so switches already read by earlier
    // tests in this process do not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(poll_until_the_limit(), ::testing::ExitedWithCode(0),
                "^\\[event\\] create uid=1537 name=\"streamer\" attr=0x00000201 "
                "initial=0x00000004 thread=0 dispatch_pc=0x[0-9A-F]{8} ra=0x00000000\n"
                "\\[event\\] set uid=1537 name=\"streamer\" bits=0x00000001 old=0x00000004 "
                "new=0x00000005 thread=0 dispatch_pc=0x[0-9A-F]{8} ctx_pc=0x00000000 "
                "ra=0x00000000\n"
                "\\[event\\] clear uid=1537 name=\"streamer\" mask=0x00000001 old=0x00000005 "
                "new=0x00000001 thread=0 .*\n"
                "\\[event\\] poll count=1 uid=1537 name=\"streamer\" requested=0x00000002 "
                "mode=0x00000000 current=0x00000001 match=0 thread=0 .*\n"
                "\\[event\\] poll count=2 .* match=1 .*\n"
                "\\[event\\] poll count=3 .*\n"
                "\\[event-stall\\] uid=1537 name=\"streamer\" pattern=0x00000001 polls=3 .*\n"
                "(\\[event-stall-[a-z]+\\] .*\n)*"
                "v0=5555 stopped=1 reason=Target event flag exceeded "
                "MARLIX_EVENT_DIAG_STOP_POLLS; scheduler state captured.\n$");
}

} // namespace
} // namespace marlix
