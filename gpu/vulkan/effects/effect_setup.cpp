/*
 * Builds the optional post effects, the sky and the clouds once, from the loaded configuration.
 * Each effect stores its handles in VulkanGeState and ends by setting its own ready flag, which
 * the per-frame code tests, so one that fails is left disabled while the others still get made.
 * The scene's colour view, render pass and internal size must exist before this runs. Order
 * matters between FXAA and grading, because grading reads the FXAA output when there is one.
 */
#include "gpu/vulkan/effects/effect_setup.h"

#include "gpu/vulkan/effects/effect_modules.h"
#include "gpu/vulkan/effects/effect_objects.h"
#include "gpu/vulkan/effects/smaa.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/pipelines.h"
#include "gpu/vulkan/sky/cloud_uniforms.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace marlix {
namespace {

// Tag of the effect that is to count as failed; null in normal use. Only the pointer is kept, so
// the string must outlive the setup.
const char* injected_effect = nullptr;

// True when the effect's objects were all made and no test asked for it to fail.
bool made(bool ok, const char* tag) {
    // Checked after the objects are built, so an injected failure leaves real objects behind a
    // ready flag of 0.
    return ok && (injected_effect == nullptr || std::strcmp(injected_effect, tag) != 0);
}

const char* outcome(bool ready) {
    return ready ? "OK" : "FAILED (feature left disabled)";
}

// Four bytes a pixel, which the size of the bloom readback buffer relies on.
constexpr VkFormat post_format = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat cloud_format = VK_FORMAT_R16G16B16A16_SFLOAT;
// Both cloud uniform buffers have this size, and record_cloud_passes copies its words into them; a
// larger set of words would run past the mapping.
constexpr u64 cloud_block_bytes = sizeof(CloudBlock);

// A full-screen pass reading `source` into its own internal-size RGBA8 target, which its render
// pass leaves ready to be copied.
bool create_post_pass(VulkanGeState& s, PostPass& p, SpirvModule fragment, VkImageView source,
                      u32 push_bytes) {
    const VkDevice d = s.device;
    p.render_pass = create_colour_render_pass(d, post_format, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (!p.render_pass) return false;
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // 0 x 0 asks for the internal size, so the effect's target matches the scene pixel for pixel.
    if (!create_offscreen_target(s, post_format, usage, p.render_pass, 0, 0, p.target))
        return false;
    p.vertex_shader = create_shader_module(d, fullscreen_vertex_spirv());
    p.fragment_shader = create_shader_module(d, fragment);
    p.sampler = create_linear_clamp_sampler(d);
    p.set_layout = create_set_layout(d, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER});
    // The handles are tested together after all four calls; those that were made are already in
    // `p`, so an early return loses none of them.
    if (!p.vertex_shader || !p.fragment_shader || !p.sampler || !p.set_layout) return false;
    p.pool = create_effect_pool(d, 1, 1, 0);
    if (!p.pool) return false;
    p.set = allocate_set(d, p.pool, p.set_layout);
    if (!p.set) return false;
    // The source is bound once here and not again per frame, so the view must live as long as the
    // pass. Recreating it means writing this binding anew.
    write_image_binding(d, p.set, 0, source, p.sampler);
    p.pipeline_layout = create_effect_pipeline_layout(d, p.set_layout, push_bytes);
    if (!p.pipeline_layout) return false;
    return create_fullscreen_pipeline(s, p.fragment_shader, p.pipeline_layout, p.render_pass, false,
                                      p.pipeline);
}

void create_bloom(VulkanGeState& s, const SimulateHdrConfig& c) {
    // Stored before anything can fail, so the log line shows the configured values even for a
    // failed setup.
    s.bloom_threshold = c.threshold;
    s.bloom_intensity = c.intensity;
    bool ok = create_post_pass(s, s.bloom, bloom_fragment_spirv(), s.color_view, 16);
    if (ok) {
        // Widened to 64 bits before multiplying, so a large size cannot wrap: 1920 x 1088 x 4 is
        // 8355840 bytes. add_bloom_to_readback maps and copies exactly this many.
        s.bloom_readback_size = u64{s.internal_width} * s.internal_height * 4;
        ok = create_host_buffer(s, s.bloom_readback_size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                s.bloom_readback, s.bloom_readback_memory);
    }
    s.bloom_ready = made(ok, "bloom") ? 1 : 0;
    std::printf("[bloom] setup %s threshold=%.2f intensity=%.2f\n", outcome(s.bloom_ready),
                s.bloom_threshold, s.bloom_intensity);
}

void create_fxaa(VulkanGeState& s) {
    // Reads the scene colour directly. The flag set next also decides which image create_grading
    // binds, so this has to run first.
    const bool ok = create_post_pass(s, s.fxaa, fxaa_fragment_spirv(), s.color_view, 8);
    s.fxaa_ready = made(ok, "fxaa") ? 1 : 0;
    std::printf("[fxaa] setup %s\n", outcome(s.fxaa_ready));
}

// The values the grade and the sky read, kept whether or not their passes are made.
void copy_grading_values(VulkanGeState& s, const RuntimeConfig& c) {
    const ColorGradingConfig& g = c.color_grading;
    if (g.enabled) {
        s.grading_saturation = g.saturation;
        s.grading_contrast = g.contrast;
        s.grading_brightness = g.brightness;
        s.grading_tint_r = g.tint_r;
        s.grading_tint_g = g.tint_g;
        s.grading_tint_b = g.tint_b;
    } else {
        // Neutral values: factors of 1 and an offset of 0. The grading pass can exist with colour
        // grading off, for sharpening or dithering alone, and must then leave the colours as they
        // are.
        s.grading_saturation = s.grading_contrast = 1.0f;
        s.grading_brightness = 0.0f;
        s.grading_tint_r = s.grading_tint_g = s.grading_tint_b = 1.0f;
    }
    s.grading_sharpen = c.rendering.sharpen;
    s.dither_enabled = c.dither.enabled ? 1 : 0;
    s.dither_strength = c.dither.strength;
    s.cas_enabled = c.cas.enabled ? 1 : 0;
    s.cas_sharpness = c.cas.sharpness;
    s.vhs_enabled = c.vhs.enabled ? 1 : 0;
    s.vhs_wiggle = c.vhs.wiggle;
    s.vhs_smear = c.vhs.smear;
    s.vhs_wiggle_speed = c.vhs.wiggle_speed;
    s.sky_palette_enabled = c.sky_palette.enabled ? 1 : 0;
    s.sky_palette_strength = c.sky_palette.strength;
    s.time_of_day_grade_enabled = c.time_of_day_grade.enabled ? 1 : 0;
    s.time_of_day_grade_strength = c.time_of_day_grade.strength;
}

// One pass serves all of these, so any one of them is enough to make it. With only dithering on,
// for instance, the pass is built and the colour values stay neutral.
bool grading_wanted(const RuntimeConfig& c) {
    return c.color_grading.enabled || c.rendering.sharpen > 0.0f || c.dither.enabled ||
           c.cas.enabled || c.vhs.enabled || c.time_of_day_grade.enabled;
}

void create_grading(VulkanGeState& s, const RuntimeConfig& c) {
    // A failed or unwanted FXAA falls back to the scene colour. The FXAA pass leaves its target in
    // the transfer-source layout while the binding names the shader-read one, so a transition has
    // to come between the two passes.
    const VkImageView source = s.fxaa_ready ? s.fxaa.target.view : s.color_view;
    const bool ok = create_post_pass(s, s.grading, grade_fragment_spirv(), source, 60);
    s.grading_ready = made(ok, "color-grading") ? 1 : 0;
    std::printf("[color-grading] setup %s grading_enabled=%d saturation=%.2f contrast=%.2f "
                "sharpen=%.2f\n",
                outcome(s.grading_ready), c.color_grading.enabled ? 1 : 0, s.grading_saturation,
                s.grading_contrast, s.grading_sharpen);
}

// Drawn inside the GE render pass, blended over what no depth-writing draw has touched.
void create_sky(VulkanGeState& s) {
    const VkDevice d = s.device;
    s.sky_vertex_shader = create_shader_module(d, fullscreen_vertex_spirv());
    s.sky_fragment_shader = create_shader_module(d, sky_fragment_spirv());
    bool ok = s.sky_vertex_shader && s.sky_fragment_shader;
    if (ok) {
        // The sky samples no image, so it has no set layout, pool or descriptor set; its inputs
        // arrive as 32 bytes of push constants.
        s.sky_pipeline_layout = create_effect_pipeline_layout(d, VK_NULL_HANDLE, 32);
        // Built against the scene's render pass and not one of its own, since it is drawn inside
        // that pass. A change to the scene's attachments affects this pipeline too.
        ok = s.sky_pipeline_layout &&
             create_fullscreen_pipeline(s, s.sky_fragment_shader, s.sky_pipeline_layout,
                                        s.render_pass, true, s.sky_pipeline);
    }
    s.sky_palette_ready = made(ok, "sky-palette") ? 1 : 0;
    std::printf("[sky-palette] setup %s\n", outcome(s.sky_palette_ready));
}

// Both history targets cleared to "no clouds" (colour 0, transmittance 1), ready for sampling.
bool clear_cloud_history(VulkanGeState& s) {
    const VkCommandBuffer cb = begin_one_shot(s);
    if (!cb) return false;
    for (const OffscreenTarget& t : s.cloud_history) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = t.image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // The images are new, so there is nothing to preserve and no earlier write to wait for.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             0, 0, nullptr, 0, nullptr, 1, &b);
        VkClearColorValue clear{};
        clear.float32[3] = 1.0f;
        vkCmdClearColorImage(cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                             &b.subresourceRange);
        // The same barrier struct is turned round for the way out: the clear has to be finished
        // and visible before a fragment shader samples the image.
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &b);
    }
    // Blocks until the GPU is done, so the clears are complete before setup goes on and a failed
    // submission turns the clouds off.
    return submit_and_wait(s, cb);
}

