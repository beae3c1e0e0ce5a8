/*
 * Carries one guest vblank from start to finish: it waits for the GE worker, advances the count,
 * feeds input and audio, presents a frame, paces the host, then stops the run or puts the calling
 * guest thread to sleep until the next period. Presentation prefers the GPU swapchain, then a GPU
 * readback, and falls back to the guest's framebuffer in software. GPU frame end and the reads of
 * game values run under the render mutex. Timing counters gather over a whole frame and are
 * printed and cleared at the next vblank, before its presentation adds to them.
 */
#include "hle/display/frame_path.h"

#include "diag/census.h"
#include "diag/frame_reports.h"
#include "ge/ge_async.h"
#include "ge/ge_backend.h"
#include "ge/list_summary.h"
#include "ge/phase_timers.h"
#include "ge/submit/sky_palette.h"
#include "gpu/game_sky.h"
#include "gpu/vulkan_ge.h"
#include "hle/display/display_state.h"
#include "hle/display/frame_limit.h"
#include "hle/io/file_handlers.h"
#include "hle/kernel/callbacks.h"
#include "hle/kernel/sub_interrupts.h"
#include "hle/kernel/thread_manager.h"
#include "host/audio/audio_host.h"
#include "host/display.h"
#include "host/fps_overlay.h"
#include "host/frame_limiter.h"
#include "host/input/host_pad.h"
#include "host/input/mouse_camera_input.h"
#include "host/movie_frames.h"
#include "host/window_state.h"
#include "platform/stop_request.h"
#include "profile/glowfield_frame.h"
#include "profile/prompt_swap.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"

#include <cstdio>
#include <sstream>

