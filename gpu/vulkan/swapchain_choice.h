// The choices a swapchain is made with, from what the surface offers: the image format, the
// present mode, the extent and the image count. Pure functions; the swapchain's creation uses
// them once the window surface exists.
#pragma once

#include "runtime/types.h"

#include <optional>
#include <string>
#include <vector>
#include <vulkan/vulkan.h>

namespace marlix {

// Among the sRGB-non-linear formats: RGBA8, then BGRA8, then ABGR8 (all UNORM); else the first
// listed format with its colour space; with none listed, BGRA8 UNORM.
VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats);

// MARLIX_VULKAN_PRESENT_MODE's value: exactly "mailbox", "immediate" or "relaxed" asks for that
// mode, which is taken only when the surface lists it; anything else is FIFO.
VkPresentModeKHR choose_present_mode(const std::optional<std::string>& value,
                                     const std::vector<VkPresentModeKHR>& supported);

// The surface's current extent; nothing when a side is 0 (a minimised window). When the
// surface lets the swapchain decide (width 0xFFFFFFFF), the host output's size within the
// surface's limits, each side at least 1 and at most 16384.
std::optional<VkExtent2D> choose_swapchain_extent(const VkSurfaceCapabilitiesKHR& caps,
                                                  u32 output_width, u32 output_height);

// The surface's minimum, but at least 3, and never past its maximum when it has one.
u32 choose_image_count(const VkSurfaceCapabilitiesKHR& caps);

} // namespace marlix
