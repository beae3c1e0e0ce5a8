// A translated guest program whose threads delay, sleep, wake each other and end, read back
// through its result buffer.
#include "hle/kernel/thread_manager.h"
#include "hle/profile/install_profile.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <gtest/gtest.h>

namespace marlix {
namespace kernel_threads {
void register_generated_code(Runtime&);
}

namespace {

TEST(KernelThreadsProgram, ThreadsRunInSchedulerOrder) {
    test::GuestRunner runner(GUEST_kernel_threads_ELF, kernel_threads::register_generated_code);
    ombrel::install_profile(runner.runtime(), 0x08900000);
    tick_period = 256;
    tick_us = 64;
    tick_hook = timer_preempt;
    runner.run();
    tick_hook = nullptr;
    tick_period = 0;
    post_hle_hook = nullptr;

    EXPECT_EQ(runner.runtime().stop_reason, "All PSP threads completed");
    const u32 count = runner.words(runner.symbol("count"), 1)[0];
    const std::vector<u32> expected = {
        1,      // the sleeper's uid
        0x104,  // the sleeper runs at once: 4 bytes of arguments
        0xA5A5, // copied onto its stack
        0,      // its start returns once it sleeps
        0,      // the delayer is as urgent as module_start: no switch at its start
        0x302,  // it runs when module_start waits for it
        0x301,  // after its delay, which the idle skip jumps over
        0,      // the wait for its end returns 0
        1,      // at least 1000 us later
        0x200,  // the woken sleeper is more urgent and runs before the wakeup returns
        0,      // the wakeup's result
        0,      // waiting for a thread that has ended returns at once
        0,      // module_start is thread 0
    };
    ASSERT_EQ(count, expected.size());
    EXPECT_EQ(runner.words(runner.symbol("result"), count), expected);
}

} // namespace
} // namespace marlix
