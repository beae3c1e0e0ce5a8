#include "gpu/vulkan_ge.h"

#include "gpu/vulkan/vulkan_ge_create.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"
#include "runtime/log.h"

#include <optional>

namespace marlix {

namespace {

constexpr GeBackendCode software_backend = 0;
constexpr GeBackendCode vulkan_backend = 2;

// The device, targets and buffers can be made, but nothing records draws into them yet: a
// successful creation is released again (its facts stay in the statistics for the banner) and
// reported as a fallback, so the software GE keeps drawing every frame.
bool create_backend(VulkanGeState& state, std::string& error) {
    if (!vulkan_ge_create(state, error)) return false;
    error = "the Vulkan GE renders no draws yet (device created and released)";
    return false;
}

bool strict_backend() {
    static const bool strict = [] {
        const std::optional<std::string> value = env_value("MARLIX_VULKAN_GE_STRICT");
        return value && !value->empty() && value->front() != '0';
    }();
    return strict;
}

} // namespace

bool vulkan_ge_initialize(std::string& status) {
    VulkanGeState& state = vulkan_ge_state();
    vulkan_ge_shutdown(state);
    const RenderingConfig& rendering = config().rendering;
    const bool gpu = rendering.backend == RenderingBackend::DirectX12;
    state.requested_backend = gpu ? vulkan_backend : software_backend;
    state.active_backend = software_backend;
    if (!gpu) {
        state.status = "Software GE backend active";
        return true;
    }
    if (!rendering.dx12_ge_color) {
        state.status = "Native Vulkan GE available but DX12GEColor=false";
        return true;
    }
    std::string error;
    if (create_backend(state, error)) {
        state.active = 1;
        state.active_backend = vulkan_backend;
        state.status = "Native Vulkan/MoltenVK GE active (screen-space path; requires "
                       "MARLIX_GE_GPU_HW_TRANSFORM=0)";
        return true;
    }
    log_status("vulkan ge initialize", error);
    vulkan_ge_shutdown(state);
    state.requested_backend = vulkan_backend;
    state.active_backend = software_backend;
    state.status = "Native Vulkan/MoltenVK GE failed; using software GE: " + error;
    status = error;
    return !strict_backend();
}

} // namespace marlix
