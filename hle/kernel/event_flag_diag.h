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

// The "[event-stall]" lines: the flag, the clock, every thread, the ready queue, every event
// flag with its waiters and every semaphore. Changes nothing.
void dump_event_stall(const EventFlag& flag, u32 uid, const AllegrexContext& ctx);

} // namespace marlix
