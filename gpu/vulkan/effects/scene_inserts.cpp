/*
 * Watches the frame's draws for the one point where the background can be filled, and there draws
 * the sky gradient and the cloud composite. The caller passes each draw's record together with one
 * SceneInserts, whose flags carry the progress from draw to draw and must start fresh each frame.
 * The sky's colours are worked out from the game clock and weather at that moment and go to the
 * shader as push constants.
 */
#include "gpu/vulkan/effects/scene_inserts.h"

#include "gpu/vulkan/effects/game_inputs.h"
#include "gpu/vulkan/sky/time_of_day.h"
#include "gpu/vulkan/sky_time.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdio>

namespace marlix {
namespace {

// The variable is read once, on the first call, so later changes to the environment have no
// effect.
bool cloud_diagnostic() {
    static const bool on = [] {
        const auto v = env_value("MARLIX_CLOUD_DIAG");
        return v && *v != "0";
    }();
    return on;
}

// With no game time nothing is recorded, and the background keeps what the scene pass put there.
void draw_sky(VulkanGeState& s, VkCommandBuffer cb) {
    const auto push =
        sky_push_values(current_clock_minutes(), current_sky_palette(), s.sky_palette_strength);
    if (!push) return;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.sky_pipeline);
    vkCmdPushConstants(cb, s.sky_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(*push),
                       push->data());
    vkCmdDraw(cb, 3, 1, 0, 0);
}

void draw_cloud_composite(VulkanGeState& s, VkCommandBuffer cb, const GeDrawRecord& draw) {
    static const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    vkCmdSetBlendConstants(cb, ones);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.clouds_composite_pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.clouds_composite_pipeline_layout,
                            0, 1, &s.clouds_composite_set, 0, nullptr);
    vkCmdDraw(cb, 3, 1, 0, 0);
    // Counts over the whole run, not per frame, so the log stops after 60 lines.
    static int printed = 0;
    if (cloud_diagnostic() && printed < 60) {
        ++printed;
        std::fprintf(stderr, "[cloud-diag] composite draw issued, batch_clear=%d\n",
                     draw.clear_mode ? 1 : 0);
    }
}

// Weight 0 keeps the colour and 1 gives the target: 100 towards 200 at 0.25 becomes 125.
void mix_toward(float (&colour)[3], const float* target, float weight) {
    for (int i = 0; i < 3; ++i) colour[i] += (target[i] - colour[i]) * weight;
}

} // namespace

std::optional<std::array<float, 8>> sky_push_values(u32 clock_minutes, const SkyPalette& palette,
                                                    float strength) {
    if (clock_minutes == no_game_clock) return std::nullopt;
    // The keyframes take fractional hours, so 750 minutes becomes 12.5.
    SkyColours sky = sky_keyframe_colours(static_cast<float>(clock_minutes) / 60.0f);
    const float tint = palette.values[palette_sky_tint_weight];
    if (palette.active && tint > 0.0f) {
        const TimeOfDay tod = time_of_day_factors(clock_minutes);
        // The weather tint fades as night comes: a weight of 0.8 with night at 0.25 gives 0.6, and
        // full night leaves the keyframe colours alone.
        const float w = tint * std::clamp(1.0f - tod.night, 0.0f, 1.0f);
        mix_toward(sky.horizon, &palette.values[palette_horizon], w);
        mix_toward(sky.zenith, &palette.values[palette_zenith], w);
    }
    // Colours are mixed on a 0 to 255 scale and divided only here.
    return std::array<float, 8>{sky.zenith[0] / 255.0f,  sky.zenith[1] / 255.0f,
                                sky.zenith[2] / 255.0f,  std::clamp(strength, 0.0f, 1.0f),
                                sky.horizon[0] / 255.0f, sky.horizon[1] / 255.0f,
                                sky.horizon[2] / 255.0f, 0.62f};
}

bool insert_scene_passes(VulkanGeState& s, VkCommandBuffer cb, SceneInserts& in,
                         const GeDrawRecord& d) {
    // Clear-mode draws neither count as depth writers nor trigger the insertion.
    if (in.done || d.clear_mode) return false;
    if (d.depth_test && d.depth_write) {
        in.depth_written = true;
        return false;
    }
    if (!d.depth_test || !in.depth_written) return false;
    // Set before the readiness test, so a frame with nothing to insert also stops looking.
    in.done = true;
    if (!s.sky_palette_ready && !in.composite_ready) return false;
    // The current draw may have a smaller viewport or scissor, so both are widened to the whole
    // target.
    const VkViewport viewport{
        0.0f, 0.0f, static_cast<float>(s.internal_width), static_cast<float>(s.internal_height),
        0.0f, 1.0f};
    const VkRect2D whole{{0, 0}, {s.internal_width, s.internal_height}};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &whole);
    if (s.sky_palette_ready) draw_sky(s, cb);
    if (in.composite_ready) draw_cloud_composite(s, cb, d);
    return true;
}

} // namespace marlix
