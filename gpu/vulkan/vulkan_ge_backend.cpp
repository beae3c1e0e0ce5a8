/*
 * Passes each GE back-end call on to the function that does the work, adding the shared
 * vulkan_ge_state() and, where needed, the configuration. The class keeps no data of its own, so
 * its answers follow that shared state: whether the Vulkan GE is active, which target is shown and
 * whether the swapchain has presented. The one thing stored here is an atomic pointer to the
 * function that measures the host output, which is read again for each HUD scale.
 */
#include "gpu/vulkan/vulkan_ge_backend.h"

#include "ge/submit/sky_palette.h"
#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/draw_queries.h"
#include "gpu/vulkan/frame_end.h"
#include "gpu/vulkan/replacement/replacement_pump.h"
#include "gpu/vulkan/present/present_pass.h"
#include "gpu/vulkan/present/window_attach.h"
#include "gpu/vulkan/sky_time.h"
#include "gpu/vulkan/texture_cache.h"
#include "gpu/vulkan/vulkan_ge_state.h"
#include "runtime/config/config.h"

#include <atomic>

namespace marlix {

namespace {

// Atomic, so one thread can set it while another reads it.
std::atomic<OutputSizeSource> output_size_source{nullptr};

} // namespace

OutputSize vulkan_output_size() {
    // Loaded once into a local, so the pointer tested is the pointer called, even if the setter
    // stores null in between.
    if (const OutputSizeSource source = output_size_source.load()) return source();
    const DisplayConfig& display = config().display;
    return {display.width, display.height};
}

bool VulkanGeBackend::active() {
    return vulkan_ge_state().active != 0;
}

GeBackendCode VulkanGeBackend::active_backend() {
    // Reads the same flag as active(), so the result is non-zero exactly when active() is true.
    return vulkan_ge_state().active ? 2 : 0;
}

void VulkanGeBackend::note_draw(const DrawStateSnapshot& snapshot) {
    note_vulkan_draw(vulkan_ge_state(), snapshot);
}

bool VulkanGeBackend::texture_missing(const DrawStateSnapshot& snapshot) {
    // The `marlix::` is needed here and in the calls like it below: without it the name would find
    // this member and not the free function.
    return marlix::texture_missing(vulkan_ge_state(), snapshot);
}

// Gives the same answer as texture_missing(), since both make the same call.
bool VulkanGeBackend::draw_texture_missing(const DrawStateSnapshot& snapshot) {
    return marlix::texture_missing(vulkan_ge_state(), snapshot);
}

bool VulkanGeBackend::touch_texture(const DrawStateSnapshot& snapshot) {
    return marlix::touch_texture(vulkan_ge_state(), snapshot);
}

bool VulkanGeBackend::upload_texture(const DrawStateSnapshot& snapshot, u32 width, u32 height,
                                     ByteSpan texels) {
    return marlix::upload_texture(vulkan_ge_state(), snapshot, width, height, texels);
}

void VulkanGeBackend::record_camera(const CameraRecord& camera, const DrawStateSnapshot& snapshot,
                                    u32 vertex_count) {
    record_vulkan_camera(vulkan_ge_state(), config(), camera, snapshot, vertex_count);
}

// The snapshot is ignored. The output size is asked for on each call, so a change in it shows in
// the next scale.
HudScale VulkanGeBackend::hud_scale(const DrawStateSnapshot&) {
    return vulkan_hud_scale(vulkan_ge_state(), config(), vulkan_output_size());
}

void VulkanGeBackend::submit_screen_space(const DrawStateSnapshot& snapshot,
                                          const GpuVertex* vertices, u64 count) {
    marlix::submit_screen_space(vulkan_ge_state(), snapshot, vertices, count);
}

void VulkanGeBackend::submit_hw_transform(const DrawStateSnapshot& snapshot,
                                          const HwDrawParams& input, const GpuVertex* vertices,
                                          u64 vertex_count, const u32* indices, u64 index_count) {
    marlix::submit_hw_transform(vulkan_ge_state(), snapshot, input, vertices, vertex_count, indices,
                                index_count);
}

bool VulkanGeBackend::submit_hw_transform_packed(const DrawStateSnapshot& snapshot,
                                                 const HwDrawParams& input, ByteSpan vertices,
                                                 u64 vertex_count, const u32* indices,
                                                 u64 index_count) {
    return marlix::submit_hw_transform_packed(vulkan_ge_state(), snapshot, input, vertices,
                                              vertex_count, indices, index_count);
}

u32 VulkanGeBackend::recolour_sky(u32 colour, float hour, float strength) {
    // The base class answers while the Vulkan GE is inactive, so the last fog colour isn't used
    // then.
    if (!vulkan_ge_state().active) return GeBackend::recolour_sky(colour, hour, strength);
    // Only the low 24 bits of the fog colour are passed on: 0xFF336699 becomes 0x336699. The
    // relaxed load gives a whole value but no ordering with other data.
    return recolour_toward_sky(colour, hour, strength,
                               last_fog_colour.load(std::memory_order_relaxed) & 0xFFFFFF);
}

// Built on the first call and shared from then on. The language makes sure it is built once, even
// if threads race to get here.
VulkanGeBackend& vulkan_ge_backend() {
    static VulkanGeBackend backend;
    return backend;
}

// Storing null brings the configured size back.
void set_vulkan_output_size_source(OutputSizeSource source) {
    output_size_source.store(source);
}

// The key of the framebuffer whose readback bytes are ready, 0 when none are.
u32 VulkanGeBackend::readback_frame() {
    const VulkanGeState& s = vulkan_ge_state();
    return s.readback_ready ? s.presented_target : 0;
}

bool VulkanGeBackend::swapchain_presented() {
    const VulkanGeState& s = vulkan_ge_state();
    // A swapchain can be enabled but not yet made, or made but not yet presented, so all three
    // conditions are needed.
    return s.swapchain_enabled && s.swapchain_handle != VK_NULL_HANDLE && s.swapchain_presented;
}

u32 VulkanGeBackend::display_target() {
    return vulkan_ge_state().display_target;
}

bool VulkanGeBackend::end_frame(u64 vblank) {
    return end_vulkan_frame(vulkan_ge_state(), vblank);
}

void VulkanGeBackend::pump_replacement_uploads() {
    VulkanGeState& s = vulkan_ge_state();
    // While the GE is inactive, the replacement queue isn't even fetched.
    if (s.active) marlix::pump_replacement_uploads(s, replacement_queue());
}

void VulkanGeBackend::attach_window(void* window) {
    attach_vulkan_window(vulkan_ge_state(), window);
}

// The caller holds `render_mutex`, so the swapchain is checked where it cannot change.
bool VulkanGeBackend::present_software_frame(ByteSpan rgba8, u32 width, u32 height, bool movie) {
    VulkanGeState& s = vulkan_ge_state();
    // Returns before the pixels are read, and false tells the caller that this frame was not
    // shown.
    if (!vulkan_swapchain_up(s)) return false;
    return marlix::present_software_frame(s, rgba8, width, height, movie);
}

} // namespace marlix
