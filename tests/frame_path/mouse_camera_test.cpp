/*
 * Feeds mouse counts through the camera conversion and checks the rounded, clamped output and the
 * fraction kept for the next call.
 */
#include "host/input/mouse_camera_input.h"
#include "host/mouse_camera.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// Sensitivity 50 gives 13.75 per count and 100 gives 27.5. The steps share the global carry, so
// their order matters: 1000 x 27.5 - 0.25 is 27499.75. What the clamp cuts off is not carried
// over.
TEST(MouseCamera, ScaledMotionWithCarryAndClamps) {
    const struct {
        i32 dx, dy;
        u32 sensitivity;
        bool invert;
        i32 x, y;
        double carry_x;
    } steps[] = {
        {1, 0, 50, false, 14, 0, -0.25}, // 13.75 rounds to 14
        {0, 0, 50, false, 0, 0, -0.25},  // -0.25 rounds to 0 and stays
        {0, 100, 50, false, 0, -127, -0.25},   {0, 100, 50, true, 0, 127, -0.25},
        {1000, 0, 100, false, 4000, 0, -0.25}, // 27499.75 clamps to 4000
    };
    mouse_camera_carry_x = 0;
    mouse_camera_carry_y = 0;
    for (const auto& s : steps) {
        mouse_camera_accum_x.store(s.dx);
        mouse_camera_accum_y.store(s.dy);
        take_mouse_camera_motion(s.sensitivity, s.invert);
        EXPECT_EQ(mouse_camera_x, s.x) << s.dx;
        EXPECT_EQ(mouse_camera_accum_x.load(), 0);
        EXPECT_EQ(mouse_camera_y, s.y) << s.dy;
        EXPECT_NEAR(mouse_camera_carry_x, s.carry_x, 1e-9);
    }
}

} // namespace
} // namespace marlix
