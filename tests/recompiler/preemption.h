// A preemption in the middle of translated code, the way the scheduler makes one: its tick hook
// switches, on its first call, to another thread that stands at `resume_pc`. The tick period is
// 2 and the counter starts at 1, so the second tick the code counts runs the hook.
#pragma once

#include "runtime/dispatch/dispatch.h"
#include "runtime/registry.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <vector>

namespace marlix::test {

namespace preemption {
inline int ticks;
inline u32 resume_pc;
inline std::vector<u32> dispatched;

inline void switching_tick(Runtime&, AllegrexContext& c) {
    if (ticks++ == 0) {
        set_current_thread(current_thread_uid + 1, "preempting");
        c.pc = resume_pc;
    }
}

inline void record_dispatch(Runtime&, AllegrexContext&, u32 pc, i32) {
    dispatched.push_back(pc);
}
} // namespace preemption

// Calls `entry` with a0 and a1 under that preemption; the pcs the dispatch loop dispatched.
inline std::vector<u32> dispatches_with_preemption(GuestRunner& runner, u32 entry, u32 resume_pc,
                                                   u32 a0, u32 a1) {
    preemption::ticks = 0;
    preemption::resume_pc = resume_pc;
    preemption::dispatched.clear();
    tick_hook = preemption::switching_tick;
    tick_period = 2;
    runner.runtime().tick_counter = 1;
    pre_dispatch_hook = preemption::record_dispatch;
    runner.call(entry, a0, a1);
    pre_dispatch_hook = nullptr;
    tick_hook = nullptr;
    tick_period = 0;
    set_current_thread(-1, "");
    return preemption::dispatched;
}

} // namespace marlix::test
