// The game window as the host's windowing layer provides it.
//
// One thread owns a window: `run_window` initialises the windowing system on the calling
// thread, creates the window, hands every event to a `WindowEvents` on that same thread, and
// when the window is closed (by `post_window_close`) destroys it and shuts the windowing
// system down before returning. Other threads talk to a window only through the `post_*`
// functions and `window_client_size`, which are safe from any thread at any time, also after
// the window is gone: a `NativeWindow` is never freed.
#pragma once

#include <cstdint>
#include <string>

namespace marlix::platform {

struct NativeWindow;

struct WindowGeometry {
    int screen_width;
    int screen_height;
    // The usable part of the screen (without panels), and the window frame's thickness.
    int work_x, work_y, work_width, work_height;
    int frame_width, frame_height;
    int refresh_hz; // 0 when unknown
};

struct WindowPlan {
    std::string title;
    int x, y;
    int client_width, client_height;
    bool fullscreen;
};

// Mouse buttons as a bit mask.
inline constexpr std::uint32_t mouse_left = 0x01;
inline constexpr std::uint32_t mouse_right = 0x02;
inline constexpr std::uint32_t mouse_middle = 0x04;

// Everything the window reports, called on the window's own thread.
class WindowEvents {
  public:
    virtual ~WindowEvents() = default;
    virtual WindowPlan plan(const WindowGeometry& geometry) = 0;
    // The window exists (or, with null, could not be created: nothing follows but `ended`).
    virtual void created(NativeWindow* window, const WindowGeometry& geometry) = 0;
    virtual void close_requested() = 0;
    virtual void focus_changed(bool focused) = 0;
    virtual void resized(int client_width, int client_height) = 0;
    virtual void moved() = 0;
    // Wheel motion in 120ths of a notch, positive away from the user.
    virtual void wheel(int delta) = 0;
    virtual void mouse_motion(int dx, int dy) = 0;
    virtual void mouse_button(std::uint32_t button, bool down) = 0;
    // Keys by the virtual-key codes of the input tables (letters 'A'..'Z', digits, 0x20 space,
    // 0x0D enter, 0x1B escape, 0x09 tab, 0x25..0x28 arrows, 0xA0/0xA1 shifts, 0x78 F9).
    virtual void key(int code, bool down) = 0;
    // Every 250 ms.
    virtual void timer(NativeWindow* window) = 0;
    // Draw the whole client area: `pixels` holds height rows of `pitch` words, 0x00RRGGBB.
    // False when nothing was drawn: the window's image is then left as it is (a GPU swapchain
    // presents into it).
    virtual bool paint(std::uint32_t* pixels, int width, int height, int pitch) = 0;
    virtual void ended() = 0;
};

// Whether there is a desktop display to open a window on at all.
bool display_available();

void run_window(WindowEvents& events);

void post_window_repaint(NativeWindow* window);
void post_window_title(NativeWindow* window, const std::string& title);
void post_window_close(NativeWindow* window);
// The live client size (0 x 0 once the window is gone).
void window_client_size(NativeWindow* window, int& width, int& height);

// On the window's thread: whether it is the active, unminimised window, and holding the
// pointer inside it (hidden, reporting relative motion) or letting it go.
bool window_in_front(NativeWindow* window);
void confine_cursor(NativeWindow* window, bool confine);

} // namespace marlix::platform
