#include "host/display.h"
#include "platform/window_probe.h"
#include "runtime/memory.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace marlix {
namespace {

using test::eventually;

bool display_present() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

platform::NativeWindow* open_window(int width, int height) {
    RuntimeConfig& c = config();
    c.display.resolution_mode = DisplayResolutionMode::Custom;
    c.display.width = static_cast<u32>(width);
    c.display.height = static_cast<u32>(height);
    start_display();
    return window_state().hwnd.load();
}

bool title_contains(platform::NativeWindow* w, const std::string& part) {
    std::string title;
    return platform::window_title_on_display(w, title) && title.find(part) != std::string::npos;
}

constexpr u32 stripe_colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// A 480x272 8888 framebuffer of four vertical stripes, 120 pixels each.
DisplayFrame write_stripes(Runtime& rt) {
    constexpr u32 base = 0x04000000;
    for (u32 y = 0; y < 272; ++y)
        for (u32 x = 0; x < 480; ++x) {
            const u32 rgb = stripe_colours[x / 120];
            // Guest 8888 words hold red in the low byte.
            const u32 word =
                ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
            store32(rt, base + (y * 512 + x) * 4, word);
        }
    return {base, 480, 272, 512, 3};
}

class WindowOnDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!display_present()) GTEST_SKIP() << "no display server";
        // A process has one window; ctest runs each test in a process of its own.
        WindowState& ws = window_state();
        std::lock_guard lock(ws.mutex);
        if (ws.ended) GTEST_SKIP() << "this process's window is already closed";
    }
    test::ScopedEnv env{"MARLIX_WINDOW", "1"};
};

TEST_F(WindowOnDisplay, ShowsTheStatusThenAHandedOffFrameFittedWithBlackBars) {
    platform::NativeWindow* w = open_window(640, 480);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(eventually([&] { return title_contains(w, " - booting - 640x480 nearest"); }));

    platform::CapturedImage shot;
    const auto shows = [&](u32 x, u32 y, u32 rgb) {
        return platform::capture_window(w, shot) && shot.width == 640 && shot.height == 480 &&
               shot.pixels[y * 640 + x] == rgb;
    };
    // The status text sits on the middle row; search that row for its grey.
    ASSERT_TRUE(eventually([&] {
        if (!platform::capture_window(w, shot) || shot.height != 480) return false;
        for (int y = 230; y < 250; ++y)
            for (int x = 0; x < 640; ++x)
                if (shot.pixels[y * 640 + x] == 0xC8C8C8) return true;
        return false;
    }));
    EXPECT_EQ(shot.pixels[0], 0u);

    Runtime rt;
    present_framebuffer(rt, write_stripes(rt));
    // 480x272 in 640x480 keeps its aspect: 640x363 at y 58.
    ASSERT_TRUE(eventually([&] { return shows(80, 240, 0xFF0000); }));
    const struct {
        u32 x, y, rgb;
    } samples[] = {
        {80, 240, 0xFF0000}, {240, 240, 0x00FF00}, {400, 240, 0x0000FF}, {560, 240, 0xFFFFFF},
        {80, 58, 0xFF0000},  {560, 420, 0xFFFFFF}, {320, 0, 0},          {320, 57, 0},
        {320, 421, 0},       {320, 479, 0},
    };
    for (const auto& s : samples)
        EXPECT_EQ(shot.pixels[s.y * 640 + s.x], s.rgb) << s.x << "," << s.y;
}

TEST_F(WindowOnDisplay, CloseRequestLeavesTheWindowAndStopClosesIt) {
    test::ScopedEnv hold("MARLIX_WINDOW_HOLD", "0");
    platform::NativeWindow* w = open_window(480, 272);
    ASSERT_NE(w, nullptr);
    WindowState& ws = window_state();
    ASSERT_TRUE(eventually([&] {
        platform::CapturedImage shot;
        return platform::capture_window(w, shot);
    }));
    ASSERT_TRUE(platform::send_close_request(w));
    ASSERT_TRUE(eventually([&] { return ws.quit_requested.load(); }));
    EXPECT_EQ(ws.hwnd.load(), w);
    platform::CapturedImage shot;
    EXPECT_TRUE(platform::capture_window(w, shot));

    stop_display();
    EXPECT_EQ(ws.hwnd.load(), nullptr);
    EXPECT_FALSE(platform::capture_window(w, shot));
    // Late requests to a closed window are harmless.
    platform::post_window_repaint(w);
    platform::post_window_title(w, "late");
}

// While the game runs the window holds the pointer; once it has stopped, the player gets the
// pointer back for the rest of the desktop.
TEST_F(WindowOnDisplay, HeldWindowShowsTheStoppedTitleUntilTheUserClosesIt) {
    test::ScopedEnv hold("MARLIX_WINDOW_HOLD", nullptr);
    platform::NativeWindow* w = open_window(480, 272);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(eventually(platform::pointer_held));
    std::thread stopper(stop_display);
    const bool titled = eventually([&] {
        std::string title;
        return platform::window_title_on_display(w, title) &&
               title == "OmbrelNative - stopped (close this window)";
    });
    // The stopped title survives the periodic title update.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(title_contains(w, "stopped (close this window)"));
    EXPECT_NE(window_state().hwnd.load(), nullptr);
    EXPECT_TRUE(eventually([] { return !platform::pointer_held(); }));
    platform::send_close_request(w);
    stopper.join();
    EXPECT_TRUE(titled);
    EXPECT_EQ(window_state().hwnd.load(), nullptr);
}

} // namespace
} // namespace marlix
