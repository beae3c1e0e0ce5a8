/*
 * Holds the two motion counters that WindowHandlers::mouse_motion() adds to, both starting at
 * zero.
 */
#include "host/mouse_camera.h"

namespace marlix {

std::atomic<i32> mouse_camera_accum_x{0};
std::atomic<i32> mouse_camera_accum_y{0};

} // namespace marlix
