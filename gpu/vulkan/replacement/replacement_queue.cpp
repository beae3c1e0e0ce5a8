/*
 * Holds the process-wide upload queue, the source that finished results come from, and the
 * teardown of queued images. Each pending or retired entry gives back its reservation and then
 * loses its Vulkan objects, after which the queue is reset to its defaults.
 */
#include "gpu/vulkan/replacement/replacement_queue.h"

#include "gpu/vulkan/gpu_buffers.h"

#include <algorithm>
#include <atomic>

namespace marlix {

namespace {

std::atomic<ReplacementResultSource> result_source{nullptr};

} // namespace

void set_replacement_result_source(ReplacementResultSource source) {
    result_source.store(source);
}

bool take_replacement_result(ReplacementResult& out) {
    // Loaded once, so the null test and the call use the same pointer even if the source is
    // changed in between.
    const ReplacementResultSource source = result_source.load();
    return source && source(out);
}

void give_back_reservation(VulkanGeState& s, TextureCacheEntry& e) {
    // With 100 bytes counted and a reservation of 150, only 100 are subtracted, leaving 0.
    s.replacement_bytes -= std::min(s.replacement_bytes, e.replacement_reservation);
    // Cleared so that a second call for this entry subtracts nothing.
    e.replacement_reservation = 0;
}

ReplacementUploadQueue& replacement_queue() {
    static ReplacementUploadQueue queue;
    return queue;
}

void destroy_texture_entry(VulkanGeState& s, TextureCacheEntry& e) {
    if (e.set && s.texture_pool) vkFreeDescriptorSets(s.device, s.texture_pool, 1, &e.set);
    if (e.view) vkDestroyImageView(s.device, e.view, nullptr);
    if (e.image) vkDestroyImage(s.device, e.image, nullptr);
    if (e.memory) vkFreeMemory(s.device, e.memory, nullptr);
    e.set = VK_NULL_HANDLE;
    e.view = VK_NULL_HANDLE;
    e.image = VK_NULL_HANDLE;
    e.memory = VK_NULL_HANDLE;
}

void destroy_replacement_objects(VulkanGeState& s, ReplacementUploadQueue& q) {
    if (q.commands) vkFreeCommandBuffers(s.device, s.command_pool, 1, &q.commands);
    destroy_mapped_buffer(s, q.staging);
    if (q.fence) vkDestroyFence(s.device, q.fence, nullptr);
    for (PendingReplacement& p : q.pending) {
        give_back_reservation(s, p.entry);
        destroy_texture_entry(s, p.entry);
    }
    for (TextureCacheEntry& e : q.retired) {
        give_back_reservation(s, e);
        destroy_texture_entry(s, e);
    }
    // The fresh queue also drops any held result and clears the in-flight, disabled and holding
    // flags.
    q = ReplacementUploadQueue{};
}

} // namespace marlix
