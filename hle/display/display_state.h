// The guest's display settings and the sceDisplay functions that read and set them.
//
// `DisplayState` is what the guest has told the display: its mode and size and the framebuffer
// to show. Nothing here touches display hardware; each vblank the frame path copies the record
// into a `DisplayFrame` for presentation. Only the handlers below change it, all on the main
// thread, so it takes no lock. `reset_display_state` (profile installation) gives the power-on
// values.
//
// The vblank arithmetic runs on the virtual clock only: the nominal 59.94 Hz refresh is a
// period of 1,000,980 / rate microseconds (16683 at 60 Hz), the in-vblank window the first
// 43860 / rate microseconds (731) of each period; the vblank count read by the guest is the
// clock at exactly `rate` per second.
#pragma once

#include "host/display_frame.h"
#include "runtime/runtime.h"

namespace marlix {

struct DisplayState {
    u32 mode = 0;
    u32 width = 480;
    u32 height = 272;
    u32 framebuffer_address = 0; // unmasked, as the guest gave it
    u32 stride = 512;
    u32 pixel_format = 3;
    u32 sync_mode = 0;
};

extern DisplayState display_state;

void reset_display_state();
DisplayFrame current_display_frame();

// Guest error codes of this module.
inline constexpr u32 display_error_argument = 0x80000107;
inline constexpr u32 display_error_address = 0x800200D3;

void set_display_mode(Runtime& rt, AllegrexContext& ctx);
void get_display_mode(Runtime& rt, AllegrexContext& ctx);
void set_display_framebuffer(Runtime& rt, AllegrexContext& ctx);
void get_display_framebuffer(Runtime& rt, AllegrexContext& ctx);
void get_display_frame_rate(Runtime& rt, AllegrexContext& ctx);
void get_vblank_count(Runtime& rt, AllegrexContext& ctx);
void in_vblank_interval(Runtime& rt, AllegrexContext& ctx);

// The two vblank rules on a clock value, for a display rate.
u32 vblank_count_at(u64 virtual_us, u32 rate);
bool in_vblank_at(u64 virtual_us, u32 rate);

} // namespace marlix
