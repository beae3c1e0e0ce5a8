/*
 * Puts a picture into an acquired swapchain image, either the target the GPU rendered or pixels
 * uploaded from host memory. Both paths wait for the present fence, bring the swapchain up to
 * date, acquire an image, record the shared command buffer and finish in `submit_and_present`.
 * They differ in how the source becomes readable by the shader: a layout barrier for the rendered
 * target, a staging copy for host pixels. Trouble is passed on through `swapchain_out_of_date`,
 * which the next present acts on, and through the swapchain handle, whose loss tells callers to
 * fall back.
 */
#include "gpu/vulkan/present/present_pass.h"

#include "gpu/vulkan/frame_end.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/present/swapchain.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace marlix {

namespace {

// A floor of 1 MiB, so that small frames of changing size share one buffer: a 480 x 272 RGBA frame
// needs 522240 bytes.
constexpr u64 min_software_staging = 1ull << 20;

// The steady clock cannot run backwards, so the unsigned differences taken from it do not wrap.
u64 now_ns() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Says only that a swapchain exists and is enabled. It may still be out of date, as it is while
// the window is minimised.
bool swapchain_up(const VulkanGeState& s) {
    return s.swapchain_enabled && s.swapchain_handle != VK_NULL_HANDLE;
}

// A recreation when one is due; true while the swapchain can be presented to now.
bool ready_to_present(VulkanGeState& s) {
    // Must come first, because it can raise the flag tested on the next line.
    note_surface_extent(s);
    if (s.swapchain_out_of_date) recreate_swapchain(s);
    // Both tests are needed: a failed recreation may have dropped the handle, while a minimised
    // window keeps the handle and leaves the flag set.
    return swapchain_up(s) && !s.swapchain_out_of_date;
}

// `out_of_date` is kept apart from `failed` because the software path counts it as a dropped
// frame, not as a reason to fall back.
enum class Acquired { image, out_of_date, failed };

Acquired acquire_image(VulkanGeState& s, u32& index) {
    const u64 start = now_ns();
    const VkResult r = vkAcquireNextImageKHR(s.device, s.swapchain_handle, fence_timeout_ns,
                                             s.image_available, VK_NULL_HANDLE, &index);
    // Call count and time include attempts that gave no image.
    s.acquire_calls += 1;
    s.acquire_ns += now_ns() - start;
    // A suboptimal acquire still hands over an image and signals the semaphore, so it has to be
    // used like a success. A timeout ends up as `failed` and does not mark the swapchain.
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) return Acquired::image;
    if (r == VK_ERROR_OUT_OF_DATE_KHR) s.swapchain_out_of_date = 1;
    return r == VK_ERROR_OUT_OF_DATE_KHR ? Acquired::out_of_date : Acquired::failed;
}

// Covers one mip level and one layer of a colour image, with no transfer between queue families.
VkImageMemoryBarrier image_barrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                   VkAccessFlags src, VkAccessFlags dst) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return b;
}

void barrier(VkCommandBuffer cb, VkPipelineStageFlags from, VkPipelineStageFlags to,
             const VkImageMemoryBarrier& b) {
    vkCmdPipelineBarrier(cb, from, to, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The buffer is recorded afresh for each present, hence the one-time flag. The caller must have
// waited for the present fence first, as a buffer still executing may not be begun again.
bool begin_present_commands(VulkanGeState& s) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    return vkBeginCommandBuffer(s.present_command_buffer, &begin) == VK_SUCCESS;
}

// The cleared image with the picture drawn over `place`.
void record_present_pass(VulkanGeState& s, u32 index, VkDescriptorSet set,
                         const ViewportRect& place) {
    const VkCommandBuffer cb = s.present_command_buffer;
    VkClearValue clear{};
    clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = s.present_render_pass;
    pass.framebuffer = s.swapchain_framebuffers[index];
    // The render area is the whole image, so the clear also paints black wherever the picture does
    // not reach.
    pass.renderArea.extent = {s.swapchain_width, s.swapchain_height};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{static_cast<float>(place.x),
                              static_cast<float>(place.y),
                              static_cast<float>(place.width),
                              static_cast<float>(place.height),
                              0.0f,
                              1.0f};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    // The scissor can stay at full size: the viewport already places the triangle, and clipping
    // keeps it within `place`.
    const VkRect2D scissor{{0, 0}, {s.swapchain_width, s.swapchain_height}};
    vkCmdSetScissor(cb, 0, 1, &scissor);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.present_pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.present_pipeline_layout, 0, 1,
                            &set, 0, nullptr);
    // Three vertices without a vertex buffer, matching a pipeline made with no vertex input.
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
}

