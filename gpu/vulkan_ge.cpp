#include "gpu/vulkan_ge.h"

#include "runtime/config/config.h"
#include "runtime/config/environment.h"
#include "runtime/log.h"

#include <optional>

namespace marlix {

VulkanGeState& vulkan_ge_state() {
    static VulkanGeState state;
    return state;
}

namespace {

constexpr GeBackendCode software_backend = 0;
constexpr GeBackendCode vulkan_backend = 2;

// The GPU back end is not part of this build yet: asking for it always fails, so a request
// is reported as such and the software GE runs.
bool create_backend(VulkanGeState&, std::string& error) {
    error = "the GPU back end is not built into this program";
    return false;
}

bool strict_backend() {
    const std::optional<std::string> strict = env_value("MARLIX_VULKAN_GE_STRICT");
    return strict && !strict->empty() && strict->front() != '0';
}

} // namespace

bool vulkan_ge_initialize(std::string& status) {
    VulkanGeState& state = vulkan_ge_state();
    const RenderingConfig& rendering = config().rendering;
    const bool gpu = rendering.backend == RenderingBackend::DirectX12;
    state.stats.requested_backend = gpu ? vulkan_backend : software_backend;
    state.stats.active_backend = software_backend;
    if (!gpu) {
        state.stats.status = "Software GE backend active";
        return true;
    }
    if (!rendering.dx12_ge_color) {
        state.stats.status = "Native Vulkan GE available but DX12GEColor=false";
        return true;
    }
    std::string error;
    if (create_backend(state, error)) {
        state.stats.active_backend = vulkan_backend;
        state.stats.status = "Native Vulkan/MoltenVK GE active (screen-space path; requires "
                             "MARLIX_GE_GPU_HW_TRANSFORM=0)";
        return true;
    }
    log_status("vulkan ge initialize", error);
    vulkan_ge_shutdown(state);
    state.stats.requested_backend = vulkan_backend;
    state.stats.status = "Native Vulkan/MoltenVK GE failed; using software GE: " + error;
    status = error;
    return !strict_backend();
}

void copy_vulkan_ge_stats(VulkanGeStats& out, VulkanGeState& state) {
    out = state.stats;
}

VulkanGeStats vulkan_ge_stats() {
    VulkanGeStats stats;
    copy_vulkan_ge_stats(stats, vulkan_ge_state());
    stats.active_backend = ge_backend().active_backend();
    return stats;
}

void vulkan_ge_shutdown(VulkanGeState& state) {
    state = VulkanGeState{};
}

} // namespace marlix
