/*
 * Runs the program's SDL window on one thread and lets other threads reach it by posted events.
 * run_window creates the window, hands it to the WindowEvents callbacks, stays in event_loop until
 * a close event arrives, then tears everything down. handle_event turns SDL input into callbacks,
 * and paint asks the callbacks for pixels. The post functions go through push, which queues an
 * event just while the window is open. The size and the flags that cross threads are atomics; the
 * title and event numbers are set under the window's mutex.
 */
#include "platform/linux/native_window.h"
#include "platform/linux/sdl_pad.h"
#include "platform/linux/x11_errors.h"
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace marlix::platform {

namespace {

constexpr Uint32 timer_period_ms = 250;

// Scancodes name key positions, so the result does not follow the keyboard layout. Letters and
// digits return their ASCII character; 0 means the key has no code here and handle_event drops it.
int key_code(SDL_Scancode scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return 'A' + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return '1' + (scancode - SDL_SCANCODE_1);
    switch (scancode) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_SPACE: return 0x20;
    case SDL_SCANCODE_RETURN: return 0x0D;
    case SDL_SCANCODE_ESCAPE: return 0x1B;
    case SDL_SCANCODE_TAB: return 0x09;
    case SDL_SCANCODE_LEFT: return 0x25;
    case SDL_SCANCODE_UP: return 0x26;
    case SDL_SCANCODE_RIGHT: return 0x27;
    case SDL_SCANCODE_DOWN: return 0x28;
    case SDL_SCANCODE_LSHIFT: return 0xA0;
    case SDL_SCANCODE_RSHIFT: return 0xA1;
    case SDL_SCANCODE_LALT: return 0xA4;
    case SDL_SCANCODE_RALT: return 0xA5;
    case SDL_SCANCODE_F9: return 0x78;
    default: return 0;
    }
}

std::uint32_t button_bit(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return mouse_left;
    case SDL_BUTTON_RIGHT: return mouse_right;
    case SDL_BUTTON_MIDDLE: return mouse_middle;
    default: return 0;
    }
}

void store_size(NativeWindow& w, int width, int height) {
    // Going through uint32 keeps a sign from spreading into the other half; 1280 by 720 is stored
    // as 0x500000002D0.
    w.client_size.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) << 32) |
                        static_cast<std::uint32_t>(height));
}

// Describes display 0. What SDL cannot tell stays 0, and a missing work area falls back to the
// whole display.
WindowGeometry read_geometry() {
    WindowGeometry g{};
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        g.screen_width = bounds.w;
        g.screen_height = bounds.h;
    }
    SDL_Rect usable = bounds;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = bounds;
    g.work_x = usable.x;
    g.work_y = usable.y;
    g.work_width = usable.w;
    g.work_height = usable.h;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0) g.refresh_hz = mode.refresh_rate;
    return g;
}

void remember_x11_window(NativeWindow& w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w.sdl, &info) && info.subsystem == SDL_SYSWM_X11) {
        const auto id = static_cast<unsigned long>(info.info.x11.window);
        w.x11_window.store(id);
        w.x11_id.store(id);
    }
}

// The X window destroyed by another client.
void note_x_destroy(NativeWindow& w, const SDL_SysWMmsg* msg) {
    if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent& x = msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == w.x11_id.load()) w.gone.store(true);
}

