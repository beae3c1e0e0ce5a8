#include "hle/ctrl/controller.h"
#include "host/display.h"
#include "host/input/host_pad.h"
#include "host/input/mouse_camera_input.h"
#include "host/mouse_camera.h"
#include "platform/linux/native_window.h"
#include "runtime/memory.h"
#include "tests/support/eventually.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scoped_env.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace marlix {
namespace {

using test::eventually;

bool xdotool(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

constexpr u32 buffer = 0x08810000;

// Sends a pointer action until the window has it. Under the virtual display a press sent soon
// after the window took the pointer is now and then not delivered at all (about one run in
// twenty of the click test alone), so each try waits two seconds and the action is sent again,
// `undo` first (a release of the press that was not seen).
bool until_seen(const std::string& action, const std::string& undo,
                const std::function<bool()>& seen) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!xdotool(action)) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            if (seen()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!undo.empty()) xdotool(undo);
    }
    return false;
}

class InputThroughTheWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* d = std::getenv("DISPLAY");
        if (d == nullptr || *d == '\0') return;
        static test::ScopedEnv env{"MARLIX_WINDOW", "1"};
        start_display();
        window = window_state().hwnd.load();
        if (window != nullptr)
            xdotool("windowfocus --sync " + std::to_string(window->x11_window.load()));
    }
    void SetUp() override {
        if (window == nullptr) GTEST_SKIP() << "no display server";
        reset_controller_state();
        ASSERT_TRUE(eventually([] { return window_state().focused.load(); }));
    }
    // One record through sceCtrlPeekBufferPositive in analog mode.
    void peek() {
        ctx.gpr[reg_a0] = 1;
        ctrl_set_sampling_mode(rt, ctx);
        ctx.gpr[reg_a0] = buffer;
        ctx.gpr[reg_a1] = 1;
        read_ctrl_buffer_positive(rt, ctx);
    }
    u32 buttons() { return load32(rt, buffer + 4); }
    u8 ly() { return load8(rt, buffer + 9); }

    static inline platform::NativeWindow* window = nullptr;
    Runtime rt;
    AllegrexContext& ctx = rt.context;
};

TEST_F(InputThroughTheWindow, AHeldKeyMovesTheStickInABufferRecord) {
    ASSERT_TRUE(xdotool("keydown w"));
    EXPECT_TRUE(eventually([&] {
        peek();
        return ly() == 1;
    }));
    EXPECT_EQ(forward_input_byte, 1);
    ASSERT_TRUE(xdotool("keyup w"));
    EXPECT_TRUE(eventually([&] {
        peek();
        return ly() == 128;
    }));
}

TEST_F(InputThroughTheWindow, AClickAndTheWheelArrive) {
    // A click goes to the window under the pointer, wherever the server put the window.
    ASSERT_TRUE(xdotool("mousemove --sync --window " + std::to_string(window->x11_window.load()) +
                        " 20 20"));
    EXPECT_TRUE(until_seen("mousedown 1", "mouseup 1", [&] {
        peek();
        return (buttons() & psp_button::circle) != 0;
    }));
    ASSERT_TRUE(xdotool("mouseup 1"));
    // One notch away from the user.
    EXPECT_TRUE(until_seen("click 4", "", [&] {
        peek();
        return (buttons() & psp_button::left) != 0;
    }));
}

TEST_F(InputThroughTheWindow, RelativeMotionReachesTheMouseCamera) {
    mouse_camera_accum_x.store(0);
    ASSERT_TRUE(xdotool("mousemove_relative -- 40 0"));
    EXPECT_TRUE(eventually([] { return mouse_camera_accum_x.load() != 0; }));
    take_mouse_camera_motion(50, false);
    EXPECT_GT(mouse_camera_x, 0);
}

// Last: the close request stays set for the rest of the process.
TEST_F(InputThroughTheWindow, ClosingTheWindowStopsTheRunAtTheNextVblankWait) {
    test::ScopedEnv no_pacing("MARLIX_FRAME_LIMIT", "0");
    test::KernelFixture fx;
    EXPECT_EQ(fx.call("sceDisplay", 0x984C27E7), 0u);
    EXPECT_FALSE(fx.rt().stopped);
    window_state().quit_requested.store(true);
    fx.ctx().gpr[reg_v0] = 7;
    EXPECT_EQ(fx.call("sceDisplay", 0x984C27E7), 0u);
    EXPECT_TRUE(fx.rt().stopped);
    EXPECT_EQ(fx.rt().stop_reason, "Display window closed by the user");
}

} // namespace
} // namespace marlix
