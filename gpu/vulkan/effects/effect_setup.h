// The objects of the optional post effects, made once at creation: bloom, FXAA, colour grading,
// the sky gradient and the volumetric clouds. Each is made only when the settings have been
// loaded and its switch is on; each prints one setup line, and one that fails stays off (its
// ready flag 0) without failing creation. What a failed effect made stays in the state for
// shutdown to destroy.
//
// SMAA's objects are made by their own code once FXAA is ready, since its last pass renders into
// the FXAA target; it sets `smaa_ready`, and the frame end then runs SMAA in FXAA's place.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

struct RuntimeConfig;

void create_post_effects(VulkanGeState& state, const RuntimeConfig& config);

// Sizes of the cloud history targets and of the march for an internal size and the divisor
// setting (0 counts as 1, above 8 as 8).
struct CloudSizes {
    u32 divisor = 1;
    u32 history_width = 2, history_height = 2;
    u32 march_width = 1, march_height = 1;
};
CloudSizes cloud_sizes(u32 internal_width, u32 internal_height, u32 downscale_div);

// Tests: the effect whose line starts with "[<tag>]" fails once all its objects exist (null:
// none).
void inject_effect_failure(const char* tag);

} // namespace marlix
