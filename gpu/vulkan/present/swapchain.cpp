/*
 * Builds, replaces and tears down the window's swapchain together with the objects used to draw
 * into it. `create_present_pass` runs once and makes everything; `recreate_swapchain` later renews
 * just the swapchain, its views and framebuffers and the semaphores, while render pass, pipeline,
 * sampler and descriptor sets carry on. That split works because a new swapchain must keep the
 * first one's format. Creation functions store handles in VulkanGeState as they go and report the
 * failed step through `error`, so a partial result can still be found and destroyed.
 */
#include "gpu/vulkan/present/swapchain.h"

#include "gpu/vulkan/pipelines.h"
#include "gpu/vulkan/present/window_owner.h"
#include "gpu/vulkan/shader_modules.h"
#include "gpu/vulkan/swapchain_choice.h"
#include "gpu/vulkan/vulkan_ge_backend.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"

#include <cstdio>

namespace marlix {

namespace {

// Passes `ok` through so that a creation call and its message fit in one return or condition;
// `error` is left alone on success.
bool step(bool ok, const char* message, std::string& error) {
    if (!ok) error = message;
    return ok;
}

// Vulkan's two-call enumeration: first the count, then the items. An empty result stands for both
// a failed query and an empty list.
template <typename T, typename Query> std::vector<T> listed(Query query) {
    u32 count = 0;
    if (query(&count, nullptr) != VK_SUCCESS) return {};
    std::vector<T> items(count);
    // Compares with zero because VK_INCOMPLETE is positive: a list that grew between the two calls
    // still yields the items that fitted. The second call may also lower the count, hence the
    // resize after it.
    if (count != 0 && query(&count, items.data()) < 0) return {};
    items.resize(count);
    return items;
}

bool create_present_render_pass(VulkanGeState& s, std::string& error) {
    VkAttachmentDescription colour{};
    colour.format = static_cast<VkFormat>(s.swapchain_format);
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The old contents are given up, which fits the clear on load. The final layout makes the pass
    // itself turn the image presentable, so no barrier follows it.
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    // The image comes from the acquire semaphore, waited for at colour output.
    VkSubpassDependency acquired{};
    acquired.srcSubpass = VK_SUBPASS_EXTERNAL;
    acquired.dstSubpass = 0;
    acquired.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    acquired.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // No source access is named, as the semaphore wait already makes earlier writes available.
    acquired.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &acquired;
    return step(vkCreateRenderPass(s.device, &info, nullptr, &s.present_render_pass) == VK_SUCCESS,
                "vkCreateRenderPass failed for the present pass", error);
}

// Needs the format, extent and image list that `create_swapchain` has put into the state. Views
// and framebuffers are appended one at a time, so after a failure `destroy_image_views` finds
// exactly those that were made.
bool create_views_and_framebuffers(VulkanGeState& s, std::string& error) {
    for (const VkImage image : s.swapchain_images) {
        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.image = image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = static_cast<VkFormat>(s.swapchain_format);
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView made = VK_NULL_HANDLE;
        if (vkCreateImageView(s.device, &view, nullptr, &made) != VK_SUCCESS)
            return step(false, "vkCreateImageView failed for a swapchain image", error);
        s.swapchain_views.push_back(made);
    }
    // Made for the first swapchain and then reused, since the present pipeline was created against
    // it.
    if (!s.present_render_pass && !create_present_render_pass(s, error)) return false;
    // Framebuffers follow the order of the images, which lets the index from the acquire select
    // the framebuffer directly.
    for (const VkImageView view : s.swapchain_views) {
        VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        info.renderPass = s.present_render_pass;
        info.attachmentCount = 1;
        info.pAttachments = &view;
        info.width = s.swapchain_width;
        info.height = s.swapchain_height;
        info.layers = 1;
        VkFramebuffer made = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(s.device, &info, nullptr, &made) != VK_SUCCESS)
            return step(false, "vkCreateFramebuffer failed for a swapchain image", error);
        s.swapchain_framebuffers.push_back(made);
    }
    return true;
}

void destroy_image_views(VulkanGeState& s) {
    // Framebuffers refer to the views, so they go first. The images belong to the swapchain and
    // are merely forgotten. The device must have finished with all of them.
    for (VkFramebuffer f : s.swapchain_framebuffers) vkDestroyFramebuffer(s.device, f, nullptr);
    for (VkImageView v : s.swapchain_views) vkDestroyImageView(s.device, v, nullptr);
    s.swapchain_framebuffers.clear();
    s.swapchain_views.clear();
    s.swapchain_images.clear();
}

bool create_semaphores(VulkanGeState& s) {
    const VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Stops at the first failure. `destroy_semaphores` walks the same three and skips null ones,
    // so the two lists must stay alike.
    for (VkSemaphore* semaphore : {&s.image_available, &s.render_finished, &s.present_complete})
        if (vkCreateSemaphore(s.device, &info, nullptr, semaphore) != VK_SUCCESS) return false;
    return true;
}

void destroy_semaphores(VulkanGeState& s) {
    for (VkSemaphore* semaphore : {&s.image_available, &s.render_finished, &s.present_complete}) {
        if (*semaphore) vkDestroySemaphore(s.device, *semaphore, nullptr);
        *semaphore = VK_NULL_HANDLE;
    }
}

bool upscale_bilinear() {
    return config().display.upscale_filter == UpscaleFilter::Bilinear;
}

bool create_present_sampler(VulkanGeState& s, std::string& error) {
    // The setting is read when the sampler is made; a later change does not alter an existing
    // sampler.
    const VkFilter filter = upscale_bilinear() ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = filter;
    info.minFilter = filter;
    // Clamping keeps linear filtering at the picture's border from blending in the opposite edge.
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxAnisotropy = 1.0f;
    info.maxLod = 0.0f;
    return step(vkCreateSampler(s.device, &info, nullptr, &s.present_sampler) == VK_SUCCESS,
                "vkCreateSampler failed for the present pass", error);
}

// Makes two sets of one layout, so one pipeline can draw either source: `present_set` for the
// rendered frame and `software_set` for uploaded pixels.
bool create_present_sets(VulkanGeState& s, std::string& error) {
    VkDescriptorSetLayoutBinding binding{};
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout.bindingCount = 1;
    layout.pBindings = &binding;
    if (!step(vkCreateDescriptorSetLayout(s.device, &layout, nullptr, &s.present_set_layout) ==
                  VK_SUCCESS,
              "vkCreateDescriptorSetLayout failed for the present pass", error))
        return false;
    // One sampler descriptor for each of the two sets; a third set would need both this count and
    // `maxSets` raised.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.maxSets = 2;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    if (!step(vkCreateDescriptorPool(s.device, &pool, nullptr, &s.present_pool) == VK_SUCCESS,
              "vkCreateDescriptorPool failed for the present pass", error))
        return false;
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = s.present_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &s.present_set_layout;
    if (!step(vkAllocateDescriptorSets(s.device, &allocate, &s.present_set) == VK_SUCCESS,
              "vkAllocateDescriptorSets failed for the present pass", error))
        return false;
    return step(vkAllocateDescriptorSets(s.device, &allocate, &s.software_set) == VK_SUCCESS,
                "vkAllocateDescriptorSets failed for the software-frame present set", error);
}

