#include "platform/vulkan_surface.h"

namespace marlix::platform {

const char* vulkan_window_surface_extension() {
    return "VK_KHR_xlib_surface";
}

const char* vulkan_window_surface_kind() {
    return "x11";
}

} // namespace marlix::platform
