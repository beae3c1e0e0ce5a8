// The scheduler's diagnostic lines. The switches are read once per process, so the scenario
// runs in a child copy of this test program with them set.
#include "hle/kernel/thread_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::import_call;
using test::KernelFixture;
namespace nid = test::nid;

constexpr u32 worker_entry = 0x08820000;

// Runs only inside the child.
TEST(SchedLinesChild, Scenario) {
    // The scenario is an ordinary test in this program, so an unfiltered run reaches it too; there
    // it skips itself. The parent test's filter and environment make it run. The check asks only
    // whether the variable exists, not what it holds.
    if (std::getenv("MARLIX_TRACE") == nullptr) GTEST_SKIP() << "runs in a child process";
    KernelFixture fx;
    // The stub is resolved while the body is being built, and the returned step keeps its address
    // by value, so it can run after this lambda has returned. Clearing a1 and a2 gives
    // start_thread a zero argument length and pointer, whatever earlier steps left there.
    const auto call = [&fx](u32 n, u32 a0) {
        const u32 stub = fx.stub(test::threadman, n);
        return [stub, a0](Runtime&, AllegrexContext& c) {
            import_call(c, stub);
            c.gpr[reg_a0] = a0;
            c.gpr[reg_a1] = 0;
            c.gpr[reg_a2] = 0;
        };
    };
    // Priority 0x10 is 16, more urgent than main's 32, so the start and the later wakeup both
    // switch away from main.
    const u32 w = fx.call(test::threadman, nid::create_thread,
                          {fx.guest_string("worker"), worker_entry, 0x10, 0x1000, 0});
    fx.body(worker_entry, {call(nid::delay_thread, 100), call(nid::sleep_thread, 0),
                           [](Runtime&, AllegrexContext& c) { c.pc = 0; }});
    // Main's 200 us delay outlasts the worker's 100 us one, so the worker has already gone on to
    // sleep when the wakeup arrives and the wakeup has something to preempt for.
    fx.body(KernelFixture::main_entry,
            {call(nid::start_thread, w), call(nid::delay_thread, 200), call(nid::wakeup_thread, w),
             [](Runtime&, AllegrexContext& c) { c.pc = 0; }});
    fx.run();
}

// A final newline adds no empty line, while a last line without one is kept: "a\nb" and "a\nb\n"
// both give a and b.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Without a further newline the count is huge, and substr clips it to the end of the text.
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(SchedLines, SwitchesPreemptionsDelaysAndCreation) {
    const test::ChildResult r =
        test::run_child({{KERNEL_TESTS_BINARY, "--gtest_filter=SchedLinesChild.Scenario"},
                         {{"MARLIX_TRACE", ""}, {"MARLIX_THREAD_DIAG", ""}},
                         {"MARLIX_SCHED_DIAG"},
                         {}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> sched;
    for (const std::string& line : lines_of(r.err))
        if (line.rfind("[sched]", 0) == 0) sched.push_back(line);
    // An ASSERT, because the fixed indexes below would read past the end of a shorter list.
    ASSERT_GE(sched.size(), 8u) << r.err;
    EXPECT_EQ(sched[0], "[sched] create uid=1 name=worker entry=0x08820000 priority=16 stack=4096 "
                        "range=0x0BFEF000-0x0BFF0000");
    EXPECT_EQ(sched[1], "[sched] start uid=1 name=worker entry=0x08820000 priority=16 caller=0 "
                        "caller_priority=32");
    // The stack pointer is the stack end 0x0BFF0000 less the 256-byte k0 block and 64 more bytes:
    // 0x0BFEFEC0. The text stops at gp= so that its value is not pinned; the one ready entry in
    // the tail is the preempted main thread.
    const std::string to_worker = "[sched] reason=thread-control from_uid=0 to_uid=1 name=worker "
                                  "priority=16 pc=0x08820000 sp=0x0BFEFEC0 ra=0x00000000 gp=";
    EXPECT_EQ(sched[2].substr(0, to_worker.size()), to_worker);
    const std::string tail = " ready=1 pending_callbacks=0 async_frames=0";
    EXPECT_EQ(sched[2].substr(sched[2].size() - tail.size()), tail);
    EXPECT_EQ(sched[3], "[sched] delay uid=1 usec=100 resume=0x08820004");
    // The 44 characters end inside the word "name", which leaves out main's own name and
    // registers.
    EXPECT_EQ(sched[4].substr(0, 44), "[sched] reason=delay from_uid=1 to_uid=0 nam");
    const std::string preempt = "[sched] preempt reason=thread-wakeup caller=0 caller_priority=32 "
                                "target=1 target_priority=16";
    EXPECT_NE(std::find(sched.begin(), sched.end(), preempt), sched.end()) << r.err;
}

} // namespace
} // namespace marlix
