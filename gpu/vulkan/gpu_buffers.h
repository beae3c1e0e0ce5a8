// Host-visible buffers, device-local memory, one-shot submissions and fence waits.
//
// A wait never gives up on a GPU that is merely slow: it waits again after each 5-second
// timeout, so nothing a submission reads is freed or reused before its fence signals. A lost
// device reverts the back end to the software GE for good.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <optional>

namespace marlix {

constexpr u64 fence_timeout_ns = 5'000'000'000ull;

// The first memory type allowed by `type_bits` whose flags include `wanted`, or none.
std::optional<u32> find_memory_type(VkPhysicalDevice device, u32 type_bits,
                                    VkMemoryPropertyFlags wanted);

// An exclusive buffer in the first HOST_VISIBLE | HOST_COHERENT type, bound at 0. On false the
// handles already made stay in the outputs for the caller to destroy.
bool create_host_buffer(VulkanGeState& state, u64 size, VkBufferUsageFlags usage, VkBuffer& buffer,
                        VkDeviceMemory& memory);

// A host buffer mapped whole for the run.
bool create_mapped_buffer(VulkanGeState& state, u64 size, VkBufferUsageFlags usage,
                          MappedBuffer& out);
void destroy_mapped_buffer(VulkanGeState& state, MappedBuffer& buffer);

// Allocates and binds memory of the first type with `wanted` for the image.
bool bind_image_memory(VulkanGeState& state, VkImage image, VkMemoryPropertyFlags wanted,
                       VkDeviceMemory& memory);

// Waits for the fence until it signals. False only when the device is lost (the back end has
// then reverted to the software GE).
bool wait_for_fence(VulkanGeState& state, VkFence fence);

// Marks the back end off for the rest of the run with "<reason>; reverted to software GE".
void revert_to_software(VulkanGeState& state, const std::string& reason);

// A primary command buffer from `command_pool`, begun for one-time submission; null on failure.
VkCommandBuffer begin_one_shot(VulkanGeState& state);

// Ends the command buffer, submits it with `fence` after a reset, waits for it and frees it.
// True when the work completed; null, a failed end or a failed submit give false at once.
bool submit_and_wait(VulkanGeState& state, VkCommandBuffer commands);

} // namespace marlix
