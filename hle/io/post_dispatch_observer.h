// The post-dispatch observer: what the run loop calls after each dispatch while something needs
// it. It carries the collision probes' exit lines, the frozen-clock guard and the release of
// parked readers (io_handoff.h), and it is installed as the runtime's `post_dispatch_hook` only
// while one of them is active (`update_post_dispatch_hook`).
//
// The frozen-clock guard: with execution-driven time off (tick period 0) guest time moves only
// with vblanks, so a thread delayed while no vblank comes would wait forever. After
// `frozen_clock_guard_dispatches` dispatches within one vblank while some thread is Delayed the
// guard stops the run with an explanation.
#pragma once

#include "runtime/runtime.h"

#include <string>

namespace marlix {

void post_dispatch_observer(Runtime& rt, AllegrexContext& ctx, u32 pc, i32 uid_before);

// Installs the observer when a reader is parked, the collision probes are on, or the guard is
// armed (tick period 0 and a non-zero guard); removes it otherwise.
void update_post_dispatch_hook();

extern u64 frozen_clock_guard_dispatches;
extern u64 frozen_guard_vblank;
extern u64 frozen_guard_count;

// Zeroes the guard's counters.
void reset_frozen_clock_guard();

} // namespace marlix
