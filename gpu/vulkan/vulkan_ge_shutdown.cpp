/*
 * Tears the back end down from its one state record. The entry point at the bottom waits for the
 * GPU, then runs the helpers above it from the present path through textures, buffers, effects and
 * clouds to the device itself, and finally destroys the surface and instance and resets the
 * record. The helpers share the device handle stored in the record, so they need it alive and must
 * run before the one that destroys it. Null handles are skipped, which lets the same path clean up
 * a creation that stopped halfway.
 */
#include "gpu/vulkan/vulkan_ge_shutdown.h"

#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/present/window_attach.h"
#include "gpu/vulkan/replacement/replacement_queue.h"
#include "gpu/vulkan/staging_ring.h"

namespace marlix {

namespace {

// Destroys a device object when it exists and nulls the handle.
template <typename Handle, typename Destroy>
void drop(VkDevice device, Handle& handle, Destroy destroy) {
    // The template fits any call shaped (device, handle, allocator), which is why vkFreeMemory can
    // be passed as well as the vkDestroy functions. The handle is taken by reference, so nulling
    // it reaches the record and a second drop does nothing.
    if (handle) destroy(device, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

// The buffer goes before the memory bound to it. Mapped memory has to be unmapped before this
// call, because the memory handle is null afterwards.
void drop_buffer(VkDevice d, VkBuffer& buffer, VkDeviceMemory& memory) {
    drop(d, buffer, vkDestroyBuffer);
    drop(d, memory, vkFreeMemory);
}

// Runs against the order of creation: the view refers to the image, and the image is bound to the
// memory.
void drop_image(VkDevice d, VkImageView& view, VkImage& image, VkDeviceMemory& memory) {
    drop(d, view, vkDestroyImageView);
    drop(d, image, vkDestroyImage);
    drop(d, memory, vkFreeMemory);
}

void drop_target(VkDevice d, OffscreenTarget& t) {
    drop(d, t.framebuffer, vkDestroyFramebuffer);
    drop_image(d, t.view, t.image, t.memory);
}

// The target is taken apart by hand instead of through drop_target, so that the framebuffer goes
// before the render pass and the image after it. The descriptor set needs no call of its own,
// since destroying the pool frees it. A pass that was never built holds only null handles and
// passes through untouched.
void drop_post_pass(VkDevice d, PostPass& p) {
    drop(d, p.pipeline, vkDestroyPipeline);
    drop(d, p.pipeline_layout, vkDestroyPipelineLayout);
    drop(d, p.pool, vkDestroyDescriptorPool);
    drop(d, p.set_layout, vkDestroyDescriptorSetLayout);
    drop(d, p.sampler, vkDestroySampler);
    drop(d, p.vertex_shader, vkDestroyShaderModule);
    drop(d, p.fragment_shader, vkDestroyShaderModule);
    drop(d, p.target.framebuffer, vkDestroyFramebuffer);
    drop(d, p.render_pass, vkDestroyRenderPass);
    drop_image(d, p.target.view, p.target.image, p.target.memory);
}

void destroy_present_path(VulkanGeState& s) {
    const VkDevice d = s.device;
    // Framebuffers refer to the views and the views to the swapchain's images, hence this order.
    // The handles in both vectors become null but the vectors keep their length until the record
    // is reset.
    for (VkFramebuffer& f : s.swapchain_framebuffers) drop(d, f, vkDestroyFramebuffer);
    for (VkImageView& v : s.swapchain_views) drop(d, v, vkDestroyImageView);
    // The images in swapchain_images belong to the swapchain and go with it, so they are never
    // destroyed one by one. This must also happen before vulkan_ge_shutdown destroys the window
    // surface.
    if (s.swapchain_handle) vkDestroySwapchainKHR(d, s.swapchain_handle, nullptr);
    drop(d, s.present_pipeline, vkDestroyPipeline);
    drop(d, s.present_pipeline_layout, vkDestroyPipelineLayout);
    drop(d, s.present_pool, vkDestroyDescriptorPool);
    drop(d, s.present_set_layout, vkDestroyDescriptorSetLayout);
    drop(d, s.present_sampler, vkDestroySampler);
    drop(d, s.present_vertex_shader, vkDestroyShaderModule);
    drop(d, s.present_fragment_shader, vkDestroyShaderModule);
    drop(d, s.present_render_pass, vkDestroyRenderPass);
    drop(d, s.image_available, vkDestroySemaphore);
    drop(d, s.render_finished, vkDestroySemaphore);
    drop(d, s.present_complete, vkDestroySemaphore);
    drop(d, s.present_fence, vkDestroyFence);
    drop_image(d, s.software_view, s.software_image, s.software_memory);
    // Unmapping needs the memory handle, which drop_buffer frees and nulls on the next line.
    if (s.software_staging_map) vkUnmapMemory(d, s.software_staging_memory);
    drop_buffer(d, s.software_staging, s.software_staging_memory);
}

void destroy_textures(VulkanGeState& s) {
    const VkDevice d = s.device;
    // The structured binding is a reference, so drop nulls the handle inside the map; the maps are
    // then cleared so that no null pipeline can be found under an old key.
    for (auto& [key, pipeline] : s.pipeline_map) drop(d, pipeline, vkDestroyPipeline);
    for (auto& [key, pipeline] : s.hw_pipelines) drop(d, pipeline, vkDestroyPipeline);
    s.pipeline_map.clear();
    s.hw_pipelines.clear();
    // Samplers are destroyed through this map alone. The sampler field of a cache entry is left
    // alone in the loop below, so a sampler that several entries refer to is still destroyed once.
    for (auto& [key, sampler] : s.samplers) drop(d, sampler, vkDestroySampler);
    s.samplers.clear();
    // The descriptor sets go with the texture pool.
    for (auto& [key, e] : s.texture_cache) drop_image(d, e.view, e.image, e.memory);
    s.texture_cache.clear();
    drop_image(d, s.dummy_texture.view, s.dummy_texture.image, s.dummy_texture.memory);
}

void destroy_buffers(VulkanGeState& s) {
    const VkDevice d = s.device;
    // The list holds pointers, so the loop works on the record's own buffers. A null map means the
    // buffer was never mapped, and unmapping it would be invalid.
    for (MappedBuffer* b : {&s.vertex, &s.hw_vertex, &s.packed_vertex, &s.hw_index})
        if (b->map) vkUnmapMemory(d, b->memory);
    drop_buffer(d, s.vertex.buffer, s.vertex.memory);
    drop_buffer(d, s.readback_buffer, s.readback_memory);
    drop_buffer(d, s.hw_vertex.buffer, s.hw_vertex.memory);
    drop_buffer(d, s.packed_vertex.buffer, s.packed_vertex.memory);
    drop_buffer(d, s.hw_index.buffer, s.hw_index.memory);
    drop_buffer(d, s.bloom_readback, s.bloom_readback_memory);
    destroy_mapped_buffer(s, s.hw_blocks.buffer);
    // Frees the block's descriptor set too. Its set layout waits for destroy_device_objects, where
    // it follows hw_pipeline_layout.
    drop(d, s.hw_blocks.pool, vkDestroyDescriptorPool);
}

void destroy_effects(VulkanGeState& s) {
    const VkDevice d = s.device;
    drop_post_pass(d, s.bloom);
    drop(d, s.sky_pipeline, vkDestroyPipeline);
    drop(d, s.sky_pipeline_layout, vkDestroyPipelineLayout);
    drop(d, s.sky_fragment_shader, vkDestroyShaderModule);
    drop(d, s.sky_vertex_shader, vkDestroyShaderModule);
    // The three passes own their pipelines, layouts and fragment shaders, but share the pool and
    // the two samplers, which are therefore dropped once after the loop.
    for (SmaaPassObjects& p : s.smaa_passes) {
        drop(d, p.pipeline, vkDestroyPipeline);
        drop(d, p.pipeline_layout, vkDestroyPipelineLayout);
        drop(d, p.set_layout, vkDestroyDescriptorSetLayout);
        drop(d, p.fragment_shader, vkDestroyShaderModule);
    }
    drop(d, s.smaa_pool, vkDestroyDescriptorPool);
    drop(d, s.smaa_linear_sampler, vkDestroySampler);
    drop(d, s.smaa_point_sampler, vkDestroySampler);
    // Each framebuffer goes before its render pass, and the images follow once both framebuffers
    // are gone.
    drop(d, s.smaa_edges.framebuffer, vkDestroyFramebuffer);
    drop(d, s.smaa_edges_render_pass, vkDestroyRenderPass);
    drop(d, s.smaa_weights.framebuffer, vkDestroyFramebuffer);
    drop(d, s.smaa_weights_render_pass, vkDestroyRenderPass);
    drop_image(d, s.smaa_edges.view, s.smaa_edges.image, s.smaa_edges.memory);
    drop_image(d, s.smaa_weights.view, s.smaa_weights.image, s.smaa_weights.memory);
    drop_image(d, s.smaa_area.view, s.smaa_area.image, s.smaa_area.memory);
    drop_image(d, s.smaa_search.view, s.smaa_search.image, s.smaa_search.memory);
    drop_post_pass(d, s.fxaa);
    drop_post_pass(d, s.grading);
}

void destroy_clouds(VulkanGeState& s) {
    const VkDevice d = s.device;
    destroy_mapped_buffer(s, s.clouds_march_uniforms);
    destroy_mapped_buffer(s, s.clouds_composite_uniforms);
    drop(d, s.clouds_march_pipeline, vkDestroyPipeline);
    drop(d, s.clouds_composite_pipeline, vkDestroyPipeline);
    drop(d, s.clouds_march_pipeline_layout, vkDestroyPipelineLayout);
    drop(d, s.clouds_composite_pipeline_layout, vkDestroyPipelineLayout);
    drop(d, s.clouds_pool, vkDestroyDescriptorPool);
    drop(d, s.clouds_march_set_layout, vkDestroyDescriptorSetLayout);
    drop(d, s.clouds_composite_set_layout, vkDestroyDescriptorSetLayout);
    drop(d, s.clouds_sampler, vkDestroySampler);
    drop(d, s.clouds_vertex_shader, vkDestroyShaderModule);
    drop(d, s.clouds_march_shader, vkDestroyShaderModule);
    drop(d, s.clouds_composite_shader, vkDestroyShaderModule);
    drop(d, s.clouds_render_pass, vkDestroyRenderPass);
    // Both history targets are dropped whole, framebuffer first and then view, image and memory.
    for (OffscreenTarget& t : s.cloud_history) drop_target(d, t);
}

// Must be the last helper to run: Vulkan requires every child object to be gone before
// vkDestroyDevice, and the handle is null afterwards.
void destroy_device_objects(VulkanGeState& s) {
    const VkDevice d = s.device;
    drop(d, s.framebuffer, vkDestroyFramebuffer);
    drop(d, s.render_pass, vkDestroyRenderPass);
    drop_image(d, s.color_view, s.color_image, s.color_memory);
    drop_image(d, s.depth_view_handle, s.depth_image_handle, s.depth_memory_handle);
    drop(d, s.pipeline_layout, vkDestroyPipelineLayout);
    drop(d, s.hw_pipeline_layout, vkDestroyPipelineLayout);
    drop(d, s.texture_pool, vkDestroyDescriptorPool);
    drop(d, s.texture_set_layout, vkDestroyDescriptorSetLayout);
    drop(d, s.hw_blocks.set_layout, vkDestroyDescriptorSetLayout);
    drop(d, s.ge_vertex_shader, vkDestroyShaderModule);
    drop(d, s.ge_fragment_shader, vkDestroyShaderModule);
    drop(d, s.hw_vertex_shader, vkDestroyShaderModule);
    drop(d, s.hw_packed_vertex_shader, vkDestroyShaderModule);
    drop(d, s.timestamp_pool, vkDestroyQueryPool);
    drop(d, s.fence, vkDestroyFence);
    // Command buffers allocated from this pool are freed with it, so they get no call of their
    // own.
    drop(d, s.command_pool, vkDestroyCommandPool);
    vkDestroyDevice(d, nullptr);
    s.device = VK_NULL_HANDLE;
}

} // namespace

void vulkan_ge_shutdown(VulkanGeState& s) {
    if (s.device) {
        // Submitted work may still be using these objects, and destroying an object in use is
        // invalid.
        vkDeviceWaitIdle(s.device);
        destroy_present_path(s);
        destroy_staging_ring(s);
        destroy_replacement_objects(s, replacement_queue());
        destroy_textures(s);
        destroy_buffers(s);
        destroy_effects(s);
        destroy_clouds(s);
        destroy_device_objects(s);
    }
    // Outside the device check because the surface belongs to the instance: it may exist without a
    // device, and it has to go before the instance.
    destroy_window_surface(s);
    if (s.instance) vkDestroyInstance(s.instance, nullptr);
    // The reset overwrites the whole record, statistics included, so they are set aside first and
    // copied back after it. The fresh record holds only null handles, which is what makes a later
    // call skip both the device and the instance.
    VulkanGeStats kept;
    copy_vulkan_ge_stats(kept, s);
    VulkanGeState fresh;
    reset_vulkan_ge_state(s, fresh);
    copy_vulkan_ge_stats(s, kept);
    s.active = 0;
}

} // namespace marlix
