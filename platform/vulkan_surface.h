// What the Vulkan back end needs to know of this host's window surfaces.
#pragma once

namespace marlix::platform {

// The instance extension that makes surfaces for this host's windows, beside
// "VK_KHR_surface" ("VK_KHR_xlib_surface" on X11).
const char* vulkan_window_surface_extension();

// The host's surface kind as messages name it ("x11").
const char* vulkan_window_surface_kind();

} // namespace marlix::platform
