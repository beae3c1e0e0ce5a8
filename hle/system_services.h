// The emulated PSP system services as the runtime core and start-up see them: installing the
// game's HLE handlers, the guest scheduler's clock and hooks, and the virtual disc's counters.
//
// Until the scheduler and the handler table exist, `install_profile` sets up the least a run
// needs: the first guest thread "module_start" and the native return function at guest
// address 0 that ends it, and `psp_interrupt_return` at 4.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>
#include <string>

namespace marlix {

void install_profile(Runtime& rt, u32 heap_start);
void set_game_root(Runtime& rt, const std::filesystem::path& root);
void timer_preempt(Runtime& rt, AllegrexContext& context);
void dispatch_status_report(u64 dispatches, u32 pc);

void psp_thread_return(Runtime& rt, AllegrexContext& context);
void psp_interrupt_return(Runtime& rt, AllegrexContext& context);

extern u64 scheduler_tick_dispatches;
extern u64 tick_us;
extern u64 virtual_time_us;
extern u64 frozen_clock_guard_dispatches;
extern u64 frozen_clock_dispatch_count;
extern u64 frozen_clock_last_vblank;

struct DiscReadStats {
    u64 from_files = 0;
    u64 zero_filled = 0;
    u64 zero_fill_events = 0;
    u64 short_reads = 0;
    u64 open_failures = 0;
};

DiscReadStats& disc_read_stats();

} // namespace marlix
