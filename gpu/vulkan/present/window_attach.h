// The game window handed to the Vulkan GE: its surface, its swapchain and the present pass.
//
// `attach_vulkan_window` runs once, from display start-up, after the window exists. It makes
// the window's surface through the platform layer (platform/vulkan_surface.h), which needs
// only the window's handle, so no windowing call leaves the window's own thread. Every failure
// prints its "[swapchain]" line and leaves the frames on the readback path; nothing stops the
// run. MARLIX_VULKAN_SWAPCHAIN=0 keeps the window out of the back end's hands altogether.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <optional>
#include <string>

namespace marlix {

// MARLIX_VULKAN_SWAPCHAIN: the swapchain is used unless the value is exactly "0".
bool swapchain_wanted(const std::optional<std::string>& value);

void attach_vulkan_window(VulkanGeState& state, void* window);

// The swapchain owns the window: enabled and made, with the back end active. The main thread's
// test; the window thread asks `vulkan_window_owned` (window_owner.h).
bool vulkan_swapchain_up(const VulkanGeState& state);

// The surface, after the swapchain and the present objects are gone.
void destroy_window_surface(VulkanGeState& state);

} // namespace marlix
