/*
 * Records the post effects into the frame's command buffer, working on the state's scene colour
 * and effect targets. Each effect that is ready turns its source image for sampling, draws one
 * full-target pass (three when SMAA runs) and turns the source back for copying. Bloom and
 * anti-aliasing both read the scene colour, while the grade reads the anti-aliasing target when
 * there is one. The ready flags choose both the passes and the image handed back, so the two
 * choices must stay in step.
 */
#include "gpu/vulkan/effects/post_chain.h"

#include "gpu/vulkan/effects/game_inputs.h"
#include "gpu/vulkan/effects/smaa.h"

#include <algorithm>
#include <chrono>

namespace marlix {
namespace {

// One side of a barrier: the kind of access and the pipeline stages in which it happens.
struct Access {
    VkAccessFlags access;
    VkPipelineStageFlags stage;
};

constexpr Access colour_write{VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
constexpr Access shader_read{VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
constexpr Access transfer_read{VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
// A source last written as an attachment, or read by an earlier effect or copy.
constexpr Access written_or_read{VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                                     VK_PIPELINE_STAGE_TRANSFER_BIT};

// Covers mip 0 and layer 0 of a colour image and keeps it in its queue family. Passing the same
// layout twice gives a pure memory dependency: nothing is converted, but the earlier writes become
// visible to the later reads.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, Access src,
             Access dst) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src.access;
    b.dstAccessMask = dst.access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, src.stage, dst.stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// A source written as an attachment, turned for sampling; and back for copying.
void to_shader_read(VkCommandBuffer cb, VkImage image) {
    barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, written_or_read, shader_read);
}

void to_transfer_source(VkCommandBuffer cb, VkImage image) {
    barrier(cb, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, shader_read, transfer_read);
}

// Holds its target by reference and the push data by pointer, so both must live until record_pass
// returns; Vulkan copies the push bytes into the command buffer while recording.
struct PassDraw {
    VkRenderPass render_pass;
    const OffscreenTarget& target;
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSet set;
    const void* push;
    u32 push_bytes;
};

// Draws one triangle's three vertices with no vertex buffer bound here, over the whole target.
// Viewport and scissor are set on each call because the target's size comes with the pass. The
// clear colour is opaque black.
void record_pass(VkCommandBuffer cb, const PassDraw& p) {
    VkClearValue clear{};
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = p.render_pass;
    begin.framebuffer = p.target.framebuffer;
    begin.renderArea = {{0, 0}, {p.target.width, p.target.height}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{
        0.0f, 0.0f, static_cast<float>(p.target.width), static_cast<float>(p.target.height),
        0.0f, 1.0f};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &begin.renderArea);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1, &p.set, 0,
                            nullptr);
    vkCmdPushConstants(cb, p.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, p.push_bytes, p.push);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
}

void record_post_pass(VkCommandBuffer cb, const PostPass& pass, const void* push, u32 bytes) {
    record_pass(cb, {pass.render_pass, pass.target, pass.pipeline, pass.pipeline_layout, pass.set,
                     push, bytes});
}

struct TexelPush {
    float inv_width, inv_height;
};

TexelPush texel_of(const VulkanGeState& s) {
    return {1.0f / static_cast<float>(s.internal_width),
            1.0f / static_cast<float>(s.internal_height)};
}

// The glow is not blended into the scene here; it goes to a host buffer, so the scene colour
// leaves this function with its contents unchanged and ready for the next effect.
void record_bloom(VulkanGeState& s, VkCommandBuffer cb) {
    const TexelPush texel = texel_of(s);
    const float push[4] = {texel.inv_width, texel.inv_height, s.bloom_threshold, s.bloom_intensity};
    to_shader_read(cb, s.color_image);
    record_post_pass(cb, s.bloom, push, sizeof(push));
    to_transfer_source(cb, s.color_image);
    const VkImage glow = s.bloom.target.image;
    // The image is already in the copy layout, so this barrier only makes the copy wait for the
    // pass's colour writes.
    barrier(cb, glow, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            colour_write, transfer_read);
    // Row length and image height stay 0, which Vulkan reads as tightly packed rows starting at
    // offset 0 of the buffer.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {s.internal_width, s.internal_height, 1};
    vkCmdCopyImageToBuffer(cb, glow, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.bloom_readback, 1,
                           &copy);
}

// Either path ends in the FXAA target, so later steps need not know which one ran. The SMAA path
// samples the scene colour in its first and last pass, so the colour goes back to the copy layout
// only after all of them.
void record_anti_aliasing(VulkanGeState& s, VkCommandBuffer cb) {
    to_shader_read(cb, s.color_image);
    if (s.smaa_ready) {
        record_smaa(s, cb);
    } else {
        const TexelPush texel = texel_of(s);
        record_post_pass(cb, s.fxaa, &texel, sizeof(texel));
    }
    to_transfer_source(cb, s.color_image);
}

// Both times are made signed before the subtraction, so an origin later than now gives a small
// negative number and not a huge unsigned one. The origin must come from the same steady clock.
double seconds_since(u64 origin_ns) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return static_cast<double>(static_cast<i64>(now) - static_cast<i64>(origin_ns)) * 1e-9;
}

// The scene colour is the source only when no anti-aliasing target was written. The clock is read
// here, at recording time, so the time-of-day shift follows the game frame by frame.
void record_grading(VulkanGeState& s, VkCommandBuffer cb) {
    const VkImage source = s.fxaa_ready ? s.fxaa.target.image : s.color_image;
    const TimeOfDay tod = time_of_day_factors(current_clock_minutes());
    const std::array<float, 15> push =
        grading_push_values(s, tod, seconds_since(s.effect_time_origin));
    to_shader_read(cb, source);
    record_post_pass(cb, s.grading, push.data(), sizeof(push));
    to_transfer_source(cb, source);
}

} // namespace

