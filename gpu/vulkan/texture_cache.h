// The GE texture cache: every texture the GE decoded, kept as a GPU image under its 64-bit
// texture key (ge/ge_backend.h `texture_key`).
//
// Identical texels with the same sampler share one image: the second key becomes an alias of the
// first, found through the content map (content hash, size and sampler). When the cache is full
// the entry used longest ago (not in the current vblank; the first met on ties) is evicted
// together with the aliases that point at it, so a key re-created later with other texels is
// never reached through a stale alias. Every image really created is offered to the texture
// pack. Lifecycle: entries live until evicted or until `vulkan_ge_shutdown`.
#pragma once

#include "ge/ge_backend.h"
#include "gpu/vulkan/texture_images.h"
#include "gpu/vulkan/vulkan_ge_state.h"

#include <span>

namespace marlix {

struct DrawStateSnapshot;

constexpr u64 texture_hash_basis = 0x14650FB0739D0383ull;
constexpr u64 fnv_prime = 0x100000001B3ull;
constexpr std::size_t max_texture_aliases = 0x40000;
constexpr std::size_t max_content_keys = 100000;

// FNV-1a over 8-byte words (a mixing shift after each), then over the remaining bytes, from the
// length folded into the usual offset basis.
u64 texture_content_hash(std::span<const u8> texels);
// The content hash, width, height and sampler, hashed as whole values from `texture_hash_basis`.
u64 texture_content_key(u64 content_hash, u32 width, u32 height, VkSampler sampler);

// What the draw tells the texture pack about where the texture is used: bit 0 through mode,
// 1 HUD candidate, 2 alpha test, 3 alpha blend, 4 depth write, 5 texture function replace,
// 6 texture function add.
u32 texture_usage_bits(const DrawStateSnapshot& snapshot);

// Where new textures are offered to the texture pack; a layer above this one names it.
using TextureRequestSink = void (*)(u64 key, std::span<const u8> texels, u32 width, u32 height,
                                    u32 usage);
void set_texture_request_sink(TextureRequestSink sink);

// True when the back end is active, the draw is textured and its key is not cached.
bool texture_missing(VulkanGeState& state, const DrawStateSnapshot& snapshot);
// Stamps a textured draw's entry with the current vblank; false when inactive or not cached.
bool touch_texture(VulkanGeState& state, const DrawStateSnapshot& snapshot);
// Makes the texture usable under the draw's key; true when it is afterwards.
bool upload_texture(VulkanGeState& state, const DrawStateSnapshot& snapshot, u32 width, u32 height,
                    ByteSpan texels);

// The cache's eviction choice: the oldest entry not used in `current_vblank`, the first met on
// ties; end when every entry was used this vblank.
TextureCache::iterator choose_eviction_victim(TextureCache& cache, u64 current_vblank);

} // namespace marlix