// The last post pass that exists holds the finished frame.
VkImageView finished_frame_view(const VulkanGeState& s) {
    // Must choose in the same order as `finished_frame_image` in present_pass.cpp, which
    // transitions the image behind this view.
    if (s.grading_ready && s.grading.target.view) return s.grading.target.view;
    if (s.fxaa_ready && s.fxaa.target.view) return s.fxaa.target.view;
    return s.color_view;
}

// The set keeps naming this view until it is written again, so sampler and post targets have to
// exist before the call. `software_set` is not filled here but when its image is created.
void point_present_set(VulkanGeState& s) {
    const VkDescriptorImageInfo image{s.present_sampler, finished_frame_view(s),
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = s.present_set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(s.device, 1, &write, 0, nullptr);
}

bool create_present_pipeline(VulkanGeState& s, std::string& error) {
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &s.present_set_layout;
    if (!step(vkCreatePipelineLayout(s.device, &layout, nullptr, &s.present_pipeline_layout) ==
                  VK_SUCCESS,
              "vkCreatePipelineLayout failed for the present pass", error))
        return false;
    // Not blended: the picture replaces the cleared pixels inside its viewport, with no depth
    // test.
    return step(create_fullscreen_pipeline(s, s.present_fragment_shader, s.present_pipeline_layout,
                                           s.present_render_pass, false, s.present_pipeline),
                "vkCreateGraphicsPipelines failed for the present pass", error);
}

bool create_present_sync(VulkanGeState& s, std::string& error) {
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = s.command_pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    if (!step(vkAllocateCommandBuffers(s.device, &allocate, &s.present_command_buffer) ==
                  VK_SUCCESS,
              "vkAllocateCommandBuffers failed for the present pass", error))
        return false;
    if (!step(create_semaphores(s), "vkCreateSemaphore failed for the present pass", error))
        return false;
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Starts signalled because a present waits for the fence before its first submit, when nothing
    // could have signalled it yet.
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    return step(vkCreateFence(s.device, &fence, nullptr, &s.present_fence) == VK_SUCCESS,
                "vkCreateFence failed for the present pass", error);
}

const char* filter_word() {
    return upscale_bilinear() ? "bilinear" : "nearest";
}

} // namespace

