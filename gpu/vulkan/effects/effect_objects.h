// Small Vulkan objects the post effects, the sky and the clouds are made of. Each returns a null
// handle (or false) when Vulkan refuses, leaving whatever exists for shutdown to destroy.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <initializer_list>

namespace marlix {

// One colour attachment of `format`, cleared on load, stored, left in `final_layout`.
VkRenderPass create_colour_render_pass(VkDevice device, VkFormat format,
                                       VkImageLayout final_layout);

// A target of `format` and `usage` (0 x 0: the internal size) with a framebuffer of `render_pass`.
bool create_offscreen_target(VulkanGeState& state, VkFormat format, VkImageUsageFlags usage,
                             VkRenderPass render_pass, u32 width, u32 height,
                             OffscreenTarget& target);

// Linear filtering, clamped to the edge.
VkSampler create_linear_clamp_sampler(VkDevice device);

// Fragment-stage bindings 0, 1, ... of the given types.
VkDescriptorSetLayout create_set_layout(VkDevice device,
                                        std::initializer_list<VkDescriptorType> bindings);

// A pool for `sets` sets holding `samplers` combined image samplers and `uniforms` uniform
// buffers in all.
VkDescriptorPool create_effect_pool(VkDevice device, u32 sets, u32 samplers, u32 uniforms);

VkDescriptorSet allocate_set(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout);

void write_image_binding(VkDevice device, VkDescriptorSet set, u32 binding, VkImageView view,
                         VkSampler sampler);
void write_uniform_binding(VkDevice device, VkDescriptorSet set, u32 binding, VkBuffer buffer,
                           u64 size);

// Optional set layout; `push_bytes` of fragment push constants when not 0.
VkPipelineLayout create_effect_pipeline_layout(VkDevice device, VkDescriptorSetLayout set,
                                               u32 push_bytes);

} // namespace marlix
