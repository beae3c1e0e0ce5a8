/*
 * Makes Vulkan surfaces for X11 windows, giving each one a display connection of its own. Creation
 * looks up the Vulkan function, reads the window's id, opens the connection and records it in a
 * mutex-guarded map under the new surface. Destruction finds the connection through that map, so a
 * surface made here has to be destroyed here for its connection to be closed.
 */
#include "platform/vulkan_surface.h"

#include "platform/linux/native_window.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <mutex>
#include <unordered_map>
#include <vulkan/vulkan_xlib.h>

namespace marlix::platform {

namespace {

using OpenDisplay = Display* (*)(const char*);
using CloseDisplay = int (*)(Display*);

// The X library is loaded at run time, as the error handler loads it, so the program starts
// on hosts without it.
struct XLibrary {
    OpenDisplay open = nullptr;
    CloseDisplay close = nullptr;
};

// The static is initialised once, even when several threads come first together. A failed load
// leaves both pointers null and is not tried again.
const XLibrary& x_library() {
    static const XLibrary library = [] {
        XLibrary l;
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr) return l;
        l.open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        l.close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
        return l;
    }();
    return library;
}

// Each surface's own connection, closed with the surface.
std::mutex connections_mutex;
// Allocated once and never deleted, so the map stays usable while static objects are destroyed at
// exit. Callers hold `connections_mutex`.
std::unordered_map<VkSurfaceKHR, Display*>& connections() {
    static auto* map = new std::unordered_map<VkSurfaceKHR, Display*>;
    return *map;
}

} // namespace

const char* vulkan_window_surface_extension() {
    return "VK_KHR_xlib_surface";
}

const char* vulkan_window_surface_kind() {
    return "x11";
}

bool create_vulkan_window_surface(VkInstance instance, NativeWindow* window, VkSurfaceKHR& surface,
                                  std::string& error) {
    surface = VK_NULL_HANDLE;
    const auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    if (create == nullptr) {
        error = "vkCreateXlibSurfaceKHR unavailable";
        return false;
    }
    const unsigned long id = window != nullptr ? window->x11_window.load() : 0;
    if (id == 0) {
        error = "the window has no X11 window";
        return false;
    }
    const XLibrary& x = x_library();
    Display* display = x.open != nullptr ? x.open(nullptr) : nullptr;
    if (display == nullptr) {
        error = "cannot open a connection to the X server";
        return false;
    }
    const VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR, nullptr,
                                          0, display, id};
    if (create(instance, &info, nullptr, &surface) != VK_SUCCESS) {
        // The connection is not in the map yet, so nothing else would close it.
        surface = VK_NULL_HANDLE;
        x.close(display);
        error = "vkCreateXlibSurfaceKHR failed";
        return false;
    }
    std::lock_guard lock(connections_mutex);
    connections()[surface] = display;
    return true;
}

void destroy_vulkan_window_surface(VkInstance instance, VkSurfaceKHR surface) {
    if (surface == VK_NULL_HANDLE) return;
    // The surface goes before its connection, because the driver may use the display for as long
    // as the surface exists.
    vkDestroySurfaceKHR(instance, surface, nullptr);
    Display* display = nullptr;
    {
        std::lock_guard lock(connections_mutex);
        const auto found = connections().find(surface);
        if (found == connections().end()) return;
        // The entry is taken out under the lock, but the connection is closed after it is
        // released, so other surfaces do not wait on the X server.
        display = found->second;
        connections().erase(found);
    }
    x_library().close(display);
}

} // namespace marlix::platform
