/*
 * Checks the window rules and the window's event handlers without opening a real window. Some
 * tests call plain functions with tables of inputs. The fixture tests drive a WindowHandlers
 * object by hand, event by event, and read the outcome from the WindowState it writes to or from a
 * small client buffer that paint fills. Paint takes its picture from the presenter when that is
 * ready, else from the frame in WindowState, and leaves the buffer alone while a swapchain owns
 * the window. The two frame sources have a mutex each, and both must be free while the composer
 * draws.
 */
#include "host/display.h"
#include "host/display_size.h"
#include "host/mouse_camera.h"
#include "host/window_logic.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace marlix {
namespace {

// With the default 16x39 frame the largest client area that fits the work area is 1920 - 16 = 1904
// by 1040 - 39 = 1001, the numbers the limited cases below expect.
platform::WindowGeometry desktop(int frame_w = 16, int frame_h = 39) {
    // A 1920x1080 screen with a 40-pixel panel at the bottom.
    return {1920, 1080, 0, 0, 1920, 1040, frame_w, frame_h, 60};
}

TEST(WindowRules, WindowSwitchAndHoldValues) {
    RuntimeConfig loaded;
    loaded.loaded = true;
    RuntimeConfig off = loaded;
    off.display.enabled = false;
    const RuntimeConfig not_loaded;
    // The exact text "0" turns the window off. "00" and "false" are other text and count as on,
    // even against settings that say off. An empty or unset variable falls back to the settings,
    // and settings that were not loaded give no window.
    EXPECT_FALSE(window_enabled_value("0", loaded));
    EXPECT_TRUE(window_enabled_value("00", off));
    EXPECT_TRUE(window_enabled_value("false", off));
    EXPECT_TRUE(window_enabled_value("", loaded));
    EXPECT_FALSE(window_enabled_value("", off));
    EXPECT_FALSE(window_enabled_value(nullptr, not_loaded));
    EXPECT_TRUE(window_enabled_value(nullptr, loaded));

    // Without a display the settings' window gives way and says so; MARLIX_WINDOW=1 is tried.
    const struct {
        const char* env;
        const RuntimeConfig& config;
        // no_display is expected where a window was wanted and no display exists. The rows with
        // off settings or "0" want no window, so they stay quiet, while "1" without a display sets
        // both flags.
        bool display, enabled, no_display;
    } choices[] = {
        {nullptr, loaded, true, true, false}, {nullptr, loaded, false, false, true},
        {nullptr, off, false, false, false},  {"0", loaded, false, false, false},
        {"1", off, false, true, true},        {"1", off, true, true, false},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(testing::Message() << (c.env ? c.env : "(unset)") << " display=" << c.display
                                        << " enabled=" << c.config.display.enabled);
        const WindowChoice w = choose_window(c.env, c.config, c.display);
        EXPECT_EQ(w.enabled, c.enabled);
        EXPECT_EQ(w.no_display, c.no_display);
    }

    EXPECT_TRUE(window_hold_value(nullptr));
    EXPECT_TRUE(window_hold_value("00"));
    EXPECT_TRUE(window_hold_value("false"));
    EXPECT_TRUE(window_hold_value(""));
    EXPECT_FALSE(window_hold_value("0"));
}

TEST(WindowRules, ScaleVariable) {
    // The whole text must be a number in range: 16 is taken, 17 is not, and a trailing "x" or a
    // leading space spoils it. Whatever is refused gives 0, the same as an unset variable.
    const struct {
        const char* value;
        int scale;
    } cases[] = {{"2", 2}, {"16", 16},   {"17", 0}, {"2x", 0}, {"0", 0},
                 {"", 0},  {nullptr, 0}, {"-1", 0}, {" 2", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(parse_window_scale(c.value), c.scale);
    }
}

TEST(WindowRules, ClientSizeFollowsModeScaleAndWorkArea) {
    DisplayConfig psp;
    DisplayConfig custom;
    custom.resolution_mode = DisplayResolutionMode::Custom;
    custom.width = 1280;
    custom.height = 720;
    DisplayConfig desktop_mode;
    desktop_mode.resolution_mode = DisplayResolutionMode::Desktop;
    DisplayConfig fullscreen;
    fullscreen.fullscreen = true;
    const struct {
        const char* name;
        const DisplayConfig& display;
        // A scale of 0 leaves the size to the resolution mode; another value multiplies 480x272
        // and overrides a custom size.
        int scale;
        int w, h, x, y;
        bool full;
    } cases[] = {
        {"psp", psp, 0, 480, 272, 0, 0, false},
        {"scale_2", psp, 2, 960, 544, 0, 0, false},
        {"scale_4_limited_by_work_area", psp, 4, 1904, 1001, 0, 0, false},
        {"custom", custom, 0, 1280, 720, 0, 0, false},
        {"scale_beats_custom", custom, 1, 480, 272, 0, 0, false},
        {"desktop_windowed", desktop_mode, 0, 1904, 1001, 0, 0, false},
        {"fullscreen_ignores_scale", fullscreen, 3, 1920, 1080, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scale 4 asks for 480 * 4 = 1920 by 272 * 4 = 1088, and both sides are cut to 1904x1001
        // separately, so the client area need not keep the 480:272 shape. Fullscreen takes the
        // whole 1920x1080 screen, panel and frame included.
        const platform::WindowPlan p = plan_window(c.display, desktop(), c.scale);
        EXPECT_EQ(p.client_width, c.w);
        EXPECT_EQ(p.client_height, c.h);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.fullscreen, c.full);
        EXPECT_EQ(p.title, "OmbrelNative - Halcyra: Sunmarrow");
    }
    // An unreadable screen still gives a window of at least one pixel.
    const platform::WindowPlan tiny = plan_window(desktop_mode, {}, 0);
    EXPECT_EQ(tiny.client_width, 1);
    EXPECT_EQ(tiny.client_height, 1);
}

TEST(WindowRules, Title) {
    EXPECT_EQ(window_title("booting", 480, 272, UpscaleFilter::Nearest),
              "OmbrelNative - Halcyra: Sunmarrow - booting - 480x272 nearest");
    EXPECT_EQ(
        window_title("vblank 3 | dispatch 4M | pc 0x08804000", 960, 544, UpscaleFilter::Bilinear),
        "OmbrelNative - Halcyra: Sunmarrow - vblank 3 | dispatch 4M | pc 0x08804000 - "
        "960x544 bilinear");
}

// The handlers work on ws and presenter in place, so those two are declared first: members are
// built in order of declaration and destroyed in reverse. GoogleTest makes a new fixture for each
// test, so window state does not carry over between tests.
class WindowEventsTest : public ::testing::Test {
  protected:
    WindowState ws;
    SoftwarePresenter presenter;
    WindowHandlers handlers{ws, {nullptr, &presenter}, 0};
};

TEST_F(WindowEventsTest, CloseOnlyAsksToQuit) {
    handlers.close_requested();
    EXPECT_TRUE(ws.quit_requested.load());
    // ended belongs to the ended() handler; a close request must not set it, since the window is
    // still there.
    EXPECT_FALSE(ws.ended);
}

TEST_F(WindowEventsTest, WheelCountsWholeNotchesAndMotionFeedsTheCamera) {
    handlers.wheel(240);
    handlers.wheel(60);
    handlers.wheel(-130);
    // The expected value counts 120 units to a notch, event by event: 240 gives 2, 60 gives 0 and
    // -130 gives -1. Carrying the 60 over would leave -70 after the last event, no whole notch,
    // and a count of 2.
    EXPECT_EQ(ws.wheel_ticks.load(), 2 - 1);

    // The camera accumulators are globals outside the fixture, so other tests may have moved them;
    // the checks compare against these starting values.
    const i32 cam_x = mouse_camera_accum_x.load(), cam_y = mouse_camera_accum_y.load();
    handlers.mouse_motion(5, -3);
    handlers.mouse_motion(0, 2);
    EXPECT_EQ(ws.raw_dx.load(), 5);
    EXPECT_EQ(ws.raw_dy.load(), -1);
    EXPECT_EQ(ws.raw_packets.load(), 2u);
    EXPECT_EQ(mouse_camera_accum_x.load() - cam_x, 5);
    EXPECT_EQ(mouse_camera_accum_y.load() - cam_y, -1);
}

TEST_F(WindowEventsTest, FocusButtonsAndKeys) {
    handlers.focus_changed(true);
    EXPECT_TRUE(ws.focused.load());
    EXPECT_TRUE(ws.cursor_clipped.load());
    handlers.focus_changed(false);
    EXPECT_FALSE(ws.focused.load());
    EXPECT_FALSE(ws.cursor_clipped.load());

    handlers.mouse_button(platform::mouse_left, true);
    handlers.mouse_button(platform::mouse_middle, true);
    handlers.mouse_button(platform::mouse_left, false);
    // The buttons form a bit mask, so releasing the left one must clear its own bit and leave the
    // middle one set.
    EXPECT_EQ(ws.mouse_buttons.load(), platform::mouse_middle);
    handlers.key('W', true);
    handlers.key(0x20, true);
    handlers.key(0x20, false);
    handlers.key(9999, true); // out of the table: ignored
    EXPECT_TRUE(ws.keys['W'].load());
    EXPECT_FALSE(ws.keys[0x20].load());
}

TEST_F(WindowEventsTest, ResizeRecordsTheLiveOutputSize) {
    handlers.resized(1920, 1080);
    OutputSize live = recorded_output_viewport();
    // The picture keeps the 480:272 shape inside the client area: 1080 * 480 / 272 is about
    // 1905.9, which rounds to 1906 of the 1920 columns.
    EXPECT_EQ(live.width, 1906u);
    EXPECT_EQ(live.height, 1080u);
    // A collapsed window leaves the last size.
    handlers.resized(1920, 10);
    live = recorded_output_viewport();
    EXPECT_EQ(live.width, 1906u);
    handlers.resized(0, 0);
    EXPECT_EQ(recorded_output_viewport().height, 1080u);
}

TEST_F(WindowEventsTest, CreationAndEndAreSignalled) {
    handlers.created(nullptr, {});
    // ready must be set even though the window handle is null, and creation by itself does not
    // count as having the focus.
    EXPECT_TRUE(ws.ready);
    EXPECT_EQ(ws.hwnd.load(), nullptr);
    EXPECT_FALSE(ws.focused.load());
    handlers.ended();
    EXPECT_TRUE(ws.ended);
}

TEST_F(WindowEventsTest, PaintTakesThePresenterFrameWhileItIsReady) {
    std::vector<u32> client(4 * 2, 0xDEADBEEF);
    {
        // Pixels and size change together under the lock, so that a reader cannot pair new pixels
        // with an old size.
        std::lock_guard lock(ws.mutex);
        ws.pixels = {0x111111, 0x222222};
        ws.frame_width = 2;
        ws.frame_height = 1;
    }
    handlers.paint(client.data(), 4, 2, 4);
    EXPECT_EQ(client[0], 0x111111u);
    // The 2x1 frame doubles to fill 4x2, so columns 0 and 1 show the first pixel and columns 2 and
    // 3 the second.
    EXPECT_EQ(client[3], 0x222222u);

    // The frame in ws is still there; a ready presenter must win over it. With stretch set, its
    // single pixel has to cover all eight client pixels.
    presenter.ready = true;
    presenter.frame.pixels = {0x333333};
    presenter.frame.width = 1;
    presenter.frame.height = 1;
    presenter.frame.stretch = true;
    handlers.paint(client.data(), 4, 2, 4);
    for (u32 p : client) EXPECT_EQ(p, 0x333333u);
}

// While the GPU back end's swapchain owns the window, a paint draws nothing and says so, so the
// window's own image is not pushed over the swapchain's.
bool swapchain_owns = false;

TEST_F(WindowEventsTest, PaintDrawsNothingWhileASwapchainOwnsTheWindow) {
    // The callback reads the flag at namespace scope, so one handlers object sees the ownership
    // change between two paints.
    WindowHandlers owned{ws, {[] { return swapchain_owns; }, &presenter}, 0};
    {
        std::lock_guard lock(ws.mutex);
        ws.pixels = {0x111111};
        ws.frame_width = 1;
        ws.frame_height = 1;
    }
    std::vector<u32> client(4, 0xDEADBEEF);
    swapchain_owns = true;
    // The false result tells the caller that nothing was drawn, and the untouched fill value
    // proves it.
    EXPECT_FALSE(owned.paint(client.data(), 2, 2, 2));
    for (u32 p : client) EXPECT_EQ(p, 0xDEADBEEFu);
    swapchain_owns = false;
    EXPECT_TRUE(owned.paint(client.data(), 2, 2, 2));
    EXPECT_EQ(client[0], 0x111111u);
}

// What the composer saw of the locks: another thread could take both while it drew.
struct LockProbe {
    // The composer is passed as a static function with no object behind it, so what it needs sits
    // in static members, which the test must point at its fixture before the first paint.
    static inline WindowState* ws = nullptr;
    static inline SoftwarePresenter* presenter = nullptr;
    static inline int composed = 0;
    static inline int locks_free = 0;
    static bool can_lock(std::mutex& m) {
        bool locked = false;
        // A thread that already owns a std::mutex may not call try_lock on it, so the attempt runs
        // on another thread. The join comes before locked is read, which keeps the two threads
        // from racing on it.
        std::thread([&] {
            locked = m.try_lock();
            if (locked) m.unlock();
        }).join();
        return locked;
    }
    static void compose(const TextTarget& t, const ComposeFrame& f, std::string_view status) {
        ++composed;
        if (can_lock(ws->mutex) && can_lock(presenter->mutex)) ++locks_free;
        // Passing the call on to the real composer keeps the pixel checks meaningful.
        compose_client_image(t, f, status);
    }
};

TEST_F(WindowEventsTest, PaintComposesWithNoFrameLockHeld) {
    LockProbe::ws = &ws;
    LockProbe::presenter = &presenter;
    // The third hook replaces the composer. If paint still held a frame mutex when calling it, the
    // probe's try_lock would fail and locks_free would fall behind composed.
    WindowHandlers probed{ws, {nullptr, &presenter, LockProbe::compose}, 0};
    std::vector<u32> client(4 * 2, 0xDEADBEEF);
    probed.paint(client.data(), 4, 2, 4); // the status, before any frame
    {
        std::lock_guard lock(ws.mutex);
        ws.pixels = {0x111111, 0x222222};
        ws.frame_width = 2;
        ws.frame_height = 1;
    }
    probed.paint(client.data(), 4, 2, 4);
    EXPECT_EQ(client[3], 0x222222u);
    {
        std::lock_guard lock(presenter.mutex);
        presenter.ready = true;
        presenter.frame.pixels = {0x333333};
        presenter.frame.width = 1;
        presenter.frame.height = 1;
        presenter.frame.stretch = true;
    }
    probed.paint(client.data(), 4, 2, 4);
    EXPECT_EQ(client[3], 0x333333u);
    // One composition for the status, one for the frame in ws and one for the presenter's frame.
    EXPECT_EQ(LockProbe::composed, 3);
    EXPECT_EQ(LockProbe::locks_free, 3);
}

TEST_F(WindowEventsTest, AStoppedGameNoLongerHoldsThePointer) {
    handlers.focus_changed(true);
    EXPECT_TRUE(ws.cursor_clipped.load());
    ws.stopped.store(true);
    // Losing and regaining the focus makes the handler decide afresh about clipping; with stopped
    // set it must record the focus but leave the pointer free, and a window move must not clip it
    // either.
    handlers.focus_changed(false);
    handlers.focus_changed(true);
    EXPECT_TRUE(ws.focused.load());
    EXPECT_FALSE(ws.cursor_clipped.load());
    handlers.moved();
    EXPECT_FALSE(ws.cursor_clipped.load());
}

TEST_F(WindowEventsTest, MovieFramesKeepTheirAspectWhateverTheSetting) {
    ws.display.aspect_ratio = AspectMode::Stretch;
    {
        std::lock_guard lock(ws.mutex);
        ws.pixels = {0x444444};
        ws.frame_width = 1;
        ws.frame_height = 1;
    }
    std::vector<u32> client(3, 0xDEADBEEF);
    // Under Stretch the 1x1 frame fills all three columns. As a movie frame it keeps its shape, so
    // it sits in the middle column and column 0 turns black.
    handlers.paint(client.data(), 3, 1, 3);
    EXPECT_EQ(client[0], 0x444444u);
    ws.movie_frame.store(true);
    handlers.paint(client.data(), 3, 1, 3);
    EXPECT_EQ(client[0], 0u);
    EXPECT_EQ(client[1], 0x444444u);
}

TEST_F(WindowEventsTest, ASwapchainOwnsTheSurface) {
    WindowHandlers owned{ws, {[] { return true; }, &presenter}, 0};
    std::vector<u32> client(4, 0xDEADBEEF);
    // No frame has been set here, so this also shows that the status picture is held back while
    // the swapchain owns the window.
    owned.paint(client.data(), 2, 2, 2);
    for (u32 p : client) EXPECT_EQ(p, 0xDEADBEEFu);
}

TEST(RefreshNote, EvenRatesPrintOnlyTheRate) {
    // A rate within one of a multiple of 60 counts as even: 59 is close to 60 and 121 to 120,
    // while 144 lies 24 above 120. Rates of 0 and 1 print nothing at all.
    const struct {
        int hz;
        const char* first_line; // nullptr: nothing printed
        bool note;
    } cases[] = {
        {144, "Display refresh:      144 Hz (not a multiple of 60)\n", true},
        {59, "Display refresh:      59 Hz\n", false},
        {121, "Display refresh:      121 Hz\n", false},
        {240, "Display refresh:      240 Hz\n", false},
        {30, "Display refresh:      30 Hz (not a multiple of 60)\n", true},
        {29, "Display refresh:      29 Hz (not a multiple of 60)\n", true},
        {1, nullptr, false},
        {0, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        const std::string text = refresh_rate_note(c.hz);
        if (c.first_line == nullptr) {
            EXPECT_TRUE(text.empty());
            continue;
        }
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind(c.first_line, 0), 0u) << text;
        EXPECT_EQ(text.find("  note: the game runs at 60 fps.") != std::string::npos, c.note);
        // The note adds three lines to the line with the rate.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.note ? 4 : 1);
    }
}

} // namespace
} // namespace marlix
