/*
 * Holds the single back-end record and the functions that copy, reset and release it. Handles are
 * treated as plain values here, so Vulkan objects must already be destroyed before a reset
 * overwrites them.
 */
#include "gpu/vulkan/vulkan_ge_state.h"

#include "ge/ge_backend.h"

#include <chrono>
#include <utility>

namespace marlix {

VulkanGeState::VulkanGeState()
    : effect_time_origin(static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count())) {}

VulkanGeState::~VulkanGeState() {
    destroy_vulkan_ge_state(*this);
}

// Built on the first call and destroyed at process exit; callers share the same object.
VulkanGeState& vulkan_ge_state() {
    static VulkanGeState state;
    return state;
}

VulkanGeStats& copy_vulkan_ge_stats(VulkanGeStats& destination, const VulkanGeStats& source) {
    if (&destination != &source) destination = source;
    return destination;
}

// Moving leaves the source's handles in place, so both records hold the same ones afterwards.
VulkanGeState& reset_vulkan_ge_state(VulkanGeState& destination, VulkanGeState& source) {
    if (&destination != &source) destination = std::move(source);
    return destination;
}

void destroy_vulkan_ge_state(VulkanGeState& s) {
    s.readback_pixels = {};
    s.camera_records = {};
    s.batches = {};
    s.samplers = {};
    s.texture_content_keys = {};
    s.texture_aliases = {};
    s.texture_cache = {};
    s.bloom_pixels = {};
    s.hw_pipelines = {};
    s.pipeline_map = {};
    s.swapchain_images = {};
    s.swapchain_views = {};
    s.swapchain_framebuffers = {};
    s.status = {};
}

VulkanGeStats vulkan_ge_stats() {
    VulkanGeStats stats;
    copy_vulkan_ge_stats(stats, vulkan_ge_state());
    // Overrides the value in the local copy only; the record keeps its own.
    stats.active_backend = ge_backend().active_backend();
    return stats;
}

} // namespace marlix
