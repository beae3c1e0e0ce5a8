/*
 * Decides whether a texture already has an image, can share one or needs a new one. The upload
 * path tries these in order of cost: the key lookup, then a content hash that may lead to an
 * alias, then eviction if the cache is full and the creation of an image. The queries for missing
 * textures and for stamping use need only the key, not the texels. The cache, alias and content
 * maps and the counters live in VulkanGeState, and last-use stamps in vblanks steer eviction.
 */
#include "gpu/vulkan/texture_cache.h"

#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/replacement/replacement_queue.h"
#include "gpu/vulkan/staging_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace marlix {

namespace {

constexpr u64 fnv_basis = 0xCBF29CE484222325ull;
constexpr u64 five_seconds_ns = 5'000'000'000ull;

std::atomic<TextureRequestSink> request_sink{nullptr};

void stamp(VulkanGeState& state, TextureCacheEntry& entry) {
    entry.last_used_vblank = state.current_vblank;
    state.texture_cache_hits += 1;
}

// Nothing the GPU has been asked to do may still read the victim when it goes.
void settle_gpu_work(VulkanGeState& state) {
    // Flushing comes first because the open batch may hold the copy that fills the victim, and
    // because settling rewinds the ring under any batch still being recorded.
    flush_staging(state);
    settle_staging(state);
    if (state.frame_pending && state.fence)
        vkWaitForFences(state.device, 1, &state.fence, VK_TRUE, five_seconds_ns);
}

void drop_aliases_of(VulkanGeState& state, u64 key) {
    std::erase_if(state.texture_aliases, [key](const auto& alias) { return alias.second == key; });
}

void evict(VulkanGeState& state, TextureCache::iterator victim) {
    settle_gpu_work(state);
    TextureCacheEntry& e = victim->second;
    give_back_reservation(state, e);
    TextureImage image{e.image, e.memory, e.view, e.set, e.width, e.height};
    destroy_texture_image(state, image);
    // Must run before the erase, which invalidates the iterator that the key is read through. The
    // content map may go on naming this key; alias_identical_content checks for that.
    drop_aliases_of(state, victim->first);
    state.texture_cache.erase(victim);
    state.evicted_textures += 1;
}

bool alias_identical_content(VulkanGeState& state, u64 key, u64 content_key, u64 hash,
                             VkSampler sampler) {
    const auto known = state.texture_content_keys.find(content_key);
    if (known == state.texture_content_keys.end()) return false;
    const auto target = state.texture_cache.find(known->second);
    // The content map is only a hint: its key may have been evicted, or created again with other
    // texels. The entry's own hash and sampler therefore have to match before it is shared.
    if (target == state.texture_cache.end() || target->second.content_hash != hash ||
        target->second.sampler != sampler)
        return false;
    state.texture_aliases[key] = target->first;
    stamp(state, target->second);
    if (state.texture_aliases.size() > max_texture_aliases) state.texture_aliases.clear();
    return true;
}

void count_upload(VulkanGeState& state, const DrawStateSnapshot& snapshot, u32 width, u32 height) {
    state.decoded_textures += 1;
    state.texture_image_creations += 1;
    // Counts four bytes a texel, so 256 x 128 adds 131072. Widening the first factor keeps the
    // product from wrapping at 32 bits.
    state.decoded_texture_bytes += u64{width} * height * 4;
    // Read from the cache itself, so the new entry must already be inserted.
    state.textures = state.texture_images = state.texture_cache.size();
    state.last_texture_width = width;
    state.last_texture_height = height;
    state.last_texture_format = snapshot.texture_format;
}

// The GE fills the key before it asks; a snapshot without one gets it computed here.
u64 key_of(const DrawStateSnapshot& snapshot) {
    // A key of 0 stands for not computed. The snapshot is const and texture_key stores its result
    // in its argument, hence the copy.
    if (snapshot.texture_key != 0) return snapshot.texture_key;
    DrawStateSnapshot keyed = snapshot;
    texture_key(keyed);
    return keyed.texture_key;
}

} // namespace

u64 texture_content_hash(std::span<const u8> texels) {
    u64 h = texels.size() ^ fnv_basis;
    std::size_t i = 0;
    for (; i + 8 <= texels.size(); i += 8) {
        u64 word = 0;
        // Builds the word with the first byte lowest, so the hash does not depend on the host's
        // byte order or on the alignment of the texels.
        for (int b = 7; b >= 0; --b) word = (word << 8) | texels[i + b];
        h = (h ^ word) * fnv_prime;
        // Multiplication carries changes only toward higher bits; the shift brings them back down
        // to the low ones.
        h ^= h >> 29;
    }
    for (; i < texels.size(); ++i) h = (h ^ texels[i]) * fnv_prime;
    return h;
}

