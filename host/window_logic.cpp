/*
 * Works out the window's size and title and turns window events into changes of WindowState.
 * plan() settles the client size, created() publishes the handle and wakes the threads waiting for
 * it, and ended() withdraws the handle and wakes them again. In between, input events update
 * atomics that other threads read, while focus, move, motion and timer events keep the pointer
 * hold in step with the window. paint() first copies the frame under its owner's lock, then
 * composes it with no lock held.
 */
#include "host/window_logic.h"

#include "host/display_size.h"
#include "host/mouse_camera.h"
#include "host/window_composer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace marlix {

int parse_window_scale(const char* value) {
    if (value == nullptr || *value == '\0') return 0;
    const char* end = value + std::strlen(value);
    int n = 0;
    const auto [last, ec] = std::from_chars(value, end, n, 10);
    // The whole string must be a number: "4" gives 4, while "4x", " 4", "0" and "17" give 0. A
    // value too large for int sets ec and gives 0 as well.
    if (ec != std::errc{} || last != end || n < 1 || n > 16) return 0;
    return n;
}

platform::WindowPlan plan_window(const DisplayConfig& display, const platform::WindowGeometry& g,
                                 int scale) {
    const int screen_w = std::max(1, g.screen_width);
    const int screen_h = std::max(1, g.screen_height);
    int w = 480, h = 272;
    if (display.fullscreen || display.resolution_mode == DisplayResolutionMode::Desktop) {
        w = screen_w;
        h = screen_h;
    } else if (display.resolution_mode == DisplayResolutionMode::Custom) {
        // The cap keeps the cast to int positive.
        w = static_cast<int>(std::min<u32>(display.width, 1u << 30));
        h = static_cast<int>(std::min<u32>(display.height, 1u << 30));
    }
    if (display.fullscreen) return {window_base_title, 0, 0, w, h, true};
    // A set scale replaces the Desktop and Custom sizes, but not fullscreen, which has already
    // returned.
    if (scale != 0) {
        w = 480 * scale;
        h = 272 * scale;
    }
    // A work area the platform could not read counts as the whole screen.
    const int work_w = g.work_width > 0 ? g.work_width : screen_w;
    const int work_h = g.work_height > 0 ? g.work_height : screen_h;
    // Leaves room for the window's frame. With a work area of 1920x1040 and a frame of 16x39,
    // scale 3 stays 1440x816, while scale 4 is cut from 1920x1088 to 1904x1001. The inner max
    // keeps the size at least 1.
    w = std::min(w, std::max(1, work_w - g.frame_width));
    h = std::min(h, std::max(1, work_h - g.frame_height));
    return {window_base_title, g.work_x, g.work_y, w, h, false};
}

std::string window_title(const std::string& status, i32 client_width, i32 client_height,
                         UpscaleFilter filter) {
    return std::string(window_base_title) + " - " + status + " - " + std::to_string(client_width) +
           "x" + std::to_string(client_height) +
           (filter == UpscaleFilter::Bilinear ? " bilinear" : " nearest");
}

// An empty client area is skipped, so the last recorded viewport stays in force.
void track_client_size(const DisplayConfig& display, int client_width, int client_height) {
    if (client_width <= 0 || client_height <= 0) return;
    const OutputSize internal = internal_render_size(config().rendering);
    const ViewportRect vp = fit_viewport(
        static_cast<u32>(client_width), static_cast<u32>(client_height), internal.width,
        internal.height, display.aspect_ratio == AspectMode::Stretch, display.integer_scale);
    const u32 vw = static_cast<u32>(std::max(vp.width, 1));
    const u32 vh = static_cast<u32>(std::max(vp.height, 1));
    record_output_viewport(vw, vh);
}

platform::WindowPlan WindowHandlers::plan(const platform::WindowGeometry& geometry) {
    const platform::WindowPlan p = plan_window(ws_.display, geometry, scale_);
    // timer() later puts these stored sizes in the title.
    ws_.client_width.store(p.client_width);
    ws_.client_height.store(p.client_height);
    return p;
}

void WindowHandlers::created(platform::NativeWindow* window, const platform::WindowGeometry& g) {
    ws_.refresh_hz.store(g.refresh_hz);
    // The handle is stored before ready is set, so a thread woken by ready finds it. Null is
    // stored too, and ready is still set, so that a failed creation ends the wait.
    ws_.hwnd.store(window);
    if (window != nullptr) {
        ws_.focused.store(true);
        platform::confine_cursor(window, true);
        ws_.cursor_clipped.store(true);
    }
    {
        // Set under the mutex so that a waiter cannot check the flag and then miss the
        // notification.
        std::lock_guard lock(ws_.mutex);
        ws_.ready = true;
    }
    ws_.ready_cv.notify_all();
}

void WindowHandlers::close_requested() {
    ws_.quit_requested.store(true);
}

namespace {

// No key-up or button-up arrives once the focus has gone, so everything held is let go.
void release_held_input(WindowState& ws) {
    for (auto& key : ws.keys) key.store(false);
    ws.mouse_buttons.store(0);
}

} // namespace

void WindowHandlers::focus_changed(bool focused) {
    ws_.focused.store(focused);
    if (!focused) release_held_input(ws_);
    // Focus alone does not bring the hold back once the game has stopped.
    const bool confine = focused && !ws_.stopped.load();
    platform::confine_cursor(ws_.hwnd.load(), confine);
    ws_.cursor_clipped.store(confine);
}

