#include "platform/screen.h"

#include <cstdlib>
#include <dlfcn.h>

namespace marlix::platform {

namespace {

// The X client library is loaded only when a display is named, so the program neither needs it
// installed nor pays for it on a machine without a desktop.
struct XLibrary {
    using Open = void* (*)(const char*);
    using Close = int (*)(void*);
    using DefaultScreen = int (*)(void*);
    using Extent = int (*)(void*, int);

    void* handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    template <class F> F symbol(const char* name) const {
        return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
};

} // namespace

ScreenSize primary_screen_size() {
    const char* display_name = std::getenv("DISPLAY");
    if (display_name == nullptr || *display_name == '\0') return {0, 0};
    static const XLibrary x;
    const auto open = x.symbol<XLibrary::Open>("XOpenDisplay");
    const auto close = x.symbol<XLibrary::Close>("XCloseDisplay");
    const auto default_screen = x.symbol<XLibrary::DefaultScreen>("XDefaultScreen");
    const auto width = x.symbol<XLibrary::Extent>("XDisplayWidth");
    const auto height = x.symbol<XLibrary::Extent>("XDisplayHeight");
    if (!open || !close || !default_screen || !width || !height) return {0, 0};
    void* display = open(display_name);
    if (display == nullptr) return {0, 0};
    const int screen = default_screen(display);
    const ScreenSize size{width(display, screen), height(display, screen)};
    close(display);
    return size;
}

} // namespace marlix::platform
