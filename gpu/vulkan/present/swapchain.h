// The window's swapchain and the objects of the present pass.
//
// `create_present_pass` makes the swapchain (images, views, framebuffers, the present render
// pass) and once the present objects: shaders, sampler, descriptor sets for the rendered frame
// and for CPU frames, pipeline, command buffer, semaphores and the present fence (created
// signalled). `recreate_swapchain` replaces the swapchain, its views, framebuffers and
// semaphores when the window's size changed or presentation said it is out of date; the
// present objects survive it. A failed recreation leaves no swapchain at all (the old one is
// destroyed too), and the frames go the readback way from then on.
//
// Main thread, under `render_mutex`.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <string>

namespace marlix {

// MARLIX_VULKAN_PRESENT_MODE, read once per process.
VkPresentModeKHR requested_present_mode(const std::vector<VkPresentModeKHR>& supported);

bool create_swapchain(VulkanGeState& state, VkSurfaceKHR surface, VkSwapchainKHR old,
                      std::string& error);
bool create_present_pass(VulkanGeState& state, VkSurfaceKHR surface, std::string& error);
bool recreate_swapchain(VulkanGeState& state);

// The swapchain with its views and framebuffers; the present objects stay.
void destroy_swapchain(VulkanGeState& state);

// Marks a recreation pending when the surface's extent no longer matches the swapchain's.
void note_surface_extent(VulkanGeState& state);

} // namespace marlix