VkPresentModeKHR requested_present_mode(const std::vector<VkPresentModeKHR>& supported) {
    // The variable is read on the first call and remembered, so recreations keep following the
    // same request, while the supported modes are passed in anew.
    static const std::optional<std::string> value = env_value("MARLIX_VULKAN_PRESENT_MODE");
    return choose_present_mode(value, supported);
}

// Fills in the state for one swapchain on `surface`. `old` may be null; when given it is retired
// by the create call but not destroyed, which remains the caller's task. On failure the state may
// hold a partial result that the caller has to clean up.
bool create_swapchain(VulkanGeState& s, VkSurfaceKHR surface, VkSwapchainKHR old,
                      std::string& error) {
    const VkPhysicalDevice gpu = s.physical_device;
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &caps) != VK_SUCCESS)
        return step(false, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed", error);
    const auto formats = listed<VkSurfaceFormatKHR>([&](u32* n, VkSurfaceFormatKHR* out) {
        return vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, n, out);
    });
    const auto modes = listed<VkPresentModeKHR>([&](u32* n, VkPresentModeKHR* out) {
        return vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, n, out);
    });
    const VkSurfaceFormatKHR format = choose_surface_format(formats);
    // The present render pass and its pipeline were made for the first format.
    if (s.present_render_pass && static_cast<u32>(format.format) != s.swapchain_format)
        return step(false, "the surface format changed", error);
    const OutputSize output = vulkan_output_size();
    const auto extent = choose_swapchain_extent(caps, output.width, output.height);
    // A swapchain cannot have a zero extent. Returning here leaves the stored format, mode and
    // size as they were.
    if (!extent) return step(false, "surface extent is zero (window minimised)", error);
    s.swapchain_format = static_cast<u32>(format.format);
    s.present_mode = static_cast<u32>(requested_present_mode(modes));
    s.swapchain_width = extent->width;
    s.swapchain_height = extent->height;

    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    // This is a minimum; the driver may create more images, so the real list is fetched
    // afterwards.
    info.minImageCount = choose_image_count(caps);
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = *extent;
    info.imageArrayLayers = 1;
    // Rendering is the single use asked for, which is why even host pixels are drawn with the
    // present pipeline and not copied straight into the image.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = static_cast<VkPresentModeKHR>(s.present_mode);
    info.clipped = VK_TRUE;
    info.oldSwapchain = old;
    // The injected failure is tested first and skips the real call, so no swapchain is made that
    // would then be lost when the handle is cleared.
    if (vulkan_create_failure_injected("vkCreateSwapchainKHR failed") ||
        vkCreateSwapchainKHR(s.device, &info, nullptr, &s.swapchain_handle) != VK_SUCCESS) {
        s.swapchain_handle = VK_NULL_HANDLE;
        return step(false, "vkCreateSwapchainKHR failed", error);
    }
    s.swapchain_images = listed<VkImage>([&](u32* n, VkImage* out) {
        return vkGetSwapchainImagesKHR(s.device, s.swapchain_handle, n, out);
    });
    return create_views_and_framebuffers(s, error);
}