namespace marlix {

// Set by each new GPU frame. Cleared by a software present, or once more than `held_gpu_vblanks`
// vblanks pass without another GPU frame.
bool gpu_frame_held = false;
u64 vblanks_since_gpu_frame = 0;
// Stays true after the first swapchain present, so that later software frames can be counted
// apart; `reset_frame_path` leaves it alone.
bool swapchain_presented_once = false;

namespace {

// Keeps address bits 4 to 20, so different address forms of one framebuffer give the same key:
// 0x44088000 and 0x04088000 both become 0x88000.
constexpr u32 display_key_mask = 0x1FFFF0;
constexpr u64 held_gpu_vblanks = 4;
constexpr u32 vblank_handler_arg0 = 15;
constexpr u32 interrupt_return_address = 4;

// Guest addresses of the game values, relative to gp.
constexpr u32 sky_block_offset = 8344;
constexpr u32 sky_block_size = 320;
constexpr u32 sky_index_b_offset = 8352;
constexpr u32 sky_blend_offset = 8664;
constexpr u32 clock_offset = 7648;

bool env_set_nonzero(const char* name) {
    const std::optional<std::string> v = env_value(name);
    // Unset, empty and "0" are off; any other text turns the switch on, even "false".
    return v && !v->empty() && *v != "0";
}

// The initialisers read the settings when the single instance in `switches()` is built, so later
// environment changes have no effect on the run. A `stop_vblank` of 0 means no stop.
struct FramePathSwitches {
    bool frame_time = ge_frame_time_diag_enabled();
    bool ge_phase = ge_phase_diag_enabled();
    bool gpu_timing = env_set_nonzero("MARLIX_GPU_TIMING_DIAG");
    bool colour_preview = env_set_nonzero("MARLIX_GE_GPU_COLOR_PREVIEW");
    u64 stop_vblank = parse_stop_vblank(env_value("MARLIX_STOP_VBLANK").value_or("").c_str());
};

const FramePathSwitches& switches() {
    static const FramePathSwitches s;
    return s;
}

u64 steady_ns() {
    return steady_host_clock().now_ns();
}

u64 positive_difference(u64 a, u64 b) {
    // The values are unsigned, so a plain 300 - 500 would wrap to a huge number; this gives 0.
    return a > b ? a - b : 0;
}

VulkanGeStats& previous_gpu_stats() {
    static VulkanGeStats stats;
    return stats;
}

void write_frame_time_line(u64 now) {
    const FrameTimeDiag& d = frame_time_diag();
    GeFrameTime& ge = ge_frame_time();
    const bool worker = ge_async_worker_started();
    const u64 f = (now - d.last_frame_ns) / 1000;
    // The GE time is a signed counter; a negative reading counts as 0 instead of turning into a
    // huge unsigned time.
    const u64 g = static_cast<u64>(std::max<i64>(ge.ge_time_ns.load(), 0)) / 1000;
    const u64 p = d.present_time_ns / 1000;
    const u64 io = io_read_time_ns / 1000;
    const u64 w = worker ? ge_async_state().last_wait_ns.load() / 1000 : 0;
    // With a worker, GE time overlaps the guest's, so only the wait for it is taken off. For a
    // frame of 16000, GE 9000, io 500, present 1500 and wait 2000, `cpu_us` is 14000 and
    // `guest_cpu_us` 12000. Without a worker the GE time is spent inline, giving 7000 and 5000.
    const u64 c = worker ? positive_difference(f, io + p) : positive_difference(f, g);
    const u64 s = worker ? io + p + w : g + io + p;
    std::ostringstream line;
    line << "[frame-time] vblank=" << vblank_count << " frame_us=" << f << " ge_us=" << g
         << " ge_async_wait_us=" << w << " present_us=" << p << " io_us=" << io << " cpu_us=" << c
         << " guest_cpu_us=" << positive_difference(f, s)
         << " guest_us=" << (virtual_time_us - d.guest_base_us)
         << " ge_calls=" << ge.ge_calls.load() << " fps=" << (f > 0 ? 1000000 / f : 0) << "\n";
    write_stream_to_stderr(line);
}

void write_ge_phase_line() {
    GeFrameStatsSnapshot st{};
    snapshot_ge_frame_stats(st);
    GeFrameTime& ge = ge_frame_time();
    const u64 g = static_cast<u64>(std::max<i64>(ge.ge_time_ns.load(), 0)) / 1000;
    const u64 pixel = st.pixel_ns / 1000;
    // The phases with timers of their own. What the GE total has beyond them is printed as
    // `list_us`, or 0 if their sum is larger.
    const u64 parts = pixel + st.setup_ns / 1000 + st.texupload_ns / 1000 + st.vdecode_ns / 1000 +
                      st.stage_ns / 1000 + st.triprep_ns / 1000 + st.accum_ns / 1000;
    std::ostringstream line;
    line << "[ge-phase] vblank=" << vblank_count << " ge_us=" << g << " pixel_us=" << pixel
         << " geometry_us=" << positive_difference(g, pixel) << " triangles=" << st.triangles
         << " draws=" << st.draws << " verts=" << st.vertices << " setup_us=" << st.setup_ns / 1000
         << " texupload_us=" << st.texupload_ns / 1000 << " vdecode_us=" << st.vdecode_ns / 1000
         << " stage_us=" << st.stage_ns / 1000 << " triprep_us=" << st.triprep_ns / 1000
         << " accum_us=" << st.accum_ns / 1000 << " list_us=" << positive_difference(g, parts)
         << " ge_commands=" << ge.ge_command_count.load() << "\n";
    write_stream_to_stderr(line);
    // Cleared here and not with the other GE counters in `frame_time_report`, so without the phase
    // switch the command count keeps growing.
    ge.ge_command_count.store(0);
    reset_ge_frame_stats();
}

// The counters run on for the whole session, so the line prints the growth between two snapshots;
// one that went down prints 0.
void write_gpu_time_line(const VulkanGeStats& now, const VulkanGeStats& before) {
    const auto up = [](u64 a, u64 b) { return a > b ? a - b : 0; };
    const struct {
        const char* name;
        // A member pointer lets one loop read the same field from both snapshots, so a new counter
        // needs only a new row. Rows marked as nanoseconds are subtracted first and then divided
        // to microseconds.
        u64 VulkanGeStats::*field;
        bool nanoseconds;
    } counters[] = {
        {" finish_calls=", &VulkanGeStats::finish_calls, false},
        {" finish_us=", &VulkanGeStats::finish_ns, true},
        {" fence_calls=", &VulkanGeStats::fence_calls, false},
        {" fence_us=", &VulkanGeStats::fence_ns, true},
        {" flush_wait_calls=", &VulkanGeStats::flush_wait_calls, false},
        {" flush_wait_us=", &VulkanGeStats::flush_wait_ns, true},
        {" acquire_calls=", &VulkanGeStats::acquire_calls, false},
        {" acquire_us=", &VulkanGeStats::acquire_ns, true},
        {" submit_calls=", &VulkanGeStats::submit_calls, false},
        {" submit_us=", &VulkanGeStats::submit_ns, true},
        {" present_calls=", &VulkanGeStats::present_calls, false},
        {" queue_present_us=", &VulkanGeStats::queue_present_ns, true},
        {" tex_requests=", &VulkanGeStats::texture_decode_requests, false},
        {" tex_hits=", &VulkanGeStats::texture_cache_hits, false},
        {" tex_uploads=", &VulkanGeStats::decoded_textures, false},
        {" tex_evictions=", &VulkanGeStats::evicted_textures, false},
        {" transfer_submits=", &VulkanGeStats::transfer_submissions, false},
        {" game_draws=", &VulkanGeStats::game_draws, false},
        {" game_tris=", &VulkanGeStats::game_triangles, false},
    };
    std::ostringstream line;
    line << "[gpu-time] vblank=" << vblank_count;
    for (const auto& c : counters) {
        const u64 delta = up(now.*c.field, before.*c.field);
        line << c.name << (c.nanoseconds ? delta / 1000 : delta);
    }
    // These two are states at this moment, not differences.
    line << " swapchain=" << (now.swapchain ? 1 : 0)
         << " direct_present=" << (now.gpu_window_presented ? 1 : 0) << "\n";
    write_stream_to_stderr(line);
}

void frame_time_report() {
    FrameTimeDiag& d = frame_time_diag();
    const u64 now = steady_ns();
    // The first call has no earlier frame to measure and only sets the baseline.
    if (d.has_previous) {
        write_frame_time_line(now);
        if (switches().ge_phase) write_ge_phase_line();
        if (switches().gpu_timing) {
            VulkanGeStats current;
            copy_vulkan_ge_stats(current, vulkan_ge_state());
            // A difference needs two snapshots, so the first GPU line comes one report after the
            // first frame-time line.
            if (d.has_gpu_stats) write_gpu_time_line(current, previous_gpu_stats());
            previous_gpu_stats() = current;
            d.has_gpu_stats = true;
        }
    }
    d.has_previous = true;
    d.last_frame_ns = now;
    d.guest_base_us = virtual_time_us;
    // Starts the next frame's sums. This runs before `present_frame`, so the present time added
    // there shows in the following vblank's line.
    d.present_time_ns = 0;
    io_read_time_ns = 0;
    ge_frame_time().ge_time_ns.store(0);
    ge_frame_time().ge_calls.store(0);
}

u16 guest_half(Runtime& rt, u32 address) {
    // Low byte first: bytes 0x34, 0x12 give 0x1234. Reading by bytes puts no alignment demand on
    // the address.
    return static_cast<u16>(read8(rt, address) | (read8(rt, address + 1) << 8));
}

void read_game_values(Runtime& rt, u32 gp) {
    if (valid_range(rt, gp + sky_block_offset, sky_block_size)) {
        // The cast to i16 keeps the sign: 0xFFFF becomes -1.
        game_sky_index_a.store(static_cast<i16>(guest_half(rt, gp + sky_block_offset)));
        game_sky_index_b.store(static_cast<i16>(guest_half(rt, gp + sky_index_b_offset)));
        const u32 lo = guest_half(rt, gp + sky_blend_offset);
        const u32 hi = guest_half(rt, gp + sky_blend_offset + 2);
        game_sky_blend.store(lo | (hi << 16));
    }
    if (valid_range(rt, gp + clock_offset, 2)) {
        const u32 hour = read8(rt, gp + clock_offset);
        const u32 minute = read8(rt, gp + clock_offset + 1);
        // An hour or minute out of range leaves the last good clock in place. 13:05 is stored as
        // 785.
        if (hour < 24 && minute < 60)
            game_clock_minutes.store(hour * 60 + minute, std::memory_order_relaxed);
    }
}

void count_fps(bool gpu) {
    if (gpu) {
        const RuntimeConfig& c = config();
        if (c.loaded && c.display.show_fps) {
            FpsMeasure& m = fps_measure;
            const u64 now = steady_ns();
            // Zero marks a window not yet started. The frame that opens it is counted in it too.
            if (m.window_start_ns == 0) {
                m.window_start_ns = now;
                m.window_frames = 0;
            }
            ++m.window_frames;
            const double elapsed = static_cast<double>(now - m.window_start_ns) / 1e9;
            // The rate is averaged over at least half a second, so it does not jump with each
            // frame: 30 frames in 0.5 s give 60.
            if (elapsed >= 0.5) {
                m.measured_fps = m.window_frames / elapsed;
                m.window_frames = 0;
                m.window_start_ns = now;
            }
        }
        gpu_frame_held = true;
        vblanks_since_gpu_frame = 0;
    } else if (gpu_frame_held && ++vblanks_since_gpu_frame > held_gpu_vblanks) {
        // The count is raised before the test, so four vblanks without a GPU frame keep the hold
        // and the fifth ends it.
        gpu_frame_held = false;
    }
}

bool swapchain_presents(const VulkanGeState& g) {
    return g.swapchain_enabled && g.swapchain_handle != VK_NULL_HANDLE && g.swapchain_presented;
}

// The readback of a GPU frame, shown while a GPU frame is held.
bool present_readback(bool gpu) {
    // Needs a new or held frame, and either the Vulkan GE active or the colour preview switched
    // on. A false return changes nothing and lets the caller try the next way to present.
    if (!(gpu || gpu_frame_held) || !(vulkan_ge_active() || switches().colour_preview))
        return false;
    VulkanGeState& g = vulkan_ge_state();
    VulkanGeStats stats;
    copy_vulkan_ge_stats(stats, g);
    if (!g.readback_ready || g.readback_pixels.empty()) return false;
    present_image({g.readback_pixels.data(), g.readback_pixels.size()}, stats.offscreen_width,
                  stats.offscreen_height);
    g.gpu_window_presented = 1;
    return true;
}

// What the locked part hands to `present_frame`, so that a software present and the GPU dump can
// run after the mutex is released.
struct FrameEnd {
    bool gpu = false;
    bool presented = false;
    u64 present_start_ns = 0;
};

// Everything that must not race a display list on the GE worker.
FrameEnd end_frame_locked(Runtime& rt, AllegrexContext& ctx) {
    std::lock_guard lock(render_mutex());
    VulkanGeState& g = vulkan_ge_state();
    const u32 fb = display_state.framebuffer_address;
    g.display_target = fb & display_key_mask;
    draw_fps_overlay(g.rendered_target_valid ? g.rendered_target : 0);
    if (config().controls.keyboard_prompts && !ombrel::prompt_swap_list().empty())
        ombrel::swap_prompt_texts(rt, vblank_count, pad_active());
    const u32 gp = ctx.gpr[reg_gp];
    read_game_values(rt, gp);
    ombrel::glowfield_end_frame(rt, gp, vblank_count, fb);
    const std::unordered_set<u32>& movies = movie_frame_addresses();
    // Dropping the top three address bits lets cached and uncached forms of one buffer match:
    // 0x44000000 is looked up as 0x04000000.
    const bool movie = !movies.empty() && movies.count(fb & 0x1FFFFFFF) != 0;
    if (window_enabled()) window_state().movie_frame.store(movie);

    FrameEnd end;
    // Started after the game reads and text swaps, so `present_us` covers the GPU frame end and
    // presentation, not that work.
    if (switches().frame_time) end.present_start_ns = steady_ns();
    end.gpu = vulkan_ge_end_frame(vblank_count);
    if (vulkan_ge_active()) vulkan_ge_pump_replacement_uploads();
    // Must come before the presentation tests: it sets or ends `gpu_frame_held`, which both the
    // readback and the swapchain hold depend on.
    count_fps(end.gpu);
    // A held GPU frame stays in the window the swapchain owns, as the readback one is shown
    // again on the other path.
    const bool swapchain_holds =
        gpu_frame_held && g.active && g.swapchain_enabled && g.swapchain_handle != VK_NULL_HANDLE;
    // The order matters because `present_readback` draws: it runs only if the swapchain did not
    // present. A held swapchain frame counts as presented although nothing new is drawn, which
    // keeps the software path from replacing it.
    end.presented = swapchain_presents(g) || present_readback(end.gpu) || swapchain_holds;
    return end;
}

void present_frame(Runtime& rt, AllegrexContext& ctx, const DisplayFrame& frame) {
    const FrameEnd end = end_frame_locked(rt, ctx);
    if (!end.presented) {
        // The software image replaces whatever GPU frame was on show, so the hold ends at once and
        // not after its vblank limit.
        gpu_frame_held = false;
        ++software_present_count;
        if (swapchain_presented_once) ++software_after_swapchain_count;
        present_framebuffer(rt, frame);
    } else if (swapchain_presents(vulkan_ge_state())) {
        // A readback, or a frame merely held, can reach this branch's test but fails it, so
        // neither counts as a swapchain present.
        swapchain_presented_once = true;
        ++swapchain_present_count;
    }
    if (end.gpu) dump_gpu_internal_frame();
    if (switches().frame_time)
        frame_time_diag().present_time_ns += steady_ns() - end.present_start_ns;
}

// Makes the current thread run the guest's vblank handler when its wait ends. The caller's own
// context goes on the saved-frame stack, while the thread sleeps with a context that starts at the
// handler.
void enter_vblank_handler(Runtime& rt, AllegrexContext& ctx, KernelThread& t,
                          const SubInterruptHandler& h, u64 wait) {
    ThreadManagerState& tm = thread_manager();
    const i32 uid = tm.current_uid;
    // Saved from `ctx` before the handler's registers are set up; those go into the copy `entry`,
    // so the interrupted context is not mixed with them.
    push_saved_frame(uid, {SavedContextKind::SubInterrupt, resume_at_ra(ctx, 0), {0, 0, 0, 0}, 0});
    AllegrexContext entry = ctx;
    entry.gpr[reg_a0] = vblank_handler_arg0;
    entry.gpr[reg_a1] = h.arg;
    // The handler returns to this small fixed address and not to the guest caller, whose return
    // address is kept in the saved frame.
    entry.gpr[reg_ra] = interrupt_return_address;
    entry.pc = h.handler;
    t.state = ThreadState::Delayed;
    // The sleeping thread's record must be complete before the switch below, which hands `ctx` to
    // another thread.
    t.saved_context = entry;
    t.delay_until = virtual_time_us + wait;
    t.delay_sequence = tm.next_delay_sequence++;
    if (ge_diag_enabled())
        std::fprintf(stderr, "[intr] schedule vblank uid=%d handler=%s resume=%s\n", uid,
                     hex32(h.handler).c_str(), hex32(ctx.gpr[reg_ra]).c_str());
    ctx.gpr[reg_v0] = 0;
    // With no thread to switch to, the guest can make no progress, so the run stops.
    if (!switch_to_next_thread(ctx, "vblank-wait"))
        stop(rt, "PSP scheduler deadlock while waiting for VBlank interrupt");
}

void wait_for_vblank(Runtime& rt, AllegrexContext& ctx) {
    // Taken from the virtual clock, so time the host spent on presenting or pacing does not
    // shorten the guest's wait.
    const u64 wait = vblank_wait_us(virtual_time_us, vblank_period_us());
    KernelThread* t = current_thread();
    if (t == nullptr) {
        ctx.gpr[reg_v0] = vblank_error_no_thread;
        return;
    }
    ctx.gpr[reg_v0] = 0;
    SubInterruptHandler* h = vblank_sub_interrupt();
    if (h != nullptr && h->runnable()) {
        // One branch or the other puts the thread to sleep, never both: the handler path sets the
        // delay itself, so it returns before the plain delay below.
        mark_triggered(*h);
        enter_vblank_handler(rt, ctx, *t, *h, wait);
        return;
    }
    delay_current_thread(rt, ctx, static_cast<u32>(wait), 0);
}

} // namespace

FrameTimeDiag& frame_time_diag() {
    static FrameTimeDiag d;
    return d;
}

u64 parse_stop_vblank(const char* value) {
    if (value == nullptr) return 0;
    // Text that is not a number gives 0, the same as no setting, so a mistyped value never stops
    // the run.
    return parse_unsigned_auto(value).value_or(0);
}

u64 vblank_wait_us(u64 now, u32 period) {
    // The result is 1 to `period`, never 0: on an exact boundary it waits a whole period, so one
    // boundary is not served twice. With 16683, a clock of 20000 waits 13366. `period` must not be
    // 0.
    return period - now % period;
}

void reset_frame_path() {
    vblank_count = 0;
    // Clears `has_previous` too, so the next report only sets a baseline and does not measure
    // across the reset.
    frame_time_diag() = FrameTimeDiag{};
    // The GE's share of the report; its command count is left to run on.
    ge_frame_time().ge_time_ns.store(0);
    ge_frame_time().ge_calls.store(0);
}

void process_vblank(Runtime& rt, AllegrexContext& ctx) {
    // Comes first because the rest uses GE state and counters. On failure the vblank is not
    // counted and the thread is not put to sleep.
    if (!wait_ge_async_idle(rt)) return;
    ++vblank_count;
    const RuntimeConfig& cfg = config();
    take_mouse_camera_motion(cfg.controls.mouse_sensitivity, cfg.controls.invert_camera_y);
    audio_host_pump(virtual_time_us);
    report_realtime_speed();
    // Closes the frame that ended at this vblank, so it must run before this vblank's presentation
    // is timed.
    if (switches().frame_time) frame_time_report();

    // One copy serves both the dump and the presentation, so they use the same framebuffer
    // settings.
    const DisplayFrame frame = current_display_frame();
    dump_frame(rt, frame);
    dump_ram_for_vblank(rt);
    present_frame(rt, ctx, frame);
    frame_limit();

    // The stop checks follow presentation, so the last frame is still shown. Each sets v0 to 0 and
    // returns before `wait_for_vblank`, so no thread switch follows a stop.
    if (window_enabled() && window_state().quit_requested.load()) {
        ctx.gpr[reg_v0] = 0;
        stop(rt, "Display window closed by the user");
        return;
    }
    if (const char* request = platform::stop_request()) {
        ctx.gpr[reg_v0] = 0;
        stop(rt, std::string("Stop requested by ") + request);
        return;
    }
    const u64 stop_at = switches().stop_vblank;
    // With a setting of 600 the run stops after the 600th vblank has been presented; the
    // comparison also holds if the count is already past it.
    if (stop_at != 0 && vblank_count >= stop_at) {
        ctx.gpr[reg_v0] = 0;
        stop(rt, "VBlank diagnostic stop at " + std::to_string(vblank_count));
        return;
    }
    wait_for_vblank(rt, ctx);
}

} // namespace marlix