std::array<float, 15> grading_push_values(const VulkanGeState& s, const TimeOfDay& tod,
                                          double seconds) {
    // Neutral factors: with the time-of-day grade off or no valid time, the configured values pass
    // through unchanged.
    float ks = 1.0f, kb = 0.0f, kr = 1.0f, kg = 1.0f, kb2 = 1.0f;
    if (s.time_of_day_grade_enabled && tod.valid) {
        // Strength scales the distance from neutral. At full night (twilight 0, night 1) and
        // strength 1, saturation is multiplied by 1.12, brightness gains 0.07, and red, green and
        // blue are multiplied by 0.9, 0.93 and 1.16, a shift towards blue.
        const float t = tod.twilight * s.time_of_day_grade_strength;
        const float n = tod.night * s.time_of_day_grade_strength;
        ks = 1.0f + 0.08f * t + 0.12f * n;
        kb = 0.07f * n;
        kr = 1.0f + 0.06f * t - 0.1f * n;
        kg = 1.0f - 0.06f * t - 0.07f * n;
        kb2 = 1.0f + 0.08f * t + 0.16f * n;
    }
    const TexelPush texel = texel_of(s);
    // The order is the push-constant layout the shader reads, so it must change together with the
    // shader. Dithering that is off is sent as 0. Sharpening by CAS is also sent as 0 when off,
    // and its floor of 0.001 keeps an enabled but zero sharpness distinct from that.
    return {s.grading_saturation * ks,
            s.grading_contrast,
            s.grading_brightness + kb,
            s.grading_tint_r * kr,
            s.grading_tint_g * kg,
            s.grading_tint_b * kb2,
            s.grading_sharpen,
            texel.inv_width,
            texel.inv_height,
            s.dither_enabled ? s.dither_strength : 0.0f,
            s.cas_enabled ? std::max(s.cas_sharpness, 0.001f) : 0.0f,
            s.vhs_wiggle,
            s.vhs_smear,
            s.vhs_enabled ? 1.0f : 0.0f,
            static_cast<float>(seconds * s.vhs_wiggle_speed * 0.04)};
}

// Call it outside a render pass, after the scene pass has ended, since the effects begin their own
// passes and record image barriers.
VkImage record_post_effects(VulkanGeState& s, VkCommandBuffer cb) {
    if (s.bloom_ready) record_bloom(s, cb);
    if (s.fxaa_ready) record_anti_aliasing(s, cb);
    if (s.grading_ready) record_grading(s, cb);
    // Tests the flags from the last effect to the first, so the latest result wins. Bloom has no
    // place here because its target is not the frame.
    const VkImage final_image = s.grading_ready ? s.grading.target.image
                                : s.fxaa_ready  ? s.fxaa.target.image
                                                : s.color_image;
    // Makes the last colour writes to the chosen image visible to the copy that follows; the
    // layout is already right.
    barrier(cb, final_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, colour_write, transfer_read);
    return final_image;
}

} // namespace marlix
