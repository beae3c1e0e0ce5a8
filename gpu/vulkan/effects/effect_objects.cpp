/*
 * Wraps the Vulkan calls that build render passes, targets, samplers, descriptors and pipeline
 * layouts for full-screen effects. An effect usually makes its render pass first, then a target
 * whose framebuffer needs that pass, then a set layout, a pool and a set, and last the pipeline
 * layout over the set layout. Nothing is cleaned up here: the caller stores each handle, even when
 * a later step fails.
 */
#include "gpu/vulkan/effects/effect_objects.h"

#include "gpu/vulkan/vulkan_ge_create.h"

#include <vector>

namespace marlix {

VkRenderPass create_colour_render_pass(VkDevice device, VkFormat format,
                                       VkImageLayout final_layout) {
    // An undefined initial layout throws the old contents away, which suits an attachment that is
    // cleared on load and spares the caller a transition before the pass. No subpass dependency is
    // declared, so code that reads the image afterwards has to bring its own synchronisation.
    VkAttachmentDescription attachment{};
    attachment.format = format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = final_layout;
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

bool create_offscreen_target(VulkanGeState& s, VkFormat format, VkImageUsageFlags usage,
                             VkRenderPass render_pass, u32 width, u32 height, OffscreenTarget& t) {
    // The raw width and height go on to the image, so create_attachment_image must read 0 as the
    // internal size, just as the two lines after it do. A mismatch would give the framebuffer a
    // different size from its image.
    const AttachmentRequest request{format, usage, VK_IMAGE_ASPECT_COLOR_BIT, width, height};
    if (!create_attachment_image(s, request, t.image, t.memory, t.view)) return false;
    t.width = width ? width : s.internal_width;
    t.height = height ? height : s.internal_height;
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = render_pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &t.view;
    fb.width = t.width;
    fb.height = t.height;
    fb.layers = 1;
    if (vkCreateFramebuffer(s.device, &fb, nullptr, &t.framebuffer) != VK_SUCCESS) {
        // The image, memory and view stay in the target for shutdown; the null handle shows that
        // only the framebuffer is absent.
        t.framebuffer = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

VkSampler create_linear_clamp_sampler(VkDevice device) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // The largest level of detail stays 0, so only the base level is read. Clamping makes filter
    // taps beyond the border repeat the edge pixel instead of wrapping round to the opposite side.
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxAnisotropy = 1.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(device, &info, nullptr, &sampler) != VK_SUCCESS) return VK_NULL_HANDLE;
    return sampler;
}

VkDescriptorSetLayout create_set_layout(VkDevice device,
                                        std::initializer_list<VkDescriptorType> types) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (VkDescriptorType type : types) {
        VkDescriptorSetLayoutBinding b{};
        // The number of bindings so far is the next binding's index: {image, image, uniform}
        // becomes 0, 1 and 2. The order of the list therefore has to match the shader's
        // declarations.
        b.binding = static_cast<u32>(bindings.size());
        b.descriptorType = type;
        b.descriptorCount = 1;
        b.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        bindings.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<u32>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return layout;
}

VkDescriptorPool create_effect_pool(VkDevice device, u32 sets, u32 samplers, u32 uniforms) {
    std::vector<VkDescriptorPoolSize> sizes;
    // Vulkan requires a descriptor count above 0 in each pool size, so an unused kind is left out.
    if (samplers) sizes.push_back({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, samplers});
    if (uniforms) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniforms});
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // No flag allows sets to be freed one by one; they go when the pool is reset or destroyed. The
    // counts are totals over all sets, not per set.
    info.maxSets = sets;
    info.poolSizeCount = static_cast<u32>(sizes.size());
    info.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pool;
}

VkDescriptorSet allocate_set(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(device, &info, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    return set;
}

void write_image_binding(VkDevice device, VkDescriptorSet set, u32 binding, VkImageView view,
                         VkSampler sampler) {
    // The binding only names the shader-read layout and moves nothing into it; the image has to be
    // in that layout when a draw samples it. The local structs may go out of scope after the call,
    // since Vulkan reads them during the update.
    const VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

void write_uniform_binding(VkDevice device, VkDescriptorSet set, u32 binding, VkBuffer buffer,
                           u64 size) {
    // The range starts at offset 0, so `size` must not exceed the buffer.
    const VkDescriptorBufferInfo range{buffer, 0, size};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    write.pBufferInfo = &range;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

VkPipelineLayout create_effect_pipeline_layout(VkDevice device, VkDescriptorSetLayout set,
                                               u32 push_bytes) {
    const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_bytes};
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    // A count of 0 makes Vulkan ignore the matching pointer, so both pointers can be set
    // regardless. The sky passes no set and 32 push bytes; the cloud passes have a set and 0
    // bytes.
    info.setLayoutCount = set ? 1 : 0;
    info.pSetLayouts = &set;
    info.pushConstantRangeCount = push_bytes ? 1 : 0;
    info.pPushConstantRanges = &push;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return layout;
}

} // namespace marlix
