// Morphological anti-aliasing (one sample per pixel) as the anti-aliasing step's better form.
//
// Three full-screen passes: luma edges of the scene into an R8G8 target, blending weights from
// the edges and the area and search tables into an RGBA8 target, and neighbourhood blending of
// the scene into the anti-aliasing target through the FXAA render pass. The FXAA objects must
// exist first: without them the effect is not attempted, and when its own setup fails FXAA stays
// the anti-aliasing step. The tables are computed at build time by tools/smaa_tables.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

// Makes the effect's objects when FXAA is ready and the [SMAA] switch is on, printing
// "[smaa] setup OK" or "[smaa] setup FAILED (FXAA stays)"; sets `smaa_ready` on success. Never
// fails the back end: what was made stays for shutdown.
void setup_smaa(VulkanGeState& state);

// The same without the switch test, for callers that have made the choice.
bool create_smaa(VulkanGeState& state);

// Records the three passes. The scene colour must already be readable by fragment shaders;
// the anti-aliasing target is left as the FXAA pass leaves it (its render pass's final layout).
void record_smaa(VulkanGeState& state, VkCommandBuffer commands);

} // namespace marlix
