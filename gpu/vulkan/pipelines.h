// The GE's graphics pipelines, made on demand.
//
// Vulkan bakes depth state, blending and the colour write mask into a pipeline, so each GE draw
// is mapped to a pipeline key of the fixed state it needs: 12 bits for the screen-space family
// and 15 for the hardware-transform family. Pipelines are created at the first draw of their
// key and kept until shutdown; a failed creation files nothing, so the next draw tries again.
// Viewport, scissor and blend constants are dynamic.
//
// Screen-space key: bit 0 depth test, 1 depth write, 2-4 the GE depth function, 5-7 the blend
// class, 8-11 the colour write mask (R, G, B, A). The hardware-transform key adds bit 12 packed
// vertices, 13 back-face culling and 14 counter-clockwise front faces.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <vulkan/vulkan.h>

namespace marlix {

struct DrawStateSnapshot;

// GE blend states as the pipelines know them:
// 0 opaque (blending off, clear mode, another equation or any unlisted pair);
// 1 source alpha over one minus source alpha;
// 2 fixed white over fixed black, which is a plain copy;
// 3 fixed white plus fixed white, additive;
// 4 fixed colours summing to white per channel: a mix by the constant colour A;
// 5 source alpha plus fixed white, additive by alpha.
u32 classify_blend(const DrawStateSnapshot& draw);

struct BlendFactors {
    bool enable = false;
    VkBlendFactor src_colour = VK_BLEND_FACTOR_ONE, dst_colour = VK_BLEND_FACTOR_ZERO;
    VkBlendFactor src_alpha = VK_BLEND_FACTOR_ONE, dst_alpha = VK_BLEND_FACTOR_ZERO;
};
BlendFactors blend_factors_of(u32 blend_class);

u64 screen_space_pipeline_key(const DrawStateSnapshot& draw);
u64 hw_transform_pipeline_key(const DrawStateSnapshot& draw, bool packed, bool cull,
                              bool counter_clockwise);

// The parts of a key as Vulkan state.
VkCompareOp depth_compare_of(u64 key);
VkColorComponentFlags colour_write_mask_of(u64 key);
u32 blend_class_of(u64 key);

// The key's pipeline, created and filed when absent; null when creation fails.
VkPipeline get_screen_space_pipeline(VulkanGeState& state, const DrawStateSnapshot& draw);
VkPipeline get_hw_transform_pipeline(VulkanGeState& state, const DrawStateSnapshot& draw,
                                     bool packed, bool cull, bool counter_clockwise);

// A pipeline of the full-screen triangle with `fragment`. Blended: depth EQUAL without writes
// (only pixels no depth-writing draw touched), premultiplied over, RGB written. Opaque: no depth
// test, no blending, RGBA written.
bool create_fullscreen_pipeline(VulkanGeState& state, VkShaderModule fragment,
                                VkPipelineLayout layout, VkRenderPass render_pass, bool blended,
                                VkPipeline& pipeline);

} // namespace marlix
