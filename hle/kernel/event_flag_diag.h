// Diagnostics of the event flags, for finding a thread that spins on a flag.
//
// `MARLIX_EVENT_DIAG` (any value) switches the lines on; `MARLIX_EVENT_DIAG_FILTER`, when set
// and not empty, limits them to flags whose name contains it. Polls of such flags are counted;
// when the count reaches the limit read from `MARLIX_EVENT_DIAG_STOP_POLLS` at installation
// (0: none), `dump_event_stall` writes the scheduler's state once and the run stops.
#pragma once

#include "hle/kernel/event_flags.h"

#include <string>

namespace marlix {

struct EventFlagDiagState {
    u64 polls = 0;
    u64 poll_limit = 0;
    bool stall_dumped = false;
};

EventFlagDiagState& event_flag_diag();

bool event_diag_enabled(const std::string& name);

// The "[event-stall]" lines: the polled flag with the clock and the scheduler's counts, every
// thread by uid, the ready queue, the parked readers, the event flags named "World" or "Umd"
// with their waiters and the semaphores named "Stream" or "stream". Changes nothing.
void dump_event_stall(const EventFlag& flag, u32 uid, const AllegrexContext& ctx);

} // namespace marlix
