// Replacement streaming, once per vblank after the frame end: finished texture-pack results are
// uploaded to new images through the queue's own 12 MiB staging buffer, at most 24 and one
// batch in flight at a time, and when the GPU is done they take the place of the decoded image
// in the cache entry they were made for. Replaced images are retired and destroyed at the next
// pump, once the frame that may still sample them has been waited for.
//
// Every replacement image holds a reservation of its texels and mip chain (4/3 of the level-0
// bytes) against `replacement_budget`; the entry carries it and gives it back whenever the image
// goes (eviction, retirement, a dropped upload), whatever the scale.
//
// Runs on the main thread under `render_mutex`; it never waits for the GPU, it polls the fence.
#pragma once

#include "gpu/vulkan/replacement/replacement_queue.h"

namespace marlix {

enum class ReplacementVerdict { accept, drop };

// Whether a result still fits the cache entry it was made for (null when the key is not cached):
// an entry not yet replaced, of the source's size and content, and a result of the size its
// scale code says, no larger than the staging buffer, within `max_dimension` on each side, with
// all its texels.
ReplacementVerdict judge_replacement(const TextureCacheEntry* entry, const ReplacementResult& r,
                                     u32 max_dimension);

// Level-0 bytes of a width x height RGBA8 image, in 64 bits so no size can wrap.
u64 replacement_texel_bytes(u32 width, u32 height);
// The reservation of such an image with its mip chain.
u64 replacement_reservation_of(u64 texel_bytes);

// One pump of `queue` for `state`; see the file comment.
void pump_replacement_uploads(VulkanGeState& state, ReplacementUploadQueue& queue);

// Installs the pending uploads (success) or discards them, then releases the batch's command
// buffer and clears the in-flight flag.
void finish_replacement_batch(VulkanGeState& state, ReplacementUploadQueue& queue, bool success);

} // namespace marlix
