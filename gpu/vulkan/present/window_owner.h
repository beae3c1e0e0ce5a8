// Whether the back end's swapchain owns the game window, for the window's own thread.
//
// The window thread asks on every paint while the main thread makes and drops swapchains, so
// the answer is one atomic flag rather than a look at the back end's state. It is set when a
// swapchain comes up in the window and cleared when the swapchain goes, when the surface goes,
// and when the back end reverts to the software GE (frames are then painted by the window).
#pragma once

namespace marlix {

void set_window_owned(bool owned);
bool vulkan_window_owned();

} // namespace marlix
