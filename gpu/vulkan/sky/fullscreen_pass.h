// One full-screen triangle into a target, as the cloud pass and the post effects draw.
#pragma once

#include "runtime/types.h"

#include <vulkan/vulkan.h>

namespace marlix {

// A colour target whose render pass clears it and leaves it ready for sampling.
struct FullscreenTarget {
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    u32 width = 0, height = 0;
};

struct FullscreenProgram {
    VkPipeline pipeline = VK_NULL_HANDLE; // viewport and scissor dynamic
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// Clears the target to (0, 0, 0, 1), draws the triangle over the target's size, and makes the
// writes visible to the fragment shaders of later passes.
void record_fullscreen_pass(VkCommandBuffer commands, const FullscreenTarget& target,
                            const FullscreenProgram& program);

} // namespace marlix