// The order follows the dependencies: the swapchain settles the format and with it the render
// pass, the sets need the sampler, and the pipeline needs the set layout, the render pass and the
// fragment shader. A failure returns with the earlier objects still in the state.
bool create_present_pass(VulkanGeState& s, VkSurfaceKHR surface, std::string& error) {
    if (!create_swapchain(s, surface, VK_NULL_HANDLE, error)) return false;
    s.present_fragment_shader = create_shader_module(s.device, present_fragment_spirv());
    if (!step(s.present_fragment_shader != VK_NULL_HANDLE,
              "vkCreateShaderModule failed for the present shaders", error))
        return false;
    if (!create_present_sampler(s, error) || !create_present_sets(s, error)) return false;
    point_present_set(s);
    if (!create_present_pipeline(s, error) || !create_present_sync(s, error)) return false;
    if (s.bloom_ready) {
        s.bloom_ready = 0;
        std::fprintf(
            stderr, "[swapchain-migration] bloom disabled: its composite is CPU-side only and this "
                    "path skips the CPU readback bloom depends on\n");
    }
    std::fprintf(stderr,
                 "[swapchain-migration] real swapchain + present pipeline created: %ux%u format=%d "
                 "images=%u present_mode=%d upscale=%s\n",
                 s.swapchain_width, s.swapchain_height, static_cast<int>(s.swapchain_format),
                 static_cast<unsigned>(s.swapchain_images.size()), static_cast<int>(s.present_mode),
                 filter_word());
    std::fflush(stderr);
    return true;
}

// Releases the swapchain and what hangs on it, and gives up ownership of the window. Sampler,
// sets, pipeline, render pass, fence and semaphores are left alone. With the handle null, the
// present path sees the swapchain as down.
void destroy_swapchain(VulkanGeState& s) {
    destroy_image_views(s);
    if (s.swapchain_handle) vkDestroySwapchainKHR(s.device, s.swapchain_handle, nullptr);
    s.swapchain_handle = VK_NULL_HANDLE;
    s.swapchain = 0;
    set_window_owned(false);
}

void note_surface_extent(VulkanGeState& s) {
    // Once a recreation is due there is nothing to learn, which saves the query.
    if (s.swapchain_out_of_date) return;
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physical_device, s.surface, &caps) !=
        VK_SUCCESS)
        return;
    const VkExtent2D e = caps.currentExtent;
    // A width of 0xFFFFFFFF means the surface takes its size from the swapchain, so there is
    // nothing to compare. A minimised window reporting 0 x 0 differs from the stored size and is
    // marked; the flag then stays up until a recreation succeeds.
    if (e.width != 0xFFFFFFFF && (e.width != s.swapchain_width || e.height != s.swapchain_height))
        s.swapchain_out_of_date = 1;
}

// Needs a surface and a live swapchain. A false result has two meanings, told apart by the handle:
// kept means try again later, null means the swapchain is gone.
bool recreate_swapchain(VulkanGeState& s) {
    if (!s.surface || !s.swapchain_handle) return false;
    VkSurfaceCapabilitiesKHR caps{};
    // Leaves before anything is destroyed, so a minimised window keeps its old swapchain and can
    // be retried on each present.
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physical_device, s.surface, &caps) !=
            VK_SUCCESS ||
        caps.currentExtent.width == 0 || caps.currentExtent.height == 0)
        return false;
    // The framebuffers, views and semaphores destroyed next may still be used by submitted work.
    vkDeviceWaitIdle(s.device);
    destroy_image_views(s);
    destroy_semaphores(s);
    // The signal the next scene submit would have waited for went with the old semaphore; keeping
    // the flag would make that submit wait forever.
    s.present_wait_pending = 0;
    const VkSwapchainKHR old = s.swapchain_handle;
    // Cleared now so that, if creation stops before a new handle exists, `destroy_swapchain` does
    // not destroy the old one a second time.
    s.swapchain_handle = VK_NULL_HANDLE;
    std::string error;
    bool made = create_semaphores(s);
    if (!made) error = "vkCreateSemaphore failed for the present pass";
    // Skipped when the semaphores failed, which also preserves their error message.
    made = made && create_swapchain(s, s.surface, old, error);
    // The old swapchain goes whether or not a new one came: a retired swapchain only waits
    // for its destruction.
    vkDestroySwapchainKHR(s.device, old, nullptr);
    if (made) {
        s.swapchain_out_of_date = 0;
        s.swapchain_recreations += 1;
        std::fprintf(stderr, "[swapchain] recreated for %ux%u (recreation %u)\n", s.swapchain_width,
                     s.swapchain_height, s.swapchain_recreations);
        std::fflush(stderr);
        return true;
    }
    // Also removes a new swapchain whose views or framebuffers failed. From here on
    // `deliver_to_window` returns false and frames take the readback path.
    destroy_swapchain(s);
    std::fprintf(stderr, "[swapchain] recreate failed (%s) -- falling back to readback present\n",
                 error.c_str());
    std::fflush(stderr);
    return false;
}

} // namespace marlix
