// The guest's controller: the sceCtrl functions.
//
// There is no sampling thread and no history of samples: every record the guest asks for is
// made on demand from the host pad sample (host/input/host_pad.h), stamped with the virtual
// clock and written straight into guest memory; peek and read are the same. Diagnostic
// controller pulses (diag/ctrl_pulses.h) add buttons and stick positions on chosen vblanks.
// Each buffer read also publishes the right stick and the accelerate and brake bytes for the
// game profile's camera and driving input.
//
// `ControllerState` is reset by profile installation and changed only by the two set
// handlers. Main thread only.
#pragma once

#include "host/input/host_pad.h"
#include "runtime/runtime.h"

namespace marlix {

struct ControllerState {
    u32 sampling_cycle = 0;
    u32 sampling_mode = 0; // 0 digital (sticks read 128), 1 analog
    u32 held_buttons = 0;
    u8 default_lx = 0x80;
    u8 default_ly = 0x80;
    u8 reserved_a = 0x80;
    u8 reserved_b = 0x80;
};

extern ControllerState controller_state;
void reset_controller_state();

// Every buffer read publishes `right_stick_x`, `right_stick_y`, `forward_input_byte` and
// `reverse_input_byte` (host/input/host_pad.h).

inline constexpr u32 ctrl_error_pointer = 0x80000103;
inline constexpr u32 ctrl_error_argument = 0x80000107;
inline constexpr u32 ctrl_max_records = 64;

void ctrl_set_sampling_cycle(Runtime& rt, AllegrexContext& ctx);
void ctrl_get_sampling_cycle(Runtime& rt, AllegrexContext& ctx);
void ctrl_set_sampling_mode(Runtime& rt, AllegrexContext& ctx);
void ctrl_get_sampling_mode(Runtime& rt, AllegrexContext& ctx);
void read_ctrl_buffer(Runtime& rt, AllegrexContext& ctx, bool negative);
void read_ctrl_buffer_positive(Runtime& rt, AllegrexContext& ctx);
void read_ctrl_buffer_negative(Runtime& rt, AllegrexContext& ctx);
void read_ctrl_latch(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix
