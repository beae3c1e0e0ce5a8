/*
 * Builds and records a three-pass SMAA: edges are found in the scene colour, turned into blend
 * weights with the help of two lookup tables, and used to blend the scene colour into the FXAA
 * target. Setup makes the images, tables, render passes and samplers first, then a descriptor set
 * and pipeline for each pass, because the sets point at those views. Everything is kept in the
 * shared state, and `smaa_ready` is raised only when the whole chain exists. The last pass borrows
 * FXAA's render pass and framebuffer, so FXAA must be set up before and outlive it.
 */
#include "gpu/vulkan/effects/smaa.h"

#include "gpu/vulkan/effects/effect_objects.h"
#include "gpu/vulkan/effects/smaa_table_data.h"
#include "gpu/vulkan/pipelines.h"
#include "gpu/vulkan/shader_modules.h"
#include "gpu/vulkan/shaders/smaa_blend_frag.h"
#include "gpu/vulkan/shaders/smaa_edges_frag.h"
#include "gpu/vulkan/shaders/smaa_weights_frag.h"
#include "gpu/vulkan/texture_images.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "runtime/config/config.h"

#include <cstdio>

namespace marlix {

namespace {

// The values index `smaa_passes`, which make_passes fills in the order of its plans; the two
// orders must match.
enum Pass { edges_pass = 0, weights_pass = 1, blend_pass = 2 };

// Room for the four floats that draw_pass sends; the pipeline layouts declare the same size.
constexpr u32 push_bytes = 16;
constexpr u32 area_w = 160, area_h = 560, search_w = 64, search_h = 16;
// The area table has two bytes per texel (160 * 560 * 2 = 179200) and the search table one (64 *
// 16 = 1024). The checks stop a table of the wrong size at compile time, before it could be
// uploaded with mismatched dimensions.
static_assert(sizeof(smaa_area_bytes) == area_w * area_h * 2);
static_assert(sizeof(smaa_search_bytes) == search_w * search_h);

// Takes the array by reference so that sizeof gives the full size in bytes, four for each word; a
// pointer would lose it.
template <std::size_t N> SpirvModule spirv_of(const u32 (&words)[N]) {
    return {words, sizeof(words)};
}

// Makes only the image and its view. The framebuffer follows once its render pass exists, and
// takes its size from the width and height stored here.
bool make_target(VulkanGeState& s, VkFormat format, OffscreenTarget& t) {
    const AttachmentRequest request{
        format, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        VK_IMAGE_ASPECT_COLOR_BIT};
    t.width = s.internal_width;
    t.height = s.internal_height;
    return create_attachment_image(s, request, t.image, t.memory, t.view);
}

// The upload runs only if the image was made. `count` is in bytes and must match the format and
// dimensions.
bool make_table(VulkanGeState& s, VkFormat format, u32 width, u32 height, const u8* bytes,
                u64 count, TextureImage& t) {
    const AttachmentRequest request{format,
                                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT, width, height};
    t.width = width;
    t.height = height;
    return create_attachment_image(s, request, t.image, t.memory, t.view) &&
           upload_static_texture(s, t.image, bytes, count, width, height);
}

// One colour attachment, cleared, stored and left for sampling.
bool make_render_pass(VulkanGeState& s, VkFormat format, VkRenderPass& pass) {
    pass = create_colour_render_pass(s.device, format, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return pass != VK_NULL_HANDLE;
}

// Needs the view and size that make_target stored, and a render pass whose attachment format
// equals the view's.
bool make_framebuffer(VulkanGeState& s, VkRenderPass pass, OffscreenTarget& t) {
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = pass;
    info.attachmentCount = 1;
    info.pAttachments = &t.view;
    info.width = t.width;
    info.height = t.height;
    info.layers = 1;
    if (vkCreateFramebuffer(s.device, &info, nullptr, &t.framebuffer) == VK_SUCCESS) return true;
    // After a failed call the handle's value can't be relied on, so it is set to null; the other
    // creation steps here do the same, which lets shutdown tell what was really made.
    t.framebuffer = VK_NULL_HANDLE;
    return false;
}

// Clamping to the edge keeps lookups just outside the image from wrapping to the opposite side.
bool make_sampler(VulkanGeState& s, VkFilter filter, VkSampler& sampler) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxAnisotropy = 1.0f;
    if (vkCreateSampler(s.device, &info, nullptr, &sampler) == VK_SUCCESS) return true;
    sampler = VK_NULL_HANDLE;
    return false;
}

bool make_pool(VulkanGeState& s) {
    // Sized exactly for make_passes: three sets with one, three and two image bindings, six in
    // all. Another pass or binding needs a larger pool.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 6};
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = 3;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    if (vkCreateDescriptorPool(s.device, &info, nullptr, &s.smaa_pool) == VK_SUCCESS) return true;
    s.smaa_pool = VK_NULL_HANDLE;
    return false;
}

struct Binding {
    VkImageView view;
    VkSampler sampler;
};

// What differs between the passes. Only the first `binding_count` entries of `bindings` are used,
// and an entry's index is its binding number in the shader.
struct PassPlan {
    SpirvModule fragment;
    VkRenderPass render_pass;
    Binding bindings[3];
    u32 binding_count;
};

// Makes the layout, allocates the set from the shared pool and fills it. The pool must exist
// already, and the views must be final, since the set is written once here and not updated while
// frames are recorded.
bool make_set(VulkanGeState& s, SmaaPassObjects& p, const PassPlan& plan) {
    VkDescriptorSetLayoutBinding layout_bindings[3]{};
    for (u32 i = 0; i < plan.binding_count; ++i)
        layout_bindings[i] = {i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                              VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout.bindingCount = plan.binding_count;
    layout.pBindings = layout_bindings;
    if (vkCreateDescriptorSetLayout(s.device, &layout, nullptr, &p.set_layout) != VK_SUCCESS) {
        p.set_layout = VK_NULL_HANDLE;
        return false;
    }
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = s.smaa_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &p.set_layout;
    if (vkAllocateDescriptorSets(s.device, &allocate, &p.set) != VK_SUCCESS) {
        p.set = VK_NULL_HANDLE;
        return false;
    }
    // The writes hold pointers into this array, so it must stay in place until
    // vkUpdateDescriptorSets has read it.
    VkDescriptorImageInfo images[3]{};
    VkWriteDescriptorSet writes[3]{};
    for (u32 i = 0; i < plan.binding_count; ++i) {
        // The layout named here is the one the images must be in when the pass draws. The render
        // passes leave the edges and weights that way, and the caller turns the scene colour.
        images[i] = {plan.bindings[i].sampler, plan.bindings[i].view,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = p.set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = &images[i];
    }
    vkUpdateDescriptorSets(s.device, plan.binding_count, writes, 0, nullptr);
    return true;
}

// Stops at the first failure and leaves the earlier objects in `p`, so they are not lost. The
// pipeline is built against the plan's render pass and must be used with that one or a compatible
// one.
bool make_pass(VulkanGeState& s, SmaaPassObjects& p, const PassPlan& plan) {
    if (!make_set(s, p, plan)) return false;
    const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_bytes};
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &p.set_layout;
    layout.pushConstantRangeCount = 1;
    layout.pPushConstantRanges = &push;
    if (vkCreatePipelineLayout(s.device, &layout, nullptr, &p.pipeline_layout) != VK_SUCCESS) {
        p.pipeline_layout = VK_NULL_HANDLE;
        return false;
    }
    p.fragment_shader = create_shader_module(s.device, plan.fragment);
    return p.fragment_shader && create_fullscreen_pipeline(s, p.fragment_shader, p.pipeline_layout,
                                                           plan.render_pass, false, p.pipeline);
}

// The && chain fixes the order and stops at the first failure. Framebuffers come after both the
// targets and the render passes they join; what was made before a failure remains in the state.
bool make_objects(VulkanGeState& s) {
    return make_target(s, VK_FORMAT_R8G8_UNORM, s.smaa_edges) &&
           make_target(s, VK_FORMAT_R8G8B8A8_UNORM, s.smaa_weights) &&
           make_table(s, VK_FORMAT_R8G8_UNORM, area_w, area_h, smaa_area_bytes,
                      sizeof(smaa_area_bytes), s.smaa_area) &&
           make_table(s, VK_FORMAT_R8_UNORM, search_w, search_h, smaa_search_bytes,
                      sizeof(smaa_search_bytes), s.smaa_search) &&
           make_render_pass(s, VK_FORMAT_R8G8_UNORM, s.smaa_edges_render_pass) &&
           make_render_pass(s, VK_FORMAT_R8G8B8A8_UNORM, s.smaa_weights_render_pass) &&
           make_framebuffer(s, s.smaa_edges_render_pass, s.smaa_edges) &&
           make_framebuffer(s, s.smaa_weights_render_pass, s.smaa_weights) &&
           make_sampler(s, VK_FILTER_LINEAR, s.smaa_linear_sampler) &&
           make_sampler(s, VK_FILTER_NEAREST, s.smaa_point_sampler) && make_pool(s);
}

// Needs the views and samplers from make_objects. The first pass reads the scene colour, the
// second the edges and both tables, the third the scene colour again with the weights. The blend
// plan names FXAA's render pass because its result lands in FXAA's target.
bool make_passes(VulkanGeState& s) {
    const VkSampler linear = s.smaa_linear_sampler, point = s.smaa_point_sampler;
    const PassPlan plans[3] = {
        {spirv_of(smaa_edges_frag_spv), s.smaa_edges_render_pass, {{s.color_view, linear}}, 1},
        {spirv_of(smaa_weights_frag_spv),
         s.smaa_weights_render_pass,
         {{s.smaa_edges.view, linear}, {s.smaa_area.view, point}, {s.smaa_search.view, point}},
         3},
        {spirv_of(smaa_blend_frag_spv),
         s.fxaa.render_pass,
         {{s.color_view, linear}, {s.smaa_weights.view, linear}},
         2},
    };
    for (int i = 0; i < 3; ++i)
        if (!make_pass(s, s.smaa_passes[i], plans[i])) return false;
    return true;
}

// Covers the full internal size, which the FXAA target must therefore have too. The caller puts
// the barriers between passes.
void draw_pass(VulkanGeState& s, VkCommandBuffer cb, const SmaaPassObjects& p,
               VkRenderPass render_pass, VkFramebuffer framebuffer) {
    // Texel size first, then the size in pixels: 480 by 272 gives 1/480, 1/272, 480, 272. The
    // viewport below reuses the last two.
    const float metrics[4] = {
        1.0f / static_cast<float>(s.internal_width), 1.0f / static_cast<float>(s.internal_height),
        static_cast<float>(s.internal_width), static_cast<float>(s.internal_height)};
    // Clears to all zeros, so a pixel the fragment shader discards holds no edge and no weight.
    VkClearValue clear{};
    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = render_pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, {s.internal_width, s.internal_height}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0.0f, 0.0f, metrics[2], metrics[3], 0.0f, 1.0f};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &begin.renderArea);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline_layout, 0, 1, &p.set, 0,
                            nullptr);
    vkCmdPushConstants(cb, p.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_bytes, metrics);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
}