// Composes straight into the window surface when it is 32-bit XRGB, else through a buffer.
void paint(NativeWindow& w, WindowEvents& events, std::vector<std::uint32_t>& scratch) {
    // Cleared before drawing, so a frame handed off while this paint runs can queue another one.
    w.repaint_pending.store(false);
    if (w.gone.load()) return;
    SDL_Surface* surface = SDL_GetWindowSurface(w.sdl);
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
    remember_x11_window(w);
    // Both formats keep red, green and blue in the same bits. The pitch is in bytes, so 5120
    // becomes a stride of 1280 pixels.
    const bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                        surface->format->format == SDL_PIXELFORMAT_ARGB8888;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    bool drawn = false;
    if (direct) {
        drawn = events.paint(static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h,
                             surface->pitch / 4);
    } else {
        scratch.assign(static_cast<std::size_t>(surface->w) * surface->h, 0);
        drawn = events.paint(scratch.data(), surface->w, surface->h, surface->w);
        if (drawn)
            SDL_ConvertPixels(surface->w, surface->h, SDL_PIXELFORMAT_RGB888, scratch.data(),
                              surface->w * 4, surface->format->format, surface->pixels,
                              surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    // Nothing drawn: a swapchain owns the window's image, which an update would cover.
    if (drawn) SDL_UpdateWindowSurface(w.sdl);
}

void handle_window_event(NativeWindow& w, WindowEvents& events, const SDL_WindowEvent& e,
                         std::vector<std::uint32_t>& scratch) {
    switch (e.event) {
    // A request from the user leaves the loop running; the window ends when post_window_close
    // queues close_event.
    case SDL_WINDOWEVENT_CLOSE: events.close_requested(); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: events.focus_changed(true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: events.focus_changed(false); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // Stored before the callback, so window_client_size already gives the new size inside
        // resized.
        store_size(w, e.data1, e.data2);
        events.resized(e.data1, e.data2);
        paint(w, events, scratch);
        break;
    case SDL_WINDOWEVENT_MOVED: events.moved(); break;
    case SDL_WINDOWEVENT_EXPOSED: paint(w, events, scratch); break;
    default: break;
    }
}

// Handles one event; false when the window is to close.
bool handle_event(NativeWindow& w, WindowEvents& events, const SDL_Event& e,
                  std::vector<std::uint32_t>& scratch) {
    if (e.type == w.close_event) return false;
    if (e.type == w.repaint_event) {
        paint(w, events, scratch);
        return true;
    }
    if (e.type == w.title_event) {
        std::string title;
        {
            // The lock covers just the copy, so a posting thread does not wait for SDL. With
            // several posts queued, each applies the newest title.
            std::lock_guard lock(w.mutex);
            title = w.pending_title;
        }
        if (!w.gone.load()) SDL_SetWindowTitle(w.sdl, title.c_str());
        return true;
    }
    switch (e.type) {
    case SDL_SYSWMEVENT: note_x_destroy(w, e.syswm.msg); break;
    case SDL_WINDOWEVENT: handle_window_event(w, events, e.window, scratch); break;
    case SDL_MOUSEWHEEL: {
        const float y =
            e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
        // One full step of 1.0 becomes 120 and a quarter step becomes 30.
        events.wheel(static_cast<int>(std::lround(y * 120.0f)));
        break;
    }
    case SDL_MOUSEMOTION:
        if (e.motion.xrel != 0 || e.motion.yrel != 0)
            events.mouse_motion(e.motion.xrel, e.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (const std::uint32_t bit = button_bit(e.button.button))
            events.mouse_button(bit, e.type == SDL_MOUSEBUTTONDOWN);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Key repeat arrives as further SDL_KEYDOWN events and is passed on as such.
        if (const int code = key_code(e.key.keysym.scancode))
            events.key(code, e.type == SDL_KEYDOWN);
        break;
    default: sdl_pad_event(e); break;
    }
    return true;
}

SDL_Window* create(const WindowPlan& plan) {
    const Uint32 flags =
        SDL_WINDOW_HIDDEN | (plan.fullscreen ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE);
    return SDL_CreateWindow(plan.title.c_str(), plan.x, plan.y, plan.client_width,
                            plan.client_height, flags);
}

void event_loop(NativeWindow& w, WindowEvents& events) {
    std::vector<std::uint32_t> scratch;
    Uint32 next_tick = SDL_GetTicks() + timer_period_ms;
    bool gone_reported = false;
    for (;;) {
        // A window destroyed from outside is closed by the user as far as the game can tell.
        if (w.gone.load() && !gone_reported) {
            // Reported once; the loop goes on until a close event is posted.
            gone_reported = true;
            events.close_requested();
        }
        const Uint32 now = SDL_GetTicks();
        // The signed difference survives the wrap of the tick counter: now 5 and next_tick
        // 0xFFFFFFF0 differ by 21, so the timer is due.
        if (static_cast<Sint32>(now - next_tick) >= 0) {
            events.timer(&w);
            next_tick = now + timer_period_ms;
        }
        SDL_Event e;
        // next_tick is ahead of now here, so the wait is 1 to 250 ms. A timeout goes back to the
        // top, where gone and the timer are checked.
        if (SDL_WaitEventTimeout(&e, static_cast<int>(next_tick - now)) == 0) continue;
        do {
            if (!handle_event(w, events, e, scratch)) return;
        } while (SDL_PollEvent(&e) != 0);
    }
}

// One per process in practice. Never freed, so late posts from other threads stay safe; the
// list keeps every window reachable.
NativeWindow* new_window() {
    static std::mutex list_mutex;
    static NativeWindow* all_windows = nullptr;
    auto* w = new NativeWindow;
    std::lock_guard lock(list_mutex);
    w->next = all_windows;
    all_windows = w;
    return w;
}

// Video goes; SDL as a whole only when no other part of the program still uses it.
void quit_video() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void fail(WindowEvents& events) {
    // A failed start still makes both calls, created with a null window and then ended, so the
    // handlers learn of it in the usual way.
    events.created(nullptr, WindowGeometry{});
    events.ended();
}

} // namespace

bool display_available() {
    // An empty variable counts as unset. No connection is tried, so SDL_InitSubSystem may still
    // fail after this returns true.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

void run_window(WindowEvents& events) {
    // The program handles its own signals; SDL must not turn Ctrl+C into a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window surface is the display server's own image, not a GPU renderer's: painting
    // stays on the CPU and the window is never recreated behind our back.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!display_available()) return fail(events);
    // Installed before SDL connects, since Xlib's default handler ends the process on an error.
    install_x_error_handler();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(events);
    const WindowGeometry geometry = read_geometry();
    SDL_Window* sdl = create(events.plan(geometry));
    // Three consecutive numbers for repaint, title and close; Uint32(-1) means none were left or
    // there is no window.
    const Uint32 first_event = sdl != nullptr ? SDL_RegisterEvents(3) : Uint32(-1);
    if (sdl == nullptr || first_event == Uint32(-1)) {
        if (sdl != nullptr) SDL_DestroyWindow(sdl);
        quit_video();
        return fail(events);
    }
    NativeWindow* w = new_window();
    w->sdl = sdl;
    int width = 0, height = 0;
    SDL_GetWindowSize(sdl, &width, &height);
    store_size(*w, width, height);
    remember_x11_window(*w);
    watch_x_window_errors(*w);
    // SDL leaves these events off by default, and note_x_destroy depends on them.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    {
        // The numbers and the open flag are set before created hands out the pointer, so a post
        // from that moment on is accepted.
        std::lock_guard lock(w->mutex);
        w->repaint_event = first_event;
        w->title_event = first_event + 1;
        w->close_event = first_event + 2;
        w->open = true;
    }
    events.created(w, geometry);
    // The game controller lives on this thread too, so its events and SDL's video never race.
    sdl_pad_start();
    SDL_ShowCursor(SDL_DISABLE);
    SDL_ShowWindow(sdl);
    SDL_RaiseWindow(sdl);
    events.resized(width, height);
    event_loop(*w, events);
    {
        // Taking the mutex waits for a push in progress; later posts see open as false and do
        // nothing.
        std::lock_guard lock(w->mutex);
        w->open = false;
    }
    store_size(*w, 0, 0);
    w->x11_window.store(0);
    // Must come before quit_video, which calls SDL_Quit just when no subsystem remains in use.
    sdl_pad_stop();
    SDL_DestroyWindow(sdl);
    w->sdl = nullptr;
    quit_video();
    events.ended();
}

namespace {

// The member pointer selects which event number to send; it is read under the lock, after the open
// test, because the numbers are set together with open.
void push(NativeWindow* w, std::uint32_t NativeWindow::*type) {
    if (w == nullptr) return;
    std::lock_guard lock(w->mutex);
    if (!w->open) return;
    SDL_Event e{};
    e.type = w->*type;
    SDL_PushEvent(&e);
}

} // namespace

void post_window_repaint(NativeWindow* w) {
    // Repaints coalesce: one waiting in the queue covers every frame handed off before it runs.
    if (w == nullptr || w->repaint_pending.exchange(true)) return;
    push(w, &NativeWindow::repaint_event);
}

void post_window_title(NativeWindow* w, const std::string& title) {
    if (w == nullptr) return;
    {
        // Released before push, which locks the same mutex; std::mutex is not recursive, so
        // holding it would deadlock.
        std::lock_guard lock(w->mutex);
        w->pending_title = title;
    }
    push(w, &NativeWindow::title_event);
}

void post_window_close(NativeWindow* w) {
    push(w, &NativeWindow::close_event);
}

void window_client_size(NativeWindow* w, int& width, int& height) {
    // One load keeps the pair consistent; a null window gives 0 by 0.
    const std::uint64_t packed = w != nullptr ? w->client_size.load() : 0;
    width = static_cast<int>(packed >> 32);
    height = static_cast<int>(packed & 0xFFFFFFFFu);
}

bool window_in_front(NativeWindow* w) {
    if (w == nullptr || w->sdl == nullptr || w->gone.load()) return false;
    const Uint32 flags = SDL_GetWindowFlags(w->sdl);
    return (flags & SDL_WINDOW_INPUT_FOCUS) != 0 && (flags & SDL_WINDOW_MINIMIZED) == 0;
}

void confine_cursor(NativeWindow* w, bool confine) {
    if (w == nullptr || w->sdl == nullptr) return;
    // Relative mode hides the cursor and reports movement as deltas, which handle_event passes to
    // mouse_motion.
    SDL_SetRelativeMouseMode(confine ? SDL_TRUE : SDL_FALSE);
}

} // namespace marlix::platform
