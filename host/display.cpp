/*
 * Joins the window thread, the presenter and the process's timing requests into start, present and
 * stop. Presenting builds a Presentation from the shared window state and links on each call and
 * hands the frame on; without an enabled window it returns at once. The window state is shared
 * with the window thread: the handle, refresh rate and quit flag are read as atomics, while the
 * end of the thread is awaited on a condition variable under its mutex.
 */
#include "host/display.h"

#include "gpu/software_presenter.h"
#include "host/presentation.h"
#include "platform/stop_request.h"
#include "platform/timing.h"
#include "runtime/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace marlix {

u64 vblank_count = 0;

namespace {

// Pause between two looks at the hold's end conditions, so a closed window is noticed within about
// this time.
constexpr auto hold_poll = std::chrono::milliseconds(50);
// How long shutdown waits for the window thread to close its window.
constexpr auto close_wait = std::chrono::seconds(5);

std::once_flag window_start_once;

// Both start-up and the presentation chain may ask for the window; the once flag lets the first
// request start the thread and turns later ones into no-ops.
void ensure_window() {
    std::call_once(window_start_once, [] { start_window_thread(window_state()); });
}

Presentation process_presentation() {
    return {window_state(), default_presentation_links(), ensure_window};
}

void prepare_process() {
    static std::once_flag timer_once, scheduling_once;
    std::call_once(timer_once, platform::request_fine_timer_resolution);
    std::call_once(scheduling_once, platform::request_game_scheduling);
}

void print_refresh_note(int hz) {
    static std::once_flag note_once;
    std::call_once(note_once, [hz] {
        const std::string note = refresh_rate_note(hz);
        std::fputs(note.c_str(), stdout);
    });
}

// A failure here does not stop the run: it is logged and start-up goes on. A null window skips
// initialisation and leaves the error empty, which the fallback reason below covers.
void start_presenter(platform::NativeWindow* window) {
    PresentationLinks& links = default_presentation_links();
    std::string error;
    if (window != nullptr && links.presenter_initialize(window, error)) {
        SoftwarePresenter& p = software_presenter();
        std::lock_guard lock(p.mutex);
        std::printf("DirectX 12 presenter:  %s / %u frames in flight%s\n", p.adapter_name.c_str(),
                    software_presenter_frames_in_flight, p.tearing ? " / tearing" : "");
        return;
    }
    const std::string reason = error.empty() ? "window unavailable" : error;
    log_status("dx12 initialize", reason);
    std::fprintf(stderr, "[dx12] initialize failed at startup: %s\n", reason.c_str());
}

// The predicate is tested under the lock before waiting, so a window that has already ended costs
// no delay. After the time limit shutdown carries on regardless.
void wait_for_window_to_close(WindowState& ws) {
    std::unique_lock lock(ws.mutex);
    ws.ready_cv.wait_for(lock, close_wait, [&] { return ws.ended; });
}

} // namespace

std::string refresh_rate_note(int hz) {
    if (hz <= 1) return {};
    // Rounds to the nearest multiple of 60 and allows 1 Hz either way: 59 gives 60 and is even,
    // 144 gives 120 and is not. Rates below 30 round to 0, which the lower bound rejects.
    const int multiple = ((hz + 30) / 60) * 60;
    const bool even = multiple >= 60 && std::abs(hz - multiple) <= 1;
    std::string text = "Display refresh:      " + std::to_string(hz) + " Hz";
    if (even) return text + "\n";
    return text + " (not a multiple of 60)\n" +
           "  note: the game runs at 60 fps. Without variable refresh rate (G-SYNC / FreeSync) "
           "frames are shown for\n"
           "  an uneven number of refreshes on this display, which looks like judder. Enable VRR "
           "in the graphics driver\n"
           "  and Windows (Settings > Display > Graphics), or use a 60/120/180/240 Hz mode, for "
           "perfectly even motion.\n";
}

bool window_hold_value(const char* value) {
    return value == nullptr || std::strcmp(value, "0") != 0;
}

void start_display() {
    static std::once_flag no_display_once;
    if (window_choice().no_display)
        std::call_once(no_display_once,
                       [] { std::puts("No display found: running headless, without a window"); });
    if (!window_enabled()) return;
    prepare_process();
    ensure_window();
    WindowState& ws = window_state();
    // The refresh rate is known once the window thread has reached the display.
    print_refresh_note(ws.refresh_hz.load());
    platform::NativeWindow* window = ws.hwnd.load();
    // An active Vulkan back end gets the window itself, and the presenter is then not started.
    if (vulkan_ge_active()) {
        vulkan_ge_attach_window(window);
        return;
    }
    if (default_presentation_links().presenter_selected()) start_presenter(window);
}

void present_framebuffer(Runtime& rt, const DisplayFrame& frame) {
    if (!window_enabled()) return;
    present_framebuffer(process_presentation(), rt, frame);
}

void present_image(ByteSpan rgba, u32 width, u32 height) {
    if (!window_enabled()) return;
    present_image(process_presentation(), rgba, width, height);
}

void stop_display() {
    PresentationLinks& links = default_presentation_links();
    if (!window_enabled()) {
        links.presenter_shutdown();
        return;
    }
    WindowState& ws = window_state();
    platform::NativeWindow* window = ws.hwnd.load();
    if (window == nullptr) return;
    static const bool hold = window_hold_value(std::getenv("MARLIX_WINDOW_HOLD"));
    if (hold) {
        ws.stopped.store(true);
        platform::post_window_title(window, window_stopped_title);
        // The hold ends when the user asks to quit, the window is gone or the process is told to
        // stop.
        while (!ws.quit_requested.load() && ws.hwnd.load() != nullptr &&
               platform::stop_request() == nullptr)
            std::this_thread::sleep_until(std::chrono::steady_clock::now() + hold_poll);
    }
    // The presenter goes first, while the window it was initialised with still exists.
    links.presenter_shutdown();
    platform::post_window_close(window);
    wait_for_window_to_close(ws);
}

} // namespace marlix