// What one pass wrote is read by the next one's fragment shader.
void writes_to_reads(VkCommandBuffer cb) {
    // A global memory barrier is enough, with no image named, because the render pass already
    // moves its target to the layout for sampling.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0,
                         nullptr);
}

} // namespace

// The flag drops first, so a failure at any later step leaves FXAA in charge. FXAA's render pass
// and framebuffer are checked as well as its flag, since the blend pass uses both directly.
bool create_smaa(VulkanGeState& s) {
    s.smaa_ready = 0;
    if (!s.fxaa_ready || !s.fxaa.render_pass || !s.fxaa.target.framebuffer) return false;
    if (!make_objects(s) || !make_passes(s)) return false;
    s.smaa_ready = 1;
    return true;
}

// Silent when the settings are not loaded, FXAA is not ready or SMAA is switched off; a line is
// printed only after a real attempt.
void setup_smaa(VulkanGeState& s) {
    const RuntimeConfig& cfg = config();
    if (!cfg.loaded || !s.fxaa_ready || !cfg.smaa.enabled) return;
    const bool ok = create_smaa(s);
    std::printf("[smaa] setup %s\n", ok ? "OK" : "FAILED (FXAA stays)");
}

// The scene colour must already be in the shader-read layout, and it must stay there until the
// blend pass is recorded, as the first and last passes sample it. Nothing is synchronised after
// the last pass: whoever reads the FXAA target next records that barrier.
void record_smaa(VulkanGeState& s, VkCommandBuffer cb) {
    draw_pass(s, cb, s.smaa_passes[edges_pass], s.smaa_edges_render_pass, s.smaa_edges.framebuffer);
    writes_to_reads(cb);
    draw_pass(s, cb, s.smaa_passes[weights_pass], s.smaa_weights_render_pass,
              s.smaa_weights.framebuffer);
    writes_to_reads(cb);
    draw_pass(s, cb, s.smaa_passes[blend_pass], s.fxaa.render_pass, s.fxaa.target.framebuffer);
}

} // namespace marlix
