/*
 * Keeps per-draw counts and answers small questions for the GE's primitive path. Draw counts and
 * 3D cameras gather in VulkanGeState, where the cloud pass later picks a camera by target; the HUD
 * scale and the texture folder are worked out on demand and store nothing. While the state is not
 * `active`, nothing is gathered and the HUD stays unscaled.
 */
#include "gpu/vulkan/draw_queries.h"

#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/sky_time.h"
#include "runtime/config/widescreen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>

namespace marlix {

namespace {

bool all_finite(const float* values, std::size_t count) {
    return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

template <std::size_t N> bool same(const float (&a)[N], const float* b) {
    return std::equal(a, a + N, b);
}

// Depth functions 0 and 1 count nothing; from 2 up the whole vertex count is returned.
u64 depth_compared(const DrawStateSnapshot& snapshot, u32 vertex_count) {
    return snapshot.depth_func > 1 ? vertex_count : 0;
}

} // namespace

void note_vulkan_draw(VulkanGeState& state, const DrawStateSnapshot& snapshot) {
    if (!state.active) return;
    state.captured += 1;
    if (snapshot.fb_address != 0) state.framebuffer_targets += 1;
}

void record_vulkan_camera(VulkanGeState& state, const RuntimeConfig& config,
                          const CameraRecord& camera, const DrawStateSnapshot& snapshot,
                          u32 vertex_count) {
    if (!state.active || !config.volumetric_clouds.enabled || vertex_count == 0 ||
        !snapshot.depth_test_enable)
        return;
    float position[3];
    for (int i = 0; i < 3; ++i) position[i] = std::bit_cast<float>(camera.camera_position[i]);
    // A NaN never equals itself, so a camera holding one would fail `same` at each repeat and take
    // up another record.
    if (!all_finite(camera.view, 12) || !all_finite(camera.projection, 16) ||
        !all_finite(camera.viewport, 6) || !all_finite(position, 3))
        return;
    // Keeps bits 4 to 20, so 0x04088000 becomes 0x088000.
    const u32 target = snapshot.fb_address & 0x1FFFF0;
    for (VulkanCameraRecord& r : state.camera_records) {
        if (r.target != target || !same(r.view, camera.view) ||
            !same(r.projection, camera.projection) || !same(r.viewport, camera.viewport))
            continue;
        r.vertices += vertex_count;
        // The position takes no part in the match; the latest draw's replaces the stored one.
        std::copy(position, position + 3, r.camera_position);
        r.depth_compared_vertices += depth_compared(snapshot, vertex_count);
        return;
    }
    if (state.camera_records.size() >= max_camera_records) return;
    VulkanCameraRecord r;
    std::copy(camera.view, camera.view + 12, r.view);
    std::copy(camera.projection, camera.projection + 16, r.projection);
    std::copy(camera.viewport, camera.viewport + 6, r.viewport);
    std::copy(position, position + 3, r.camera_position);
    r.target = target;
    r.vertices = vertex_count;
    r.depth_compared_vertices = depth_compared(snapshot, vertex_count);
    state.camera_records.push_back(r);
}

HudScale vulkan_hud_scale(const VulkanGeState& state, const RuntimeConfig& config,
                          OutputSize output) {
    const HudScale unscaled{1.0f, 240.0f, 1.0f};
    if (!state.active || !config.loaded || !config.widescreen.enabled) return unscaled;
    // A factor below 1 is raised to 1 and so ends as unscaled. std::max hands back a NaN first
    // argument, hence the finite test.
    const float s = std::max(widescreen_scale_x(config, output.width, output.height), 1.0f);
    if (!std::isfinite(s) || s <= 0.0f || std::fabs(s - 1.0f) < 0.00001f) return unscaled;
    return {s, vulkan_ge_frame_size().width / 2.0f, 1.0f};
}

std::string texture_folder_of(const std::string& base, const std::string& folder) {
    // In the path join an absolute folder replaces the base, and an empty one leaves a non-empty
    // base ending in a separator.
    if (folder.empty() || folder.front() == '/')
        return (std::filesystem::path(base) / folder).string();
    if (base.empty() || base.back() == '/') return base + folder;
    return base + '/' + folder;
}

} // namespace marlix
