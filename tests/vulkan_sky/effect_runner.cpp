/*
 * Draws a fullscreen pass with a given fragment shader into a float image and returns the pixels
 * to the host. run_effect calls the make steps in a fixed order, because later ones read handles
 * that earlier ones left in a shared Objects: samplers and views go into the descriptor set, the
 * render pass and set layout into the pipeline. A step that fails returns false, the rest are
 * skipped, and the destructor of Objects releases whatever was made.
 */
#include "tests/vulkan_sky/effect_runner.h"

#include "effect_triangle_vert.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/shader_modules.h"
#include "gpu/vulkan/sky/fullscreen_pass.h"
#include "gpu/vulkan/texture_images.h"
#include "gpu/vulkan/vulkan_ge_create.h"

#include <cstring>
#include <gtest/gtest.h>

namespace marlix::test {
namespace {

struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

// Every object of one run, destroyed together whatever step failed.
struct Objects {
    VulkanGeState& state;
    // Filled in the order of run.images, as samplers is, so one index picks the matching view and
    // sampler in make_descriptors.
    std::vector<Image> inputs;
    std::vector<VkSampler> samplers;
    Image target;
    VkBuffer uniform = VK_NULL_HANDLE, readback = VK_NULL_HANDLE;
    VkDeviceMemory uniform_memory = VK_NULL_HANDLE, readback_memory = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    // Vulkan ignores null handles in these calls, so a run that stopped halfway needs no special
    // path. The GPU must be done with the objects by now, as nothing here waits. The descriptor
    // set has no call of its own because it goes with its pool.
    ~Objects() {
        VkDevice d = state.device;
        vkDestroyPipeline(d, pipeline, nullptr);
        vkDestroyShaderModule(d, vertex, nullptr);
        vkDestroyShaderModule(d, fragment, nullptr);
        vkDestroyPipelineLayout(d, layout, nullptr);
        vkDestroyDescriptorPool(d, pool, nullptr);
        vkDestroyDescriptorSetLayout(d, set_layout, nullptr);
        vkDestroyFramebuffer(d, framebuffer, nullptr);
        vkDestroyRenderPass(d, pass, nullptr);
        for (VkBuffer b : {uniform, readback}) vkDestroyBuffer(d, b, nullptr);
        for (VkDeviceMemory m : {uniform_memory, readback_memory}) vkFreeMemory(d, m, nullptr);
        for (VkSampler s : samplers) vkDestroySampler(d, s, nullptr);
        // The target joins the inputs so that one loop releases them all; the list is not used
        // again afterwards.
        inputs.push_back(target);
        for (const Image& i : inputs) {
            vkDestroyImageView(d, i.view, nullptr);
            vkDestroyImage(d, i.image, nullptr);
            vkFreeMemory(d, i.memory, nullptr);
        }
    }
};

bool make_inputs(Objects& o, const EffectRun& run) {
    for (const EffectInput& in : run.images) {
        Image image;
        // This format takes four bytes a texel, so in.rgba has to hold width x height x 4 bytes;
        // UNORM makes 255 read as 1.0 in the shader.
        const AttachmentRequest request{
            VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
            VK_IMAGE_ASPECT_COLOR_BIT, in.width, in.height};
        const bool made =
            create_attachment_image(o.state, request, image.image, image.memory, image.view);
        // Stored before the result is checked, so that handles from a partly failed creation still
        // reach the destructor.
        o.inputs.push_back(image);
        if (!made || !upload_static_texture(o.state, image.image, in.rgba.data(), in.rgba.size(),
                                            in.width, in.height))
            return false;
        VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        info.magFilter = info.minFilter = in.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        info.addressModeU = info.addressModeV = info.addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.maxLod = 0.0f;
        VkSampler sampler = VK_NULL_HANDLE;
        if (vkCreateSampler(o.state.device, &info, nullptr, &sampler) != VK_SUCCESS) return false;
        o.samplers.push_back(sampler);
    }
    // A run without a block gets no buffer, and make_descriptors applies the same test to number
    // the images from 0.
    if (run.uniform_block.empty()) return true;
    const u64 bytes = run.uniform_block.size() * sizeof(float);
    if (!create_host_buffer(o.state, bytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, o.uniform,
                            o.uniform_memory))
        return false;
    void* mapped = nullptr;
    if (vkMapMemory(o.state.device, o.uniform_memory, 0, bytes, 0, &mapped) != VK_SUCCESS)
        return false;
    // No flush follows, so this depends on create_host_buffer choosing host-coherent memory.
    std::memcpy(mapped, run.uniform_block.data(), bytes);
    vkUnmapMemory(o.state.device, o.uniform_memory);
    return true;
}

// Builds the image the shader writes, its render pass and framebuffer, and the readback buffer.
// Channels of 32-bit float keep values below 0 or above 1, which a UNORM target would clamp.
bool make_target(Objects& o, const EffectRun& run) {
    const AttachmentRequest request{VK_FORMAT_R32G32B32A32_SFLOAT,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                        VK_IMAGE_USAGE_SAMPLED_BIT |
                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT, run.width, run.height};
    if (!create_attachment_image(o.state, request, o.target.image, o.target.memory, o.target.view))
        return false;
    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R32G32B32A32_SFLOAT;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    // Clearing discards the old content, which is why the initial layout may be UNDEFINED.
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The barrier in record_and_run names this as its old layout, so the two must change together.
    colour.finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    // Makes the colour writes visible to fragment shader reads after the pass. The barrier in
    // record_and_run starts from that same stage, so the two chain and the copy sees the finished
    // pixels.
    VkSubpassDependency after{};
    after.srcSubpass = 0;
    after.dstSubpass = VK_SUBPASS_EXTERNAL;
    after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    after.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    after.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    VkRenderPassCreateInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    pass.attachmentCount = 1;
    pass.pAttachments = &colour;
    pass.subpassCount = 1;
    pass.pSubpasses = &subpass;
    pass.dependencyCount = 1;
    pass.pDependencies = &after;
    if (vkCreateRenderPass(o.state.device, &pass, nullptr, &o.pass) != VK_SUCCESS) return false;
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = o.pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &o.target.view;
    fb.width = run.width;
    fb.height = run.height;
    fb.layers = 1;
    if (vkCreateFramebuffer(o.state.device, &fb, nullptr, &o.framebuffer) != VK_SUCCESS)
        return false;
    // Four floats make 16 bytes a pixel, so a 480 x 272 target takes 2,088,960 bytes. Widening to
    // u64 before multiplying keeps large sizes from overflowing 32 bits.
    return create_host_buffer(o.state, u64{run.width} * run.height * 16,
                              VK_BUFFER_USAGE_TRANSFER_DST_BIT, o.readback, o.readback_memory);
}

// Binding numbers must match those in the fragment shader. With a block and two images, the block
// is 0 and the images are 1 and 2; without a block the images are 0 and 1.
bool make_descriptors(Objects& o, const EffectRun& run) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    const u32 first_image = run.uniform_block.empty() ? 0 : 1;
    if (first_image == 1)
        bindings.push_back({0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT});
    for (u32 i = 0; i < run.images.size(); ++i)
        bindings.push_back({first_image + i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                            VK_SHADER_STAGE_FRAGMENT_BIT});
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<u32>(bindings.size());
    info.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(o.state.device, &info, nullptr, &o.set_layout) != VK_SUCCESS)
        return false;
    // Room for one set with one block and up to four images; a run with five images would need a
    // larger pool.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                          {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4}};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.maxSets = 1;
    pool.poolSizeCount = 2;
    pool.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(o.state.device, &pool, nullptr, &o.pool) != VK_SUCCESS) return false;
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = o.pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &o.set_layout;
    if (vkAllocateDescriptorSets(o.state.device, &alloc, &o.set) != VK_SUCCESS) return false;

    // Sized up front because the writes keep pointers to its elements, and growing it later would
    // leave them dangling. Both this and buffer must live until vkUpdateDescriptorSets returns.
    std::vector<VkDescriptorImageInfo> images(run.images.size());
    std::vector<VkWriteDescriptorSet> writes;
    VkDescriptorBufferInfo buffer{o.uniform, 0, VK_WHOLE_SIZE};
    if (first_image == 1) {
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = o.set;
        w.dstBinding = 0;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &buffer;
        writes.push_back(w);
    }
    for (u32 i = 0; i < run.images.size(); ++i) {
        // The layout named here must be the one the image is in when the shader samples it, so it
        // has to agree with what upload_static_texture leaves behind.
        images[i] = {o.samplers[i], o.inputs[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = o.set;
        w.dstBinding = first_image + i;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &images[i];
        writes.push_back(w);
    }
    vkUpdateDescriptorSets(o.state.device, static_cast<u32>(writes.size()), writes.data(), 0,
                           nullptr);
    return true;
}

// Reads o.set_layout and o.pass, so it must run after make_descriptors and make_target. The
// pipeline can only be used in a render pass compatible with o.pass.
bool make_pipeline(Objects& o, const EffectRun& run) {
    VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, static_cast<u32>(run.push.size())};
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &o.set_layout;
    // Vulkan does not allow a push range of size 0, so without push data the count is 0 and the
    // range is ignored. Otherwise the size must be a multiple of 4.
    layout.pushConstantRangeCount = run.push.empty() ? 0 : 1;
    layout.pPushConstantRanges = &push;
    if (vkCreatePipelineLayout(o.state.device, &layout, nullptr, &o.layout) != VK_SUCCESS)
        return false;
    o.vertex = create_shader_module(o.state.device,
                                    {effect_triangle_vert_spv, sizeof(effect_triangle_vert_spv)});
    o.fragment = create_shader_module(o.state.device, {run.fragment_words, run.fragment_bytes});
    if (!o.vertex || !o.fragment) return false;

    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = o.vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = o.fragment;
    stages[1].pName = "main";
    // Left empty, as no vertex attributes are used. Descriptors and push constants are limited to
    // the fragment stage too, so the vertex shader has to make its positions from constants and
    // built-ins such as the vertex index.
    VkPipelineVertexInputStateCreateInfo vertices{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo view{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed here. The rectangles are dynamic state, so they have to be set
    // while recording, before the draw.
    view.viewportCount = 1;
    view.scissorCount = 1;
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Blending stays disabled, so the shader's output is stored unmixed; the mask 0xF lets all
    // four channels through, alpha included.
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo blending{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;
    // No depth state is given, which is allowed because the subpass has no depth attachment.
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertices;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &view;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blending;
    info.pDynamicState = &dynamic;
    info.layout = o.layout;
    info.renderPass = o.pass;
    return vkCreateGraphicsPipelines(o.state.device, VK_NULL_HANDLE, 1, &info, nullptr,
                                     &o.pipeline) == VK_SUCCESS;
}

// Records the draw, the copy to the readback buffer and the barriers between them, then submits.
// The order matters: each barrier only orders what was recorded before it against what comes
// after.
bool record_and_run(Objects& o, const EffectRun& run) {
    VkCommandBuffer commands = begin_one_shot(o.state);
    if (!commands) return false;
    // Push constants are set before the pass, which binds the pipeline of the same layout.
    if (!run.push.empty())
        vkCmdPushConstants(commands, o.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           static_cast<u32>(run.push.size()), run.push.data());
    record_fullscreen_pass(commands, {o.pass, o.framebuffer, o.target.image, run.width, run.height},
                           {o.pipeline, o.layout, o.set});
    // Moves the target from the layout the pass ends in to the one the copy reads from, and holds
    // the copy back until the pass is done.
    VkImageMemoryBarrier to_copy{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    to_copy.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    to_copy.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    to_copy.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    to_copy.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    to_copy.srcQueueFamilyIndex = to_copy.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_copy.image = o.target.image;
    to_copy.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &to_copy);
    // A row length and image height of zero mean tightly packed rows, so pixel (x, y) lands at
    // index y * width + x of the result.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {run.width, run.height, 1};
    vkCmdCopyImageToBuffer(commands, o.target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           o.readback, 1, &copy);
    // Waiting for the submission does not by itself make the copied bytes visible to the host;
    // this barrier does.
    VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &to_host, 0, nullptr, 0, nullptr);
    return submit_and_wait(o.state, commands);
}

} // namespace

// Gives width x height pixels row by row, or an empty vector on failure, so callers should check
// the size before indexing. The pixels are copied into their own vector because o frees the
// readback memory on return.
std::vector<Pixel> run_effect(VulkanGeState& state, const EffectRun& run) {
    Objects o{state};
    if (!make_inputs(o, run) || !make_target(o, run) || !make_descriptors(o, run) ||
        !make_pipeline(o, run) || !record_and_run(o, run)) {
        ADD_FAILURE() << "the effect could not be run";
        return {};
    }
    std::vector<Pixel> pixels(std::size_t{run.width} * run.height);
    void* mapped = nullptr;
    if (vkMapMemory(state.device, o.readback_memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return {};
    // sizeof(Pixel) must equal the 16 bytes of one texel, or the copy would not line up with the
    // buffer.
    std::memcpy(pixels.data(), mapped, pixels.size() * sizeof(Pixel));
    vkUnmapMemory(state.device, o.readback_memory);
    return pixels;
}

} // namespace marlix::test
