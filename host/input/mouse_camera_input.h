// The mouse camera: raw mouse motion summed since the last vblank (host/mouse_camera.h), scaled
// by the sensitivity once per vblank into the camera input the game profile reads. Fractions
// carry over to the next vblank, so slow motion is not lost. Main thread only.
#pragma once

#include "runtime/types.h"

namespace marlix {

extern i32 mouse_camera_x; // -4000..4000
extern i32 mouse_camera_y; // -127..127, positive raw Y gives a negative value unless inverted
extern double mouse_camera_carry_x;
extern double mouse_camera_carry_y;

// Takes the accumulated motion and sets `mouse_camera_x` and `mouse_camera_y`.
void take_mouse_camera_motion(u32 sensitivity, bool invert_y);

} // namespace marlix
