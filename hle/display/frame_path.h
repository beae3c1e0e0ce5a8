// The per-vblank frame path: `process_vblank`, the handler of the four sceDisplay vblank waits.
//
// The game waits for the vblank once per frame, so this handler is the frame boundary of the
// whole system. In order, it: waits for the GE to go idle; counts the vblank; turns the mouse
// motion of the frame into camera input; pumps the sound output and writes the per-frame
// reports; under `render_mutex` points the GPU back end at the displayed framebuffer, draws the
// FPS overlay, swaps the button prompts, copies the game values the back end reads, runs the
// game profile's frame work and ends the GPU frame (presenting the readback while a GPU frame
// is held); after the lock presents the guest framebuffer when nothing else did; paces the host
// to the guest clock; and finally blocks the calling thread until the next vblank boundary of
// the virtual clock, either plainly or by running the game's vblank sub-interrupt handler on
// that thread, which returns through guest address 4.
//
// A run ends here when the window was closed, or at the vblank MARLIX_STOP_VBLANK names.
// "Held" GPU frame: after a GPU frame the readback keeps being shown for up to four vblanks
// without one before the software framebuffer takes over.
//
// All of it runs on the main thread inside an HLE call. `reset_frame_path` (profile
// installation) zeroes the vblank count and the frame-time report; the other state lives for
// the process.
#pragma once

#include "runtime/runtime.h"

#include <string>

namespace marlix {

inline constexpr u32 vblank_error_no_thread = 0x80020198;

struct FrameTimeDiag {
    bool has_previous = false;
    u64 last_frame_ns = 0;
    u64 guest_base_us = 0;
    u64 present_time_ns = 0;
    bool has_gpu_stats = false;
};
FrameTimeDiag& frame_time_diag();

extern bool gpu_frame_held;
extern u64 vblanks_since_gpu_frame;
extern bool swapchain_presented_once;

void process_vblank(Runtime& rt, AllegrexContext& ctx);
void reset_frame_path();

// MARLIX_STOP_VBLANK: a whole unsigned number in automatic base, else 0 (off).
u64 parse_stop_vblank(const char* value);

// Microseconds from `now` to the next vblank boundary: 1..period, a full period on a boundary.
u64 vblank_wait_us(u64 now, u32 period);

} // namespace marlix
