// The queue that streams replacement textures into the cache: its own staging buffer, fence and
// command buffer, the uploads of the batch in flight, the images retired from the cache and a
// result held over for want of staging room. One per process beside `VulkanGeState`;
// `vulkan_ge_shutdown` destroys its Vulkan objects, pending and retired images included.
#pragma once

#include "gpu/vulkan/replacement/replacement_result.h"
#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

constexpr u64 replacement_staging_size = 0xC00000; // 12 MiB
constexpr std::size_t max_pending_replacements = 24;

struct PendingReplacement {
    u64 key = 0;
    TextureCacheEntry entry; // the view and set stay null until the upload has finished
    u32 levels = 1;
    VkSampler replaced_sampler = VK_NULL_HANDLE;
    // What the cache entry held when the result was accepted; it must still hold it at install.
    u32 source_width = 0, source_height = 0;
    u64 source_hash = 0;
};

struct ReplacementUploadQueue {
    VkFence fence = VK_NULL_HANDLE;
    MappedBuffer staging;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    std::vector<PendingReplacement> pending;
    u8 in_flight = 0;
    u8 disabled = 0;
    std::vector<TextureCacheEntry> retired;
    u8 holding = 0;
    ReplacementResult held;
    u32 max_dimension = 0; // the device's largest 2D image side, read on first use
};

ReplacementUploadQueue& replacement_queue();

// Destroys every Vulkan object of the queue and empties it (the device must be idle).
void destroy_replacement_objects(VulkanGeState& state, ReplacementUploadQueue& queue);

// Frees the view, image, memory and, when it has one, the descriptor set of a texture entry.
void destroy_texture_entry(VulkanGeState& state, TextureCacheEntry& entry);

// Subtracts the entry's reservation from `replacement_bytes` (not below 0) and clears it.
void give_back_reservation(VulkanGeState& state, TextureCacheEntry& entry);

} // namespace marlix
