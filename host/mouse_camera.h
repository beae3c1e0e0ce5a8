// Raw mouse motion summed for the camera between two vblanks: the window thread adds to it,
// the frame path takes it with an exchange each vblank.
#pragma once

#include "runtime/types.h"

#include <atomic>

namespace marlix {

extern std::atomic<i32> mouse_camera_accum_x;
extern std::atomic<i32> mouse_camera_accum_y;

} // namespace marlix
