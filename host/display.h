// The host display as start-up, the frame path and shutdown see it.
//
// `start_display` prepares the process and the game window before the first frame: scheduling
// hints, the window thread, a note about the monitor's refresh rate, and the GPU presenter when
// the configuration selects it. `present_framebuffer` and `present_image` push one frame down
// the presentation chain (host/presentation.h). `stop_display` ends presentation: the window
// closes at once under MARLIX_WINDOW_HOLD=0, else it stays up under the stopped title until
// the user closes it; either way the window is closed and its thread has ended on return.
// All of it runs on the main thread; the window starts once, from whichever call comes first.
#pragma once

#include "ge/ge_backend.h"
#include "host/display_frame.h"
#include "host/window_state.h"
#include "runtime/runtime.h"

#include <string>

namespace marlix {

void start_display();
void present_framebuffer(Runtime& rt, const DisplayFrame& frame);
void present_image(ByteSpan rgba, u32 width, u32 height);
void stop_display();

// The refresh-rate lines for a display mode of `hz` (empty for 0 or 1 Hz): the rate, marked
// when it is not a multiple of 60, and then the note on uneven frame pacing.
std::string refresh_rate_note(int hz);

// MARLIX_WINDOW_HOLD: the window is held open after the run unless the value is exactly "0".
bool window_hold_value(const char* value);

// Number of vblanks the frame path has processed.
extern u64 vblank_count;

} // namespace marlix
