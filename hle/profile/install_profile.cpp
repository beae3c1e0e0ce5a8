/*
 * Runs one fixed sequence of resets and installs that brings the emulator to the point where guest
 * code can start. Hooks chosen by the profile go in first; the I/O, audio and kernel state, the
 * first thread, the clock, the GE and the frame services follow; the runtime hooks and the handler
 * table come last. Much of this state is process-wide and reached through the reset calls, while
 * `rt` takes the first thread's registers and the registered functions. Later steps build on
 * earlier ones: thread 0 enters an emptied thread table and is then made current.
 */
#include "hle/profile/install_profile.h"

#include "diag/census.h"
#include "diag/speed_report.h"
#include "hle/atrac/atrac_state.h"
#include "hle/audio/audio_channels.h"
#include "hle/ctrl/controller.h"
#include "hle/display/display_state.h"
#include "hle/display/frame_path.h"
#include "hle/ge/ge_user.h"
#include "hle/io/file_handlers.h"
#include "hle/io/io_handoff.h"
#include "hle/io/io_state.h"
#include "hle/io/modules.h"
#include "hle/io/post_dispatch_observer.h"
#include "hle/kernel/callbacks.h"
#include "hle/kernel/event_flags.h"
#include "hle/kernel/fixed_pools.h"
#include "hle/kernel/partition_memory.h"
#include "hle/kernel/semaphores.h"
#include "hle/kernel/sub_interrupts.h"
#include "hle/kernel/system_memory.h"
#include "hle/kernel/thread_manager.h"
#include "hle/mpeg/mpeg_instance.h"
#include "hle/profile/binding_table.h"
#include "hle/profile/trivial_handlers.h"
#include "hle/rtc/rtc.h"
#include "hle/sas/sas_state.h"
#include "hle/utility/savedata.h"
#include "host/audio/audio_host.h"
#include "host/fps_overlay.h"
#include "host/frame_limiter.h"
#include "profile/hooks/deflate_hook.h"
#include "profile/hooks/profile_hooks.h"
#include "profile/profile.h"
#include "profile/prompt_rewrite.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <cstdio>

namespace ombrel {

using namespace marlix;

namespace {

constexpr u32 module_start_stack = 0x10000;
constexpr u32 module_start_priority = 32;

ProfileHookSettings hook_settings() {
    return {target_frame_rate(), !fast_deflate_disabled()};
}

ProfileHookServices hook_services() {
    return {resolve_guest_path, take_module_uid};
}

// The game profile's hooks that come before any state is reset.
void install_game_hooks(Runtime& rt, GameProfile profile) {
    if (profile == GameProfile::on) {
        install_native_fast_paths(rt);
        install_frame_limiter_hook(rt, hook_settings());
    }
    // Assigned for both profiles because the rewriter is process-wide: an install with the profile
    // off clears one left by an earlier install.
    prompt_table_rewriter = profile == GameProfile::on ? rewrite_prompt_table : nullptr;
    std::fprintf(stderr, "[frame-rate] target=%u virtual_display=%u Hz\n", target_frame_rate(),
                 virtual_display_hz());
}

// The frame limiter reads the output position and moves the channel timelines with the clock.
void reset_audio_services() {
    reset_mpeg_state();
    reset_atrac_state();
    audio_host_shutdown();
    init_audio_channels();
    audio_pacing_source() = {audio_host_output_frame, shift_started_channel_timelines};
    reset_sas_state();
}

// Kernel objects, the scheduler and everything keyed by thread or object id.
void reset_kernel(u32 heap_start) {
    // Must run before `create_module_start`, which adds thread 0 to the manager reset here; in the
    // other order the new thread would be lost.
    reset_thread_manager();
    reset_io_handoff();
    reset_event_flags();
    reset_partition_memory(heap_start);
    reset_callback_table();
    reset_semaphores();
    reset_fixed_pools();
    reset_modules();
}

void create_module_start(Runtime& rt) {
    KernelThread t;
    t.name = "module_start";
    t.priority = module_start_priority;
    t.stack_size = module_start_stack;
    t.stack_end = ram_end;
    t.stack_base = ram_end - module_start_stack;
    // The top 256 bytes of RAM are set aside for this block. The stack pointer starts at its lower
    // edge and grows down, which leaves 65536 - 256 = 65280 bytes for stack frames.
    t.k0_block = ram_end - 256;
    t.state = ThreadState::Running;
    // Checked before this function writes the stack image or the registers, so a throw leaves both
    // as they were.
    if (!valid_range(rt, t.stack_base, module_start_stack))
        throw Error("OMBREL module_start stack falls outside PSP user RAM");
    write_thread_stack_image(rt, 0, t);
    rt.context.gpr[26] = t.k0_block;
    rt.context.gpr[reg_sp] = t.k0_block;
    ThreadManagerState& s = thread_manager();
    s.stack_top = t.stack_base;
    s.threads.emplace(0, std::move(t));
}

void clear_clock_and_locks() {
    virtual_time_us = 0;
    reset_system_memory();
    // The GE's address-translation width is reset with the GE, once its worker is joined.
}

// Stops the GE worker first: nothing may run a display list while the GE state is reset.
void reset_ge() {
    reset_ge_core();
}

// Display state, the per-vblank diagnostics and the controller are added with the display
// services; the real-time speed report with the diagnostics.
void reset_frame_services() {
    reset_display_state();
    reset_frame_path();
    reset_controller_state();
    install_fps_overlay();
    reset_frozen_clock_guard();
    reset_sub_interrupts();
    reset_file_io_values();
    reset_savedata_dialog();
}

void install_runtime_hooks() {
    post_hle_hook = post_hle_callback_hook;
    pre_dispatch_hook = collision_diag_enabled() ? collision_pre_dispatch_hook : nullptr;
    update_post_dispatch_hook();
    pre_dispatch_diag_enabled();
    reset_frame_dump();
    SpeedReportClocks clocks;
    // The lambda reads the clock at each call, so the report follows guest time instead of keeping
    // the value from the install.
    clocks.guest_us = [] { return virtual_time_us; };
    reset_realtime_speed(clocks);
}

void register_native_functions(Runtime& rt, GameProfile profile) {
    register_function(rt, 0x00000000, psp_thread_return, "psp_thread_return");
    register_function(rt, 0x00000004, psp_interrupt_return, "psp_interrupt_return");
    if (profile == GameProfile::on)
        install_guest_routine_hooks(rt, hook_settings(), hook_services());
}

// Splits the table at the first `sceRtc` row so that the converters are set before any handler
// from there on is bound. The second part starts at the length of the first, so no row is skipped
// or bound twice: if the split fell at index 40, rows 0 to 39 would go first and row 40 would open
// the rest.
void bind_handlers(Runtime& rt) {
    const auto table = binding_table();
    const auto before_rtc = rows_before(table, "sceRtc");
    bind_rows(rt, before_rtc);
    install_rtc_converters();
    bind_rows(rt, table.subspan(before_rtc.size()));
}

} // namespace

// If `create_module_start` throws, the steps before it have already taken effect and are not
// rolled back, and `bind_handlers` has not run.
void install_profile(Runtime& rt, u32 heap_start, GameProfile profile) {
    install_game_hooks(rt, profile);
    reset_io_state();
    reset_audio_services();
    reset_kernel(heap_start);
    create_module_start(rt);
    clear_clock_and_locks();
    reset_ge();
    reset_thread_frames();
    reset_frame_services();
    reset_deflate_hook();
    install_runtime_hooks();
    set_current_kernel_thread(0);
    register_native_functions(rt, profile);
    bind_handlers(rt);
}

} // namespace ombrel
