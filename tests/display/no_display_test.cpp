/*
 * Starts the display with a window requested but neither an X11 nor a Wayland display to open it
 * on, and checks that the failure is reported through the shared window state, that a frame
 * presented afterwards is dropped and that stopping still works.
 */
#include "host/display.h"
#include "runtime/memory.h"
#include "tests/support/scoped_env.h"

#include <chrono>
#include <gtest/gtest.h>

namespace marlix {
namespace {

TEST(NoDisplay, WindowCreationFailsAndTheRunGoesOnWithoutOne) {
    test::ScopedEnv env;
    env.set("MARLIX_WINDOW", "1").set("DISPLAY", nullptr).set("WAYLAND_DISPLAY", nullptr);
    start_display();
    WindowState& ws = window_state();
    EXPECT_EQ(ws.hwnd.load(), nullptr);
    {
        std::unique_lock lock(ws.mutex);
        // Checked without waiting, so start_display() must not return before the outcome is known.
        EXPECT_TRUE(ws.ready);
        // The thread ends right after reporting the failure.
        EXPECT_TRUE(ws.ready_cv.wait_for(lock, std::chrono::seconds(20), [&] { return ws.ended; }));
    }
    Runtime rt;
    present_framebuffer(rt, {0x04000000, 480, 272, 512, 3});
    {
        std::lock_guard lock(ws.mutex);
        EXPECT_EQ(ws.frame_width, 0u);
    }
    stop_display();
}

} // namespace
} // namespace marlix
