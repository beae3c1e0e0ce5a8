// The queue that streams replacement textures into the cache: its own staging buffer, fence and
// command buffer, the uploads of the batch in flight and the images retired from the cache.
// One per process beside `VulkanGeState`; `vulkan_ge_shutdown` destroys its Vulkan objects,
// pending and retired images included.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

constexpr u64 replacement_staging_size = 0xC00000; // 12 MiB
constexpr std::size_t max_pending_replacements = 24;

struct PendingReplacement {
    u64 key = 0;
    TextureCacheEntry entry; // the view and set stay null until the upload has finished
    u32 levels = 1;
    VkSampler replaced_sampler = VK_NULL_HANDLE;
};

struct ReplacementUploadQueue {
    VkFence fence = VK_NULL_HANDLE;
    MappedBuffer staging;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    std::vector<PendingReplacement> pending;
    u8 in_flight = 0;
    u8 disabled = 0;
    std::vector<TextureCacheEntry> retired;
};

ReplacementUploadQueue& replacement_queue();

// Destroys every Vulkan object of the queue and empties it (the device must be idle).
void destroy_replacement_objects(VulkanGeState& state, ReplacementUploadQueue& queue);

// Frees the view, image, memory and, when it has one, the descriptor set of a texture entry.
void destroy_texture_entry(VulkanGeState& state, TextureCacheEntry& entry);

} // namespace marlix
