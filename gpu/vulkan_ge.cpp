/*
 * Starts the GE on the back end the settings choose and records the outcome in the shared
 * VulkanGeState. Each start first clears what an earlier one left, installs the Vulkan GeBackend
 * and passes on the texture settings, and only then decides between software and GPU drawing. The
 * configurator must be registered before the start, which reads it once. active_backend stays at
 * software until creation succeeds, so the early returns leave the software GE drawing.
 */
#include "gpu/vulkan_ge.h"

#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/draw_queries.h"
#include "gpu/vulkan/vulkan_ge_backend.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"
#include "runtime/log.h"

#include <atomic>

namespace marlix {

namespace {

constexpr GeBackendCode software_backend = 0;
constexpr GeBackendCode vulkan_backend = 2;

std::atomic<TexturePackConfigurator> texture_pack_configurator{nullptr};

// The variable is read on the first call only; later changes to the environment have no effect.
bool strict_backend() {
    static const bool strict = strict_switch_of(env_value("MARLIX_VULKAN_GE_STRICT"));
    return strict;
}

// A second start begins from nothing: no device, fresh statistics, no frame in flight.
void reset_for_start(VulkanGeState& state) {
    vulkan_ge_shutdown(state);
    copy_vulkan_ge_stats(state, VulkanGeStats{});
    state.display_target = 0;
    destroy_ge_batches(state);
    state.frame_pending = 0;
    state.readback_ready = 0;
    state.rendered_target_valid = 0;
}

void configure_texture_pack_from(const RuntimeConfig& cfg) {
    const TexturesConfig& textures = cfg.textures;
    const TexturePackSettings settings{
        texture_folder_of(cfg.base_directory.string(), textures.directory),
        textures.replacement,
        textures.dump_originals,
        textures.upscale,
        textures.upscale_scale,
        textures.upscale_sharpen,
    };
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // stores a new one in between.
    if (const TexturePackConfigurator configure = texture_pack_configurator.load())
        configure(settings);
}

} // namespace

bool strict_switch_of(const std::optional<std::string>& value) {
    // Only the first character counts: "0" and "01" are off, while "false" is on.
    return value && !value->empty() && value->front() != '0';
}

void set_texture_pack_configurator(TexturePackConfigurator configure) {
    texture_pack_configurator.store(configure);
}

bool vulkan_ge_initialize(std::string& status) {
    VulkanGeState& state = vulkan_ge_state();
    reset_for_start(state);
    set_ge_backend(&vulkan_ge_backend());
    const RuntimeConfig& cfg = config();
    configure_texture_pack_from(cfg);
    const RenderingConfig& rendering = cfg.rendering;
    // The DirectX12 setting is what selects the Vulkan GE here; other values mean software.
    const bool gpu = rendering.backend == RenderingBackend::DirectX12;
    state.requested_backend = gpu ? vulkan_backend : software_backend;
    state.active_backend = software_backend;
    if (!gpu) {
        state.status = "Software GE backend active";
        status.clear();
        return true;
    }
    if (!rendering.dx12_ge_color) {
        state.status = "Native Vulkan GE available but DX12GEColor=false";
        status.clear();
        return true;
    }
    std::string error;
    if (vulkan_ge_create(state, error)) {
        state.active = 1;
        state.active_backend = vulkan_backend;
        state.status = "Native Vulkan/MoltenVK GE active (screen-space path; requires "
                       "MARLIX_GE_GPU_HW_TRANSFORM=0)";
        status.clear();
        return true;
    }
    log_status("vulkan ge initialize", error);
    vulkan_ge_shutdown(state);
    state.requested_backend = vulkan_backend;
    state.active_backend = software_backend;
    state.status = "Native Vulkan/MoltenVK GE failed; using software GE: " + error;
    status = error;
    // Outside strict mode a failed start still returns true, with the error in status, so true
    // does not mean that the GPU is drawing.
    return !strict_backend();
}

} // namespace marlix
