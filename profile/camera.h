// The camera stick and the modern control scheme, as the translated camera and driving code
// calls them.
//
// The handheld has one analog stick; on the PC a second one (the game pad's right stick, or the
// mouse) turns the camera, and the modern scheme moves the drive inputs to other slots of the
// game's pad state. The translated code of the game's camera and driving routines calls these
// functions directly at the instructions concerned and uses their plain results; none of them
// touches the guest context. Their inputs are the settings, published before guest code runs,
// and the pad and mouse values the controller and vblank paths publish.
//
// The camera-stick and modern-scheme decisions are taken on first use and kept for the run. The
// three trace functions write "[camera]" lines when MARLIX_CAMERA_DIAG is set (any value), each
// reading the variable on its own first call; `camera_axis_y` writes one too.
#pragma once

#include "runtime/config/config.h"
#include "runtime/types.h"

namespace ombrel {

using marlix::i32;
using marlix::u32;
using marlix::u64;
using marlix::u8;

// Guest pad-state offsets of the forward and reverse halfwords.
inline constexpr i32 classic_forward_slot = 42;
inline constexpr i32 classic_reverse_slot = 38;
inline constexpr i32 modern_forward_slot = 14;
inline constexpr i32 modern_reverse_slot = 10;

// pi/180 in single precision.
inline constexpr float degrees_to_radians = 0.017453292f;

bool camera_stick_enabled();
i32 camera_axis_x();
i32 camera_axis_y();
float ped_camera_up_limit_radians();
// kind: 0 enter horizontal, 1 read horizontal, 2 enter vertical, 3 read vertical.
void trace_camera_read(i32 kind);
void trace_camera_y(i32 value);
void trace_pad_mode(i32 mode);
i32 modern_controls_slot_a();
i32 modern_controls_slot_b();
u8 forward_input_held();
u8 reverse_input_held();
void mark_drive_input_poll();

// The decisions as one settings record gives them, before caching.
bool camera_stick_setting(const marlix::RuntimeConfig& config);
bool modern_scheme_setting(const marlix::RuntimeConfig& config);

} // namespace ombrel