bool create_cloud_targets(VulkanGeState& s, const CloudSizes& sizes) {
    s.clouds_render_pass =
        create_colour_render_pass(s.device, cloud_format, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (!s.clouds_render_pass) return false;
    // The transfer-destination use is there for the clear in clear_cloud_history;
    // vkCmdClearColorImage is not valid on an image without it.
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    for (OffscreenTarget& t : s.cloud_history)
        if (!create_offscreen_target(s, cloud_format, usage, s.clouds_render_pass,
                                     sizes.history_width, sizes.history_height, t))
            return false;
    // Has to come after the loop, as it walks both targets and needs their images.
    return clear_cloud_history(s);
}

bool create_cloud_descriptors(VulkanGeState& s) {
    const VkDevice d = s.device;
    constexpr VkDescriptorType image = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    constexpr VkDescriptorType uniform = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    s.clouds_march_set_layout = create_set_layout(d, {uniform});
    s.clouds_composite_set_layout = create_set_layout(d, {image, image, uniform});
    if (!s.clouds_march_set_layout || !s.clouds_composite_set_layout) return false;
    // Two sets in all: the march takes one uniform buffer, the composite two images and one
    // uniform buffer. The totals must grow with the layouts above, or an allocation may fail.
    s.clouds_pool = create_effect_pool(d, 2, 2, 2);
    if (!s.clouds_pool) return false;
    s.clouds_march_set = allocate_set(d, s.clouds_pool, s.clouds_march_set_layout);
    s.clouds_composite_set = allocate_set(d, s.clouds_pool, s.clouds_composite_set_layout);
    if (!s.clouds_march_set || !s.clouds_composite_set) return false;
    for (MappedBuffer* b : {&s.clouds_march_uniforms, &s.clouds_composite_uniforms}) {
        if (!create_mapped_buffer(s, cloud_block_bytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, *b))
            return false;
        // Both blocks read as zeros until record_cloud_passes writes the first real words through
        // the same mapping.
        std::memset(b->map, 0, cloud_block_bytes);
    }
    write_uniform_binding(d, s.clouds_march_set, 0, s.clouds_march_uniforms.buffer,
                          cloud_block_bytes);
    // Bindings 0 and 1 of the composite set stay unwritten here. record_cloud_passes fills them
    // with the march's target, so the composite must not be drawn before that has run.
    write_uniform_binding(d, s.clouds_composite_set, 2, s.clouds_composite_uniforms.buffer,
                          cloud_block_bytes);
    return true;
}

bool create_cloud_pipelines(VulkanGeState& s) {
    const VkDevice d = s.device;
    s.clouds_vertex_shader = create_shader_module(d, fullscreen_vertex_spirv());
    s.clouds_march_shader = create_shader_module(d, clouds_march_spirv());
    s.clouds_composite_shader = create_shader_module(d, clouds_composite_spirv());
    s.clouds_sampler = create_linear_clamp_sampler(d);
    if (!s.clouds_vertex_shader || !s.clouds_march_shader || !s.clouds_composite_shader ||
        !s.clouds_sampler)
        return false;
    // Needs the set layouts from create_cloud_descriptors; neither pipeline takes push constants.
    s.clouds_march_pipeline_layout = create_effect_pipeline_layout(d, s.clouds_march_set_layout, 0);
    s.clouds_composite_pipeline_layout =
        create_effect_pipeline_layout(d, s.clouds_composite_set_layout, 0);
    if (!s.clouds_march_pipeline_layout || !s.clouds_composite_pipeline_layout) return false;
    // The march renders into a history target, so it uses the clouds' own render pass; the
    // composite is drawn over the scene and uses the scene's. If the march fails, the composite is
    // not tried.
    return create_fullscreen_pipeline(s, s.clouds_march_shader, s.clouds_march_pipeline_layout,
                                      s.clouds_render_pass, false, s.clouds_march_pipeline) &&
           create_fullscreen_pipeline(s, s.clouds_composite_shader,
                                      s.clouds_composite_pipeline_layout, s.render_pass, true,
                                      s.clouds_composite_pipeline);
}

void create_clouds(VulkanGeState& s, const VolumetricCloudsConfig& c) {
    const CloudSizes sizes = cloud_sizes(s.internal_width, s.internal_height, c.downscale_div);
    // The order is fixed by what each step uses: the pipelines need the render pass from the first
    // step and the set layouts from the second. The first failure stops the rest.
    const bool ok =
        create_cloud_targets(s, sizes) && create_cloud_descriptors(s) && create_cloud_pipelines(s);
    s.clouds_ready = made(ok, "clouds") ? 1 : 0;
    std::printf("[clouds] setup %s history=%ux%u march=%ux%u downscale_div=%u\n",
                outcome(s.clouds_ready), sizes.history_width, sizes.history_height,
                sizes.march_width, sizes.march_height, sizes.divisor);
}

// Sizes along one axis; `history` is always twice `march`.
struct AxisSizes {
    u32 history, march;
};

AxisSizes axis_sizes(u32 size, u32 divisor) {
    // Rounds up, then makes the result even so that it halves exactly: 1080 with divisor 8 gives
    // 135, so history is 136 and march 68.
    const u32 q = (size + divisor - 1) / divisor;
    // Quotients of 0, 1 and 2 all end as {2, 1}, so neither size can reach 0, which no image may
    // have.
    if (q < 3) return {2, 1};
    const u32 history = q + (q & 1);
    return {history, history / 2};
}

} // namespace

