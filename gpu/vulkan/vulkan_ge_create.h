// Creation of the Vulkan GE back end: instance, device, the internal colour and depth targets
// with the GE render pass, the GE shader modules and pipeline layouts, the mapped vertex, index,
// block and readback buffers and the 1x1 white dummy texture.
//
// Every step that fails ends creation with false and its exact message; whatever was made before
// stays in the state for `vulkan_ge_shutdown` to destroy. The device is accepted at Vulkan's
// minimum limits: the hardware-transform block travels in a uniform slot, not in push constants.
// The window surface and swapchain are made later, once the window exists.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <string>

namespace marlix {

bool vulkan_ge_create(VulkanGeState& state, std::string& error);

// True when some queue family of the device can draw.
bool has_graphics_queue(VkPhysicalDevice device);
bool instance_extension_available(const char* name);
bool device_supports_swapchain(VkPhysicalDevice device);
// Prints the "[vulkan] GPU:" line and returns the device to use.
VkPhysicalDevice choose_physical_device(const std::vector<VkPhysicalDevice>& devices);

// A 2D single-level attachment of the internal size when width or height is 0. A transient one
// prefers lazily allocated memory and prints which it got.
struct AttachmentRequest {
    VkFormat format;
    VkImageUsageFlags usage;
    VkImageAspectFlags aspect;
    u32 width = 0, height = 0;
    bool transient = false;
};
bool create_attachment_image(VulkanGeState& state, const AttachmentRequest& request, VkImage& image,
                             VkDeviceMemory& memory, VkImageView& view);

constexpr u64 ge_buffer_size = 0x800000; // 8 MiB each: vertices, packed vertices, indices
constexpr u64 hw_block_bytes = 176;      // the 44-word hardware-transform block

// Tests: the fatal step with this message fails as if Vulkan had refused it (null: none). For
// the instance step the message's start "vkCreateInstance failed" names it.
void inject_vulkan_create_failure(const char* message);
// Whether a test asked the step with this message to fail; for the steps outside creation.
bool vulkan_create_failure_injected(const char* message);

} // namespace marlix
