// The passes drawn inside the scene pass, once per frame, at its insertion point: the first
// depth-tested draw without depth writes that follows a depth-writing draw (neither in clear
// mode). By then the world's opaque geometry has written depth, and what is still at the
// cleared depth is background: the sky gradient and then the cloud composite are blended over
// exactly those pixels, before the translucent draws.
#pragma once

#include "gpu/vulkan/ge_batch.h"
#include "gpu/vulkan/sky/weather_palette.h"
#include "gpu/vulkan/vulkan_ge_state.h"

#include <array>
#include <optional>

namespace marlix {

struct SceneInserts {
    bool composite_ready = false; // the cloud pass of this frame was recorded
    bool depth_written = false;   // an earlier draw wrote depth
    bool done = false;            // the insertion point has passed
};

// Called before each screen-space draw; true when passes were drawn there, after which the
// caller restores its viewport and binds its pipeline again.
bool insert_scene_passes(VulkanGeState& state, VkCommandBuffer commands, SceneInserts& inserts,
                         const GeDrawRecord& draw);

// The sky's eight push values for the clock (nothing when it holds no time): zenith RGB (0..1)
// and the strength, horizon RGB and where the gradient reaches it.
std::optional<std::array<float, 8>> sky_push_values(u32 clock_minutes, const SkyPalette& palette,
                                                    float strength);

} // namespace marlix
