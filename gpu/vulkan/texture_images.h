// Sampled texture images: the sampler cache, RGBA8 images with a generated mip chain uploaded
// through the staging ring, one-time uploads of fixed lookup textures, and the lookup of a
// cached texture by key through its aliases.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

struct DrawStateSnapshot;

// Bit 0 minification linear, 1 magnification linear, 2 clamp in U, 3 clamp in V.
u64 sampler_key(const DrawStateSnapshot& draw);
// The key the dummy texture's sampler is filed under.
constexpr u64 dummy_sampler_key = ~0ull;

// The cached sampler for the draw's filtering and wrapping, made on first use; null on failure.
VkSampler get_texture_sampler(VulkanGeState& state, const DrawStateSnapshot& draw);

// An RGBA8 image of width x height from `texels` (rows packed, at least width * height * 4
// bytes), its mip chain, view and descriptor set. The copy and the blits are recorded into the
// staging ring's batch: the image may be sampled only after that batch has been submitted.
bool create_texture_image(VulkanGeState& state, u32 width, u32 height,
                          const std::vector<u8>& texels, VkSampler sampler, TextureImage& out);

// An RGBA8 image of `levels` levels (transfer source and destination, sampled) in device-local
// memory. On false the handles already made stay in `out` for the caller to destroy.
bool create_sampled_image(VulkanGeState& state, u32 width, u32 height, u32 levels,
                          TextureImage& out);
// Records the copy of the staging bytes into level 0 and the blits of the other levels, each
// level left ready for sampling by fragment shaders.
void record_mip_upload(VkCommandBuffer commands, VkImage image, VkBuffer staging, u64 offset,
                       u32 width, u32 height, u32 levels);
// A view over all levels and a texture-pool set binding it with `sampler`. On false the
// handles already made stay in `out` for the caller to destroy.
bool create_view_and_set(VulkanGeState& state, u32 levels, VkSampler sampler, TextureImage& out);

// Fills a sampled single-level image once, waiting for the copy.
bool upload_static_texture(VulkanGeState& state, VkImage image, const u8* bytes, u64 count,
                           u32 width, u32 height);

using TextureCache = std::unordered_map<u64, TextureCacheEntry>;

// The entry for `key`, directly or through its alias; an alias whose target is gone is erased.
TextureCache::iterator find_texture(VulkanGeState& state, u64 key);
// The same lookup, leaving stale aliases in place.
TextureCache::const_iterator find_texture_const(const VulkanGeState& state, u64 key);

void destroy_texture_image(VulkanGeState& state, TextureImage& image);

} // namespace marlix
