// What the Vulkan back end needs of this host's window surfaces.
//
// The window thread owns the window and every call into the windowing library. A surface is
// made from the window's handle alone, through a connection to the display server that the
// surface keeps for itself, so the back end never calls the windowing library from its own
// thread. The connection stays open until `destroy_vulkan_window_surface`.
#pragma once

#include <string>
#include <vulkan/vulkan.h>

namespace marlix::platform {

struct NativeWindow;

// The instance extension that makes surfaces for this host's windows, beside
// "VK_KHR_surface" ("VK_KHR_xlib_surface" on X11).
const char* vulkan_window_surface_extension();

// The host's surface kind as messages name it ("x11").
const char* vulkan_window_surface_kind();

// A surface for the window on `instance`. False with the reason in `error` when the instance
// lacks the surface function ("vkCreateXlibSurfaceKHR unavailable"), the window has no handle
// on the display server, or the server or the driver refuses.
bool create_vulkan_window_surface(VkInstance instance, NativeWindow* window, VkSurfaceKHR& surface,
                                  std::string& error);

// Destroys a surface made above and closes its connection; null does nothing.
void destroy_vulkan_window_surface(VkInstance instance, VkSurfaceKHR surface);

} // namespace marlix::platform
