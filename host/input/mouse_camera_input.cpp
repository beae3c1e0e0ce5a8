/*
 * Drains the accumulated mouse motion and scales it into the camera values, keeping the rounding
 * remainder of each axis for the next call.
 */
#include "host/input/mouse_camera_input.h"

#include "host/mouse_camera.h"

#include <algorithm>
#include <cmath>

namespace marlix {

i32 mouse_camera_x = 0;
i32 mouse_camera_y = 0;
double mouse_camera_carry_x = 0.0;
double mouse_camera_carry_y = 0.0;

namespace {

constexpr double motion_gain = 3.3;
constexpr double sensitivity_unit = 12.0;
constexpr double max_x = 4000.0;

// Scaled motion with the carry, rounded half away from zero and clamped to +-4000.
i32 scale_axis(i32 motion, double scale, double& carry) {
    const double v = motion * motion_gain * scale + carry;
    const double r = std::round(v);
    // Taken before clamping, so motion beyond the limit is dropped, not saved up. At sensitivity
    // 12, a motion of 1 gives 3.3: 3 is returned and 0.3 carried, and the next 1 gives 3.6, so 4.
    carry = v - r;
    return static_cast<i32>(std::clamp(r, -max_x, max_x));
}

} // namespace

void take_mouse_camera_motion(u32 sensitivity, bool invert_y) {
    const double scale = sensitivity / sensitivity_unit;
    // The exchange reads and clears in one step, so motion added meanwhile is kept for the next
    // call.
    mouse_camera_x = scale_axis(mouse_camera_accum_x.exchange(0), scale, mouse_camera_carry_x);
    i32 y = std::clamp(scale_axis(mouse_camera_accum_y.exchange(0), scale, mouse_camera_carry_y),
                       -127, 127);
    if (!invert_y) y = -y;
    mouse_camera_y = y;
}

} // namespace marlix