CloudSizes cloud_sizes(u32 internal_width, u32 internal_height, u32 downscale_div) {
    CloudSizes sizes;
    // Keeps the divisor between 1 and 8: a configured 0 becomes 1, which avoids a division by
    // zero, and 20 becomes 8. The clamped value is the one reported back.
    sizes.divisor = std::clamp<u32>(downscale_div, 1, 8);
    const AxisSizes x = axis_sizes(internal_width, sizes.divisor);
    const AxisSizes y = axis_sizes(internal_height, sizes.divisor);
    sizes.history_width = x.history;
    sizes.history_height = y.history;
    sizes.march_width = x.march;
    sizes.march_height = y.march;
    return sizes;
}

void inject_effect_failure(const char* tag) {
    // Call before create_post_effects, with one of the tags given to `made`, such as "bloom" or
    // "clouds"; null ends the injection.
    injected_effect = tag;
}

void create_post_effects(VulkanGeState& s, const RuntimeConfig& c) {
    // Without a loaded configuration nothing is touched, not even the grading values.
    if (!c.loaded) return;
    // Comes first because create_grading logs these values, and because they are wanted even when
    // no pass is made.
    copy_grading_values(s, c);
    if (c.simulate_hdr.enabled) create_bloom(s, c.simulate_hdr);
    // Either of the two settings is enough to build the FXAA pass.
    if (c.rendering.smaa || c.smaa.enabled) create_fxaa(s);
    setup_smaa(s);
    // After FXAA, whose ready flag and target view it reads.
    if (grading_wanted(c)) create_grading(s, c);
    if (c.sky_palette.enabled) create_sky(s);
    if (c.volumetric_clouds.enabled) create_clouds(s, c.volumetric_clouds);
}

} // namespace marlix
