#include "platform/message_box.h"

#include <cerrno>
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

} // namespace

void show_error_message(const char* title, const char* text) {
    write_all(title);
    write_all("\n\n");
    write_all(text);
    write_all("\n");
}

} // namespace marlix::platform
