/*
 * Records the volumetric clouds of one frame and carries their history to the next. A camera filed
 * by the primitive path is chosen for the framebuffer, turned into a uniform block, and marched
 * into one of two history targets that alternate. The history lives as plain fields in
 * VulkanGeState; it is unpacked into a CloudHistory for the work and packed back afterwards. The
 * march must be recorded before the scene pass, which samples its result.
 */
#include "gpu/vulkan/effects/cloud_frame.h"

#include "gpu/vulkan/effects/effect_objects.h"
#include "gpu/vulkan/effects/game_inputs.h"
#include "gpu/vulkan/sky/cloud_history.h"
#include "gpu/vulkan/sky/fullscreen_pass.h"
#include "gpu/vulkan/sky_time.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace marlix {
namespace {

bool cloud_diagnostic() {
    static const bool on = [] {
        const auto v = env_value("MARLIX_CLOUD_DIAG");
        return v && *v != "0";
    }();
    return on;
}

// The basis is nine floats in a row: right from 0, up from 3, forward from 6. store_history has to
// keep the same order.
CloudHistory history_of(const VulkanGeState& s) {
    CloudHistory h;
    h.valid = s.cloud_history_valid != 0;
    h.index = s.cloud_history_index;
    h.frame = s.cloud_frames;
    std::copy_n(s.cloud_camera_position, 3, h.position.begin());
    std::copy_n(s.cloud_camera_basis, 3, h.right.begin());
    std::copy_n(s.cloud_camera_basis + 3, 3, h.up.begin());
    std::copy_n(s.cloud_camera_basis + 6, 3, h.forward.begin());
    return h;
}

void store_history(VulkanGeState& s, const CloudHistory& h) {
    s.cloud_history_valid = h.valid ? 1 : 0;
    s.cloud_history_index = h.index;
    s.cloud_frames = static_cast<u32>(h.frame);
    std::copy(h.position.begin(), h.position.end(), s.cloud_camera_position);
    std::copy(h.right.begin(), h.right.end(), s.cloud_camera_basis);
    std::copy(h.up.begin(), h.up.end(), s.cloud_camera_basis + 3);
    std::copy(h.forward.begin(), h.forward.end(), s.cloud_camera_basis + 6);
}

CloudCamera camera_of(const VulkanCameraRecord& r) {
    CloudCamera c;
    std::copy_n(r.view, 12, c.view.begin());
    std::copy_n(r.projection, 16, c.projection.begin());
    std::copy_n(r.viewport, 6, c.viewport.begin());
    std::copy_n(r.camera_position, 3, c.position.begin());
    return c;
}

void print_cloud_diagnostic(const VulkanGeState& s, const CloudBlock& b) {
    static u64 frames = 0;
    if (!cloud_diagnostic() || s.camera_records.empty()) return;
    // Only frames with cameras are counted, and only while the diagnostic is on; each fifteenth of
    // them is printed.
    if (++frames % 15 != 0) return;
    const auto& w = b.words;
    std::fprintf(stderr,
                 "[cloud-diag] frame=%llu cameras=%zu right=(%.3f,%.3f,%.3f) up=(%.3f,%.3f,%.3f) "
                 "fwd=(%.3f,%.3f,%.3f) camerapos=(%.1f,%.1f,%.1f)\n",
                 static_cast<unsigned long long>(frames), s.camera_records.size(), w[0], w[1], w[2],
                 w[4], w[5], w[6], w[8], w[9], w[10], w[12], w[13], w[14]);
}

} // namespace

CloudPassResult record_cloud_passes(VulkanGeState& s, VkCommandBuffer cb, const CloudBlock& block) {
    CloudPassResult result;
    if (!s.clouds_ready || !block.valid()) return result;
    CloudHistory history = history_of(s);
    // The targets take turns: index 0 writes target 1 and index 1 writes target 0, so the march
    // leaves the target of the current index alone.
    const u32 d = 1 - history.index;
    const OffscreenTarget& target = s.cloud_history[d];
    const CloudPassSizes sizes{target.width, target.height, s.internal_width, s.internal_height};
    // Built from the stored history before advance_cloud_history moves it on to this frame; in the
    // other order the previous camera would be lost.
    const CloudPassUniforms words =
        cloud_pass_uniforms(block, history, config().volumetric_clouds, sizes);
    // The copy happens at once while the pass is only recorded, and one buffer serves every frame,
    // so no earlier frame may still be reading it.
    std::memcpy(s.clouds_march_uniforms.map, words.pass.data(), sizeof(words.pass));
    record_fullscreen_pass(
        cb, {s.clouds_render_pass, target.framebuffer, target.image, target.width, target.height},
        {s.clouds_march_pipeline, s.clouds_march_pipeline_layout, s.clouds_march_set});
    advance_cloud_history(history, block, d);
    store_history(s, history);
    std::memcpy(s.clouds_composite_uniforms.map, words.composite.data(), sizeof(words.composite));
    // Has to happen before the scene pass binds this set: updating a set that a command buffer has
    // already bound invalidates that command buffer.
    write_image_binding(s.device, s.clouds_composite_set, 0, target.view, s.clouds_sampler);
    write_image_binding(s.device, s.clouds_composite_set, 1, target.view, s.clouds_sampler);
    result.ready = true;
    result.history_index = d;
    return result;
}

bool record_frame_clouds(VulkanGeState& s, VkCommandBuffer cb, u32 key) {
    const VulkanCameraRecord* record =
        choose_cloud_camera(std::span<const VulkanCameraRecord>(s.camera_records), key);
    const CloudCamera camera = record ? camera_of(*record) : CloudCamera{};
    const FrameSize frame = vulkan_ge_frame_size();
    CloudInputs in;
    in.config = &config().volumetric_clouds;
    in.camera = record ? &camera : nullptr;
    in.frame_width = frame.width;
    in.frame_height = frame.height;
    in.vblank = s.current_vblank;
    in.clock_minutes = current_clock_minutes();
    in.palette = current_sky_palette();
    const CloudBlock block = build_cloud_uniforms(in);
    print_cloud_diagnostic(s, block);
    // Without a camera the block has still been built and the diagnostic run; only the passes are
    // skipped.
    if (record == nullptr) return false;
    return record_cloud_passes(s, cb, block).ready;
}

} // namespace marlix
