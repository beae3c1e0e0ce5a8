/*
 * Turns RGBA8 pixels in CPU memory into images that fragment shaders can sample, and caches the
 * samplers that go with them. The main path, create_texture_image, makes the image and its memory,
 * copies the pixels into the staging ring, records the copy and the mip blits into the ring's
 * batch, then makes the view and descriptor set. upload_static_texture instead uses a buffer of
 * its own and waits for the GPU. Both paths record their layout changes from one small set of
 * transition constants. The samplers, descriptor pool, texture cache and aliases live in the
 * shared VulkanGeState.
 */
#include "gpu/vulkan/texture_images.h"

#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/device_choice.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/staging_ring.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <cstring>

namespace marlix {

// Each setting has its own bit, so two draws share a key exactly when all four settings agree.
// Linear minification with clamping in U alone gives 1 | 4 = 5. Results lie between 0 and 15 and
// so can't meet dummy_sampler_key.
u64 sampler_key(const DrawStateSnapshot& d) {
    return (d.min_linear ? 1u : 0u) | (d.mag_linear ? 2u : 0u) | (d.clamp_u ? 4u : 0u) |
           (d.clamp_v ? 8u : 0u);
}

// A failed creation stores nothing, so the next draw with the same key tries again. The anisotropy
// setting is read only on a miss, so a cached sampler keeps the level it was made with.
VkSampler get_texture_sampler(VulkanGeState& state, const DrawStateSnapshot& draw) {
    const u64 key = sampler_key(draw);
    if (const auto found = state.samplers.find(key); found != state.samplers.end())
        return found->second;
    const auto filter = [](bool linear) { return linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; };
    const auto wrap = [](bool clamp) {
        return clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    };
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // The settings are decoded from the key and not from the draw, so the stored sampler matches
    // its key. Key 5 gives nearest magnification, linear minification, clamp in U and repeat in V.
    info.magFilter = filter(key & 2);
    info.minFilter = filter(key & 1);
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = wrap(key & 4);
    info.addressModeV = wrap(key & 8);
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Far above the 32 levels that a 32-bit size can give, so the view's level count is the limit
    // and not the sampler.
    info.maxLod = 1000.0f;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    const u32 asked = config().rendering.anisotropic_filtering;
    // Zero counts as 1, which means off, and larger requests are cut to 16. With 32 asked and a
    // device limit of 8, n is 16 and the sampler gets min(8, 16) = 8.
    const u32 n = asked == 0 ? 1 : std::min<u32>(asked, 16);
    info.maxAnisotropy = 1.0f;
    // Vulkan allows anisotropyEnable only on a device created with that feature, which is what
    // anisotropy_supported records.
    if (state.anisotropy_supported && n > 1) {
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = std::min(state.max_anisotropy, static_cast<float>(n));
    }
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(state.device, &info, nullptr, &sampler) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    state.samplers[key] = sampler;
    ++state.texture_samplers;
    return sampler;
}

namespace {

// One layout change with the accesses and stages on both sides of it. The `from` half names the
// work that must finish first, the `to` half the work that has to wait for it.
struct Transition {
    VkImageLayout from, to;
    VkAccessFlags from_access, to_access;
    VkPipelineStageFlags from_stage, to_stage;
};

// An UNDEFINED old layout lets the driver drop the old pixels, which suits levels that are about
// to be overwritten. The empty source access waits for nothing, so earlier commands must not still
// be using the image.
constexpr Transition to_transfer_dst = {VK_IMAGE_LAYOUT_UNDEFINED,
                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        0,
                                        VK_ACCESS_TRANSFER_WRITE_BIT,
                                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                        VK_PIPELINE_STAGE_TRANSFER_BIT};
constexpr Transition dst_to_src = {
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_ACCESS_TRANSFER_WRITE_BIT,         VK_ACCESS_TRANSFER_READ_BIT,
    VK_PIPELINE_STAGE_TRANSFER_BIT,       VK_PIPELINE_STAGE_TRANSFER_BIT};
constexpr Transition src_to_read = {
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_ACCESS_TRANSFER_READ_BIT,          VK_ACCESS_SHADER_READ_BIT,
    VK_PIPELINE_STAGE_TRANSFER_BIT,       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
// For a level that was written but not used as a blit source: the last one of a mip chain, or the
// one level of a static texture.
constexpr Transition dst_to_read = {
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_ACCESS_TRANSFER_WRITE_BIT,         VK_ACCESS_SHADER_READ_BIT,
    VK_PIPELINE_STAGE_TRANSFER_BIT,       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};

// Covers `levels` mip levels from `first_level` on, in array layer 0. Vulkan doesn't allow such a
// layout change inside a render pass, so the commands must be recorded outside one.
void barrier(VkCommandBuffer commands, VkImage image, const Transition& t, u32 first_level,
             u32 levels) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.oldLayout = t.from;
    b.newLayout = t.to;
    b.srcAccessMask = t.from_access;
    b.dstAccessMask = t.to_access;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, first_level, levels, 0, 1};
    vkCmdPipelineBarrier(commands, t.from_stage, t.to_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

void copy_to_level0(VkCommandBuffer commands, VkBuffer source, u64 offset, VkImage image, u32 width,
                    u32 height) {
    // Row length and image height stay zero, which Vulkan reads as tightly packed rows. The source
    // therefore needs width * height * 4 bytes from `offset` on.
    VkBufferImageCopy copy{};
    copy.bufferOffset = offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(commands, source, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
}

// Level k halved into level k + 1 for every level, each left ready for sampling.
void record_mip_chain(VkCommandBuffer commands, VkImage image, u32 width, u32 height, u32 levels) {
    i32 w = static_cast<i32>(width), h = static_cast<i32>(height);
    // `levels` must be at least 1, because the barrier after the loop uses levels - 1. With
    // exactly 1 the loop doesn't run.
    for (u32 k = 0; k + 1 < levels; ++k) {
        // Each side halves, rounding down, and stops at 1, as a blit can't have an empty side. 20
        // x 3 becomes 10 x 1, 5 x 1, 2 x 1 and 1 x 1.
        const i32 nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
        // Level k was just written by the copy or by the previous blit. Without this barrier the
        // next blit could read it before those writes are finished.
        barrier(commands, image, dst_to_src, k, 1);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, k, 0, 1};
        blit.srcOffsets[1] = {w, h, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, k + 1, 0, 1};
        blit.dstOffsets[1] = {nw, nh, 1};
        vkCmdBlitImage(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        // The chain doesn't touch level k again after this blit, so it can already move to the
        // layout for sampling.
        barrier(commands, image, src_to_read, k, 1);
        w = nw;
        h = nh;
    }
    // The last level was not a blit source and is still in the destination layout, so it needs the
    // other transition.
    barrier(commands, image, dst_to_read, levels - 1, 1);
}

} // namespace

void record_mip_upload(VkCommandBuffer commands, VkImage image, VkBuffer staging, u64 offset,
                       u32 width, u32 height, u32 levels) {
    // All levels change layout up front, because each blit expects level k + 1 to be in the
    // destination layout already.
    barrier(commands, image, to_transfer_dst, 0, levels);
    copy_to_level0(commands, staging, offset, image, width, height);
    record_mip_chain(commands, image, width, height, levels);
}

bool create_sampled_image(VulkanGeState& state, u32 width, u32 height, u32 levels,
                          TextureImage& out) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = levels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer source is needed as well as destination, because the mip chain blits from the image
    // into itself.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(state.device, &info, nullptr, &out.image) != VK_SUCCESS) {
        out.image = VK_NULL_HANDLE;
        return false;
    }
    return bind_image_memory(state, out.image, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, out.memory);
}

bool create_view_and_set(VulkanGeState& state, u32 levels, VkSampler sampler, TextureImage& out) {
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = out.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
    if (vkCreateImageView(state.device, &view, nullptr, &out.view) != VK_SUCCESS) {
        out.view = VK_NULL_HANDLE;
        return false;
    }
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = state.texture_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &state.texture_set_layout;
    if (vkAllocateDescriptorSets(state.device, &allocate, &out.set) != VK_SUCCESS) {
        out.set = VK_NULL_HANDLE;
        return false;
    }
    // Names the layout in which record_mip_upload leaves each level. It has to be true when a draw
    // samples the image, not yet when the set is written.
    VkDescriptorImageInfo image{sampler, out.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = out.set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(state.device, 1, &write, 0, nullptr);
    return true;
}

// Goes from user to used: the set refers to the view, the view to the image, and the image to its
// memory. Null handles are skipped, so a half-made texture is accepted, and the reset makes a
// second call harmless. The GPU must be done with the texture.
void destroy_texture_image(VulkanGeState& state, TextureImage& t) {
    if (t.set) vkFreeDescriptorSets(state.device, state.texture_pool, 1, &t.set);
    if (t.view) vkDestroyImageView(state.device, t.view, nullptr);
    if (t.image) vkDestroyImage(state.device, t.image, nullptr);
    if (t.memory) vkFreeMemory(state.device, t.memory, nullptr);
    t = TextureImage{};
}

bool create_texture_image(VulkanGeState& state, u32 width, u32 height,
                          const std::vector<u8>& texels, VkSampler sampler, TextureImage& out) {
    // Widening first keeps the product in 64 bits. In 32 bits, 65536 x 65536 would wrap to 0 and
    // pass the size test below.
    const u64 bytes = u64{width} * height * 4;
    if (width == 0 || height == 0 || texels.size() < bytes) return false;
    const u32 levels = mip_level_count(width, height, config().textures.mipmaps);
    // Built in a local and handed over at the end, so `out` is untouched when a step fails.
    TextureImage made;
    // A failure after commands were recorded must wait for them before the image goes.
    const auto fail = [&](bool recorded) {
        if (recorded) {
            flush_staging(state);
            settle_staging(state);
        }
        destroy_texture_image(state, made);
        return false;
    };
    // Nothing has been recorded for the image yet, so it can be destroyed without waiting.
    if (!create_sampled_image(state, width, height, levels, made)) return fail(false);
    VkCommandBuffer commands = VK_NULL_HANDLE;
    u64 offset = 0;
    if (!reserve_staging(state, bytes, commands, offset)) return fail(true);
    StagingRing& ring = staging_ring();
    std::memcpy(static_cast<u8*>(ring.staging_map) + offset, texels.data(), bytes);
    record_mip_upload(commands, made.image, ring.staging_buffer, offset, width, height, levels);
    if (!create_view_and_set(state, levels, sampler, made)) return fail(true);
    made.width = width;
    made.height = height;
    out = made;
    ++state.descriptor_sets;
    return true;
}

bool upload_static_texture(VulkanGeState& state, VkImage image, const u8* bytes, u64 count,
                           u32 width, u32 height) {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Stays false until the submission has succeeded, so an earlier failure falls through to the
    // shared clean-up below.
    bool done = false;
    void* map = nullptr;
    if (create_host_buffer(state, count, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, buffer, memory) &&
        vkMapMemory(state.device, memory, 0, VK_WHOLE_SIZE, 0, &map) == VK_SUCCESS) {
        std::memcpy(map, bytes, count);
        vkUnmapMemory(state.device, memory);
        VkCommandBuffer commands = begin_one_shot(state);
        if (commands) {
            barrier(commands, image, to_transfer_dst, 0, 1);
            copy_to_level0(commands, buffer, 0, image, width, height);
            barrier(commands, image, dst_to_read, 0, 1);
            done = submit_and_wait(state, commands);
        }
    }
    if (buffer) vkDestroyBuffer(state.device, buffer, nullptr);
    if (memory) vkFreeMemory(state.device, memory, nullptr);
    return done;
}

// Real entries win over aliases, and one alias step is followed: an alias that names another alias
// finds nothing.
TextureCache::iterator find_texture(VulkanGeState& state, u64 key) {
    const auto direct = state.texture_cache.find(key);
    if (direct != state.texture_cache.end()) return direct;
    const auto alias = state.texture_aliases.find(key);
    if (alias == state.texture_aliases.end()) return state.texture_cache.end();
    const auto target = state.texture_cache.find(alias->second);
    // `target` belongs to the other map, so erasing the alias leaves it valid to return.
    if (target == state.texture_cache.end()) state.texture_aliases.erase(alias);
    return target;
}

TextureCache::const_iterator find_texture_const(const VulkanGeState& state, u64 key) {
    const auto direct = state.texture_cache.find(key);
    if (direct != state.texture_cache.end()) return direct;
    const auto alias = state.texture_aliases.find(key);
    if (alias == state.texture_aliases.end()) return state.texture_cache.end();
    return state.texture_cache.find(alias->second);
}

} // namespace marlix
