// The game window: its shared state, its thread, and the rules it runs by.
//
// One detached host thread owns the window for the rest of the process: it creates it, pumps
// its events, paints it and finally closes it (see platform/window.h). Everything other threads
// see of it is in the `WindowState` singleton:
// - `mutex` guards `ready`, `ended`, `status` and the hand-off frame (`pixels`, `frame_width`,
//   `frame_height`), which presentation swaps in on the main thread and the paint copies out
//   before it draws (nobody holds it for longer than a copy);
// - flags, counters, input state and the window handle are atomics, written by one side and
//   read by the other without a lock;
// - `display` is copied from the configuration before the thread starts and never changes.
// The close button only sets `quit_requested` (so does a window destroyed by another program);
// the window stays until display shutdown closes it. The record is never destroyed, so nothing
// at process exit races the window thread.
#pragma once

#include "platform/window.h"
#include "runtime/config/config.h"
#include "runtime/types.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace marlix {

inline constexpr const char* window_base_title = "OmbrelNative - Halcyra: Sunmarrow";
inline constexpr const char* window_stopped_title = "OmbrelNative - stopped (close this window)";

struct WindowState {
    std::mutex mutex;
    std::condition_variable ready_cv;
    std::vector<u32> pixels; // hand-off frame, 0x00RRGGBB
    u32 frame_width = 0;
    u32 frame_height = 0;
    bool ready = false; // the thread has created the window, or failed to
    bool ended = false; // the thread has closed the window and is about to end
    std::string status = "booting";

    std::atomic<platform::NativeWindow*> hwnd{nullptr};
    std::atomic<bool> focused{false};
    std::atomic<bool> quit_requested{false};
    std::atomic<bool> movie_frame{false};
    std::atomic<bool> cursor_clipped{false};
    // Set with the stopped title; the periodic title update then leaves the title alone, and
    // the window no longer holds the pointer.
    std::atomic<bool> stopped{false};

    std::atomic<i32> raw_dx{0};
    std::atomic<i32> raw_dy{0};
    std::atomic<u32> raw_packets{0};
    std::atomic<i32> wheel_ticks{0};
    // Input as the host sees it now: mouse buttons (platform::mouse_*) and keys by virtual-key
    // code, for the pad sampling.
    std::atomic<u32> mouse_buttons{0};
    std::array<std::atomic<bool>, 256> keys{};

    DisplayConfig display;
    std::atomic<i32> client_width{480};
    std::atomic<i32> client_height{272};
    std::atomic<i32> refresh_hz{0};
};

WindowState& window_state();

// MARLIX_WINDOW set and non-empty decides (on unless exactly "0"); otherwise the loaded
// configuration's Display.Enabled.
bool window_enabled_value(const char* env, const RuntimeConfig& config);

// Whether the run has a window. One wanted by the settings alone gives way when there is no
// display to open it on; one asked for by MARLIX_WINDOW is tried all the same.
struct WindowChoice {
    bool enabled = false;
    bool no_display = false; // a window was wanted and there is no display
};
WindowChoice choose_window(const char* env, const RuntimeConfig& config, bool display_available);

// The process's choice; the first answer is kept.
const WindowChoice& window_choice();
bool window_enabled();

// Starts the window thread and waits until the window exists or has failed (`hwnd` null). To be
// called once per process.
void start_window_thread(WindowState& ws);

// Replaces the status text shown in the title and, before the first frame, in the window.
void set_window_status(const std::string& text);

} // namespace marlix