u64 texture_content_key(u64 content_hash, u32 width, u32 height, VkSampler sampler) {
    u64 h = texture_hash_basis;
    // The sampler goes in as its handle value, so these keys mean something only while that
    // sampler exists and must not be stored across runs.
    const u64 values[] = {content_hash, width, height, reinterpret_cast<u64>(sampler)};
    for (u64 v : values) h = (h ^ v) * fnv_prime;
    return h;
}

// Through mode with blending and texture function 3 gives 1 + 8 + 32 = 41.
u32 texture_usage_bits(const DrawStateSnapshot& s) {
    const u32 function = s.texture_function & 7;
    return (s.through_mode ? 1u : 0u) | (s.hud_candidate ? 2u : 0u) |
           (s.alpha_test_enable ? 4u : 0u) | (s.blend_enable ? 8u : 0u) |
           (s.depth_write_enable ? 16u : 0u) | (function == 3 ? 32u : 0u) |
           (function == 4 ? 64u : 0u);
}

// A null sink turns the offers off, since upload_texture tests the pointer that it loads.
void set_texture_request_sink(TextureRequestSink sink) {
    request_sink.store(sink);
}

TextureCache::iterator choose_eviction_victim(TextureCache& cache, u64 current_vblank) {
    auto victim = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const u64 used = it->second.last_used_vblank;
        // Entries used in this vblank are never candidates. With last uses of 90, 88 and 100 in
        // vblank 100, the one from 88 goes.
        if (used == current_vblank) continue;
        if (victim == cache.end() || used < victim->second.last_used_vblank) victim = it;
    }
    return victim;
}

bool texture_missing(VulkanGeState& state, const DrawStateSnapshot& snapshot) {
    if (!state.active || !snapshot.texture_enable) return false;
    return find_texture(state, key_of(snapshot)) == state.texture_cache.end();
}

bool touch_texture(VulkanGeState& state, const DrawStateSnapshot& snapshot) {
    if (!state.active) return false;
    // An untextured draw needs no image, so it counts as ready.
    if (!snapshot.texture_enable) return true;
    const auto found = find_texture(state, key_of(snapshot));
    if (found == state.texture_cache.end()) return false;
    // Keeps the entry from eviction for the rest of this vblank. Unlike stamp, it does not count a
    // cache hit.
    found->second.last_used_vblank = state.current_vblank;
    return true;
}

bool upload_texture(VulkanGeState& state, const DrawStateSnapshot& snapshot, u32 width, u32 height,
                    ByteSpan texels) {
    if (!state.active || width == 0 || height == 0 || texels.size == 0) return false;
    const u64 key = key_of(snapshot);
    // A cached key returns before any hashing, so the texels passed in are not compared with those
    // of the existing image.
    if (const auto found = find_texture(state, key); found != state.texture_cache.end()) {
        stamp(state, found->second);
        return true;
    }
    // Needed before the content lookup, because two textures share an image only if their samplers
    // match.
    const VkSampler sampler = get_texture_sampler(state, snapshot);
    if (!sampler) return false;
    const std::span<const u8> bytes{texels.data, texels.size};
    const u64 hash = texture_content_hash(bytes);
    const u64 content_key = texture_content_key(hash, width, height, sampler);
    // Tried before eviction, so a texture that can share an image does not push another one out.
    if (alias_identical_content(state, key, content_key, hash, sampler)) return true;
    if (state.texture_cache.size() >= state.texture_cache_limit) {
        const auto victim = choose_eviction_victim(state.texture_cache, state.current_vblank);
        // Every entry was used in this vblank, so nothing can go. The upload is refused, and a
        // later vblank may find a victim.
        if (victim == state.texture_cache.end()) {
            state.rejected_texture_decodes += 1;
            return false;
        }
        evict(state, victim);
    }
    TextureImage image;
    // Nothing has been recorded under the key yet, so a failure leaves no half-made entry, though
    // a victim evicted above stays gone.
    if (!create_texture_image(state, width, height, std::vector<u8>(bytes.begin(), bytes.end()),
                              sampler, image)) {
        state.rejected_texture_decodes += 1;
        return false;
    }
    TextureCacheEntry entry{
        image.image, image.memory, image.view, image.set,           width, height,
        0,           hash,         sampler,    state.current_vblank};
    // A key that was an alias of an evicted or other texture now names its own image.
    state.texture_aliases.erase(key);
    state.texture_cache[key] = entry;
    // Clearing loses only chances to share: existing images stay cached under their keys, and
    // later uploads fill the map again.
    if (state.texture_content_keys.size() > max_content_keys) state.texture_content_keys.clear();
    state.texture_content_keys[content_key] = key;
    // The pointer is loaded once, so the one tested is the one called even if the sink changes
    // meanwhile. The span views the caller's texels, so a sink that needs them after it returns
    // must copy them.
    if (const TextureRequestSink sink = request_sink.load())
        sink(key, bytes, width, height, texture_usage_bits(snapshot));
    count_upload(state, snapshot, width, height);
    return true;
}

} // namespace marlix
