// The cloud pass of a frame, recorded before the scene pass: the clouds are seen through the
// 3D camera of the rendered framebuffer, marched into the next history target, and that target
// is bound for the composite that the scene pass draws at its insertion point.
#pragma once

#include "gpu/vulkan/sky/cloud_uniforms.h"
#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

struct CloudPassResult {
    bool ready = false; // the composite may be drawn
    u32 history_index = 0;
};

// Only when the clouds were made and `block` is valid: the march into the other history
// target, the stored camera and history index, and the composite's words and image.
CloudPassResult record_cloud_passes(VulkanGeState& state, VkCommandBuffer commands,
                                    const CloudBlock& block);

// The block for the camera of target `key` and its pass; false (no composite) when no camera
// of that target qualifies or the block is not valid.
bool record_frame_clouds(VulkanGeState& state, VkCommandBuffer commands, u32 key);

} // namespace marlix