void WindowHandlers::resized(int client_width, int client_height) {
    track_client_size(ws_.display, client_width, client_height);
    moved();
}

// Confines the pointer again even when cursor_clipped is already set, since the area it was held
// to has moved or changed size.
void WindowHandlers::moved() {
    if (!ws_.focused.load() || ws_.stopped.load()) return;
    platform::confine_cursor(ws_.hwnd.load(), true);
    ws_.cursor_clipped.store(true);
}

void WindowHandlers::wheel(int delta) {
    // Counts whole steps of 120: a delta of 240 adds 2 and -120 takes 1 away.
    ws_.wheel_ticks.fetch_add(delta / 120);
}

void WindowHandlers::mouse_motion(int dx, int dy) {
    ws_.raw_dx.fetch_add(dx);
    ws_.raw_dy.fetch_add(dy);
    // The camera sums are kept apart from raw_dx and raw_dy, so taking one pair does not disturb
    // the other.
    if (dx != 0) mouse_camera_accum_x.fetch_add(dx);
    if (dy != 0) mouse_camera_accum_y.fetch_add(dy);
    ws_.raw_packets.fetch_add(1);
    // Motion also serves as a check on the hold, so a change is noticed without waiting for the
    // timer.
    clip_cursor_to_client(ws_.hwnd.load());
}

// The button is a bit mask, and the atomic or/and touch only its bits: with 3 held, releasing 1
// leaves 2.
void WindowHandlers::mouse_button(u32 button, bool down) {
    if (down)
        ws_.mouse_buttons.fetch_or(button);
    else
        ws_.mouse_buttons.fetch_and(~button);
}

void WindowHandlers::key(int code, bool down) {
    // Code 0 and codes beyond the array are ignored.
    if (code > 0 && code < static_cast<int>(ws_.keys.size())) ws_.keys[code].store(down);
}

void WindowHandlers::timer(platform::NativeWindow* window) {
    // Comes before the stopped check so that the pointer is let go after the game has stopped.
    clip_cursor_to_client(window);
    if (ws_.stopped.load()) return;
    std::string status;
    {
        // Only the copy is made under the lock; the title is built and posted after it is
        // released.
        std::lock_guard lock(ws_.mutex);
        status = ws_.status;
    }
    platform::post_window_title(window,
                                window_title(status, ws_.client_width.load(),
                                             ws_.client_height.load(), ws_.display.upscale_filter));
}

// The pointer is held while the window is in front and the game runs; once the game has
// stopped, the player needs it for the rest of the desktop.
void WindowHandlers::clip_cursor_to_client(platform::NativeWindow* window) {
    const bool in_front = platform::window_in_front(window);
    if (in_front) ws_.focused.store(true);
    const bool hold = in_front && !ws_.stopped.load();
    // Acts only when the hold changes. A stopped game still in front gives up the pointer but
    // keeps its focus and held input; a window no longer in front loses all three.
    if (hold == ws_.cursor_clipped.load()) return;
    if (!in_front) {
        ws_.focused.store(false);
        release_held_input(ws_);
    }
    platform::confine_cursor(window, hold);
    ws_.cursor_clipped.store(hold);
}

bool WindowHandlers::take_paint_frame() {
    if (sources_.swapchain_owns_surface != nullptr && sources_.swapchain_owns_surface())
        return false;
    // Cleared first, so text is left over only when the hand-off branch finds no frame.
    paint_status_.clear();
    if (SoftwarePresenter* p = sources_.presenter) {
        // This lock ends with its block, before the window's mutex is taken, so the two are not
        // held together.
        std::lock_guard lock(p->mutex);
        if (p->ready) {
            const SoftwarePresenterFrame& f = p->frame;
            paint_pixels_.assign(f.pixels.begin(), f.pixels.end());
            // The pointer leads into paint_pixels_ and holds until the next call refills that
            // vector.
            paint_frame_ = {paint_pixels_.empty() ? nullptr : paint_pixels_.data(),
                            f.width,
                            f.height,
                            f.stretch,
                            f.integer_scale,
                            f.bilinear};
            return true;
        }
    }
    std::lock_guard lock(ws_.mutex);
    const u64 count = u64{ws_.frame_width} * ws_.frame_height;
    // Before the first frame the count is 0, so pixels stays null and compose draws the status
    // instead.
    const bool has_frame = count != 0 && ws_.pixels.size() >= count;
    if (has_frame)
        paint_pixels_.assign(ws_.pixels.begin(), ws_.pixels.begin() + static_cast<i64>(count));
    else
        paint_status_ = ws_.status;
    const DisplayConfig& d = ws_.display;
    paint_frame_ = {has_frame ? paint_pixels_.data() : nullptr,
                    ws_.frame_width,
                    ws_.frame_height,
                    !ws_.movie_frame.load() && d.aspect_ratio == AspectMode::Stretch,
                    d.integer_scale,
                    d.upscale_filter == UpscaleFilter::Bilinear};
    return true;
}

bool WindowHandlers::paint(u32* pixels, int width, int height, int pitch) {
    if (!take_paint_frame()) return false;
    sources_.compose({pixels, width, height, pitch}, paint_frame_, paint_status_);
    return true;
}

void WindowHandlers::ended() {
    // The handle goes first, so frames presented from now on find null and are dropped.
    ws_.hwnd.store(nullptr);
    ws_.focused.store(false);
    ws_.cursor_clipped.store(false);
    {
        std::lock_guard lock(ws_.mutex);
        ws_.ended = true;
    }
    ws_.ready_cv.notify_all();
}

} // namespace marlix
