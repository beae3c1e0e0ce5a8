/*
 * Sorts X protocol errors by comparing the failing resource id with the ids of the watched
 * windows. BadWindow or BadDrawable on a watched id marks that window gone and is dropped, as is a
 * later BadMatch on it. Other errors pass to the handler saved at installation.
 */
#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace marlix::platform {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

std::mutex watched_mutex;
std::vector<NativeWindow*> watched; // never shrinks: a window is never freed
ErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
    const bool about_a_window = error->error_code == BadWindow ||
                                error->error_code == BadDrawable || error->error_code == BadMatch;
    if (about_a_window) {
        std::lock_guard lock(watched_mutex);
        for (NativeWindow* w : watched) {
            if (w->x11_id.load() != error->resourceid) continue;
            // A window that is still there makes no BadWindow; treat the first as its end.
            if (error->error_code != BadMatch) w->gone.store(true);
            // A BadMatch on a window not marked gone is a real error and falls through to the
            // previous handler.
            if (w->gone.load()) return 0;
        }
    }
    return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

} // namespace

void install_x_error_handler() {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    const auto set_handler = x11 != nullptr
                                 ? reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"))
                                 : nullptr;
    if (set_handler == nullptr) return;
    std::lock_guard lock(watched_mutex);
    const ErrorHandler old = set_handler(on_x_error);
    // On a repeated install `old` is this handler itself; saving it would make `on_x_error` call
    // itself without end.
    if (old != on_x_error) previous_handler = old;
}

void watch_x_window_errors(NativeWindow& window) {
    std::lock_guard lock(watched_mutex);
    watched.push_back(&window);
}

} // namespace marlix::platform
