// X protocol errors about a window destroyed from outside the program.
//
// Another client (a tool, a crashed window manager) may destroy the game window's X window
// while the window thread still uses it. Every request the windowing library then makes on it
// fails, and the X library's default response to an error is to end the process. The handler
// installed here recognises errors about the X windows of our own windows, marks the window
// gone and lets the error pass; every other error goes to the handler that was there before.
// The windowing library puts its own handler back as it shuts down and then reads the last
// answers of the server, so a window thread whose window was destroyed leaves the windowing
// library up: its connections end with the process.
#pragma once

#include "platform/linux/native_window.h"

namespace marlix::platform {

// Puts the handler in place (the windowing library must have loaded the X library) and
// watches `window`'s X window from now on; false when the X library is not in use.
bool watch_x_window_errors(NativeWindow& window);

} // namespace marlix::platform
