/*
 * Holds the process-wide upload queue and frees the Vulkan objects of single entries or of the
 * whole queue, whose reset at the end leaves no stale handles behind.
 */
#include "gpu/vulkan/replacement_queue.h"

#include "gpu/vulkan/gpu_buffers.h"

namespace marlix {

ReplacementUploadQueue& replacement_queue() {
    static ReplacementUploadQueue queue;
    return queue;
}

void destroy_texture_entry(VulkanGeState& s, TextureCacheEntry& e) {
    // Destroying a descriptor pool frees its sets, so a set is freed singly only while there is a
    // pool.
    if (e.set && s.texture_pool) vkFreeDescriptorSets(s.device, s.texture_pool, 1, &e.set);
    if (e.view) vkDestroyImageView(s.device, e.view, nullptr);
    if (e.image) vkDestroyImage(s.device, e.image, nullptr);
    if (e.memory) vkFreeMemory(s.device, e.memory, nullptr);
    // Null handles make a repeated call on this entry do nothing.
    e.set = VK_NULL_HANDLE;
    e.view = VK_NULL_HANDLE;
    e.image = VK_NULL_HANDLE;
    e.memory = VK_NULL_HANDLE;
}

void destroy_replacement_objects(VulkanGeState& s, ReplacementUploadQueue& q) {
    if (q.commands) vkFreeCommandBuffers(s.device, s.command_pool, 1, &q.commands);
    destroy_mapped_buffer(s, q.staging);
    if (q.fence) vkDestroyFence(s.device, q.fence, nullptr);
    for (PendingReplacement& p : q.pending) destroy_texture_entry(s, p.entry);
    for (TextureCacheEntry& e : q.retired) destroy_texture_entry(s, e);
    q = ReplacementUploadQueue{};
}

} // namespace marlix