// A fence that nothing will signal any more is replaced by a signalled one.
void restore_present_fence(VulkanGeState& s) {
    vkDestroyFence(s.device, s.present_fence, nullptr);
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    // Without a fence no later present could be guarded, so the whole path is given up.
    if (vkCreateFence(s.device, &info, nullptr, &s.present_fence) != VK_SUCCESS) {
        s.present_fence = VK_NULL_HANDLE;
        revert_to_software(s, "the present fence could not be made again");
    }
}

// Ends, submits and presents the recorded buffer. `for_scene` also signals the semaphore the
// next scene submit waits on, unless an earlier signal is still waiting for that submit.
bool submit_and_present(VulkanGeState& s, u32 index, bool for_scene) {
    const VkCommandBuffer cb = s.present_command_buffer;
    // An image is already acquired here and its semaphore has a signal nobody will wait on.
    // Marking the swapchain out of date makes the recreation replace both.
    if (vkEndCommandBuffer(cb) != VK_SUCCESS) {
        s.swapchain_out_of_date = 1;
        return false;
    }
    // A binary semaphore may not be signalled again before a wait has consumed the earlier signal,
    // so a pending one suppresses the second.
    const bool signal_scene = for_scene && !s.present_wait_pending && s.present_complete;
    // `render_finished` stands first because the present below needs it in either case; a count of
    // 1 drops just the scene semaphore.
    const VkSemaphore signals[2] = {s.render_finished, s.present_complete};
    // The wait holds back colour output only, the same stage the present render pass names in its
    // external dependency. An upload recorded earlier in the buffer need not wait for the
    // swapchain image.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &s.image_available;
    submit.pWaitDstStageMask = &stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = signal_scene ? 2 : 1;
    submit.pSignalSemaphores = signals;
    // Reset here and nowhere earlier: every path that gives up before this leaves the fence
    // signalled for the next present's wait.
    vkResetFences(s.device, 1, &s.present_fence);
    u64 start = now_ns();
    // An injected failure skips the real submit, so the recovery below runs with a fence that was
    // reset and has no work behind it.
    const VkResult submitted = vulkan_create_failure_injected("vkQueueSubmit failed for a present")
                                   ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                                   : vkQueueSubmit(s.queue, 1, &submit, s.present_fence);
    s.submit_ns += now_ns() - start;
    if (submitted != VK_SUCCESS) {
        // The fence was reset but no submit will signal it, and `image_available` was not
        // consumed. The first is repaired here, the second by the recreation that the flag
        // requests.
        restore_present_fence(s);
        s.swapchain_out_of_date = 1;
        return false;
    }
    s.submit_calls += 1;
    // Set only after the submit succeeded, since otherwise the next scene would wait for a signal
    // that is not coming.
    if (signal_scene) s.present_wait_pending = 1;
    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &s.render_finished;
    present.swapchainCount = 1;
    present.pSwapchains = &s.swapchain_handle;
    present.pImageIndices = &index;
    start = now_ns();
    const VkResult presented = vkQueuePresentKHR(s.queue, &present);
    s.present_calls += 1;
    s.queue_present_ns += now_ns() - start;
    // Suboptimal counts here too: the frame was handed over, but the swapchain is renewed before
    // the next one. The result stays true because the submit went through.
    if (presented != VK_SUCCESS) s.swapchain_out_of_date = 1;
    return true;
}

// The finished frame's image: the last post pass that ran, left ready for the readback copy.
VkImage finished_frame_image(const VulkanGeState& s) {
    // The order of preference must match `finished_frame_view` in swapchain.cpp, because the
    // barrier has to act on the image that the present set samples.
    if (s.grading_ready && s.grading.target.image) return s.grading.target.image;
    if (s.fxaa_ready && s.fxaa.target.image) return s.fxaa.target.image;
    return s.color_image;
}

