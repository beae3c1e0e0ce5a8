/*
 * Holds the clock counters the rest of the program shares, the disc-read counters and the first
 * state of a guest run. Start-up registers two native functions that stop the run, at guest
 * addresses 0 and 4, and sets the first thread's registers. Each timer_preempt call then moves
 * virtual time on by tick_us.
 */
#include "hle/system_services.h"

#include "runtime/dispatch/dispatch.h"
#include "runtime/registry.h"

namespace marlix {

u64 scheduler_tick_dispatches = 0;
u64 tick_us = 1;
u64 virtual_time_us = 0;
u64 frozen_clock_guard_dispatches = 0;
u64 frozen_clock_dispatch_count = 0;
u64 frozen_clock_last_vblank = 0;

DiscReadStats& disc_read_stats() {
    static DiscReadStats stats;
    return stats;
}

void psp_thread_return(Runtime& rt, AllegrexContext&) {
    stop(rt, "All PSP threads completed");
}

void psp_interrupt_return(Runtime& rt, AllegrexContext&) {
    stop(rt, "psp_interrupt_return reached with no interrupted context");
}

void install_profile(Runtime& rt, u32) {
    register_function(rt, 0, psp_thread_return, "psp_thread_return");
    register_function(rt, 4, psp_interrupt_return, "psp_interrupt_return");
    // The first thread's 64 KiB stack ends at the top of RAM; its k0 block, the last 256 bytes,
    // is where sp starts.
    constexpr u32 k0_block = ram_end - 256;
    rt.context.gpr[26] = k0_block;
    // The stack grows down from here, so pushes stay below the k0 block.
    rt.context.gpr[reg_sp] = k0_block;
    set_current_thread(0, "module_start");
}

void set_game_root(Runtime& rt, const std::filesystem::path& root) {
    // A root whose last folders do not exist is still accepted.
    rt.game_root = std::filesystem::weakly_canonical(std::filesystem::absolute(root));
}

void timer_preempt(Runtime&, AllegrexContext&) {
    virtual_time_us += tick_us;
}

void dispatch_status_report(u64, u32) {}

} // namespace marlix
