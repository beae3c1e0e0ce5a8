// Event flags: 32-bit patterns that threads wait on.
//
// A wait names bits and a mode: all bits (default) or any bit (0x01), and on satisfaction
// either clear the requested bits (0x20) or the whole pattern (0x10). A satisfied wait first
// stores the pattern at its result address (when that is a guest word), then clears. A set ORs
// bits in and walks the waiters oldest first, satisfying each that matches the pattern as it is
// at that moment, so an earlier waiter's clearing decides what later waiters see. Clearing never
// wakes anyone. Deleting a flag wakes every waiter with "wait deleted". There is no timeout.
// Ids count from 1536 and are never reused.
//
// Diagnostics (event_flag_diag.h) print create, set, clear and poll lines for flags whose name
// passes the filter, count polls, and stop the run at a poll limit after dumping the scheduler.
#pragma once

#include "hle/kernel/uid_table.h"

#include <string>
#include <vector>

namespace marlix {

inline constexpr u32 wait_match_any = 0x01;
inline constexpr u32 wait_clear_all = 0x10;
inline constexpr u32 wait_clear_requested = 0x20;

struct EventFlagWaiter {
    i32 uid = 0;
    AllegrexContext resume{};
    u32 bits = 0;
    u32 mode = 0;
    u32 result_addr = 0;
};

struct EventFlag {
    std::string name;
    u32 attr = 0;
    u32 initial_pattern = 0;
    u32 pattern = 0;
    std::vector<EventFlagWaiter> waiters;
};

UidTable<EventFlag>& event_flags();
// Empties the table (next id 1536), restarts the poll diagnostics (counter, the limit from
// MARLIX_EVENT_DIAG_STOP_POLLS, dump flag) and registers the wait-list remover.
void reset_event_flags();

// Takes a thread off every event-flag wait list (the thread is terminated or deleted).
void remove_event_flag_waits(i32 uid);

void sceKernelCreateEventFlag(Runtime& rt, AllegrexContext& ctx);
void sceKernelDeleteEventFlag(Runtime& rt, AllegrexContext& ctx);
void sceKernelSetEventFlag(Runtime& rt, AllegrexContext& ctx);
void sceKernelClearEventFlag(Runtime& rt, AllegrexContext& ctx);
void sceKernelWaitEventFlag(Runtime& rt, AllegrexContext& ctx);
void sceKernelPollEventFlag(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix
