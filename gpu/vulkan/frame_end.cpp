/*
 * Turns the draws gathered during a vblank into one submitted frame and hands over the frame
 * before it. `end_vulkan_frame` delivers first, because the wait on the old frame's fence is what
 * frees the command buffer, vertex buffers and readback buffer that `render_frame` then reuses.
 * `render_frame` picks a batch, copies its arrays into mapped buffers and records them through
 * `SceneRecorder`, which keeps the viewport, scale and bound pipeline between draws.
 * `submit_frame` sets `frame_pending`, and that flag alone tells the next vblank that there is
 * something to deliver.
 */
#include "gpu/vulkan/frame_end.h"

#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/effects/bloom_glow.h"
#include "gpu/vulkan/effects/cloud_frame.h"
#include "gpu/vulkan/effects/post_chain.h"
#include "gpu/vulkan/effects/scene_inserts.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/present/present_pass.h"
#include "gpu/vulkan/sky_time.h"
#include "gpu/vulkan/staging_ring.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace marlix {
namespace {

// The steady clock cannot run backwards, so the unsigned differences taken from it never wrap.
u64 now_ns() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// The environment is read on the first call only; changing the variable later in the run has no
// effect.
bool coalesce_diagnostic() {
    static const bool on = env_value("MARLIX_GE_BATCH_COALESCE_DIAG").has_value();
    return on;
}

// The limit is cached with the device it was read from, so the properties are queried again only
// when a different handle is passed.
VkExtent2D viewport_limit(VkPhysicalDevice device) {
    static VkPhysicalDevice known = VK_NULL_HANDLE;
    static VkExtent2D limit{};
    if (device != known) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        limit = {properties.limits.maxViewportDimensions[0],
                 properties.limits.maxViewportDimensions[1]};
        known = device;
    }
    return limit;
}

// The frame of the previous vblank, waited for and copied to the host.
bool deliver_previous_frame(VulkanGeState& s) {
    if (!s.frame_pending) return false;
    // Cleared before the wait, so a failure further down drops this frame and the next vblank does
    // not try to deliver it again.
    s.frame_pending = 0;
    s.readback_copy_ns = s.bloom_add_ns = 0;
    // The wait keeps going through timeouts: the frame's command buffer is recorded again at
    // this vblank, which is allowed only once the device has finished with it.
    if (!wait_for_fence(s, s.fence)) return false;
    // A frame that reaches the window needs no host copy: the mapping, the bloom on the pixels and
    // the readback counters below belong to the readback path alone.
    if (deliver_to_window(s)) return true;
    const u64 start = now_ns();
    void* map = nullptr;
    if (vkMapMemory(s.device, s.readback_memory, 0, s.readback_size, 0, &map) != VK_SUCCESS)
        return false;
    s.readback_pixels.resize(s.readback_size);
    std::memcpy(s.readback_pixels.data(), map, s.readback_size);
    vkUnmapMemory(s.device, s.readback_memory);
    s.readback_ready = 1;
    const u64 copied = now_ns();
    add_bloom_to_readback(s);
    // `copied` ends one interval and starts the other, so the copy time does not include the bloom
    // time.
    s.readback_copy_ns = copied - start;
    s.bloom_add_ns = now_ns() - copied;
    s.game_frames += 1;
    s.readback_bytes += s.readback_size;
    // These take the values noted at submission, not the current ones: a frame submitted at vblank
    // 7 and delivered at vblank 8 is reported as 7.
    s.vblank = s.submitted_vblank;
    s.presented_target = s.submitted_target;
    return true;
}

// Room for the screen-space vertices, or a grown buffer and a lost vblank.
enum class VertexRoom { fits, grew, failed };

// The buffer only grows, and to twice the need, so a slowly rising vertex count does not
// reallocate at each vblank: 1000 vertices that do not fit give room for 2000. On `grew` the
// caller gives up this vblank's frame and the next one finds the larger buffer. On `failed` the
// back end is already off.
VertexRoom ensure_vertex_room(VulkanGeState& s, u64 vertices) {
    const u64 needed = vertices * sizeof(GpuVertex);
    if (needed <= s.vertex.capacity) return VertexRoom::fits;
    // Destroying a buffer that submitted work still reads is invalid, so the whole device is
    // drained first.
    vkDeviceWaitIdle(s.device);
    destroy_mapped_buffer(s, s.vertex);
    if (!create_mapped_buffer(s, needed * 2, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, s.vertex)) {
        // A failed creation can leave a buffer or memory handle behind in `s.vertex`; this
        // releases it.
        destroy_mapped_buffer(s, s.vertex);
        revert_to_software(s, "vertex buffer growth failed");
        return VertexRoom::failed;
    }
    s.upload_capacity = s.vertex.capacity;
    s.overflows += 1;
    return VertexRoom::grew;
}

// Compares bytes with bytes, as `capacity` is not an element count; an empty array fits any
// buffer.
template <typename T> bool fits(const std::vector<T>& data, const MappedBuffer& buffer) {
    return data.size() * sizeof(T) <= buffer.capacity;
}

// Does no bounds check of its own, so the room must have been established first, by `fits` or
// `ensure_vertex_room`. Empty vectors are skipped because their `data()` may be null, which memcpy
// does not accept even for zero bytes.
template <typename T> void copy_into(const std::vector<T>& data, MappedBuffer& buffer) {
    if (!data.empty()) std::memcpy(buffer.map, data.data(), data.size() * sizeof(T));
}

// The hardware-transform arrays, all or none.
bool upload_hw_data(VulkanGeState& s, const GeBatch& c) {
    // False means that no hardware-transform draw may be recorded this vblank. These buffers are
    // not grown here: one array that is too large leaves out all such draws, since a draw may need
    // both its vertices and its indices, while the screen-space draws still go ahead.
    if (c.hw_draws.empty()) return false;
    if (!fits(c.hw_vertices, s.hw_vertex) || !fits(c.packed_vertices, s.packed_vertex) ||
        !fits(c.indices, s.hw_index)) {
        s.overflows += 1;
        return false;
    }
    copy_into(c.hw_vertices, s.hw_vertex);
    copy_into(c.packed_vertices, s.packed_vertex);
    copy_into(c.indices, s.hw_index);
    return true;
}

// Command buffer state shared by the draws of one scene pass. `sx` and `sy` are target pixels per
// GE pixel and must agree with `viewport`, or the scissors would cut at other places than the
// geometry lands. `bound` mirrors the pipeline last bound through `bind`; code that binds one by
// another route must clear it.
struct SceneRecorder {
    VulkanGeState& s;
    VkCommandBuffer cb;
    FrameSize frame;
    float sx, sy;
    VkViewport viewport{};
    VkPipeline bound = VK_NULL_HANDLE;
    SceneInserts inserts{};

    // False means that nothing of the draw can be visible. The callers then skip it, because the
    // previous draw's scissor is still set.
    bool scissor(const DrawScissor& d) {
        const auto rect = scissor_in_target(d, frame.width, frame.height, sx, sy, s.internal_width,
                                            s.internal_height);
        if (!rect) return false;
        const VkRect2D r{{rect->x, rect->y}, {rect->width, rect->height}};
        vkCmdSetScissor(cb, 0, 1, &r);
        return true;
    }

    void bind(VkPipeline pipeline) {
        if (pipeline == bound) return;
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        bound = pipeline;
    }

    void push(VkPipelineLayout layout, u32 fb_format) {
        struct {
            // Both pipeline layouts receive these 12 bytes at offset 0, so the member order is
            // shared with the shaders. The scale makes the full GE frame span 2 units, the width
            // of Vulkan's clip space from -1 to 1.
            float scale[2];
            u32 fb_format;
        } constants{{2.0f / frame.width, 2.0f / frame.height}, fb_format};
        vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(constants), &constants);
    }

    void screen_space(const GeDrawRecord& d) {
        // Runs before the scissor test, so passes due at this point are inserted even when the
        // draw itself is skipped. They may leave other state behind, hence the viewport is set
        // again and `bound` cleared to force a fresh pipeline bind.
        if (insert_scene_passes(s, cb, inserts, d)) {
            vkCmdSetViewport(cb, 0, 1, &viewport);
            bound = VK_NULL_HANDLE;
        }
        if (!scissor(d.scissor)) return;
        bind(d.pipeline);
        vkCmdSetBlendConstants(cb, d.blend_constant);
        push(s.pipeline_layout, d.fb_format);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline_layout, 0, 1,
                                &d.texture, 0, nullptr);
        vkCmdDraw(cb, d.vertex_count, 1, d.first_vertex, 0);
    }

    // Each draw's block goes into its own slot of the block buffer; draws past the last slot
    // are not recorded.
    void hw_transform(const HwDrawRecord& d, u64 slot) {
        if (slot >= s.hw_blocks.slots || !scissor(d.scissor)) return;
        bind(d.pipeline);
        // The offset is also passed as the dynamic offset of set 1, so `stride` has to keep to the
        // device's offset alignment and hold the 176-byte block. With a stride of 256, slot 3
        // starts at byte 768.
        const u64 offset = slot * s.hw_blocks.stride;
        std::memcpy(static_cast<u8*>(s.hw_blocks.buffer.map) + offset, d.block.words,
                    sizeof(d.block.words));
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, d.packed ? &s.packed_vertex.buffer : &s.hw_vertex.buffer,
                               &zero);
        vkCmdSetBlendConstants(cb, d.blend_constant);
        push(s.hw_pipeline_layout, d.fb_format);
        const VkDescriptorSet sets[2] = {d.texture, s.hw_blocks.set};
        const u32 dynamic = static_cast<u32>(offset);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.hw_pipeline_layout, 0, 2,
                                sets, 1, &dynamic);
        if (d.index_count != 0) {
            vkCmdBindIndexBuffer(cb, s.hw_index.buffer, 0, VK_INDEX_TYPE_UINT32);
            // Indices count from the draw's own first vertex, which is passed as the vertex
            // offset: index 5 of a draw starting at vertex 100 reads vertex 105.
            vkCmdDrawIndexed(cb, d.index_count, 1, d.first_index, static_cast<i32>(d.first_vertex),
                             0);
        } else {
            vkCmdDraw(cb, d.vertex_count, 1, d.first_vertex, 0);
        }
        // The screen-space draws bind their own buffer; an index buffer needs no restore.
        const VkDeviceSize none = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &s.vertex.buffer, &none);
    }
};

// The scene pass of batch `c`, the post effects and the copy of the finished frame to the
// readback buffer.
void record_scene(VulkanGeState& s, VkCommandBuffer cb, GeBatch& c, bool with_hw,
                  bool clouds_ready) {
    const FrameSize frame = vulkan_ge_frame_size();
    const float w = static_cast<float>(s.internal_width);
    const float h = static_cast<float>(s.internal_height);
    SceneRecorder r{s, cb, frame, w / visible_screen_width, h / visible_screen_height};
    r.inserts.composite_ready = clouds_ready;

    VkClearValue clears[2]{};
    clears[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    // With a viewport depth range of 0 to 1 this is the lowest depth, so a less-than test against
    // it would reject every fragment.
    clears[1].depthStencil = {0.0f, 0};
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = s.render_pass;
    pass.framebuffer = s.framebuffer;
    pass.renderArea.extent = {s.internal_width, s.internal_height};
    pass.clearValueCount = 2;
    pass.pClearValues = clears;
    vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    // The whole GE frame at the screen's scale: the visible screen covers the target. A device
    // whose viewports cannot reach past a very large target gets the frame on the target alone.
    VkViewport viewport{0, 0, frame.width * r.sx, frame.height * r.sy, 0, 1};
    const VkExtent2D limit = viewport_limit(s.physical_device);
    if (viewport.width > static_cast<float>(limit.width) ||
        viewport.height > static_cast<float>(limit.height)) {
        viewport.width = w;
        viewport.height = h;
        // The scissor scale has to follow the smaller viewport, which now squeezes the whole frame
        // into the target.
        r.sx = w / frame.width;
        r.sy = h / frame.height;
    }
    vkCmdSetViewport(cb, 0, 1, &viewport);
    r.viewport = viewport;
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &s.vertex.buffer, &zero);

    const std::size_t before = c.draws.size();
    u64 merged = 0;
    // Merges in place and can shorten `c.draws`, so the old count is taken beforehand.
    coalesce_draws(c.draws, merged);
    s.merged_draws += merged;
    if (coalesce_diagnostic())
        std::fprintf(stderr, "[batch-coalesce] vblank=%llu before=%zu after=%zu merged=%llu\n",
                     static_cast<unsigned long long>(s.current_vblank), before, c.draws.size(),
                     static_cast<unsigned long long>(merged));
    // All screen-space draws are recorded ahead of the hardware-transform ones, whatever order
    // they arrived in.
    for (const GeDrawRecord& d : c.draws) r.screen_space(d);
    if (with_hw)
        for (std::size_t i = 0; i < c.hw_draws.size(); ++i) r.hw_transform(c.hw_draws[i], i);
    vkCmdEndRenderPass(cb);

    // Every pass leaves its target ready to be copied.
    const VkImage finished = record_post_effects(s, cb);
    // Row length and image height stay 0, which makes Vulkan pack the rows in the buffer without
    // padding.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {s.internal_width, s.internal_height, 1};
    vkCmdCopyImageToBuffer(cb, finished, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.readback_buffer, 1,
                           &copy);
}

// The texture uploads of the vblank first, then the frame.
void submit_frame(VulkanGeState& s, VkCommandBuffer cb, u32 key) {
    if (staging_ring().staging_commands) flush_staging(s);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (s.present_wait_pending && s.present_complete) {
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &s.present_complete;
        submit.pWaitDstStageMask = &stage;
        s.present_wait_pending = 0;
    }
    // The fence is shared with the one-shot submissions, so it is reset only here, just
    // before the submit that signals it.
    vkResetFences(s.device, 1, &s.fence);
    const u64 start = now_ns();
    // On failure `frame_pending` stays 0, so the next vblank does not wait for a fence that
    // nothing will signal.
    if (vkQueueSubmit(s.queue, 1, &submit, s.fence) != VK_SUCCESS) return;
    s.submit_ns += now_ns() - start;
    s.submit_calls += 1;
    s.frame_pending = 1;
    s.submitted_vblank = s.current_vblank;
    s.submitted_target = key;
}

// Choose, upload, record and submit this vblank's frame.
void render_frame(VulkanGeState& s) {
    const auto chosen = choose_batch(s.batches, s.rendered_target, s.rendered_target_valid != 0);
    if (!chosen) return;
    for (std::size_t i = 0; i < s.batches.size(); ++i)
        if (i != *chosen) s.off_target += batch_vertex_total(s.batches[i]);
    GeBatch& c = s.batches[*chosen];
    if (c.draws.empty() && c.hw_draws.empty()) return;
    // Noted before the room check, so the preference for this target carries over even when growth
    // costs this vblank its frame.
    s.rendered_target = c.key;
    s.rendered_target_valid = 1;

    if (ensure_vertex_room(s, c.vertices.size()) != VertexRoom::fits) return;
    // The device no longer reads these buffers: the previous frame's fence was waited for earlier
    // in the same frame end.
    copy_into(c.vertices, s.vertex);
    s.staged_draws += c.draws.size();
    s.staged_vertices += c.vertices.size();
    s.staged_bytes += c.vertices.size() * sizeof(GpuVertex);
    const bool with_hw = upload_hw_data(s, c);

    const VkCommandBuffer cb = s.command_buffer;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) return;
    const u64 start = now_ns();
    // Recorded ahead of the scene's render pass; the result tells the scene inserts whether there
    // are clouds to composite.
    const bool clouds_ready = record_frame_clouds(s, cb, c.key);
    record_scene(s, cb, c, with_hw, clouds_ready);
    if (vkEndCommandBuffer(cb) != VK_SUCCESS) return;
    s.record_us = (now_ns() - start) / 1000;
    submit_frame(s, cb, c.key);
}

} // namespace