void present_rendered_frame(VulkanGeState& s) {
    if (!wait_for_fence(s, s.present_fence)) return;
    u32 index = 0;
    // Without an image the frame is dropped; whether the swapchain survived is checked by
    // `deliver_to_window`.
    if (acquire_image(s, index) != Acquired::image) return;
    if (!begin_present_commands(s)) {
        s.swapchain_out_of_date = 1;
        return;
    }
    const VkCommandBuffer cb = s.present_command_buffer;
    const VkImage source = finished_frame_image(s);
    // The old layout has to be the one the image really is in, so a change to where the frame's
    // last pass leaves it must be repeated here. The source stages cover both the colour writes
    // and a transfer.
    barrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
            image_barrier(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT));
    const ViewportRect place = present_viewport(s, static_cast<u32>(visible_screen_width),
                                                static_cast<u32>(visible_screen_height), false);
    record_present_pass(s, index, s.present_set, place);
    if (submit_and_present(s, index, true)) s.swapchain_presented = 1;
}

// Grows when needed and does not shrink. Replacing the buffer frees the old one at once, so the
// present fence must have been waited for.
bool ensure_software_staging(VulkanGeState& s, u64 bytes) {
    if (s.software_staging && s.software_staging_size >= bytes) return true;
    if (s.software_staging_map) vkUnmapMemory(s.device, s.software_staging_memory);
    if (s.software_staging) vkDestroyBuffer(s.device, s.software_staging, nullptr);
    if (s.software_staging_memory) vkFreeMemory(s.device, s.software_staging_memory, nullptr);
    s.software_staging = VK_NULL_HANDLE;
    s.software_staging_memory = VK_NULL_HANDLE;
    s.software_staging_map = nullptr;
    s.software_staging_size = 0;
    const u64 size = std::max(bytes, min_software_staging);
    // On failure the size stays 0 while handles may be set; the next call then fails the size
    // test, frees those remains and tries again.
    if (!create_host_buffer(s, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, s.software_staging,
                            s.software_staging_memory) ||
        vkMapMemory(s.device, s.software_staging_memory, 0, size, 0, &s.software_staging_map) !=
            VK_SUCCESS) {
        s.software_staging_map = nullptr;
        return false;
    }
    s.software_staging_size = size;
    return true;
}

// Accepts a partly built image, as each handle is tested by itself. The view goes before the image
// and the image before its memory. The device must be done with all three.
void destroy_software_image(VulkanGeState& s) {
    if (s.software_view) vkDestroyImageView(s.device, s.software_view, nullptr);
    if (s.software_image) vkDestroyImage(s.device, s.software_image, nullptr);
    if (s.software_memory) vkFreeMemory(s.device, s.software_memory, nullptr);
    s.software_view = VK_NULL_HANDLE;
    s.software_image = VK_NULL_HANDLE;
    s.software_memory = VK_NULL_HANDLE;
    s.software_width = s.software_height = 0;
    s.software_image_ready = 0;
}

// Returns at the first failure without cleaning up; `ensure_software_image` destroys what was
// made.
bool create_software_image(VulkanGeState& s, u32 width, u32 height) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(s.device, &info, nullptr, &s.software_image) != VK_SUCCESS) {
        s.software_image = VK_NULL_HANDLE;
        return false;
    }
    if (!bind_image_memory(s, s.software_image, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                           s.software_memory))
        return false;
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = s.software_image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(s.device, &view, nullptr, &s.software_view) != VK_SUCCESS) {
        s.software_view = VK_NULL_HANDLE;
        return false;
    }
    // The size is recorded once the view exists, so a half-built image cannot pass the size match.
    s.software_width = width;
    s.software_height = height;
    const VkDescriptorImageInfo image{s.present_sampler, s.software_view,
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = s.software_set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    // The set names the old view until this update. It may not be rewritten while a submitted
    // buffer uses it, which the fence wait in `present_software_frame` rules out.
    vkUpdateDescriptorSets(s.device, 1, &write, 0, nullptr);
    return true;
}

