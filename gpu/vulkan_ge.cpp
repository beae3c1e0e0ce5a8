#include "gpu/vulkan_ge.h"

namespace marlix {

VulkanGeState& vulkan_ge_state() {
    static VulkanGeState state;
    return state;
}

// Until the GPU back end exists every configuration runs the software GE.
bool vulkan_ge_initialize(std::string&) {
    VulkanGeState& state = vulkan_ge_state();
    state.stats.requested_backend = 0;
    state.stats.active_backend = 0;
    state.stats.status = "Software GE backend active";
    return true;
}

void copy_vulkan_ge_stats(VulkanGeStats& out, VulkanGeState& state) {
    out = state.stats;
}

void vulkan_ge_shutdown(VulkanGeState& state) {
    state = VulkanGeState{};
}

} // namespace marlix
