// The scheduler snapshot taken when a diagnosed event flag stalls, over kernel tables filled by
// hand: which objects it lists, in which order, and how it names what it cannot.
#include "hle/io/io_handoff.h"
#include "hle/kernel/event_flag_diag.h"
#include "hle/kernel/semaphores.h"
#include "hle/kernel/thread_manager.h"
#include "host/display.h"
#include "runtime/config/environment.h"
#include "tests/support/child_process.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Fills the kernel tables directly instead of running threads, so each line of the snapshot can be
// traced to a value set in the test.
class EventStall : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    // The tables are global to the process, so they are cleared afterwards too, or the hand-made
    // objects would leak into other tests.
    void TearDown() override { clear(); }
    // Resets the tables and counters that the snapshot prints from. A new global in the snapshot
    // needs a reset here, or its value depends on test order.
    static void clear() {
        reset_thread_manager();
        reset_event_flags();
        reset_semaphores();
        deferred_io().clear();
        event_flag_diag() = EventFlagDiagState{};
        vblank_count = 0;
        virtual_time_us = 0;
        current_dispatch_pc = 0;
    }
    static std::string dump(const EventFlag& flag, u32 uid, const AllegrexContext& ctx) {
        ::testing::internal::CaptureStderr();
        dump_event_stall(flag, uid, ctx);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(EventStall, EmptySchedulerPrintsOnlyTheHeader) {
    EventFlag flag;
    flag.name = "LoadFlag";
    flag.pattern = 0x10;
    // The poll count comes from the diagnostic state, not from the flag.
    event_flag_diag().polls = 7;
    vblank_count = 12;
    virtual_time_us = 200184;
    current_dispatch_pc = 0x08804000;
    AllegrexContext ctx{};
    // Differs from current_dispatch_pc on purpose: the header prints both, and equal values would
    // hide a mix-up.
    ctx.pc = 0x08804010;
    ctx.gpr[reg_ra] = 0x08804100;
    EXPECT_EQ(dump(flag, 1537, ctx),
              "[event-stall] uid=1537 name=\"LoadFlag\" pattern=0x00000010 polls=7 vblank=12 "
              "virtual_time_us=200184 dispatch_pc=0x08804000 ctx_pc=0x08804010 ra=0x08804100 "
              "current_uid=0 ready=0 deferred_io=0\n");
}

TEST_F(EventStall, ThreadsByUidThenQueueHandoffsAndTheStreamObjects) {
    ThreadManagerState& tm = thread_manager();
    tm.current_uid = 3;
    KernelThread late;
    late.name = "late";
    late.priority = 0x30;
    // 9 stands for no named state, so the snapshot has to print "Unknown" rather than fail.
    late.state = static_cast<ThreadState>(9);
    late.saved_context.pc = 0x08900000;
    late.delay_until = 5000;
    late.wakeups = 2;
    KernelThread early;
    early.name = "early";
    early.priority = 0x20;
    early.state = ThreadState::IoDeferred;
    early.external = 1;
    early.saved_context.gpr[reg_ra] = 0x08900040;
    // The higher uid is inserted first, yet the output must list uid 3 before uid 7.
    tm.threads[7] = late;
    tm.threads[3] = early;
    Continuation queued;
    queued.uid = 7;
    // Not the 0x08900000 saved in thread 7 itself, so the ready line is shown to print the queued
    // context and not the thread's.
    queued.context.pc = 0x08900008;
    queued.sequence = 41;
    tm.ready.push_back(queued);
    // The key is the worker's uid. The fields follow as the uid handed to, the handoff pc, the
    // release pc and the observed value.
    deferred_io()[3] = IoHandoff{7, 0x08A00000, 0x08A00010, 5};

    const auto add_flag = [](u32 uid, const char* name) {
        EventFlag f;
        f.name = name;
        f.pattern = 0x3;
        // The table holds a copy, so later changes must go through the returned pointer, as with
        // the waiter added to world below.
        event_flags().items[uid] = f;
        return &event_flags().items[uid];
    };
    EventFlag* world = add_flag(1537, "WorldLoadFlag");
    EventFlagWaiter waiter;
    waiter.uid = 3;
    waiter.bits = 0x4;
    waiter.mode = 0x1;
    waiter.resume.pc = 0x08900100;
    world->waiters.push_back(waiter);
    // This flag and the semaphore "STREAM" are there to be left out: neither name appears in the
    // expected text, while "audiostream" does.
    add_flag(1538, "umd");
    const auto add_sema = [](u32 uid, const char* name) {
        Semaphore s;
        s.name = name;
        s.count = 1;
        s.max = 4;
        semaphores().items[uid] = s;
    };
    add_sema(769, "audiostream");
    add_sema(770, "STREAM");

    // Never put in the table: the header is built from the flag and uid passed in, and the listing
    // from the table alone.
    EventFlag polled;
    polled.name = "Other";
    const std::string out = dump(polled, 1540, AllegrexContext{});
    // Drops the header line, whose end is checked separately, so that the listing can be compared
    // exactly.
    const std::string body = out.substr(out.find('\n') + 1);
    EXPECT_NE(out.find(" current_uid=3 ready=1 deferred_io=1\n"), std::string::npos) << out;
    EXPECT_EQ(body,
              "[event-stall-thread] uid=3 name=\"early\" priority=32 state=IoDeferred external=1 "
              "pc=0x00000000 ra=0x08900040 delay_until=0 wakeups=0\n"
              "[event-stall-thread] uid=7 name=\"late\" priority=48 state=Unknown external=0 "
              "pc=0x08900000 ra=0x00000000 delay_until=5000 wakeups=2\n"
              "[event-stall-ready] uid=7 pc=0x08900008 ra=0x00000000 sequence=41\n"
              "[event-stall-io] worker=3 handoff_uid=7 handoff_pc=0x08A00000 "
              "release_pc=0x08A00010 observed=5\n"
              "[event-stall-flag] uid=1537 name=\"WorldLoadFlag\" pattern=0x00000003 waiters=1\n"
              "[event-stall-waiter] flag_uid=1537 thread_uid=3 requested=0x00000004 "
              "mode=0x00000001 pc=0x08900100 ra=0x00000000\n"
              "[event-stall-sema] uid=769 name=\"audiostream\" count=1 maximum=4 waiters=0\n");
}

// The switches are read once: each setting is checked in a child run of this program.
TEST(EventDiagChild, ReportSelectedNames) {
    // In a normal run of the whole program this test would only report the parent's settings, so
    // it skips unless the parent test has set this variable.
    if (!env_present("EVENT_DIAG_CHILD")) GTEST_SKIP() << "runs in a child of EventDiagSwitch";
    for (const char* name : {"WorldLoadFlag", "worldflag", "Wor", "UmdReady"})
        std::printf("%s=%d\n", name, event_diag_enabled(name) ? 1 : 0);
}

TEST(EventDiagSwitch, ZeroSwitchesOnAndTheFilterIsACaseSensitiveSubstring) {
    struct Case {
        const char* diag;   // null: unset
        const char* filter; // null: unset
        const char* expected;
    };
    // The filter "World" rejects "worldflag" because of its case and "Wor" because it is shorter
    // than the filter: the name must contain the filter, not the other way round. A diagnostic
    // value of "0" still switches on.
    const Case cases[] = {
        {nullptr, nullptr, "WorldLoadFlag=0\nworldflag=0\nWor=0\nUmdReady=0\n"},
        {"0", nullptr, "WorldLoadFlag=1\nworldflag=1\nWor=1\nUmdReady=1\n"},
        {"1", "", "WorldLoadFlag=1\nworldflag=1\nWor=1\nUmdReady=1\n"},
        {"1", "World", "WorldLoadFlag=1\nworldflag=0\nWor=0\nUmdReady=0\n"},
    };
    for (const Case& c : cases) {
        // Starts this same executable again through the Linux /proc link, limited to the child
        // test.
        test::ChildRun run;
        run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=EventDiagChild.*"};
        run.environment = {{"EVENT_DIAG_CHILD", "1"}};
        for (const auto& [name, value] : {std::pair{"MARLIX_EVENT_DIAG", c.diag},
                                          std::pair{"MARLIX_EVENT_DIAG_FILTER", c.filter}}) {
            // Null removes the variable explicitly, so that a setting in the parent's own
            // environment cannot reach the child.
            if (value != nullptr)
                run.environment.emplace_back(name, value);
            else
                run.unset.push_back(name);
        }
        const test::ChildResult child = test::run_child(run);
        ASSERT_EQ(child.exit_code, 0) << child.err;
        // A substring search, because the test framework prints its own lines around the report. A
        // skipped child would also exit with 0, so this check is what proves the report was made.
        EXPECT_NE(child.out.find(c.expected), std::string::npos)
            << (c.diag ? c.diag : "-") << " " << (c.filter ? c.filter : "-") << "\n"
            << child.out;
    }
}

} // namespace
} // namespace marlix