// Packed vertices are stored as raw bytes, 10 to a vertex, so 30 bytes count as 3.
u64 batch_vertex_total(const GeBatch& b) {
    return b.vertices.size() + b.hw_vertices.size() + b.packed_vertices.size() / 10;
}

std::optional<std::size_t> choose_batch(const std::vector<GeBatch>& batches, u32 last_key,
                                        bool last_valid) {
    if (batches.empty()) return std::nullopt;
    std::size_t g = 0;
    // The strict comparison keeps the earliest batch on a tie.
    for (std::size_t i = 1; i < batches.size(); ++i)
        if (batch_vertex_total(batches[i]) > batch_vertex_total(batches[g])) g = i;
    if (!last_valid) return g;
    for (std::size_t p = 0; p < batches.size(); ++p) {
        if (batches[p].key != last_key) continue;
        // The previous target keeps the screen until another has half as many vertices again.
        if (batch_vertex_total(batches[g]) * 2 >= batch_vertex_total(batches[p]) * 3) return g;
        return p;
    }
    return g;
}

// Clamps in GE pixels, scales, then clamps to the target. With a scale of 2 and a 960-wide target,
// x from 400 to 499 starts at 800 and is 200 wide, cut to the remaining 160; a scissor starting at
// x 480 lands on 960 and gives nothing.
std::optional<TargetRect> scissor_in_target(const DrawScissor& d, float frame_width,
                                            float frame_height, float sx, float sy,
                                            u32 target_width, u32 target_height) {
    const i32 x1 = std::max(d.x1, 0), y1 = std::max(d.y1, 0);
    const i32 x2 = std::min(d.x2, static_cast<i32>(frame_width) - 1);
    const i32 y2 = std::min(d.y2, static_cast<i32>(frame_height) - 1);
    if (x2 < x1 || y2 < y1) return std::nullopt;
    TargetRect r;
    r.x = static_cast<i32>(static_cast<float>(x1) * sx);
    r.y = static_cast<i32>(static_cast<float>(y1) * sy);
    if (r.x >= static_cast<i32>(target_width) || r.y >= static_cast<i32>(target_height))
        return std::nullopt;
    // The corners are inclusive, hence the + 1: x from 10 to 10 is one pixel wide.
    const float w = static_cast<float>(x2 - x1 + 1) * sx;
    const float h = static_cast<float>(y2 - y1 + 1) * sy;
    r.width = static_cast<u32>(std::min(static_cast<float>(target_width - r.x), w));
    r.height = static_cast<u32>(std::min(static_cast<float>(target_height - r.y), h));
    // Scales below 1 can truncate a narrow scissor to nothing, as one pixel at 0.5 does.
    if (r.width == 0 || r.height == 0) return std::nullopt;
    return r;
}

bool end_vulkan_frame(VulkanGeState& s, u64 vblank) {
    if (!s.active) return false;
    s.current_vblank = vblank;
    s.swapchain_presented = 0;
    const bool delivered = deliver_previous_frame(s);
    // Tested again because delivery can turn the back end off when the device is lost.
    if (s.active) render_frame(s);
    // Runs whether or not a frame was submitted, so draws of a skipped vblank do not pile up into
    // the next.
    destroy_ge_batches(s);
    s.camera_records.clear();
    return delivered;
}

} // namespace marlix