// The image follows the frame's size; a new one starts uninitialised.
bool ensure_software_image(VulkanGeState& s, u32 width, u32 height) {
    if (s.software_image && s.software_width == width && s.software_height == height) return true;
    destroy_software_image(s);
    if (create_software_image(s, width, height)) return true;
    destroy_software_image(s);
    return false;
}

void record_software_upload(VulkanGeState& s, u32 width, u32 height) {
    const VkCommandBuffer cb = s.present_command_buffer;
    // A new image has no contents to keep. Later uploads start from the layout the previous one
    // ended in.
    const VkImageLayout from = s.software_image_ready ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                      : VK_IMAGE_LAYOUT_UNDEFINED;
    // The source access is empty because the earlier use was a shader read, and waiting for that
    // stage to finish is enough before overwriting.
    barrier(cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            image_barrier(s.software_image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                          VK_ACCESS_TRANSFER_WRITE_BIT));
    // Row length and image height stay 0, which means tightly packed rows of width * 4 bytes, the
    // same layout the host pixels are copied in.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cb, s.software_staging, s.software_image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
            image_barrier(s.software_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_ACCESS_SHADER_READ_BIT));
    s.software_image_ready = 1;
}

} // namespace

ViewportRect present_viewport(const VulkanGeState& s, u32 width, u32 height, bool movie) {
    const DisplayConfig& display = config().display;
    const bool stretch = display.aspect_ratio == AspectMode::Stretch && !movie;
    ViewportRect r = fit_viewport(s.swapchain_width, s.swapchain_height, width, height, stretch,
                                  display.integer_scale);
    // Vulkan requires a viewport width above zero, which an extreme fit could otherwise miss.
    r.width = std::max(r.width, 1);
    r.height = std::max(r.height, 1);
    return r;
}

bool deliver_to_window(VulkanGeState& s) {
    if (!swapchain_up(s)) return false;
    // A minimised window skips the present but keeps the handle, so the frame still counts as
    // delivered below.
    if (ready_to_present(s)) present_rendered_frame(s);
    // Asked again because presenting can lose the swapchain, through a failed recreation or a
    // fence that could not be remade. False then sends this frame to the readback.
    if (!swapchain_up(s)) return false;
    s.readback_ready = 0;
    s.game_frames += 1;
    s.vblank = s.submitted_vblank;
    s.presented_target = s.submitted_target;
    return true;
}

bool present_software_frame(VulkanGeState& s, ByteSpan pixels, u32 width, u32 height, bool movie) {
    // Widened before multiplying: 65536 x 65536 x 4 is 17179869184, which does not fit in 32 bits.
    const u64 bytes = static_cast<u64>(width) * height * 4;
    if (width == 0 || height == 0 || pixels.data == nullptr || pixels.size < bytes) return false;
    if (!swapchain_up(s)) return false;
    // Comes before everything that touches the staging buffer, the image, the descriptor set or
    // the command buffer, since the previous present may still use them.
    if (!wait_for_fence(s, s.present_fence)) return false;
    // True while minimised, where the frame is simply dropped; false once a failed recreation has
    // removed the swapchain.
    if (!ready_to_present(s)) return swapchain_up(s);
    // Done before the acquire, so that running out of memory does not strand an acquired image.
    if (!ensure_software_staging(s, bytes) || !ensure_software_image(s, width, height))
        return false;
    u32 index = 0;
    const Acquired acquired = acquire_image(s, index);
    if (acquired != Acquired::image) return acquired == Acquired::out_of_date;
    // The fence wait above means the device no longer reads the staging buffer.
    std::memcpy(s.software_staging_map, pixels.data, bytes);
    if (!begin_present_commands(s)) {
        s.swapchain_out_of_date = 1;
        return false;
    }
    record_software_upload(s, width, height);
    record_present_pass(s, index, s.software_set, present_viewport(s, width, height, movie));
    // No scene submit belongs to a host frame, so the scene semaphore is left alone.
    return submit_and_present(s, index, false);
}

} // namespace marlix
