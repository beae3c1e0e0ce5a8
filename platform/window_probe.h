// The game window as the desktop sees it from outside: its pixels on the display server, its
// title, and a close request sent the way a window manager's close button sends it. For tests
// and diagnostics; each call opens its own connection to the display.
#pragma once

#include "platform/window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace marlix::platform {

struct CapturedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows top to bottom
};

// False when the display cannot be reached or the window is gone.
bool capture_window(NativeWindow* window, CapturedImage& out);
bool window_title_on_display(NativeWindow* window, std::string& out);
bool send_close_request(NativeWindow* window);
// Whether some client of the display holds the pointer (confined to a window); false also when
// the display cannot be reached.
bool pointer_held();

} // namespace marlix::platform
