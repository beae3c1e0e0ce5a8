// X protocol errors about a window destroyed from outside the program.
//
// Another client (a tool, a crashed window manager) may destroy the game window's X window
// while the window thread still uses it. Every request the windowing library then makes on it
// fails, and the X library's default response to an error is to end the process. The handler
// installed here recognises errors about the X windows of our own windows, marks the window
// gone and lets the error pass; every other error goes to the handler that was there before.
// The handler goes in before the windowing library starts, so that the library, which puts
// back what it found when it shuts down, keeps it in place to the end.
#pragma once

#include "platform/linux/native_window.h"

namespace marlix::platform {

// Puts the handler in place, loading the X library if no one has; nothing happens when the
// library is not there.
void install_x_error_handler();

// Errors about `window`'s X window are ours from now on.
void watch_x_window_errors(NativeWindow& window);

} // namespace marlix::platform
