#include "host/gpu_surface.h"
#include "host/window_logic.h"
#include "host/window_state.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace marlix {

namespace {

void window_thread_main() {
    static const int scale = parse_window_scale(std::getenv("MARLIX_WINDOW_SCALE"));
    // Never destroyed, like the state: exit must not pull the handlers from under the thread.
    static auto* handlers =
        new WindowHandlers(window_state(), {gpu_swapchain_up, &software_presenter()}, scale);
    platform::run_window(*handlers);
}

// A run that ends without display shutdown (an exception out of the run) still closes the
// window before the process goes: the windowing library must not be torn down at exit while
// the window thread is inside it.
void close_window_at_exit() {
    WindowState& ws = window_state();
    platform::NativeWindow* window = ws.hwnd.load();
    if (window == nullptr) return;
    platform::post_window_close(window);
    std::unique_lock lock(ws.mutex);
    ws.ready_cv.wait_for(lock, std::chrono::seconds(2), [&] { return ws.ended; });
}

} // namespace

WindowState& window_state() {
    // Never destroyed: the detached window thread may use it until the process is gone.
    static auto* state = new WindowState;
    return *state;
}

bool window_enabled_value(const char* env, const RuntimeConfig& config) {
    if (env != nullptr && *env != '\0') return std::strcmp(env, "0") != 0;
    return config.loaded && config.display.enabled;
}

WindowChoice choose_window(const char* env, const RuntimeConfig& config, bool display_available) {
    const bool wanted = window_enabled_value(env, config);
    const bool asked = env != nullptr && *env != '\0';
    return {wanted && (display_available || asked), wanted && !display_available};
}

const WindowChoice& window_choice() {
    static const WindowChoice choice =
        choose_window(std::getenv("MARLIX_WINDOW"), config(), platform::display_available());
    return choice;
}

bool window_enabled() {
    return window_choice().enabled;
}

void start_window_thread(WindowState& ws) {
    ws.display = config().display;
    std::thread thread(window_thread_main);
    thread.detach();
    std::unique_lock lock(ws.mutex);
    ws.ready_cv.wait(lock, [&] { return ws.ready; });
    lock.unlock();
    std::atexit(close_window_at_exit);
}

void set_window_status(const std::string& text) {
    WindowState& ws = window_state();
    bool showing_status = false;
    {
        std::lock_guard lock(ws.mutex);
        ws.status = text;
        showing_status = ws.frame_width == 0 || ws.frame_height == 0;
    }
    // Before the first frame the status is the picture, so it is shown at once.
    if (showing_status) platform::post_window_repaint(ws.hwnd.load());
}

} // namespace marlix
