/*
 * Streams replacement textures into the cache in batches, one batch on the GPU at a time. A pump
 * first destroys retired images, then polls the fence of the running batch; once that is done it
 * installs the images and records the next batch from waiting results. A result is checked against
 * its cache entry twice, before the upload and again at installation, since the entry can change
 * while the copy runs. Texel data passes through one mapped staging buffer, reused from offset 0
 * once the previous batch has ended.
 */
#include "gpu/vulkan/replacement/replacement_pump.h"

#include "gpu/vulkan/device_choice.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/staging_ring.h"
#include "gpu/vulkan/texture_images.h"
#include "runtime/config/config.h"

#include <cstring>

namespace marlix {

namespace {

// Each side must be the source side times a power of two, up to 8: a 64x32 source at scale 2 needs
// 256x128. Widening to 64 bits first keeps the shift from losing high bits.
bool scaled_size_matches(const ReplacementResult& r) {
    if (r.scale > 3) return false;
    return u64{r.source_width} << r.scale == r.width && u64{r.source_height} << r.scale == r.height;
}

// Texture uploads recorded into the staging ring but not yet submitted, or submitted and not
// yet done, may still write a retired image; it then waits for a later pump.
bool staging_may_use_images(VulkanGeState& s) {
    const StagingRing& ring = staging_ring();
    if (ring.staging_commands) return true;
    return ring.staging_in_flight && vkGetFenceStatus(s.device, ring.staging_fence) != VK_SUCCESS;
}

// All or nothing: while texture uploads may still write an image, the whole list waits for a later
// pump.
void destroy_retired(VulkanGeState& s, ReplacementUploadQueue& q) {
    if (q.retired.empty() || staging_may_use_images(s)) return;
    for (TextureCacheEntry& e : q.retired) {
        give_back_reservation(s, e);
        destroy_texture_entry(s, e);
    }
    q.retired.clear();
}

void discard_pending(VulkanGeState& s, PendingReplacement& p) {
    give_back_reservation(s, p.entry);
    destroy_texture_entry(s, p.entry);
}

// The fence, the staging buffer and its mapping; any failure turns streaming off for good.
bool ensure_queue_objects(VulkanGeState& s, ReplacementUploadQueue& q) {
    if (q.fence && q.staging.map) return true;
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (!q.fence && vkCreateFence(s.device, &fence, nullptr, &q.fence) != VK_SUCCESS) {
        q.fence = VK_NULL_HANDLE;
        q.disabled = 1;
        return false;
    }
    if (!create_mapped_buffer(s, replacement_staging_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                              q.staging)) {
        q.disabled = 1;
        return false;
    }
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(s.physical_device, &properties);
    // Filled here, before the first batch, because `judge_replacement` compares each result's
    // sides with it.
    q.max_dimension = properties.limits.maxImageDimension2D;
    return true;
}

// The held result goes ahead of new ones, so a result that missed the last batch is first in the
// next.
bool next_result(ReplacementUploadQueue& q, ReplacementResult& out) {
    if (q.holding) {
        out = std::move(q.held);
        q.held = ReplacementResult{};
        q.holding = 0;
        return true;
    }
    return take_replacement_result(out);
}

// Null when the texture has left the cache. The pointer is for use at once, since an erased entry
// would leave it dangling.
const TextureCacheEntry* cached_entry(const VulkanGeState& s, u64 key) {
    const auto found = s.texture_cache.find(key);
    return found == s.texture_cache.end() ? nullptr : &found->second;
}

// The command buffer is opened by the first result that needs it, so a pump with nothing to upload
// allocates none.
bool open_commands(VulkanGeState& s, ReplacementUploadQueue& q) {
    if (q.commands) return true;
    q.commands = begin_one_shot(s);
    return q.commands != VK_NULL_HANDLE;
}

// `uploaded` and `dropped` let the batch go on to the next result; `held` and `stop` end it. Only
// `held` keeps its result for later.
enum class Taken { uploaded, dropped, held, stop };

// The upload of `r` into `image` for the entry it replaces, with what that entry held.
PendingReplacement pending_upload(const ReplacementResult& r, const TextureCacheEntry& entry,
                                  const TextureImage& image, u32 levels) {
    // View, set and content hash stay unfilled until `install`. The source size and hash travel
    // along so that the entry can be compared again after the copy.
    PendingReplacement p;
    p.key = r.tag;
    p.entry.image = image.image;
    p.entry.memory = image.memory;
    p.entry.width = r.width;
    p.entry.height = r.height;
    p.entry.scale_code = r.scale;
    p.levels = levels;
    p.replaced_sampler = entry.sampler;
    p.source_width = r.source_width;
    p.source_height = r.source_height;
    p.source_hash = r.source_hash;
    return p;
}

// Steps for one accepted result: room in the batch, the budget, the image, the recording.
Taken stage_result(VulkanGeState& s, ReplacementUploadQueue& q, u64& offset, ReplacementResult& r) {
    const TextureCacheEntry* entry = cached_entry(s, r.tag);
    if (judge_replacement(entry, r, q.max_dimension) == ReplacementVerdict::drop)
        return Taken::dropped;
    const u64 len = replacement_texel_bytes(r.width, r.height);
    // Cannot hold a result forever: the verdict above limits `len` to the whole buffer, so it fits
    // at offset 0 of the next batch. It is judged again then.
    if (offset + len > replacement_staging_size) {
        q.held = std::move(r);
        q.holding = 1;
        return Taken::held;
    }
    const u64 reservation = replacement_reservation_of(len);
    // Over budget the result is dropped rather than held, so it doesn't block smaller ones behind
    // it.
    if (s.replacement_bytes + reservation > s.replacement_budget) return Taken::dropped;
    const u32 levels = mip_level_count(r.width, r.height, config().textures.mipmaps);
    TextureImage image;
    if (!create_sampled_image(s, r.width, r.height, levels, image)) {
        destroy_texture_image(s, image);
        return Taken::dropped;
    }
    PendingReplacement p = pending_upload(r, *entry, image, levels);
    // The entry and the running total are charged before anything else can fail, so
    // `discard_pending` has a matching reservation to give back.
    p.entry.replacement_reservation = reservation;
    s.replacement_bytes += reservation;
    if (!open_commands(s, q)) {
        discard_pending(s, p);
        return Taken::stop;
    }
    std::memcpy(static_cast<u8*>(q.staging.map) + offset, r.rgba.data(), len);
    record_mip_upload(q.commands, p.entry.image, q.staging.buffer, offset, r.width, r.height,
                      levels);
    // Rounds up to the next multiple of 16: 100 bytes written at offset 0 put the next image at
    // 112.
    offset = (offset + len + 15) & ~u64{15};
    q.pending.push_back(p);
    return Taken::uploaded;
}

void fill_batch(VulkanGeState& s, ReplacementUploadQueue& q) {
    u64 offset = 0;
    // The limit counts uploads only; dropped results don't use up a place, so one pump may take
    // more results than this.
    while (q.pending.size() < max_pending_replacements) {
        ReplacementResult r;
        if (!next_result(q, r)) return;
        const Taken taken = stage_result(s, q, offset, r);
        if (taken == Taken::held || taken == Taken::stop) return;
    }
}

void submit_batch(VulkanGeState& s, ReplacementUploadQueue& q) {
    if (q.pending.empty() || !q.commands) return;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &q.commands;
    // The fence must be unsignalled before it is submitted again. The tests stop at the first
    // failure, and the whole batch is then discarded at once, as no copy was started.
    if (vkEndCommandBuffer(q.commands) != VK_SUCCESS ||
        vkResetFences(s.device, 1, &q.fence) != VK_SUCCESS ||
        vkQueueSubmit(s.queue, 1, &submit, q.fence) != VK_SUCCESS) {
        finish_replacement_batch(s, q, false);
        return;
    }
    q.in_flight = 1;
}

// The pending image takes the entry's place; the entry's old image is retired. False when the
// entry no longer holds what the result was made from, or the view or set cannot be made.
bool install(VulkanGeState& s, ReplacementUploadQueue& q, PendingReplacement& p) {
    const auto found = s.texture_cache.find(p.key);
    if (found == s.texture_cache.end()) return false;
    TextureCacheEntry& entry = found->second;
    // A non-zero scale code or reservation means the entry was already replaced, for instance by
    // an earlier result for the same key.
    if (entry.scale_code != 0 || entry.replacement_reservation != 0 ||
        entry.width != p.source_width || entry.height != p.source_height ||
        entry.content_hash != p.source_hash)
        return false;
    TextureImage image{p.entry.image, p.entry.memory};
    const bool made = create_view_and_set(s, p.levels, entry.sampler, image);
    // Copied before the test of `made`, so that on failure `discard_pending` gets whatever view or
    // set was created.
    p.entry.view = image.view;
    p.entry.set = image.set;
    if (!made) return false;
    ++s.replacements_applied;
    ++s.descriptor_sets;
    p.entry.last_used_vblank = entry.last_used_vblank;
    p.entry.content_hash = entry.content_hash;
    p.entry.sampler = entry.sampler;
    q.retired.push_back(entry);
    // The reservation moves into the cache with the entry, so an installed image must not also go
    // through `discard_pending`.
    entry = p.entry;
    return true;
}

} // namespace

u64 replacement_texel_bytes(u32 width, u32 height) {
    return u64{width} * height * 4;
}

// A full mip chain adds a quarter per level, at most a third in all: 256x256 has 262144 bytes and
// reserves 349525. The same is charged when mipmaps are off.
u64 replacement_reservation_of(u64 texel_bytes) {
    return texel_bytes * 4 / 3;
}

// The null test comes first and guards the reads of the entry. A zero side fails through `len`,
// and `rgba` must hold at least the `len` bytes that are later copied.
ReplacementVerdict judge_replacement(const TextureCacheEntry* entry, const ReplacementResult& r,
                                     u32 max_dimension) {
    const u64 len = replacement_texel_bytes(r.width, r.height);
    const bool fits = entry && entry->scale_code == 0 && entry->replacement_reservation == 0 &&
                      entry->width == r.source_width && entry->height == r.source_height &&
                      entry->content_hash == r.source_hash && scaled_size_matches(r) && len != 0 &&
                      len <= replacement_staging_size && r.rgba.size() >= len &&
                      r.width <= max_dimension && r.height <= max_dimension;
    return fits ? ReplacementVerdict::accept : ReplacementVerdict::drop;
}

// Call only when the GPU is done with the batch or never got it, because the command buffer is
// freed here. The fence is kept for the next batch.
void finish_replacement_batch(VulkanGeState& s, ReplacementUploadQueue& q, bool success) {
    for (PendingReplacement& p : q.pending)
        if (!success || !install(s, q, p)) discard_pending(s, p);
    q.pending.clear();
    if (q.commands) vkFreeCommandBuffers(s.device, s.command_pool, 1, &q.commands);
    q.commands = VK_NULL_HANDLE;
    q.in_flight = 0;
}

void pump_replacement_uploads(VulkanGeState& s, ReplacementUploadQueue& q) {
    if (!s.device) return;
    // Comes before the `disabled` test, so images retired earlier are still destroyed after
    // streaming is turned off.
    destroy_retired(s, q);
    if (q.disabled) return;
    if (q.in_flight) {
        const VkResult status = vkGetFenceStatus(s.device, q.fence);
        // Polls without waiting. A status other than not-ready or success, such as a lost device,
        // ends the batch as failed.
        if (status == VK_NOT_READY) return;
        finish_replacement_batch(s, q, status == VK_SUCCESS);
    }
    if (!ensure_queue_objects(s, q)) return;
    fill_batch(s, q);
    submit_batch(s, q);
}

} // namespace marlix
