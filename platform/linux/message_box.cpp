#include "platform/message_box.h"

#include <SDL2/SDL.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace marlix::platform {

namespace {

void write_all(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

bool desktop_available() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

} // namespace

void show_error_message(const char* title, const char* text) {
    write_all(title);
    write_all("\n\n");
    write_all(text);
    write_all("\n");
    // The box needs no SDL_Init and blocks until the user dismisses it; a failure to show it
    // leaves the standard-error text as the only report.
    if (desktop_available()) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

} // namespace marlix::platform
